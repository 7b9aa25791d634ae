"""The shared channel codecs of the tunnel (CDS ids 0, 1, 2 for channels A, B, C).

Which codec a channel uses follows from the server's protocol version, the same
way the client computes it: feature flags 21 below 3, 149 for 3.0 and 3.1, 191
for later 3.x, 255 above 3; per channel a deflate bit (wins) and an own-engine
bit. Each codec has one compressor and one decompressor that keep their state
for the whole tunnel connection; both ends make them afresh at the handshake.
"""
import zlib

CHANNELS = {  # cds id: (deflate bit, own-engine bit, own-engine message limit)
    0: (0x02, 0x01, 100),
    1: (0x08, 0x04, 200),
    2: (0x20, 0x10, 100),
}


def feature_flags(version):
    major, minor = version[0], version[1]
    if major < 3:
        return 21
    if major > 3:
        return 255
    return 149 if minor < 2 else 191


class ZlibCodec:
    """Deflate in the zlib format; every entity ends with a sync flush point."""
    kind = "deflate"

    def __init__(self):
        self.deflater = zlib.compressobj(9)
        self.inflater = zlib.decompressobj()

    def compress(self, data):
        return self.deflater.compress(data) + self.deflater.flush(zlib.Z_SYNC_FLUSH)

    def decompress(self, data, final=True):
        return self.inflater.decompress(data)

    def close(self):
        pass


def make_codecs(version, native_factory=None, ids=(0, 1, 2)):
    """CDS id -> codec for a server of this version; channels without a codec are left out.
    native_factory(message_limit) makes an own-engine codec (None: such channels have none)."""
    flags = feature_flags(version)
    out = {}
    for cds_id in ids:
        deflate_bit, native_bit, limit = CHANNELS[cds_id]
        if flags & deflate_bit:
            out[cds_id] = ZlibCodec()
        elif flags & native_bit and native_factory is not None:
            out[cds_id] = native_factory(limit)
    return out
