#!/usr/bin/env python3
"""The program doing its main job under Wine, from the launcher stand-in, beside
the stand-in transaction and accelerator servers (tools/product): a log-in that
succeeds makes the engine listen and points Internet Explorer at it, curl gets
an origin's bytes through it, and the launcher's end brings the program down
in time with the user's proxy put back and the per-user properties saved; the
first log-in carries the machine's facts the test set in the prefix (Internet
Explorer's and Firefox's versions, the default browser); the about box shows
the version of the program's own version resource; the
AUTH failures 604 (no retry) and 600 (a retry within the configured bounds);
a taken local port: the engine takes the next free one and says which, the
browsers are pointed there and curl gets through it, and it still ends cleanly;
the engine's messages posted to the accelerator window by another program give
their log lines and error records (XUPL), and a value in lParam that the engine
did not hand out is never freed; failover over three servers, two of them dead,
connects to the third; statistics reach the transaction server as ASTT requests
every "asttsndint" seconds. In the dialer-driven mode ("-solvane", the dialer
stand-in as the process the program watches) a scripted dial-up session gets
the client's replies: 44 to RAS started, a log-in with the dialer's data and an
authenticated tunnel once the line is up, 33 to the hang-up, and 34 when a
browser request arrives while disconnected with dial on demand on; the
dialer's end ends the program. A DISCONNECT among the server commands of a
log-in, statistics or upload reply ends the program on its own, cleanly, with
one message box for the reply."""
import hashlib
import http.server
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, program, program_file, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
import dialer_side as ipc  # noqa: E402
from dialer_side import DialerSide  # noqa: E402
from product import TOKEN, USER, Product, free_port  # noqa: E402

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Origin:
    """A plain HTTP origin serving a folder of files."""

    def __init__(self, files):
        self.folder = tempfile.mkdtemp(prefix="origin-")
        for name, data in files.items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        folder = self.folder

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **k):
                super().__init__(*a, directory=folder, **k)

            def log_message(self, *a):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


def curl(proxy_port, url):
    r = subprocess.run(["curl", "-s", "-m", "30", "-x", "http://127.0.0.1:%d" % proxy_port, url],
                       capture_output=True, timeout=60)
    return r.stdout if r.returncode == 0 else None


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def auth_count(p):
    return sum(1 for r in p.txn.wait_records(0, 0) if r.code == "AUTH")


def run(case):
    p = Product(BUILD)
    try:
        case(p)
    finally:
        if p.running():
            p.stop()
        p.close()


def success_and_curl(p):
    page = b"<html><body>" + b"accelerated " * 500 + b"</body></html>"
    blob = bytes((i * 7919) % 251 for i in range(300000))
    origin = Origin({"page.html": page, "blob.bin": blob})
    try:
        p.start()
        port = p.wait_proxy(90)
        check(port == p.local_port, "the browsers point at the local proxy (%s)" % port)
        check(port is not None and accepts(port), "the engine listens on it")
        check(p.wait_log("<DWLCORE> Authenticated.", 30), "the engine's tunnel is authenticated")
        if port:
            # A session token in a query: the debug log may say how long the query was, never what.
            for name, data in (("page.html?session=DBLOG-SECRET", page), ("blob.bin", blob)):
                got = curl(port, "http://127.0.0.1:%d/%s" % (origin.port, name))
                check(got is not None and hashlib.sha256(got).digest() == hashlib.sha256(data).digest(),
                      "curl through the product gets the origin's %s (%s bytes)" % (name, len(got or b"")))
        t0 = time.monotonic()
        status = p.stop(60)
        took = time.monotonic() - t0
        check(status["exit"] == 0 and not status["timeout"] and status["boxes"] == [],
              "the launcher's end: exit 0, no box (%s)" % status)
        check(took < 30, "ended within 30 s (%.1f s)" % took)
        check(p.proxy_server() is None, "the user's proxy settings are back (none)")
        props = p.properties()
        check(props.get("k4imagequality_" + USER) is not None and props.get("iewarningcount_" + USER) is not None,
              "the per-user properties were saved")
        log = p.dblog()
        check(log.find("Stopping StatisticsThread.") < log.find("RCOM_k4: broadcasting event 7"),
              "the component stopped before it reported ready")
        check("DBLOG-SECRET" not in log, "no query reached the debug log")
    finally:
        origin.close()


