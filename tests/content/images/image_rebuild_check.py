#!/usr/bin/python3
"""Rebuilds real JPEG and GIF images through the client's rebuild streams and
checks the results with tools we did not write: djpeg -strict must decode every
rebuilt JPEG to the original's pixels and jpegtran must see the same
coefficients; PIL must read every rebuilt GIF frame with the source's indices
and gifsicle must see the same structure. Fixtures are made here, by
ImageMagick from its built-in images and by PIL from synthetic palettes.

The bodies come from the native test encoder (imgenc, libjpeg and giflib); in
the Windows configuration the rebuilding runs in imgrebuild.exe under Wine."""
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import BIN_DIR as BIN, ROOT, WINDOWS, host_path as host, program  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


def imgenc_path():
    native = os.path.join(BIN, "imgenc")
    if not WINDOWS:
        return native
    # The encoder needs Debian's libjpeg and giflib, so it is built natively only.
    other = os.path.join(ROOT, "build-native", "bin", "imgenc")
    return other if os.path.exists(other) else None


def rebuild_all(jobs, work):
    """jobs: (kind, chunk, body, out). Runs them in one imgrebuild process; returns the statuses."""
    listing = os.path.join(work, "jobs.txt")
    results = os.path.join(work, "results.txt")
    with open(listing, "w") as f:
        for kind, chunk, body, out in jobs:
            f.write("%s %d %s %s\n" % (kind, chunk, host(body), host(out)))
    r = run(program("imgrebuild") + ["--batch", host(listing), host(results)])
    if r.returncode != 0:
        print(r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))
        sys.exit("imgrebuild --batch failed with %d" % r.returncode)
    with open(results) as f:
        return [int(line) for line in f.read().split()]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def convert(out, *args):
    r = run(["convert"] + list(args) + [out])
    if r.returncode != 0:
        sys.exit("convert failed: %s" % r.stderr.decode(errors="replace"))


def djpeg(path, strict=True):
    r = run(["djpeg"] + (["-strict"] if strict else []) + ["-pnm", path])
    return r.returncode, r.stdout


def jpegtran(path):
    return run(["jpegtran", "-copy", "none", "-optimize", path]).stdout


def segments(data):
    """(marker, payload) pairs of a JPEG up to SOS."""
    out, i = [], 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker, length = data[i + 1], (data[i + 2] << 8) | data[i + 3]
        out.append((marker, data[i + 4:i + 2 + length]))
        if marker == 0xDA:
            break
        i += 2 + length
    return out


