#!/usr/bin/env python3
"""Hostile browser requests through the engine's local proxy (engine test host
under Wine, the stand-in accelerator server, a Python origin): each gets a prompt
answer the browser can read (the 400 page, parsed by h11) or, for a bad request
body, a prompt close; the connection closes and the tunnel channel it opened is
closed too. Forty of them in a row, more than the engine keeps channels for,
leave ordinary browsing working."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WM, Checks, EngineRig, body_of, close_rig, curl, read_response  # noqa: E402

ANSWER_WITHIN = 15  # seconds; the engine's own time-outs are far longer


def hostile(origin):
    """(name, bytes, the status the browser reads: 400, or None for a close without one)."""
    url = origin.url("/bytes/10")
    host = "Host: 127.0.0.1:%d\r\n" % origin.port
    many = "".join("A: b\r\n" for _ in range(8000))
    return [
        ("request line of 100 KB", ("GET %s?%s HTTP/1.1\r\n%s\r\n" % (url, "a" * 100000, host)).encode(), 400),
        ("8000 short header lines", ("GET %s HTTP/1.1\r\n%s%s\r\n" % (url, host, many)).encode(), 400),
        ("control byte in a header name", ("GET %s HTTP/1.1\r\n%sBad\x01Name: x\r\n\r\n" % (url, host)).encode(), 400),
        ("separator in a header name", ("GET %s HTTP/1.1\r\n%sBad(Name): x\r\n\r\n" % (url, host)).encode(), 400),
        ("non-ASCII header name", ("GET %s HTTP/1.1\r\n%s" % (url, host)).encode() + b"B\xe4d: x\r\n\r\n", 400),
        ("HTTP/0.9 request line", ("GET %s\r\n\r\n" % url).encode(), 400),
        ("chunk size that overflows", ("POST %s HTTP/1.1\r\n%sTransfer-Encoding: chunked\r\n\r\n"
                                       "FFFFFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n" % (origin.url("/sha256"), host)).encode(), None),
    ]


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


def one(rig, name, data, status):
    """None when the request got its answer and its connection and channel closed, else what went wrong."""
    opened = {r["channel"] for r in rig.standin.incoming("OpenHost")}
    s = socket.create_connection(("127.0.0.1", rig.port), timeout=ANSWER_WITHIN)
    start = time.monotonic()
    try:
        send_quietly(s, data)
        if status is not None:
            try:
                got, body = read_response(s, timeout=ANSWER_WITHIN)
            except (socket.timeout, ConnectionResetError) as e:
                return "%s: no answer (%s)" % (name, type(e).__name__)
            if got != status or b"400 Bad Request" not in body:
                return "%s: status %s, body %r" % (name, got, body[:200])
        if not closes(s, ANSWER_WITHIN):
            return "%s: the connection stayed open" % name
    finally:
        s.close()
    took = time.monotonic() - start
    if took > ANSWER_WITHIN:
        return "%s: answered after %.1f s" % (name, took)
    mine = {r["channel"] for r in rig.standin.incoming("OpenHost")} - opened
    try:
        rig.standin.wait_for(lambda: mine <= {r["channel"] for r in rig.standin.incoming("Close")}, ANSWER_WITHIN,
                             "Close of channel %s" % sorted(mine))
    except AssertionError as e:
        return "%s: %s" % (name, e)
    return None


def each_once(rig, c):
    for name, data, status in hostile(rig.origin):
        problem = one(rig, name, data, status)
        c.check(problem is None, problem or "")


def forty_in_a_row(rig, c):
    cases = hostile(rig.origin)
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
        checks.run("each hostile request once", each_once, rig, checks)
        checks.run("40 in a row, then browsing", forty_in_a_row, rig, checks)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