def auth_604(p):
    p.start(auth={"code": 3, "msg": "wrong user"})
    check(p.wait_log("UI error row 31", 60), "604 shows error row 31")
    time.sleep(4)   # longer than the retry bounds (1 to 2 s)
    check(auth_count(p) == 1, "no retry after 604 (%d AUTH requests)" % auth_count(p))
    check("Re-AUTHing." not in p.dblog(), "no re-AUTH logged")
    check(p.proxy_server() is None, "no proxy set without a log-in")
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "ends cleanly (%s)" % status)


def auth_600(p):
    p.start(auth={"action": "reset"})
    first = p.txn.wait_records(1, 60)
    t0 = time.monotonic()
    check(len(first) >= 1, "the first AUTH request arrived")
    second = p.txn.wait_records(2, 30)
    gap = time.monotonic() - t0
    check(len(second) >= 2, "600 is retried")
    # The bounds are 1 to 2 s (the SAA ones: a LAN with LAN mode allowed); the reset
    # answer and the transaction itself add little.
    check(0.9 <= gap <= 6, "the retry came after %.1f s, within the bounds" % gap)
    check(p.wait_log("UI error row 30", 30), "600 shows error row 30")
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "ends cleanly while retrying (%s)" % status)


def taken_port(p):
    """The program's port (7900 unless the properties name another) held by another
    program: the engine takes the next free port above it and says which, the browsers
    are pointed there, and browsing works through it."""
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    want = taken.getsockname()[1]
    free = next((n for n in range(want + 1, min(want + 20, 65536)) if not accepts(n)), None)
    origin = Origin({"x.txt": b"through the raised port"})
    try:
        p.start(local_port=want)
        port = p.wait_proxy(90)
        check(port is not None and port == free,
              "the browsers point at the first free port above the taken %d: %s (free: %s)" % (want, port, free))
        message = "Local HTTP port %d is taken; %s is free and is used from the next start" % (want, port)
        check(wait_until(lambda: message in "\n".join(p.engine_log()), 30),
              "the engine says which port it took: %r" % message)
        check(port is not None and curl(port, "http://127.0.0.1:%d/x.txt" % origin.port) == b"through the raised port",
              "curl through the raised port gets the origin's bytes")
        t0 = time.monotonic()
        status = p.stop(60)
        check(status["exit"] == 0 and not status["timeout"] and time.monotonic() - t0 < 30,
              "and the program still ends cleanly (%s)" % status)
        check(status["boxes"] == [], "the raised port needs no message box (%s)" % status["boxes"])
        check(p.proxy_server() is None, "the user's proxy settings are back")
    finally:
        taken.close()
        origin.close()


