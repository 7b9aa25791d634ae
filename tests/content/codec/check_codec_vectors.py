#!/usr/bin/env python3
"""Coding vectors of the native format: the codings a change to how the engine keeps its
model must leave byte for byte as they are.

  check_codec_vectors.py CODEC_TOOL            codes every vector, compares with `cmp` against the
                                               stored codings, and decodes the stored codings back
  check_codec_vectors.py CODEC_TOOL --write    stores the codings the tool gives now

The bodies come from a generator of our own (a 32-bit xorshift), so they are the same on every
machine and Python; only the codings are stored, in vectors/. The tool runs under Wine in the
Windows configuration (ACC_WINDOWS=1, ACC_WINE_RUN).
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import host_path, read_messages, run_tool, write_messages  # noqa: E402
from check_codec_interop import TAGS, WORDS  # noqa: E402

VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vectors")
RAW_TEST_BYTES = 16384  # past this many bytes an incompressible message goes raw


class Bytes:
    def __init__(self, seed):
        self.x = seed or 1

    def next(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x
        return x

    def below(self, n):
        return self.next() % n


def text(size, seed):
    """Markup and words with a skewed choice: many rules, long extensions, busy contexts."""
    g = Bytes(seed)
    out = []
    n = 0
    while n < size:
        r = g.below(100)
        if r < 12:
            s = TAGS[g.below(len(TAGS))]
        elif r < 15:
            s = "%d " % g.below(100000)
        else:
            u = g.below(1000) / 1000.0
            s = WORDS[int(len(WORDS) * u ** 3)] + (". " if g.below(100) < 8 else " ")
        out.append(s)
        n += len(s)
    return "".join(out).encode()[:size]


def noise(size, seed):
    g = Bytes(seed)
    return bytes(g.next() & 0xFF for _ in range(size))


def records(size, seed):
    """Short binary records with a slowly rising counter: thousands of nodes, and contexts with
    hundreds of numbers (more groups than a fresh table has)."""
    g = Bytes(seed)
    out = bytearray()
    counter = 1000
    while len(out) < size:
        counter += g.below(3)
        out += counter.to_bytes(4, "little") + bytes([g.below(4), 0xEF, 0xBE, 0x00])
    return bytes(out[:size])


def headers(i, g):
    host = ["www.example.org", "news.example.com", "static.example.net"][g.below(3)]
    path = "/" + "/".join(WORDS[g.below(len(WORDS))] for _ in range(1 + g.below(3)))
    return ("GET http://%s%s HTTP/1.1\r\nHost: %s\r\nAccept: */*\r\nCookie: s=%08x; n=%d\r\n\r\n"
            % (host, path, host, g.next(), i)).encode()


def cases():
    """(name, kind, arguments): each coded as the engine's users code it."""
    below = noise(8000, 31)
    above = noise(RAW_TEST_BYTES + 600, 32)
    assert len(below) < RAW_TEST_BYTES < len(above)
    g = Bytes(33)
    channel = [headers(i, g) for i in range(30)]
    channel[12] = noise(RAW_TEST_BYTES + 200, 34)  # raw, then both sides start again
    limit = noise(15500, 35)
    visits = [text(9000, 41), text(6000, 41) + text(3000, 42), text(5000, 41)[::-1] + text(4000, 43)]
    return [
        # Per-object bodies (variant 1), each on a model of its own.
        ("text-40k", "object", [text(40000, 11)]),
        ("text-small", "object", [text(700, 12)]),
        ("records-30k", "object", [records(30000, 13)]),
        ("noise-below-raw", "object", [below]),
        ("noise-above-raw", "object", [above]),
        # One model over several messages: variant 1 and the channels' variant 0.
        ("variant1-sequence", "sequence", (1, 2048, -1, 0, [text(5000, 21), below[:3000], text(5000, 22)])),
        ("variant0-sequence", "sequence", (0, 128, -1, 0, [text(20000, 23), records(8000, 24), below[:3000]])),
        ("channel-a", "sequence", (0, 128, 100, 1, channel)),
        # A Save and then Keep after Keep: every Keep is coded on the model of the stored object
        # and decoded by a decoder primed with it; the store then holds the body coded afresh.
        ("keep-after-keep", "keep", visits),
        # The same revisits with the model built by encoding the text and handed to the decoder.
        ("keep-handed-over", "handover", visits),
        # A dictionary that leaves the model a few hundred nodes short of the creation limit: the
        # next message reaches it and goes on with the grammar frozen.
        ("handed-over-to-the-limit", "handover", [limit, noise(3000, 36) + limit[2000:6000] + noise(500, 37)]),
    ]


