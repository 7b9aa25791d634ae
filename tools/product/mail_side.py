"""The mail side of the product on this machine: a mail server stand-in (the
user's provider's POP3 and SMTP server, tools/mail_server, on 127.0.0.2), the
e-mail interceptor installed and switched on (its registry values), and the
interceptor's stand-in (tools/mail_interceptor), which plays the real one: it
hands each mail client connection to the program's POP3 or SMTP relay and posts
the destination to the window whose class the program wrote under "WN".

  mail = MailSide(product)
  mail.switch_on()               # before product.start(properties=PROPERTIES)
  mail.start()                   # once the program runs
  mail.ports["smtp"], mail.ports["pop3"]   # where a mail client connects
  mail.close()                   # interceptor gone, values removed
"""
import asyncio
import os
import subprocess
import sys
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "mail_server"))
from mailserver import MailServer  # noqa: E402
from product import USER, winpath  # noqa: E402
from acctest import wait_for_file  # noqa: E402  (product put tests/support on the path)

EMAIL_KEY = r"HKCU\Software\Corvanta\QH\EMailAccel"
MAIL_HOST = "127.0.0.2"   # the engine ignores destinations on 127.0.0.1
# The relay's listeners: the ports the client gives the engine.
RELAY_POP3, RELAY_SMTP = 110, 25
# The properties of a user who chose e-mail acceleration: product.start(properties=...).
PROPERTIES = {"removedpopsmtpaccel": "0", "userpopsmtpaccel_" + USER: "1"}


class MailSide:
    def __init__(self, product):
        self.p = product
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self.loop.run_forever, daemon=True).start()
        self.mail = MailServer(MAIL_HOST)
        self.pop3_port, self.smtp_port = asyncio.run_coroutine_threadsafe(self.mail.start(), self.loop).result(20)
        self.interceptor = None
        self.ports = {}

    def reg(self, *args):
        """Wine's reg with the arguments: None when it succeeded, else its exit code and words."""
        r = self.p.wine("reg", *args)
        return None if r.returncode == 0 else "reg %s: exit %d: %s" % (
            " ".join(args), r.returncode, (r.stdout + r.stderr).strip())

    def switch_on(self):
        """The interceptor installed and switched on, as its installer and the settings
        dialog leave it: None when both values were written, else what went wrong."""
        problems = [self.reg("add", EMAIL_KEY, "/v", name, "/t", "REG_SZ", "/d", "1", "/f")
                    for name in ("EM_En", "EM_On")]
        return "; ".join(p for p in problems if p) or None

    def start(self, timeout=90):
        port_file = os.path.join(self.p.work, "interceptor.ports")
        rules = ["pop3=%d:%s:%d" % (RELAY_POP3, MAIL_HOST, self.pop3_port),
                 "smtp=%d:%s:%d" % (RELAY_SMTP, MAIL_HOST, self.smtp_port)]
        self.interceptor = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "lib", "wine-run"), os.path.join(self.p.bin, "mail_interceptor.exe"),
             winpath(port_file), "window"] + rules, env=self.p.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        if not wait_for_file(port_file, self.interceptor, timeout):
            raise RuntimeError("the interceptor's stand-in did not start")
        self.ports = {name: int(port) for name, port in (line.split() for line in open(port_file))}
        return self.ports

    def delivered(self):
        """[(sender, [recipients], message bytes)] the mail server received."""
        return self.mail.delivered

    def close(self):
        if self.interceptor:
            self.interceptor.terminate()
            try:
                self.interceptor.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.interceptor.pid, 9)
                self.interceptor.wait(10)
            self.interceptor = None
        self.reg("delete", EMAIL_KEY, "/f")
        asyncio.run_coroutine_threadsafe(self.mail.close(), self.loop).result(10)
        self.loop.call_soon_threadsafe(self.loop.stop)
