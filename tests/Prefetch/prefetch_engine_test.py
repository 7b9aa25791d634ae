#!/usr/bin/env python3
"""The prefetch side in the running engine: the engine test host under Wine (in
Solvane mode, so that the session's events steer it), the stand-in accelerator
server with its prefetch side, and an origin of our own.

  - URL packets are answered with acknowledgement lines byte for byte, the
    validators of a copy the cache already holds included;
  - pushed responses are stored; a browser request held for one is answered from
    the cache once the push is in, one asked after the push at once; a push that
    ends only with its channel is not kept and the held request goes on;
  - recording during a clock-dial session stores responses plain and whole;
  - offline (the session records the client sends as it hangs up with the
    clock dial on), a pushed page and the recorded pages are served byte for
    byte, a POST gets the canned 404 at once and is never replayed, a missing
    GET is kept, replayed once the line is back (the line up and the tunnel
    opened again in two records, as the client hands them; the origin gets its
    body byte for byte) and answers the waiting browser;
  - once the PConf acknowledgement enables it, the client fetches text URLs itself
    and a browser request for one is answered from the cache;
  - offline again with the server gone: the recorded pages are still served,
    a page never fetched waits.

  prefetch_engine_test.py
"""
import hashlib
import http.server
import os
import select
import shutil
import socket
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common", "engine"))
from harness import PASSWORD, WM, Checks, Host, StandIn, curl, read_response, text_of, winpath, wire  # noqa: E402
from accsrv.prefetch import PrefetchSide, signature  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cache_host_driver as cache_host  # noqa: E402

CACHED = "http://cached.example/page.html"
CANNED_404 = (b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
              b"<HTML>\r\n<HEAD><TITLE>404 Page Not Found</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n"
              b"<H2>404 Not Found</H2>\r\n<P>The requested page was not found\r\n</P></BODY></HTML>")


class Origin:
    """An origin that keeps every request with its body: /page/NAME serves the
    page's deterministic text (pages of the test's own given by name)."""

    def __init__(self):
        self.requests = []   # (method, path, headers lower-cased, body)
        self.pages = {}
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_one(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n) if n else b""
                origin.requests.append((self.command, self.path, {k.lower(): v for k, v in self.headers.items()},
                                        body))
                name = self.path.rsplit("/", 1)[-1]
                page = origin.pages.get(name, text_of(3000 + len(name), seed=len(self.path)))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            do_GET = do_POST = handle_one

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, name):
        return "http://127.0.0.1:%d/page/%s" % (self.port, name)

    def page(self, name):
        return self.pages.get(name, text_of(3000 + len(name), seed=len("/page/" + name)))

    def asked(self, name, method="GET"):
        return [r for r in self.requests if r[0] == method and r[1] == "/page/" + name]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def cache_files(folder, url):
    """The header and content file of a URL's entry (named by the MD5 of its normalised URL)."""
    slashes = url.find("//")
    start = 0 if slashes < 0 else slashes + 2
    end = url.find("/", start)
    if end < 0:
        end = len(url)
        url += "/"
    host = url[:end].upper()
    if host.endswith(":80"):
        host = host[:-3]
    key = hashlib.md5((host + url[end:]).encode()).hexdigest().upper()
    base = os.path.join(folder, "briskcache", key[:2], key[2:])
    return base + "_h", base


def stored(folder, url):
    """(header text, body) of the entry, None when it has no files."""
    header, content = cache_files(folder, url)
    if not os.path.exists(header) or not os.path.exists(content):
        return None
    with open(header, "rb") as h, open(content, "rb") as c:
        return h.read().decode("latin-1"), c.read()


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=20)


def get(origin, name, body=b"", method="GET"):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % (method, origin.url(name), origin.port)
    if body:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


def silent(sock):
    """Nothing has arrived on the socket (an immediate check, not a wait)."""
    return not select.select([sock], [], [], 0)[0]


