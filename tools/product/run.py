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
import select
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


def virtual_display(timeout=30):
    """Xvfb on a free display, in a session of its own: the terminal's Ctrl-C goes to the
    whole foreground group and would end the display under the program's windows while
    it shuts down; this script ends the program first and the display last."""
    if not shutil.which("Xvfb"):
        sys.exit("scripts/run: no DISPLAY and no Xvfb")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    number = b""
    end = time.monotonic() + timeout
    while not number.endswith(b"\n") and time.monotonic() < end:
        if select.select([r], [], [], 0.5)[0]:
            piece = os.read(r, 16)
            if not piece:
                break
            number += piece
    os.close(r)
    if not number.strip().isdigit():
        xvfb.kill()
        sys.exit("scripts/run: Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number.strip().decode()
    return xvfb


def main(build):
    xvfb = None if os.environ.get("DISPLAY") else virtual_display()
    try:
        run(build)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait(30)


def run(build):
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
        # The user's own proxy settings, which the end puts back.
        users = p.proxy_values()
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
            now = p.proxy_values()
            back = "back" if now is not None and now == users else "NOT back (%s, were %s)" % (now, users)
            print("\nstopped (exit code %s); the user's proxy settings are %s." % (status and status["exit"], back),
                  flush=True)
    finally:
        p.close()
        mail.close()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
