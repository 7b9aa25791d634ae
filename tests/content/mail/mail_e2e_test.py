#!/usr/bin/env python3
"""Mail through the whole road: Python's smtplib and poplib talk to the e-mail
interceptor's stand-in, which hands each connection to the engine's SMTP or POP3
listener and posts its destination (0x4C8); the engine (under Wine, in the engine
test host) relays the dialogue through the tunnel to the stand-in accelerator
server, whose mail channels decode channels B and C and the escaped bzip2 parts
and talk to a small Python mail server (and encode its POP3 messages the other
way). Checks:

  - messages with binary attachments sent with smtplib arrive byte for byte, and
    come back byte for byte with poplib (RETR and TOP), their binary parts having
    crossed the tunnel as bzip2 both ways;
  - a mail server that cannot be reached gives the "-ERR Failed to connect ..."
    and "554 Failed to connect ..." lines;
  - after STLS and STARTTLS the bytes pass unchanged: TLS sessions with the mail
    server work through the engine;
  - at the end the engine stops when asked and its host ends with code 0: a crash
    while shutting down fails the test.

  mail_e2e_test.py
"""
import asyncio
import os
import poplib
import random
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
from email import policy
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from acctest import ROOT, program, wait_for_file  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
sys.path.insert(0, os.path.join(ROOT, "tools", "mail_server"))
from harness import WM, Checks, Host, StandIn, free_port, winpath  # noqa: E402
from accsrv.mailrelay import mail_channels  # noqa: E402
from mailserver import MailServer  # noqa: E402

MAIL_HOST = "127.0.0.2"  # the engine ignores destinations on 127.0.0.1


def no_verify():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def messages():
    rng = random.Random(1207)
    out = []
    m = EmailMessage()
    m["From"], m["To"], m["Subject"] = "alice@example.com", "bob@example.com", "holiday pictures"
    m.set_content("Hello Bob,\n\n.here are the pictures\n..and a dot line\n--not a boundary\n")
    m.add_attachment(rng.randbytes(150000), maintype="image", subtype="jpeg", filename="beach.jpg")
    m.add_attachment(rng.randbytes(40000), maintype="application", subtype="pdf", filename="plan.pdf")
    out.append(m)
    alt = EmailMessage()
    alt["From"], alt["To"], alt["Subject"] = "alice@example.com", "bob@example.com", "newsletter"
    alt.set_content("plain text\n" * 200)
    alt.add_alternative("<p>html</p>\n" * 200, subtype="html")
    alt.add_attachment(bytes(range(256)) * 300, maintype="image", subtype="png", filename="logo.png")
    out.append(alt)
    fwd = EmailMessage()
    fwd["From"], fwd["To"], fwd["Subject"] = "carol@example.com", "bob@example.com", "fwd: pictures"
    fwd.set_content("forwarding this\n")
    fwd.add_attachment(out[0])
    out.append(fwd)
    return [x.as_bytes(policy=policy.SMTP) for x in out]


