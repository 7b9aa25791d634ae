#!/usr/bin/env python3
"""Peak memory of the engine (scripts/bench memory): the engine test host under Wine
with the stand-in accelerator server and a Python origin. For each load, the engine
process's peak resident memory (its high-water mark, reset before the load) above
what it held idle, beside what the browsers received and what the server sent:
  - a page set: a page with its pictures (re-encoded by the stand-in and rebuilt by
    the engine), scripts and styles, over six connections as a browser loads it;
  - 70 connections at once, a few requests each: the channels alone (No Compress),
    then 8,000 incompressible bytes each answered with Save and Process, then the
    same addresses with new bytes, answered as the server chooses (Keep where the
    client holds the object); the mix of verbs the stand-in answered is printed
    beside each, and the footprint 3 s after the last burst;
  - image bombs, read by a browser at 20 MB/s: a GIF of one colour over 8192 x 8192
    pixels from a 28-byte body, a grey JPEG of 8192 x 8192 from about 2 KB, and a
    GIF claiming 65535 x 65535 pixels (refused at its header).
Then the native program's count of one answer's peak, block by block: one Save and
Process and one Keep answer of 8,000 incompressible bytes, and a Keep of 16 KB (the
most an incompressible body is coded), the worst single answer.
The bombs' peaks should stay within a few megabytes of the page set's. Figures and
their targets, not pass/fail; every answer is checked (status, length, bytes; each
bomb's picture decoded by PIL, whole and of its one colour, and the claim refused),
and a load whose work failed fails the benchmark.
--quick: a page set of a few items, 70 connections of one request, bombs of 2048 x 2048."""
import io
import os
import queue
import random
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (ROOT, WM, EngineRig, ScriptedImages, body_of, curl, engine_process, gif_body,  # noqa: E402
                     photo, resident_kb, text_of)

QUICK = "--quick" in sys.argv[1:]
MB = 1024 * 1024
BOMB_SIDE = 2048 if QUICK else 8192
PAGE_PICTURES = 2 if QUICK else 10
PAGE_TEXTS = 2 if QUICK else 8
REQUESTS_EACH = 1 if QUICK else 5
BROWSER_RATE = "20M"
ANSWER_BYTES = 8000
SETTLE_SECONDS = 3
TARGET_SEVENTY_KB = 120 * 1024
TARGET_FOOTPRINT_KB = 16 * 1024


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
    """(HTTP status or None, body, curl's exit code) through the engine's proxy."""
    rc, body, out = curl(port, url, "-w", "\nstatus=%{http_code}\n", *extra)
    m = re.search(r"status=(\d{3})", out)
    status = int(m.group(1)) if m and m.group(1) != "000" else None
    return status, body, rc


def picture_fault(body, kind, side, value):
    """What is wrong with a bomb's answer as a picture (None when nothing): PIL must read
    a kind picture of side x side pixels, every one of them the one value sent."""
    from PIL import Image
    try:
        img = Image.open(io.BytesIO(body))
        if img.format != kind.upper() or img.size != (side, side):
            return "a %s picture of %s, not a %s of %d x %d" % (img.format, img.size, kind.upper(), side, side)
        colours = img.convert("RGB" if kind == "gif" else "L").getcolors(1)
    except Exception as e:  # not a picture at all
        return "%d bytes PIL cannot read: %s" % (len(body), e)
    if not colours or colours[0][0] != side * side or colours[0][1] != value:
        return "not one colour %s over the whole picture: %s" % (value, colours)
    return None


def fetch(port, url):
    """(body, what went wrong or None): an error status fails the transfer."""
    rc, body, err = curl(port, url, "-f")
    return body, None if rc == 0 else "curl exit %d %s" % (rc, err.strip())


