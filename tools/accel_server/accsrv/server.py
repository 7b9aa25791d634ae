"""The stand-in accelerator server: an asyncio TCP server speaking the tunnel.

One TunnelSession per tunnel connection. A session reads packets through the
splitter, records each one in the capture log, and dispatches it by type to an
on_<name> method. What the server answers is scripted by its `script` (a test
changes it between connections): the HelloAck's result, constant, version and
texts, silence, redirects, packets sent right after the handshake, the PConf
answer, a response policy for HTTP channels. Tests inject any packet into the
running tunnel with `inject` (XOn, XOff, Close, data for unknown channels,
UpdateToken, CloseTunnel, unsolicited LineSpeed, server-opened channels).

Channels are objects made by the server's channel factory when the client opens
them: the echo channel sends every byte back (the client's loopback tests);
`forwarding_channels` carries HTTP to the origins the requests name and relays
mail channels to their destination.
"""
import asyncio
import json
import os
import struct
import threading
import time
import zlib

from . import wire
from .codecs import ZlibCodec, make_codecs  # noqa: F401 (ZlibCodec is used by tests)
from .splitter import PacketSplitter

MAX_DATA = wire.MAX_PAYLOAD          # data bytes in one type-5 packet
MAX_CDS_DATA = wire.MAX_PAYLOAD - 4  # in one type-6 packet


class CaptureLog:
    """What the server saw and sent, one JSON object per line (tests assert on it, reading
    the file while the server runs)."""

    def __init__(self, path=None):
        self.records = []
        self._lock = threading.Lock()
        self._fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if path else None

    def add(self, **record):
        line = (json.dumps(record, default=_jsonable) + "\n").encode()
        with self._lock:
            self.records.append(record)
            # Records come from the event loop and from its worker threads (an image the encoder
            # refused): each line goes out whole, in one write, never mixed with another.
            while self._fd is not None and line:
                line = line[os.write(self._fd, line):]

    def close(self):
        with self._lock:
            if self._fd is not None:
                os.close(self._fd)
                self._fd = None


def _jsonable(v):
    if isinstance(v, (bytes, bytearray)):
        try:
            return v.decode("ascii")
        except UnicodeDecodeError:
            return v.hex()
    if isinstance(v, tuple):
        return list(v)
    raise TypeError(type(v))


class Script:
    """How the server answers. Every field may be changed while the server runs;
    a new tunnel connection reads the current values."""

    def __init__(self, version=wire.CLIENT_VERSION, texts=(), pconf_reply=b"ClientPrefetchTimeout=30\n"):
        self.ack_result = wire.ACK_OK     # HelloAck result code
        self.constant_ok = True           # False: the HelloAck carries a wrong constant
        self.old_version = None           # version at offsets 4..11 (read when the constant is wrong)
        self.silent = False               # never answer the Hello
        self.redirect_to = None           # dotted IPv4: answer Hellos with a Redirect there...
        self.redirects = None             # ...this many times (None: always)
        self.version = version
        self.texts = texts                # up to four HelloAck texts
        self.after_ack = []               # packets sent right after an accepting HelloAck
        self.pconf_reply = pconf_reply
        self.pconf_accepted = 1
        self.line_speed_delay = 0.0       # seconds before the LineSpeed answer
        self.v5_locks = None              # (video, audio) locks of the V5SettingsAck; None: the levels sent
        self.respond = None               # async policy(channel, request, acceleration, status, reason, headers, chunks)
        self.send_cds = None              # CDS id: HTTP channels answer through that shared codec
        self.memo = None                  # Memo: HTTP responses kept, then answered from memory


class Memo:
    """HTTP responses kept by request (method, target and "X-RQ-1.0" query) while
    recording, and answered again from memory, without the origin or the server's
    own coding, once replaying: how a benchmark leaves the stand-in's share out of
    what it measures. The same request then gets the same bytes, so a replay holds
    for a client whose store asks as it did while recording."""

    def __init__(self):
        self.responses = {}
        self.replaying = False
        self.replayed = 0
        self.missed = 0   # requests the memo did not hold while replaying
        self.seconds = 0.0  # replayed requests' time in the server: from the read that brought them to their answer

    @staticmethod
    def key(request, acceleration):
        return request.method, request.target, acceleration.get("x-rq-1.0")