def read_all(sock, timeout=20):
    sock.settimeout(timeout)
    out = bytearray()
    while True:
        piece = sock.recv(65536)
        if not piece:
            return bytes(out)
        out += piece


class Rig:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="prefetch-engine-")
        self.cache = os.path.join(self.work, "cache")
        os.makedirs(self.cache)
        self.log = os.path.join(self.work, "engine.log")
        self.origin = Origin()
        self.standin = StandIn()
        self.side = PrefetchSide(self.standin.server)
        self.host = Host(self.work)
        self.port = None

    def log_count(self, text):
        if not os.path.exists(self.log):
            return 0
        with open(self.log, "rb") as f:
            return f.read().count(text.encode())

    def log_has(self, text):
        return self.log_count(text) > 0

    def wait_log(self, text, timeout=15):
        self.standin.wait_for(lambda: self.log_has(text), timeout, "the engine's line %r" % text)

    def tunnels_closed(self):
        return len([r for r in self.standin.capture if r.get("event") == "tunnel closed"])

    def start(self, **init):
        self.host.init(self.standin, cachefolder=winpath(self.cache), plainlog=winpath(self.log), brisk=1, solvane=1,
                       **init)
        self.host.ok("session 0 0 1 0 0 0 0 0")
        self.host.ok("start")
        self.connect()
        self.port = self.host.local_port()

    def connect(self):
        self.host.set_mark()
        self.host.ok("session 0 0 1 1 0 0 0 0")
        self.host.wait_message(WM["AUTHENTICATED"])
        self.host.wait_message(WM["PCONF_ACCEPTED"])

    def disconnect(self, offline=False):
        closed = self.tunnels_closed()
        if offline:
            # As the client hangs up with the clock dial on (the offline-browsing byte
            # with it): the tunnel closed, then no connection.
            self.host.ok("session 0 1 1 1 1 1 0 0")
            self.host.ok("session 0 1 1 0 1 1 0 0")
        else:
            self.host.ok("session 0 0 1 2 0 0 0 0")  # the dial-up connection is gone
        self.standin.wait_for(lambda: self.tunnels_closed() > closed, 15, "the tunnel's end")

    def close(self):
        out = self.host.quit()
        self.standin.close()
        self.origin.close()
        return out


def url_packets(rig, c):
    key = PASSWORD.encode()
    text = ("http://a.example/one\t0\n%s\t0\nhttp://a.example/text\t1\nhttp://a.example/one\t0\n"
            "http://a.example/two words\t0\n" % CACHED).encode()
    rig.standin.inject(wire.url(text, key))
    rig.standin.wait_for(lambda: len(rig.side.acks()) >= 1, 20, "the URL acknowledgement")
    expected = (b"http://a.example/one\t0\t\t\t\t\n"
                b"%s\t0\t0CC175B9C0F1B6A831C399E269772661\tThu, 01 Jan 2037 00:00:00 GMT\t"
                b"Tue, 15 Nov 1994 12:45:26 GMT\t\n"
                b"http://a.example/text\t0\t\t\t\t\n"   # text prefetching is off: a pushed URL
                b"http://a.example/one\t1\t\t\t\t\n"    # announced twice
                b"http://a.example/two words\t1\t\t\t\t\n" % CACHED.encode())  # cannot be requested
    c.check(rig.side.acks()[0] == expected, "URL acknowledgement lines: %r" % rig.side.acks()[0])
    # A compressed packet: the URL is known by now.
    rig.side.announce([("http://a.example/one", 0)], compress=True)
    rig.standin.wait_for(lambda: len(rig.side.acks()) >= 2, 20, "the second URL acknowledgement")
    c.check(rig.side.acks()[1] == b"http://a.example/one\t1\t\t\t\t\n", "a compressed packet: %r" % rig.side.acks()[1])


