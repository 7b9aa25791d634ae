#!/usr/bin/env python3
"""The dialer-driven mode's exit, through the product: the launcher stand-in starts
k4exec.exe in that mode with the dialer stand-in as the process it watches
(tools/product), the user's own proxy settings in place and a named dial-up
connection with dial on demand on. The program logs in and points Internet
Explorer at itself. Then a DISCONNECT among the server commands of its statistics
report's reply ends it on its own while the dialer goes on, and the dialer's
reports of its line coming up arrive as that exit is under way, queued
behind it on the accelerator thread (the dialer keeps reporting its line coming up
until the program has ended). After the exit Internet Explorer has the user's own
settings (read with Wine's reg) and no saved copy is left. Whether a report lands
behind the exit is a matter of timing: a run where none did proves nothing, so the
program is run again, up to three times, until one does.

  product_dialer_exit_test.py
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
import dialer_side as ipc  # noqa: E402
from dialer_side import DialerSide  # noqa: E402
from harness import Checks  # noqa: E402
from product import TOKEN, Product  # noqa: E402
from product_dialer_test import CONNECTION, dialer_hands_over_log_in, ours, user_settings_back  # noqa: E402
from wine_registry import USER_VALUES, import_values, put_back, snapshot, wine  # noqa: E402

SAVED_CONNECTION = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_" + CONNECTION
# The statistics go out a while after the log-in: long enough for the tunnel's.
PROPERTIES = {"k4allowlanmode": "0", "conntype": "202", "dunname": CONNECTION, "asttsndint": "15"}
# The exit's own line, and the handler of the dialer's line coming up.
EXIT_LINE = "to 7 => shutdown requested"
HANDLED = "solvane - Entering Ras started"


ATTEMPTS = 3


def exit_with_messages_behind(c, p, d):
    """True when a report of the line coming up was handled after the exit began."""
    dialer_hands_over_log_in(c, d)
    c.check(d.send(ipc.KTLIPC_DOD_ON).startswith("posted"), "dial on demand on")
    c.check(d.send(ipc.KTLIPC_CONN_RAS_USER).startswith("posted"), "the line is up")
    c.check(p.wait_log("got authenticated signal from core", 90), "the tunnel is authenticated")
    c.check(wait_until(lambda: ours(p), 60, step=0.5), "Internet Explorer points at the program: %s" % (snapshot(),))
    # Until the program has ended, the dialer keeps reporting its line coming up: the
    # statistics report's reply ends the program meanwhile, and the reports that reach
    # its accelerator thread after the exit began wait there behind the exit.
    deadline = time.monotonic() + 120
    sent = 0
    while p.running() and time.monotonic() < deadline:
        answer = d.send(ipc.KTLIPC_CONN_RAS_STARTED)
        if not answer or not answer.startswith("posted"):
            break
        sent += 1
    c.check(not p.running(), "the DISCONNECT ended the program on its own (%d reports sent)" % sent)
    log = p.dblog()
    exit_at = log.rfind(EXIT_LINE)
    c.check(exit_at >= 0, "the exit began: " + EXIT_LINE)
    return exit_at >= 0 and HANDLED in log[exit_at:]


def one_run(c, attempt):
    """One run of the program to its exit; True when a report landed behind the exit."""
    p = Product(BUILD)
    d = DialerSide(p)
    behind = False
    try:
        if not c.check(import_values(USER_VALUES) and snapshot() == (USER_VALUES, None),
                       "the user's own settings are set"):
            return False
        qzips = "127.0.0.1:%d" % p.start_accel_server()
        auth = {"code": 0, "data": "<authtoken>%s</authtoken><qzips>%s</qzips>" % (TOKEN, qzips)}
        answers = {"ASTT": {"code": 0, "srvrcmds": '<cmd type="DISCONNECT"/>'}}
        p.start(qzips=qzips, properties=PROPERTIES, auth=auth, answers=answers, **d.start_options())
        print("-- an exit with the dialer's messages queued behind it, run %d" % attempt, flush=True)
        behind = exit_with_messages_behind(c, p, d)
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
        user_settings_back(c, "after the exit")
    except Exception as e:  # a broken run is a failure, never a reason to try again
        c.check(False, "run %d: %s: %s" % (attempt, type(e).__name__, e))
    finally:
        log = p.dblog()
        if p.running():
            p.stop()
        p.close()
        wine("reg", "delete", SAVED_CONNECTION, "/f")  # a failed run's copy must not reach later programs
        if c.failures:
            print(log[-8000:])
            print(p.launcher_report())
    return behind


def main():
    c = Checks()
    prefix_own, _ = snapshot()
    try:
        behind = False
        for attempt in range(1, ATTEMPTS + 1):
            behind = one_run(c, attempt)
            if behind or c.failures:
                break
            print("   no report of the line coming up landed behind the exit: once more", flush=True)
        c.check(behind, "a report of the line coming up was handled after the exit began (in %d runs)" % attempt)
    finally:
        c.check(put_back(prefix_own), "the prefix's own settings are back for the tests after this one: %s"
                % (snapshot(),))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