def fixed_file_version(path):
    """The file version of a Windows module, read from its version resource's fixed
    part (VS_FIXEDFILEINFO, found by its signature) without Windows: "a.b.c.d"."""
    data = open(path, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


IE_KEY = r"HKLM\Software\Microsoft\Internet Explorer"
HTML_KEY = r"HKLM\Software\Classes\.html"
BROWSER_CLASS = r"HKLM\Software\Classes\AccFacts.Browser"


def reg_value(p, key, name):
    """(type, data) of one registry value of the prefix, or None."""
    out = p.wine("reg", "query", key, "/v" if name else "/ve", *([name] if name else [])).stdout
    m = re.search(r"^\s*(?:%s|\(Default\))\s+(REG_\w+)\s+(.*?)\s*$" % re.escape(name or "(Default)"), out, re.M)
    return (m.group(1), m.group(2)) if m else None


def put_value(p, key, name, value):
    """Sets (value: (type, data)) or deletes (None) one value; true when reg took it."""
    target = ["/v", name] if name else ["/ve"]
    if value is None:
        return p.wine("reg", "delete", key, *target, "/f").returncode in (0, 1)
    return p.wine("reg", "add", key, *target, "/t", value[0], "/d", value[1], "/f").returncode == 0


def client_facts(p):
    """The machine's facts the log-in carries, each set in the prefix by the test: Internet
    Explorer's version (its registry value), the default browser (the program the
    prefix opens .html files with), Firefox's version (the version resource of the
    firefox.exe its uninstall entry names) and the Windows version, read from the
    first AUTH request of a first start (nothing stored), parsed as XML. The primary
    DNS server is no part of the request: the program asks it only to tell whether
    a dial-up line reaches its name server."""
    drive_c = os.path.join(p.prefix, "drive_c")
    browser_dir = os.path.join(drive_c, "AccFacts")
    firefox_dir = os.path.join(browser_dir, "Firefox Test")
    firefox = os.path.join(BIN_DIR, "framework_test_components.dll")  # a module with a version resource
    ff_version = fixed_file_version(firefox)
    uninstall = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Mozilla Firefox (3.6.28)"
    ie_before, html_before = reg_value(p, IE_KEY, "Version"), reg_value(p, HTML_KEY, None)
    try:
        os.makedirs(firefox_dir, exist_ok=True)
        shutil.copyfile(firefox, os.path.join(firefox_dir, "firefox.exe"))
        open(os.path.join(browser_dir, "factsbrowser.exe"), "wb").write(open(firefox, "rb").read())
        ok = all([put_value(p, IE_KEY, "Version", ("REG_SZ", "8.0.6001.18702")),
                  put_value(p, HTML_KEY, None, ("REG_SZ", "AccFacts.Browser")),
                  put_value(p, BROWSER_CLASS + r"\shell\open\command", None,
                            ("REG_SZ", '"C:\\AccFacts\\factsbrowser.exe" "%1"')),
                  put_value(p, uninstall, "InstallLocation", ("REG_SZ", "C:\\AccFacts\\Firefox Test"))])
        check(ok and ff_version is not None, "the prefix holds the test's facts (Firefox module %s)" % ff_version)
        p.start()
        first = [r for r in p.txn.wait_records(1, 90) if r.code == "AUTH"]
        check(bool(first), "the log-in reached the transaction server")
        if first:
            data = ElementTree.fromstring(first[0].plain.strip().encode("latin-1")).find(".//data")
            facts = {name: data.findtext(name) for name in ("ieversion", "defbrowser", "ffversion", "osversion")}
            check(facts["ieversion"] == "8.0.6001.18702", "the first log-in carries IE's version: %s" % facts)
            check(facts["defbrowser"] == "factsbrowser.exe", "... the default browser: %s" % facts["defbrowser"])
            check(facts["ffversion"] == ff_version, "... Firefox's version %s: %s" % (ff_version, facts["ffversion"]))
            # Without a manifest naming Windows 10 the system answers 6.2 there, as Windows does.
            check(re.fullmatch(r"(\d+)\.\d+\.\d+\.\d+\.\d+", facts["osversion"] or "") is not None
                  and int(facts["osversion"].split(".")[0]) >= 6, "... the Windows version: %s" % facts["osversion"])
        status = p.stop(60)
        check(status["exit"] == 0 and not status["timeout"], "ends cleanly (%s)" % status)
    finally:
        put_value(p, IE_KEY, "Version", ie_before)
        put_value(p, HTML_KEY, None, html_before)
        p.wine("reg", "delete", BROWSER_CLASS, "/f")
        p.wine("reg", "delete", uninstall, "/f")
        shutil.rmtree(browser_dir, ignore_errors=True)


def about_box(p):
    """The about box, opened from the tray menu, shows the program's file version as
    its version resource holds it (read from the file here, without Windows)."""
    built = fixed_file_version(program_file("k4exec"))
    check(built is not None, "k4exec.exe has a version resource (%s)" % built)
    p.start()
    check(p.wait_proxy(90) is not None, "logged in and running")
    r = subprocess.run(program("ui_probe") + ["about"], capture_output=True, text=True, timeout=120, env=p.env)
    shown = re.search(r"^version (.*)$", r.stdout, re.M)
    check(r.returncode == 0 and shown is not None, "the about box opened and closed: %s %s" % (r.returncode,
                                                                                            r.stdout + r.stderr))
    quads = re.findall(r"\b\d+\.\d+\.\d+\.\d+\b", shown.group(1) if shown else "")
    check(built is not None and quads == [built], "its version line shows %s: %r" % (built, shown and shown.group(1)))
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"] and status["boxes"] == [], "ends cleanly (%s)" % status)


def client_errors(p):
    """{errnum: [transcode, errmsg]} of every client-error record uploaded so far."""
    found = {}
    for r in p.txn.wait_records(0, 0):
        if r.code != "XUPL":
            continue
        root = ElementTree.fromstring(r.plain.strip().encode("latin-1"))
        for data in root.iter("data"):
            if data.get("t") == "clienterror":
                found[data.findtext("errnum")] = [data.findtext("transcode"), data.findtext("errmsg")]
    return found


def probe_messages(p):
    p.start()
    check(p.wait_proxy(90) is not None, "logged in and running")
    # Row 7 with a made-up pointer where the engine puts its server information,
    # row 12 (invalid user or password), then the tunnel's end: the manager asks
    # for a new log-in, whose success uploads the error records.
    r = p.wine(program_file("accel_window_probe"),
               "0x4C4:7:0x12345678", "0x4C4:12", "0x4C2:0")
    check(r.returncode == 0, "the probe posted its messages (%s)" % r.stderr.strip())
    check(p.wait_log("<DWLCORE> Disconnected.", 30), "the disconnect is logged")
    log = p.dblog()
    check("K4Error: DWLC 7, Sx may be down or wrong address" in log, "row 7 is logged")
    check("K4Error: DWLC 12, Invalid username/password" in log, "row 12 is logged")
    check(p.wait_log("broadcasting event 10004", 30), "row 12 with the tunnel's end asks for a new log-in")
    errors = {}

    def both():
        errors.update(client_errors(p))
        return "7" in errors and "12" in errors

    wait_until(both, 60, step=0.5)
    check(errors.get("7") == ["DWLC", "Sx may be down or wrong address"], "XUPL carries row 7 (%s)" % errors)
    check(errors.get("12") == ["DWLC", "Invalid username/password"], "XUPL carries row 12")
    check(p.running(), "the program is still running")
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "ends cleanly (%s)" % status)


