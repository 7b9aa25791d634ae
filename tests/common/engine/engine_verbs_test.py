#!/usr/bin/env python3
"""Every "X-RQ-1.0" answer of the stand-in through the engine's accelerated
proxy: Use Default, Save and Process, Keep (the URL's previous object as the
model's start, from the client's own object store), No Compress, and re-encoded
JPEG and GIF images that the client rebuilds. Bodies are compared by sha256
with the origin's; rebuilt images are decoded by djpeg and PIL and compared
pixel for pixel with the originals, or at a quality below 5 with the picture
the stand-in reduced. Rebuilt pictures also come with the lengths the server
counted (the coded bytes, its own count of the picture), at two qualities.

  engine_verbs_test.py
"""
import hashlib
import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WM, Checks, EngineRig, body_of, close_rig, curl, djpeg, photo, text_of  # noqa: E402

from accsrv import images as reduction  # noqa: E402

from PIL import Image  # noqa: E402


def sha(b):
    return hashlib.sha256(b).hexdigest()


class Rig(EngineRig):
    def __init__(self):
        super().__init__("engine-verbs-")
        self.responder = self.standin.server.script.respond
        self.host.init(self.standin, quality=5)  # pictures keep every pixel
        self.host.ok("startconnect")
        self.host.wait_message(WM["AUTHENTICATED"])
        self.port = self.host.local_port()

    def verbs_for(self, url):
        return [r["verb"] for r in self.standin.capture if r.get("event") == "response" and r["url"] == url]


def each_verb(rig, c):
    sizes = (1, 1000, 70000, 600000, 3 * 1024 * 1024)
    for seed, mode in enumerate(("Use Default", "Save and Process", "No Compress")):
        rig.standin.call(setattr, rig.responder, "mode", mode)
        for n in sizes:
            for kind, path, expected in (("text", "/text/%d?seed=%d" % (n, seed), text_of(n, seed)),
                                         ("random", "/bytes/%d?seed=%d" % (n, seed), body_of(n, seed))):
                url = rig.origin.url(path)
                rc, body, err = curl(rig.port, url)
                c.check(rc == 0 and sha(body) == sha(expected), "%s, %s body of %d bytes: rc %d, %d bytes %s" % (
                    mode, kind, n, rc, len(body), err))
                c.check(rig.verbs_for(url) == [mode], "%s answered for %s: %s" % (mode, path, rig.verbs_for(url)))


def keep(rig, c):
    """A URL fetched again is coded against the object the client stored from the
    first fetch; its content may have changed meanwhile."""
    rig.standin.call(setattr, rig.responder, "mode", "auto")
    first = text_of(120000, 21)
    second = first[:50000] + b"<p>changed in between</p>" + first[50000:110000]
    for i, version in enumerate((first, second, second)):
        rig.origin.files["page.html"] = ("text/html", version)
        url = rig.origin.url("/file/page.html")
        rc, body, err = curl(rig.port, url)
        c.check(rc == 0 and body == version, "fetch %d of a stored page: rc %d %s" % (i + 1, rc, err))
    verbs = rig.verbs_for(rig.origin.url("/file/page.html"))
    # The first fetch may already be coded against a neighbouring page the client holds.
    c.check(verbs[1:] == ["Keep", "Keep"], "the page fetched again is answered with Keep: %s" % verbs)
    queries = [r["query"] for r in rig.standin.capture if r.get("event") == "response" and
               r["url"] == rig.origin.url("/file/page.html")]
    c.check(all(q.startswith("Query Update\t") for q in queries[1:]),
            "the client asks with Query Update for what it holds: %s" % queries)
    # URLs that differ only in their query are one object to the client's store: the
    # last one stored is what a Query Update names, whichever URL asks.
    urls = [rig.origin.url("/text/30000?seed=%d" % seed) for seed in (41, 42, 43)]
    for round in range(2):
        for seed, url in zip((41, 42, 43), urls):
            rc, body, err = curl(rig.port, url)
            c.check(rc == 0 and body == text_of(30000, seed), "seed %d, round %d: %s" % (seed, round, err))
    verbs = [v for url in urls for v in rig.verbs_for(url)]
    c.check("Keep" in verbs, "objects filed under one key answered with Keep: %s" % verbs)


def posts(rig, c):
    """Request bodies travel coded by the own engine; the stand-in decodes them."""
    for n in (1, 100000, 2 * 1024 * 1024):
        for data in (body_of(n, 31), text_of(n, 31)):
            path = os.path.join(rig.work, "post.bin")
            with open(path, "wb") as f:
                f.write(data)
            rc, body, err = curl(rig.port, rig.origin.url("/sha256"), "--data-binary", "@" + path)
            c.check(rc == 0 and body.decode(errors="replace") == sha(data), "POST of %d bytes: %r %s" % (
                n, body[:70], err))


def picture(width, height):
    img = Image.new("RGB", (width, height))
    img.putdata([((x * 7 + y * 3) % 256, (x * y) % 256, (255 - x - y) % 256) for y in range(height)
                 for x in range(width)])
    return img


