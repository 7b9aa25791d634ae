#!/usr/bin/env python3
"""scripts/run as a user runs it, from a shell without a display: it starts (set-up,
builds, the stand-ins and k4exec.exe under Wine on a virtual display) and prints how
to use it; the printed proxy works with curl, the printed mail commands send a
message through the program's SMTP relay and fetch it back through its POP3 relay,
and Ctrl-C, sent to the whole foreground group as a terminal sends it, ends it with
the user's own proxy settings back in the prefix it ran in (read with Wine's reg).

  product_run_test.py
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, TimeUp, end_before_timeout, wait_until, wine_prefix  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from harness import Checks, Origin, text_of  # noqa: E402
from product import x11_prefix  # noqa: E402
import wine_registry  # noqa: E402
from wine_registry import USER_VALUES, import_values, put_back, snapshot  # noqa: E402

READY = "Stop it with Ctrl-C"
STOPPED = "stopped (exit code 0); the user's proxy settings are back."


def user_environment():
    """A user's shell: no display, none of the suite's or Wine's variables."""
    drop = ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY")
    return {k: v for k, v in os.environ.items()
            if k not in drop and not k.startswith("ACC_") and not k.startswith("WINE") and k != "FONTCONFIG_FILE"}


class Run:
    """scripts/run in a process group of its own, as a terminal's foreground job."""

    def __init__(self, work):
        self.lines = []
        self.proc = subprocess.Popen([os.path.join(ROOT, "scripts", "run")], cwd=work, env=user_environment(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode(errors="replace"))

    def text(self):
        return "".join(self.lines)

    def wait_for(self, needle, timeout):
        """True once the output holds needle; false when the run ended or the time passed."""
        return bool(wait_until(lambda: needle in self.text() or self.proc.poll() is not None, timeout, step=0.2)) \
            and needle in self.text()

    def ctrl_c(self):
        os.killpg(self.proc.pid, signal.SIGINT)

    def end(self, timeout):
        """The run's exit code, or None when it did not end in time."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(10)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.ctrl_c()
            if self.end(120) is None:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(30)


def printed(text, pattern, what):
    m = re.search(pattern, text, re.M)
    if not m:
        raise AssertionError("the printed text has no %s:\n%s" % (what, text))
    return m


def shell(line, work):
    """One printed command line, run as the user types it."""
    return subprocess.run(["bash", "-c", line], cwd=work, capture_output=True, timeout=120)


def use_it(c, run, work, origin):
    text = run.text()
    # The proxy line, with the example's site swapped for a local origin (no Internet here).
    line = printed(text, r"^\s*(curl -x http://127\.0\.0\.1:(\d+) )http://example\.org/\s*$", "proxy line")
    port = int(line.group(2))
    c.check("HTTP proxy to 127.0.0.1, port %d." % port in text, "the browsers' port is printed as %d" % port)
    now, _ = snapshot()
    c.check(now.get("ProxyServer") == ("REG_SZ", "http=127.0.0.1:%d" % port)
            and now.get("ProxyEnable") == ("REG_DWORD", "0x1"),
            "Internet Explorer in the run's prefix points at the printed port: %s" % now)
    r = shell(line.group(1).strip() + " -sSf " + origin.url("/file/page.html"), work)
    c.check(r.returncode == 0 and r.stdout == origin.files["page.html"][1],
            "the printed proxy line gets the origin's page through the program (%d, %d bytes) %s" % (
                r.returncode, len(r.stdout), r.stderr[-300:]))
    c.check(any(req[1] == "/file/page.html" for req in origin.requests), "the request reached the origin")

    # The mail commands exactly as printed: write the message, send it, fetch it back.
    commands = [printed(text, r"^\s*(%s.*)$" % start, what).group(1) for start, what in (
        (r"printf 'Subject: hello", "message line"), (r"curl smtp://", "SMTP line"), (r"curl pop3://", "POP3 line"))]
    for command in commands[:2]:
        r = shell(command, work)
        c.check(r.returncode == 0, "%s: exit %d %s" % (command, r.returncode, r.stderr[-300:]))
    r = shell(commands[2], work)
    fetched = r.stdout.replace(b"\r\n", b"\n")
    c.check(r.returncode == 0 and b"Subject: hello\n" in fetched and b"\nthrough the accelerator\n" in fetched,
            "the POP3 line fetches the message the SMTP line sent: exit %d %r %s" % (
                r.returncode, r.stdout[-300:], r.stderr[-300:]))


def main():
    c = Checks()
    end_before_timeout()
    if os.path.realpath(BUILD) != os.path.realpath(os.path.join(ROOT, "build")):
        print("scripts/run builds and runs %s/build; this build is %s" % (ROOT, BUILD))
        return 1
    # The prefix scripts/run runs the program in (its X11 copy, made now when it is due).
    wine_registry.ENV = dict(wine_registry.ENV, WINEPREFIX=x11_prefix(wine_prefix()))
    prefix_own, _ = snapshot()
    work = tempfile.mkdtemp(prefix="product-run-")
    origin = Origin()
    origin.files["page.html"] = ("text/html", text_of(30000, seed=4))
    run = None
    try:
        if not c.check(import_values(USER_VALUES) and snapshot() == (USER_VALUES, None),
                       "the user's own proxy settings are set"):
            return c.finish()
        run = Run(work)
        started = run.wait_for(READY, 420)
        c.check(started, "scripts/run starts and prints how to use it")
        if started:
            c.run("the printed lines work", use_it, c, run, work, origin)
        run.ctrl_c()
        code = run.end(180)
        c.check(code == 0, "Ctrl-C ends scripts/run with exit code 0 (%s)" % code)
        c.check(STOPPED in run.text(), "it says the program stopped cleanly and the settings are back")
        now, saved = snapshot()
        c.check(now == USER_VALUES and saved is None,
                "the user's own proxy settings are back in the prefix: %s (saved copy %s)" % (now, saved))
    except TimeUp as e:
        c.check(False, str(e))
    finally:
        if run:
            run.kill()
        origin.close()
        c.check(put_back(prefix_own), "the prefix's own settings are back: %s" % (snapshot(),))
    if c.failures and run:
        print("-- what scripts/run printed:\n" + run.text()[-8000:])
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
