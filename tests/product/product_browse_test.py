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

It runs under Xvfb with Wine's X11 driver (the screenshot tests' prefix copy,
tests/ui/check_screens.py): the toolbar's speedometer is taken from the screen
while the pages load, and its needle leaves the rest position (ImageMagick
compare against the rest picture and the speedometer's frames).

  product_browse_test.py
"""
import io
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, program_file, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
sys.path.insert(0, os.path.join(ROOT, "tests", "ui"))
import check_screens as screens  # noqa: E402
import check_shell_screens as shell  # noqa: E402
from chromium import Chromium  # noqa: E402
from harness import Checks, Origin, djpeg  # noqa: E402
from pageload_bench import page_files  # noqa: E402
from product import Product  # noqa: E402

FULL_QUALITY = {"k4defimagequality": "5"}
SPEEDOMETER = os.path.join(ROOT, "resources", "art", "toolbar_speedometer.bmp")
NEEDLE_FRAMES = 11   # the speedometer's frames 0 (rest) to 10 (top)


class Needle:
    """The toolbar's speedometer as the screen shows it. Once the needle rests, a
    thread takes it from the screen until it differs from the rest picture."""

    def __init__(self, p, work):
        self.work = work
        os.makedirs(screens.SCREENS, exist_ok=True)   # shell.differing_pixels works there
        out = p.wine(program_file("ui_probe"), "toolbar", timeout=90)
        left, top, _, _ = map(int, out.stdout.split())
        x, y, self.size = shell.SPEEDOMETER
        self.geometry = "%dx%d+%d+%d" % (self.size, self.size, left + x, top + y)
        self.rest = None
        self.moved = None
        self._stop = threading.Event()
        self._thread = None

    def grab(self, name):
        path = os.path.join(self.work, name + ".png")
        screens.run(["import", "-window", "root", "-crop", self.geometry, "+repage", path])
        return path

    def shows(self, crop, frame):
        """Whether the crop is the speedometer's frame (within 2% of its pixels)."""
        square = "%dx%d" % (self.size, self.size)
        return shell.differing_pixels(crop, square + "+0+0", SPEEDOMETER, "%s+0+%d" % (square, self.size * frame)) \
            <= 0.02 * self.size * self.size

    def wait_rest(self, timeout=30):
        def resting():
            crop = self.grab("needle-rest")
            return crop if self.shows(crop, 0) else None
        self.rest = wait_until(resting, timeout)
        return self.rest is not None

    def differs(self, crop):
        return screens.magick_number(["compare", "-metric", "AE", "-fuzz", "10%", crop, self.rest, "null:"]) > \
            0.02 * self.size * self.size

    def _watch(self):
        n = 0
        while not self._stop.is_set() and self.moved is None:
            crop = self.grab("needle-%03d" % n)
            n += 1
            if self.differs(crop):
                self.moved = crop

    def start(self):
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def stop(self, timeout):
        """Waits up to timeout for the needle to move; the moved picture or None."""
        wait_until(lambda: self.moved, timeout)
        self._stop.set()
        self._thread.join(30)
        return self.moved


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
    needle = Needle(p, work)
    watching = c.check(needle.wait_rest(), "the toolbar's needle rests before browsing (%s)" % needle.geometry)
    if watching:
        needle.start()
    for visit in ("first", "second"):
        with Chromium(proxy_port=port) as browser:
            page = browser.load(origin.url("/file/page.html"), timeout=180)
            decoded = browser.evaluate("Array.from(document.images).map(i => i.complete && i.naturalWidth > 0)")
        compare_page(c, page, origin, files, work, visit)
        c.check(decoded == [True] * 4, "%s visit: the page shows its four pictures: %s" % (visit, decoded))
    asked = [path for _, path, _ in origin.requests]
    c.check(all(asked.count("/file/" + name) == 2 for name in files),
            "each file came from the origin once per visit: %s" % sorted(asked))
    if watching:
        moved = needle.stop(10)
        c.check(moved is not None and any(needle.shows(moved, f) for f in range(1, NEEDLE_FRAMES)),
                "the needle moved up while the pages loaded: %s" % moved)


def main():
    c = Checks()
    files = page_files()
    origin = Origin()
    origin.files.update(files)
    work = tempfile.mkdtemp(prefix="product-browse-")
    p = Product(BUILD, wineprefix=screens.x11_wine_prefix())
    try:
        p.start(properties=FULL_QUALITY)
        c.run("page set through the product", browse, c, p, origin, files, work)
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
    finally:
        p.close()
        origin.close()
        shutil.rmtree(work, ignore_errors=True)
    if c.failures:
        print(p.report(4000))
    return c.finish()


if __name__ == "__main__":
    sys.exit(screens.main(__file__, main))