def jpeg_checks(enc, work):
    # (name, convert arguments, table kinds, Adobe colour code or None, strict)
    cases = [
        ("grey8x8", ["-size", "8x8", "gradient:", "-type", "Grayscale", "-quality", "90"], [0, 1, 2], None, True),
        ("example20x6", ["rose:", "-resize", "20x6!", "-sampling-factor", "2x2", "-quality", "92"], [0, 1, 2], None, True),
        ("s444", ["logo:", "-resize", "101x77!", "-sampling-factor", "1x1", "-quality", "80"], [0, 1, 2], None, True),
        ("s422", ["wizard:", "-resize", "123x95!", "-sampling-factor", "2x1", "-quality", "70"], [0, 1, 2], None, True),
        ("s440", ["rose:", "-sampling-factor", "1x2", "-quality", "85"], [0, 1], None, True),
        ("one-pixel", ["rose:", "-resize", "1x1!", "-quality", "90"], [0, 1], None, True),
        ("odd-grey", ["rose:", "-resize", "17x9!", "-type", "Grayscale"], [0, 1], None, True),
        ("no-ac", ["-size", "40x24", "xc:#7f7f7f", "-quality", "60"], [0, 1], None, True),
        ("progressive", ["rose:", "-interlace", "JPEG", "-quality", "75"], [0, 1], None, True),
        ("wizard", ["wizard:", "-quality", "85"], [0, 1], None, True),
        ("standard-tables", ["logo:", "-resize", "64x48!", "-quality", "50"], [3], None, True),
        ("standard-grey", ["rose:", "-type", "Grayscale", "-quality", "50"], [3, 1], None, True),
        ("standard-420", ["wizard:", "-resize", "77x61!", "-sampling-factor", "2x2", "-quality", "50"], [3], None, True),
        ("adobe-ycc", ["rose:", "-quality", "88"], [0, 1], 3, True),
        ("adobe-5-grey", ["rose:", "-type", "Grayscale", "-quality", "88"], [2], 5, True),
        # Transform 2 on three components is a libjpeg warning, so not -strict here.
        ("adobe-5-colour", ["rose:", "-quality", "88"], [1], 5, False),
    ]
    jobs, checks = [], []
    for name, args, kinds, adobe, strict in cases:
        src = os.path.join(work, name + ".jpg")
        convert(src, *args)
        for kind in kinds:
            body = os.path.join(work, "%s.%d.body" % (name, kind))
            cmd = [enc, "jpeg", "--kind", str(kind)] + (["--adobe", str(adobe)] if adobe is not None else []) + [src, body]
            r = run(cmd)
            check(r.returncode == 0, "imgenc %s kind %d: %s" % (name, kind, r.stderr.decode(errors="replace")))
            if r.returncode != 0:
                continue
            outs = []
            for chunk in (0, 1):
                out = os.path.join(work, "%s.%d.%d.jpg" % (name, kind, chunk))
                jobs.append(("jpeg", chunk, body, out))
                outs.append(out)
            checks.append((name, kind, adobe, strict, src, body, outs))
        # Kind 3 needs the standard tables: other tables are refused.
        if 3 not in kinds and name == "s444":
            r = run([enc, "jpeg", "--kind", "3", src, os.path.join(work, "refused.body")])
            check(r.returncode == 1, "imgenc refuses kind 3 for non-standard tables")

    # Truncated and spoiled bodies must fail, not pass for an image.
    wizard_body = read(os.path.join(work, "wizard.0.body"))
    bad = {
        "cut-in-half": wizard_body[: len(wizard_body) // 2],
        "cut-in-header": wizard_body[:100],
        "trailing-bytes": wizard_body + b"\0" * 8,
    }
    bad_jobs = []
    for name, data in bad.items():
        path = os.path.join(work, name + ".body")
        with open(path, "wb") as f:
            f.write(data)
        for chunk in (0, 1):
            bad_jobs.append(("jpeg", chunk, path, os.path.join(work, "%s.%d.jpg" % (name, chunk))))

    statuses = rebuild_all(jobs + bad_jobs, work)
    for status, (kind, chunk, body, out) in zip(statuses[: len(jobs)], jobs):
        check(status == 0, "rebuild %s (chunk %d) status %d" % (os.path.basename(body), chunk, status))
    for status, (kind, chunk, body, out) in zip(statuses[len(jobs):], bad_jobs):
        check(status == 3, "spoiled body %s (chunk %d) gives 3, got %d" % (os.path.basename(body), chunk, status))
        data = read(out)
        check(not data.endswith(b"\xff\xd9") or "trailing" in body, "spoiled body %s has no EOI" % body)

    saving_in, saving_out = 0, 0
    for name, kind, adobe, strict, src, body, outs in checks:
        whole, bytewise = read(outs[0]), read(outs[1])
        check(whole == bytewise, "%s kind %d: one byte per write gives the same file" % (name, kind))
        rc_a, pix_a = djpeg(src, strict)
        rc_b, pix_b = djpeg(outs[0], strict)
        # Without -strict djpeg still exits 2 after a warning.
        accepted = (0,) if strict else (0, 2)
        check(rc_a in accepted and rc_b in accepted, "%s kind %d: djpeg%s accepts the rebuilt file" % (name, kind, " -strict" if strict else ""))
        check(pix_a == pix_b and len(pix_a) > 0, "%s kind %d: same pixels as the original" % (name, kind))
        segs = dict(segments(whole))
        if adobe is None:
            check(jpegtran(src) == jpegtran(outs[0]), "%s kind %d: jpegtran sees the same coefficients" % (name, kind))
            check(0xEE not in segs, "%s: no Adobe segment unless asked" % name)
        else:
            app14 = segs.get(0xEE, b"")
            check(app14[:5] == b"Adobe" and app14[-1] == {3: 1, 5: 2}[adobe], "%s: Adobe segment with its transform" % name)
        check(0xDD not in segs and 0xE0 not in segs, "%s: no restart interval, no APP0" % name)
        saving_in += os.path.getsize(src)
        saving_out += os.path.getsize(body)
    print("JPEG: %d originals, %d bytes; bodies %d bytes (%.1f%%)" % (len(checks), saving_in, saving_out, 100.0 * saving_out / max(saving_in, 1)))

    # The Huffman tables are the standard's example tables, as cjpeg writes them unoptimised.
    ppm = os.path.join(work, "rose.ppm")
    convert(ppm, "rose:")
    for grey, rebuilt in ((False, "s444.0.0.jpg"), (True, "grey8x8.0.0.jpg")):
        ref = run(["cjpeg"] + (["-grayscale"] if grey else []) + [ppm]).stdout
        want = [p for m, p in segments(ref) if m == 0xC4]
        got = [p for m, p in segments(read(os.path.join(work, rebuilt))) if m == 0xC4]
        check(sorted(want) == sorted(got) and len(got) == (2 if grey else 4), "Huffman tables match cjpeg's (%s)" % ("grey" if grey else "colour"))


def gif_frames(path, count):
    """Index arrays of each frame, each frame selected alone by gifsicle and read by PIL."""
    frames = []
    for i in range(count):
        one = path + ".frame%d.gif" % i
        r = run(["gifsicle", path, "#%d" % i, "-o", one])
        if r.returncode != 0:
            frames.append(None)
            continue
        im = Image.open(one)
        frames.append((im.mode, im.size, bytes(im.getdata())))
    return frames


def composites(path):
    im = Image.open(path)
    out = []
    for i in range(im.n_frames):
        im.seek(i)
        # A zero delay with no flags is carried without an extension: no duration at all.
        out.append((im.info.get("duration") or 0, im.convert("RGBA").tobytes()))
    return out


def structure(path):
    """gifsicle's view less the colour tables, which the rebuild always makes local and 128 long."""
    lines = run(["gifsicle", "--info", path]).stdout.decode().splitlines()[1:]
    return [l.strip() for l in lines if "color table" not in l and "background" not in l]


def palette_frames(rng, colours, size, count):
    frames = []
    for _ in range(count):
        im = Image.new("P", size)
        pal = [rng.randrange(256) for _ in range(3 * colours)]
        im.putpalette(pal + [0] * (768 - len(pal)))
        w, h = size
        data, prev = [], 0
        for i in range(w * h):
            prev = prev if i and rng.random() < 0.6 else rng.randrange(colours)
            data.append(prev)
        data[: colours] = list(range(colours))  # every colour occurs
        im.putdata(data)
        frames.append(im)
    return frames


def gif_checks(enc, work):
    rng = random.Random(8)
    cases = []  # (name, path)
    for n in (1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64):
        for interlace in (False, True):
            name = "pal%d%s" % (n, "i" if interlace else "")
            path = os.path.join(work, name + ".gif")
            palette_frames(rng, n, (37, 23), 1)[0].save(path, interlace=interlace, optimize=False)
            cases.append((name, path))
    for n in (5, 8):
        path = os.path.join(work, "narrow%d.gif" % n)
        palette_frames(rng, n, (1, 40), 1)[0].save(path, optimize=False)
        cases.append(("narrow%d" % n, path))
    frames = palette_frames(rng, 16, (30, 20), 3)
    path = os.path.join(work, "anim-loop.gif")
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=[100, 200, 50], loop=0,
                   optimize=False, disposal=2, transparency=3)
    cases.append(("anim-loop", path))
    frames = palette_frames(rng, 4, (25, 17), 2)
    path = os.path.join(work, "anim-once.gif")
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=70, optimize=False, interlace=True)
    cases.append(("anim-once", path))
    for n in (2, 8, 32):
        path = os.path.join(work, "rose%d.gif" % n)
        convert(path, "rose:", "+dither", "-colors", str(n))
        cases.append(("rose%d" % n, path))
    # Frames placed inside a larger screen.
    a, b = os.path.join(work, "pa.gif"), os.path.join(work, "pb.gif")
    convert(a, "rose:", "-resize", "30x20!", "+dither", "-colors", "8")
    convert(b, "logo:", "-resize", "12x9!", "+dither", "-colors", "16")
    path = os.path.join(work, "paged.gif")
    convert(path, "-delay", "20", "-page", "40x30+0+0", a, "-page", "40x30+9+5", b, "-loop", "0")
    cases.append(("paged", path))

    # More than 64 colours cannot be carried: the encoder refuses.
    many = Image.new("P", (20, 10))
    many.putpalette([i % 256 for i in range(768)])
    many.putdata([i % 100 for i in range(200)])
    refused = os.path.join(work, "many.gif")
    many.save(refused, optimize=False)
    r = run([enc, "gif", refused, os.path.join(work, "many.body")])
    check(r.returncode == 1 and b"colours" in r.stderr, "imgenc refuses a frame of 100 colours")

    jobs, checks = [], []
    for name, path in cases:
        body = os.path.join(work, name + ".body")
        r = run([enc, "gif", path, body])
        check(r.returncode == 0, "imgenc %s: %s" % (name, r.stderr.decode(errors="replace")))
        if r.returncode != 0:
            continue
        outs = [os.path.join(work, "%s.%d.out.gif" % (name, c)) for c in (0, 1)]
        jobs += [("gif", 0, body, outs[0]), ("gif", 1, body, outs[1])]
        checks.append((name, path, body, outs))
    anim = read(os.path.join(work, "anim-loop.body"))
    cut = os.path.join(work, "cut.body")
    with open(cut, "wb") as f:
        f.write(anim[: len(anim) * 2 // 3])
    bad_jobs = [("gif", 0, cut, os.path.join(work, "cut.out.gif")), ("gif", 1, cut, os.path.join(work, "cut1.out.gif"))]
    statuses = rebuild_all(jobs + bad_jobs, work)
    for status, (kind, chunk, body, out) in zip(statuses, jobs):
        check(status == 0, "rebuild %s (chunk %d) status %d" % (os.path.basename(body), chunk, status))
    for status, (kind, chunk, body, out) in zip(statuses[len(jobs):], bad_jobs):
        check(status == 3 and not read(out).endswith(b"\x3b"), "truncated GIF body gives 3 without a trailer (chunk %d)" % chunk)

    for name, src, body, outs in checks:
        check(read(outs[0]) == read(outs[1]), "%s: one byte per write gives the same file" % name)
        count = Image.open(src).n_frames
        check(Image.open(outs[0]).n_frames == count, "%s: frame count" % name)
        check(gif_frames(src, count) == gif_frames(outs[0], count), "%s: every frame has the source's indices" % name)
        check(composites(src) == composites(outs[0]), "%s: PIL shows the same frames" % name)
        check(structure(src) == structure(outs[0]), "%s: gifsicle sees the same structure\n%s\n%s" % (name, structure(src), structure(outs[0])))
        check(all("local color table [128]" in l for l in run(["gifsicle", "--info", outs[0]]).stdout.decode().split("+ image")[1:]),
              "%s: every frame has a local table of 128" % name)
        check(run(["gifsicle", "--info", outs[0]]).returncode == 0, "%s: gifsicle reads it cleanly" % name)


def main():
    enc = imgenc_path()
    if not enc or not os.path.exists(enc):
        print("FAIL: the native imgenc is needed (scripts/lib/build native)")
        return 1
    with tempfile.TemporaryDirectory(prefix="imgcheck.") as work:
        jpeg_checks(enc, work)
        gif_checks(enc, work)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
