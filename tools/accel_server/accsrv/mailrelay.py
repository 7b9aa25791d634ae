"""Mail channels of the stand-in server.

A client opens one with an OpenIP packet of service kind 2 (POP3) or 3 (SMTP)
naming the mail server. The channel connects there and relays the dialogue:
what the client sends (commands through channel B, message text through channel
C, binary parts as escaped bzip2 in data packets) is decoded back into the plain
dialogue; what the mail server answers goes to the client as data packets,
except that a POP3 message (the answer to RETR or TOP) is cut into its pieces
and sent the way the client's POP3 stream expects: header blocks and boundary
lines through channel B, text through channel C, binary parts as escaped bzip2.
After a TLS upgrade (STLS, STARTTLS) bytes pass unchanged both ways. A mail
server that cannot be reached closes the channel.

  TunnelServer(settings, channel_factory=mail_channels)
"""
import asyncio

from . import mailcodec
from .server import Channel, forwarding_channels

POP3 = 2
SMTP = 3
CHANNEL_B = 1
CHANNEL_C = 2


def mail_channels(session, channel_id, opened_by):
    """A channel factory: mail relays for POP3 and SMTP channels, the forwarding
    channels (HTTP to its origins, other OpenIP channels relayed plain) for the rest."""
    if opened_by.get("name") == "OpenIP" and opened_by.get("kind") in (POP3, SMTP):
        return MailRelayChannel(session, channel_id, opened_by)
    return forwarding_channels(session, channel_id, opened_by)


class Pop3Replies:
    """Follows a POP3 dialogue from the server's side: which reply answers which
    command, and where a message begins and ends."""

    def __init__(self):
        self.expected = []       # kinds of the commands sent, oldest first
        self.greeted = False
        self.tls = False         # STLS accepted: nothing is followed any more
        self._commands = bytearray()
        self._replies = bytearray()
        self._in_message = False
        self._in_list = False

    def commands(self, data):
        if self.tls:
            return
        self._commands += data
        while b"\r\n" in self._commands:
            line, _, rest = bytes(self._commands).partition(b"\r\n")
            self._commands = bytearray(rest)
            verb, _, arg = line.partition(b" ")
            verb = verb.upper()
            if verb in (b"RETR", b"TOP"):
                self.expected.append("message")
            elif verb == b"STLS":
                self.expected.append("tls")
            elif verb == b"CAPA" or (verb in (b"LIST", b"UIDL") and not arg.strip()):
                self.expected.append("list")
            else:
                self.expected.append("line")

    def replies(self, data):
        """Pieces to send for the server's bytes: (kind, bytes), kind "B", "C" or "D"."""
        if self.tls:
            return [("D", data)]
        self._replies += data
        out = []
        while True:
            buf = bytes(self._replies)
            if self._in_message or self._in_list:
                # An empty one is its terminator alone, after the status line's CR LF.
                if buf.startswith(b".\r\n"):
                    n = 3
                else:
                    end = buf.find(b"\r\n.\r\n")
                    if end < 0:
                        break
                    n = end + 5
                whole = buf[:n]
                self._replies = bytearray(buf[n:])
                if self._in_message:
                    try:
                        out += mailcodec.encode(whole[:-3])
                    except ValueError:  # a message the codec cannot follow goes as it is
                        out.append(("B", whole[:-3]))
                    out.append(("B", b".\r\n"))
                else:
                    out.append(("B", whole))
                self._in_message = self._in_list = False
                continue
            eol = buf.find(b"\r\n")
            if eol < 0:
                break
            line = buf[:eol + 2]
            self._replies = bytearray(buf[eol + 2:])
            out.append(("B", line))
            if not self.greeted:
                self.greeted = True
                continue
            kind = self.expected.pop(0) if self.expected else "line"
            if line.startswith(b"+"):
                if kind == "message":
                    self._in_message = True
                elif kind == "list":
                    self._in_list = True
                elif kind == "tls":
                    self.tls = True
                    rest = bytes(self._replies)
                    self._replies = bytearray()
                    if rest:
                        out.append(("D", rest))
                    break
        return out


class MailRelayChannel(Channel):
    CONNECT_TIMEOUT = 10

    def __init__(self, session, channel_id, opened_by):
        super().__init__(session, channel_id, opened_by)
        self.kind = opened_by["kind"]
        self.address = (opened_by["ip"], opened_by["port"])
        self.decoder = mailcodec.ChannelDecoder()
        self.pop3 = Pop3Replies() if self.kind == POP3 else None
        self.to_server = bytearray()
        self.writer = None
        self.flow = asyncio.Event()  # cleared while the client holds the channel back (XOff)
        self.flow.set()
        self.task = asyncio.get_running_loop().create_task(self._run())

    def _capture(self, **record):
        self.session.server.capture.add(channel=self.id, **record)

    async def _run(self):
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(*self.address), self.CONNECT_TIMEOUT)
        except (OSError, asyncio.TimeoutError) as e:
            self._capture(event="mail server unreachable", address="%s:%d" % self.address, reason=str(e))
            self._end()
            return
        self.writer = writer
        self._flush()
        try:
            while not self.closed:
                data = await reader.read(65536)
                if not data:
                    break
                await self.flow.wait()
                self._from_server(data)
                await self.session.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()
            self._end()

    def _end(self):
        """The mail server's side ended: the client's channel closes."""
        if not self.closed:
            self.closed = True
            self.session.close_channel(self.id)

    def _from_server(self, data):
        if self.pop3 is None:
            self.send(data)
            return
        for kind, piece in self.pop3.replies(data):
            if kind == "D":
                if piece.startswith(b"BZh") and not self.pop3.tls:
                    self._capture(event="mail bzip2 part sent", size=len(piece))
                self.send(piece)
            else:
                self.send_cds(CHANNEL_B if kind == "B" else CHANNEL_C, piece)

    # ---- from the client ----
    def on_data(self, data):
        self.received += data
        self._decode(self.decoder.data, data)

    def on_cds(self, cds_id, data):
        self.received += data
        self._decode(self.decoder.text, data)

    def _decode(self, step, data):
        parts = self.decoder.parts
        try:
            step(data)
        except (ValueError, OSError) as e:  # bz2 and the part form
            self._capture(error="mail channel data: %s" % e)
            self._end()
            return
        if self.decoder.parts != parts:
            self._capture(event="mail bzip2 part received", parts=self.decoder.parts - parts)
        self._flush()

    def on_close(self, reason):
        self.closed = True
        self.flow.set()
        if self.writer:
            self.writer.close()

    def on_xoff(self):
        self.client_xoff = True
        self.flow.clear()

    def on_xon(self):
        self.client_xoff = False
        self.flow.set()

    def _flush(self):
        plain = bytes(self.decoder.out)
        del self.decoder.out[:]
        if self.pop3:
            self.pop3.commands(plain)
        self.to_server += plain
        if self.writer and self.to_server:
            self.writer.write(bytes(self.to_server))
            self.to_server.clear()