def images(rig, c):
    rig.standin.call(setattr, rig.responder, "mode", "auto")
    if not rig.responder.imgenc:
        c.check(False, "the image encoder (build-native/bin/imgenc) is missing")
        return
    for width, height, quality, subsampling in ((64, 48, 85, 0), (203, 97, 60, 2), (16, 16, 95, 1)):
        out = io.BytesIO()
        picture(width, height).save(out, "JPEG", quality=quality, subsampling=subsampling)
        original = out.getvalue()
        name = "pic-%dx%d.jpg" % (width, height)
        rig.origin.files[name] = ("image/jpeg", original)
        url = rig.origin.url("/file/" + name)
        rc, rebuilt, err = curl(rig.port, url)
        c.check(rig.verbs_for(url) == ["No Compress"], "JPEG answered No Compress: %s" % rig.verbs_for(url))
        encoded = [r for r in rig.standin.capture if r.get("event") == "response" and r["url"] == url]
        c.check(encoded and encoded[0]["coded"] != len(original), "the JPEG travelled re-encoded")
        a = djpeg(original, rig.work)
        b = djpeg(rebuilt, rig.work)
        c.check(rc == 0 and a[0] == 0 and b[0] == 0 and a[1] == b[1],
                "rebuilt %dx%d JPEG decodes with djpeg to the original's pixels (rc %d, %d bytes) %s" % (
                    width, height, rc, len(rebuilt), err))
    for colours in (2, 16, 64):
        img = picture(90, 40).quantize(colors=colours)
        out = io.BytesIO()
        img.save(out, "GIF")
        original = out.getvalue()
        name = "anim-%d.gif" % colours
        rig.origin.files[name] = ("image/gif", original)
        url = rig.origin.url("/file/" + name)
        rc, rebuilt, err = curl(rig.port, url)
        try:
            same = list(Image.open(io.BytesIO(rebuilt)).convert("RGB").getdata()) == \
                list(Image.open(io.BytesIO(original)).convert("RGB").getdata())
        except Exception as e:
            same = False
            err += str(e)
        c.check(rc == 0 and same, "rebuilt %d-colour GIF has the original's pixels %s" % (colours, err))


def gif_pixels(data):
    try:
        with Image.open(io.BytesIO(data)) as img:
            return list(img.convert("RGB").getdata())
    except Exception:
        return None


def images_with_lengths(rig, c):
    """A rebuilt picture is another length than any the server counted: the
    browser must get it whole however the server framed the coded one."""
    rig.standin.call(setattr, rig.responder, "mode", "auto")
    if not rig.responder.imgenc:
        c.check(False, "the image encoder (build-native/bin/imgenc) is missing")
        return
    jpeg = photo(160, 120, 7)
    out = io.BytesIO()
    picture(90, 40).quantize(colors=64).save(out, "GIF")
    gif = out.getvalue()
    variants = (("Content-Length",), ("X-Content-Length",), ("Content-Length", "X-Content-Length"))
    try:
        for quality in (2, 5):
            rig.host.ok("quality %d" % quality)
            for i, lengths in enumerate(variants):
                rig.standin.call(setattr, rig.responder, "picture_lengths", lengths)
                for kind, original in (("jpeg", jpeg), ("gif", gif)):
                    name = "len-%d-%d.%s" % (quality, i, "jpg" if kind == "jpeg" else kind)
                    rig.origin.files[name] = ("image/" + kind, original)
                    url = rig.origin.url("/file/" + name)
                    rc, rebuilt, err = curl(rig.port, url)
                    sent = [r for r in rig.standin.capture if r.get("event") == "response" and r["url"] == url]
                    c.check(sent and sent[0].get("level") == quality and
                            len(rebuilt) not in (sent[0]["coded"], sent[0]["sent"]),
                            "%s at %d travelled re-encoded, neither of its lengths the rebuilt one's: %s" % (
                                name, quality, sent))
                    expected = reduction.reduce(kind, original, quality)
                    if kind == "jpeg":
                        a, b = djpeg(expected, rig.work), djpeg(rebuilt, rig.work)
                        same = a[0] == 0 and b[0] == 0 and a[1] == b[1]
                    else:
                        same = gif_pixels(expected) is not None and gif_pixels(rebuilt) == gif_pixels(expected)
                    c.check(rc == 0 and same, "%s at quality %d with %s: the whole picture (rc %d, %d bytes) %s" % (
                        name, quality, " and ".join(lengths), rc, len(rebuilt), err))
    finally:
        rig.standin.call(setattr, rig.responder, "picture_lengths", ())
        rig.host.ok("quality 5")


def main():
    checks = Checks()
    rig = Rig()
    try:
        checks.run("each verb", each_verb, rig, checks)
        checks.run("Keep", keep, rig, checks)
        checks.run("request bodies", posts, rig, checks)
        checks.run("images", images, rig, checks)
        checks.run("images with the server's lengths", images_with_lengths, rig, checks)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
