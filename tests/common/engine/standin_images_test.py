#!/usr/bin/env python3
"""The stand-in server's image reduction by level, checked with PIL and djpeg:
which pictures are reduced, to what, and which are left as they came.

  standin_images_test.py
"""
import io
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Checks, djpeg, photo  # noqa: E402
from accsrv import images  # noqa: E402

from PIL import Image  # noqa: E402


def gif(colours, frames=1, transparent=False):
    out = io.BytesIO()
    pictures = []
    for f in range(frames):
        img = Image.new("RGB", (120, 50))
        img.putdata([((x * 2 + f * 40) % 256, (y * 5) % 256, (x * y) % 256) for y in range(50) for x in range(120)])
        pictures.append(img.quantize(colors=colours))
    extra = {"transparency": 0} if transparent else {}
    pictures[0].save(out, "GIF", save_all=frames > 1, append_images=pictures[1:], **extra)
    return out.getvalue()


def colours_of(data):
    return len(Image.open(io.BytesIO(data)).convert("RGB").getcolors(1 << 16))


def levels(c):
    cases = (({}, 5), ({"x-imageoptimizer": "5,4"}, 0), ({"x-imageoptimizer": "20,16"}, 2),
             ({"x-imageoptimizer": "50,64"}, 4), ({"x-imageoptimizer": "69,69"}, 5),
             ({"x-imageoptimizer": "7,7"}, 5))
    for acceleration, level in cases:
        c.check(images.level_of(acceleration) == level, "%s is level %d" % (acceleration, level))


def jpeg(c, work):
    original = photo(320, 240, 4)
    sizes = []
    for level in range(5):
        reduced = images.reduce("jpeg", original, level)
        rc, pixels = djpeg(reduced, work)
        c.check(rc == 0 and pixels.split(None, 3)[1:3] == [b"320", b"240"], "level %d decodes: rc %d" % (level, rc))
        sizes.append(len(reduced))
    c.check(sizes[0] == sizes[1] and sizes[1] < sizes[2] < sizes[3] < sizes[4] < len(original),
            "lower levels send fewer bytes: %s of %d" % (sizes, len(original)))
    c.check(images.reduce("jpeg", original, 5) is original, "level 5 sends the original")
    # A picture already coarser than the level's quality goes as it came.
    coarse = photo(320, 240, 4, quality=20)
    c.check(images.reduce("jpeg", coarse, 4) is coarse, "a coarse picture is not made larger")
    c.check(images.reduce("jpeg", b"not a picture", 0) == b"not a picture", "what PIL cannot read goes as it came")


def gifs(c):
    rich = gif(200)
    for level, most in ((0, 16), (2, 32), (4, 64)):
        reduced = images.reduce("gif", rich, level)
        c.check(len(reduced) < len(rich) and colours_of(reduced) <= most,
                "level %d: %d colours, %d of %d bytes" % (level, colours_of(reduced), len(reduced), len(rich)))
    for name, picture in (("few colours", gif(8)), ("animated", gif(200, frames=2)),
                          ("transparent", gif(200, transparent=True))):
        c.check(images.reduce("gif", picture, 0) is picture, "a %s GIF goes as it came" % name)


def main():
    checks = Checks()
    work = tempfile.mkdtemp(prefix="standin-images-")
    checks.run("levels", levels, checks)
    checks.run("JPEG", jpeg, checks, work)
    checks.run("GIF", gifs, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
