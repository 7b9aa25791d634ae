"""Starts cache_host natively or under the project's Wine prefix, as the build is."""
import os
import subprocess
import sys

BIN_DIR = os.environ["ACC_BIN_DIR"]
ROOT = os.environ["ACC_SOURCE_ROOT"]
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from acctest import WINDOWS, host_path, wine_environment  # noqa: E402,F401


def command(*args):
    if WINDOWS:
        wine, _ = wine_environment()
        return [wine, os.path.join(BIN_DIR, "cache_host.exe")] + list(args)
    return [os.path.join(BIN_DIR, "cache_host")] + list(args)


def environment():
    return wine_environment()[1] if WINDOWS else dict(os.environ)


def run(*args, timeout=300):
    """Runs to its end; (exit code, output)."""
    with open(os.devnull) as null:
        p = subprocess.run(command(*args), env=environment(), stdin=null, capture_output=True, text=True,
                           timeout=timeout)
    return p.returncode, p.stdout + p.stderr


def start(output_file, *args):
    """Starts it with its output going to a file (Wine's helpers would hold a pipe open)."""
    null = open(os.devnull)
    return subprocess.Popen(command(*args), env=environment(), stdin=null, stdout=output_file,
                            stderr=subprocess.STDOUT)
