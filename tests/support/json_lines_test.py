#!/usr/bin/env python3
"""The drivers read a record file while its program appends to it (the stand-in
accelerator server's capture): acctest.json_lines gives the whole lines only,
whatever point the last one's writing has reached, and the server's capture
log writes every record as one whole line.

  json_lines_test.py
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from acctest import ROOT, json_lines  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))
from accsrv.server import CaptureLog  # noqa: E402

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def main():
    work = tempfile.mkdtemp(prefix="json-lines-")
    path = os.path.join(work, "capture.jsonl")
    check(json_lines(path) == [], "no file yet: no records")

    records = [{"event": "mail bzip2 part received", "channel": 3, "parts": 1},
               {"event": "request", "target": "http://a.example/\u00e9", "data": "x" * 9000},
               {"event": "mail bzip2 part sent", "size": 812}]
    log = CaptureLog(path)
    for r in records:
        log.add(**r)
    log.close()
    with open(path, "rb") as f:
        written = f.read()
    check(written.count(b"\n") == len(records) and written.endswith(b"\n"), "one line per record")
    check(json_lines(path) == records, "the records read back")

    # Every point the last record's writing may have reached when the file is read.
    start = written.rindex(b"\n", 0, len(written) - 1) + 1
    cut = [n for n in range(start, len(written)) if json_lines_of(work, written[:n]) != records[:2]]
    check(cut == [], "a last line still being written is left out (wrong at %d of its %d points)" % (
        len(cut), len(written) - start))
    check(json_lines_of(work, written[:start] + b"\n\n") == records[:2], "blank lines are no records")
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


def json_lines_of(work, data):
    path = os.path.join(work, "cut.jsonl")
    with open(path, "wb") as f:
        f.write(data)
    try:
        return json_lines(path)
    except ValueError as e:
        return "error: %s" % e


if __name__ == "__main__":
    sys.exit(main())
