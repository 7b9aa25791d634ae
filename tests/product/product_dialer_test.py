#!/usr/bin/env python3
"""The dialer-driven mode whole, through the product: the launcher stand-in starts
k4exec.exe in that mode with the dialer stand-in as the process it watches
(tools/product), the user's own proxy settings in place and a named dial-up
connection. The dialer makes a clock-dial session: the log-in reply carries a
manifest of ROOT, REQUIRED and OPTIONAL items on a local origin (one of which
never ends); the program fetches them through its tunnel, the stuck one ends at
its time-out, and the dialer hears of the completion exactly once; every request
of the session asks for full picture quality, though the user's own is lower,
and the first page after it asks at the user's quality again. After the
hang-up and the accelerator server's end, Chromium gets the fetched pages from
the program's cache, byte for byte, with nothing reaching the origin. The line
comes back; acceleration off and on again from the tray menu points Internet
Explorer at the program again (read with Wine's reg), its bypass list holding the
site the log-in reply excluded in this run. After the exit the user's
settings are back, and the object store and the cache load whole at the next
start.

  product_dialer_test.py
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, json_lines, program, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tests", "content", "objstore"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from chromium import Chromium  # noqa: E402
import dialer_side as ipc  # noqa: E402
from dialer_side import DialerSide, hand_over_log_in, hang_up, start_clock_dial  # noqa: E402
from harness import Checks, Origin, text_of  # noqa: E402
import objstore_model  # noqa: E402
from product import TOKEN, USER, Product, prefetch_item as item  # noqa: E402
from wine_registry import IE, USER_VALUES, import_values, parse_values, put_back, snapshot, wine  # noqa: E402

CONNECTION = "Provider Dial-up"
SAVED_CONNECTION = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_" + CONNECTION
ITEM_TIMEOUT = 10  # seconds: the server's bound of one item
# The engine logs everything; the connection is a named dial-up one. The user's own
# picture quality is 1: a clock-dial session asks for full quality all the same.
PROPERTIES = {"k4defimagequality": "5", "k4imagequality_" + USER: "1", "k4allowlanmode": "0", "conntype": "202",
              "k4logseveritylevel": "0", "dunname": CONNECTION}
# What the engine asks the server for at picture qualities 5 and 1.
OPTIMIZER = {5: "69,69", 1: "10,8"}
AFTER_SESSION = "/file/after-session.txt"  # fetched once the line is back, outside a session
FILES = {
    "root.nvmap": None,  # the ROOT item's body, a manifest naming one more item
    "required.css": ("text/css", text_of(9000, seed=1)),
    "from-root.js": ("application/javascript", text_of(7000, seed=2)),
    "optional.html": ("text/html", text_of(12000, seed=3)),
}
# Where each item is asked for (one with a session token in its query).
PATHS = {name: "/file/" + name for name in FILES}
PATHS["from-root.js"] += "?session=SECRET-2"
# An item of the manifest's default type goes to the hidden browser, not to the downloader.
BROWSER_ITEM = "/file/browser.html"
BROWSER_BODY = text_of(8000, seed=5)
STUCK = "/gated/6000?session=SECRET-1"  # half its body, then nothing until the test opens the gate
SECRET = "SECRET-"  # in the query of two items: never in a log or a report
LOGIN_EXCLUDED = "login-excluded.example"  # the log-in reply's exclusion list: none is stored before


def manifests(origin):
    """(the log-in reply's manifest, the ROOT item's body)."""
    body = item(origin.url(PATHS["from-root.js"]), "application/javascript", required=True)
    login = "|".join([
        item(origin.url("/file/root.nvmap"), "text/plain", required=True, root=True),
        item(origin.url("/file/required.css"), "text/css", required=True),
        item(origin.url("/file/optional.html"), "application/octet-stream"),
        item(origin.url(BROWSER_ITEM), "text/html"),
        item(origin.url(STUCK), "text/plain"),
        "t^notification;type^start_page;url^%s" % origin.url("/file/optional.html"),
        "t^mailbox_status;new_messages^3",
    ])
    return login, body


def fetched(origin):
    return [name for name in FILES if "/file/" + name in [r[1].split("?")[0] for r in origin.requests]]


def clock_dial_session(c, p, d, origin, capture):
    hand_over_log_in(c, d)
    start_clock_dial(c, d)
    c.check(d.expect(ipc.KTLIPC_ACCEL_CLOCKDIAL_COMPLETE, 240000), "the dialer hears the session is complete")
    c.check(not d.expect(ipc.KTLIPC_ACCEL_CLOCKDIAL_COMPLETE, 3000), "... exactly once")
    names = fetched(origin)
    c.check(sorted(names) == sorted(FILES), "every item reached the origin: %s" % names)
    c.check(any(r[1] == STUCK for r in origin.requests), "the item that never ends was asked for")
    reports = lambda: [r for r in p.txn.records if r.code == "XUPL"]
    c.check(wait_until(lambda: any("PREF" in r.plain for r in reports()), 60),
            "the stuck item's error reached the provider: %s" % [r.plain for r in reports()])
    c.check(not any(SECRET in r.plain for r in p.txn.records), "no item's query went into a report")
    c.check(SECRET not in p.dblog(), "no item's query went into the debug log")
    asked = [r for r in json_lines(capture) if r.get("event") == "request"]
    through = [r.get("target") for r in asked]
    c.check(all(origin.url(PATHS[n]) in through for n in FILES) and origin.url(STUCK) in through,
            "the items came through the tunnel: %s" % through)
    qualities = sorted(set(r.get("acceleration", {}).get("x-imageoptimizer") for r in asked))
    c.check(qualities == [OPTIMIZER[5]],
            "every request of the session asked for full picture quality, the user's own being 1: %s" % qualities)
    log = p.dblog()
    c.check("Error[%d] downloading" % 12002 in log and "prefetch overall status1" in log,
            "the stuck item ended at its time-out and the session completed without it")
    origin.gate.set()  # the stuck answer may end now
    browser_item(c, p, origin, through)


def browser_item(c, p, origin, through):
    """The text/html item goes to the hidden browser: its request (the browser control's,
    not the downloader's agent) reaches the origin through the tunnel, and the browser's
    own report ends the item, not its time-out. Under Wine the control cannot make the
    page's document (no HTML engine in the prefix), so its report is a navigation error."""
    url = origin.url(BROWSER_ITEM)
    agents = [r[2].get("User-Agent", "") for r in origin.requests if r[1] == BROWSER_ITEM]
    c.check(len(agents) == 1 and "MSIE" in agents[0],
            "the text/html item was asked for once, by the browser control: %s" % agents)
    c.check(url in through, "... through the tunnel")
    lines = [line for line in p.dblog().splitlines() if "URL(%s)" % url in line]
    c.check(len(lines) == 1 and "Navigation failure" in lines[0] and "did not end within" not in lines[0],
            "the browser's own report ended the item, once, not its time-out: %s" % lines)


def offline(c, p, d, origin):
    hang_up(c, p, d)
    from_cache(c, p, origin, "offline")


def from_cache(c, p, origin, when):
    asked = len(origin.requests)
    pages = sorted((PATHS[n], f[1]) for n, f in FILES.items() if f) + [(BROWSER_ITEM, BROWSER_BODY)]
    for path, body in pages:
        url = origin.url(path)
        with Chromium(proxy_port=p.local_port) as browser:
            page = browser.load(url, timeout=120)
        got = page.responses.get(url)
        c.check(got is not None and got["status"] == 200 and got["body"] == body,
                "%s: %s from the cache, byte for byte (%s)" % (when, path, got and (got["status"], len(got["body"]))))
    c.check(len(origin.requests) == asked, "%s: nothing reached the origin: %s" % (when, origin.requests[asked:]))


def ours(p):
    now, _ = snapshot()
    return now.get("ProxyServer") == ("REG_SZ", "http=127.0.0.1:%d" % p.local_port)


def off_and_on(c, p, d, origin, capture):
    """The line back; acceleration off and on from the tray menu."""
    p.start_accel_server(port=int(p.qzips.rsplit(":", 1)[1]), capture=capture)
    authenticated = p.dblog().count("got authenticated signal from core")
    c.check(d.send(ipc.KTLIPC_CONN_RAS_STARTED).startswith("posted")
            and d.expect(ipc.KTLIPC_CONN_RAS_STARTED_ACK, 10000), "the client acknowledges RAS started again")
    c.check(d.send(ipc.KTLIPC_CONN_RAS_USER).startswith("posted"), "the line is up again")
    c.check(wait_until(lambda: p.dblog().count("got authenticated signal from core") > authenticated, 120),
            "the tunnel is authenticated again")
    c.check(wait_until(lambda: ours(p), 60, step=0.5), "Internet Explorer points at the program: %s" % (snapshot(),))
    with Chromium(proxy_port=p.local_port) as browser:
        page = browser.load(origin.url(AFTER_SESSION), timeout=120)
    got = page.responses.get(origin.url(AFTER_SESSION))
    c.check(got is not None and got["status"] == 200, "a page after the session: %s" % (got and got["status"]))
    optimizer = [r.get("acceleration", {}).get("x-imageoptimizer") for r in json_lines(capture)
                 if r.get("event") == "request" and r.get("target") == origin.url(AFTER_SESSION)]
    c.check(optimizer == [OPTIMIZER[1]],
            "after the session the engine asks at the user's quality again: %s" % optimizer)
    bypass = lambda: snapshot()[0].get("ProxyOverride", ("", ""))[1].split(";")
    c.check(wait_until(lambda: LOGIN_EXCLUDED in bypass(), 60, step=0.5),
            "the log-in's excluded site is in the bypass list in the same run: %s" % bypass())
    probe = lambda key: subprocess.run(program("ui_probe") + ["menu", key], capture_output=True, text=True,
                                       timeout=120, env=p.env)
    r = probe("d")
    c.check(r.returncode == 0, "the tray menu's disable: %s %s" % (r.returncode, r.stdout + r.stderr))
    c.check(wait_until(lambda: snapshot()[0] == USER_VALUES, 60, step=0.5),
            "acceleration off: the user's own settings are back: %s" % (snapshot(),))
    r = probe("e")
    c.check(r.returncode == 0, "the tray menu's enable: %s %s" % (r.returncode, r.stdout + r.stderr))
    c.check(wait_until(lambda: ours(p), 60, step=0.5),
            "acceleration on again: Internet Explorer points at the program again: %s" % (snapshot(),))


def user_settings_back(c, what):
    now, saved = snapshot()
    c.check(now == USER_VALUES, "%s: the LAN settings are the user's own: %s" % (what, now))
    c.check(saved is None, "%s: no saved copy of the LAN settings is left: %s" % (what, saved))
    code, out = wine("reg", "query", SAVED_CONNECTION)
    c.check(parse_values(out) is None, "%s: no saved copy of %s is left: %s" % (what, CONNECTION, out[-300:]))


def listening(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def next_start(c, p, origin):
    """The stores the exit closed load whole: the object store's file is sound and the
    program takes it as it is; the cache serves the session's pages offline."""
    data = p.read("dwl.db")
    problems = objstore_model.check(data) if data else ["no object store file"]
    c.check(not problems, "the object store file is sound after the exit: %s" % problems[:5])
    count = len(objstore_model.Store(data).order) if not problems else None
    before = len(p.engine_log())
    d = DialerSide(p)
    p.txn.close()
    p.start(qzips=p.qzips, properties=PROPERTIES, clean=False, local_port=p.local_port, **d.start_options())
    try:
        c.check(wait_until(lambda: listening(p.local_port), 120, step=0.5), "the program listens again")
        c.check(wait_until(lambda: len(p.engine_log()) > before, 60), "the engine logs again")
        wanted = "dwl.db loaded: %s records" % count
        c.check(wait_until(lambda: any(wanted in line for line in p.engine_log()[before:]), 60),
                "the engine reports the store's %s records loaded" % count)
        loaded = [line for line in p.engine_log()[before:] if "Object store" in line]
        c.check(len(loaded) == 1 and wanted in loaded[0],
                "the object store loads as it was left, nothing made anew: %s" % loaded)
        from_cache(c, p, origin, "next start")
    finally:
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the restarted program ended cleanly: %s" % status)


def main():
    c = Checks()
    origin = Origin()
    login, body = manifests(origin)
    files = {n: f for n, f in FILES.items() if f}
    files["root.nvmap"] = ("text/plain", body.encode())
    files["browser.html"] = ("text/html", BROWSER_BODY)
    files[AFTER_SESSION[len("/file/"):]] = ("text/plain", text_of(3000, seed=7))
    origin.files.update(files)
    work = tempfile.mkdtemp(prefix="product-dialer-")
    capture = os.path.join(work, "capture.jsonl")
    prefix_own, _ = snapshot()
    p = Product(BUILD)
    d = DialerSide(p)
    first_log = ""  # the first run's log: the next start's replaces it
    try:
        if not c.check(import_values(USER_VALUES) and snapshot() == (USER_VALUES, None),
                       "the user's own settings are set"):
            return c.finish()
        qzips = "127.0.0.1:%d" % p.start_accel_server(capture=capture)
        auth = {"code": 0, "data": "<authtoken>%s</authtoken><qzips>%s</qzips><srvrtime>5000000</srvrtime>"
                                   "<ktl_prefetch_data>%s</ktl_prefetch_data>"
                                   "<prefetch_item_timeout>%d</prefetch_item_timeout><xuplsndint>2</xuplsndint>"
                                   "<exclulst>%s</exclulst>" % (TOKEN, qzips, login, ITEM_TIMEOUT, LOGIN_EXCLUDED)}
        p.start(qzips=qzips, properties=PROPERTIES, auth=auth, **d.start_options())
        c.run("a clock-dial session fetches the log-in's manifest", clock_dial_session, c, p, d, origin, capture)
        c.run("offline, the fetched pages from the cache", offline, c, p, d, origin)
        c.run("the line back: acceleration off and on from the tray", off_and_on, c, p, d, origin, capture)
        d.close()
        status = p.stop(60)
        c.check(status["exit"] == 0 and not status["timeout"], "the program ended cleanly: %s" % status)
        user_settings_back(c, "after the exit")
        log = first_log = p.dblog()
        exit_at = log.rfind("to 7 => shutdown requested")
        c.check(exit_at >= 0 and "<DWLCORE> Shutting down." in log[exit_at:],
                "at the exit the engine's HTTP thread ended, closing the object store and the cache")
        props = p.properties()
        c.check(props.get("lastprefetchnewmail") == "3" and props.get("lastprefetchstatus") == "1"
                and props.get("lastprefetchstartpage") == origin.url("/file/optional.html"),
                "the session's summary is kept for the next start: %s" % {
                    k: v for k, v in props.items() if k.startswith("lastprefetch")})
        c.run("the next start", next_start, c, p, origin)
        user_settings_back(c, "after the next start's exit")
    finally:
        log = p.dblog()
        if p.running():
            p.stop()
        p.close()
        origin.gate.set()
        origin.close()
        wine("reg", "delete", SAVED_CONNECTION, "/f")  # a failed run's copy must not reach later programs
        c.check(put_back(prefix_own), "the prefix's own settings are back for the tests after this one: %s"
                % (snapshot(),))
        shutil.rmtree(work, ignore_errors=True)
    if c.failures:
        if first_log and first_log != log:
            print("-- the first run's log:\n" + first_log[-8000:])
        print(log[-8000:])
        print(p.launcher_report())
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
