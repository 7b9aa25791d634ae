#!/usr/bin/env python3
"""The product as a user meets it, on this machine: the launcher stand-in starts
k4exec.exe under Wine, which logs in at the stand-in transaction server, starts
its engine against the stand-in accelerator server and points the browsers at
its local proxy. Used by scripts/run and by the end-to-end tests.

  p = Product(build_dir)
  p.start()                      # stand-ins, the data folder, the launcher
  p.wait_proxy()                 # the port the browsers were pointed at
  ...
  status = p.stop()              # the launcher's end: the program's own shutdown
  p.close()                      # stand-ins down

The stand-in transaction server runs in this process (p.txn, see
tools/transaction_server/txnserver.py); by default AUTH answers with the token
and the accelerator servers' list ("qzips").
"""
import fcntl
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "transaction_server"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from txnserver import TransactionServer  # noqa: E402
from acctest import end_before_timeout, wait_for_file, wait_until, wine_path as winpath, wine_prefix  # noqa: E402
from engine_log import EngineLogCipher  # noqa: E402
from machine_key import des, machine_key  # noqa: E402

USER = "demo"
TOKEN = "demo-token"
INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# The program's copy of the user's own LAN settings while its proxy is set.
SAVED_SETTINGS = r"HKCU\SOFTWARE\Corvanta\UserBrowserSettings_LAN"


def auth_answer(token, qzips):
    """The AUTH answer that hands out this token and the accelerator servers' list."""
    return {"code": 0, "data": "<authtoken>%s</authtoken><qzips>%s</qzips><srvrtime>5000000</srvrtime>" % (
        token, qzips)}


