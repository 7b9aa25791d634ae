#!/usr/bin/python3
"""Checks the accelerated proxy with tools we did not write. Under Wine,
accel_capture.exe runs exchanges through the proxy and its fake tunnel; here
Python's zlib decodes the channel-A stream of a deflate tunnel on its own, h11
parses what the browser received, djpeg decodes the rebuilt JPEG images to the
pixels of the originals, and PIL reads the rebuilt GIF with the original's
palette indices. The images are made here by ImageMagick and PIL; their bodies
come from the native test encoder (imgenc)."""
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

import h11
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import ROOT, host_path as host, program  # noqa: E402

SKIP = 77
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def browser_body(raw, target):
    """The body of the one response in raw, framing removed by h11."""
    conn = h11.Connection(h11.CLIENT)
    conn.send(h11.Request(method="GET", target=target, headers=[("Host", "img.example")]))
    conn.send(h11.EndOfMessage())
    conn.receive_data(raw)
    body, response, ended = b"", None, False
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA or isinstance(event, h11.ConnectionClosed):
            break
        if isinstance(event, h11.Response):
            response = event
        elif isinstance(event, h11.Data):
            body += event.data
        elif isinstance(event, h11.EndOfMessage):
            ended = True
            break
    return response, body, ended


def main():
    imgenc = os.path.join(ROOT, "build-native", "bin", "imgenc")
    if not os.path.exists(imgenc):
        print("imgenc (native build) not found; skipping")
        return SKIP
    work = tempfile.mkdtemp(prefix="accel-check-")
    jobs = [("deflate", os.path.join(work, "channel_a.bin"))]

    # Originals: two JPEGs from ImageMagick's built-in images, one GIF from PIL.
    jpegs = {
        "colour420": ["rose:", "-resize", "97x61!", "-sampling-factor", "2x2", "-quality", "85"],
        "grey": ["wizard:", "-resize", "64x80!", "-type", "Grayscale", "-quality", "70"],
    }
    for name, args in jpegs.items():
        src = os.path.join(work, name + ".jpg")
        r = run(["convert"] + args + [src])
        if r.returncode != 0:
            sys.exit("convert failed: %s" % r.stderr.decode(errors="replace"))
        body = os.path.join(work, name + ".body")
        r = run([imgenc, "jpeg", "--kind", "0", src, body])
        check(r.returncode == 0, "imgenc jpeg %s" % name)
        jobs.append(("jpeg", body, os.path.join(work, name + ".http")))
    gif = Image.new("P", (53, 37))
    gif.putpalette([(i * 37) % 256 for i in range(48)] + [0] * (768 - 48))
    gif.putdata([(x * 3 + y * 5 + (x * y) % 7) % 16 for y in range(37) for x in range(53)])
    gif_src = os.path.join(work, "palette.gif")
    gif.save(gif_src)
    r = run([imgenc, "gif", gif_src, os.path.join(work, "palette.body")])
    check(r.returncode == 0, "imgenc gif")
    jobs.append(("gif", os.path.join(work, "palette.body"), os.path.join(work, "palette.http")))

    listing = os.path.join(work, "jobs.txt")
    results = os.path.join(work, "results.txt")
    with open(listing, "w") as f:
        for job in jobs:
            f.write(" ".join([job[0]] + [host(p) for p in job[1:]]) + "\n")
    r = run(program("accel_capture") + [host(listing), host(results)])
    if r.returncode != 0:
        print(r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))
        sys.exit("accel_capture failed with %d" % r.returncode)
    statuses = [int(x) for x in read(results).split()]
    check(statuses == [0] * len(jobs), "every exchange ran: %r" % statuses)

    # Channel A of a deflate tunnel is one zlib stream across every channel's headers.
    text = zlib.decompressobj().decompress(read(jobs[0][1]))
    headers = [h + b"\r\n\r\n" for h in text.split(b"\r\n\r\n") if h]
    check(len(headers) == 3 and text.endswith(b"\r\n\r\n"), "three request headers in channel A")
    first_lines = sorted(h.split(b"\r\n")[0] for h in headers)
    check(first_lines == sorted([b"GET http://deflate.example/one.html HTTP/1.1",
                                 b"POST http://deflate.example/two.cgi HTTP/1.1",
                                 b"GET http://deflate.example/three.gif HTTP/1.1"]), "request lines: %r" % first_lines)
    for h in headers:
        lines = h.split(b"\r\n")
        tail = [l for l in lines if l.startswith(b"X-")]
        want = [b"X-RQ-1.0: Query New", b"X-ImageOptimizer: 5,4"]
        if lines[0].startswith(b"POST"):
            want.append(b"X-Content-Length: 500")
        want.append(b"X-Settings-Header: 1;0;0;0;0;0;0")
        check(tail == want, "acceleration lines of %s: %r" % (lines[0].decode(), tail))

    for kind, body, out in jobs[1:]:
        name = os.path.basename(body)[:-5]
        response, data, ended = browser_body(read(out), "/picture." + ("jpg" if kind == "jpeg" else "gif"))
        check(response is not None and response.status_code == 200 and ended, "%s: h11 reads a whole response" % name)
        rebuilt = os.path.join(work, name + ".rebuilt." + ("jpg" if kind == "jpeg" else "gif"))
        with open(rebuilt, "wb") as f:
            f.write(data)
        if kind == "jpeg":
            a = run(["djpeg", "-strict", "-pnm", os.path.join(work, name + ".jpg")])
            b = run(["djpeg", "-strict", "-pnm", rebuilt])
            check(a.returncode == 0 and b.returncode == 0 and a.stdout == b.stdout and len(a.stdout) > 0,
                  "%s: djpeg decodes the browser's JPEG to the original's pixels" % name)
        else:
            original, got = Image.open(gif_src), Image.open(rebuilt)
            check(got.size == original.size and list(got.getdata()) == list(original.getdata()),
                  "%s: PIL reads the browser's GIF with the original's indices" % name)
            check(got.getpalette()[:48] == original.getpalette()[:48], "%s: same palette" % name)

    print("%d failures" % len(failures))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