class Channel:
    """One tunnel channel on the server side. The base drops what it gets."""

    def __init__(self, session, channel_id, opened_by):
        self.session = session
        self.id = channel_id
        self.opened_by = opened_by   # decoded OpenHost/OpenIP fields
        self.received = bytearray()
        self.client_xoff = False     # the client asked us to hold back
        self.closed = False

    def on_data(self, data):
        self.received += data

    def on_cds(self, cds_id, data):
        self.on_data(data)

    def on_close(self, reason):
        self.closed = True

    def on_xoff(self):
        self.client_xoff = True

    def on_xon(self):
        self.client_xoff = False

    def send(self, data):
        self.session.send_data(self.id, data)

    def send_cds(self, cds_id, data):
        self.session.send_cds(self.id, cds_id, data)


class EchoChannel(Channel):
    """Sends every byte back on the same channel: plain data as data packets,
    CDS data re-compressed by the server's own codec of that id."""

    def on_data(self, data):
        super().on_data(data)
        self.send(data)

    def on_cds(self, cds_id, data):
        Channel.on_data(self, data)
        self.send_cds(cds_id, data)

    def on_close(self, reason):
        super().on_close(reason)
        self.session.send(wire.close(self.id, 0))


def accelerated_server(settings, **kw):
    """The full stand-in: channels forwarded to origins, mail channels decoded and
    relayed to their mail servers, the own engine through the native helper when it
    is built, and the "X-RQ-1.0" answers of verbs.py."""
    from .mailrelay import mail_channels
    from .native import NativeError, NativeHelper
    from .verbs import AcceleratedResponder
    try:
        native = NativeHelper()
    except NativeError:
        native = None
    server = TunnelServer(settings, channel_factory=mail_channels, native=native, **kw)
    server.script.respond = AcceleratedResponder(native, server.capture)
    return server


def forwarding_channels(session, channel_id, opened_by):
    """HTTP channels go to the origins their requests name, OpenIP channels to their destination."""
    from .http_channel import HttpChannel
    from .relay_channel import RelayChannel
    if opened_by.get("name") == "OpenIP":
        return RelayChannel(session, channel_id, opened_by)
    return HttpChannel(session, channel_id, opened_by)


