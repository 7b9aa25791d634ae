#!/usr/bin/env python3
"""Writes the packet streams the client's tunnel tests read (see accsrv/vectors.py).

  make_vectors.py OUTDIR
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accsrv import vectors  # noqa: E402


def main(out):
    vectors.write_random_set(os.path.join(out, "random-small"), seed=1, packets=200, big=False)
    vectors.write_random_set(os.path.join(out, "random-large"), seed=2, packets=400, big=True)
    vectors.write_url_set(os.path.join(out, "urls"), seed=3)


if __name__ == "__main__":
    main(sys.argv[1])
