"""A small POP3 and SMTP server for the tests (asyncio, test use only).

It keeps mailboxes in memory: what SMTP clients deliver (with the dot-stuffing
undone) is stored for each recipient and served again by POP3 (dot-stuffed), so
a test can send a message and read it back and compare bytes. Both servers
offer TLS (STLS, STARTTLS) with a self-signed certificate made at start.

  server = MailServer(host="127.0.0.2")
  pop3_port, smtp_port = await server.start()
  server.add_message(b"user", message_bytes)
  server.delivered      # [(sender, [recipients], message bytes)]
"""
import asyncio
import datetime
import ipaddress
import os
import ssl
import tempfile


def self_signed_context(host):
    """A server TLS context with a fresh self-signed certificate (python3-cryptography)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "mail.test")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=7))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address(host))]), False)
            .sign(key, hashes.SHA256()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with tempfile.TemporaryDirectory() as d:
        cert_path, key_path = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        with open(cert_path, "wb") as f:
            f.write(cert.public_bytes(serialization.Encoding.PEM))
        with open(key_path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        ctx.load_cert_chain(cert_path, key_path)
    return ctx


def dot_stuff(message):
    """A message as it crosses POP3 or SMTP: dot-stuffed, with its terminator line."""
    lines = message.split(b"\r\n")
    body = b"\r\n".join(b"." + line if line.startswith(b".") else line for line in lines)
    return body + (b".\r\n" if body.endswith(b"\r\n") else b"\r\n.\r\n")


def dot_unstuff(data):
    """The message of a DATA transfer given with its terminator line."""
    body = data[:-3]  # ".\r\n"
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in body.split(b"\r\n"))


class MailServer:
    def __init__(self, host="127.0.0.2", multiline_greeting=True):
        self.host = host
        self.multiline_greeting = multiline_greeting
        self.mailboxes = {}      # user -> [message bytes]
        self.delivered = []      # (sender, recipients, message bytes)
        self.log = []            # (protocol, line) of every command received
        self.tls_sessions = 0
        self._tls = self_signed_context(host)
        self._servers = []

    def add_message(self, user, message):
        self.mailboxes.setdefault(user, []).append(message)

    async def start(self, pop3_port=0, smtp_port=0):
        pop3 = await asyncio.start_server(self._pop3, self.host, pop3_port)
        smtp = await asyncio.start_server(self._smtp, self.host, smtp_port)
        self._servers = [pop3, smtp]
        return pop3.sockets[0].getsockname()[1], smtp.sockets[0].getsockname()[1]

    async def close(self):
        for s in self._servers:
            s.close()
            await s.wait_closed()

    # ---- POP3 ----
    async def _pop3(self, reader, writer):
        user, box = None, None
        deleted = set()
        writer.write(b"+OK test POP3 server ready\r\n")
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                self.log.append(("pop3", line))
                verb, _, arg = line.strip().partition(b" ")
                verb = verb.upper()
                if verb == b"CAPA":
                    writer.write(b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\nSTLS\r\n.\r\n")
                elif verb == b"STLS":
                    writer.write(b"+OK begin TLS\r\n")
                    await writer.drain()
                    await writer.start_tls(self._tls)
                    self.tls_sessions += 1
                elif verb == b"USER":
                    user = arg
                    writer.write(b"+OK\r\n")
                elif verb == b"PASS":
                    box = self.mailboxes.setdefault(user, [])
                    writer.write(b"+OK %d messages\r\n" % len(box))
                elif box is None and verb != b"QUIT":
                    writer.write(b"-ERR log in first\r\n")
                elif verb == b"STAT":
                    live = [m for i, m in enumerate(box) if i not in deleted]
                    writer.write(b"+OK %d %d\r\n" % (len(live), sum(map(len, live))))
                elif verb in (b"LIST", b"UIDL"):
                    def row(i):
                        return b"%d %s" % (i + 1, (b"%d" % len(box[i])) if verb == b"LIST" else b"uid%d" % i)
                    if arg:
                        i = int(arg) - 1
                        ok = 0 <= i < len(box) and i not in deleted
                        writer.write(b"+OK " + row(i) + b"\r\n" if ok else b"-ERR no such message\r\n")
                    else:
                        rows = b"".join(row(i) + b"\r\n" for i in range(len(box)) if i not in deleted)
                        writer.write(b"+OK\r\n" + rows + b".\r\n")
                elif verb in (b"RETR", b"TOP"):
                    args = arg.split()
                    i = int(args[0]) - 1 if args else -1
                    if not 0 <= i < len(box) or i in deleted:
                        writer.write(b"-ERR no such message\r\n")
                        continue
                    message = box[i]
                    if verb == b"TOP":
                        head, sep, body = message.partition(b"\r\n\r\n")
                        lines = body.split(b"\r\n")[:int(args[1])] if len(args) > 1 else []
                        message = head + sep + b"".join(l + b"\r\n" for l in lines)
                    writer.write(b"+OK message follows\r\n" + dot_stuff(message))
                elif verb == b"DELE":
                    deleted.add(int(arg) - 1)
                    writer.write(b"+OK\r\n")
                elif verb in (b"NOOP", b"RSET"):
                    writer.write(b"+OK\r\n")
                elif verb == b"QUIT":
                    if box is not None:
                        box[:] = [m for i, m in enumerate(box) if i not in deleted]
                    writer.write(b"+OK bye\r\n")
                    await writer.drain()
                    break
                else:
                    writer.write(b"-ERR unknown command\r\n")
                await writer.drain()
        except (ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()

    # ---- SMTP ----
    async def _smtp(self, reader, writer):
        if self.multiline_greeting:
            writer.write(b"220-mail.test test SMTP server\r\n")
            await writer.drain()
        writer.write(b"220 mail.test ready\r\n")
        sender, recipients = None, []
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                self.log.append(("smtp", line))
                verb = line[:4].upper()
                if verb == b"EHLO":
                    writer.write(b"250-mail.test\r\n250-8BITMIME\r\n250-SIZE 50000000\r\n250 STARTTLS\r\n")
                elif verb == b"HELO":
                    writer.write(b"250 mail.test\r\n")
                elif line.upper().startswith(b"STARTTLS"):
                    writer.write(b"220 go ahead\r\n")
                    await writer.drain()
                    await writer.start_tls(self._tls)
                    self.tls_sessions += 1
                    sender, recipients = None, []
                    continue
                elif verb == b"MAIL":
                    sender = line[10:].strip()
                    writer.write(b"250 ok\r\n")
                elif verb == b"RCPT":
                    recipients.append(line[8:].strip())
                    writer.write(b"250 ok\r\n")
                elif verb == b"DATA":
                    writer.write(b"354 end with <CRLF>.<CRLF>\r\n")
                    await writer.drain()
                    data = b""
                    while not (data == b".\r\n" or data.endswith(b"\r\n.\r\n")):
                        chunk = await reader.readline()
                        if not chunk:
                            return
                        data += chunk
                    message = dot_unstuff(data)
                    self.delivered.append((sender, list(recipients), message))
                    for r in recipients:
                        self.add_message(r.strip(b"<>").split(b"@")[0], message)
                    sender, recipients = None, []  # the transaction is over
                    writer.write(b"250 ok: queued\r\n")
                elif verb in (b"RSET", b"NOOP"):
                    writer.write(b"250 ok\r\n")
                elif verb == b"QUIT":
                    writer.write(b"221 bye\r\n")
                    await writer.drain()
                    break
                else:
                    writer.write(b"502 unknown command\r\n")
                await writer.drain()
        except (ConnectionError, ssl.SSLError):
            pass
        finally:
            writer.close()
