"""Shared bits of the HTTP script tests: running our programs natively or under Wine."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import BIN_DIR, WINDOWS, WINE_RUN, program, wait_for_file  # noqa: E402,F401
from acctest import host_path as program_path  # noqa: E402,F401


def run(name, args, timeout=120):
    result = subprocess.run(program(name) + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (name, result.returncode, result.stdout.decode(errors="replace")))
    return result.stdout