class Run:
    def __init__(self, tool, tmp):
        self.tool = tool
        self.tmp = tmp
        self.serial = 0

    def path(self, stem):
        self.serial += 1
        return os.path.join(self.tmp, "%s-%d" % (stem, self.serial))

    def pack(self, variant, chunk, limit, reset, messages, dictionary=None, piece=0):
        src, dst = self.path("in.msgs"), self.path("out.msgs")
        write_messages(src, messages)
        extra = []
        if dictionary is not None:
            extra = [host_path(self.write(dictionary))]
        run_tool(self.tool, "native", variant, chunk, limit, reset, piece, host_path(src), host_path(dst), *extra)
        return read_messages(dst)

    def unpack(self, variant, chunk, limit, reset, messages, dictionary=None, mode=0, piece=0):
        src, dst = self.path("in.msgs"), self.path("out.msgs")
        write_messages(src, messages)
        extra = []
        if dictionary is not None:
            extra = [host_path(self.write(dictionary)), mode]
        run_tool(self.tool, "unpack", variant, chunk, limit, reset, piece, host_path(src), host_path(dst), *extra)
        return read_messages(dst)

    def write(self, data):
        p = self.path("dictionary")
        with open(p, "wb") as f:
            f.write(data)
        return p


def code(run, kind, args):
    """The codings of one vector, and a check that decodes a list of codings back to the bodies."""
    if kind == "object":
        coded = [run.pack(1, 2048, -1, 0, [body])[0] for body in args]
        return coded, lambda got: [run.unpack(1, 2048, -1, 0, [c])[0] for c in got] == args
    if kind == "sequence":
        variant, chunk, limit, reset, messages = args
        coded = run.pack(variant, chunk, limit, reset, messages)
        return coded, lambda got: run.unpack(variant, chunk, limit, reset, got) == messages
    if kind == "keep":
        # stored(0), then per revisit: the Keep coding, and the body coded afresh for the store
        coded = [run.pack(1, 2048, -1, 0, [args[0]])[0]]
        for before, body in zip(args, args[1:]):
            coded.append(run.pack(1, 2048, -1, 0, [before, body])[1])
            coded.append(run.pack(1, 2048, -1, 0, [body])[0])

        def check(got):
            stored = got[0]
            for i, body in enumerate(args[1:]):
                keep, fresh = got[1 + 2 * i], got[2 + 2 * i]
                if run.unpack(1, 2048, -1, 0, [keep], dictionary=stored, piece=333) != [body]:
                    return False
                if run.unpack(1, 2048, -1, 0, [fresh]) != [body]:
                    return False
                stored = fresh
            return True
        return coded, check
    if kind == "handover":
        coded = [run.pack(1, 2048, -1, 0, [body], dictionary=before)[0] for before, body in zip(args, args[1:])]
        return coded, lambda got: all(
            run.unpack(1, 2048, -1, 0, [c], dictionary=before, mode=1) == [body]
            for c, before, body in zip(got, args, args[1:]))
    raise ValueError(kind)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = sys.argv[1]
    writing = "--write" in sys.argv[2:]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="codec-vectors-") as tmp:
        run = Run(tool, tmp)
        for name, kind, args in cases():
            stored = os.path.join(VECTORS, name + ".msgs")
            coded, decodes = code(run, kind, args)
            now = os.path.join(tmp, name + ".msgs")
            write_messages(now, coded)
            if writing:
                os.makedirs(VECTORS, exist_ok=True)
                shutil.copyfile(now, stored)
                print("wrote %s: %d codings, %d bytes" % (name, len(coded), os.path.getsize(stored)))
                continue
            if not os.path.exists(stored):
                print("FAIL %s: no stored coding" % name)
                failures += 1
                continue
            same = subprocess.run(["cmp", stored, now], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if same.returncode != 0:
                print("FAIL %s: the coding differs from the stored one: %s" % (name, same.stdout.decode().strip()))
                failures += 1
            # The stored codings decode back to the bodies, whatever the coder gives now.
            if not decodes(read_messages(stored)):
                print("FAIL %s: the stored coding does not decode back to the body" % name)
                failures += 1
            elif same.returncode == 0:
                print("ok   %s: %d codings, %d bytes" % (name, len(coded), os.path.getsize(stored)))
    if failures:
        sys.exit("%d vector check(s) failed" % failures)


if __name__ == "__main__":
    main()
