"""The stand-in server's prefetch side, scripted by tests.

A real accelerator server tells the client which URLs it is prefetching (URL
packets, answered by URL acknowledgements), pushes their responses on channels it
opens itself (each response names its URL in "X-KTL-URL" and carries the body's
MD5 in "X-KTL-Signature"), and lets the client fetch text URLs itself once its
PConf acknowledgement enables client prefetching. Here:

  side = PrefetchSide(server)          attaches to a TunnelServer (its HTTP channels
                                       are made by this side from then on)
  side.enable_client_prefetch(2)       the PConfAck that turns client prefetching on
                                       (read when the client sends its PConf)
  side.announce([(url, 0), (url, 1)])  a URL packet now: 0 pushed URL, 1 text URL
  side.push(url, body=None, ...)       a pushed response on a channel the server
                                       opens (body None: fetched from the origin)
  side.plan(page, [(url, flag)], ...)  when a browser asks for the page, its URLs
                                       are announced before the page's answer, and the
                                       pushed ones pushed after it (side.hold() keeps
                                       the pushes back until side.release())
  side.requests                        the prefetch requests received (the client's
                                       own, marked "X-KTL-Prefetch: Enabled")
  side.acks()                          the acknowledgement texts received

Every call may come from any thread; it runs on the server's loop.
"""
import asyncio
import hashlib
import urllib.parse

import h11

from . import wire
from .http_channel import HttpChannel

PUSH_CHANNEL_BASE = 0x40000000  # far above the ids the client gives its own channels
HOP_BY_HOP = (b"connection", b"keep-alive", b"proxy-connection", b"transfer-encoding", b"content-length")


def signature(body):
    """The "X-KTL-Signature" of a body: its MD5 in upper-case hexadecimal."""
    return hashlib.md5(body).hexdigest().upper()


def pushed_response(url, body, status=200, reason=b"OK", headers=(), framing="length", sign=True):
    """The bytes of a pushed response. framing: "length" (Content-Length), "chunked",
    or "none" (the body ends with the channel)."""
    if isinstance(url, str):
        url = url.encode()
    lines = [b"HTTP/1.1 %d %s" % (status, reason)]
    lines += [n + b": " + v for n, v in headers if n.lower() not in HOP_BY_HOP]
    if framing == "length":
        lines.append(b"Content-Length: %d" % len(body))
    elif framing == "chunked":
        lines.append(b"Transfer-Encoding: chunked")
    lines.append(b"X-KTL-URL: " + url)
    if sign:
        lines.append(b"X-KTL-Signature: " + signature(body).encode())
    head = b"\r\n".join(lines) + b"\r\n\r\n"
    if framing == "chunked":
        return head + (b"%x\r\n%s\r\n" % (len(body), body) if body else b"") + b"0\r\n\r\n"
    return head + body


def pconf_text(timeout=None, text=None, max_cpps=None, url_cache_timeout=None, extra=()):
    """A PConf acknowledgement's name=value lines (omitted values are left out)."""
    pairs = [("ClientPrefetchTimeout", timeout), ("TextPrefetchingEnabledForClient", text),
             ("MaxTextPrefetchProxyForClient", max_cpps), ("URLCacheTimeoutForClient", url_cache_timeout)]
    pairs += list(extra)
    return b"".join(b"%s=%s\n" % (n.encode(), str(v).encode()) for n, v in pairs if v is not None)


async def fetch(url, timeout=30):
    """(status, reason, headers, body) of a GET of url, straight from its origin."""
    u = urllib.parse.urlsplit(url)
    port = u.port or 80
    path = (u.path or "/") + ("?" + u.query if u.query else "")
    reader, writer = await asyncio.wait_for(asyncio.open_connection(u.hostname, port), timeout)
    try:
        client = h11.Connection(h11.CLIENT)
        writer.write(client.send(h11.Request(method="GET", target=path, headers=[
            ("Host", "%s:%d" % (u.hostname, port)), ("Connection", "close")])))
        writer.write(client.send(h11.EndOfMessage()))
        await writer.drain()
        response, body = None, bytearray()
        while True:
            event = client.next_event()
            if event is h11.NEED_DATA:
                client.receive_data(await asyncio.wait_for(reader.read(65536), timeout))
            elif isinstance(event, h11.Response):
                response = event
            elif isinstance(event, h11.Data):
                body += event.data
            elif isinstance(event, (h11.EndOfMessage, h11.ConnectionClosed)):
                break
        return response.status_code, response.reason, list(response.headers), bytes(body)
    finally:
        writer.close()


class PrefetchHttpChannel(HttpChannel):
    """An HTTP channel that tells the prefetch side about each request it carries."""

    side = None

    async def _exchange(self, conn, request):
        headers = {n.lower(): v for n, v in request.headers}
        target = request.target.decode("latin-1")
        if headers.get(b"x-ktl-prefetch", b"").lower() == b"enabled":
            self.side._log_request(self.id, request)
        pushes = self.side._run_plan(target)
        await super()._exchange(conn, request)
        for url in pushes:
            self.side._spawn(self.side._push_when_released(url))


