#!/usr/bin/env python3
"""Every handshake mode of the stand-in accelerator server against the engine:
each HelloAck result, a wrong constant, silence, redirects (one, and too many),
server texts and the message box, UpdateToken, CloseTunnel with each reason, the
line-speed test, refused connects and a stop while a connect hangs. Each mode is
checked by the messages the engine posts to the test host's window (and their
rows) and by what the stand-in captured.

  engine_handshake_test.py
"""
import http.client
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (raw_get, read_response, WM, Checks, EngineRig, body_of, close_rig, curl, text_of,  # noqa: E402
                     wire)


class Rig(EngineRig):
    def __init__(self):
        super().__init__("engine-handshake-")

    def hellos(self):
        return [r for r in self.standin.capture if r.get("dir") == "in" and r.get("name") == "Hello"]


def expect_row(rig, row, info=True, timeout=20):
    m = rig.host.wait_message(WM["ERROR"], row, timeout)
    if info:
        assert m.get("info", {}).get("address") == "127.0.0.1", "row %d carries the server information: %s" % (row, m)
    return m


def results(rig, c):
    for result, row in ((2, 9), (3, 11), (4, 12), (5, 13), (6, 17), (9, 15)):
        rig.fresh({"ack_result": result})
        rig.start()
        expect_row(rig, row)
        rig.host.wait_message(WM["DISCONNECTED"], 0)
        kinds = [m["msg"] for m in rig.host.new_messages()]
        c.check(WM["AUTHENTICATED"] not in kinds, "result %d is not authenticated" % result)
        c.check(kinds.index(WM["CONNECTING"]) < kinds.index(WM["CONNECTED"]), "0x4C6 then 0x4C0 for result %d" % result)


def minor_mismatch(rig, c):
    rig.fresh({"ack_result": 1})
    rig.start()
    rig.host.wait_message(WM["ERROR"], 10)
    port = rig.host.local_port()
    rc, body, err = curl(port, rig.origin.url("/bytes/4321"))
    c.check(rc == 0 and body == body_of(4321, 0), "a minor version mismatch keeps the tunnel up: %s" % err)


def wrong_constant(rig, c):
    rig.fresh({"constant_ok": False, "old_version": (3, 2, 50), "version": (3, 3, 7)})
    before = len(rig.standin.incoming("PConf")), len(rig.standin.incoming("V5Settings"))
    rig.start()
    m = rig.host.wait_message(WM["AUTHENTICATED"])
    c.check(m["info"]["version"] == [3, 2, 50], "without the constant the version comes from offsets 4-11: %s" % m)
    rig.host.wait_message(WM["ERROR"], 28)  # taken for 3.0.0: no prefetch configuration
    port = rig.host.local_port()
    rc, body, err = curl(port, rig.origin.url("/bytes/999"))
    c.check(rc == 0 and body == body_of(999, 0), "browsing with a 3.0.0 server: %s" % err)
    after = len(rig.standin.incoming("PConf")), len(rig.standin.incoming("V5Settings"))
    c.check(after == before, "no PConf and no V5 settings to a server taken for 3.0.0")


def silence(rig, c):
    rig.fresh({"silent": True}, handshake=1)
    t = time.monotonic()
    rig.start()
    expect_row(rig, 14, info=False, timeout=10)
    c.check(time.monotonic() - t < 6, "handshake time-out within its bound")
    rig.host.wait_message(WM["DISCONNECTED"], 0)


def redirects(rig, c):
    rig.fresh({"redirect_to": "127.0.0.1", "redirects": 1})
    rig.standin.server.redirects_sent = 0
    first = len(rig.hellos())
    rig.start()
    rig.host.wait_message(WM["AUTHENTICATED"])
    counts = [h["redirects"] for h in rig.hellos()[first:]]
    c.check(counts == [0, 1], "a redirect is counted in the next Hello: %s" % counts)

    rig.fresh({"redirect_to": "127.0.0.1"})
    rig.standin.server.redirects_sent = 0
    first = len(rig.hellos())
    rig.start()
    rig.host.wait_message(WM["ERROR"], 15)
    counts = [h["redirects"] for h in rig.hellos()[first:]]
    c.check(counts == list(range(9)), "redirects capped: %s" % counts)


