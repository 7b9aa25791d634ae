"""The stand-in accelerator server: an asyncio TCP server speaking the tunnel.

One TunnelSession per tunnel connection. A session reads packets through the
splitter, records each one in the capture log, and dispatches it by type to an
on_<name> method; subclasses (or the session's `hooks`) change any answer.
Channels are objects made by the server's channel factory when the client
opens them; the echo channel of this module sends every byte back on the same
channel, which is what the client's loopback tests need. Channels forwarded to
origin servers, the shared codecs and scripted injections plug in at the same
places.
"""
import asyncio
import json
import struct
import zlib

from . import wire
from .splitter import PacketSplitter

MAX_DATA = wire.MAX_PAYLOAD          # data bytes in one type-5 packet
MAX_CDS_DATA = wire.MAX_PAYLOAD - 4  # in one type-6 packet


class CaptureLog:
    """What the server saw and sent, one JSON object per line (tests assert on it)."""

    def __init__(self, path=None):
        self.records = []
        self._file = open(path, "a", buffering=1) if path else None

    def add(self, **record):
        self.records.append(record)
        if self._file:
            self._file.write(json.dumps(record, default=_jsonable) + "\n")

    def close(self):
        if self._file:
            self._file.close()
            self._file = None


def _jsonable(v):
    if isinstance(v, (bytes, bytearray)):
        try:
            return v.decode("ascii")
        except UnicodeDecodeError:
            return v.hex()
    if isinstance(v, tuple):
        return list(v)
    raise TypeError(type(v))


class ZlibCodec:
    """A shared channel codec of the zlib kind: one deflate and one inflate
    stream that live as long as the tunnel, each packet sync-flushed."""

    def __init__(self):
        self.deflater = zlib.compressobj(9)
        self.inflater = zlib.decompressobj()

    def compress(self, data):
        return self.deflater.compress(data) + self.deflater.flush(zlib.Z_SYNC_FLUSH)

    def decompress(self, data):
        return self.inflater.decompress(data)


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


class TunnelSession:
    def __init__(self, server, reader, writer):
        self.server = server
        self.reader = reader
        self.writer = writer
        self.splitter = PacketSplitter()
        self.key = b""
        self.user = None
        self.channels = {}          # open channels by id
        self.opened = {}            # every channel this tunnel opened, closed ones too
        self.codecs = {}            # CDS id -> ZlibCodec, made at the handshake
        self.handshaken = False
        self.done = False

    # ---- sending ----
    def send(self, packet):
        self.server.capture.add(dir="out", **_summary(packet, self.key))
        self.writer.write(packet)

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
        for i in range(0, len(packed), MAX_CDS_DATA):
            self.send(wire.cds(channel_id, cds_id, packed[i:i + MAX_CDS_DATA]))

    # ---- reading ----
    async def run(self):
        try:
            while not self.done:
                chunk = await self.reader.read(65536)
                if not chunk:
                    break
                try:
                    packets = self.splitter.feed(chunk)
                except wire.WireError as e:
                    self.server.capture.add(dir="in", error=str(e))
                    break
                for ptype, channel, payload in packets:
                    self.dispatch(ptype, channel, payload)
                await self.writer.drain()
        finally:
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
        self.user = f["user"]
        self.key = f["password"]
        if f["constant"] != s.settings.hello_constant:
            result = wire.ACK_MAJOR
        elif s.accounts is not None and s.accounts.get(f["user"]) != f["password"]:
            result = wire.ACK_AUTH
        else:
            result = wire.ACK_OK
        self.handshaken = result in (wire.ACK_OK, wire.ACK_MINOR)
        if self.handshaken:
            # Both ends make their shared codecs afresh at every handshake.
            self.codecs = {cds_id: ZlibCodec() for cds_id in s.cds_ids}
        self.send(wire.hello_ack(result, s.settings.helloack_constant, s.version, texts=s.texts))

    def _open(self, f):
        if f["channel"] in self.channels:
            self.server.capture.add(error="channel opened twice", channel=f["channel"])
            return
        ch = self.server.channel_factory(self, f["channel"], f)
        self.channels[f["channel"]] = ch
        self.opened[f["channel"]] = ch

    on_OpenHost = _open
    on_OpenIP = _open

    def on_Data(self, f):
        ch = self.channels.get(f["channel"])
        if ch:
            ch.on_data(f["data"])

    def on_CDS(self, f):
        ch = self.channels.get(f["channel"])
        codec = self.codecs.get(f["cds_id"])
        if ch is None or codec is None:
            self.server.capture.add(error="CDS for unknown channel or codec", channel=f["channel"],
                                    cds_id=f["cds_id"])
            return
        ch.on_cds(f["cds_id"], codec.decompress(f["data"]))

    def on_Close(self, f):
        ch = self.channels.pop(f["channel"], None)
        if ch:
            ch.on_close(f["reason"])

    def on_XOn(self, f):
        ch = self.channels.get(f["channel"])
        if ch:
            ch.client_xoff = False

    def on_XOff(self, f):
        ch = self.channels.get(f["channel"])
        if ch:
            ch.client_xoff = True

    def on_Ping(self, f):
        self.send(wire.pong())

    def on_CloseTunnel(self, f):
        self.done = True

    def on_LineSpeedRequest(self, f):
        self.send(wire.line_speed(f["size"]))

    def on_PConf(self, f):
        self.send(wire.pconf_ack(self.server.pconf_reply, self.key, 1))

    def on_V5Settings(self, f):
        self.send(wire.v5_settings_ack(1 if f["first"] else 0, 1 if f["second"] else 0))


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
                 pconf_reply=b"ClientPrefetchTimeout=30\n"):
        self.settings = settings
        self.channel_factory = channel_factory
        self.capture = CaptureLog(capture_path)
        self.accounts = accounts     # {user: password} or None to take anyone
        self.version = version
        self.texts = texts
        self.cds_ids = cds_ids
        self.pconf_reply = pconf_reply
        self.sessions = []
        self._server = None

    async def start(self, host="127.0.0.1", port=0):
        self._server = await asyncio.start_server(self._accept, host, port)
        return self._server.sockets[0].getsockname()[1]

    async def _accept(self, reader, writer):
        session = TunnelSession(self, reader, writer)
        self.sessions.append(session)
        self.capture.add(event="tunnel accepted")
        await session.run()

    async def close(self):
        if self._server:
            self._server.close()
            await self._server.wait_closed()
        self.capture.close()


def u32(b, offset=0):
    return struct.unpack_from(">I", b, offset)[0]
