"""End-to-end harness of the engine: a Python origin, the stand-in accelerator
server (in this process, on its own event-loop thread) and the engine test host
(a Windows program under Wine) that runs the engine and records the messages it
posts. Every wait has a time-out."""
import asyncio
import hashlib
import http.server
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import ROOT, json_lines, program, wait_for_file, wait_until, wine_path as winpath  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))

from accsrv import wire  # noqa: E402
from accsrv.server import TunnelServer, accelerated_server  # noqa: E402
from accsrv.settings import Settings  # noqa: E402

WM = {name: value for name, value in (
    ("CONNECTED", 0x4C0), ("AUTHENTICATED", 0x4C1), ("DISCONNECTED", 0x4C2), ("ACTIVITY", 0x4C3),
    ("ERROR", 0x4C4), ("THREAD_ENDED", 0x4C5), ("CONNECTING", 0x4C6), ("SERVER_TEXT1", 0x4C7),
    ("SERVER_TEXT2", 0x4C9), ("TUNNEL_LOST", 0x4CA), ("UPDATE_URL", 0x4CB), ("LINE_FAST", 0x4CC),
    ("LINE_SLOW", 0x4CD), ("PCONF_ACCEPTED", 0x4E0), ("DIAL_REQUEST", 0x4E1), ("TOKEN_REQUEST", 0x4E2))}

USER, PASSWORD = "alice", "s3cret"


def body_of(n, seed=0):
    """The deterministic body the origin serves for /bytes/n?seed=s."""
    return random.Random(seed * 1000003 + n).randbytes(n)


def text_of(n, seed=0):
    """A deterministic compressible text body: HTML-like lines of words and numbers."""
    rnd = random.Random(seed)
    words = [b"accelerator", b"tunnel", b"channel", b"<div class=\"item\">", b"</div>", b"browser", b"proxy",
             b"header", b"compressed", b"dial-up", b"line", b"speed"]
    out = bytearray()
    while len(out) < n:
        out += b" ".join(rnd.choice(words) for _ in range(8)) + b" %d\n" % rnd.randrange(1000)
    return bytes(out[:n])


def photo(width, height, seed=0, quality=88):
    """A photograph-like JPEG: smooth colour fields over finer detail and grain."""
    import io
    from PIL import Image
    rnd = random.Random(seed)

    def layer(w, h):
        img = Image.new("RGB", (w, h))
        img.putdata([tuple(rnd.randrange(256) for _ in range(3)) for _ in range(w * h)])
        return img.resize((width, height), Image.BICUBIC)

    img = Image.blend(Image.blend(layer(6, 4), layer(40, 30), 0.35), layer(160, 120), 0.12)
    img = Image.blend(img, Image.effect_noise((width, height), 24).convert("RGB"), 0.08)
    out = io.BytesIO()
    img.save(out, "JPEG", quality=quality)
    return out.getvalue()


