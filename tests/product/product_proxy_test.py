#!/usr/bin/env python3
"""The user's own proxy settings survive the product, read from outside with
Wine's own `reg`: the user has a proxy (switched on, or set up and switched
off, or one the user runs on loopback on a port of its own), a bypass list and
an automatic configuration script of their own; the
program (launcher stand-in, k4exec.exe under Wine, tools/product) switches
Internet Explorer's proxy on and points it at its local proxy while it runs and
keeps the user's values aside, and they are back exactly as they
were after the launcher's end (the program's normal exit), and after a kill -9
of k4exec.exe followed by a restart (on another port) and a normal exit, the
user's own loopback proxy too. When the copy it kept
aside is deleted from outside while it runs, its normal exit leaves Internet
Explorer direct, not on the local proxy that is gone with it; so does the exit
of the next program after a kill -9 (on another port), never the killed one's.

  product_proxy_test.py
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
from harness import Checks  # noqa: E402
from product import Product, free_port  # noqa: E402
from wine_registry import SAVED, USER_VALUES, import_values, put_back, snapshot, wine  # noqa: E402


def program_pids(p):
    """Linux ids of the k4exec.exe processes the launcher stand-in started."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            if b"k4exec.exe" in cmdline and os.getpgid(int(entry)) == p.launcher.pid:
                pids.append(int(entry))
        except OSError:
            continue
    return pids


# A user whose own proxy is set up but switched off: the program's run must switch it on.
USER_OFF = dict(USER_VALUES, ProxyEnable=("REG_DWORD", "0x0"))
# A user's own proxy on this machine (a filter, a debugging proxy): the user's, not the program's.
USER_LOOPBACK = dict(USER_VALUES, ProxyServer=("REG_SZ", "http=127.0.0.1:8080"))


def dword(value):
    try:
        return int(value[1], 16) if value and value[0] == "REG_DWORD" else None
    except ValueError:
        return None


class Rig:
    def __init__(self, c):
        self.c = c
        self.p = None
        self.user = USER_VALUES

    def start(self):
        """A program on the data folder the last one left, on a port of its own."""
        last = self.p.local_port if self.p else None
        self.close()
        self.p = Product(BUILD)
        port = free_port()
        while port == last:
            port = free_port()
        self.p.start(clean=False, local_port=port)

    def close(self):
        if self.p:
            self.p.close()
            self.p = None

    def ours(self, what):
        """The program's values are in place: its proxy on, the user's values kept aside.
        A restarted program first puts back what a killed one left, and a start may
        switch the proxy off and on again: only its own port with the copy kept counts."""
        want = ("REG_SZ", "http=127.0.0.1:%d" % self.p.local_port)
        last = []

        def kept(saved):
            return (saved or {}).get("HTTPProxyAddress") == self.user["ProxyServer"] and \
                saved.get("HTTPProxyExclusionList") == self.user["ProxyOverride"] and \
                dword(saved.get("ProxyBOOL")) == dword(self.user["ProxyEnable"])

        def in_place():
            last[:] = snapshot()
            return last[0].get("ProxyServer") == want and kept(last[1])

        wait_until(in_place, 120, step=0.5)
        now, saved = last
        self.c.check(now.get("ProxyServer") == want and now.get("ProxyEnable") == ("REG_DWORD", "0x1")
                     and "AutoConfigURL" not in now,
                     "%s: Internet Explorer's proxy is on and points at the local proxy: %s" % (what, now))
        self.c.check(kept(saved), "%s: the user's proxy, its switch and bypass list are kept aside: %s" % (
            what, saved))

    def back(self, what):
        now, saved = snapshot()
        self.c.check(now == self.user, "%s: the user's values are back exactly: %s" % (what, now))
        self.c.check(saved is None, "%s: no saved copy is left: %s" % (what, saved))

    def stop(self, what):
        status = self.p.stop(60)
        self.c.check(status["exit"] == 0 and not status["timeout"], "%s: the program ended cleanly: %s" % (
            what, status))


def set_user(rig, values):
    """The user's own settings before the program's start."""
    imported = import_values(values)
    user, saved = snapshot()
    rig.user = values
    return rig.c.check(imported and user == values and saved is None,
                       "the user's own settings are set: %s %s" % (user, saved))


def normal_exit(rig, values):
    if not set_user(rig, values):
        return
    rig.start()
    rig.ours("running")
    rig.stop("normal exit")
    rig.back("after the normal exit")


