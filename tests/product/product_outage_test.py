#!/usr/bin/env python3
"""A short outage of the only accelerator server, through the product: the
launcher stand-in starts k4exec.exe under Wine with one stand-in accelerator
server in its list; a page comes through the tunnel. The server then goes away
(its port refuses connections) until the program has found that every server of
its list failed, and comes back on the same port. With nothing else done, the
program's own retries bring acceleration back: Internet Explorer points at its
local proxy again (read with Wine's `reg`) and a page comes through the tunnel,
recorded by the server that came back.

  product_outage_test.py
"""
import os
import shutil
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, json_lines, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from harness import Checks, Origin, text_of  # noqa: E402
from product import Product  # noqa: E402
from wine_registry import put_back, snapshot  # noqa: E402

ALL_FAILED = "All QZ servers have been tried and failed"


def ours(p):
    return p.proxy_server() == "http=127.0.0.1:%d" % p.local_port


def through_tunnel(c, p, origin, capture, seed, what):
    """A page fetched through the program's local proxy, as the origin has it, and
    recorded by the accelerator server that writes the capture."""
    size = 3000
    url = origin.url("/text/%d?seed=%d" % (size, seed))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % p.local_port}))
    try:
        with opener.open(url, timeout=60) as r:
            status, body = r.status, r.read()
    except OSError as e:
        status, body = str(e), b""
    c.check(status == 200 and body == text_of(size, seed), "%s: the page comes whole: %s, %d bytes" % (
        what, status, len(body)))
    asked = [r for r in json_lines(capture) if r.get("event") == "request" and r.get("target") == url]
    c.check(len(asked) == 1, "%s: it came through the tunnel: %d requests recorded" % (what, len(asked)))


def outage(c, p, origin, work, port):
    c.check(wait_until(lambda: ours(p), 120, step=0.5), "the browsers point at the program: %s" % (snapshot(),))
    through_tunnel(c, p, origin, os.path.join(work, "before.jsonl"), 1, "before the outage")

    failed = p.dblog().count(ALL_FAILED)
    server = p.servers.pop(0)
    server.stdin.close()
    server.wait(30)
    c.check(wait_until(lambda: p.dblog().count(ALL_FAILED) > failed, 120),
            "the program finds that its only server failed")
    c.check(not ours(p), "meanwhile the browsers are not left on the program: %s" % (snapshot(),))

    p.start_accel_server(port=port, capture=os.path.join(work, "after.jsonl"))
    c.check(wait_until(lambda: ours(p), 120, step=0.5),
            "the browsers point at the program again by themselves: %s" % (snapshot(),))
    through_tunnel(c, p, origin, os.path.join(work, "after.jsonl"), 2, "after the outage")
    c.check("Enabling Accelerator to :0" not in p.dblog(), "no enable tried an empty address")


def main():
    c = Checks()
    prefix_own, _ = snapshot()
    work = tempfile.mkdtemp(prefix="accel-outage-")
    origin = Origin()
    p = Product(BUILD)
    try:
        port = p.start_accel_server(capture=os.path.join(work, "before.jsonl"))
        p.start(qzips="127.0.0.1:%d" % port)
        c.run("the only server goes away and comes back", outage, c, p, origin, work, port)
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
    finally:
        report = p.report()
        p.close()
        origin.close()
        shutil.rmtree(work, ignore_errors=True)
        # The prefix's own settings come back: other tests' WinInet clients take them.
        c.check(put_back(prefix_own), "the prefix's own settings are back: %s" % (snapshot(),))
    if c.failures:
        print(report)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
