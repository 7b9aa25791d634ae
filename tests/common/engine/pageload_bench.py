#!/usr/bin/env python3
"""Page-load benchmark (scripts/bench pageload): a page of HTML, CSS, JavaScript,
three photographs and a GIF from a local origin, loaded by headless Chromium
(a fresh profile each time, so its own cache is empty) over a simulated 56 kbit/s
line (tools/line_sim): direct, then through the engine under Wine with the line
between the engine's tunnel and the stand-in server, at image quality 5 and 2,
each as a first visit (empty object store) and a second one. With --product the
engine runs inside the real program instead of its test host: the launcher
stand-in starts k4exec.exe under Wine (tools/product) with its tunnel over the
line, at the same image qualities.

  pageload_bench.py [--product] [--quick]

--quick: a page of about 12 KB, image quality 2 only: the first and second visit
through the test host, then (or with --product only) a first visit through the program.

Prints per run: seconds (from the page's request reaching the origin to the
last byte the line delivered), bytes on the line each way in that time, the
line's utilisation (bytes down / (7000 x seconds)), the ratio against direct,
and the line's idle stretches.
Figures, not pass/fail; but a run fails when a load did not show the whole page (its
script ran, its style sheet and every picture loaded, as the page itself marks in the
DOM the browser dumps), when the browser failed, when nothing crossed the line, or
when the program did not stop cleanly (its exit code 0, within the wait)."""
import asyncio
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROOT, WM, Host, Origin, StandIn, photo, text_of, winpath  # noqa: E402
from acctest import BIN_DIR  # noqa: E402  (on the path through harness)

sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from chromium import chromium_path  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from product import Product  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "line_sim"))
from modem_line import DELAY, RATE, ModemLine  # noqa: E402


QUICK = "--quick" in sys.argv[1:]
PRODUCT = "--product" in sys.argv[1:]
QUALITIES = (2,) if QUICK else (5, 2)


