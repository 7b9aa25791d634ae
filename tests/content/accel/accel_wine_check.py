#!/usr/bin/python3
"""Checks the accelerated proxy with tools we did not write. Under Wine,
accel_capture.exe runs exchanges through the proxy and its fake tunnel; here
Python's zlib decodes the channel-A stream of a deflate tunnel on its own, h11
parses what the browser received, djpeg decodes the rebuilt JPEG images to the
pixels of the originals, and PIL reads the rebuilt GIF with the original's
palette indices. The images are made here by ImageMagick and PIL; their bodies
come from the native test encoder (imgenc).

One URL's Save and Keep bodies come from the stand-in server's streamed coder,
fed the origin's bytes in pieces of sizes of their own and sent chunked as the
coder gave them out: a Save, then an unchanged Keep and a changed Keep (both
coded against the object the stand-in holds) must each give the browser the
origin's bytes, and the store must keep the stand-in's coding until the object
changes, then what decodes to the new one."""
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

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))
from accsrv.native import NativeError, NativeHelper, tool_path  # noqa: E402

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
        try:
            event = conn.next_event()
        except h11.RemoteProtocolError:   # not a response h11 can read: no body
            return None, body, False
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


def page(size, seed):
    words = [b"alpha ", b"beta ", b"<p>", b"</p>\n", b"gamma ", b"<a href='/x'>", b"</a>", b"delta "]
    state, out = seed, bytearray()
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out += words[(state >> 16) % len(words)]
    return bytes(out[:size])


def streamed(helper, body, splits, previous=b""):
    """The body as the stand-in's streamed coder codes it, fed in pieces of the
    sizes in turn: (the coded pieces it gave out, raw)."""
    ident = helper.open_body_coder(previous)
    pieces = []
    try:
        at, i = 0, 0
        while at < len(body):
            n = splits[i % len(splits)]
            i += 1
            out, _ = helper.code_piece(ident, body[at:at + n], False)
            pieces.append(out)
            at += n
        out, raw = helper.code_piece(ident, b"", True)
        pieces.append(out)
    finally:
        helper.free(ident)
    return [p for p in pieces if p], raw


def chunked(head, pieces):
    """A response whose body is sent chunked, one chunk for each piece."""
    body = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces)
    return b"HTTP/1.1 200 OK\r\n" + head + b"Transfer-Encoding: chunked\r\n\r\n" + body + b"0\r\n\r\n"


def keep_series(work):
    """The job of the Save and Keep series and the check of what it wrote."""
    folder = os.path.join(work, "series")
    os.mkdir(folder)
    first = page(60000, 5)
    second = first[:25000] + b"<p>changed in between</p>" + first[25000:58000]
    helper = NativeHelper()
    try:
        save, save_raw = streamed(helper, first, (1, 4093, 17, 9000, 333))
        same, same_raw = streamed(helper, first, (7000, 3, 65536), previous=first)
        changed, changed_raw = streamed(helper, second, (2, 12345, 999), previous=first)
        decode = helper.decode_request_body
    except NativeError:
        helper.close()
        raise
    check(not (save_raw or same_raw or changed_raw), "the stand-in codes every body (none falls back to raw)")
    check(min(len(save), len(same), len(changed)) > 1, "each body comes in several pieces: %d, %d, %d" % (
        len(save), len(same), len(changed)))
    steps = [("save", "X-RQ-1.0: Save and Process\tseries/page\t%d\r\n" % len(first), save, first),
             ("same", "X-RQ-1.0: Keep\r\n", same, first),
             ("changed", "X-RQ-1.0: Keep\r\n", changed, second)]
    save = b"".join(save)
    for name, directive, pieces, origin in steps:
        head = directive + "Content-Type: text/html\r\nX-OriginalLength: %d\r\n" % len(origin)
        with open(os.path.join(folder, name + ".response"), "wb") as f:
            f.write(chunked(head.encode(), pieces))

    def written(name):
        path = os.path.join(folder, name)
        return read(path) if os.path.exists(path) else b""

    def verify():
        for name, _, _, origin in steps:
            response, data, ended = browser_body(written(name + ".http"), "/page.html")
            check(response is not None and response.status_code == 200 and ended and data == origin,
                  "%s: the browser gets the origin's %d bytes (got %d)" % (name, len(origin), len(data)))
        stored = {name: written(name + ".stored") for name, _, _, _ in steps}
        check(stored["save"] == save, "the Save body is kept as the stand-in coded it")
        check(stored["same"] == save, "an unchanged Keep leaves the kept coding as it was")
        try:
            check(stored["changed"] != save and decode(stored["changed"]) == second,
                  "after a changed Keep the store holds a coding of the new object")
        finally:
            helper.close()
    return ("series", folder, "save", "same", "changed"), verify


def main():
    # The suite builds the native configuration first: without its tools the check fails.
    imgenc = os.path.join(ROOT, "build-native", "bin", "imgenc")
    if not os.path.exists(imgenc) or not tool_path():
        print("FAIL imgenc and native_codec_tool of the native build are needed (scripts/lib/build native)")
        return 1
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
    series, verify_series = keep_series(work)
    jobs.append(series)

    listing = os.path.join(work, "jobs.txt")
    results = os.path.join(work, "results.txt")
    with open(listing, "w") as f:
        for job in jobs:
            paths = job[1:2] if job[0] == "series" else job[1:]   # a series names its steps after its folder
            f.write(" ".join([job[0]] + [host(p) for p in paths] + list(job[1 + len(paths):])) + "\n")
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

    verify_series()

    for kind, body, out in jobs[1:-1]:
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
