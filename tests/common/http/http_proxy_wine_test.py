"""The HTTP/1.1 proxy under Wine, between curl or raw sockets and a Python
origin: keep-alive, pipelining, request bodies (a chunked one that waits for
100 Continue among them), HEAD, 204/304, 1xx, an unparsable request (the 400
page), an unsupported method and the keep-sent revive across an origin restart.
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import h11

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_testlib  # noqa: E402

TIMEOUT = 20.0

# ---------------------------------------------------------------- the origin


class BadRequest(Exception):
    pass


def parse_request(buf):
    """One request from the front of buf: ((method, path, headers, body, raw), rest) or (None, buf)."""
    end = buf.find(b"\r\n\r\n")
    if end < 0:
        return None, buf
    head = buf[:end].decode("latin-1").split("\r\n")
    parts = head[0].split(" ")
    if len(parts) != 3 or parts[2] not in ("HTTP/1.0", "HTTP/1.1"):
        raise BadRequest(buf)
    headers = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    at = end + 4
    body = b""
    if headers.get("transfer-encoding", "").lower() == "chunked":
        while True:
            line_end = buf.find(b"\r\n", at)
            if line_end < 0:
                return None, buf
            size = int(buf[at:line_end].split(b";")[0], 16)
            if size == 0:
                trailer_end = buf.find(b"\r\n", line_end + 2)
                if trailer_end < 0:
                    return None, buf
                at = trailer_end + 2
                break
            if len(buf) < line_end + 2 + size + 2:
                return None, buf
            body += buf[line_end + 2:line_end + 2 + size]
            at = line_end + 2 + size + 2
    elif "content-length" in headers:
        n = int(headers["content-length"])
        if len(buf) < at + n:
            return None, buf
        body = buf[at:at + n]
        at += n
    return (parts[0], parts[1], headers, body, buf[:at]), buf[at:]


class Origin:
    """A small HTTP origin on 127.0.0.1 with a fixed answer per path; it keeps what it received."""

    def __init__(self, port=0, drop_restarts=False):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.drop_restarts = drop_restarts
        self.dropped = threading.Event()
        self.lock = threading.Lock()
        self.requests = []  # (connection number, method, path, headers, body, raw)
        self.continued = []  # (head, whether it came alone) of the heads answered with 100 Continue
        self.bad = []
        self.connections = 0
        self.open = []
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
                self.open.append(conn)
            threading.Thread(target=self.serve, args=(conn, number), daemon=True).start()

    def close_listener(self):
        # shutdown wakes the accepting thread; a bare close would leave the port listening until it returns
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()

    def stop(self):
        self.close_listener()
        with self.lock:
            for conn in self.open:
                try:
                    conn.close()
                except OSError:
                    pass

    def serve(self, conn, number):
        buf = b""
        asked = False  # the request at the front of buf got its 100 Continue
        conn.settimeout(60)
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
                head_end = buf.find(b"\r\n\r\n")
                if not asked and head_end >= 0 and b"\r\nexpect: 100-continue" in buf[:head_end].lower():
                    # The client waits with its body until it is asked for it.
                    asked = True
                    with self.lock:
                        self.continued.append((buf[:head_end], len(buf) == head_end + 4))
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                while True:
                    try:
                        request, buf = parse_request(buf)
                    except BadRequest:
                        with self.lock:
                            self.bad.append(buf)
                        conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
                                     b"bad request")
                        conn.close()
                        return
                    if request is None:
                        break
                    asked = False
                    method, path, headers, body, raw = request
                    with self.lock:
                        self.requests.append((number, method, path, headers, body, raw))
                    if not self.answer(conn, number, method, path, body):
                        return
        except OSError:
            return

    def answer(self, conn, number, method, path, body):
        if path == "/drop" and self.drop_restarts:
            self.close_listener()  # first refuse new connections, then drop this one unanswered
            conn.close()
            self.dropped.set()
            return False
        if path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"7\r\nchunked\r\n1\r\n \r\n4;x=y\r\nbody\r\n0\r\n\r\n")
        elif path == "/close":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the origin closes")
            conn.close()
            return False
        elif path == "/echo":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        elif path == "/204":
            conn.sendall(b"HTTP/1.1 204 No Content\r\nX-Conn: %d\r\n\r\n" % number)
        elif path == "/304":
            conn.sendall(b"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nX-Conn: %d\r\n\r\n" % number)
        elif path == "/early":
            conn.sendall(b"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n"
                         b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nearly")
        else:
            payload = b"hello " + path.encode()
            head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Conn: %d\r\nContent-Length: %d\r\n\r\n" % (
                number, len(payload))
            conn.sendall(head if method == "HEAD" else head + payload)
        return True

# ---------------------------------------------------------------- clients


def curl(proxy_port, *args):
    env = dict(os.environ)
    for name in ("http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    result = subprocess.run(["curl", "-s", "--max-time", str(int(TIMEOUT)), "-x", "http://127.0.0.1:%d" % proxy_port]
                            + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT + 10,
                            env=env)
    return result.stdout


def read_response(sock, buf, head_request=False):
    """One response from a raw socket: (status line, headers, body, rest). Bodies by Content-Length,
    chunked or until close; 1xx responses come back as their own responses."""
    def more():
        data = sock.recv(65536)
        if not data:
            raise EOFError
        return data
    while b"\r\n\r\n" not in buf:
        buf += more()
    end = buf.index(b"\r\n\r\n")
    lines = buf[:end].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    buf = buf[end + 4:]
    status = int(lines[0].split(" ")[1])
    if head_request or status in (204, 304) or status < 200:
        return lines[0], headers, b"", buf
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            while b"\r\n" not in buf:
                buf += more()
            line_end = buf.index(b"\r\n")
            size = int(buf[:line_end].split(b";")[0], 16)
            while len(buf) < line_end + 2 + size + 2:
                buf += more()
            if size == 0:
                return lines[0], headers, body, buf[line_end + 4:]
            body += buf[line_end + 2:line_end + 2 + size]
            buf = buf[line_end + 2 + size + 2:]
    if "content-length" in headers:
        n = int(headers["content-length"])
        while len(buf) < n:
            buf += more()
        return lines[0], headers, buf[:n], buf[n:]
    try:
        while True:
            buf += more()
    except EOFError:
        return lines[0], headers, buf, b""


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    sock.settimeout(TIMEOUT)
    return sock


def closed_by_peer(sock):
    try:
        return sock.recv(1) == b""
    except OSError:
        return True

# ---------------------------------------------------------------- checks


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def check_keep_alive(proxy, origin):
    url = "http://127.0.0.1:%d" % origin.port
    out = curl(proxy, "-w", "[%{http_code}:%{num_connects}]", url + "/ka1", url + "/ka2")
    expect(out == b"hello /ka1[200:1]hello /ka2[200:0]", "curl keep-alive: %r" % out)
    served = [r[0] for r in origin.requests if r[2] in ("/ka1", "/ka2")]
    expect(len(served) == 2 and served[0] == served[1], "both requests on one origin connection: %r" % served)
    ka = [r for r in origin.requests if r[2] == "/ka1"][0]
    expect(ka[5].startswith(b"GET /ka1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % origin.port),
           "request rewritten for the origin: %r" % ka[5])
    expect("proxy-connection" not in ka[3] and ka[3].get("connection") == "Keep-Alive", "hop-by-hop lines: %r" % ka[3])


def check_http10(proxy, origin):
    url = "http://127.0.0.1:%d" % origin.port
    out = curl(proxy, "--http1.0", "-i", url + "/ten")
    expect(out.startswith(b"HTTP/1.0 200 OK\r\n"), "HTTP/1.0 status line: %r" % out[:60])
    expect(out.endswith(b"\r\n\r\nhello /ten"), "HTTP/1.0 body: %r" % out[-40:])
    raw = curl(proxy, "--http1.0", "--raw", url + "/chunked")
    expect(raw == b"chunked body", "a chunked answer reaches HTTP/1.0 unframed: %r" % raw)


def check_raw_chunked(proxy, origin):
    url = "http://127.0.0.1:%d" % origin.port
    raw = curl(proxy, "--raw", url + "/chunked")
    expect(raw == b"00000007\r\nchunked\r\n00000001\r\n \r\n00000004\r\nbody\r\n0\r\n\r\n", "--raw: %r" % raw)
    conn = h11.Connection(h11.CLIENT)
    conn.send(h11.Request(method="GET", target="/", headers=[("Host", "h")]))
    conn.send(h11.EndOfMessage())
    conn.receive_data(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + raw)
    body = b""
    while True:
        event = conn.next_event()
        if isinstance(event, h11.Data):
            body += event.data
        if isinstance(event, h11.EndOfMessage) or event is h11.NEED_DATA:
            break
    expect(isinstance(event, h11.EndOfMessage) and body == b"chunked body", "h11 decodes it: %r" % body)
    closed = curl(proxy, "-i", url + "/close")
    expect(closed.endswith(b"until the origin closes"), "a body until close: %r" % closed[-40:])
    expect(b"Transfer-Encoding: chunked" in closed, "re-framed chunked for HTTP/1.1: %r" % closed[:200])


def check_pipelining(proxy, origin):
    for count in (2, 3):
        sock = connect(proxy)
        paths = ["/pipe%d-%d" % (count, i) for i in range(count)]
        sock.sendall(b"".join(b"GET http://127.0.0.1:%d%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" %
                              (origin.port, p.encode(), origin.port) for p in paths))
        buf = b""
        for p in paths:
            status, headers, body, buf = read_response(sock, buf)
            expect(status == "HTTP/1.1 200 OK" and body == b"hello " + p.encode(),
                   "pipelined %s: %s %r" % (p, status, body))
        sock.close()


def check_post(proxy, origin):
    url = "http://127.0.0.1:%d/echo" % origin.port
    out = curl(proxy, "-d", "name=value&x=1", url)
    expect(out == b"name=value&x=1", "POST with Content-Length: %r" % out)
    payload = bytes(range(256)) * 40
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(payload)
    try:
        out = curl(proxy, "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + f.name, url)
    finally:
        os.unlink(f.name)
    expect(out == payload, "POST chunked: %d bytes back" % len(out))
    sent = [r for r in origin.requests if r[2] == "/echo" and r[4] == payload]
    expect(sent and sent[-1][3].get("transfer-encoding") == "chunked", "the body went on chunked")
    # A client that expects 100 Continue sends no byte of its body before it: the
    # header must reach the origin on its own. curl would wait for the answer longer
    # than the whole transfer may take.
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(payload[::-1])
    try:
        out = curl(proxy, "-H", "Transfer-Encoding: chunked", "-H", "Expect: 100-continue", "--expect100-timeout",
                   str(int(TIMEOUT * 3)), "--data-binary", "@" + f.name, url)
    finally:
        os.unlink(f.name)
    expect(out == payload[::-1], "POST chunked after 100 Continue: %d bytes back" % len(out))
    expect(any(b"/echo" in head and alone for head, alone in origin.continued),
           "the origin had the header alone and asked for the body: %r" % origin.continued)


def check_head_204_304(proxy, origin):
    url = "http://127.0.0.1:%d" % origin.port
    out = curl(proxy, "-I", url + "/h")
    expect(out.startswith(b"HTTP/1.1 200 OK\r\n") and out.endswith(b"\r\n\r\n"), "HEAD: %r" % out)
    sock = connect(proxy)
    host = b"Host: 127.0.0.1:%d\r\n\r\n" % origin.port
    buf = b""
    for path, code in ((b"/204", 204), (b"/304", 304), (b"/after", 200)):
        sock.sendall(b"GET http://127.0.0.1:%d%s HTTP/1.1\r\n" % (origin.port, path) + host)
        status, headers, body, buf = read_response(sock, buf)
        expect(status.startswith("HTTP/1.1 %d" % code), "%r: %s" % (path, status))
        expect(body == (b"hello /after" if code == 200 else b""), "%r body %r" % (path, body))
    expect(buf == b"", "nothing after a body-less answer: %r" % buf)
    sock.sendall(b"HEAD http://127.0.0.1:%d/h2 HTTP/1.1\r\n" % origin.port + host)
    status, headers, body, buf = read_response(sock, buf, head_request=True)
    expect(status == "HTTP/1.1 200 OK" and buf == b"" and closed_by_peer(sock), "HEAD then close: %r" % buf)
    sock.close()


def check_interim(proxy, origin):
    sock = connect(proxy)
    sock.sendall(b"GET http://127.0.0.1:%d/early HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (origin.port, origin.port))
    status, headers, body, buf = read_response(sock, b"")
    expect(status == "HTTP/1.1 103 Early Hints" and headers.get("link") == "</s.css>; rel=preload", "1xx: %s" % status)
    status, headers, body, buf = read_response(sock, buf)
    expect(status == "HTTP/1.1 200 OK" and body == b"early", "after the 1xx: %s %r" % (status, body))
    sock.close()


def check_unparsable(proxy, origin):
    odd = b"GET /odd HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n"
    sock = connect(proxy)
    sock.sendall(odd)
    status, headers, body, buf = read_response(sock, b"")
    expect(status == "HTTP/1.0 400 Bad Request" and b"<P>The request header cannot be parsed.</P>" in body,
           "the proxy's 400 page answers: %s %r" % (status, body))
    expect(not any(b"/odd" in b for b in origin.bad), "nothing reached the origin: %r" % origin.bad)
    sock.close()


def check_405(proxy, origin):
    before = len(origin.requests)
    out = curl(proxy, "-i", "--raw", "-X", "FOO", "http://127.0.0.1:%d/a" % origin.port)
    html = (b"<HTML>\r\n<HEAD><TITLE>405 Method Not Allowed</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n"
            b"<H2>405 Method Not Allowed</H2>\r\n<P>The specified HTTP request method is not supported.</P>\r\n<P>"
            b"Unsupported HTTP request method: FOO</P>\r\n</FONT></BODY></HTML>\r\n")
    expected = (b"HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD, POST, PUT, BDELETE, BMOVE, BPROPFIND, "
                b"BPROPPATCH, COPY, DELETE, LOCK, MKCOL, MOVE, NOTIFY, POLL, PROPFIND, PROPPATCH, SEARCH, SUBSCRIBE, "
                b"UNLOCK, UNSUBSCRIBE\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + html)
    expect(out == expected, "the 405 page:\n%r\nexpected\n%r" % (out, expected))
    expect(len(origin.requests) == before and not any(b"FOO" in b for b in origin.bad), "nothing reached the origin")


def check_revive(keepsent_port, origin, log_file):
    sock = connect(keepsent_port)
    request = b"GET http://127.0.0.1:%d/drop HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (origin.port, origin.port)
    sock.sendall(request)
    expect(origin.dropped.wait(TIMEOUT), "the origin saw the request it drops")
    dropped = time.monotonic()
    restarted = Origin(origin.port)  # the same port: the proxy's next revive attempt reaches it
    try:
        status, headers, body, buf = read_response(sock, b"")
        expect(status == "HTTP/1.1 200 OK" and body == b"hello /drop", "answered after the revive: %s %r" % (status, body))
        again = [r for r in restarted.requests if r[2] == "/drop"]
        expect(len(again) == 1 and again[0][5].startswith(b"GET /drop HTTP/1.1\r\n"), "sent again: %r" % again)
        sock.sendall(b"GET http://127.0.0.1:%d/later HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (origin.port, origin.port))
        status, headers, body, buf = read_response(sock, buf)
        expect(body == b"hello /later", "the revived connection goes on: %r" % body)
        expect("Connection revive attempt" in open(log_file, errors="replace").read(), "the proxy revived")
        print("revived and answered %.1f s after the drop" % (time.monotonic() - dropped))
    finally:
        sock.close()
        restarted.stop()

# ---------------------------------------------------------------- main


def main():
    origin = Origin(drop_restarts=True)
    work = tempfile.mkdtemp(prefix="http-proxy-")
    port_file = os.path.join(work, "ports")
    stop_file = os.path.join(work, "stop")
    log_file = os.path.join(work, "proxy.log")
    host = subprocess.Popen(http_testlib.program("http_proxy_host") + [
        str(origin.port), http_testlib.program_path(port_file), http_testlib.program_path(stop_file),
        http_testlib.program_path(log_file), "150"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    failures = []
    try:
        if not http_testlib.wait_for_file(port_file, host):
            raise RuntimeError("the proxy host did not start: %r" % (
                host.stdout.read() if host.poll() is not None else "still running"))
        ports = dict(line.split() for line in open(port_file).read().splitlines())
        proxy = int(ports["default"])
        checks = [
            ("keep-alive", lambda: check_keep_alive(proxy, origin)),
            ("HTTP/1.0", lambda: check_http10(proxy, origin)),
            ("--raw chunked", lambda: check_raw_chunked(proxy, origin)),
            ("pipelining", lambda: check_pipelining(proxy, origin)),
            ("POST", lambda: check_post(proxy, origin)),
            ("HEAD, 204, 304", lambda: check_head_204_304(proxy, origin)),
            ("1xx", lambda: check_interim(proxy, origin)),
            ("unparsable request", lambda: check_unparsable(proxy, origin)),
            ("405 page", lambda: check_405(proxy, origin)),
            ("keep-sent revive", lambda: check_revive(int(ports["keepsent"]), origin, log_file)),
        ]
        for name, check in checks:
            try:
                check()
                print("ok   %s" % name)
            except Exception:
                failures.append(name)
                print("FAIL %s\n%s" % (name, traceback.format_exc()))
    finally:
        open(stop_file, "w").close()
        try:
            host.wait(timeout=30)
        except subprocess.TimeoutExpired:
            host.kill()
        origin.stop()
        if failures and os.path.exists(log_file):
            print("---- proxy log (last lines)")
            print("".join(open(log_file, errors="replace").readlines()[-80:]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
