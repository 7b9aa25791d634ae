#!/usr/bin/env python3
"""Hostile browser requests through the engine's local proxy (engine test host
under Wine, the stand-in accelerator server, a Python origin): each gets a prompt
400 page the browser can read (parsed by h11), nothing of it reaches the origin
(every request carries a tag of its own, which the origin must never see), the
connection closes and the tunnel channel it opened is closed too. A header that
stalls gets its 400 page once the engine's time limit has passed; a large header
in many pieces is taken as it would be whole. Forty hostile requests in a row, more
than the engine keeps channels for, leave ordinary browsing working. From the server's
side, a few bytes claiming a picture larger than a browser shows end that response
with an error, and a large picture of a few bytes within the limits arrives whole;
browsing goes on after both."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, EngineRig, ScriptedImages, WM, body_of, close_rig, curl, gif_body,  # noqa: E402
                     read_response)

ANSWER_WITHIN = 15        # seconds; the engine's own time-outs are far longer
HEADER_TIME_LIMIT = 20    # the engine's limit for an unfinished request header


def hostile(origin, n):
    """(name, bytes, tag) of the hostile requests; the tag stands in the URL of each."""
    host = "Host: 127.0.0.1:%d\r\n" % origin.port

    def url(path, case):
        tag = "hostile-%d-%d" % (n, case)
        return origin.url(path + ("&" if "?" in path else "?") + "tag=" + tag), tag

    cases = []

    def add(name, make, path="/bytes/10"):
        u, tag = url(path, len(cases))
        cases.append((name, make(u), tag))

    many = "".join("A: b\r\n" for _ in range(8000))
    chunked = "POST %s HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"
    add("request line of 100 KB", lambda u: ("GET %s&%s HTTP/1.1\r\n%s\r\n" % (u, "a" * 100000, host)).encode())
    add("8000 short header lines", lambda u: ("GET %s HTTP/1.1\r\n%s%s\r\n" % (u, host, many)).encode())
    add("control byte in a header name", lambda u: ("GET %s HTTP/1.1\r\n%sBad\x01Name: x\r\n\r\n" % (u, host)).encode())
    add("separator in a header name", lambda u: ("GET %s HTTP/1.1\r\n%sBad(Name): x\r\n\r\n" % (u, host)).encode())
    add("non-ASCII header name", lambda u: ("GET %s HTTP/1.1\r\n%s" % (u, host)).encode() + b"B\xe4d: x\r\n\r\n")
    add("HTTP/0.9 request line and a blank line", lambda u: ("GET %s\r\n\r\n" % u).encode())
    add("HTTP/0.9 request line alone", lambda u: ("GET %s\r\n" % u).encode())
    add("folded header line", lambda u: ("GET %s HTTP/1.1\r\n%sX-A: b\r\n X-Injected: c\r\n\r\n" % (u, host)).encode())
    add("lone CR as a line end", lambda u: ("GET %s HTTP/1.1\r%s\r\n" % (u, host)).encode())
    add("NUL in the target", lambda u: ("GET %s\x00x HTTP/1.1\r\n%s\r\n" % (u, host)).encode())
    add("control byte in a value", lambda u: ("GET %s HTTP/1.1\r\n%sX-A: b\x1b[2Jc\r\n\r\n" % (u, host)).encode())
    add("chunk size that overflows",
        lambda u: (chunked % u + "FFFFFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n").encode(), "/sha256")
    add("chunk size that is no number", lambda u: (chunked % u + "zz\r\nabc\r\n").encode(), "/sha256")
    return cases


def send_quietly(s, data):
    """The engine may stop reading once it has its answer: a reset while sending is no fault."""
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


def closes(s, timeout):
    """True when the peer ends the connection (EOF or reset) within the time-out."""
    s.settimeout(timeout)
    try:
        while s.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def reached_origin(origin, tag):
    return [r for r in origin.requests if tag in r[1]]


def answered_400(rig, s, name, opened, within):
    """None when s got the 400 page and closed, and the channel it opened (beyond those
    in opened) closed, else what went wrong."""
    try:
        got, body = read_response(s, timeout=within)
    except (socket.timeout, ConnectionResetError) as e:
        return "%s: no answer (%s)" % (name, type(e).__name__)
    if got != 400 or b"400 Bad Request" not in body:
        return "%s: status %s, body %r" % (name, got, body[:200])
    if not closes(s, ANSWER_WITHIN):
        return "%s: the connection stayed open" % name
    mine = {r["channel"] for r in rig.standin.incoming("OpenHost")} - opened
    try:
        rig.standin.wait_for(lambda: mine <= {r["channel"] for r in rig.standin.incoming("Close")}, ANSWER_WITHIN,
                             "Close of channel %s" % sorted(mine))
    except AssertionError as e:
        return "%s: %s" % (name, e)
    return None


def one(rig, name, data, tag):
    """None when the request got its 400 page promptly, nothing of it reached the origin,
    and its connection and channel closed, else what went wrong."""
    opened = {r["channel"] for r in rig.standin.incoming("OpenHost")}
    s = socket.create_connection(("127.0.0.1", rig.port), timeout=ANSWER_WITHIN)
    start = time.monotonic()
    try:
        send_quietly(s, data)
        problem = answered_400(rig, s, name, opened, ANSWER_WITHIN)
    finally:
        s.close()
    if problem:
        return problem
    took = time.monotonic() - start
    if took > ANSWER_WITHIN:
        return "%s: answered after %.1f s" % (name, took)
    if reached_origin(rig.origin, tag):
        return "%s: reached the origin: %r" % (name, reached_origin(rig.origin, tag))
    return None


def each_once_and_a_stalled_header(rig, c):
    # The stalled header waits beside the others: its answer comes after the time limit.
    stalled_opened = {r["channel"] for r in rig.standin.incoming("OpenHost")}
    stalled = socket.create_connection(("127.0.0.1", rig.port), timeout=ANSWER_WITHIN)
    stalled_tag = "stalled-header"
    send_quietly(stalled, ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (
        rig.origin.url("/bytes/10?tag=" + stalled_tag), rig.origin.port)).encode())
    stalled_at = time.monotonic()
    # Its channel is open before the others begin, so that none counts it as its own.
    rig.standin.wait_for(lambda: len({r["channel"] for r in rig.standin.incoming("OpenHost")} - stalled_opened) == 1,
                         ANSWER_WITHIN, "the stalled connection's channel")
    try:
        for name, data, tag in hostile(rig.origin, 0):
            problem = one(rig, name, data, tag)
            c.check(problem is None, problem or "")
        left = HEADER_TIME_LIMIT + ANSWER_WITHIN - (time.monotonic() - stalled_at)
        problem = answered_400(rig, stalled, "stalled header", stalled_opened, max(left, 1))
        c.check(problem is None, problem or "")
        took = time.monotonic() - stalled_at
        c.check(took >= HEADER_TIME_LIMIT - 1, "stalled header: answered after %.1f s, before the limit" % took)
        c.check(not reached_origin(rig.origin, stalled_tag), "stalled header: reached the origin")
    finally:
        stalled.close()


def large_header_in_pieces(rig, c):
    """A 20 KB header in pieces of 1000 bytes is taken as it would be whole."""
    for pieces in (False, True):
        tag = "large-header-%d" % pieces
        padding = "".join("X-Pad-%d: %s\r\n" % (i, "p" * 950) for i in range(20))
        data = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (
            rig.origin.url("/bytes/321?seed=5&tag=" + tag), rig.origin.port, padding)).encode()
        with socket.create_connection(("127.0.0.1", rig.port), timeout=ANSWER_WITHIN) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            step = 1000 if pieces else len(data)
            for at in range(0, len(data), step):
                s.sendall(data[at:at + step])
            status, body = read_response(s, timeout=60)
        c.check(status == 200 and body == body_of(321, 5), "%d-byte header%s: status %s, %d bytes" % (
            len(data), " in pieces" if pieces else "", status, len(body)))
        c.check(len(reached_origin(rig.origin, tag)) == 1, "%s: reached the origin %d times" % (
            tag, len(reached_origin(rig.origin, tag))))


def picture_bombs(rig, c):
    """Pictures a few bytes long: one past the limits, refused; one within them, whole."""
    import io
    from PIL import Image
    ScriptedImages(rig.standin, {"claim.gif": ("gif", gif_body(65535, 65535)),
                                 "large.gif": ("gif", gif_body(2048, 2048))}).install()
    rc, body, err = curl(rig.port, rig.origin.url("/image/claim.gif"), timeout=60)
    c.check(rc != 0 and len(body) < 1 << 20, "a picture past the limits ends with an error: rc %d, %d bytes %s" % (
        rc, len(body), err))
    with socket.create_connection(("127.0.0.1", rig.port), timeout=60) as s:
        for path, check in (("/image/large.gif", "picture"), ("/bytes/2000?seed=4", "bytes")):
            s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (
                rig.origin.url(path), rig.origin.port)).encode())
            status, got = read_response(s, timeout=60)
            if check == "picture":
                try:
                    size = Image.open(io.BytesIO(got)).size
                except Exception as e:
                    size = str(e)
                c.check(status == 200 and size == (2048, 2048), "a 2048 x 2048 picture of 28 bytes: status %s, %s" % (
                    status, size))
            else:
                c.check(status == 200 and got == body_of(2000, 4), "the same connection afterwards: status %s" % status)


def forty_in_a_row(rig, c):
    cases = hostile(rig.origin, 1)
    problems = [p for p in (one(rig, *cases[i % len(cases)]) for i in range(40)) if p]
    c.check(not problems, "40 hostile requests: %s" % problems[:5])
    rc, body, err = curl(rig.port, rig.origin.url("/bytes/4321?seed=3"))
    c.check(rc == 0 and body == body_of(4321, 3), "an ordinary request afterwards: rc %d %s" % (rc, err))


def main():
    checks = Checks()
    rig = EngineRig("engine-hostile-")
    try:
        rig.host.init(rig.standin)
        rig.host.ok("startconnect")
        rig.host.wait_message(WM["AUTHENTICATED"])
        rig.port = rig.host.local_port()
        checks.run("each hostile request once, beside a stalled header", each_once_and_a_stalled_header, rig, checks)
        checks.run("a large header whole and in pieces", large_header_in_pieces, rig, checks)
        checks.run("picture bombs from the server", picture_bombs, rig, checks)
        checks.run("40 in a row, then browsing", forty_in_a_row, rig, checks)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
