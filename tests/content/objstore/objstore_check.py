"""Checks the object store and the CRC-32 with tools we did not write.

  objstore_check.py golden TOOL   a new S=1024 store from objstore_tool equals, by cmp,
                                  the file objstore_model writes from the format's tables
  objstore_check.py crc TOOL      the CRC-32 of random inputs is the complement of zlib.crc32
  objstore_check.py random TOOL   randomized inserts, lookups and reopens on tiny stores;
                                  every copy of the file passes the checker, every lookup
                                  answers what the file and the insert history say

TOOL runs natively, or under Wine through $ACC_WINE_RUN when $ACC_WINDOWS is 1.
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import objstore_model as model  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import call_tool, host_path  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def golden(tool, work):
    ours = os.path.join(work, "ours.db")
    theirs = os.path.join(work, "model.db")
    rc, out = call_tool(tool, "create", host_path(ours), 1024)
    if rc != 0:
        fail("create: " + out)
    with open(theirs, "wb") as f:
        f.write(model.new_store(1024))
    if os.path.getsize(theirs) != 1161:
        fail("the model's file is %d bytes" % os.path.getsize(theirs))
    if subprocess.run(["cmp", ours, theirs]).returncode != 0:
        fail("the new store differs from the format's tables")
    problems = model.check(open(ours, "rb").read(), clock=0)
    if problems:
        fail("; ".join(problems))
    print("golden: 1161 bytes, equal")


def crc(tool, work):
    rnd = random.Random(4103)
    inputs = [b"", b"abc", b"123456789"] + [bytes(rnd.getrandbits(8) for _ in range(rnd.choice([1, 7, 64, 1000, 5000])))
                                          for _ in range(300)]
    src = os.path.join(work, "in.bin")
    dst = os.path.join(work, "out.txt")
    with open(src, "wb") as f:
        for data in inputs:
            f.write(len(data).to_bytes(4, "little") + data)
    rc, out = call_tool(tool, "crc", host_path(src), host_path(dst))
    if rc != 0:
        fail("crc: " + out)
    lines = open(dst).read().split()
    if len(lines) != 2 * len(inputs):
        fail("%d results for %d inputs" % (len(lines) // 2, len(inputs)))
    for i, data in enumerate(inputs):
        want = zlib.crc32(data) ^ 0xFFFFFFFF
        whole, pieces = int(lines[2 * i], 16), int(lines[2 * i + 1], 16)
        if whole != want or pieces != want:
            fail("input %d (%d bytes): %08x / %08x, zlib says %08x" % (i, len(data), whole, pieces, want))
    if int(lines[2], 16) != 0xCADBBE3D:
        fail("abc")
    print("crc: %d inputs agree with zlib" % len(inputs))


def check_run(work, size_kb):
    """Replays the log of one random run against the copies of the file."""
    history = {}  # key path -> data of its last stored insert, by leaf number
    snapshot = None
    clock = None
    after_load = True
    flushed = False
    inserts = lookups = hits = reopens = 0
    ring = size_kb * 1024 + 137 - model.RING_START
    for line in open(os.path.join(work, "log.txt")):
        f = line.split()
        if not f:
            continue
        if f[0] == "E":
            fail("tool: " + line.strip())
        elif f[0] == "R":
            clock = int(f[1])
            after_load = True
            flushed = False
            reopens += 1
        elif f[0] == "S":
            data = open(os.path.join(work, f[1]), "rb").read()
            # A load raises the clock in memory; the file has it from the next flush on
            # (every insert that stores or drops something flushes).
            problems = model.check(data, clock=clock if flushed else clock - 1, after_load=after_load)
            if problems:
                fail("%s: %s" % (f[1], "; ".join(problems[:5])))
            snapshot = model.Store(data)
            after_load = False
        elif f[0] == "I":
            key, number, hexdata, status = f[1], int(f[3]), f[4], int(f[5])
            data = b"" if hexdata == "-" else bytes.fromhex(hexdata)
            leaf = number or (zlib.crc32(data) ^ 0xFFFFFFFF)
            too_large = 42 + len(str(leaf)) + len(data) + 46 > ring
            if status != (5 if too_large else 0):
                fail("insert of %d bytes returned %d" % (len(data), status))
            if not too_large:
                history.setdefault(key, {})[leaf] = data
                flushed = True
            inserts += 1
        elif f[0] == "L":
            lookups += 1
            url = f[1]
            want = model.lookup(snapshot, url)
            if f[2] == "miss":
                if want is not None:
                    fail("lookup of %s missed; the file holds %s" % (url, want[0]))
                continue
            hits += 1
            path, stamp, hexdata = f[3], int(f[4]), f[5]
            data = b"" if hexdata == "-" else bytes.fromhex(hexdata)
            if want is None or (path, stamp & 0xFFFFFFFF, data) != (want[0], want[1], want[2]):
                fail("lookup of %s gave %s; the file says %s" % (url, path, want and want[0]))
            # The object is one that was inserted under that key with that number.
            key, _, leaf = path.rpartition("/")
            if history.get(key, {}).get(int(leaf)) != data:
                fail("lookup of %s gave bytes never inserted under %s" % (url, path))
        elif f[0] == "X":
            return inserts, lookups, hits, reopens
    fail("the run did not finish")


def randomized(tool, work):
    steps = int(os.environ.get("OBJSTORE_RANDOM_STEPS", "2500"))
    runs = ((1, 1), (2, 2), (3, 3), (4, 4))  # seed, store size in KB
    for seed, _ in runs:
        os.makedirs(os.path.join(work, "run%d" % seed))
    # The runs are independent: start them together, then check each.
    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        results = list(pool.map(
            lambda r: call_tool(tool, "random", r[0], steps, r[1], host_path(os.path.join(work, "run%d" % r[0]))),
            runs))
    total = [0, 0, 0, 0]
    for (seed, size_kb), (rc, out) in zip(runs, results):
        if rc != 0:
            fail("seed %d: %s" % (seed, out))
        counts = check_run(os.path.join(work, "run%d" % seed), size_kb)
        total = [a + b for a, b in zip(total, counts)]
    if total[2] == 0 or total[3] < 10:
        fail("the runs exercised too little: %s" % total)
    print("random: %d inserts, %d lookups (%d hits), %d reopens checked" % tuple(total))


def main():
    what, tool = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="objstore-check-")
    try:
        {"golden": golden, "crc": crc, "random": randomized}[what](tool, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
