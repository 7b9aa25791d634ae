#!/usr/bin/env python3
"""A kill -9 in the dialer-driven mode, through the product: the launcher stand-in
starts k4exec.exe in that mode with the dialer stand-in as the process it watches
(tools/product), the user's own proxy on loopback in place (http=127.0.0.1:8080,
a filter of the user's) and a named dial-up connection. The program logs in and
points Internet Explorer at itself, for the LAN and the dial-up connection, with
the user's values kept aside; then k4exec.exe is killed with kill -9. A new
program, on another port, puts back at its start what the killed one left: it
keeps the user's own values aside again (never the killed one's address), points
Internet Explorer at itself, and after its exit the user's own values are back
exactly (read with Wine's reg) and no saved copy is left.

  product_dialer_kill_test.py
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
import dialer_side as ipc  # noqa: E402
from dialer_side import DialerSide, hand_over_log_in  # noqa: E402
from harness import Checks  # noqa: E402
from product import TOKEN, Product  # noqa: E402
from product_dialer_test import CONNECTION, ours  # noqa: E402
from product_proxy_test import USER_LOOPBACK, program_pids  # noqa: E402
from wine_registry import import_values, parse_values, put_back, snapshot, wine  # noqa: E402

SAVED_CONNECTION = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_" + CONNECTION
PROPERTIES = {"k4allowlanmode": "0", "conntype": "202", "dunname": CONNECTION}


def accelerated(c, p, d, what):
    """The dialer hands over the log-in and brings its line up; the program points
    Internet Explorer at itself with the user's own values kept aside."""
    hand_over_log_in(c, d)
    c.check(d.send(ipc.KTLIPC_DOD_ON).startswith("posted"), "%s: dial on demand on" % what)
    c.check(d.send(ipc.KTLIPC_CONN_RAS_USER).startswith("posted"), "%s: the line is up" % what)
    c.check(wait_until(lambda: ours(p), 120, step=0.5),
            "%s: Internet Explorer points at the program: %s" % (what, snapshot(),))
    _, saved = snapshot()
    c.check((saved or {}).get("HTTPProxyAddress") == USER_LOOPBACK["ProxyServer"]
            and (saved or {}).get("HTTPProxyExclusionList") == USER_LOOPBACK["ProxyOverride"],
            "%s: the user's own proxy and bypass list are kept aside: %s" % (what, saved))


def start(p, d, clean):
    """A program on a free port other than the one a killed program left in place."""
    qzips = "127.0.0.1:%d" % p.start_accel_server()
    auth = {"code": 0, "data": "<authtoken>%s</authtoken><qzips>%s</qzips>" % (TOKEN, qzips)}
    p.start(qzips=qzips, properties=PROPERTIES, auth=auth, clean=clean, **d.start_options())


def killed_run(c, killed):
    """The first program, killed while it accelerates; killed["port"]: its port."""
    p = Product(BUILD)
    d = DialerSide(p)
    try:
        start(p, d, clean=True)
        accelerated(c, p, d, "running")
        pids = program_pids(p)
        c.check(len(pids) >= 1, "k4exec.exe runs: %s" % pids)
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        c.check(wait_until(lambda: not program_pids(p), 30), "k4exec.exe is gone after kill -9")
        now, _ = snapshot()
        if c.check(ours(p), "a killed program leaves its own values behind: %s" % now):
            killed["port"] = p.local_port
    finally:
        d.close()
        p.close()


def restarted_run(c, killed):
    p = Product(BUILD)
    d = DialerSide(p)
    try:
        start(p, d, clean=False)
        c.check(p.local_port != killed["port"], "the new program has another port: %d" % p.local_port)
        accelerated(c, p, d, "restarted")
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the restarted program ended cleanly: %s" % status)
        now, saved = snapshot()
        c.check(now == USER_LOOPBACK, "after kill -9, restart and exit the user's own values are back: %s" % now)
        c.check(saved is None, "no saved copy of the LAN settings is left: %s" % saved)
        code, out = wine("reg", "query", SAVED_CONNECTION)
        c.check(parse_values(out) is None, "no saved copy of %s is left: %s" % (CONNECTION, out[-300:]))
    finally:
        if c.failures:
            print(p.dblog()[-8000:])
            print(p.launcher_report())
        d.close()
        p.close()


def main():
    c = Checks()
    prefix_own, _ = snapshot()
    try:
        if c.check(import_values(USER_LOOPBACK) and snapshot() == (USER_LOOPBACK, None),
                   "the user's own settings are set"):
            killed = {}
            c.run("kill -9 while accelerating", killed_run, c, killed)
            if killed:
                c.run("a new program on another port, then its exit", restarted_run, c, killed)
    finally:
        wine("reg", "delete", SAVED_CONNECTION, "/f")  # a failed run's copy must not reach later programs
        c.check(put_back(prefix_own), "the prefix's own settings are back for the tests after this one: %s"
                % (snapshot(),))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