def pushed(rig, c):
    o, side = rig.origin, rig.side
    held, early, split = o.url("held.js"), o.url("early.css"), o.url("split.html")
    bodies = {held: b"pushed: held\r\n" * 300, early: bytes(range(256)) * 40, split: b""}
    side.plan(o.url("index.html"), [(held, 0), (early, 0), (split, 0)], bodies,
              options={early: {"framing": "chunked"}, split: {"piece": 5}})
    side.hold()
    acks = len(side.acks())
    # The engine's first browser request: it also teaches the template of the client's
    # own prefetch requests.
    rc, page, err = curl(rig.port, o.url("index.html"), "-H", "Cookie: session=SECRET", "-A", "Browser/9.1",
                         timeout=20)
    c.check(rc == 0 and page == o.page("index.html"), "the page itself comes from the origin: %s" % err)
    rig.standin.wait_for(lambda: len(side.acks()) > acks, 15, "the acknowledgement of the page's URLs")
    c.check(side.acks()[acks] == ("%s\t0\t\t\t\t\n%s\t0\t\t\t\t\n%s\t0\t\t\t\t\n" % (held, early, split)).encode(),
            "the page's URLs acknowledged as pushed: %r" % side.acks()[acks])

    # The browser asks before the push is in: its request waits for it.
    browser = connect(rig.port)
    browser.sendall(get(o, "held.js"))
    rig.wait_log("REQUEST URL: %s TO BE PREFETCHED" % held)
    c.check(silent(browser) and not o.asked("held.js"), "the request waits for the push")
    side.release()
    status, body = read_response(browser, 20)
    browser.close()
    c.check(status == 200 and body == bodies[held], "the held request gets the pushed body: %d, %d bytes" % (
        status, len(body)))

    # Pushed before the browser asks (chunked on the wire): served at once from the cache.
    for url in (early, split):
        rig.standin.wait_for(lambda: url in [u for _, u, _ in side.pushed], 15, "the push of %s" % url)
        rig.wait_log("Marking Prefetch Over - for CID: %d Proxy Type:1 URL: %s" % (
            next(ch for ch, u, _ in side.pushed if u == url), url))
    rc, body, err = curl(rig.port, early, timeout=20)
    c.check(rc == 0 and body == bodies[early], "a response pushed earlier is served: %s" % err)
    rc, body, err = curl(rig.port, split, "-D", "-", timeout=20)
    c.check(rc == 0 and body == b"", "an empty pushed body in five-byte packets: %s %r" % (err, body[:80]))
    c.check(not o.asked("held.js") and not o.asked("early.css") and not o.asked("split.html"),
            "the origin never saw the pushed URLs")
    # A push without a length ends only with its channel, whole or cut off: it is not
    # kept, and the browser waiting for it is answered by the origin.
    cut = o.url("cut.html")
    side.announce([(cut, 0)])
    browser = connect(rig.port)
    browser.sendall(get(o, "cut.html"))
    rig.wait_log("REQUEST URL: %s TO BE PREFETCHED" % cut)
    side.push(cut, b"no length " * 50, framing="none")
    status, body = read_response(browser, 20)
    browser.close()
    c.check(status == 200 and body == o.page("cut.html") and len(o.asked("cut.html")) == 1,
            "a push without a length: the waiting request goes to the origin (%s, %d bytes)" % (status, len(body)))
    c.check(stored(rig.cache, cut) is None, "a push without a length is not kept")
    for url in (held, early):
        entry = stored(rig.cache, url)
        c.check(entry is not None and entry[1] == bodies[url] and
                "X-KTL-Signature:%s\r\n" % signature(bodies[url]) in entry[0] and
                "X-KTL-ClientCache-EntryComplete:1\r\n" in entry[0] and "Transfer-Encoding" not in entry[0],
                "%s stored whole with its signature: %s" % (url, entry and entry[0]))


