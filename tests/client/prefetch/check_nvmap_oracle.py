#!/usr/bin/env python3
"""The C++ NVMAP parser against the Python reference reading: the seed corpus,
the fuzzer's corpus when a fuzz run left one, and a few thousand generated
texts made of the format's own pieces."""
import json
import os
import random
import struct
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import nvmap_reference  # noqa: E402

dump = sys.argv[1]
corpus_dirs = [os.path.join(here, "nvmap-fuzz-seeds")] + sys.argv[2:]

texts = []
for d in corpus_dirs:
    if os.path.isdir(d):
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as f:
                texts.append(f.read())

rng = random.Random(20261216)
pieces = ["|", ";", "^", " ", "\t", "\r\n", ",", "t", "url", "cookie", "header", "notification",
          "mailbox_status", "name", "value", "domains", "prefetch_only", "path", "expires", "content-type",
          "required", "url_type", "type", "new_messages", "true", "TRUE", "root", "false", "-", "12",
          "99999999999", "a.com", "x", "Cookie", "Authorization", "\xe9", "\x00", "7"]
for _ in range(4000):
    texts.append("".join(rng.choice(pieces) for _ in range(rng.randint(0, 40))).encode("latin-1"))
# Well-formed records with shuffled fields.
for _ in range(1000):
    kind = rng.choice(list(nvmap_reference.SCHEMA))
    fields = [(n, rng.choice(["v", " a , b ", "true", "root", "-4z", ""])) for n, _, _ in nvmap_reference.SCHEMA[kind]]
    rng.shuffle(fields)
    fields = [f for f in fields if rng.random() < 0.9]
    texts.append("|".join(["t^" + kind + "".join(";%s^%s" % f for f in fields)] * rng.randint(1, 3)).encode())

frames = b"".join(struct.pack("<I", len(t)) + t for t in texts)
out = subprocess.run([dump], input=frames, capture_output=True, timeout=120)
if out.returncode != 0:
    print("dump failed:", out.returncode, out.stderr.decode(errors="replace"))
    sys.exit(1)
lines = out.stdout.decode().splitlines()
if len(lines) != len(texts):
    print("dump answered %d of %d texts" % (len(lines), len(texts)))
    sys.exit(1)

failures = 0
delivered = 0
for text, line in zip(texts, lines):
    got = json.loads(line)
    ok, calls = nvmap_reference.parse(text.decode("latin-1"))
    delivered += sum(1 for c in calls if c[0] != "error")
    if got["ok"] != ok or got["calls"] != calls:
        failures += 1
        if failures <= 5:
            print("MISMATCH for", repr(text))
            print("  c++   :", got)
            print("  python:", {"ok": ok, "calls": calls})
print("%d texts, %d delivered records, %d mismatches" % (len(texts), delivered, failures))
sys.exit(1 if failures or delivered < 1000 else 0)
