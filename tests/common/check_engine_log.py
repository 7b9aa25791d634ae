#!/usr/bin/env python3
"""Reads the engine log written by engine_log_writer.exe with a cipher we did not write
(python3-cryptography's Blowfish, and the openssl command line for one record) and
checks prefixes, texts, levels and rotation.

Arguments: the six unwrap pieces, the key material record and the key text record,
exactly as the build settings give them."""
import base64
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import program, wine_path as winpath  # noqa: E402
from engine_log import EngineLogCipher  # noqa: E402

pieces = [int(p.rstrip("uU"), 16) for p in sys.argv[1:7]]
cipher = EngineLogCipher(pieces, sys.argv[7], sys.argv[8])
log_key, log_iv = cipher.key, cipher.iv
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def read_log(path, user):
    """The lines' texts; each record's length, NUL and zero fill checked."""
    lines = []
    for record in cipher.records(path, user):
        check(len(record) % 8 == 0 and len(record) >= 24, f"record length {len(record)}")
        body, nul, fill = record[16:].partition(b"\0")
        check(nul == b"\0" and fill.strip(b"\0") == b"", f"NUL and zero fill after {body[:40]!r}")
        check(len(fill) < 8, "zero fill shorter than a block")
        lines.append(body.decode("latin-1"))
    return lines


def run(mode, folder, user, *extra):
    out = subprocess.run(program("engine_log_writer") + [mode, winpath(folder), user, *extra], capture_output=True,
                         text=True, timeout=120)
    check(out.returncode == 0, f"{mode}: exit code {out.returncode}: {out.stdout} {out.stderr}")
    m = re.search(r"pid=(\d+)", out.stdout)
    check(m is not None, f"{mode}: pid printed")
    return int(m.group(1)) if m else -1


PREFIX = re.compile(r"^(\w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}) (.*)\.(\d+)\[(\d+)\]: (.*)$", re.S)


def split(line):
    m = PREFIX.match(line)
    check(m is not None, f"prefix of {line[:80]!r}")
    if not m:
        return None
    stamp = datetime.datetime.strptime(m.group(1), "%a %b %d %H:%M:%S %Y")
    check(abs((stamp - datetime.datetime.now()).total_seconds()) < 36 * 3600, f"time {m.group(1)}")
    return m.group(2), int(m.group(3)), int(m.group(4)), m.group(5)


work = tempfile.mkdtemp(prefix="engine-log-")
try:
    # Lines, prefix, the cut at 2047 characters, nothing before the key.
    d = os.path.join(work, "lines")
    os.mkdir(d)
    pid = run("lines", d, "Alice")
    lines = read_log(os.path.join(d, "dwl.lg"), "alice")  # the key does not depend on the name's case
    parts = [split(l) for l in lines]
    check(len(lines) == 3, f"three lines after the key, got {len(lines)}")
    if len(lines) == 3 and all(parts):
        check(parts[0] == ("logtest", 11, pid, "trace 0"), f"line 1 {parts[0]}")
        check(parts[1] == ("logtest", 12, pid, "text with words and 42"), f"line 2 {parts[1]}")
        long_message = "".join(chr(ord("A") + (i // 100) % 26) if i % 100 == 0 else "x" for i in range(3000))
        check(parts[2][:3] == ("C:\\src\\common\\proxy.cpp", 13, pid), f"line 3 source {parts[2][:3]}")
        check(parts[2][3] == long_message[:2047], f"line 3 cut to 2047, got {len(parts[2][3])}")
        # The exact prefix: "%s %s.%d[%d]: ".
        check(lines[1][24:] == f" logtest.12[{pid}]: text with words and 42", f"exact line {lines[1]!r}")

    # The same record through the openssl command line (legacy provider for Blowfish).
    with open(os.path.join(d, "dwl.lg"), "rb") as f:
        first = base64.b64decode(f.read().split(b"\n")[0].strip())
    openssl = subprocess.run(
        ["openssl", "enc", "-d", "-bf-cbc", "-nopad", "-K", log_key("ALICE").hex(), "-iv", log_iv.hex(),
         "-provider", "legacy", "-provider", "default"],
        input=first, capture_output=True, timeout=30)
    check(openssl.returncode == 0, f"openssl: {openssl.stderr!r}")
    check(openssl.stdout[16:].split(b"\0")[0].decode("latin-1") == lines[0] if lines else False, "openssl agrees")

    # Levels: -1 means 4, 0 takes everything, 8 makes no file at all.
    for configured, expected in (("-1", [4, 6]), ("0", [0, 1, 2, 3, 4, 6]), ("8", None)):
        d = os.path.join(work, "level" + configured)
        os.mkdir(d)
        run("levels", d, "bob", configured)
        path = os.path.join(d, "dwl.lg")
        if expected is None:
            check(not os.path.exists(path), "level 8 creates no file")
            continue
        got = [split(l)[3] for l in read_log(path, "bob")]
        check(got == [f"level {l}" for l in expected], f"level {configured}: {got}")

    # Rotation: exactly 1,000,000 bytes stays; 1,000,001 goes to ".bak" before the next line.
    for size, rotates in ((1000000, False), (1000001, True)):
        d = os.path.join(work, f"rotate{size}")
        os.mkdir(d)
        path = os.path.join(d, "dwl.lg")
        old = bytes([0x61 + i % 26 for i in range(size)])
        with open(path, "wb") as f:
            f.write(old)
        run("one", d, "carol")
        bak = path + ".bak"
        check(os.path.exists(bak) == rotates, f"{size} bytes: backup exists == {rotates}")
        with open(path, "rb") as f:
            now = f.read()
        if rotates:
            with open(bak, "rb") as f:
                check(f.read() == old, "the backup holds the old content exactly")
            lines = read_log(path, "carol")
            check([split(l)[3] for l in lines] == ["the one line"], f"fresh file holds the new line only: {lines}")
        else:
            check(now.startswith(old) and len(now) > size, "the line was appended")
finally:
    shutil.rmtree(work, ignore_errors=True)

print("engine log:", "FAILED" if failures else "all checks passed")
sys.exit(1 if failures else 0)