def kill_and_restart_program(rig):
    """kill -9 of k4exec.exe, then a new program on another port; the killed one's address."""
    killed = "http=127.0.0.1:%d" % rig.p.local_port
    pids = program_pids(rig.p)
    rig.c.check(len(pids) >= 1, "k4exec.exe runs: %s" % pids)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    rig.c.check(wait_until(lambda: not program_pids(rig.p), 30), "k4exec.exe is gone after kill -9")
    rig.p.kill()   # the launcher stand-in too, as when the dialer is restarted
    now, _ = snapshot()
    rig.c.check(now.get("ProxyServer") == ("REG_SZ", killed),
                "a killed program leaves its own values behind: %s" % now)
    rig.start()
    # The driver the product tests share waits for the new program, not for what the killed one left.
    rig.c.check(rig.p.wait_proxy(120) == rig.p.local_port, "the restarted program's proxy is waited for")
    return killed


def kill_and_restart(rig, values):
    if not set_user(rig, values):
        return
    rig.start()
    rig.ours("running")
    kill_and_restart_program(rig)
    rig.ours("restarted")
    rig.stop("the restarted program's exit")
    rig.back("after kill -9, restart and exit")


def delete_copy_from_outside(rig):
    code, out = wine("reg", "delete", SAVED, "/f")
    rig.c.check(code == 0 and snapshot()[1] is None, "the saved copy is deleted from outside: %s" % out)


def check_left_direct(rig, what):
    """Internet Explorer direct after the exit, and no saved copy left."""
    now, saved = snapshot()
    rig.c.check(dword(now.get("ProxyEnable")) == 0 and "ProxyServer" not in now and "AutoConfigURL" not in now,
                "%s: %s" % (what, now))
    rig.c.check(saved is None, "no saved copy is left: %s" % saved)


def lost_copy_kill_and_restart(rig):
    """The copy is deleted from outside, then the program is killed: its address stays in
    place with no copy. The next program, on another port, must not keep that address as
    the user's: its exit leaves Internet Explorer direct, not on the dead port."""
    if not set_user(rig, USER_LOOPBACK):
        return
    rig.start()
    rig.ours("running")
    delete_copy_from_outside(rig)
    killed = kill_and_restart_program(rig)
    want = ("REG_SZ", "http=127.0.0.1:%d" % rig.p.local_port)
    rig.c.check(wait_until(lambda: snapshot()[0].get("ProxyServer") == want, 120),
                "the restarted program points Internet Explorer at its own port: %s" % (snapshot(),))
    rig.stop("the restarted program's exit")
    check_left_direct(rig, "the exit leaves Internet Explorer direct, not on the killed program's %s" % killed)


def lost_copy_exit(rig):
    """The copy of the user's settings is deleted from outside while the program runs."""
    if not set_user(rig, USER_VALUES):
        return
    rig.start()
    rig.ours("running")
    delete_copy_from_outside(rig)
    rig.stop("exit without the saved copy")
    check_left_direct(rig, "without the saved copy the exit leaves Internet Explorer direct")
    rig.c.check("going direct for" in rig.p.dblog(), "the put-back says it went direct")


def main():
    c = Checks()
    rig = Rig(c)
    prefix_own, _ = snapshot()
    try:
        c.run("normal exit, the user's proxy on", normal_exit, rig, USER_VALUES)
        c.run("normal exit, the user's proxy set up but off", normal_exit, rig, USER_OFF)
        c.run("normal exit, the user's own proxy on loopback", normal_exit, rig, USER_LOOPBACK)
        c.run("kill -9 and restart", kill_and_restart, rig, USER_VALUES)
        c.run("kill -9 and restart, the user's own proxy on loopback", kill_and_restart, rig, USER_LOOPBACK)
        c.run("the saved copy deleted while it runs", lost_copy_exit, rig)
        c.run("the saved copy deleted, then kill -9 and restart", lost_copy_kill_and_restart, rig)
    finally:
        log = rig.p.dblog() if rig.p else ""
        product = rig.p
        rig.close()
        # The prefix's own settings come back: other tests' WinInet clients take them.
        c.check(put_back(prefix_own), "the prefix's own settings are back: %s" % (snapshot(),))
    if c.failures:
        print(log[-4000:])
        if product:
            print(product.launcher_report())
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