def page_set(port, origin):
    # Each item with what its body must be: the texts as the origin sent them, the pictures
    # rebuilt whole (the engine rebuilds its own encoding of them, so only their kind is known).
    items = [("/text/%d?seed=1" % (60000 if not QUICK else 20000), text_of(60000 if not QUICK else 20000, 1))]
    for i in range(PAGE_PICTURES):
        name = "photo%d.jpg" % i
        origin.files[name] = ("image/jpeg", photo(640, 480, seed=i))
        items.append(("/file/" + name, b"\xff\xd8"))
    for i in range(max(1, PAGE_PICTURES // 3)):
        name = "art%d.gif" % i
        origin.files[name] = ("image/gif", gif_picture(200, 150, i))
        items.append(("/file/" + name, b"GIF8"))
    for i in range(PAGE_TEXTS):
        items.append(("/text/%d?seed=%d" % (20000, 10 + i), text_of(20000, 10 + i)))
    work = queue.Queue()
    for item in items:
        work.put(item)
    got, failures = [], []

    def browser_connection():
        while True:
            try:
                path, expected = work.get_nowait()
            except queue.Empty:
                return
            body, error = fetch(port, origin.url(path))
            got.append(len(body))
            if error is None and len(expected) <= 4 and not (body.startswith(expected) and len(body) > 100):
                error = "a picture of %d bytes that is not one" % len(body)
            elif error is None and len(expected) > 4 and body != expected:
                error = "%d bytes, not the origin's %d" % (len(body), len(expected))
            if error is not None:
                failures.append("%s: %s" % (path, error))
    threads = [threading.Thread(target=browser_connection) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(got), failures, len(items)


def seventy(port, origin, paths):
    """70 browser connections at once, each asking for its paths in turn on one connection.
    paths(i) gives connection i's (path, expected body) pairs."""
    import http.client
    got, failures = [], []

    def one(i):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            for path, expected in paths(i):
                c.request("GET", origin.url(path))
                r = c.getresponse()
                body = r.read()
                got.append(len(body))
                if r.status != 200 or body != expected:
                    failures.append("%d %s: status %d, %d bytes (the origin's: %d)" % (
                        i, path, r.status, len(body), len(expected)))
            c.close()
        except Exception as e:  # counted, and the benchmark fails
            failures.append("%d: %s" % (i, e))
    threads = [threading.Thread(target=one, args=(i,)) for i in range(70)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(got), failures, 70 * REQUESTS_EACH


def verbs_since(standin, start):
    """The verbs the stand-in answered with since record number start, counted."""
    counts = {}
    for r in standin.capture[start:]:
        if r.get("event") == "response":
            counts[r["verb"]] = counts.get(r["verb"], 0) + 1
    return counts


def mix(counts):
    return ", ".join("%d %s" % (n, verb) for verb, n in sorted(counts.items())) or "no answers"


def answer_memory():
    """The native program's lines: (name, peak bytes, target bytes)."""
    tool = os.environ.get("ACC_NATIVE_CODEC_TOOL")
    where = os.path.dirname(tool) if tool else os.path.join(ROOT, "build-native", "bin")
    program = os.path.join(where, "answer_memory_bench")
    if not os.path.exists(program):
        sys.exit("memory bench: %s is missing" % program)
    r = subprocess.run([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    out = r.stdout.decode(errors="replace")
    if r.returncode != 0:
        sys.exit("memory bench: %s failed: %s" % (program, out.strip()))
    lines = [line.split()[1:] for line in out.splitlines() if line.startswith("ANSWER ")]
    if len(lines) != 3:
        sys.exit("memory bench: %s printed %d answers, not 3" % (program, len(lines)))
    return [(name, int(peak), int(target)) for name, peak, target in lines]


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
        # What each bomb is drawn in: the GIF body's one palette colour, the JPEG's grey.
        colours = {"gif-bomb.gif": (10, 20, 30), "jpeg-bomb.jpg": 128}
        ScriptedImages(standin, bombs).install()
        get(port, origin.url("/bytes/100"))  # the tunnel and its first channel up
        time.sleep(1)  # idle: what the engine holds with nothing to do
        idle = resident_kb(pid)

        print("engine memory (engine test host under Wine, %d kB resident idle): each load's peak resident "
              "memory above what was resident when it began" % idle)
        rows = []
        bomb_rows = []
        for name, (kind, body) in bombs.items():
            (status, got, rc), peak = peak_of(pid, lambda: get(port, origin.url("/image/" + name), "--limit-rate",
                                                                  BROWSER_RATE))
            refused = name == "claim.gif"
            what = ("%s claiming 65535 x 65535 (refused)" % kind.upper() if refused else
                    "%s bomb, %d x %d" % (kind.upper(), BOMB_SIDE, BOMB_SIDE))
            bomb_rows.append((what, peak, len(got), len(body), ""))
            if refused:
                # Refused at its header: the response's head is out, and it ends short (curl's
                # exit 18) without a byte of the picture.
                if rc != 18 or got:
                    failed.append("%s: not refused: status %s, curl exit %d, %d bytes" % (what, status, rc, len(got)))
            elif status != 200 or rc != 0:
                failed.append("%s: status %s, curl exit %d, %d bytes" % (what, status, rc, len(got)))
            else:
                fault = picture_fault(got, kind, BOMB_SIDE, colours[name])
                if fault:
                    failed.append("%s: %s" % (what, fault))
        (got, failures, count), peak = peak_of(pid, lambda: page_set(port, origin))
        rows.append(("page set, %d items over 6 connections" % count, peak, got, None, ""))
        failed += ["page set: " + f for f in failures]
        responder = standin.server.script.respond.inner

        def files(generation):
            # Each connection's own addresses; a generation gives them new incompressible bytes.
            for i in range(70):
                for k in range(REQUESTS_EACH):
                    origin.files["answer-%d-%d.bin" % (i, k)] = (
                        "application/octet-stream", random.Random("%d/%d/%d" % (generation, i, k)).randbytes(
                            ANSWER_BYTES))

        def answers(i):
            return [("/file/answer-%d-%d.bin" % (i, k), origin.files["answer-%d-%d.bin" % (i, k)][1])
                    for k in range(REQUESTS_EACH)]
        loads = (
            ("No Compress", "channels alone", None,
             lambda i: [("/bytes/%d?seed=%d" % (ANSWER_BYTES + k, i), body_of(ANSWER_BYTES + k, i))
                        for k in range(REQUESTS_EACH)]),
            ("Save and Process", "Save and Process", 1, answers),
            ("auto", "changed answers", 2, answers),
        )
        seventy_peak = 0
        for mode, what, generation, paths in loads:
            standin.call(setattr, responder, "mode", mode)
            if generation is not None:
                files(generation)
            start = len(standin.capture)
            (got, failures, count), peak = peak_of(pid, lambda: seventy(port, origin, paths))
            verbs = verbs_since(standin, start)
            rows.append(("70 at once, %s" % what, peak, got, None, mix(verbs)))
            failed += ["70 connections, %s: %s" % (what, f) for f in failures]
            if generation is not None:
                seventy_peak = max(seventy_peak, peak)
            if generation == 2 and not verbs.get("Keep"):
                failed.append("70 connections, %s: no answer was a Keep (%s)" % (what, mix(verbs)))
        time.sleep(SETTLE_SECONDS)  # a quiet engine after the burst; its footprint now
        footprint = resident_kb(pid) - idle
        for what, peak, got, sent, verbs in rows + bomb_rows:
            print("  %-44s peak +%7d kB   browser received %10d bytes%s%s" % (
                what, peak, got, "" if sent is None else ", server sent %d" % sent,
                "" if not verbs else "   (%s)" % verbs))
        print("  %-44s +%7d kB   (target: within +%d kB)" % (
            "70 coded answers at once, the larger peak", seventy_peak, TARGET_SEVENTY_KB))
        print("  %-44s %+8d kB   (target: within %d kB of idle)" % (
            "footprint %d s after the last burst" % SETTLE_SECONDS, footprint, TARGET_FOOTPRINT_KB))
        print("one answer's transient memory at its peak, counted by the heap (native build):")
        for name, peak, target in answer_memory():
            print("  %-44s %8.2f MB%s" % (name.replace("-", " "), peak / 1e6,
                                          "" if not target else "   (target: under %.0f MB)" % (target / 1e6)))
    finally:
        rig.close()
    if failed:
        print("FAILED:", "; ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