def recording(rig, c):
    o = rig.origin
    o.pages["big.html"] = text_of(70000, seed=11)
    # The clock dial on (the client keeps the offline-browsing byte with it), then a session.
    rig.host.ok("session 0 1 1 1 0 1 0 0")
    rig.host.ok("session 0 1 1 1 0 1 0 1")
    rig.wait_log("INFO: Starting ClockDialSession")
    for name in ("rec.html", "big.html"):
        rc, body, err = curl(rig.port, o.url(name), timeout=20)
        c.check(rc == 0 and body == o.page(name), "the browser gets %s while it is recorded: %s" % (name, err))
    rig.host.ok("session 0 1 1 1 0 1 0 0")
    rig.wait_log("INFO: Ending ClockDialSession")
    for name in ("rec.html", "big.html"):
        entry = stored(rig.cache, o.url(name))
        c.check(entry is not None and entry[1] == o.page(name) and
                "Content-Length:%d\r\n" % len(o.page(name)) in entry[0] and
                "X-KTL-ClientCache-EntryComplete:1\r\n" in entry[0],
                "%s recorded plain and whole: %s" % (name, entry and entry[0]))
        c.check(len(o.asked(name)) == 1, "%s fetched once" % name)


def offline(rig, c):
    o = rig.origin
    cached = o.url("held.js")  # pushed and stored earlier
    rig.disconnect(offline=True)
    rc, body, err = curl(rig.port, cached, timeout=20)
    c.check(rc == 0 and body == b"pushed: held\r\n" * 300, "offline, a cached page is served: %s" % err)
    # The pages the clock-dial session recorded, byte for byte, without the origin.
    for name in ("rec.html", "big.html"):
        rc, body, head = curl(rig.port, o.url(name), "-D", "-", timeout=20)
        status = head.split("\r\n", 1)[0]
        c.check(rc == 0 and status.startswith("HTTP/1.") and " 200 " in status and body == o.page(name),
                "offline, the recorded %s is served whole: %r, %d bytes" % (name, head[:200], len(body)))
        c.check(len(o.asked(name)) == 1, "offline, %s did not reach the origin again" % name)

    # A GET of a page the cache lacks, with a body that ends in CR LF: kept, no answer yet.
    kept_body = b"q=offline&n=1\r\n"
    waiting = connect(rig.port)
    waiting.sendall(get(o, "later.html", kept_body))
    rig.wait_log("Setting OfflineRecord")
    # A POST is answered at once with the canned page, and never kept.
    post = connect(rig.port)
    post.sendall(get(o, "order.html", b"buy=1000", method="POST"))
    c.check(read_all(post) == CANNED_404, "an offline POST gets the canned 404 at once")
    post.close()
    c.check(silent(waiting), "the kept GET gets no answer while offline")
    c.check(not o.asked("later.html") and not o.asked("order.html", "POST"), "nothing reaches the origin offline")

    rig.host.set_mark()
    # The line is back, then the tunnel open again, each in a record of its own as the
    # client hands them: the line's connect is refused while the tunnel is still closed.
    refused = rig.log_count("m_bCloseTunnelConnection = true")
    rig.host.ok("session 0 0 1 1 1 0 0 0")
    rig.standin.wait_for(lambda: rig.log_count("m_bCloseTunnelConnection = true") > refused, 15,
                         "the connect refused while the tunnel is closed")
    rig.host.ok("session 0 0 1 1 0 0 0 0")
    rig.host.wait_message(WM["AUTHENTICATED"])
    status, body = read_response(waiting, 20)
    waiting.close()
    c.check(status == 200 and body == o.page("later.html"), "the waiting browser gets the replayed page: %s %d" % (
        status, len(body)))
    replays = o.asked("later.html")
    c.check(len(replays) == 1 and replays[0][3] == kept_body,
            "the origin gets the kept GET once, its body byte for byte: %r" % [r[3] for r in replays])
    c.check(rig.log_has("Pending Offline Count: 1") and not rig.log_has("Pending Offline Count: 2"),
            "one request was kept")
    c.check(not o.asked("order.html", "POST"), "the offline POST is never replayed")


