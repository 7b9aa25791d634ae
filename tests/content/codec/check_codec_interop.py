#!/usr/bin/env python3
"""Checks our codec streams with tools we did not write.

  check_codec_interop.py native  CODEC_TOOL   the native format against the Python reference decoder
  check_codec_interop.py deflate CODEC_TOOL   our deflate entities against Python's zlib
  check_codec_interop.py bzip2   CODEC_TOOL   our escaped bzip2 parts against `bzip2 -d`

The tool runs under Wine in the Windows configuration (ACC_WINDOWS=1, ACC_WINE_RUN).
"""
import bz2
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import native_ref  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import host_path, read_messages, run_tool, write_messages  # noqa: E402


# ---------------------------------------------------------------- corpora

WORDS = ("the of and to in a is that for it as was with be by on not this are or from at which but have an "
         "accelerator connection network browser message window server compression dictionary grammar "
         "page images style script function return var document length index value").split()
TAGS = ['<p>', '</p>\n', '<div class="item">', '</div>\n', '<a href="/page', '">', '</a>', '<li>', '</li>\n',
        '<span style="color:#333">', '</span>', '<br/>\n', '<td>', '</td>', 'function(e){return e;}\n']


def text(size, seed):
    rng = random.Random(seed)
    parts = []
    n = 0
    while n < size:
        r = rng.random()
        if r < 0.12:
            s = rng.choice(TAGS)
        elif r < 0.15:
            s = "%d " % rng.randrange(100000)
        else:
            s = WORDS[int(len(WORDS) * rng.random() ** 3)] + (". " if rng.random() < 0.08 else " ")
        parts.append(s)
        n += len(s)
    return "".join(parts).encode()[:size]


def binary(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    counter = 1000
    while len(out) < size:
        counter += rng.randrange(5)
        out += struct.pack("<IIII", counter, 0x10000 | rng.randrange(4), rng.randrange(256), 0xDEADBEEF)
        if rng.randrange(7) == 0:
            out.append(rng.randrange(256))
    return bytes(out[:size])


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def request_headers(i, rng):
    host = rng.choice(["www.example.org", "news.example.com", "static.example.net", "mail.example.org"])
    path = "/" + "/".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 4))) + rng.choice(
        [".html", ".css", ".js", ".gif", "/"])
    lines = [
        "GET http://%s%s HTTP/1.1" % (host, path),
        "Host: " + host,
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
        "Accept: */*",
        "Accept-Language: en-us",
        "Referer: http://%s/index.html" % host,
        "Cookie: session=%08x; seen=%d" % (rng.getrandbits(32), i),
        "Connection: keep-alive",
    ]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


# ---------------------------------------------------------------- checks

def check_native(tool, tmp):
    failures = 0
    objects = [text(60000, 1), binary(30000, 2), b"x", b"", text(5000, 3), b"\xff" * 300, noise(20000, 4),
               text(1000, 5)]
    objects = [m for m in objects if m]  # an empty write does not make a message
    rng = random.Random(7)
    channel = [request_headers(i, rng) for i in range(250)]
    channel[130] = noise(20000, 8)  # incompressible: raw, then both sides start again
    # A page and its revisits (the Keep case: the stored object primes the model): rules are
    # extended over long stretches, which leave long runs of taken-out entries behind.
    page = text(20000, 21)
    changed = bytearray(page)
    for at in range(997, len(changed), 3989):
        changed[at] ^= 0x20
    revisits = [page, page, bytes(changed), binary(8000, 22), binary(8000, 22)]
    cases = [
        ("objects, variant 1", 1, 2048, -1, 0, objects),
        ("a page and its revisits, variant 1", 1, 2048, -1, 0, revisits),
        ("a page and its revisits, variant 0", 0, 128, -1, 0, revisits),
        ("objects, variant 0", 0, 128, -1, 0, objects),
        ("channel A sequence", 0, 128, 100, 1, channel),
        ("channel B sequence", 0, 128, 200, 1, channel),
    ]
    for name, variant, chunk, limit, reset, messages in cases:
        src = os.path.join(tmp, "in.msgs")
        write_messages(src, messages)
        outs = {}
        for piece in (0, 1):
            dst = os.path.join(tmp, "out%d.msgs" % piece)
            run_tool(tool, "native", variant, chunk, limit, reset, piece, host_path(src), host_path(dst))
            outs[piece] = read_messages(dst)
        if outs[0] != outs[1]:
            print("FAIL %s: whole and one-byte writes give different bytes" % name)
            failures += 1
        side = native_ref.Channel(variant, message_limit=limit, reset_after_raw=bool(reset))
        for i, (packed, plain) in enumerate(zip(outs[0], messages)):
            try:
                got = side.decode(packed)
            except native_ref.DecodeError as e:
                print("FAIL %s: message %d does not decode: %s" % (name, i, e))
                failures += 1
                break
            if got != plain:
                print("FAIL %s: message %d decodes to other bytes (%d vs %d)" % (name, i, len(got), len(plain)))
                failures += 1
                break
        else:
            total_in = sum(map(len, messages))
            total_out = sum(map(len, outs[0]))
            print("ok   %s: %d messages, %d -> %d bytes" % (name, len(messages), total_in, total_out))
    return failures


