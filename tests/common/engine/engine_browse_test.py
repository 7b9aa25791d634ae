#!/usr/bin/env python3
"""The main road end to end: curl and raw sockets through the engine's local
proxy (engine test host under Wine), the tunnel, the stand-in accelerator server
and a Python origin. Bodies are compared by sha256 with what the origin holds;
the stand-in's capture log shows what crossed the tunnel.

  engine_browse_test.py [--large]

With --large it moves one 50 MB body each way instead.
"""
import hashlib
import http.client
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (WM, Checks, EngineRig, body_of, close_rig, curl, raw_get, read_response, text_of,  # noqa: E402
                     wire)


def sha(b):
    return hashlib.sha256(b).hexdigest()


class Rig(EngineRig):
    def __init__(self, checks):
        super().__init__("engine-browse-")
        self.checks = checks
        self.host.init(self.standin)
        self.connect()

    def connect(self):
        self.host.set_mark()
        self.host.ok("startconnect")
        self.host.wait_message(WM["AUTHENTICATED"])
        self.port = self.host.local_port()


def gets(rig):
    c = rig.checks
    for n in (1, 1000, 65535, 65536, 300000, 5 * 1024 * 1024):
        rc, body, err = curl(rig.port, rig.origin.url("/bytes/%d?seed=%d" % (n, n % 7)))
        c.check(rc == 0 and sha(body) == sha(body_of(n, n % 7)), "GET of %d bytes: rc %d, %d bytes %s" % (
            n, rc, len(body), err))
    rc, body, err = curl(rig.port, rig.origin.url("/chunked/123457"))
    c.check(rc == 0 and body == body_of(123457, 7), "chunked GET: rc %d %s" % (rc, err))
    rc, body, err = curl(rig.port, rig.origin.url("/bytes/5000"), "-I")
    c.check(rc == 0, "HEAD: rc %d %s" % (rc, err))
    opens = rig.standin.incoming("OpenHost")
    c.check(opens and all(r["host"] is None and r["kind"] == wire.KIND_HTTP and r["port"] == 0 for r in opens),
            "channels open with OpenHost without a host, kind 1: %s" % opens[:3])
    c.check(all(r["channel"] >= 100 for r in opens), "channel ids from 100 up")


def posts(rig):
    c = rig.checks
    for n in (1, 70000, 3 * 1024 * 1024):
        data = body_of(n, 11)
        path = os.path.join(rig.work, "post.bin")
        with open(path, "wb") as f:
            f.write(data)
        rc, body, err = curl(rig.port, rig.origin.url("/sha256"), "--data-binary", "@" + path,
                             "-H", "Content-Type: application/octet-stream")
        c.check(rc == 0 and body.decode(errors="replace") == sha(data), "POST of %d bytes: rc %d, %r %s" % (
            n, rc, body[:80], err))


def keep_alive(rig):
    c = rig.checks
    urls = [rig.origin.url("/bytes/%d?seed=1" % n) for n in (10, 20000, 30)]
    conn = http.client.HTTPConnection("127.0.0.1", rig.port, timeout=30)
    for u, n in zip(urls, (10, 20000, 30)):
        conn.request("GET", u)
        r = conn.getresponse()
        body = r.read()
        c.check(r.status == 200 and body == body_of(n, 1), "keep-alive request for %d bytes" % n)
    conn.close()


def origin_backlog(rig, count=70):
    """The origin holds as many connections waiting to be accepted as the stand-in
    opens for 70 browser connections: with a smaller backlog the kernel drops the
    SYNs beyond it and a channel's request waits for their resending (1, 2, 4 ... s)."""
    c = rig.checks
    held = []
    rig.origin.hold()
    try:
        for _ in range(count):
            held.append(socket.create_connection(("127.0.0.1", rig.origin.port), timeout=5))
    except OSError as e:
        c.check(False, "connection %d to an origin that accepts nothing: %s" % (len(held), e))
    finally:
        for s in held:
            s.close()
        rig.origin.release()
    c.check(len(held) == count, "%d of %d connections wait in the origin's backlog" % (len(held), count))


