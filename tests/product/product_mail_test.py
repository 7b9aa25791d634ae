#!/usr/bin/env python3
"""Mail through the product: the e-mail interceptor is installed and switched on
(its registry values), the launcher stand-in starts k4exec.exe under Wine
(tools/product), whose engine then listens as the POP3 and SMTP relay. The
interceptor's stand-in plays the real one: it hands each of the mail client's
connections to the relay's listener and posts the destination to the window
whose class the program wrote under "WN". Python's smtplib sends messages with
binary attachments, poplib fetches them back; the stand-in accelerator server
decodes the tunnel's mail channels and talks to a Python mail server. Checks:
every message arrives and comes back byte for byte, and the attachments crossed
the tunnel as bzip2 parts both ways.

  product_mail_test.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from acctest import BIN_DIR, ROOT, json_lines, wait_until  # noqa: E402

BUILD = os.path.dirname(BIN_DIR)
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tests", "content", "mail"))
sys.path.insert(0, os.path.join(ROOT, "tools", "product"))
from harness import Checks  # noqa: E402
from mail_e2e_test import messages, retrieve  # noqa: E402
from mail_side import EMAIL_KEY, PROPERTIES, MailSide  # noqa: E402
from product import Product  # noqa: E402


class Rig:
    def __init__(self, c):
        self.c = c
        self.work = tempfile.mkdtemp(prefix="product-mail-")
        self.p = Product(BUILD)
        self.side = MailSide(self.p)
        self.capture = os.path.join(self.work, "capture.jsonl")

    def start(self):
        problem = self.side.switch_on()
        self.c.check(problem is None, "the interceptor's values are set: %s" % problem)
        accel = self.p.start_accel_server(capture=self.capture)
        self.p.start(qzips="127.0.0.1:%d" % accel, properties=PROPERTIES)
        if not self.c.check(self.p.wait_proxy(120) is not None, "the program is running"):
            return False
        self.ports = self.side.start()
        return True

    def events(self, name):
        return [r for r in json_lines(self.capture) if r.get("event") == name]

    def close(self):
        status = self.p.stop(60) if self.p.running() else None
        self.side.close()
        self.p.close()
        return status


def send_and_fetch(rig, c):
    import poplib
    import smtplib
    # The settings' "WN": the interceptor finds the program's accelerator window by it.
    r = rig.p.wine("reg", "query", EMAIL_KEY, "/v", "WN")
    c.check("ACWCN___Class" in r.stdout, "the program named its accelerator window for the interceptor: %s" %
            r.stdout.strip())
    sent = messages()
    client = smtplib.SMTP("127.0.0.1", rig.ports["smtp"], timeout=120)
    client.ehlo("client.test")
    for m in sent:
        client.sendmail("alice@example.com", ["bob@example.com"], m)
    client.quit()
    delivered = [d[2] for d in rig.side.delivered()]
    c.check(len(delivered) == len(sent), "%d messages delivered, %d sent" % (len(delivered), len(sent)))
    for i, (d, m) in enumerate(zip(delivered, sent)):
        c.check(d == m, "message %d arrives byte for byte (%d bytes, sent %d)" % (i, len(d), len(m)))
    got = retrieve(poplib.POP3("127.0.0.1", rig.ports["pop3"], timeout=120), "bob")
    c.check(len(got) == len(sent), "%d messages fetched" % len(got))
    for i, (g, m) in enumerate(zip(got, sent)):
        c.check(g == m, "message %d comes back byte for byte (%d bytes, sent %d)" % (i, len(g), len(m)))
    # Each message has binary parts: they crossed the tunnel compressed, both ways. The server
    # may still be writing its record of the last one.
    for event, way in (("mail bzip2 part received", "went out"), ("mail bzip2 part sent", "came back")):
        wait_until(lambda: len(rig.events(event)) >= 4, 30)
        c.check(len(rig.events(event)) >= 4, "the attachments %s as bzip2 parts: %d" % (way, len(rig.events(event))))


def main():
    c = Checks()
    rig = Rig(c)
    status = None
    try:
        if rig.start():
            c.run("send and fetch", send_and_fetch, rig, c)
    finally:
        log = rig.p.dblog()
        status = rig.close()
    c.check(status is not None and status["exit"] == 0 and not status["timeout"],
            "the program ended cleanly: %s" % status)
    if c.failures:
        print(log[-4000:])
        print(rig.p.launcher_report())
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