class Rig:
    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="mail-e2e-")
        self.standin = StandIn(channel_factory=mail_channels)
        self.mail = MailServer(MAIL_HOST)
        self.pop3_port, self.smtp_port = asyncio.run_coroutine_threadsafe(self.mail.start(),
                                                                          self.standin.loop).result(20)
        self.host = Host(self.work)
        self.engine_pop3, self.engine_smtp = free_port(), free_port()
        self.host.init(self.standin, email=1, pop3=self.engine_pop3, smtp=self.engine_smtp)
        self.host.ok("startconnect")
        self.host.wait_message(WM["AUTHENTICATED"])
        thread = self.host.ok("threadid").split()[1]
        dead = free_port()  # nothing listens there
        port_file = os.path.join(self.work, "interceptor.ports")
        rules = ["pop3=%d:%s:%d" % (self.engine_pop3, MAIL_HOST, self.pop3_port),
                 "smtp=%d:%s:%d" % (self.engine_smtp, MAIL_HOST, self.smtp_port),
                 "deadpop3=%d:%s:%d" % (self.engine_pop3, MAIL_HOST, dead),
                 "deadsmtp=%d:%s:%d" % (self.engine_smtp, MAIL_HOST, dead)]
        self.dead = dead
        self.interceptor = subprocess.Popen(
            program("mail_interceptor") + [winpath(port_file), thread] + rules,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if not wait_for_file(port_file, self.interceptor):
            raise AssertionError("the interceptor stand-in did not start: " +
                                 (self.interceptor.stdout.read().decode(errors="replace")
                                  if self.interceptor.poll() is not None else "still running"))
        self.ports = {name: int(port) for name, port in (line.split() for line in open(port_file))}

    def events(self, name):
        return [r for r in self.standin.capture if r.get("event") == name]

    def close(self, checks):
        """Ends everything; the engine must stop when asked and the host end cleanly."""
        self.interceptor.terminate()
        try:
            self.interceptor.wait(30)
        except subprocess.TimeoutExpired:
            self.interceptor.kill()
        try:
            self.host.ok("stop")
        except (AssertionError, OSError) as e:
            checks.check(False, "the engine stops when asked: %s" % e)
        try:
            out = self.host.quit()
        except (AssertionError, OSError) as e:
            out = ""
            checks.check(False, "the engine host takes quit: %s" % e)
        try:
            code = self.host.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.host.proc.kill()
            code = self.host.proc.wait(10)
        # Wine ends a crashed program with its report and, often, with code 0.
        crashed = "Unhandled " in out
        checks.check(code == 0 and not crashed, "the engine host ends cleanly after quit: code %s%s" % (
            code, ", Wine reports a crash" if crashed else ""))
        asyncio.run_coroutine_threadsafe(self.mail.close(), self.standin.loop).result(10)
        self.standin.close()
        return out


def smtp(rig):
    return smtplib.SMTP("127.0.0.1", rig.ports["smtp"], timeout=60)


def pop3(rig):
    return poplib.POP3("127.0.0.1", rig.ports["pop3"], timeout=60)


def retrieve(client, user, top_lines=None):
    client.user(user)
    client.pass_("secret")
    count, _ = client.stat()
    got = []
    for i in range(1, count + 1):
        if top_lines is None:
            _, lines, _ = client.retr(i)
        else:
            _, lines, _ = client.top(i, top_lines)
        got.append(b"\r\n".join(lines) + b"\r\n")
    client.quit()
    return got


def send_and_retrieve(rig, c):
    sent = messages()
    client = smtp(rig)
    client.ehlo("client.test")
    for m in sent:
        client.sendmail("alice@example.com", ["bob@example.com"], m)
    client.quit()
    delivered = [d[2] for d in rig.mail.delivered]
    c.check(len(delivered) == len(sent), "%d messages delivered, %d sent" % (len(delivered), len(sent)))
    for i, (d, m) in enumerate(zip(delivered, sent)):
        c.check(d == m, "message %d arrives byte for byte (%d bytes, sent %d)" % (i, len(d), len(m)))
    c.check(len(rig.events("mail bzip2 part received")) >= 4,
            "the attachments crossed the tunnel as bzip2 parts: %d" % len(rig.events("mail bzip2 part received")))
    cds = {r.get("cds_id") for r in rig.standin.capture if r.get("dir") == "in" and r.get("name") == "CDS"}
    c.check({1, 2} <= cds, "commands and headers through channel B, text through C: %s" % sorted(cds))

    got = retrieve(pop3(rig), "bob")
    c.check(len(got) == len(sent), "%d messages retrieved" % len(got))
    for i, (g, m) in enumerate(zip(got, sent)):
        c.check(g == m, "message %d comes back byte for byte (%d bytes, want %d)" % (i, len(g), len(m)))
    c.check(len(rig.events("mail bzip2 part sent")) >= 4,
            "the attachments came back as bzip2 parts: %d" % len(rig.events("mail bzip2 part sent")))
    tops = retrieve(pop3(rig), "bob", top_lines=3)
    for i, (t, m) in enumerate(zip(tops, sent)):
        head = m.split(b"\r\n\r\n", 1)[0]
        c.check(t.startswith(head + b"\r\n\r\n"), "TOP %d gives the headers" % i)


def unreachable(rig, c):
    try:
        poplib.POP3("127.0.0.1", rig.ports["deadpop3"], timeout=60)
        c.check(False, "POP3 to an unreachable server must fail")
    except poplib.error_proto as e:
        want = ("-ERR Failed to connect to POP3 server at %s:%d" % (MAIL_HOST, rig.dead)).encode()
        c.check(e.args[0] == want, "POP3 failure line: %r" % (e.args[0],))
    try:
        smtplib.SMTP("127.0.0.1", rig.ports["deadsmtp"], timeout=60)
        c.check(False, "SMTP to an unreachable server must fail")
    except smtplib.SMTPConnectError as e:
        want = ("Failed to connect to SMTP server at %s:%d" % (MAIL_HOST, rig.dead)).encode()
        c.check(e.smtp_code == 554 and e.smtp_error == want, "SMTP failure line: %s %r" % (e.smtp_code, e.smtp_error))


def tls(rig, c):
    before = len(rig.mail.delivered)
    sessions = rig.mail.tls_sessions
    m = messages()[1]
    client = smtp(rig)
    client.ehlo("client.test")
    client.starttls(context=no_verify())
    client.ehlo("client.test")
    client.sendmail("alice@example.com", ["dave@example.com"], m)
    client.quit()
    c.check(len(rig.mail.delivered) == before + 1 and rig.mail.delivered[-1][2] == m,
            "a message sent after STARTTLS arrives whole")
    client = pop3(rig)
    client.stls(context=no_verify())
    got = retrieve(client, "dave")
    c.check(got == [m], "a message retrieved after STLS comes back whole")
    c.check(rig.mail.tls_sessions == sessions + 2, "both TLS sessions ran end to end")


def main():
    checks = Checks()
    rig = Rig()
    try:
        checks.run("send and retrieve", send_and_retrieve, rig, checks)
        checks.run("unreachable mail server", unreachable, rig, checks)
        checks.run("TLS passes unchanged", tls, rig, checks)
    finally:
        out = rig.close(checks)
    if checks.failures:
        print(out)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