def astt_reports(p):
    p.start(properties={"asttsndint": "2"})
    check(p.wait_proxy(90) is not None, "the browsers point at the local proxy")
    astt = wait_until(lambda: [r for r in p.txn.wait_records(0, 0) if r.code == "ASTT"], 30) or []
    check(bool(astt), "an ASTT request reached the transaction server within 30 s")
    if astt:
        check(astt[0].xml_check() == "ok", "the ASTT request is well-formed XML (%s)" % astt[0].xml_check())
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "ends cleanly (%s)" % status)


def failover(p):
    live = p.start_accel_server()
    dead = [free_port(), free_port()]
    p.start(qzips="127.0.0.1:%d;127.0.0.1:%d;127.0.0.1:%d" % (dead[0], dead[1], live))
    port = p.wait_proxy(90)
    check(port is not None, "the browsers point at the local proxy once a server took the log-in")
    log = p.dblog()
    tried = [int(x) for x in re.findall(r"Enabling Accelerator to 127\.0\.0\.1:(\d+)", log)]
    check(tried[:3] == dead + [live], "the servers were tried in their order: %s" % tried)
    check(log.count("Failing over to a QZ server other than the primary") >= 2, "two failovers logged")
    check("<DWLCORE> Authenticated." in log, "the third server authenticated the tunnel")
    origin = Origin({"x.txt": b"third server"})
    try:
        check(port is not None and curl(port, "http://127.0.0.1:%d/x.txt" % origin.port) == b"third server",
              "curl through the third server")
    finally:
        origin.close()
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "ends cleanly (%s)" % status)


