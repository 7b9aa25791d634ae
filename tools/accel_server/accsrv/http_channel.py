"""A tunnel channel that carries a browser's HTTP to the origin each request names.

The channel's bytes (plain data, or channel-A data already decompressed) are
parsed as requests with h11; each request goes to the origin of its absolute URL
(or its Host header) over a keep-alive connection of the channel's own, and the
response comes back on the channel, framed again by h11. The acceleration
request headers are taken off before the request leaves and recorded. A
response policy of the server may turn a response into one of the "X-RQ-1.0"
forms before it is sent.
"""
import asyncio
import time
import urllib.parse

import h11

from . import request_settings

ACCELERATION_HEADERS = (b"x-rq-1.0", b"x-imageoptimizer", b"x-content-length", b"x-settings-header")


class HttpChannel:
    def __init__(self, session, channel_id, opened_by):
        self.session = session
        self.id = channel_id
        self.opened_by = opened_by
        self.received = bytearray()     # what the client sent, decoded (for tests)
        self.requests = []              # (method, target, headers) as received
        self.client_xoff = False
        self.flow = asyncio.Event()
        self.flow.set()
        self.closed = False
        self._incoming = asyncio.Queue()
        self._task = asyncio.ensure_future(self._run())
        self._origin = None             # (host, port, reader, writer, h11 client)
        self._arrived = None            # when the current request's first bytes came in

    # ---- from the tunnel ----
    def on_data(self, data):
        self.received += data
        if self._arrived is None:
            self._arrived = getattr(self.session, "read_at", None)
        self._incoming.put_nowait(bytes(data))

    def on_cds(self, cds_id, data):
        self.on_data(data)

    def on_close(self, reason):
        self.closed = True
        self._incoming.put_nowait(b"")
        self._task.cancel()
        self._close_origin()

    def on_xoff(self):
        self.client_xoff = True
        self.flow.clear()

    def on_xon(self):
        self.client_xoff = False
        self.flow.set()

    # ---- to the tunnel ----
    async def send(self, data):
        view = memoryview(bytes(data))
        cds = self.session.server.script.send_cds
        # Through a shared codec each piece is one compressed message, small enough
        # that its coding fits one CDS packet.
        step = self.session.MAX_DATA if cds is None else 32768
        for i in range(0, len(view), step):
            await self.flow.wait()
            if self.closed:
                return
            if cds is None:
                self.session.send_data(self.id, bytes(view[i:i + step]))
            else:
                self.session.send_cds(self.id, cds, bytes(view[i:i + step]))
            await self.session.drain()

    # ---- the work ----
    async def _next_event(self, conn):
        while True:
            event = conn.next_event()
            if event is not h11.NEED_DATA:
                return event
            data = await self._incoming.get()
            conn.receive_data(data)

    async def _run(self):
        conn = h11.Connection(h11.SERVER, max_incomplete_event_size=256 * 1024)
        try:
            while not self.closed:
                event = await self._next_event(conn)
                if isinstance(event, h11.ConnectionClosed):
                    break
                if not isinstance(event, h11.Request):
                    break
                await self._exchange(conn, event)
                self._arrived = None
                if conn.our_state is h11.MUST_CLOSE or conn.their_state is h11.MUST_CLOSE:
                    break
                conn.start_next_cycle()
        except asyncio.CancelledError:
            return
        except (h11.ProtocolError, OSError, ConnectionError) as e:
            self.session.server.capture.add(event="http channel error", channel=self.id, error=str(e))
        self._close_origin()
        if not self.closed:
            self.closed = True
            self.session.close_channel(self.id)

    async def _exchange(self, conn, request):
        headers = []
        acceleration = {}
        for name, value in request.headers.raw_items():  # names as the client spelled them
            if name.lower() in ACCELERATION_HEADERS:
                acceleration[name.lower().decode()] = value.decode("latin-1")
            else:
                headers.append((name, value))
        self.requests.append((request.method, request.target, acceleration))
        settings, refused = None, None
        if "x-settings-header" in acceleration:
            try:
                settings = request_settings.parse(acceleration["x-settings-header"])
            except ValueError as e:
                refused = "X-Settings-Header: %s" % e
        self.session.server.capture.add(event="request", channel=self.id, method=request.method,
                                        target=request.target, acceleration=acceleration, settings=settings)
        host, port, path = self._origin_of(request.target, headers)
        body = bytearray()
        while True:
            event = await self._next_event(conn)
            if isinstance(event, h11.Data):
                body += event.data
            elif isinstance(event, h11.EndOfMessage):
                break
            else:
                raise h11.LocalProtocolError("unexpected %r in a request" % type(event).__name__)
        if refused is not None:
            # A server reads the rows by the table: a value off it is the client's fault.
            self.session.server.capture.add(event="refused request", channel=self.id, target=request.target,
                                            error=refused)
            await self._respond(conn, 400, b"Bad Request", [(b"Content-Type", b"text/plain")],
                                _single(refused.encode()))
            return
        if body and b"x-rq-1.0" in (n.lower() for n, v in request.headers):
            # The accelerated proxy sends request bodies coded by the own engine.
            native = self.session.server.native
            if native is None:
                raise h11.LocalProtocolError("a coded request body and no native helper")
            body = bytearray(await asyncio.get_running_loop().run_in_executor(None, native.decode_request_body,
                                                                             bytes(body)))
            headers = [(n, v) for n, v in headers if n.lower() not in (b"content-length", b"transfer-encoding")]
            headers.append((b"Content-Length", str(len(body)).encode()))
        script = self.session.server.script
        memo = script.memo
        if memo is not None and memo.replaying:
            kept = memo.responses.get(memo.key(request, acceleration))
            if kept is not None:
                memo.replayed += 1
                status, reason, rheaders, data = kept
                await self._respond(conn, status, reason, rheaders, _single(data))
                if self._arrived is not None:
                    memo.seconds += time.monotonic() - self._arrived
                self._arrived = None
                return
            memo.missed += 1
        policy = script.respond
        try:
            status, reason, rheaders, chunks = await self._fetch(request.method, host, port, path, headers,
                                                                 bytes(body))
        except (OSError, ConnectionError, h11.ProtocolError) as e:
            status, reason, rheaders = 502, b"Bad Gateway", [(b"Content-Type", b"text/plain")]
            chunks = _single(("origin %s:%d unreachable: %s" % (host, port, e)).encode())
        if policy is not None:
            status, reason, rheaders, chunks = await policy(self, request, acceleration, status, reason, rheaders,
                                                            chunks)
        if memo is not None and not memo.replaying:
            data = b"".join([piece async for piece in chunks])
            memo.responses[memo.key(request, acceleration)] = (status, reason, rheaders, data)
            chunks = _single(data)
        await self._respond(conn, status, reason, rheaders, chunks)

    @staticmethod
    def _origin_of(target, headers):
        t = target.decode("latin-1")
        if "://" in t:
            u = urllib.parse.urlsplit(t)
            host = u.hostname
            port = u.port or (443 if u.scheme == "https" else 80)
            path = (u.path or "/") + ("?" + u.query if u.query else "")
        else:
            hosthdr = next((v.decode() for n, v in headers if n.lower() == b"host"), "")
            host, _, p = hosthdr.partition(":")
            port = int(p) if p else 80
            path = t
        return host, port, path

    async def _fetch(self, method, host, port, path, headers, body):
        for attempt in range(2):
            if self._origin is None or self._origin[0:2] != (host, port):
                self._close_origin()
                reader, writer = await asyncio.open_connection(host, port)
                self._origin = (host, port, reader, writer, h11.Connection(h11.CLIENT))
            _, _, reader, writer, client = self._origin
            out_headers = [(n, v) for n, v in headers if n.lower() not in (b"proxy-connection", b"connection",
                                                                             b"keep-alive")]
            if not any(n.lower() == b"host" for n, v in out_headers):
                out_headers.insert(0, (b"Host", ("%s:%d" % (host, port)).encode()))
            if body and not any(n.lower() in (b"content-length", b"transfer-encoding") for n, v in out_headers):
                out_headers.append((b"Content-Length", str(len(body)).encode()))
            try:
                writer.write(client.send(h11.Request(method=method, target=path, headers=out_headers)))
                if body:
                    writer.write(client.send(h11.Data(data=body)))
                writer.write(client.send(h11.EndOfMessage()))
                await writer.drain()
                response = await self._origin_event(client, reader)
                while isinstance(response, h11.InformationalResponse):
                    response = await self._origin_event(client, reader)
                if not isinstance(response, h11.Response):
                    raise ConnectionError("no response from the origin")
                return (response.status_code, response.reason, list(response.headers.raw_items()),
                        self._body(client, reader))
            except (ConnectionError, OSError, h11.RemoteProtocolError):
                self._close_origin()
                if attempt == 1:
                    raise
        raise ConnectionError("origin unreachable")

    @staticmethod
    async def _origin_event(client, reader):
        while True:
            event = client.next_event()
            if event is h11.NEED_DATA:
                data = await reader.read(65536)
                client.receive_data(data)
                continue
            return event

    async def _body(self, client, reader):
        while True:
            event = await self._origin_event(client, reader)
            if isinstance(event, h11.Data):
                yield bytes(event.data)
            elif isinstance(event, h11.EndOfMessage):
                break
            else:
                break
        if client.our_state is h11.DONE and client.their_state is h11.DONE:
            client.start_next_cycle()
        else:
            self._close_origin()

    async def _respond(self, conn, status, reason, headers, chunks):
        hop = (b"connection", b"keep-alive", b"proxy-connection", b"transfer-encoding")
        out = [(n, v) for n, v in headers if n.lower() not in hop]
        await self.send(conn.send(h11.Response(status_code=status, reason=reason, headers=out)))
        async for piece in chunks:
            if piece:
                await self.send(conn.send(h11.Data(data=piece)))
        await self.send(conn.send(h11.EndOfMessage()))

    def _close_origin(self):
        if self._origin is not None:
            try:
                self._origin[3].close()
            except Exception:
                pass
            self._origin = None


async def _single(data):
    yield data
