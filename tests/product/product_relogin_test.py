#!/usr/bin/env python3
"""A new user's first run logs in twice, through the product: the launcher
stand-in starts k4exec.exe in the plain mode on a dial-up connection (so that
only the first run's rule gives the user picture quality 2), with nothing
of the user's stored. The stand-in transaction server's first AUTH answer hands
out a token the stand-in accelerator server does not know: it refuses the
tunnel's Hello, and the program logs in again by itself; the second answer's
token is taken. Then:

- the stand-in transaction server saw two AUTH requests, and the accelerator
  server refused the first tunnel and accepted the next;
- a JPEG fetched through the program after the second log-in was asked for at
  image quality 2 (the stand-in's record of the request) and came back
  re-encoded (djpeg: other pixels);
- at the program's exit the user's picture quality is saved as 2.

  product_relogin_test.py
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
sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))
from accsrv import wire  # noqa: E402
from harness import Checks, Origin, djpeg, photo  # noqa: E402
from product import TOKEN, USER, Product, auth_answer  # noqa: E402
from wine_registry import put_back, snapshot  # noqa: E402

# A dial-up connection: no raised minimum quality.
PROPERTIES = {"k4allowlanmode": "0", "conntype": "202"}
LAUNCHER = "conntype=202;"
OLD_TOKEN = "expired-token"
# What the engine asks the server for at image quality 2.
LEVEL_2 = "20,16"
QUALITY = "k4imagequality_" + USER


def auths(p):
    return [r for r in list(p.txn.records) if r.code == "AUTH"]


def hello_results(capture):
    return [r.get("result") for r in json_lines(capture) if r.get("dir") == "out" and r.get("name") == "HelloAck"]


def optimizer_of(capture, origin, name):
    asked = [r for r in json_lines(capture) if r.get("event") == "request" and r.get("target") == origin.url(name)]
    return asked[-1]["acceleration"].get("x-imageoptimizer") if asked else None


def two_log_ins(c, p, origin, capture, work):
    c.check(wait_until(lambda: len(auths(p)) >= 2, 180), "the program logged in again: %d AUTH requests" % len(
        auths(p)))
    accepted = wait_until(lambda: wire.ACK_OK in hello_results(capture), 120)
    results = hello_results(capture)
    c.check(accepted and results[0] == wire.ACK_AUTH,
            "the first tunnel was refused, a later one accepted: %s" % results)
    port = p.wait_proxy(120)
    if not c.check(port is not None, "the program pointed the browsers at its proxy"):
        return
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % port}))
    with opener.open(origin.url("/file/photo.jpg"), timeout=60) as r:
        status, body = r.status, r.read()
    c.check(status == 200, "the picture arrived with 200: %s" % status)
    asked = optimizer_of(capture, origin, "/file/photo.jpg")
    c.check(asked == LEVEL_2, "after the second log-in the engine asks for image quality 2: %s" % asked)
    code, pixels = djpeg(body, work)
    c.check(code == 0 and pixels != djpeg(origin.files["photo.jpg"][1], work)[1],
            "the picture came re-encoded (%d bytes)" % len(body))


def main():
    c = Checks()
    origin = Origin()
    origin.files["photo.jpg"] = ("image/jpeg", photo(320, 240, 3))
    work = tempfile.mkdtemp(prefix="product-relogin-")
    capture = os.path.join(work, "capture.jsonl")
    prefix_own, _ = snapshot()
    p = Product(BUILD)
    try:
        qzips = "127.0.0.1:%d" % p.start_accel_server(capture=capture)
        p.start(qzips=qzips, properties=PROPERTIES, launcher_props=LAUNCHER,
                auth=[auth_answer(OLD_TOKEN, qzips), auth_answer(TOKEN, qzips)])
        c.run("two log-ins in one run", two_log_ins, c, p, origin, capture, work)
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
        saved = p.properties()
        c.check(saved.get(QUALITY) == "2", "the first run's picture quality is saved at exit: %s" % saved.get(
            QUALITY))
    finally:
        p.close()
        origin.close()
        shutil.rmtree(work, ignore_errors=True)
        c.check(put_back(prefix_own), "the prefix's own settings are back: %s" % (snapshot(),))
    if c.failures:
        print(p.report(6000))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
