"""A scripted HTTP origin for the prefetch tests: fixed answers by path
(redirect, missing, no length, early close, slow chunks, long headers), bodies
a test registers, and a record of every request with its headers."""
import http.server
import socket
import threading
import time
import urllib.parse

LONG_HEADER = "L" * 3000
BIG = bytes(i % 251 for i in range(20000))


class Origin:
    def __init__(self):
        self.requests = []          # (path, [(lower-case name, value), ...])
        self.bodies = {}            # path -> (status, content type, body)
        self.lock = threading.Lock()
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/__requests":
                    return self.answer(200, origin.take_requests_text().encode("latin-1"))
                with origin.lock:
                    origin.requests.append((self.path, [(k.lower(), v) for k, v in self.headers.items()]))
                    registered = origin.bodies.get(self.path.split("?")[0])
                if registered:
                    status, ctype, body = registered
                    return self.answer(status, body, ctype)
                route = getattr(self, "route_" + self.path.strip("/").split("?")[0].replace("-", "_"), None)
                if route is None:
                    return self.answer(404, b"not here")
                route()

            def answer(self, status, body, ctype="text/plain", extra=()):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def route_manifest(self):
                query = urllib.parse.urlsplit(self.path).query
                text = urllib.parse.parse_qs(query).get("text", [""])[0]
                self.answer(200, text.encode("latin-1"))

            def route_self_root(self):
                me = "http://127.0.0.1:%d/self-root" % self.server.server_address[1]
                self.answer(200, ("t^url;url^%s;url_type^root;required^true;content-type^text/plain" % me).encode())

            def route_chain(self):
                # Each body names the next link as ROOT: a chain without end.
                n = int(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("n", ["0"])[0])
                me = "http://127.0.0.1:%d/chain?n=%d" % (self.server.server_address[1], n + 1)
                self.answer(200, ("t^url;url^%s;url_type^root;content-type^text/plain" % me).encode())

            def route_not_manifest(self):
                self.answer(200, b"this is no manifest")

            def route_page(self):
                self.answer(200, b"<html><body>plain</body></html>", "text/html")

            def route_page_frame_ok(self):
                self.answer(200, b'<html><iframe src="/ok"></iframe></html>', "text/html")

            def route_page_frame_bad(self):
                self.answer(200, b'<html><iframe src="/missing"></iframe></html>', "text/html")

            def route_page_popup(self):
                self.answer(200, b"<html><script>window.open('/ok')</script></html>", "text/html")

            def route_ok(self):
                self.answer(200, b"hello, prefetch")

            def route_empty(self):
                self.answer(200, b"")

            def route_redirect(self):
                self.answer(302, b"moved", extra=[("Location", "/ok")])

            def route_missing(self):
                self.answer(404, b"no such thing")

            def route_big(self):
                self.answer(200, BIG, "application/octet-stream")

            def route_huge(self):
                # Far longer than any manifest.
                self.answer(200, b"t^mailbox_status;new_messages^1|" + b" " * (3 << 19))

            def route_page_stuck(self):
                # A page one of whose pictures never comes: its load never ends.
                self.answer(200, b'<html><body><img src="/hang"></body></html>', "text/html")

            def route_long_headers(self):
                self.answer(200, b"long", extra=[("X-Long", LONG_HEADER)])

            def route_no_length(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b"until the connection closes")
                self.close_connection = True

            def route_short(self):
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(b"only ten b")
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True

            def route_hang(self):
                # Starts a body and never ends it: the client has to give up.
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.write(b"5\r\nstart\r\n")
                self.wfile.flush()
                time.sleep(30)

            def route_slow(self):
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(5):
                    piece = ("part%d;" % i).encode()
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                    time.sleep(0.15)
                self.wfile.write(b"0\r\n\r\n")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def register(self, path, body, ctype="text/plain", status=200):
        with self.lock:
            self.bodies[path] = (status, ctype, body if isinstance(body, bytes) else body.encode())

    def take_requests_text(self):
        """The requests so far, taken: one line each, the path and then every
        header as "name: value", separated by tabs."""
        return "".join(p + "".join("\t%s: %s" % kv for kv in sorted(h)) + "\n"
                       for p, h in self.take_requests())

    def take_requests(self):
        with self.lock:
            taken, self.requests = self.requests, []
        return taken
