#!/usr/bin/env python3
"""Where the user left the toolbar, through the product in the dialer-driven mode:
the launcher stand-in starts k4exec.exe in that mode with the dialer stand-in as
the process it watches (tools/product) and a toolbar position in its property
store. The mode starts with the toolbar and the tray hidden, before the toolbar
has a window. The dialer reports a LAN connection: the log-in succeeds and the
component's enable (message 2259 to the accelerator window) is the first to
show the toolbar. It stands where the store says (read from outside with
ui_probe), and the store the exit saves keeps that place.

  product_toolbar_test.py
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, program  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
import dialer_side as ipc  # noqa: E402
from dialer_side import DialerSide  # noqa: E402
from harness import Checks  # noqa: E402
from product import USER, Product  # noqa: E402
from wine_registry import put_back, snapshot  # noqa: E402

PLACE = (300, 200)  # on the work area of the prefix's screen
# The toolbar's place is the user's own: kept under the user's name.
MINE = {name: name + "_" + USER for name in ("k4toolbarx", "k4toolbary", "k4toolbaradjusted")}
PROPERTIES = {"k4allowlanmode": "1",
              MINE["k4toolbarx"]: str(PLACE[0]), MINE["k4toolbary"]: str(PLACE[1]), MINE["k4toolbaradjusted"]: "1"}


def toolbar_place(p):
    """The toolbar's top-left corner on the screen as ui_probe reads it; None when none shows."""
    r = subprocess.run(program("ui_probe") + ["toolbar"], env=p.env, capture_output=True, text=True, timeout=120)
    numbers = r.stdout.split()
    return (int(numbers[0]), int(numbers[1])) if r.returncode == 0 and len(numbers) == 4 else None


def shown_after_log_in(c, p, d):
    c.check(p.wait_log("to 5 => startup sequence", 120), "the dialer's mode started (the toolbar and the tray hidden)")
    c.check(d.ask("open " + d.channel("rcomexec")) == "opened", "the dialer's endpoint is open")
    client = d.channel("KTL_Internal_AcceleratorClient_IPC_Window")
    c.check(d.ask("await %s 60000" % client, 90) == "present " + client, "the client's endpoint appeared")
    # The log-in with the stored user: no new user's record reaches the UI before the show.
    c.check(d.send(ipc.KTLIPC_CONN_LAN).startswith("posted"), "the dialer reports a LAN connection")
    c.check(p.wait_log("Enabling AcceleratorThread.", 120), "the log-in succeeded and the component enables")
    place = toolbar_place(p)
    c.check(place == PLACE, "the toolbar shows where the user left it: %s, not %s" % (PLACE, place))


def main():
    c = Checks()
    prefix_own, _ = snapshot()
    p = Product(BUILD)
    d = DialerSide(p)
    try:
        p.start(properties=PROPERTIES, **d.start_options())
        c.run("the mode's start, then the log-in's show", shown_after_log_in, c, p, d)
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
        saved = {name: p.properties().get(key) for name, key in MINE.items()}
        c.check(saved == {"k4toolbarx": str(PLACE[0]), "k4toolbary": str(PLACE[1]), "k4toolbaradjusted": "1"},
                "the exit saves where the toolbar stood: %s" % saved)
    finally:
        p.close()
        c.check(put_back(prefix_own), "the prefix's own settings are back: %s" % (snapshot(),))
    if c.failures:
        print(p.report(6000))
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
