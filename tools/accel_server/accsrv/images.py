"""The provider's image reduction: the picture a client asks for at an image
quality below 5 is re-quantised (JPEG) or given fewer colours (GIF) before the
image encoder codes it; level 5 and full-quality requests keep every pixel.

The level comes from the request's "X-ImageOptimizer" value; a request without
one (a full-quality request) is served at full quality."""
import io

# "X-ImageOptimizer" value -> image quality level
LEVELS = {"5,4": 0, "10,8": 1, "20,16": 2, "30,32": 3, "50,64": 4, "69,69": 5}
FULL = 5

# libjpeg quality of the re-quantised JPEG, per level (0 to 4)
JPEG_QUALITY = {0: 32, 1: 32, 2: 45, 3: 55, 4: 65}

# colours of the reduced GIF, per level (counts the GIF pixel models carry)
GIF_COLOURS = {0: 16, 1: 16, 2: 32, 3: 64, 4: 64}


def level_of(acceleration):
    """The quality a request asks for: its optimizer value's level, FULL without one."""
    return LEVELS.get((acceleration.get("x-imageoptimizer") or "").strip(), FULL)


def reduce(kind, body, level):
    """The picture sent at this level: a smaller file, or body itself when the
    level keeps every pixel or reduction would not make it smaller."""
    if level >= FULL:
        return body
    try:
        from PIL import Image
        img = Image.open(io.BytesIO(body))
        if kind == "jpeg":
            out = _jpeg(img, JPEG_QUALITY[level])
        else:
            out = _gif(img, GIF_COLOURS[level])
    except Exception:  # what PIL cannot read goes as it came
        return body
    return out if out is not None and len(out) < len(body) else body


def _jpeg(img, quality):
    if img.format != "JPEG" or img.mode not in ("L", "RGB"):
        return None
    out = io.BytesIO()
    img.save(out, "JPEG", quality=quality, subsampling=2 if img.mode == "RGB" else 0)
    return out.getvalue()


def _gif(img, colours):
    # Animations and transparent pictures keep their frames and masks as they are.
    if img.format != "GIF" or getattr(img, "n_frames", 1) != 1 or "transparency" in img.info:
        return None
    if len(img.getcolors(256) or range(257)) <= colours:
        return None
    out = io.BytesIO()
    img.convert("RGB").quantize(colors=colours).save(out, "GIF")
    return out.getvalue()