def texts(rig, c):
    box = "OKCANCEL\r\nQUESTION\r\nUpdate now?\r\nURL\r\nhttp://example.com/new\r\nURL\r\nfile:///c:/evil.exe\r\n"
    rig.fresh({"texts": ("Welcome", "Second text", box, "https://example.com/update")})
    rig.start()
    t1 = rig.host.wait_message(WM["SERVER_TEXT1"])
    t2 = rig.host.wait_message(WM["SERVER_TEXT2"])
    url = rig.host.wait_message(WM["UPDATE_URL"])
    auth = rig.host.wait_message(WM["AUTHENTICATED"])
    c.check(t1["info"]["text1"] == "Welcome" and t2["info"]["text2"] == "Second text", "server texts")
    c.check(url["info"]["url"] == "https://example.com/update", "update URL: %s" % url["info"])
    i = auth["info"]
    c.check(i["buttons"] == 2 and i["icon"] == 3 and i["text"] == "Update now?" and i["actions"] == [1, 0, 0] and
            i["urls"] == ["http://example.com/new", None, None], "message box (CR LF lines, file URL dropped): %s" % i)

    rig.fresh({"texts": ("", "", "", "ftp://example.com/update")})
    rig.start()
    rig.host.wait_message(WM["AUTHENTICATED"])
    time.sleep(0.3)
    c.check(not [m for m in rig.host.new_messages() if m["msg"] == WM["UPDATE_URL"]],
            "an update URL that is not http or https is not posted")


def shared_codecs(rig, c):
    """The accelerated proxy sends each request header through the shared
    channel-A compressor: from a 3.3 server's flags a deflate one, from a 3.1
    server's the own engine; the stand-in decodes every header with its own
    codec of the same kind, message after message."""
    for version, kind in (((3, 3, 7), "deflate"), ((3, 1, 9), "native")):
        rig.fresh({"version": version})
        rig.start()
        rig.host.wait_message(WM["AUTHENTICATED"])
        session = rig.standin.server.current()
        c.check(session.codecs.get(0) is not None and session.codecs[0].kind == kind,
                "%s channel-A codec from server %s" % (kind, version))
        port = rig.host.local_port()
        paths = ["/text/%d?seed=%d" % (20000 + i, i) for i in range(6)]
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for i, path in enumerate(paths):
            conn.request("GET", rig.origin.url(path), headers={"X-Test-Header": "value %d" % i})
            r = conn.getresponse()
            c.check(r.status == 200 and r.read() == text_of(20000 + i, i), "%s: response %d" % (kind, i))
        conn.close()
        headers = [r["plain"] for r in rig.standin.capture
                   if r.get("event") == "cds" and r["cds_id"] == 0 and r.get("codec") == kind]
        for i, path in enumerate(paths):
            line = ("GET %s HTTP/1.1" % rig.origin.url(path)).encode()
            c.check(any(h.startswith(line) and b"X-Test-Header: value %d" % i in h for h in headers),
                    "%s: request header %d decoded at the stand-in" % (kind, i))


def update_token(rig, c):
    rig.fresh({"after_ack": [wire.update_token()]})
    rig.start()
    rig.host.wait_message(WM["TOKEN_REQUEST"])


def close_tunnel(rig, c):
    for reason, (msg, wparam) in ((0, (WM["DISCONNECTED"], 18)), (1, (WM["DISCONNECTED"], 22)),
                                  (2, (WM["ERROR"], 23)), (3, (WM["ERROR"], 14)), (4, (WM["ERROR"], 12))):
        rig.fresh({"after_ack": [wire.close_tunnel(reason)]})
        rig.start()
        rig.host.wait_message(msg, wparam)
    # With a channel alive, an idle close is answered with a ping and the tunnel stays.
    rig.fresh()
    rig.start()
    rig.host.wait_message(WM["AUTHENTICATED"])
    port = rig.host.local_port()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    # Whole responses: one recv may end between a response's head and its body.
    s.sendall(raw_get(rig.origin, "/bytes/10"))
    c.check(read_response(s) == (200, body_of(10)), "the channel works before the idle close")
    pings = len(rig.standin.incoming("Ping"))
    rig.standin.inject(wire.close_tunnel(2))
    rig.standin.wait_for(lambda: len(rig.standin.incoming("Ping")) > pings, 30, "the ping answering an idle close")
    s.sendall(raw_get(rig.origin, "/bytes/11"))
    c.check(read_response(s) == (200, body_of(11)), "the channel still works after the idle close")
    s.close()


def line_speed(rig, c):
    rig.fresh(linespeed=2000, threshold=1)
    rig.start()
    rig.host.wait_message(WM["LINE_FAST"])
    c.check(rig.standin.incoming("LineSpeedRequest")[-1]["size"] == 2000, "line-speed request size")
    rig.fresh(linespeed=2000, threshold=0)
    rig.start()
    rig.host.wait_message(WM["LINE_SLOW"])
    rig.host.set_mark()
    rig.standin.inject(wire.line_speed(500))
    port = rig.host.local_port()
    curl(port, rig.origin.url("/bytes/5"))
    time.sleep(0.3)
    c.check(not [m for m in rig.host.new_messages() if m["msg"] in (WM["LINE_FAST"], WM["LINE_SLOW"])],
            "a LineSpeed packet nobody asked for is ignored")


