#!/usr/bin/env python3
"""The system's main job on this machine (scripts/run): the launcher stand-in
starts k4exec.exe under Wine beside the stand-in transaction and accelerator
servers; the program logs in, starts its engine as an HTTP proxy on 127.0.0.1
and points Internet Explorer's settings at it. Its toolbar and tray are drawn
on the X display (a virtual one when there is none). Ctrl-C or SIGTERM ends it
the way the user's exit does: the launcher goes, the program shuts down and
puts the user's proxy settings back.

  run.py BUILD_DIR
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_side import MAIL_HOST, PROPERTIES, MailSide  # noqa: E402
from product import Product, wine_prefix, x11_prefix  # noqa: E402


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def main(build):
    if not os.environ.get("DISPLAY"):
        # No display: run again inside a virtual one.
        xvfb = shutil.which("xvfb-run")
        if not xvfb:
            sys.exit("scripts/run: no DISPLAY and no xvfb-run")
        os.execv(xvfb, [xvfb, "-a", "-s", "-screen 0 1024x768x24", sys.executable] + sys.argv)
    prefix = x11_prefix(os.environ.get("WINEPREFIX") or wine_prefix())
    p = Product(build, wineprefix=prefix)
    mail = MailSide(p)
    stopping = []

    def stop(*_):
        stopping.append(True)

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    try:
        problem = mail.switch_on()
        if problem:
            print("scripts/run: the e-mail interceptor's values are not set: %s" % problem)
        # The program's usual port, unless something else holds it.
        p.start(local_port=7900 if port_free(7900) else None, properties=PROPERTIES)
        port = p.wait_proxy(120)
        if not port:
            print("scripts/run: the program did not set the browsers' proxy; its log: %s"
                  % os.path.join(p.data, "dblog.txt"))
        else:
            ports = mail.start()
            print("""
The accelerator is running: k4exec.exe (under Wine, display %s) logged in at the
stand-in transaction server (127.0.0.1:%d), its engine listens as an HTTP proxy
on 127.0.0.1:%d and carries every request through its tunnel to the stand-in
accelerator server (%s), which fetches it from the origin it names. Internet
Explorer's settings in the Wine prefix point at it.

Browse:
  curl -x http://127.0.0.1:%d http://example.org/
  (no Internet here? serve a folder:  python3 -m http.server 8000
   then  curl -x http://127.0.0.1:%d http://127.0.0.1:8000/)
or set a browser's HTTP proxy to 127.0.0.1, port %d.

Mail: the e-mail interceptor's stand-in hands a mail client's connections to
the program's relay, which carries them through the tunnel to the stand-in
mail server (%s); point a mail client at SMTP 127.0.0.1:%d and POP3
127.0.0.1:%d (any user and password), or:
  printf 'Subject: hello\\r\\n\\r\\nthrough the accelerator\\r\\n' > hello.eml
  curl smtp://127.0.0.1:%d --mail-from alice@example.com --mail-rcpt bob@example.com -T hello.eml
  curl pop3://127.0.0.1:%d/1 -u bob:secret

Stop it with Ctrl-C (or: kill %d). The program's log: %s
""" % (os.environ.get("DISPLAY"), p.txn.port, port, p.qzips, port, port, port, MAIL_HOST,
                ports["smtp"], ports["pop3"], ports["smtp"], ports["pop3"], os.getpid(),
                os.path.join(p.data, "dblog.txt")), flush=True)
        while not stopping and p.running():
            time.sleep(0.5)
        if not stopping:
            print("scripts/run: the program ended (%s)" % p.launcher_status())
        else:
            status = p.stop(60)
            back = p.proxy_server() is None
            print("\nstopped (exit code %s); the user's proxy settings are %s." %
                  (status and status["exit"], "back" if back else "NOT back"), flush=True)
    finally:
        p.close()
        mail.close()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