def check_deflate(tool, tmp):
    entities = [text(70000, 11), text(3000, 12), b"", binary(40000, 13), noise(50000, 14), b"", text(500, 15)]
    src = os.path.join(tmp, "in.msgs")
    dst = os.path.join(tmp, "out.msgs")
    write_messages(src, entities)
    failures = 0
    for piece in (0, 4096):
        run_tool(tool, "deflate", piece, host_path(src), host_path(dst))
        pieces = read_messages(dst)
        d = zlib.decompressobj()
        for i, (packed, plain) in enumerate(zip(pieces, entities)):
            got = d.decompress(packed)
            if got != plain:
                print("FAIL deflate piece %d: entity %d inflates to %d bytes, not %d" % (piece, i, len(got),
                                                                                         len(plain)))
                failures += 1
                break
            if packed and not packed.endswith(b"\x00\x00\xff\xff"):
                print("FAIL deflate piece %d: entity %d does not end with a sync flush point" % (piece, i))
                failures += 1
        else:
            print("ok   deflate piece %d: %d entities" % (piece, len(entities)))
    return failures


def unescape(data):
    out = bytearray()
    it = iter(data)
    for b in it:
        if b == 0x59:
            out.append(next(it))
        elif b == 0x4B:
            out.append(0x0A)
        else:
            out.append(b)
    return bytes(out)


def check_bzip2(tool, tmp):
    parts = [binary(300000, 21), text(100000, 22), noise(50000, 23), b"\n\nK\nY\n", b""]
    failures = 0
    for i, part in enumerate(parts):
        src = os.path.join(tmp, "part")
        esc = os.path.join(tmp, "escaped")
        une = os.path.join(tmp, "unescaped")
        open(src, "wb").write(part)
        run_tool(tool, "bzip2", 5000, host_path(src), host_path(esc), host_path(une))
        escaped = open(esc, "rb").read()
        unescaped = open(une, "rb").read()
        problems = []
        if b"\n" in escaped:
            problems.append("a line feed left in the escaped part")
        if unescape(escaped) != unescaped:
            problems.append("our unescaping differs from the mapping")
        r = subprocess.run(["bzip2", "-d", "-c", une], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if r.returncode != 0 or r.stdout != part:
            problems.append("bzip2 -d does not restore the part (%s)" % r.stderr.decode(errors="replace").strip())
        if bz2.decompress(unescaped) != part:
            problems.append("Python's bz2 does not restore the part")
        if problems:
            print("FAIL bzip2 part %d: %s" % (i, "; ".join(problems)))
            failures += 1
        else:
            print("ok   bzip2 part %d: %d -> %d escaped bytes" % (i, len(part), len(escaped)))
    return failures


def main():
    check, tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="codec-interop-") as tmp:
        failures = {"native": check_native, "deflate": check_deflate, "bzip2": check_bzip2}[check](tool, tmp)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