class TunnelSession:
    MAX_DATA = MAX_DATA

    def __init__(self, server, reader, writer):
        self.server = server
        self.reader = reader
        self.writer = writer
        self.splitter = PacketSplitter()
        self.key = b""
        self.user = None
        self.channels = {}          # open channels by id
        self.opened = {}            # every channel this tunnel opened, closed ones too
        self.server_opened = set()  # ids the server opened
        self.codecs = {}            # CDS id -> codec, made at the handshake
        self.handshaken = False
        self.hellos = 0
        self.done = False
        self.read_at = time.monotonic()

    # ---- sending ----
    def send(self, packets):
        """Sends one packet or several laid end to end; each is recorded."""
        pos = 0
        while pos + wire.HEADER_LEN <= len(packets):
            end = pos + wire.HEADER_LEN + wire.parse_header(packets[pos:pos + wire.HEADER_LEN])[2]
            self.server.capture.add(dir="out", **_summary(packets[pos:end], self.key))
            pos = end
        self.writer.write(packets)

    async def drain(self):
        try:
            await self.writer.drain()
        except ConnectionError:
            self.done = True

    def send_data(self, channel_id, data):
        for i in range(0, max(len(data), 1), MAX_DATA):
            piece = data[i:i + MAX_DATA]
            if piece:
                self.send(wire.data(channel_id, piece))

    def send_cds(self, channel_id, cds_id, data):
        codec = self.codecs.get(cds_id)
        if codec is None:
            self.send_data(channel_id, data)
            return
        packed = codec.compress(data)
        if len(packed) > MAX_CDS_DATA and codec.kind != "deflate":
            self.server.capture.add(error="a message's coding does not fit one CDS packet", length=len(packed))
        for i in range(0, len(packed), MAX_CDS_DATA):
            self.send(wire.cds(channel_id, cds_id, packed[i:i + MAX_CDS_DATA]))

    def close_channel(self, channel_id):
        """The server ends a channel: its Close packet, and the channel is forgotten."""
        if self.channels.pop(channel_id, None) is not None and not self.done:
            self.send(wire.close(channel_id, 0))

    # ---- reading ----
    async def run(self):
        try:
            while not self.done:
                chunk = await self.reader.read(65536)
                self.read_at = time.monotonic()  # when the bytes dispatched below came in
                if not chunk:
                    break
                try:
                    packets = self.splitter.feed(chunk)
                except wire.WireError as e:
                    self.server.capture.add(dir="in", error=str(e))
                    break
                for ptype, channel, payload in packets:
                    self.dispatch(ptype, channel, payload)
                await self.drain()
        except ConnectionError:
            pass
        finally:
            for ch in list(self.channels.values()):
                ch.on_close(0)
            for codec in self.codecs.values():
                codec.close()
            self.server.capture.add(event="tunnel closed")
            self.writer.close()

    def dispatch(self, ptype, channel, payload):
        try:
            fields = wire.decode(ptype, channel, payload, self.key)
        except wire.WireError as e:
            self.server.capture.add(dir="in", type=ptype, channel=channel, error=str(e))
            self.done = True
            return
        self.server.capture.add(dir="in", **_fields_for_log(fields))
        if ptype not in wire.FROM_CLIENT:
            self.server.capture.add(error="client sent a server-only packet", type=ptype)
            return
        handler = getattr(self, "on_" + fields["name"], None)
        if handler:
            handler(fields)

    # ---- handlers ----
    def on_Hello(self, f):
        s = self.server
        script = s.script
        self.hellos += 1
        s.hellos += 1
        self.user = f["user"]
        self.key = f["password"]
        if script.silent:
            return
        if script.redirect_to and (script.redirects is None or s.redirects_sent < script.redirects):
            s.redirects_sent += 1
            self.send(wire.redirect(script.redirect_to))
            return
        if f["constant"] != s.settings.hello_constant:
            result = wire.ACK_MAJOR
        elif s.accounts is not None and s.accounts.get(f["user"]) != f["password"]:
            result = wire.ACK_AUTH
        else:
            result = script.ack_result
        self.handshaken = result in (wire.ACK_OK, wire.ACK_MINOR)
        version = script.version if script.constant_ok else (3, 0, 0)
        if self.handshaken:
            # Both ends make their shared codecs afresh at every handshake.
            for codec in self.codecs.values():
                codec.close()
            self.codecs = make_codecs(version, s.native_factory, s.cds_ids)
        constant = s.settings.helloack_constant if script.constant_ok else s.settings.helloack_constant ^ 0x5A5A5A5A
        self.send(wire.hello_ack(result, constant, script.version, old_version=script.old_version,
                                 texts=script.texts))
        if self.handshaken:
            for packet in script.after_ack:
                self.send(packet)

    def _open(self, f):
        cid = f["channel"]
        if cid in self.channels:
            if cid in self.server_opened:
                return  # the client's proxy for a channel the server opened says so too
            self.server.capture.add(error="channel opened twice", channel=cid)
            return
        ch = self.server.channel_factory(self, cid, f)
        self.channels[cid] = ch
        self.opened[cid] = ch

    on_OpenHost = _open
    on_OpenIP = _open

    def on_Data(self, f):
        ch = self.channels.get(f["channel"])
        if ch:
            ch.on_data(f["data"])
        else:
            self.server.capture.add(event="data for a channel not open", channel=f["channel"])

    def on_CDS(self, f):
        ch = self.channels.get(f["channel"])
        codec = self.codecs.get(f["cds_id"])
        if ch is None or codec is None:
            self.server.capture.add(error="CDS for unknown channel or codec", channel=f["channel"],
                                    cds_id=f["cds_id"])
            return
        try:
            plain = codec.decompress(f["data"])
        except Exception as e:  # a codec that cannot follow the client's stream
            self.server.capture.add(error="CDS decoding failed: %s" % e, channel=f["channel"], cds_id=f["cds_id"])
            return
        self.server.capture.add(event="cds", channel=f["channel"], cds_id=f["cds_id"], codec=codec.kind,
                                plain=bytes(plain))
        ch.on_cds(f["cds_id"], plain)

    def on_Close(self, f):
        ch = self.channels.pop(f["channel"], None)
        if ch:
            ch.on_close(f["reason"])

    def on_XOn(self, f):
        ch = self.channels.get(f["channel"])
        if ch:
            ch.on_xon()

    def on_XOff(self, f):
        ch = self.channels.get(f["channel"])
        if ch:
            ch.on_xoff()

    def on_Ping(self, f):
        self.send(wire.pong())

    def on_CloseTunnel(self, f):
        self.done = True

    def on_LineSpeedRequest(self, f):
        delay = self.server.script.line_speed_delay
        if delay:
            asyncio.get_running_loop().call_later(delay, self.send, wire.line_speed(f["size"]))
        else:
            self.send(wire.line_speed(f["size"]))

    def on_PConf(self, f):
        s = self.server.script
        self.send(wire.pconf_ack(s.pconf_reply, self.key, s.pconf_accepted))

    def on_V5Settings(self, f):
        locks = self.server.script.v5_locks
        if locks is None:
            locks = (f["first"], f["second"])
        self.send(wire.v5_settings_ack(*(1 if lock else 0 for lock in locks)))

    # ---- injections ----
    def open_server_channel(self, channel_id, kind=wire.KIND_HTTP):
        """Opens a channel from the server side (a pushed response's channel)."""
        self.server_opened.add(channel_id)
        self.channels[channel_id] = Channel(self, channel_id, {"name": "OpenHost", "kind": kind})
        self.opened[channel_id] = self.channels[channel_id]
        self.send(wire.open_host(channel_id, kind, 0))