def djpeg(data, work):
    """(djpeg's exit code, the PNM pixels) of a JPEG."""
    path = os.path.join(work, "djpeg-input.jpg")
    with open(path, "wb") as f:
        f.write(data)
    r = subprocess.run(["djpeg", "-strict", "-pnm", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=60)
    return r.returncode, r.stdout


def gif_body(width, height):
    """The server's body of a GIF of one frame and one colour, width x height pixels: 28
    bytes, since a pixel of a one-colour frame costs the coder no bits."""
    import struct
    return (struct.pack("<HBHHB", 1, 0, width, height, 0) + struct.pack("<HBBBHHHHH", 1, 0, 0, 0, height, width, 0, 0, 0)
            + bytes([10, 20, 30]) + b"\0")


class ScriptedImages:
    """The stand-in's answers with one change: a request for /image/NAME of the origin is
    answered "No Compress" with the body of bodies[NAME] = ("gif" or "jpeg", body), as the
    server sends a re-encoded picture. install() puts it in place of the current policy."""

    def __init__(self, standin, bodies):
        self.standin, self.bodies = standin, bodies
        self.inner = standin.server.script.respond

    def install(self):
        self.standin.call(setattr, self.standin.server.script, "respond", self)
        return self

    async def __call__(self, channel, request, acceleration, status, reason, headers, chunks):
        target = request.target.decode("latin-1")
        for name, (kind, body) in self.bodies.items():
            if target.split("?")[0].endswith("/image/" + name):
                async for _ in chunks:  # the origin's answer, not used
                    pass

                async def single():
                    yield body
                encoder = b"X-GifEncoder" if kind == "gif" else b"X-JpegEncoder"
                return 200, b"OK", [(b"X-RQ-1.0", b"No Compress"), (b"Content-Type", b"image/" + kind.encode()),
                                    (encoder, b"1")], single()
        return await self.inner(channel, request, acceleration, status, reason, headers, chunks)


def free_port():
    """A port nothing listens on now (and its successor, for the taken-port case)."""
    while True:
        with socket.socket() as a:
            a.bind(("127.0.0.1", 0))
            port = a.getsockname()[1]
        if port >= 65535:
            continue
        try:
            with socket.socket() as b:
                b.bind(("127.0.0.1", port + 1))
            return port
        except OSError:
            continue


class _OriginServer(http.server.ThreadingHTTPServer):
    # The stand-in opens one origin connection per channel, so 70 browser connections
    # connect 70 times at once. socketserver's backlog of 5 drops the SYNs beyond it
    # while the accepting thread is slow (a loaded machine), and the kernel sends them
    # again only after 1, 2, 4 ... 64 s: a request then waits a minute or more.
    request_queue_size = 1024


class Origin:
    """An HTTP/1.1 origin with keep-alive: /bytes/N?seed=S (or /bytes/N/S), /chunked/N, POST /sha256,
    /file/NAME (files given by the test), /slow/N (N bytes in small sends), /gated/N (text
    whose second half waits for the gate)."""

    def __init__(self):
        self.files = {}
        self.arrivals = []   # when each of the requests came in
        self.gate = threading.Event()
        self.requests = []
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # The head and the body leave in two writes: with Nagle's algorithm the body
            # would wait for the client's delayed acknowledgement, some 40 ms a response.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def _send(self, body, ctype="application/octet-stream", status=200):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_HEAD(self):
                self.do_GET()

            def do_GET(self):
                u = urllib.parse.urlsplit(self.path)
                q = urllib.parse.parse_qs(u.query)
                origin.requests.append((self.command, self.path, dict(self.headers)))
                origin.arrivals.append(time.monotonic())
                parts = u.path.strip("/").split("/")
                if parts[0] == "bytes":
                    seed = parts[2] if len(parts) > 2 else q.get("seed", ["0"])[0]
                    self._send(body_of(int(parts[1]), int(seed)))
                elif parts[0] == "text":
                    self._send(text_of(int(parts[1]), int(q.get("seed", ["0"])[0])), "text/html")
                elif parts[0] == "chunked":
                    body = body_of(int(parts[1]), 7)
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    for i in range(0, len(body), 10000):
                        piece = body[i:i + 10000]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.write(b"0\r\n\r\n")
                elif parts[0] == "gated":
                    # The first half, then the rest once the test opens the gate.
                    body = text_of(int(parts[1]), 9)
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    origin.gate.wait(60)
                    self.wfile.write(body[len(body) // 2:])
                elif parts[0] == "file" and parts[1] in origin.files:
                    ctype, body = origin.files[parts[1]]
                    self._send(body, ctype)
                else:
                    self._send(b"not found", "text/plain", 404)

            def do_POST(self):
                origin.requests.append((self.command, self.path, dict(self.headers)))
                origin.arrivals.append(time.monotonic())
                n = int(self.headers.get("Content-Length", "0"))
                h = hashlib.sha256()
                while n > 0:
                    piece = self.rfile.read(min(n, 1 << 20))
                    if not piece:
                        break
                    h.update(piece)
                    n -= len(piece)
                self._send(h.hexdigest().encode(), "text/plain")

        self.httpd = _OriginServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.release()

    def hold(self):
        """Stops accepting: new connections wait in the listen backlog."""
        self.httpd.shutdown()

    def release(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class StandIn:
    """The stand-in accelerator server on a loop thread of its own."""

    def __init__(self, channel_factory=None, **kw):
        self.settings = Settings.load()
        self.stopped = False
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        if channel_factory is None:
            self.server = accelerated_server(self.settings, **kw)
        else:
            self.server = TunnelServer(self.settings, channel_factory=channel_factory, **kw)
        self.port = asyncio.run_coroutine_threadsafe(self.server.start(), self.loop).result(10)

    @property
    def script(self):
        return self.server.script

    @property
    def capture(self):
        return self.server.capture.records

    def incoming(self, name):
        return [r for r in self.capture if r.get("dir") == "in" and r.get("name") == name]

    def inject(self, packet):
        self.server.inject(packet)

    def call(self, fn, *args):
        return self.server.call(fn, *args)

    def wait_for(self, predicate, timeout=30.0, what="stand-in condition"):
        if not wait_until(predicate, timeout, step=0.02):
            raise AssertionError("timed out waiting for " + what)
        return True

    def settled(self, value, quiet=0.7, timeout=30.0):
        """value() once it has not changed for quiet seconds (what was under way has arrived)."""
        last, since = value(), time.monotonic()

        def still():
            nonlocal last, since
            now = value()
            if now != last:
                last, since = now, time.monotonic()
            return time.monotonic() - since >= quiet

        if not wait_until(still, timeout, step=0.05):
            raise AssertionError("still changing after %.0f s" % timeout)
        return last

    def stop(self):
        """The server goes away (its listener and sessions close); close() still ends the loop."""
        if not self.stopped:
            asyncio.run_coroutine_threadsafe(self.server.close(), self.loop).result(10)
            self.stopped = True

    def close(self):
        self.stop()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)


class Host:
    """engine_host.exe under Wine, steered through its control connection."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.port_file = os.path.join(workdir, "control.port")
        self.message_file = os.path.join(workdir, "messages.jsonl")
        self.proc = subprocess.Popen(program("engine_host") + [winpath(self.port_file), winpath(self.message_file)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not wait_for_file(self.port_file, self.proc):
            out = self.proc.stdout.read().decode(errors="replace") if self.proc.poll() is not None else ""
            raise AssertionError("engine host did not start: " + out)
        port = int(open(self.port_file).read())
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=90)
        self.reader = self.sock.makefile("rb")
        self.mark = 0

    def cmd(self, line):
        self.sock.sendall(line.encode() + b"\n")
        reply = self.reader.readline().decode().strip()
        if not reply:
            raise AssertionError("engine host gave no answer to %s (%s)" % (line, self.fate()))
        return reply

    def fate(self):
        """What became of the host once its control connection ended: a crash shows
        Wine's report in the output; an exit without output is a kill from outside
        (the Wine prefix's server ended by another run, say)."""
        try:
            code = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return "still running"
        out = self.proc.stdout.read().decode(errors="replace").strip()
        return "exited with code %d%s" % (code, ": " + out[-2000:] if out else ", no output")

    def ok(self, line):
        reply = self.cmd(line)
        if not reply.startswith("OK"):
            raise AssertionError("%s -> %s" % (line, reply))
        return reply

    def init(self, standin=None, **values):
        store = os.path.join(self.workdir, "dwl.db")
        base = {"user": USER, "password": PASSWORD, "store": winpath(store), "storekb": 256,
                "localport": 0, "loglevel": 0, "connecttimeout": 5}
        if standin is not None:
            base.update(host="127.0.0.1", port=standin.port)
        base.update(values)
        return self.ok("init " + " ".join("%s=%s" % kv for kv in base.items()))

    def messages(self):
        return json_lines(self.message_file)

    def new_messages(self):
        return self.messages()[self.mark:]

    def set_mark(self):
        self.mark = len(self.messages())

    def wait_message(self, msg, wparam=None, timeout=30.0):
        found = wait_until(lambda: next((m for m in self.new_messages() if m["msg"] == msg and
                                         (wparam is None or m["wparam"] == wparam)), None), timeout, step=0.05)
        if found:
            return found
        raise AssertionError("no message 0x%X (wparam %s) within %.0f s; got %s" % (
            msg, wparam, timeout, [(hex(m["msg"]), m["wparam"]) for m in self.new_messages()]))

    def local_port(self):
        return int(self.ok("localport").split()[1])

    def quit(self):
        try:
            self.cmd("quit")
        except OSError:
            pass
        try:
            out, _ = self.proc.communicate(timeout=30)
            return out.decode(errors="replace")
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return ""


def raw_get(origin, path):
    """A proxy request line for the origin's path, with its Host header."""
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (origin.url(path), origin.port)).encode()


def read_response(sock, timeout=60, received=b""):
    """(status, body) of one response read from a socket (after the bytes already
    received from it), de-framed by h11."""
    import h11
    conn = h11.Connection(h11.CLIENT)
    conn.send(h11.Request(method="GET", target="/", headers=[("Host", "x")]))
    conn.send(h11.EndOfMessage())
    if received:  # no bytes would tell h11 the connection closed
        conn.receive_data(received)
    sock.settimeout(timeout)
    status, body = None, bytearray()
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA:
            conn.receive_data(sock.recv(65536))
        elif isinstance(event, h11.Response):
            status = event.status_code
        elif isinstance(event, h11.Data):
            body += event.data
        elif isinstance(event, (h11.EndOfMessage, h11.ConnectionClosed)):
            return status, bytes(body)


def curl(proxy_port, url, *extra, timeout=120):
    """curl through the engine's proxy; returns (exit code, body bytes)."""
    with tempfile.NamedTemporaryFile(delete=False) as out:
        path = out.name
    try:
        r = subprocess.run(["curl", "-sS", "--max-time", str(timeout), "-x", "http://127.0.0.1:%d" % proxy_port,
                            "-o", path, *extra, url], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout + 10)
        with open(path, "rb") as f:
            return r.returncode, f.read(), r.stdout.decode(errors="replace")
    finally:
        os.unlink(path)


class EngineRig:
    """An origin, the stand-in server and the engine host, for one test program."""

    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.origin = Origin()
        self.standin = StandIn()
        self.host = Host(self.work)
        self.running = False
        self.initialised = False

    def fresh(self, script=None, **init):
        """Engine stopped and initialised anew with init; the stand-in's script reset and changed."""
        if self.running:
            self.host.ok("stop")
            self.running = False
        if self.initialised:
            self.host.ok("shutdown")
        self.host.init(self.standin, **init)
        self.initialised = True
        s = self.standin.script
        s.__init__()
        for k, v in (script or {}).items():
            setattr(s, k, v)
        self.sessions = len(self.standin.server.sessions)
        self.host.set_mark()

    def start(self, connect=True):
        self.host.ok("startconnect" if connect else "start")
        self.running = True

    def close(self):
        out = self.host.quit()
        self.standin.close()
        self.origin.close()
        return out


def close_rig(rig, checks):
    """Ends a test program's rig; the stand-in must have seen no error. The host's
    output is shown when a check failed."""
    out = rig.close()
    errors = [r for r in rig.standin.capture if "error" in r]
    checks.check(not errors, "stand-in saw errors: %s" % errors[:5])
    if checks.failures:
        print(out)


def resident_kb(pid, field="VmRSS"):
    """A process's resident memory in kB (or another of its /proc status figures)."""
    for line in open("/proc/%d/status" % pid):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def engine_process(work):
    """The Wine process of the engine host that works in the folder work: of the processes
    whose command line names that folder (the host's and its wrappers'), the one holding
    the most memory."""
    mine = os.path.basename(work)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if mine in open("/proc/%s/cmdline" % entry).read():
                    found.append((resident_kb(int(entry)), int(entry)))
            except OSError:
                pass
    return max(found)[1] if found else None


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL:", what, flush=True)
        return ok

    def run(self, name, fn, *args):
        print("--", name, flush=True)
        t = time.monotonic()
        try:
            fn(*args)
        except AssertionError as e:
            self.check(False, "%s: %s" % (name, e))
        except Exception as e:  # a broken case must not hide the others
            self.check(False, "%s: %s: %s" % (name, type(e).__name__, e))
        print("   %.1f s" % (time.monotonic() - t), flush=True)

    def finish(self):
        print("%d checks failed" % len(self.failures) if self.failures else "all checks passed", flush=True)
        return 1 if self.failures else 0
