"""Starts cache_host natively or under the project's Wine prefix, as the build is."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import WINDOWS, host_path, own_process  # noqa: E402,F401


def command(*args):
    return own_process("cache_host")[0] + list(args)


def environment():
    return own_process("cache_host")[1]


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