def many_connections(rig, count=70):
    """70 browser connections at once, each keeping its connection for three requests."""
    c = rig.checks
    errors = []
    barrier = threading.Barrier(count)

    def one(i):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", rig.port, timeout=60)
            conn.connect()
            barrier.wait(30)
            for k in range(3):
                n = 1000 + 37 * i + k
                conn.request("GET", rig.origin.url("/bytes/%d?seed=%d" % (n, i)))
                r = conn.getresponse()
                if r.read() != body_of(n, i):
                    errors.append("connection %d request %d: wrong body" % (i, k))
            conn.close()
        except Exception as e:
            errors.append("connection %d: %s" % (i, e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    c.check(not errors, "%d simultaneous keep-alive connections: %s" % (count, errors[:5]))


def slow_reader(rig):
    """A browser that does not read makes the engine hold the channel back with XOff,
    and reading again releases it with XOn; the body still arrives whole."""
    c = rig.checks
    # The engine hands the browser's socket what it takes: the kernel's send buffer toward
    # the browser (which grows to tcp_wmem's maximum) fills before the engine's own chain.
    with open("/proc/sys/net/ipv4/tcp_wmem") as f:
        send_max = int(f.read().split()[2])
    n = max(2 * 1024 * 1024, 2 * send_max + 1024 * 1024)
    s = socket.create_connection(("127.0.0.1", rig.port), timeout=30)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.sendall(raw_get(rig.origin, "/bytes/%d?seed=5" % n))
    rig.standin.wait_for(lambda: rig.standin.incoming("XOff"), 30, "XOff from the engine")
    xoff = rig.standin.incoming("XOff")[0]["channel"]
    status, body = read_response(s)
    s.close()
    c.check(status == 200 and body == body_of(n, 5), "slow reader's body: %d bytes" % len(body))
    xon = [r for r in rig.standin.incoming("XOn") if r["channel"] == xoff]
    c.check(xon, "XOn after the reader caught up (channel %d)" % xoff)


def injections(rig):
    c = rig.checks
    # Data for a channel that does not exist is read and dropped; the tunnel stays.
    rig.standin.inject(wire.data(999999, b"x" * 60000) + wire.data(999999, b"y" * 10000))
    rig.standin.inject(wire.xon(999998))
    rig.standin.inject(wire.close(999997, 0))
    rc, body, err = curl(rig.port, rig.origin.url("/bytes/777"))
    c.check(rc == 0 and body == body_of(777, 0), "browsing after data for an unknown channel: %s" % err)
    # A burst of channels opened by the server: beyond 32 open ones the engine
    # closes them at once.
    burst = b"".join(wire.open_host(5000 + i, wire.KIND_HTTP, 0) for i in range(40))
    session = rig.standin.server.current()
    for i in range(40):
        rig.standin.call(session.server_opened.add, 5000 + i)
    rig.standin.inject(burst)
    beyond = set(range(5032, 5040))
    rig.standin.wait_for(lambda: beyond <= {r["channel"] for r in rig.standin.incoming("Close")}, 20,
                         "Close for the server-opened channels beyond the cap")
    closes = {r["channel"] for r in rig.standin.incoming("Close") if r["channel"] >= 5000}
    c.check(len(closes) <= 40 and beyond <= closes, "server-opened channels beyond 32 closed: %s" % sorted(closes))
    rc, body, err = curl(rig.port, rig.origin.url("/bytes/778"))
    c.check(rc == 0 and body == body_of(778, 0), "browsing after server-opened channels: %s" % err)


def server_xoff(rig):
    """XOff from the server holds the browser's side of a channel: an upload stops
    reaching the server until XOn."""
    c = rig.checks
    n = 8 * 1024 * 1024
    data = body_of(n, 13)
    path = os.path.join(rig.work, "upload.bin")
    with open(path, "wb") as f:
        f.write(data)
    result = {}

    def upload():
        result["r"] = curl(rig.port, rig.origin.url("/sha256"), "--data-binary", "@" + path, "--limit-rate", "4M")

    before = set(rig.standin.server.current().opened)
    t = threading.Thread(target=upload)
    t.start()
    session = rig.standin.server.current()
    rig.standin.wait_for(lambda: [ch for cid, ch in session.opened.items() if cid not in before and
                                  len(ch.received) > 200000], 30, "the upload under way")
    channel = [ch for cid, ch in session.opened.items() if cid not in before][0]
    rig.standin.inject(wire.xoff(channel.id))
    # What was in flight arrives (however slowly the machine moves it), then nothing more.
    held = rig.standin.settled(lambda: len(channel.received))
    time.sleep(0.7)
    c.check(len(channel.received) == held, "nothing of the channel comes while held: %d then %d bytes" % (
        held, len(channel.received)))
    rig.standin.inject(wire.xon(channel.id))
    t.join(120)
    rc, body, err = result.get("r", (1, b"", "no result"))
    c.check(rc == 0 and body.decode(errors="replace") == sha(data), "the upload completes after XOn: %s" % err)
    os.unlink(path)


def activity_coalesced(rig):
    c = rig.checks
    rig.host.set_mark()
    t = time.monotonic()
    rc, body, err = curl(rig.port, rig.origin.url("/bytes/%d?seed=2" % (8 * 1024 * 1024)))
    elapsed = time.monotonic() - t
    time.sleep(0.5)
    activity = [m for m in rig.host.new_messages() if m["msg"] == WM["ACTIVITY"]]
    c.check(rc == 0 and body == body_of(8 * 1024 * 1024, 2), "8 MB GET: %s" % err)
    c.check(0 < len(activity) <= elapsed / 0.25 + 3, "0x4C3 coalesced: %d posts in %.1f s" % (len(activity), elapsed))


def statistics(rig):
    c = rig.checks
    words = [int(w) for w in rig.host.ok("stats").split()[1:]]
    from_server = words[4] + (words[5] << 31)
    to_server = words[6] + (words[7] << 31)
    c.check(len(words) == 24 and from_server > 10 * 1024 * 1024 and to_server > 3 * 1024 * 1024,
            "byte statistics counted the traffic: from server %d, to server %d" % (from_server, to_server))


def large(rig):
    """A 50 MB body each way: coded by the own engine (Save and Process) on the
    way back, coded as a request body on the way out."""
    c = rig.checks
    n = 50 * 1024 * 1024
    responder = rig.standin.server.script.respond
    for seed, (mode, kind, make) in enumerate((("Save and Process", "bytes", body_of),)):
        rig.standin.call(setattr, responder, "mode", mode)
        rc, body, err = curl(rig.port, rig.origin.url("/%s/%d?seed=%d" % (kind, n, 50 + seed)))
        c.check(rc == 0 and sha(body) == sha(make(n, 50 + seed)), "GET of 50 MB, %s: rc %d, %d bytes %s" % (
            mode, rc, len(body), err))
    data = body_of(n, 51)
    path = os.path.join(rig.work, "large.bin")
    with open(path, "wb") as f:
        f.write(data)
    rc, body, err = curl(rig.port, rig.origin.url("/sha256"), "--data-binary", "@" + path)
    c.check(rc == 0 and body.decode(errors="replace") == sha(data), "POST of 50 MB: rc %d %s" % (rc, err))
    os.unlink(path)


def main():
    checks = Checks()
    rig = Rig(checks)
    try:
        if "--large" in sys.argv:
            checks.run("50 MB each way", large, rig)
        else:
            checks.run("GET, chunked, HEAD", gets, rig)
            checks.run("POST", posts, rig)
            checks.run("keep-alive", keep_alive, rig)
            checks.run("origin backlog", origin_backlog, rig)
            checks.run("70 connections", many_connections, rig)
            checks.run("slow reader", slow_reader, rig)
            checks.run("injections", injections, rig)
            checks.run("XOff and XOn from the server", server_xoff, rig)
            checks.run("activity messages", activity_coalesced, rig)
            checks.run("statistics", statistics, rig)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
