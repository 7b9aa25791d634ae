#!/usr/bin/env python3
"""The accelerator manager over the real engine under Wine (manager_host.exe):
an external enable makes 127.0.0.1:lclport listen, points Internet Explorer's
proxy at it with the user's exclusions and their "*." forms (read back with
Wine's own `reg`), and carries curl's request through the stand-in accelerator
server to a Python origin; the shutdown stops listening and gives the user's
settings back. Then the same with lclport taken: the proxy names the port the
engine actually bound."""
import os
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "common", "engine"))
from acctest import program, wait_for_file  # noqa: E402
from harness import Checks, Origin, StandIn, body_of, curl, free_port, winpath  # noqa: E402
from wine_registry import USER_VALUES, import_values, snapshot  # noqa: E402

USER_EXCLUSIONS = ["mine.example"]


def listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


def run(c, standin, origin, local_port, expect_raised):
    work = tempfile.mkdtemp(prefix="manager-host-")
    ready, stop = os.path.join(work, "ready"), os.path.join(work, "stop")
    with open(os.path.join(work, "out.txt"), "wb") as out:
        p = subprocess.Popen(program("manager_host") + [str(standin.port), str(local_port), winpath(work)]
                             + USER_EXCLUSIONS, stdout=out, stderr=subprocess.STDOUT)
        if not c.check(wait_for_file(ready, p), "the engine logged in (exit %s)" % p.poll()):
            p.kill()
            p.wait(30)
            print(open(os.path.join(work, "out.txt"), errors="replace").read()[-4000:])
            return
        bound = int(open(ready).read())
        if expect_raised:
            c.check(bound != local_port, "a taken lclport %d is not the one bound" % local_port)
        else:
            c.check(bound == local_port, "127.0.0.1:%d bound, not %d" % (local_port, bound))
        c.check(listens(bound), "127.0.0.1:%d listens" % bound)
        ours, _ = snapshot()
        c.check(ours.get("ProxyEnable") == ("REG_DWORD", "0x1"), "proxy on: %s" % ours)
        c.check(ours.get("ProxyServer") == ("REG_SZ", "http=127.0.0.1:%d" % bound),
                "the proxy names the port bound: %s" % ours)
        c.check(ours.get("ProxyOverride") == ("REG_SZ", "server.example;mine.example;*.mine.example;<local>"),
                "the server's and the user's exclusions, the user's also for sub-domains: %s" % ours)
        rc, body, err = curl(bound, origin.url("/bytes/70000?seed=3"))
        c.check(rc == 0 and body == body_of(70000, 3), "a request through the engine: rc %d, %d bytes %s" % (
            rc, len(body), err))
        c.check(standin.incoming("OpenHost"), "the request crossed the tunnel")
        open(stop, "w").close()
        try:
            code = p.wait(60)
        except subprocess.TimeoutExpired:
            p.kill()
            code = None
        c.check(code == 0, "the shutdown ended the message loop: exit %s" % code)
        c.check(not listens(bound), "127.0.0.1:%d stops listening" % bound)
    now, saved = snapshot()
    c.check(now == USER_VALUES, "the user's settings are back: %s" % now)
    c.check(saved is None, "no saved copy is left")


def main():
    c = Checks()
    prefix_own, _ = snapshot()
    c.check(import_values(USER_VALUES), "the user's values imported")
    origin, standin = Origin(), StandIn()
    try:
        c.run("lclport free", run, c, standin, origin, free_port(), False)
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            c.run("lclport taken", run, c, standin, origin, taken.getsockname()[1], True)
    finally:
        standin.close()
        origin.close()
        c.check(import_values(prefix_own), "the prefix's values imported")
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
