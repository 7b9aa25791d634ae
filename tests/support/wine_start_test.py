#!/usr/bin/env python3
"""Our Windows programs start under Wine with the address space laid out as linked,
by every way the drivers start them (wine-run, as ctest does, and Wine itself as a
process of its own), and the processes they create keep it. A randomized layout can
put the heap of Wine's loader over the page where Wine maps the shared user data,
and the program then ends at once with code 1 and no output.

Each Wine process is found among the machine's processes by its command line, which
names this run's own marker file (another suite on the machine runs the same
programs with a marker of the same name in its own folder); the kernel says its
personality and where its heap begins (/proc/PID/stat).

  wine_start_test.py
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from acctest import host_path, own_process, program, program_file, wait_until  # noqa: E402

ADDR_NO_RANDOMIZE = 0x0040000
SHARED_DATA_RANGE = 0x7ff00000   # Wine keeps 0x7ff00000-0x7fff0000 for the shared user data page
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def waiting(marker):
    """{pid: (personality, heap start)} of the processes waiting for the marker file."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            # A Wine process names its Windows program first (or Wine's loader, until it has
            # put the program's name there); the shells around it do not.
            first = cmdline.split(b"\0")[0]
            if not first.lower().endswith(b".exe") and os.path.basename(first) != b"wine64":
                continue
            if b"--presence" not in cmdline or host_path(marker).encode() not in cmdline:
                continue
            with open("/proc/%s/personality" % entry) as f:
                personality = int(f.read(), 16)
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[int(entry)] = (personality, int(fields[47 - 3]))   # field 47: start_brk
        except (OSError, ValueError, IndexError):
            continue
    return found


def started(how, command, env, marker, count):
    """Runs the command until count processes wait for the marker; checks their layout."""
    proc = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        seen = wait_until(lambda: len(waiting(marker)) >= count and waiting(marker), 90)
        check(seen and len(seen) == count, "%s: %d Wine processes wait: %s" % (how, count, seen))
        for pid, (personality, heap) in (seen or {}).items():
            check(personality & ADDR_NO_RANDOMIZE, "%s: process %d has the linked layout (personality %#x)" % (
                how, pid, personality))
            check(heap < SHARED_DATA_RANGE, "%s: process %d's heap begins at %#x, below %#x" % (
                how, pid, heap, SHARED_DATA_RANGE))
    finally:
        open(marker, "w").close()
        try:
            out = proc.communicate(timeout=60)[0]
        except subprocess.TimeoutExpired:
            proc.kill()
            out = proc.communicate()[0]
    check(proc.returncode == 0, "%s: ends with 0 once the file is there (%s): %s" % (
        how, proc.returncode, out.decode(errors="replace")[-500:]))


def main():
    work = tempfile.mkdtemp(prefix="wine-start-")
    # The launcher stand-in waits for a file with --presence; started as the launcher it
    # starts two such processes itself: the one it watches, and the program it starts.
    marker = os.path.join(work, "through-wine-run")
    started("wine-run", program("launcher") + [
        "--exe", host_path(program_file("launcher")), "--args", "--presence " + host_path(marker),
        "--die-when", host_path(marker), "--status", host_path(os.path.join(work, "status.txt"))],
        None, marker, 3)
    marker = os.path.join(work, "own-process")
    command, env = own_process("launcher")
    started("Wine itself", command + ["--presence", host_path(marker)], env, marker, 1)
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