class PrefetchSide:
    def __init__(self, server):
        self.server = server
        self.requests = []        # prefetch requests: {"channel", "method", "target", "headers"}
        self.pushed = []          # (channel id, url, response length) of each push sent
        self.plans = {}           # page URL -> [(url, flag)]
        self.bodies = {}          # URL -> pushed body (others are fetched from their origin)
        self.options = {}         # URL -> push() options of a planned push
        self._next_channel = PUSH_CHANNEL_BASE
        self._released = None     # asyncio.Event while pushes are held back
        self._inner_factory = server.channel_factory
        server.channel_factory = self._channel

    # ---- set-up (read when the client next connects) ----
    def enable_client_prefetch(self, max_cpps=2, timeout=30, url_cache_timeout=None):
        self.server.script.pconf_reply = pconf_text(timeout=timeout, text=1, max_cpps=max_cpps,
                                                    url_cache_timeout=url_cache_timeout)
        self.server.script.pconf_accepted = 1

    def plan(self, page, urls, bodies=None, options=None):
        """When a browser asks for page, urls [(url, flag)] are announced; the pushed ones
        follow, with the bodies given (else the origin's) and push() options per URL."""
        self.plans[page] = list(urls)
        self.bodies.update(bodies or {})
        self.options.update(options or {})

    def hold(self):
        self.server.call(self._hold)

    def release(self):
        self.server.call(self._release)

    # ---- sending now ----
    def announce(self, urls, compress=False):
        """A URL packet with the lines url TAB flag; returns False without a tunnel."""
        text = b"".join(b"%s\t%d\n" % (u.encode() if isinstance(u, str) else u, flag) for u, flag in urls)
        return self.server.call(self._announce, text, compress)

    def push(self, url, body=None, timeout=30, **response):
        """Pushes one response for url on a channel of its own; returns the channel id.
        response: status, reason, headers, framing, sign, piece (bytes per data packet),
        close (send Close afterwards, default True)."""
        future = asyncio.run_coroutine_threadsafe(self._push(url, body, **response), self.server.loop)
        return future.result(timeout)

    def acks(self):
        return [r["text"] for r in self.server.capture.records
                if r.get("dir") == "in" and r.get("name") == "URLAck"]

    # ---- on the server's loop ----
    def _channel(self, session, channel_id, opened_by):
        if opened_by.get("name") == "OpenIP":
            return self._inner_factory(session, channel_id, opened_by)
        channel = PrefetchHttpChannel(session, channel_id, opened_by)
        channel.side = self
        return channel

    def _log_request(self, channel_id, request):
        record = {"channel": channel_id, "method": request.method.decode(),
                  "target": request.target.decode("latin-1"),
                  "headers": {n.decode("latin-1").lower(): v.decode("latin-1") for n, v in request.headers}}
        self.requests.append(record)
        self.server.capture.add(event="prefetch request", channel=channel_id, target=record["target"])

    def _run_plan(self, target):
        urls = self.plans.get(target)
        if not urls:
            return []
        text = b"".join(b"%s\t%d\n" % (u.encode(), flag) for u, flag in urls)
        self._announce(text, False)
        return [u for u, flag in urls if flag == 0]

    def _announce(self, text, compress):
        session = self.server.current()
        if session is None:
            return False
        session.send(wire.url(text, session.key, compress=compress))
        return True

    def _hold(self):
        if self._released is None:
            self._released = asyncio.Event()

    def _release(self):
        if self._released is not None:
            self._released.set()
            self._released = None

    def _spawn(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        task.add_done_callback(self._report)

    def _report(self, task):
        if not task.cancelled() and task.exception() is not None:
            self.server.capture.add(error="push failed: %r" % task.exception())

    async def _push_when_released(self, url):
        while self._released is not None:
            await self._released.wait()
        await self._push(url, self.bodies.get(url), **self.options.get(url, {}))

    async def _push(self, url, body=None, status=200, reason=b"OK", headers=(), framing="length", sign=True,
                    piece=None, close=True):
        if body is None:
            status, reason, headers, body = await fetch(url)
        session = self.server.current()
        if session is None:
            raise ConnectionError("no tunnel to push on")
        channel_id = self._next_channel
        self._next_channel += 1
        data = pushed_response(url, body, status, reason, headers, framing, sign)
        session.open_server_channel(channel_id)
        step = piece or session.MAX_DATA
        for i in range(0, len(data), step):
            session.send_data(channel_id, data[i:i + step])
            await session.drain()
        if close:
            session.close_channel(channel_id)
        self.pushed.append((channel_id, url, len(data)))
        self.server.capture.add(event="push", channel=channel_id, url=url, length=len(data))
        await session.drain()
        return channel_id