def _summary(packet, key):
    version, ptype, length, channel = wire.parse_header(packet)
    try:
        return _fields_for_log(wire.decode(ptype, channel, packet[8:], key))
    except wire.WireError as e:
        return {"type": ptype, "channel": channel, "error": str(e)}


def _fields_for_log(fields):
    # Channel bytes are logged by length and CRC only, passwords not at all.
    out = dict(fields)
    if "password" in out:
        out["password"] = "<%d bytes>" % len(out["password"])
    if "data" in out:
        d = out.pop("data")
        out["data_crc"] = zlib.crc32(d)
    if out.get("type") == wire.LINE_SPEED:
        out.pop("text", None)
    return out


class TunnelServer:
    def __init__(self, settings, channel_factory=EchoChannel, capture_path=None, accounts=None,
                 version=wire.CLIENT_VERSION, texts=(), cds_ids=(0, 1, 2),
                 pconf_reply=b"ClientPrefetchTimeout=30\n", native_factory=None, native=None):
        self.settings = settings
        self.channel_factory = channel_factory
        self.capture = CaptureLog(capture_path)
        self.accounts = accounts     # {user: password} or None to take anyone
        self.script = Script(version, texts, pconf_reply)
        self.cds_ids = cds_ids
        self.native = native         # NativeHelper: own-engine channels and bodies
        if native_factory is None and native is not None:
            from .native import NativeChannelCodec
            native_factory = lambda limit: NativeChannelCodec(native, limit)  # noqa: E731
        self.native_factory = native_factory
        self.sessions = []
        self.hellos = 0
        self.redirects_sent = 0
        self._server = None
        self.loop = None

    # Older callers set these directly.
    @property
    def version(self):
        return self.script.version

    @property
    def texts(self):
        return self.script.texts

    @property
    def pconf_reply(self):
        return self.script.pconf_reply

    async def start(self, host="127.0.0.1", port=0):
        self.loop = asyncio.get_running_loop()
        self._server = await asyncio.start_server(self._accept, host, port)
        return self._server.sockets[0].getsockname()[1]

    async def _accept(self, reader, writer):
        session = TunnelSession(self, reader, writer)
        self.sessions.append(session)
        self.capture.add(event="tunnel accepted")
        await session.run()

    def current(self):
        """The newest tunnel session that is still running, or None."""
        for s in reversed(self.sessions):
            if not s.done and not s.writer.is_closing():
                return s
        return None

    def inject(self, packet):
        """Sends raw packet bytes on the current tunnel (callable from any thread)."""
        def send():
            s = self.current()
            if s is not None:
                s.send(packet)
        self.loop.call_soon_threadsafe(send)

    def call(self, fn, *args):
        """Runs fn(*args) on the server's loop and returns its result (from another thread)."""
        async def run():
            return fn(*args)
        return asyncio.run_coroutine_threadsafe(run(), self.loop).result(10)

    async def close(self):
        if self._server:
            self._server.close()
            await self._server.wait_closed()
        for s in self.sessions:
            s.done = True
            s.writer.close()
        if self.native is not None:
            self.native.close()
        close = getattr(self.script.respond, "close", None)
        if close is not None:
            close()
        self.capture.close()


def u32(b, offset=0):
    return struct.unpack_from(">I", b, offset)[0]
