"""Incremental packet reader: feed it a byte stream in pieces of any size."""
from . import wire


class PacketSplitter:
    """Collects bytes and hands out whole packets as (type, channel, payload).

    A wrong version byte or an unknown type raises wire.WireError: the stream
    cannot be followed past it.
    """

    def __init__(self):
        self._buf = bytearray()

    def feed(self, data):
        self._buf += data
        out = []
        while len(self._buf) >= wire.HEADER_LEN:
            version, ptype, length, channel = wire.parse_header(self._buf)
            if version != wire.VERSION:
                raise wire.WireError("packet version %d" % version)
            if ptype not in wire.TYPES:
                raise wire.WireError("packet type %d" % ptype)
            end = wire.HEADER_LEN + length
            if len(self._buf) < end:
                break
            out.append((ptype, channel, bytes(self._buf[wire.HEADER_LEN:end])))
            del self._buf[:end]
        return out

    @property
    def pending(self):
        """Bytes held that do not yet make a whole packet."""
        return len(self._buf)
