#!/usr/bin/env python3
"""Offline browsing through the product by the user's Brisk switch: the launcher
stand-in starts k4exec.exe in the dialer-driven mode with the dialer stand-in as
the process it watches (tools/product). A returning user (an earlier run saved
the password the dialer hands over) whose provider allows Brisk, once with the
user's Brisk switch on and once turned off. The dialer hands over the log-in
data, turns the clock dial on and brings the line up for a clock-dial session,
which fetches the three items of the log-in reply's manifest through the tunnel
and completes; the dialer reports the session complete and the hang-up, and the
accelerator server goes away. curl then gets every one of the session's pages
from the program's cache, byte for byte what the origin served, with nothing
reaching the origin: clock dial needs Brisk whatever the user's switch says.
What the exit saves is the user's own switch, never the Brisk that clock dial
needed.

  product_offline_brisk_test.py
"""
import concurrent.futures
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, json_lines  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
import dialer_side as ipc  # noqa: E402
from dialer_side import DIALER_PASSWORD, DialerSide, hand_over_log_in, hang_up, start_clock_dial  # noqa: E402
from harness import Checks, Origin, curl, text_of  # noqa: E402
from product import TOKEN, USER, Product, auth_answer, prefetch_item  # noqa: E402

SWITCH, STATE = "brisk_userenabled_" + USER, "brisksts_" + USER
# Only the exit's save of the user's settings writes it; the store the test sets lacks it.
EXIT_SAVED = "k4videoaccel_" + USER
# (row, the user's stored Brisk switch and Brisk state); the provider allows Brisk in both.
ROWS = [
    ("the user's Brisk on", "1", "3"),
    ("a returning user's Brisk off", "0", "2"),
]
# The engine logs everything; a dial-up connection; the password the dialer hands
# over is the one stored, as an earlier run left it.
PROPERTIES = {"k4defimagequality": "5", "k4allowlanmode": "0", "conntype": "202", "k4logseveritylevel": "0",
              "brisk_serverenabled": "1", "usrpwd": DIALER_PASSWORD, "usrpwd_" + USER: DIALER_PASSWORD}
# The session's items: (path, the manifest's content type, required). The page goes
# to the downloader by its type: the hidden browser makes no page under Wine.
ITEMS = [
    ("/file/news.html", "application/octet-stream", True),
    ("/file/news.css", "text/css", True),
    ("/file/weather.txt", "text/plain", False),
]
FILES = {
    "news.html": ("text/html", text_of(12000, seed=21)),
    "news.css": ("text/css", text_of(5000, seed=22)),
    "weather.txt": ("text/plain", text_of(3000, seed=23)),
}
# A page in the cache is answered at once; one the program keeps offline gets no answer.
PAGE_WAIT = 40


def body(path):
    return FILES[path[len("/file/"):]][1]


def session(c, p, d, origin, capture):
    """The clock-dial session fetches the manifest's items through the tunnel and completes."""
    asked = len(origin.requests)
    hand_over_log_in(c, d)
    start_clock_dial(c, d)
    c.check(d.expect(ipc.KTLIPC_ACCEL_CLOCKDIAL_COMPLETE, 120000), "the dialer hears the session is complete")
    reached = [r[1] for r in origin.requests[asked:]]
    c.check(all(path in reached for path, _, _ in ITEMS), "every item reached the origin: %s" % reached)
    through = [r.get("target") for r in json_lines(capture) if r.get("event") == "request"]
    c.check(all(origin.url(path) in through for path, _, _ in ITEMS), "... through the tunnel: %s" % through)


def offline(c, p, d, origin):
    """The hang-up, the server gone: each of the session's pages from the cache."""
    hang_up(c, p, d)
    asked = len(origin.requests)
    paths = [path for path, _, _ in ITEMS]
    with concurrent.futures.ThreadPoolExecutor(len(paths)) as pool:
        answers = list(pool.map(lambda path: curl(p.local_port, origin.url(path), timeout=PAGE_WAIT), paths))
    for path, (rc, got, out) in zip(paths, answers):
        c.check(rc == 0 and got == body(path), "offline: %s from the cache, byte for byte: curl %s, %d of %d bytes %s"
                % (path, rc, len(got), len(body(path)), out.strip()))
    c.check(len(origin.requests) == asked, "offline: nothing reached the origin: %s" % origin.requests[asked:])


def row(c, p, origin, name, switch, state):
    failed = len(c.failures)
    capture = os.path.join(p.work, "capture-%s.jsonl" % switch)
    manifest = "|".join(prefetch_item(origin.url(path), ctype, required=required) for path, ctype, required in ITEMS)
    d = DialerSide(p)
    if p.txn:  # the previous row's: a start brings its own
        p.txn.close()
    qzips = "127.0.0.1:%d" % p.start_accel_server(capture=capture)
    auth = auth_answer(TOKEN, qzips)
    auth["data"] += "<ktl_prefetch_data>%s</ktl_prefetch_data>" % manifest
    p.start(qzips=qzips, properties=dict(PROPERTIES, **{SWITCH: switch, STATE: state}), auth=auth,
            **d.start_options())
    try:
        c.run(name + ": a clock-dial session fetches its items", session, c, p, d, origin, capture)
        c.run(name + ": offline, the session's pages from the cache", offline, c, p, d, origin)
    finally:
        d.close()
        status = p.stop(60)
    c.check(status["exit"] == 0 and not status["timeout"], "%s: the program ended cleanly: %s" % (name, status))
    saved = p.properties()
    c.check(EXIT_SAVED in saved and saved.get(SWITCH) == switch,
            "%s: the exit saves the user's settings with the user's own Brisk switch %s: %s" % (
                name, switch, {key: saved.get(key) for key in (EXIT_SAVED, SWITCH)}))
    if len(c.failures) > failed:
        print("-- %s: the engine's lines on offline browsing:" % name)
        print("\n".join(line for line in p.engine_log() if "ffline" in line or "Brisk" in line)[-6000:])
        print(p.report(6000))


def main():
    c = Checks()
    origin = Origin()
    origin.files.update(FILES)
    p = Product(BUILD)
    try:
        for name, switch, state in ROWS:
            row(c, p, origin, name, switch, state)
    finally:
        if p.running():
            p.stop()
        p.close()
        origin.close()
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
