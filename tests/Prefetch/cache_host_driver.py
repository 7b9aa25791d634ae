"""Starts cache_host natively or under the project's Wine prefix, as the build is."""
import os
import subprocess

BIN_DIR = os.environ["ACC_BIN_DIR"]
WINDOWS = os.environ.get("ACC_WINDOWS", "0").upper() in ("1", "ON", "TRUE", "YES")
ROOT = os.environ["ACC_SOURCE_ROOT"]


def host_path(path):
    """The folder as the host program names it."""
    if not WINDOWS:
        return path
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def wine_environment():
    out = subprocess.run(
        ["bash", "-c", 'source "$1/scripts/lib/common.sh"; printf "%s\\n%s\\n" "$ACC_WINE" "$ACC_WINEPREFIX"', "_", ROOT],
        check=True, capture_output=True, text=True).stdout.split("\n")
    env = dict(os.environ, WINEPREFIX=out[1], WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    return out[0], env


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
