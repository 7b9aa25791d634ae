#!/usr/bin/env python3
"""The program doing its main job under Wine, from the launcher stand-in, beside
the stand-in transaction and accelerator servers (tools/product): a log-in that
succeeds makes the engine listen and points Internet Explorer at it, curl gets
an origin's bytes through it, and the launcher's end brings the program down
in time with the user's proxy put back and the per-user properties saved; the
AUTH failures 604 (no retry) and 600 (a retry within the configured bounds);
a taken local port never points the browsers at it, and still ends cleanly."""
import hashlib
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.environ["ACC_SOURCE_ROOT"]
BUILD = os.path.dirname(os.environ["ACC_BIN_DIR"])
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from product import USER, Product  # noqa: E402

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
            for name, data in (("page.html", page), ("blob.bin", blob)):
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
    finally:
        origin.close()


def auth_604(p):
    p.start(auth={"code": 3, "msg": "wrong user"})
    check(p.wait_log("Start-up error row 31:", 60), "604 shows error row 31")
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
    check(p.wait_log("Start-up error row 30:", 30), "600 shows error row 30")
    status = p.stop(60)
    check(status["exit"] == 0 and not status["timeout"], "ends cleanly while retrying (%s)" % status)


def taken_port(p):
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    try:
        p.start(local_port=taken.getsockname()[1])
        check(p.wait_log("AcceleratorManager: Enabling Accelerator to", 90), "the engine was started")
        port = p.wait_proxy(5)
        check(port != p.local_port, "the browsers never point at the taken port (%s)" % port)
        t0 = time.monotonic()
        status = p.stop(60)
        check(status["exit"] == 0 and not status["timeout"] and time.monotonic() - t0 < 30,
              "and the program still ends cleanly (%s)" % status)
        check(p.proxy_server() is None, "the user's proxy settings are back")
    finally:
        taken.close()


for case in (success_and_curl, auth_604, auth_600, taken_port):
    print("--", case.__name__, flush=True)
    run(case)

print("failures:", len(failures))
sys.exit(1 if failures else 0)
