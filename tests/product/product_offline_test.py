#!/usr/bin/env python3
"""Offline browsing through the product: the launcher stand-in starts k4exec.exe
in the dialer-driven mode with the dialer stand-in as the process it watches
(tools/product). The dialer turns the clock dial on and makes a clock-dial
session; headless Chromium loads a page of HTML, CSS, JavaScript, three
photographs and a GIF from a local origin through the program, which records
the responses into its client cache. Then the session ends, the line goes down
and the stand-in accelerator server goes away: Chromium, in a fresh profile,
loads the same page again and gets every resource from the cache, byte for byte
what it got online, with nothing reaching the origin.

  product_offline_test.py
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tests", "product"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from chromium import Chromium  # noqa: E402
from dialer_side import DialerSide  # noqa: E402
from harness import Checks, Origin  # noqa: E402
from pageload_bench import page_files  # noqa: E402
from product import USER, Product  # noqa: E402
from product_browse_test import compare_page  # noqa: E402

# The dialer's commands (its IPC numbers) and the client's answers.
RAS_STARTED, RAS_USER_DATA, RAS_DISCONNECT, RAS_CLOCK = 21, 24, 26, 29
CLOCKDIAL_COMPLETE, CLOCKDIAL_ON = 30, 31
ACK_RAS_STARTED, ACK_DISCONNECT = 44, 33

PROPERTIES = {"k4defimagequality": "5", "k4allowlanmode": "0", "conntype": "202"}


def load(port, origin):
    with Chromium(proxy_port=port) as browser:
        page = browser.load(origin.url("/file/page.html"), timeout=180)
        decoded = browser.evaluate("Array.from(document.images).map(i => i.complete && i.naturalWidth > 0)")
    return page, decoded


def session_online(c, p, d, origin, files, work):
    """A clock-dial session: the page through the program, as the origin has it."""
    c.check(d.ask("open " + d.channel("rcomexec")) == "opened", "the dialer's endpoint is open")
    client = d.channel("KTL_Internal_AcceleratorClient_IPC_Window")
    c.check(d.ask("await %s 60000" % client, 90) == "present " + client, "the client's endpoint appeared")
    c.check(d.ask("send %d" % RAS_STARTED).startswith("posted") and d.expect(ACK_RAS_STARTED, 10000),
            "the client acknowledges RAS started")
    c.check(d.ask("text %d %s;dialer-password" % (RAS_USER_DATA, USER)).startswith("posted"),
            "the log-in data is handed over")
    c.check(d.ask("send %d" % CLOCKDIAL_ON).startswith("posted"), "the clock dial is on")
    c.check(d.ask("send %d" % RAS_CLOCK).startswith("posted"), "the line is up for a clock-dial session")
    c.check(p.wait_log("got authenticated signal from core", 90),
            "the tunnel to the accelerator server is authenticated")
    page, decoded = load(p.local_port, origin)
    compare_page(c, page, origin, files, work, "online")
    c.check(decoded == [True] * 4, "online: the page shows its four pictures: %s" % decoded)
    return page


def offline(c, p, d, origin, files, online):
    """The session over, the line down, the server gone: the same page from the cache."""
    c.check(d.ask("send %d" % CLOCKDIAL_COMPLETE).startswith("posted"), "the clock-dial session is complete")
    c.check(d.ask("send %d" % RAS_DISCONNECT).startswith("posted") and d.expect(ACK_DISCONNECT, 10000),
            "the client reports the hang-up")
    for proc in p.servers:  # the stand-in accelerator server goes away
        proc.stdin.close()
        proc.wait(30)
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
        print(p.dblog()[-6000:])
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
