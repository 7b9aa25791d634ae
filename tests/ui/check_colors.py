#!/usr/bin/env python3
"""The markup's colour table against ImageMagick's own colour names: every name
has ImageMagick's value except the three the table gives values of its own and
the system's own colour at the end."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import program  # noqa: E402

OWN_VALUES = {"BlanchedAlmond": "FFFFCD", "Gray": "7F7F7F", "YellowGreen": "8BCD32", "KRVABlue": "3464AB"}


def imagemagick(names):
    """ImageMagick's value of each name, in one run."""
    out = subprocess.run(["convert"] + [f"xc:{n}" for n in names] +
                         ["-depth", "8", "-format", "%[hex:p{0,0}]\n", "info:"],
                         capture_output=True, text=True, check=True, timeout=60)
    return dict(zip(names, (v[:6].upper() for v in out.stdout.split())))


def main():
    dump = subprocess.run(program("ui_color_table_dump"),
                          capture_output=True, text=True, check=True, timeout=30).stdout.split("\n")
    rows = [line.split() for line in dump if line.strip()]
    theirs = imagemagick([name for name, _ in rows if name not in OWN_VALUES])
    failures = []
    if len(rows) != 141:
        failures.append(f"{len(rows)} names instead of 141")
    for name, value in rows:
        expected = OWN_VALUES.get(name) or theirs.get(name)
        if expected != value:
            failures.append(f"{name}: {value}, expected {expected}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(rows)} colour names checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
