#!/usr/bin/env python3
"""The program in the dialer-driven mode under Wine, as the provider's dialer
meets it: the launcher stand-in starts k4exec.exe with "-solvane" and the dialer
stand-in as the process it watches; the dialer opens its endpoint, waits for
the client's, and scripts a dial-up session over the window-message IPC. The
client must answer RAS started with 44, take the log-in data of command 24,
log in at the stand-in transaction server and open its tunnel to the stand-in
accelerator server once the line is up (22), answer the hang-up (26) with 33,
and ask the dialer to dial (34) when a browser request arrives while it is
disconnected with dial on demand on. The dialer's end ends the program."""
import os
import subprocess
import sys

ROOT = os.environ["ACC_SOURCE_ROOT"]
BUILD = os.path.dirname(os.environ["ACC_BIN_DIR"])
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from dialer_side import DialerSide  # noqa: E402
from product import USER, Product  # noqa: E402

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


PASSWORD = "dialer-password"


def dial_up_session(p, d):
    # A dial-up machine where another user logged in before: no LAN mode, so a
    # browser request while offline asks for a dial. The dialer's user is the
    # accelerator server's account.
    p.start(properties={"k4allowlanmode": "0", "conntype": "202", "usrid": "earlier-user"}, **d.start_options())
    check(d.ask("open " + d.channel("rcomexec")) == "opened", "the dialer's endpoint is open")
    client = d.channel("KTL_Internal_AcceleratorClient_IPC_Window")
    check(d.ask("await %s 60000" % client, 90) == "present " + client, "the client's endpoint appeared")
    check(p.wait_log("accel client started in solvane mode...", 10), "the client runs in the dialer's mode")

    # Both endpoints of the program hear the dialer; only the listener passes it on.
    check(d.ask("send 21") == "posted 2", "RAS started reaches the program")
    check(d.expect(44, 10000), "the client acknowledges RAS started (44)")

    check(d.ask("text 24 %s;%s" % (USER, PASSWORD)).startswith("posted"), "the log-in data is handed over")
    check(d.ask("send 27").startswith("posted"), "dial on demand on")
    check(d.ask("send 22").startswith("posted"), "the line is up")
    auth = [r for r in p.txn.wait_records(1, 30) if r.code == "AUTH"]
    check(bool(auth) and "<usrpwd>%s</usrpwd>" % PASSWORD in auth[0].plain,
          "the client logs in at the transaction server with the dialer's password")
    check(p.wait_log("got authenticated signal from core", 60),
          "the tunnel to the accelerator server is authenticated (as the dialer's user)")
    check(p.properties().get("usrid") == USER, "the dialer's user is stored")
    check(PASSWORD not in p.dblog(), "the password is never logged")

    check(d.ask("send 26").startswith("posted"), "the line goes down")
    check(d.expect(33, 10000), "the client reports the hang-up (33)")

    # A browser request while disconnected: the engine asks, the client has the dialer dial.
    curl = subprocess.Popen(["curl", "-s", "-m", "5", "-x", "http://127.0.0.1:%d" % p.local_port,
                             "http://127.0.0.1:9/"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check(d.expect(34, 15000), "a browser request while disconnected asks the dialer to dial (34)")
    finally:
        curl.kill()
        curl.wait(10)

    d.close()
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "the dialer's end ends the program cleanly (%s)" % status)


p = Product(BUILD)
d = DialerSide(p)
try:
    dial_up_session(p, d)
finally:
    if p.running():
        p.stop()
    p.close()
print("failures:", len(failures))
sys.exit(1 if failures else 0)