def dialer_session(p):
    d = DialerSide(p)
    password = "dialer-password"
    # A dial-up machine's first run, no user stored: the dialer hands over the
    # accelerator server's account. No LAN mode, so a browser request while
    # offline asks for a dial.
    p.start(properties={"k4allowlanmode": "0", "conntype": "202", "usrid": None, "usrpwd": None},
            **d.start_options())
    try:
        check(d.ask("open " + d.channel("rcomexec")) == "opened", "the dialer's endpoint is open")
        client = d.channel("KTL_Internal_AcceleratorClient_IPC_Window")
        check(d.ask("await %s 60000" % client, 90) == "present " + client, "the client's endpoint appeared")
        check(p.wait_log("accel client started in solvane mode...", 10), "the client runs in the dialer's mode")

        # Both endpoints of the program hear the dialer; only the listener passes it on.
        check(d.send(ipc.KTLIPC_CONN_RAS_STARTED) == "posted 2", "RAS started reaches the program")
        check(d.expect(ipc.KTLIPC_CONN_RAS_STARTED_ACK, 10000), "the client acknowledges RAS started (44)")

        check(d.ask("text %d %s;%s" % (ipc.KTLIPC_SET_USERNAME_PW, USER, password)).startswith("posted"),
              "the log-in data is handed over")
        check(d.send(ipc.KTLIPC_DOD_ON).startswith("posted"), "dial on demand on")
        check(d.send(ipc.KTLIPC_CONN_RAS_USER).startswith("posted"), "the line is up")
        auth = [r for r in p.txn.wait_records(1, 30) if r.code == "AUTH"]
        check(bool(auth) and "<usrpwd>%s</usrpwd>" % password in auth[0].plain,
              "the client logs in at the transaction server with the dialer's password")
        check(p.wait_log("got authenticated signal from core", 60),
              "the tunnel to the accelerator server is authenticated (as the dialer's user)")
        check(p.properties().get("usrid") == USER, "the dialer's user is stored")
        check(password not in p.dblog(), "the password is never logged")

        check(d.send(ipc.KTLIPC_CONN_RAS_DISCONNECT).startswith("posted"), "the line goes down")
        check(d.expect(ipc.KTLIPC_CONN_RAS_DISCONNECTED, 10000), "the client reports the hang-up (33)")

        # A browser request while disconnected: the engine asks, the client has the dialer dial.
        request = subprocess.Popen(["curl", "-s", "-m", "5", "-x", "http://127.0.0.1:%d" % p.local_port,
                                    "http://127.0.0.1:9/"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            check(d.expect(ipc.KTLIPC_DOD_DIAL, 15000),
                  "a browser request while disconnected asks the dialer to dial (34)")
        finally:
            request.kill()
            request.wait(10)
    finally:
        d.close()
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "the dialer's end ends the program cleanly (%s)" % status)
    check(p.proxy_server() is None, "the user's proxy settings are back (none)")


# A reply's server commands: one message for the reply, then the program's own end.
SERVER_COMMANDS = ('<cmd type="NODISPLAY"><msg>not a display</msg></cmd><cmd type="DISPLAY"><msg>Service notice</msg>'
                   '</cmd><cmd type="DISPLAY"><msg>a second notice</msg></cmd><cmd type="DISCONNECT"/>')


def disconnect_in(code):
    """A DISCONNECT in the reply of a log-in (AUTH), a statistics report (ASTT) or an
    error upload (XUPL, of an error record an earlier run left queued) ends the
    program on its own and cleanly: the shutdown runs on the main thread, never on
    the thread that carried the transaction."""
    def case(p):
        qzips = "127.0.0.1:%d" % p.start_accel_server()
        auth = {"code": 0, "data": "<authtoken>%s</authtoken><qzips>%s</qzips>" % (TOKEN, qzips)}
        answer = {"code": 0, "srvrcmds": SERVER_COMMANDS}
        if code == "AUTH":
            auth["srvrcmds"] = SERVER_COMMANDS
        p.clean()
        if code == "XUPL":
            record = b'<data index="%d" t="clienterror"><errmsg>left by an earlier run</errmsg><errnum>7</errnum></data>'
            p.write("xupl.dat", p.encipher(struct.pack("<I", len(record)) + record))
        p.start(qzips=qzips, auth=auth, properties={"asttsndint": "2"} if code == "ASTT" else None,
                answers={} if code == "AUTH" else {code: answer}, clean=False)
        reached = wait_until(lambda: any(r.code == code for r in p.txn.wait_records(0, 0)), 60)
        check(reached, "%s: the transaction reached the server" % code)
        if not reached:
            print("\n".join(line for line in p.dblog().splitlines() if "RCOM_tm" in line or "RCOM_log" in line)[-3000:])
        ended = wait_until(lambda: not p.running(), 90)
        check(ended, "%s: the DISCONNECT in its reply ended the program on its own" % code)
        status = p.stop(30)
        check(status["exit"] == 0 and not status["timeout"], "%s: it ended cleanly (%s)" % (code, status))
        check([box.split("|", 1)[-1] for box in status["boxes"]] == ["Service notice"],
              "%s: the reply's one message was shown (%s)" % (code, status["boxes"]))
        check(p.proxy_server() is None, "%s: the user's proxy settings are back (none)" % code)
    case.__name__ = "disconnect_in_" + code.lower()
    return case


CASES = (success_and_curl, client_facts, about_box, auth_604, auth_600, taken_port, probe_messages, failover, astt_reports, dialer_session,
         disconnect_in("AUTH"), disconnect_in("ASTT"), disconnect_in("XUPL"))
for case in [c for c in CASES if not sys.argv[1:] or c.__name__ in sys.argv[1:]]:
    print("--", case.__name__, flush=True)
    run(case)

print("failures:", len(failures))
sys.exit(1 if failures else 0)
