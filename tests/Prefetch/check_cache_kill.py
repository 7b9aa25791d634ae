#!/usr/bin/env python3
"""Kills the cache's host while it stores, extends, serves and removes entries, then
serves every entry again in a fresh process: each body served must be whole and
exactly the one its header names. Some rounds send SIGKILL from outside after an
arbitrary operation; the others make the host end itself just as abruptly in the
middle of an arbitrary file write, so the kill lands anywhere inside the cache's steps."""
import os
import random
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cache_host_driver as host  # noqa: E402

OUTSIDE_ROUNDS = 4
INSIDE_ROUNDS = 6


def wait_for_operations(path, count, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open(path, "rb") as f:
            if f.read().count(b"op ") >= count:
                return True
        time.sleep(0.01)
    return False


def verify(folder, r, what):
    global served_total
    code, output = host.run("verify", host.host_path(folder))
    m = re.search(r"served (\d+) bad (\d+)", output)
    if code != 0 or not m or m.group(2) != "0":
        failures.append("round %d: %s (exit %d)" % (r, output.strip(), code))
        return
    served_total += int(m.group(1))
    print("round %d: %s; %s served whole" % (r, what, m.group(1)))
    leftovers = [n for d, _, names in os.walk(os.path.join(folder, "briskcache")) for n in names if n.endswith(".tmp")]
    if leftovers:
        failures.append("round %d: the collector's scan left %s" % (r, leftovers))


failures = []
served_total = 0
with tempfile.TemporaryDirectory() as folder:
    for r in range(OUTSIDE_ROUNDS + INSIDE_ROUNDS):
        out_path = os.path.join(folder, "churn-%d.txt" % r)
        chance = random.Random(r)
        with open(out_path, "wb") as out:
            if r < OUTSIDE_ROUNDS:
                target = chance.randint(20, 300)
                p = host.start(out, "churn", host.host_path(folder), str(r + 1))
                ok = wait_for_operations(out_path, target, 120)
                p.kill()
                p.wait(timeout=60)
                what = "SIGKILL after %d operations" % target
            else:
                write = chance.randint(10, 400)
                p = host.start(out, "churn", host.host_path(folder), str(r + 1), str(write))
                p.wait(timeout=120)
                ok = p.returncode != 0
                what = "died in write %d" % write
        if not ok:
            failures.append("round %d: the host did not run as asked (%s)" % (r, what))
            continue
        verify(folder, r, what)
if served_total == 0:
    failures.append("no entry was ever served: the check saw nothing")
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
