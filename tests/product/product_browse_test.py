#!/usr/bin/env python3
"""Browsing through the product as a user does: the launcher stand-in starts
k4exec.exe under Wine beside the stand-in servers (tools/product), and headless
Chromium, its proxy set to the port the program pointed the browsers at, loads
a page of HTML, CSS, JavaScript, three photographs and a GIF from a local
origin, on a first visit and on a second one (the object store's turn), each
in a fresh profile. What the browser itself received is compared with what
the origin holds: text byte for byte, pictures pixel for pixel (djpeg for the
JPEGs, PIL for the GIF) at full image quality; every picture is decoded in the
page and no load failed.

  product_browse_test.py
"""
import io
import os
import sys
import tempfile

ROOT = os.environ["ACC_SOURCE_ROOT"]
BUILD = os.path.dirname(os.environ["ACC_BIN_DIR"])
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from chromium import Chromium  # noqa: E402
from harness import Checks, Origin, djpeg  # noqa: E402
from pageload_bench import page_files  # noqa: E402
from product import Product  # noqa: E402

FULL_QUALITY = {"k4defimagequality": "5"}


def pixels(kind, data, work):
    """The decoded picture, or None when it does not decode."""
    if kind == "image/jpeg":
        code, pnm = djpeg(data, work)
        return pnm if code == 0 else None
    from PIL import Image
    try:
        with Image.open(io.BytesIO(data)) as img:
            return img.convert("RGBA").tobytes()
    except OSError:
        return None


def compare_page(c, page, origin, files, work, visit):
    c.check(not page.failed, "%s visit: no load failed: %s" % (visit, page.failed))
    for name, (kind, body) in sorted(files.items()):
        got = page.responses.get(origin.url("/file/" + name))
        if not c.check(got is not None and got["status"] == 200, "%s visit: %s arrived with 200 (%s)" % (
                visit, name, got and got["status"])):
            continue
        if kind.startswith("image/"):
            want = pixels(kind, body, work)
            c.check(want is not None and pixels(kind, got["body"], work) == want,
                    "%s visit: %s pixel for pixel (%d bytes, the origin's %d)" % (
                        visit, name, len(got["body"]), len(body)))
        else:
            c.check(got["body"] == body, "%s visit: %s byte for byte (%d bytes, the origin's %d)" % (
                visit, name, len(got["body"]), len(body)))


def browse(c, p, origin, files, work):
    port = p.wait_proxy(120)
    if not c.check(port is not None, "the program pointed the browsers at its proxy"):
        return
    for visit in ("first", "second"):
        with Chromium(proxy_port=port) as browser:
            page = browser.load(origin.url("/file/page.html"), timeout=180)
            decoded = browser.evaluate("Array.from(document.images).map(i => i.complete && i.naturalWidth > 0)")
        compare_page(c, page, origin, files, work, visit)
        c.check(decoded == [True] * 4, "%s visit: the page shows its four pictures: %s" % (visit, decoded))
    asked = [path for _, path, _ in origin.requests]
    c.check(all(asked.count("/file/" + name) == 2 for name in files),
            "each file came from the origin once per visit: %s" % sorted(asked))


def main():
    c = Checks()
    files = page_files()
    origin = Origin()
    origin.files.update(files)
    work = tempfile.mkdtemp(prefix="product-browse-")
    p = Product(BUILD)
    try:
        p.start(properties=FULL_QUALITY)
        c.run("page set through the product", browse, c, p, origin, files, work)
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
    finally:
        p.close()
        origin.close()
    if c.failures:
        print(p.dblog()[-4000:])
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
