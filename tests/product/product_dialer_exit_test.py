#!/usr/bin/env python3
"""The dialer-driven mode's exit, through the product: the launcher stand-in starts
k4exec.exe in that mode with the dialer stand-in as the process it watches
(tools/product), the user's own proxy settings in place and a named dial-up
connection with dial on demand on. The program logs in and points Internet
Explorer at itself. Then a DISCONNECT among the server commands of its statistics
report's reply ends it on its own while the dialer goes on, and the dialer's
reports of its line coming up arrive as that exit is under way, queued
behind it on the accelerator thread. The order is arranged: the dialer stand-in
holds the accelerator thread at rest before the exit, so the exit's request and
the reports sent after it wait in the thread's queue in that order until it is
let go. After the exit Internet Explorer has the user's own settings (read with
Wine's reg) and no saved copy is left.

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
from dialer_side import DialerSide, hand_over_log_in  # noqa: E402
from harness import Checks  # noqa: E402
from product import TOKEN, Product  # noqa: E402
from product_dialer_test import CONNECTION, ours, user_settings_back  # noqa: E402
from wine_registry import USER_VALUES, import_values, put_back, snapshot, wine  # noqa: E402

SAVED_CONNECTION = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_" + CONNECTION
# The statistics go out a while after the log-in: long enough for the tunnel's.
PROPERTIES = {"k4allowlanmode": "0", "conntype": "202", "dunname": CONNECTION, "asttsndint": "15"}
# The exit's own line, and the handler of the dialer's line coming up.
EXIT_LINE = "to 7 => shutdown requested"
HANDLED = "solvane - Entering Ras started"
# The component's exit begins with this line; its request to the accelerator thread
# follows once the statistics thread has ended, which the component waits for.
EXIT_BEGINS = "Stopping StatisticsThread."
ACCELERATOR_WINDOW = "ACWCN___Class"
# The dialer reports its line coming up every half second for 10 s, the thread held:
# the exit's request comes within that (the statistics thread ends at once), and the
# thread is let go well within the component's wait for its end (30 s). Each report
# is a few lines of the debug log, which keeps only its last part.
REPORTS, REPORT_INTERVAL = 20, 0.5


def exit_with_messages_behind(c, p, d):
    """True when a report of the line coming up was handled after the exit began."""
    hand_over_log_in(c, d)
    c.check(d.send(ipc.KTLIPC_DOD_ON).startswith("posted"), "dial on demand on")
    c.check(d.send(ipc.KTLIPC_CONN_RAS_USER).startswith("posted"), "the line is up")
    c.check(p.wait_log("got authenticated signal from core", 90), "the tunnel is authenticated")
    c.check(wait_until(lambda: ours(p), 60, step=0.5), "Internet Explorer points at the program: %s" % (snapshot(),))
    # The accelerator thread is held at rest; the statistics report's reply (DISCONNECT)
    # then begins the exit, whose request to the thread waits in its queue, and the
    # dialer's reports of its line coming up wait behind it.
    begun = p.dblog().count(EXIT_BEGINS)
    if not c.check(d.ask("hold " + ACCELERATOR_WINDOW) == "held", "the accelerator thread is held"):
        return False
    try:
        c.check(wait_until(lambda: p.dblog().count(EXIT_BEGINS) > begun, 120, step=0.5),
                "the DISCONNECT began the exit: " + EXIT_BEGINS)
        sent = 0
        for _ in range(REPORTS):
            time.sleep(REPORT_INTERVAL)
            answer = d.send(ipc.KTLIPC_CONN_RAS_STARTED)
            if not answer or not answer.startswith("posted"):
                break
            sent += 1
        c.check(sent == REPORTS, "the dialer reported its line coming up (%d reports)" % sent)
    finally:
        c.check(d.ask("release") == "released", "the accelerator thread is let go")
    c.check(wait_until(lambda: not p.running(), 60, step=0.5), "the DISCONNECT ended the program on its own")
    log = p.dblog()
    exit_at = log.rfind(EXIT_LINE)
    c.check(exit_at >= 0, "the exit began: " + EXIT_LINE)
    return exit_at >= 0 and HANDLED in log[exit_at:]


def one_run(c):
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
        print("-- an exit with the dialer's messages queued behind it", flush=True)
        behind = exit_with_messages_behind(c, p, d)
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
        user_settings_back(c, "after the exit")
    except Exception as e:  # a broken run is a failure, never a reason to try again
        c.check(False, "%s: %s" % (type(e).__name__, e))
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
        c.check(one_run(c), "a report of the line coming up was handled after the exit began")
    finally:
        c.check(put_back(prefix_own), "the prefix's own settings are back for the tests after this one: %s"
                % (snapshot(),))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
