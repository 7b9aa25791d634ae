"""Shared bits of the HTTP script tests: running our programs natively or under Wine."""
import os
import subprocess

BIN_DIR = os.environ.get("ACC_BIN_DIR", "")
WINDOWS = os.environ.get("ACC_WINDOWS", "0") in ("1", "ON", "TRUE", "true")
WINE_RUN = os.environ.get("ACC_WINE_RUN", "")


def program(name):
    """The command that runs one of our programs in this configuration."""
    if WINDOWS:
        return [WINE_RUN, os.path.join(BIN_DIR, name + ".exe")]
    return [os.path.join(BIN_DIR, name)]


def program_path(path):
    """A file path as the program sees it (Wine maps the Linux root to Z:)."""
    path = os.path.abspath(path)
    if WINDOWS:
        return "Z:" + path.replace("/", "\\")
    return path


def run(name, args, timeout=120):
    result = subprocess.run(program(name) + list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (name, result.returncode, result.stdout.decode(errors="replace")))
    return result.stdout
