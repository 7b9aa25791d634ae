#!/usr/bin/env python3
"""Peak memory of the engine (scripts/bench memory): the engine test host under Wine
with the stand-in accelerator server and a Python origin. For each load, the engine
process's peak resident memory (its high-water mark, reset before the load) above
what it held idle, beside what the browsers received and what the server sent:
  - a page set: a page with its pictures (re-encoded by the stand-in and rebuilt by
    the engine), scripts and styles, over six connections as a browser loads it;
  - 70 connections at once, a few requests each;
  - image bombs, read by a browser at 20 MB/s: a GIF of one colour over 8192 x 8192
    pixels from a 28-byte body, a grey JPEG of 8192 x 8192 from about 2 KB, and a
    GIF claiming 65535 x 65535 pixels (refused at its header).
The bombs' peaks should stay within a few megabytes of the page set's. Figures, not
pass/fail; a load that fails to run fails the benchmark.
--quick: a page set of a few items, 70 connections of one request, bombs of 2048 x 2048."""
import io
import os
import queue
import random
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (WM, EngineRig, ScriptedImages, curl, engine_process, gif_body, photo,  # noqa: E402
                     resident_kb)

QUICK = "--quick" in sys.argv[1:]
MB = 1024 * 1024
BOMB_SIDE = 2048 if QUICK else 8192
PAGE_PICTURES = 2 if QUICK else 10
PAGE_TEXTS = 2 if QUICK else 8
REQUESTS_EACH = 1 if QUICK else 5
BROWSER_RATE = "20M"


def peak_of(pid, load):
    """(the load's result, the process's peak resident kB during it above what was
    resident when it began)."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")  # the high-water mark starts again at what is resident now
    start = resident_kb(pid)
    result = load()
    return result, resident_kb(pid, "VmHWM") - start


def gif_picture(width, height, seed):
    from PIL import Image
    rnd = random.Random(seed)
    img = Image.new("P", (width, height))
    img.putpalette([rnd.randrange(256) for _ in range(3 * 32)])
    img.putdata([(x // 7 + y // 5 + rnd.randrange(2)) % 32 for y in range(height) for x in range(width)])
    out = io.BytesIO()
    img.save(out, "GIF")
    return out.getvalue()


def get(port, url, *extra):
    """Bytes received and whether the transfer ended well, through the engine's proxy."""
    rc, body, err = curl(port, url, *extra)
    return len(body), rc == 0


def page_set(port, origin):
    items = ["/text/%d?seed=1" % (60000 if not QUICK else 20000)]
    for i in range(PAGE_PICTURES):
        name = "photo%d.jpg" % i
        origin.files[name] = ("image/jpeg", photo(640, 480, seed=i))
        items.append("/file/" + name)
    for i in range(max(1, PAGE_PICTURES // 3)):
        name = "art%d.gif" % i
        origin.files[name] = ("image/gif", gif_picture(200, 150, i))
        items.append("/file/" + name)
    for i in range(PAGE_TEXTS):
        items.append("/text/%d?seed=%d" % (20000, 10 + i))
    work = queue.Queue()
    for item in items:
        work.put(item)
    got, failures = [], []

    def browser_connection():
        while True:
            try:
                item = work.get_nowait()
            except queue.Empty:
                return
            n, ok = get(port, origin.url(item))
            got.append(n)
            if not ok:
                failures.append(item)
    threads = [threading.Thread(target=browser_connection) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(got), failures, len(items)


def seventy(port, origin):
    import http.client
    got, failures = [], []

    def one(i):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            for k in range(REQUESTS_EACH):
                c.request("GET", origin.url("/bytes/%d?seed=%d" % (8000 + k, i)))
                got.append(len(c.getresponse().read()))
            c.close()
        except Exception as e:  # counted, and the benchmark fails
            failures.append("%d: %s" % (i, e))
    threads = [threading.Thread(target=one, args=(i,)) for i in range(70)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(got), failures, 70 * REQUESTS_EACH


def grey_jpeg_body(side, work):
    """The server's body of a grey JPEG of side x side (through the image encoder)."""
    from PIL import Image
    src, body = os.path.join(work, "grey.jpg"), os.path.join(work, "grey.body")
    Image.new("L", (side, side), 128).save(src, quality=75)
    subprocess.run([os.environ.get("ACC_IMGENC", os.path.join(os.environ["ACC_SOURCE_ROOT"], "build-native", "bin",
                                                              "imgenc")), "jpeg", src, body], check=True)
    return open(body, "rb").read()


def main():
    rig = EngineRig("memory-bench-")
    origin, standin, host = rig.origin, rig.standin, rig.host
    failed = []
    try:
        host.init(standin, loglevel=8)
        host.ok("startconnect")
        host.wait_message(WM["AUTHENTICATED"])
        port = host.local_port()
        pid = engine_process(rig.work)
        if pid is None:
            sys.exit("the engine host's process was not found")
        work = rig.work
        bombs = {"gif-bomb.gif": ("gif", gif_body(BOMB_SIDE, BOMB_SIDE)),
                 "jpeg-bomb.jpg": ("jpeg", grey_jpeg_body(BOMB_SIDE, work)),
                 "claim.gif": ("gif", gif_body(65535, 65535))}
        ScriptedImages(standin, bombs).install()
        get(port, origin.url("/bytes/100"))  # the tunnel and its first channel up
        time.sleep(1)  # idle: what the engine holds with nothing to do
        idle = resident_kb(pid)

        print("engine memory (engine test host under Wine, %d kB resident idle): each load's peak resident "
              "memory above what was resident when it began" % idle)
        rows = []
        bomb_rows = []
        for name, (kind, body) in bombs.items():
            (got, ok), peak = peak_of(pid, lambda: get(port, origin.url("/image/" + name), "--limit-rate",
                                                          BROWSER_RATE))
            refused = name == "claim.gif"
            what = ("%s claiming 65535 x 65535 (refused)" % kind.upper() if refused else
                    "%s bomb, %d x %d" % (kind.upper(), BOMB_SIDE, BOMB_SIDE))
            bomb_rows.append((what, peak, got, len(body)))
            if ok == refused:
                failed.append("%s: the transfer %s" % (what, "ended well" if ok else "failed"))
        (got, failures, count), peak = peak_of(pid, lambda: page_set(port, origin))
        rows.append(("page set, %d items over 6 connections" % count, peak, got, None))
        failed += ["page set: " + f for f in failures]
        responder = standin.server.script.respond.inner
        for mode, what in (("No Compress", "the channels alone"), ("auto", "coded answers")):
            standin.call(setattr, responder, "mode", mode)
            (got, failures, count), peak = peak_of(pid, lambda: seventy(port, origin))
            rows.append(("70 connections at once, %s" % what, peak, got, None))
            failed += ["70 connections: " + f for f in failures]
        for what, peak, got, sent in rows + bomb_rows:
            print("  %-44s peak +%7d kB   browser received %10d bytes%s" % (
                what, peak, got, "" if sent is None else ", server sent %d" % sent))
    finally:
        rig.close()
    if failed:
        print("FAILED:", "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
