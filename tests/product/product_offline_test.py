#!/usr/bin/env python3
"""Offline browsing through the product: the launcher stand-in starts k4exec.exe
in the dialer-driven mode with the dialer stand-in as the process it watches
(tools/product). The dialer turns the clock dial on and makes a clock-dial
session; headless Chromium loads a page of HTML, CSS, JavaScript, three
photographs and a GIF from a local origin through the program, which records
the responses into its client cache. Then the session ends, the line goes down
and the stand-in accelerator server goes away: Chromium, in a fresh profile,
loads the same page again and gets every resource from the cache, byte for byte
what it got online, with nothing reaching the origin. A page the cache lacks is
kept waiting; the dialer brings the line back with the accelerator server again
on its port, and the waiting browser gets the page from the origin.

  product_offline_test.py
"""
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tests", "product"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from chromium import Chromium  # noqa: E402
import dialer_side as ipc  # noqa: E402
from dialer_side import DialerSide, hand_over_log_in, hang_up, start_clock_dial  # noqa: E402
from harness import Checks, Origin, curl  # noqa: E402
from pageload_bench import page_files  # noqa: E402
from product import Product  # noqa: E402
from product_browse_test import compare_page  # noqa: E402


# The engine logs everything: the test sees a request kept offline.
PROPERTIES = {"k4defimagequality": "5", "k4allowlanmode": "0", "conntype": "202", "k4logseveritylevel": "0"}


def load(port, origin):
    with Chromium(proxy_port=port) as browser:
        page = browser.load(origin.url("/file/page.html"), timeout=180)
        decoded = browser.evaluate("Array.from(document.images).map(i => i.complete && i.naturalWidth > 0)")
    return page, decoded


def session_online(c, p, d, origin, files, work):
    """A clock-dial session: the page through the program, as the origin has it."""
    hand_over_log_in(c, d)
    start_clock_dial(c, d)
    c.check(p.wait_log("got authenticated signal from core", 90),
            "the tunnel to the accelerator server is authenticated")
    page, decoded = load(p.local_port, origin)
    compare_page(c, page, origin, files, work, "online")
    c.check(decoded == [True] * 4, "online: the page shows its four pictures: %s" % decoded)
    return page


def offline(c, p, d, origin, files, online):
    """The session over, the line down, the server gone: the same page from the cache."""
    hang_up(c, p, d)
    asked = len(origin.requests)
    page, decoded = load(p.local_port, origin)
    c.check(not page.failed, "offline: no load failed: %s" % page.failed)
    for name in sorted(files):
        url = origin.url("/file/" + name)
        got, first = page.responses.get(url), online.responses.get(url)
        c.check(got is not None and got["status"] == 200 and first is not None and got["body"] == first["body"],
                "offline: %s from the cache, byte for byte as online (%s bytes)" % (
                    name, got and len(got.get("body", b""))))
    c.check(decoded == [True] * 4, "offline: the page shows its four pictures: %s" % decoded)
    c.check(len(origin.requests) == asked, "offline: nothing reached the origin: %s" % origin.requests[asked:])


def reconnect(c, p, d, origin):
    """Offline, a page the cache lacks waits; the line comes back and it is answered."""
    origin.files["later.html"] = ("text/html", b"<html><body>fetched once the line is back</body></html>\n" * 40)
    url = origin.url("/file/later.html")
    answer = {}
    browser = threading.Thread(target=lambda: answer.update(got=curl(p.local_port, url, timeout=120)), daemon=True)
    browser.start()

    def kept():  # the engine read the request, then filed it
        lines = p.engine_log()
        read = [i for i, line in enumerate(lines) if "Original Request" in line and "later.html" in line]
        return read and any("Setting OfflineRecord" in line for line in lines[read[0]:])
    c.check(wait_until(kept, 60), "offline, the missing page is kept")
    c.check(browser.is_alive() and not any("later.html" in r[1] for r in origin.requests),
            "offline, the kept page waits and nothing reaches the origin")
    p.start_accel_server(port=int(p.qzips.rsplit(":", 1)[1]))  # the server back where the client knows it
    c.check(d.send(ipc.KTLIPC_CONN_RAS_STARTED).startswith("posted")
            and d.expect(ipc.KTLIPC_CONN_RAS_STARTED_ACK, 10000),
            "the client acknowledges RAS started again")
    c.check(d.send(ipc.KTLIPC_CONN_RAS_USER).startswith("posted"), "the line is up again")
    browser.join(150)
    rc, body, err = answer.get("got", (None, b"", "no answer"))
    c.check(rc == 0 and body == origin.files["later.html"][1],
            "the waiting browser gets the origin's page: rc %s, %d bytes %s" % (rc, len(body), err))
    c.check(sum("later.html" in r[1] for r in origin.requests) == 1, "the kept request reaches the origin once")


def main():
    c = Checks()
    files = page_files()
    origin = Origin()
    origin.files.update(files)
    work = tempfile.mkdtemp(prefix="product-offline-")
    p = Product(BUILD)
    d = DialerSide(p)
    try:
        p.start(properties=PROPERTIES, **d.start_options())
        online = None

        def run_online():
            nonlocal online
            online = session_online(c, p, d, origin, files, work)

        c.run("a clock-dial session records the page", run_online)
        if online is not None:
            c.run("offline, the page from the cache", offline, c, p, d, origin, files, online)
            c.run("the line back, the kept page answered", reconnect, c, p, d, origin)
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
    finally:
        if p.running():
            p.stop()
        p.close()
        origin.close()
        shutil.rmtree(work, ignore_errors=True)
    if c.failures:
        print(p.report(6000))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