def client_prefetch(rig, c):
    o, side = rig.origin, rig.side
    side.enable_client_prefetch(max_cpps=2)
    rig.disconnect()
    rig.connect()  # the new PConf is answered with client prefetching on
    texts = [o.url("t%d.html" % i) for i in range(3)]
    acks = len(side.acks())
    side.announce([(u, 1) for u in texts])
    rig.standin.wait_for(lambda: len(side.acks()) > acks, 15, "the text URLs' acknowledgement")
    c.check(side.acks()[acks] == b"".join(b"%s\t1\t\t\t\t\n" % u.encode() for u in texts),
            "text URLs acknowledged with 1: %r" % side.acks()[acks])
    for i, u in enumerate(texts):
        rig.wait_log("Proxy Type:2 URL: %s" % u)  # its response is stored
        rc, body, err = curl(rig.port, u, timeout=20)
        c.check(rc == 0 and body == o.page("t%d.html" % i), "%s answered from the client's prefetch: %s" % (u, err))
        c.check(len(o.asked("t%d.html" % i)) == 1, "%s fetched once, by the client's prefetch" % u)
    got = {r["target"].rsplit("/", 1)[-1]: r["headers"] for r in side.requests}
    c.check(sorted(got) == ["t0.html", "t1.html", "t2.html"], "the stand-in logged the prefetch requests: %s" % got)
    c.check(all(h.get("user-agent") == "Browser/9.1" and "cookie" not in h for h in got.values()),
            "prefetch requests carry the browser's User-Agent and never its Cookie: %s" % got)
    c.check(not rig.log_has("SECRET"), "no Cookie value in the engine's log")


def server_gone(rig, c):
    """Offline again with the stand-in server gone: the cache still answers."""
    o = rig.origin
    rig.disconnect(offline=True)
    rig.standin.stop()
    asked = len(o.requests)
    for name in ("rec.html", "big.html"):
        rc, body, err = curl(rig.port, o.url(name), timeout=20)
        c.check(rc == 0 and body == o.page(name), "server gone, the recorded %s is served: %s" % (name, err))
    # A page never fetched: kept for later, the browser gets nothing and nothing breaks.
    kept = rig.log_count("Setting OfflineRecord")
    never = connect(rig.port)
    never.sendall(get(o, "never.html"))
    rig.standin.wait_for(lambda: rig.log_count("Setting OfflineRecord") > kept, 15, "the missing page kept")
    rc, body, err = curl(rig.port, o.url("rec.html"), timeout=20)
    c.check(rc == 0 and body == o.page("rec.html"), "a cached page after the missing one: %s" % err)
    c.check(silent(never), "the missing page gets no answer while offline")
    never.close()
    c.check(len(o.requests) == asked, "nothing reached the origin with the server gone")


def main():
    c = Checks()
    rig = Rig()
    try:
        # A copy already in the cache, with its validators, from an earlier session.
        code, out = cache_host.run("names", cache_host.host_path(rig.cache), CACHED)
        if c.check(code == 0, "the earlier session's copy is stored: %s" % out):
            rig.start()
            c.check(not [m for m in rig.host.new_messages() if m["msg"] == WM["ERROR"] and m["wparam"] == 25],
                    "the client cache did not fail to initialise (row 25)")
            c.run("URL packets", url_packets, rig, c)
            c.run("pushed responses", pushed, rig, c)
            c.run("recording during a clock-dial session", recording, rig, c)
            c.run("offline browsing", offline, rig, c)
            c.run("client prefetch", client_prefetch, rig, c)
            c.run("server gone", server_gone, rig, c)
    finally:
        out = rig.close()
        errors = [r for r in rig.standin.capture if "error" in r]
        c.check(not errors, "stand-in saw errors: %s" % errors[:5])
        if c.failures:
            print(out)
            print("engine log:", rig.log)
        else:  # a failed run's folder stays for its log and cache
            shutil.rmtree(rig.work, ignore_errors=True)
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