def page_files():
    from PIL import Image
    # The short form's page is a tenth or less of the full one, made the same way.
    width, height, photos, text, lines = (160, 120, 1, 2000, 40) if QUICK else (640, 480, 3, 20000, 600)
    gif = io.BytesIO()
    img = Image.new("RGB", (200, 60))
    img.putdata([((x * 5) % 256, (y * 9) % 256, ((x ^ y) * 3) % 256) for y in range(60) for x in range(200)])
    img.quantize(colors=200).save(gif, "GIF")
    css = b"".join(b".c%d { margin: %dpx; color: #%06x; }\n" % (i, i % 17, i * 7919 % 0xFFFFFF) for i in range(lines))
    # The page marks what arrived whole: the script's last line, the style sheet's and
    # each picture's load event (an error page or a broken picture fires none).
    js = b"".join(b"function f%d(a) { return a * %d + document.title.length; }\n" % (i, i)
                  for i in range(lines * 5 // 6)) + b"document.documentElement.setAttribute('data-script', 'ran');\n"
    loaded = b" onload=\"this.setAttribute('data-loaded', 'yes')\""
    html = (b"<!DOCTYPE html><html><head><title>pageload</title><link rel=stylesheet href=site.css" + loaded +
            b"><script src=site.js></script></head><body>" + text_of(text, 5) +
            b"".join(b"<img src=photo%d.jpg width=%d height=%d%s>" % (i, width, height, loaded) for i in range(photos)) +
            b"<img src=banner.gif" + loaded + b"></body></html>")
    files = {"page.html": ("text/html", html), "site.css": ("text/css", css),
             "site.js": ("application/javascript", js), "banner.gif": ("image/gif", gif.getvalue())}
    for i in range(photos):
        files["photo%d.jpg" % i] = ("image/jpeg", photo(width, height, 10 + i))
    return files


class Loop:
    def __init__(self):
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()

    def run(self, coro):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(30)


def check_page(dom, what):
    """Exits unless the DOM Chromium dumped shows the whole page: the script ran, and the
    style sheet and every picture loaded."""
    tags = re.findall(r"<(?:img|link)\b[^>]*>", dom)
    missing = [t for t in tags if 'data-loaded="yes"' not in t]
    if "<title>pageload</title>" not in dom or 'data-script="ran"' not in dom or len(tags) < 2 or missing:
        raise SystemExit("pageload: %s did not show the whole page (%s)" % (
            what, "not loaded: " + ", ".join(missing) if missing else "the page or its script missing: %r" % dom[:300]))


def load(url, proxy_port=None):
    """Loads url in a fresh headless Chromium; returns its wall-clock seconds and the
    DOM it dumped."""
    profile = tempfile.mkdtemp(prefix="pageload-chromium-")
    args = [chromium_path(), "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
            "--disk-cache-size=1", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--timeout=120000", "--dump-dom", url]
    if proxy_port:
        args[1:1] = ["--proxy-server=http://127.0.0.1:%d" % proxy_port, "--proxy-bypass-list=<-loopback>"]
    start = time.monotonic()
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    wall = time.monotonic() - start
    shutil.rmtree(profile, ignore_errors=True)
    if r.returncode != 0:
        raise SystemExit("pageload: Chromium ended with %d loading %s: %s" % (
            r.returncode, url, " / ".join(r.stderr.decode(errors="replace").strip().splitlines()[-3:])))
    return wall, r.stdout.decode(errors="replace")


def measure(line, origin, url, what, proxy_port=None):
    """The load of url as the line saw it, from the moment the page's request reached
    the origin (the browser's start-up and its own background requests before that
    are left out) to the last byte the line delivered."""
    line.reset()
    asked = len(origin.requests)
    wall, dom = load(url, proxy_port)
    check_page(dom, what)
    path = url.split("/", 3)[3]
    start = next((t for (_, p, _), t in zip(origin.requests[asked:], origin.arrivals[asked:]) if p == "/" + path),
                 None)
    down = [(s, e) for s, e in line.down.busy if e > start] if start else []
    if not down:
        raise SystemExit("pageload: %s: nothing crossed the line after the page's request%s" % (
            what, "" if start else " (the origin never saw it)"))
    end = max(e for _, e in down) + DELAY
    seconds = end - start
    sent = sum(e - max(s, start) for s, e in down) * RATE
    gaps = []   # the line's idle stretches downstream: (from, seconds)
    edge = start
    for s, e in sorted(down):
        if s - edge > 0.1:
            gaps.append((edge - start, s - edge))
        edge = max(edge, e)
    up = sum(e - max(s, start) for s, e in line.up.busy if e > start) * RATE
    return {"seconds": seconds, "wall": wall, "down": int(sent), "up": int(up), "util": sent / (RATE * seconds),
            "gaps": gaps}


def through_engine_host(loop, origin):
    """The engine in its test host, its tunnel over the line to the stand-in server."""
    results = []
    standin = StandIn()
    line = ModemLine("127.0.0.1", standin.port)
    line_port = loop.run(line.start())
    work = tempfile.mkdtemp(prefix="pageload-")
    host = Host(work)
    try:
        for quality in QUALITIES:
            store = os.path.join(work, "q%d" % quality)
            os.makedirs(store)
            host.set_mark()
            host.init(host="127.0.0.1", port=line_port, loglevel=8, quality=quality, storekb=8192,
                      store=winpath(os.path.join(store, "dwl.db")))
            host.ok("startconnect")
            host.wait_message(WM["AUTHENTICATED"], timeout=60)
            proxy = host.local_port()
            url = origin.url("/file/page.html")
            for visit in ("first", "second"):
                name = "quality %d, %s visit" % (quality, visit)
                results.append((name, measure(line, origin, url, name, proxy)))
            host.ok("stop")
            host.ok("shutdown")
    finally:
        host.quit()
        loop.run(line.close())
        standin.close()
    return results


def through_product(loop, origin):
    """The real program: the launcher stand-in starts k4exec.exe, which logs in and
    runs its tunnel over the line to its stand-in server; a fresh data folder (an
    empty object store) for each image quality."""
    results = []
    for quality in QUALITIES:
        p = Product(os.path.dirname(BIN_DIR))
        try:
            line = ModemLine("127.0.0.1", p.start_accel_server())
            line_port = loop.run(line.start())
            p.start(qzips="127.0.0.1:%d" % line_port,
                    properties={"k4defimagequality": str(quality), "k4logseveritylevel": "8", "k4dbsize": "8192"})
            proxy = p.wait_proxy(120)
            if proxy is None:
                raise SystemExit("pageload: the program did not point the browsers at its proxy (%s)" %
                                 os.path.join(p.data, "dblog.txt"))
            url = origin.url("/file/page.html")
            for visit in ("first",) if QUICK else ("first", "second"):
                name = "program, quality %d, %s visit" % (quality, visit)
                results.append((name, measure(line, origin, url, name, proxy)))
            status = p.stop(60)
            loop.run(line.close())
            if not status or status["exit"] != 0 or status["timeout"]:
                raise SystemExit("pageload: the program did not stop cleanly: %s (%s)" % (
                    status, os.path.join(p.data, "dblog.txt")))
        finally:
            p.close()
    return results


def main():
    files = page_files()
    origin = Origin()
    origin.files.update(files)
    loop = Loop()
    results = []
    total = sum(len(b) for _, b in files.values())
    print("page: %d files, %d bytes (%s)" % (len(files), total, ", ".join(
        "%s %d" % (n, len(b)) for n, (_, b) in sorted(files.items()))), flush=True)

    direct_line = ModemLine("127.0.0.1", origin.port)
    port = loop.run(direct_line.start())
    results.append(("direct", measure(direct_line, origin, "http://127.0.0.1:%d/file/page.html" % port, "direct")))
    loop.run(direct_line.close())

    if not PRODUCT:
        results += through_engine_host(loop, origin)
    if PRODUCT or QUICK:
        results += through_product(loop, origin)
    origin.close()

    direct = results[0][1]
    print("\n%-34s %8s %8s %9s %7s %6s %8s" % ("run", "seconds", "wall s", "bytes dn", "up", "util", "speed-up"))
    for name, r in results:
        print("%-34s %8.2f %8.2f %9d %7d %5.0f%% %7.2fx" % (
            name, r["seconds"], r["wall"], r["down"], r["up"], 100 * r["util"],
            direct["seconds"] / r["seconds"]))
    print("\nidle stretches of the line downstream (over 0.1 s; from second, length):")
    for name, r in results:
        if r["gaps"]:
            big = sorted(r["gaps"], key=lambda g: -g[1])[:5]
            print("  %-34s %d, %.2f s in all; longest %s" % (name, len(r["gaps"]), sum(g for _, g in r["gaps"]),
                                                          ", ".join("%.1f+%.2f" % g for g in big)))
    print("\ntargets: quality 2 first visit >= 5x direct; quality 5 first visit >= 2x direct and its second "
          "visit faster than the first; utilisation above 90% while responses are outstanding")
    return 0


if __name__ == "__main__":
    sys.exit(main())