def refused(rig, c):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
    rig.fresh(port=closed_port, retries=3)
    rig.start()
    expect_row(rig, 7, info=False)
    tries = [m for m in rig.host.new_messages() if m["msg"] == WM["CONNECTING"]]
    c.check(len(tries) == 3, "three attempts with retries 3: %d" % len(tries))
    # The preferred address is tried first and its own entry is skipped; the skipped
    # entry counts as an attempt, so the list ends.
    rig.fresh(port=closed_port, preferred="127.0.0.1")
    rig.start()
    expect_row(rig, 7, info=False)
    tries = [m for m in rig.host.new_messages() if m["msg"] == WM["CONNECTING"]]
    c.check(len(tries) == 1, "the preferred address once, its skipped entry counted: %d attempts" % len(tries))


def host_name(rig, c):
    # A name, not a dotted address: looked up on a thread of its own while the loop runs.
    rig.fresh(host="localhost")
    rig.start()
    m = rig.host.wait_message(WM["AUTHENTICATED"])
    c.check(m["info"]["address"] == "127.0.0.1", "localhost looked up: %s" % m["info"]["address"])
    rc, body, err = curl(rig.host.local_port(), rig.origin.url("/bytes/55"))
    c.check(rc == 0 and body == body_of(55, 0), "browsing through a tunnel to a named host: %s" % err)


def redirect_with_channels(rig, c):
    # A redirect while browser connections are open: their channels go before the tunnel.
    rig.fresh()
    rig.start()
    rig.host.wait_message(WM["AUTHENTICATED"])
    port = rig.host.local_port()
    open_connections = []
    for i in range(5):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(raw_get(rig.origin, "/bytes/%d" % (10 + i)))
        # Whole, so that what the socket gives later is only its end.
        c.check(read_response(s) == (200, body_of(10 + i)), "answer before the redirect")
        open_connections.append(s)
    hellos = len(rig.hellos())
    rig.host.set_mark()
    rig.standin.inject(wire.redirect("127.0.0.1"))
    rig.host.wait_message(WM["AUTHENTICATED"])
    c.check(rig.hellos()[-1]["redirects"] == 1 and len(rig.hellos()) == hellos + 1, "reconnected after the redirect")
    for s in open_connections:
        s.settimeout(5)
        c.check(s.recv(4096) == b"", "a channel of the old tunnel is closed")
        s.close()
    rc, body, err = curl(port, rig.origin.url("/bytes/56"))
    c.check(rc == 0 and body == body_of(56, 0), "browsing through the new tunnel: %s" % err)


def stop_during_connect(rig, c):
    # A listener whose accept queue is full: further connects hang in SYN-SENT.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    port = full.getsockname()[1]
    fillers = []
    for _ in range(4):
        f = socket.socket()
        f.setblocking(False)
        f.connect_ex(("127.0.0.1", port))
        fillers.append(f)
    time.sleep(0.2)
    rig.fresh(port=port, connecttimeout=60)
    rig.start()
    rig.host.wait_message(WM["CONNECTING"])
    time.sleep(0.5)
    c.check(not [m for m in rig.host.new_messages() if m["msg"] == WM["ERROR"]], "the connect hangs")
    t = time.monotonic()
    reply = rig.host.ok("stop")
    rig.running = False
    took = time.monotonic() - t
    c.check(took < 3.0, "a stop during a hanging connect returns within 3 s: %.1f s (%s)" % (took, reply))
    rig.host.wait_message(WM["THREAD_ENDED"])
    for f in fillers:
        f.close()
    full.close()


def main():
    checks = Checks()
    rig = Rig()
    try:
        checks.run("HelloAck results", results, rig, checks)
        checks.run("minor version mismatch", minor_mismatch, rig, checks)
        checks.run("wrong constant", wrong_constant, rig, checks)
        checks.run("silence", silence, rig, checks)
        checks.run("redirects", redirects, rig, checks)
        checks.run("server texts and message box", texts, rig, checks)
        checks.run("UpdateToken", update_token, rig, checks)
        checks.run("shared channel codecs", shared_codecs, rig, checks)
        checks.run("CloseTunnel reasons", close_tunnel, rig, checks)
        checks.run("line speed", line_speed, rig, checks)
        checks.run("refused connects", refused, rig, checks)
        checks.run("host name", host_name, rig, checks)
        checks.run("redirect with channels open", redirect_with_channels, rig, checks)
        checks.run("stop during a connect", stop_during_connect, rig, checks)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
