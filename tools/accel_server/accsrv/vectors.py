"""Packet streams made by the stand-in's codec for the client's tests.

A random stream mixes data packets of several channels, CDS packets (id 0
compressed by one shared zlib stream, id 9 with no decompressor on the client)
and every control packet the server sends. Written out as:
  stream    the tunnel bytes
  control   what the client's header reader must collect: control packets whole,
            data headers (8 bytes), CDS headers with their id (12 bytes)
  ch<id>    the bytes channel <id> must receive (CDS data decompressed,
            data of CDS id 9 dropped)
  channels  the channel ids, one line
"""
import os
import random
import struct
import zlib

from . import wire

KEY = b"pw"
CHANNELS = (100, 101, 102, 4000000000)
ZLIB_ID = 0
UNKNOWN_ID = 9


def _text(rng, n):
    words = [b"tunnel", b"channel", b"<html>", b"</div>", b"GET / HTTP/1.1\r\n", b"Content-Length: ",
             b"accelerator", b" ", b"\n", b"0123456789"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
    return bytes(out[:n])


def _blob(rng, n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def _control(rng):
    kind = rng.randrange(14)
    if kind == 0:
        return wire.ping()
    if kind == 1:
        return wire.pong()
    if kind == 2:
        return wire.xon(rng.choice(CHANNELS))
    if kind == 3:
        return wire.xoff(rng.choice(CHANNELS))
    if kind == 4:
        return wire.close(rng.choice(CHANNELS), 0)
    if kind == 5:
        return wire.open_host(rng.randrange(1000, 2000), 1, 80, b"h%d.example" % rng.randrange(100))
    if kind == 6:
        return wire.open_ip(rng.randrange(1000, 2000), 2, 110, "10.0.0.%d" % rng.randrange(256))
    if kind == 7:
        return wire.hello_ack(0, 0xA61C5D07, (3, 3, 7), texts=(b"hi", b"there"))
    if kind == 8:
        return wire.redirect("10.9.8.7")
    if kind == 9:
        return wire.close_tunnel(2)
    if kind == 10:
        return wire.line_speed(rng.randrange(0, 3000))
    if kind == 11:
        lines = b"".join(b"http://e.example/%d.gif\t0\n" % i for i in range(rng.randrange(1, 60)))
        return wire.url(lines, KEY, compress=rng.random() < 0.5)
    if kind == 12:
        return wire.pconf_ack(b"ClientPrefetchTimeout=30\n", KEY, 1)
    return wire.v5_settings_ack(1, 1) if rng.random() < 0.5 else wire.update_token()


def random_stream(seed, packets=300, big=True):
    rng = random.Random(seed)
    deflater = zlib.compressobj(6)
    stream = bytearray()
    control = bytearray()
    channels = {c: bytearray() for c in CHANNELS}
    for _ in range(packets):
        roll = rng.random()
        ch = rng.choice(CHANNELS)
        if roll < 0.40:
            n = rng.choice((0, 1, rng.randrange(2, 400), rng.randrange(400, 4000)))
            if big and rng.random() < 0.02:
                n = wire.MAX_PAYLOAD
            payload = _blob(rng, n)
            p = wire.data(ch, payload)
            stream += p
            control += p[:8]
            channels[ch] += payload
        elif roll < 0.55:
            plain = _text(rng, rng.randrange(1, 20000))
            packed = deflater.compress(plain) + deflater.flush(zlib.Z_SYNC_FLUSH)
            for i in range(0, len(packed), wire.MAX_PAYLOAD - 4):
                p = wire.cds(ch, ZLIB_ID, packed[i:i + wire.MAX_PAYLOAD - 4])
                stream += p
                control += p[:12]
            channels[ch] += plain
        elif roll < 0.60:
            p = wire.cds(ch, UNKNOWN_ID, _blob(rng, rng.randrange(0, 3000)))
            stream += p
            control += p[:12]
        else:
            p = _control(rng)
            stream += p
            control += p
    return bytes(stream), bytes(control), {c: bytes(d) for c, d in channels.items()}


def write_random_set(directory, seed, **kw):
    stream, control, channels = random_stream(seed, **kw)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "stream"), "wb") as f:
        f.write(stream)
    with open(os.path.join(directory, "control"), "wb") as f:
        f.write(control)
    for c, d in channels.items():
        with open(os.path.join(directory, "ch%d" % c), "wb") as f:
            f.write(d)
    with open(os.path.join(directory, "channels"), "w") as f:
        f.write(" ".join(str(c) for c in channels) + "\n")


def write_url_set(directory, seed, count=20):
    """URL packets (compressed by Python's zlib or not) and their texts, each
    text preceded by its length as a big-endian u32."""
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    stream = bytearray()
    texts = bytearray()
    for i in range(count):
        lines = b"".join(b"http://site%d.example/p/%d.html\t%d\n" % (i, k, rng.randrange(2))
                         for k in range(rng.randrange(1, 400)))
        compress = i % 2 == 0
        stream += wire.url(lines, KEY, compress=compress, level=rng.choice((1, 6, 9)))
        texts += struct.pack(">I", len(lines)) + lines
    with open(os.path.join(directory, "stream"), "wb") as f:
        f.write(stream)
    with open(os.path.join(directory, "texts"), "wb") as f:
        f.write(texts)
