"""Shared bits of the Python test drivers: which configuration runs, our programs
natively or under the project's Wine prefix, paths as those programs name them,
waiting for what a program does, the records a running program appends, and the
.msgs files the codec and mail tools read and write."""
import json
import os
import signal
import struct
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("ACC_SOURCE_ROOT", os.path.join(HERE, "..", ".."))
BIN_DIR = os.environ.get("ACC_BIN_DIR", "")
WINDOWS = os.environ.get("ACC_WINDOWS", "0").upper() in ("1", "ON", "TRUE", "YES")
WINE_RUN = os.environ.get("ACC_WINE_RUN", "")


def wine_path(path):
    """A Linux path as a program under Wine names it (Wine maps the Linux root to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def host_path(path):
    """A file path as our programs name it in this configuration."""
    return wine_path(os.path.realpath(path)) if WINDOWS else path


def program_file(name):
    """The file of one of our programs in this configuration."""
    return os.path.join(BIN_DIR, name + ".exe" if WINDOWS else name)


def program(name):
    """The command that runs one of our programs in this configuration."""
    return ([WINE_RUN] if WINDOWS else []) + [program_file(name)]


WINE_VARIABLES = ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "FONTCONFIG_FILE")


def wine_environment():
    """Wine itself and the environment every Wine program of the project runs with (the
    project's prefix and fonts, no Mono, no Gecko prompts), as scripts/lib/common.sh sets it."""
    out = subprocess.run(
        ["bash", "-c", 'source "$1/scripts/lib/common.sh"; wine_environment; printf "%s\\n" "$ACC_WINE"; '
         'for v in "${@:2}"; do printf "%s\\n" "${!v}"; done', "_", ROOT] + list(WINE_VARIABLES),
        check=True, capture_output=True, text=True).stdout.split("\n")
    return out[0], dict(os.environ, **dict(zip(WINE_VARIABLES, out[1:])))


def wine_prefix():
    """The project's Wine prefix, where our Windows programs run."""
    return wine_environment()[1]["WINEPREFIX"]


def own_process(name):
    """The command and environment that start one of our programs as a process of its own:
    under Wine, Wine itself without wine-run's shell around it, so that a signal reaches it."""
    if WINDOWS:
        wine, env = wine_environment()
        return [wine, program_file(name)], env
    return [program_file(name)], dict(os.environ)


_time_bound = False


class TimeUp(BaseException):
    """The driver's time under ctest is nearly gone (end_before_timeout); not an Exception,
    so that a handler that goes on with the next case lets it through to the clean-up."""


def end_before_timeout(margin=None):
    """Under ctest: raises TimeUp in the main thread margin seconds (a fifth of the time-out,
    at least 30) before ctest's time-out. ctest kills a driver outright when its time is up:
    no finally clause runs, and what the driver set in the prefix (a proxy that is gone once
    it ends) stays for the tests after it. Counted from the first call; true when armed."""
    global _time_bound
    limit = int(os.environ.get("ACC_TEST_TIMEOUT") or 0)
    if _time_bound or limit <= 0 or threading.current_thread() is not threading.main_thread():
        return _time_bound
    _time_bound = True
    margin = max(30, limit // 5) if margin is None else margin

    def up(signum, frame):
        signal.alarm(0)
        raise TimeUp("%d s of ctest's %d s are gone: ending while the clean-up can still run"
                     % (max(1, limit - margin), limit))
    signal.signal(signal.SIGALRM, up)
    signal.alarm(max(1, limit - margin))
    return True


def wait_until(predicate, timeout, step=0.1):
    """Asks predicate() every step seconds until it gives a true value or timeout seconds
    have passed; its last value. Wait for what the program does (a file, a log line, a
    record), not for a time, and give the time-out room for a slow, loaded machine, where
    Wine's programs start in seconds, not in tenths."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def wait_for_file(path, process=None, timeout=90):
    """Waits for a file a starting program writes (its port or "ready" file): true once it
    exists; false when the process (a Popen) ended first or the time-out passed."""
    wait_until(lambda: os.path.exists(path) or (process is not None and process.poll() is not None),
               timeout, step=0.05)
    return os.path.exists(path)


def json_lines(path):
    """The records of a file a running program appends one JSON object per line to (a
    stand-in server's capture, say): the whole lines only, since the last may be in the
    middle of its writing; none while the file does not exist."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    whole = data[:data.rfind(b"\n") + 1]
    return [json.loads(line) for line in whole.decode().splitlines() if line.strip()]


def write_messages(path, messages):
    """A .msgs file: each message as its length (4 bytes, little-endian) and its bytes."""
    with open(path, "wb") as f:
        for m in messages:
            f.write(struct.pack("<I", len(m)))
            f.write(m)


def read_messages(path):
    with open(path, "rb") as f:
        data = f.read()
    out, at = [], 0
    while at < len(data):
        (n,) = struct.unpack_from("<I", data, at)
        out.append(data[at + 4:at + 4 + n])
        at += 4 + n
    return out


def call_tool(tool, *args, timeout=600):
    """Runs a tool given by its path to its end: its exit code and its output."""
    cmd = [tool] + [str(a) for a in args]
    if WINDOWS:
        cmd = [WINE_RUN] + cmd
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return r.returncode, r.stdout.decode(errors="replace")


def run_tool(tool, *args, timeout=600):
    """Runs a tool given by its path to its end; exits the driver with its output when it fails."""
    code, out = call_tool(tool, *args, timeout=timeout)
    if code != 0:
        name = os.path.splitext(os.path.basename(tool))[0]
        raise SystemExit("%s %s failed (%d): %s" % (name, args[0], code, out))