def prefetch_item(url, content_type, required=False, root=False):
    """One item of the prefetch manifest a log-in reply carries ("ktl_prefetch_data"),
    the items joined with "|"."""
    return "t^url;url^%s;content-type^%s%s%s" % (url, content_type, ";required^true" if required else "",
                                                   ";url_type^root" if root else "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def hold_relay_ports(timeout=300):
    """The program relays POP3 and SMTP on the fixed ports 110 and 25, which one machine
    has once, whatever the Wine prefix: a second clone's product test would find them
    taken. Held by this process (the lock file's descriptor) until closed or the process
    ends; None when another process held it for the whole time-out."""
    lock = open(os.path.join(tempfile.gettempdir(), "accel-relay-ports.lock"), "a")

    def taken():
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    if wait_until(taken, timeout, step=0.2):
        return lock
    lock.close()
    return None


def x11_prefix(prefix):
    """A copy of the project's Wine prefix whose graphics driver is X11 (the project's
    own draws nothing), made once under a lock and again when the prefix changed."""
    copy = prefix + "-x11"
    with open(copy + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        ready = os.path.join(copy, ".acc-ready")
        source_ready = os.path.join(prefix, ".acc-ready")
        if os.path.exists(ready) and os.path.getmtime(ready) >= os.path.getmtime(source_ready):
            return copy
        shutil.rmtree(copy + ".new", ignore_errors=True)
        shutil.copytree(prefix, copy + ".new", symlinks=True,
                        ignore=lambda d, names: [n for n in names if n == "wineserver"])
        reg = os.path.join(copy + ".new", "user.reg")
        text = open(reg, encoding="latin-1").read()
        section = text.index("[Software\\\\Wine\\\\Drivers]")
        entry = text.index('"Graphics"="null"', section)
        text = text[:entry] + '"Graphics"="x11"' + text[entry + len('"Graphics"="null"'):]
        open(reg, "w", encoding="latin-1").write(text)
        shutil.rmtree(copy, ignore_errors=True)
        os.rename(copy + ".new", copy)
        os.utime(ready, None)
    return copy


class Product:
    def __init__(self, build, wineprefix=None):
        # A test ctest killed would skip its clean-up and leave the prefix's browsers
        # pointed at a proxy that is gone: the test ends first, through its clean-up.
        end_before_timeout()
        self.relay_lock = hold_relay_ports()
        if self.relay_lock is None:
            raise SystemExit("another run of the program held the relay ports 110 and 25 for 5 minutes")
        self.build = os.path.abspath(build)
        self.bin = os.path.join(self.build, "bin")
        self.prefix = wineprefix or os.environ.get("WINEPREFIX") or wine_prefix()
        self.env = dict(os.environ, WINEPREFIX=self.prefix, ACC_WINEPREFIX=self.prefix,
                        WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
        self.data = os.path.join(self.prefix, "drive_c", "ProgramData", "Driftwell", "Accelerator")
        settings = open(os.path.join(self.build, "generated", "BuildSettings.h")).read()
        self.settings = dict(re.findall(r'#define ACC_(\w+) "([^"]*)"', settings))
        self.engine_log_cipher = EngineLogCipher.from_build_settings(settings)
        self.work = tempfile.mkdtemp(prefix="accel-product-")
        self.txn = None
        self.servers = []
        self.launcher = None
        self.leftover = None
        self.put_back = None
        self._key = None
        self.launcher_output = ""

    # ---- set-up

    def wine(self, *args, timeout=120):
        return subprocess.run([os.path.join(ROOT, "scripts", "lib", "wine-run")] + list(args), env=self.env,
                              capture_output=True, text=True, timeout=timeout)

    def key(self):
        """The machine key of the prefix (its pinned volume serial)."""
        if self._key is None:
            out = self.wine(os.path.join(self.bin, "framework_properties_writer.exe"), "C:\\", "serial").stdout
            self._key = machine_key(int(re.search(r"serial=([0-9a-f]{8})", out).group(1), 16))
        return self._key

    def encipher(self, plain):
        pad = 8 - len(plain) % 8
        return des(self.key(), bytes(8), plain + bytes([pad]) * pad, True)

    def decipher(self, data):
        plain = des(self.key(), bytes(8), data, False)
        return plain[:-plain[-1]] if plain and 1 <= plain[-1] <= 8 else plain

    def write(self, name, content):
        path = os.path.join(self.data, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    def read(self, name):
        try:
            with open(os.path.join(self.data, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def clean(self):
        """An empty data folder."""
        shutil.rmtree(self.data, ignore_errors=True)
        os.makedirs(self.data, exist_ok=True)

    def start_accel_server(self, port=0, capture=None, v5_locks=None):
        """One stand-in accelerator server; its port. capture: a file for its record of
        what crossed the tunnel (one JSON object a line); v5_locks: "VIDEO,AUDIO", the
        locks its V5 settings acknowledgement carries."""
        port_file = os.path.join(self.work, "accel-%d.port" % len(self.servers))
        env = dict(self.env, ACC_BIN_DIR=self.bin,
                   ACC_SERVER_SETTINGS=os.path.join(self.build, "generated", "accel_server_settings.json"))
        proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools", "accel_server", "accel_server.py"),
                                 "--port", str(port), "--port-file", port_file,
                                 "--account", "%s:%s" % (USER, TOKEN)] + (["--capture", capture] if capture else [])
                                + (["--v5-locks", v5_locks] if v5_locks else []),
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env, start_new_session=True)
        self.servers.append(proc)
        if not wait_for_file(port_file, proc):
            raise RuntimeError("the stand-in accelerator server did not start")
        return int(open(port_file).read())

    def start(self, qzips=None, properties=None, auth=None, local_port=None, clean=True, extra="",
              launcher_props="conntype=203;", watch=None, answers=None):
        """Data folder, stand-ins and the launcher. qzips: "host:port;..." (default: one
        stand-in accelerator server); properties: more store values; auth: the AUTH
        answer (txnserver dict) the server gives by default, or a list of answers
        given in turn, the last then by default; answers: {code: answer}, the
        other transactions' default answers; launcher_props: the
        launcher block's property text; watch: a Windows command line the launcher
        starts as the process the program watches and hears (the dialer)."""
        if clean:
            self.clean()
        self.txn = TransactionServer(self.settings["FRAMEWORK_SERVICE_KEY"])
        if qzips is None:
            qzips = "127.0.0.1:%d" % self.start_accel_server()
        self.qzips = qzips
        # What the browsers point at before this run (a killed program's values stay
        # behind), and the user's own that its start puts back from a killed one's copy.
        self.leftover = self.proxy_server()
        self.put_back = self.saved_proxy_server()
        self.local_port = local_port or free_port()
        while local_port is None and self.leftover and self.leftover.endswith(":%d" % self.local_port):
            self.local_port = free_port()
        auths = auth if isinstance(auth, list) else [auth or auth_answer(TOKEN, qzips)]
        for answer in auths[:-1]:
            self.txn.answer("AUTH", answer)
        self.txn.default("AUTH", auths[-1])
        for code, answer in (answers or {}).items():
            self.txn.default(code, answer)
        values = {"usrid": USER, "usrpwd": "demo-password", "usrnum": "7", "globalid": "g-demo", "cver": "7.1",
                  "phnum": "5550100", "usrdm": "demo.example", "sesnid": "0", "encrypt": "1",
                  "cfip1": "127.0.0.1:%d" % self.txn.port, "transtimeoutsec": "5", "transmaxretry": "0",
                  "conntype": "203", "k4allowlanmode": "1", "lclport": str(self.local_port),
                  "k4dbsize": "4096", "k4logseveritylevel": "4", "unretrytimemin": "1", "unretrytimemax": "2",
                  "saaunretrymin": "1", "saaunretrymax": "2"}
        values.update(properties or {})
        self.write("prop.enc", self.encipher("".join("<%s>%s</%s>\n" % (k, v, k) for k, v in values.items()
                                                     if v is not None).encode("latin-1")))
        components = ["RCOM_pm", "RCOM_tm", "RCOM_k4"]
        self.write("btcfg2.enc", self.encipher("".join("name=k4exec.exe,type=component,idname=%s\r\n" % c
                                                       for c in components).encode()))
        self.gone = os.path.join(self.work, "gone.flag")
        if os.path.exists(self.gone):
            os.remove(self.gone)
        self.status = os.path.join(self.work, "launcher.status")
        with open(os.path.join(self.work, "launcher.out"), "ab") as out:
            self.launcher = subprocess.Popen(
                [os.path.join(ROOT, "scripts", "lib", "wine-run"), os.path.join(self.bin, "launcher.exe"),
                 "--die-when", winpath(self.gone), "--status", winpath(self.status), "--timeout", "3600000",
                 "--props", launcher_props] + (["--extra", extra] if extra else []) + (["--watch", watch] if watch else []),
                stdout=out, stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        return self

    def report(self, log_tail=4000):
        """What to print when a check failed: the tail of the program's log, then the
        launcher's part (launcher_report)."""
        return "%s\n%s" % (self.dblog()[-log_tail:], self.launcher_report())

    def launcher_report(self):
        """The launcher's status and what Wine printed for it: a run that never came up
        has neither status nor log of its own. Kept once the work folder is gone."""
        if os.path.isdir(self.work) and getattr(self, "status", None):
            try:
                with open(os.path.join(self.work, "launcher.out"), encoding="latin-1") as f:
                    self.launcher_output = f.read()
            except OSError:
                pass
            self.last_status = self.launcher_status()
        return "-- launcher status: %s\n-- Wine's output for the launcher:\n%s" % (
            getattr(self, "last_status", None), self.launcher_output[-4000:])

    # ---- what the program did

    def dblog(self):
        return (self.read("dblog.txt") or b"").decode("latin-1")

    def wait_log(self, needle, timeout=60):
        return bool(wait_until(lambda: needle in self.dblog(), timeout))

    def engine_log(self):
        """The engine log's texts, the rotated part first (its key is the user's name)."""
        path = os.path.join(self.data, "dwl.lg")
        return self.engine_log_cipher.lines(path + ".bak", USER) + self.engine_log_cipher.lines(path, USER)

    def properties(self):
        """The property store as the program last saved it: {name: value}."""
        data = self.read("prop.enc")
        text = self.decipher(data).decode("latin-1") if data else ""
        return dict(re.findall(r"<([^<>/]+)>([^<]*)</\1>", text))

    def _proxy_switched_on(self, key, enable_name, server_name):
        """The proxy the key holds, or None when it has none switched on (or no key)."""
        out = self.wine("reg", "query", key, timeout=60).stdout
        enable = re.search(enable_name + r"\s+REG_DWORD\s+0x([0-9a-f]+)", out)
        server = re.search(server_name + r"\s+REG_SZ\s+(\S+)", out)
        if not enable or int(enable.group(1), 16) == 0 or not server:
            return None
        return server.group(1)

    def proxy_server(self):
        """Internet Explorer's proxy of the LAN settings, or None when none is set."""
        return self._proxy_switched_on(INTERNET_SETTINGS, "ProxyEnable", "ProxyServer")

    def saved_proxy_server(self):
        """The proxy in the program's copy of the user's LAN settings, or None when the copy
        has none switched on (or there is no copy)."""
        return self._proxy_switched_on(SAVED_SETTINGS, "ProxyBOOL", "HTTPProxyAddress")

    def proxy_values(self):
        """Internet Explorer's proxy values of the LAN settings: {name: text} of those set;
        None when they could not be read."""
        r = self.wine("reg", "query", INTERNET_SETTINGS, timeout=60)
        if r.returncode != 0:
            return None
        out = r.stdout
        return dict(re.findall(r"^\s*(ProxyEnable|ProxyServer|ProxyOverride|AutoConfigURL)\s+REG_\w+\s+(.*?)\s*$",
                               out, re.M))

    def wait_proxy(self, timeout=60):
        """The port this run's program pointed the browsers at (127.0.0.1), or None. The
        values a killed program left behind (there before the start) do not count, nor
        the user's own loopback proxy that the start puts back from its copy."""
        def port():
            server = self.proxy_server()
            m = re.search(r"127\.0\.0\.1:(\d+)", server or "")
            return int(m.group(1)) if m and server not in (self.leftover, self.put_back) else None
        return wait_until(port, timeout, step=0.5)

    def running(self):
        return self.launcher is not None and self.launcher.poll() is None

    # ---- ending

    def stop(self, timeout=60):
        """The launcher goes away, as when the user ends the dialer: the program shuts
        down on its own. The launcher's status ({"exit", "boxes", "timeout"})."""
        if self.launcher is None:
            return None
        open(self.gone, "w").close()
        try:
            self.launcher.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
        self.launcher = None
        return self.launcher_status()

    def launcher_status(self):
        try:
            text = open(self.status, encoding="latin-1").read()
        except OSError:
            return {"exit": None, "boxes": [], "timeout": False}
        m = re.search(r"^exit=(\d+)", text, re.M)
        return {"exit": int(m.group(1)) if m else None, "boxes": re.findall(r"^box=(.*)$", text, re.M),
                "timeout": "timeout=1" in text}

    def kill(self):
        if self.launcher is not None and self.launcher.poll() is None:
            os.killpg(self.launcher.pid, 9)
            self.launcher.wait(10)

    def close(self):
        if self.launcher is not None:
            self.stop()
        for proc in self.servers:
            try:
                proc.stdin.close()
                proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                proc.kill()
        self.servers = []
        if self.txn:
            self.txn.close()
            self.txn = None
        self.launcher_report()  # kept for a report after the work folder is gone
        shutil.rmtree(self.work, ignore_errors=True)
        if self.relay_lock:
            self.relay_lock.close()
            self.relay_lock = None
