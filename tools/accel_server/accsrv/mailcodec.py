"""The server's side of the mail codec: what the client's message streams do,
written again from the protocol's description.

A message travels in pieces: header blocks and boundary lines (channel B),
text (channel C) and the bodies of binary parts, which go bzip2-compressed with
their line feeds escaped and a plain CR LF after them (data packets). The
client's SMTP stream sends messages so; its POP3 stream expects them so.

  escape / unescape    the line-feed escaping of compressed parts
  split(message)       the pieces of a message: ("line" | "text" | "binary", bytes)
  encode(message)      (kind, bytes) to send: "B", "C", or "D" for a binary part
  ChannelDecoder       rebuilds what the client sent from its channel packets
"""
import bz2
import re

_BOUNDARY_CHARS = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 #'()+_,-./:=?")


def escape(data):
    return data.replace(b"Y", b"YY").replace(b"K", b"YK").replace(b"\n", b"K")


def unescape(data):
    return re.sub(rb"Y(.)|K", lambda m: m.group(1) if m.group(1) is not None else b"\n", data, flags=re.S)


def _header_end(d, pos):
    if d.startswith(b"\r\n", pos):
        return pos + 2
    i = d.find(b"\r\n\r\n", pos)
    if i < 0:
        raise ValueError("header block without its blank line")
    return i + 4


def _content_type(block):
    """(media type in lower case, boundary or None) of a header block, or None."""
    lines = block.split(b"\r\n")
    value = None
    for i, line in enumerate(lines):
        if line[:13].lower() == b"content-type:":
            value = line[13:]
            j = i + 1
            while j < len(lines) and lines[j][:1] in (b" ", b"\t"):
                value += b" " + lines[j].strip()
                j += 1
    if value is None:
        return None
    media = value.strip().split(b";")[0].strip().lower().decode("latin-1")
    boundary = None
    m = re.search(rb'\sboundary="?([^"\r\n]*)', b" " + value.replace(b";", b"; "), re.I)
    if m:
        run = bytearray()
        for c in m.group(1):
            if c not in _BOUNDARY_CHARS:
                break
            run.append(c)
        boundary = bytes(run).rstrip(b" ") or None
    return media, boundary


def _is_binary(media):
    return not (media.startswith("text/") or media.startswith("application/x-javascript"))


def _find_delimiter(d, pos, boundary, opening_only=False):
    """Start of the first line at or after the line start pos that is "--" boundary
    followed by CR LF (or, unless opening_only, by "--" CR LF); len(d) when none."""
    p = pos
    head = b"--" + boundary
    while True:
        if d.startswith(head, p):
            q = p + len(head)
            if d.startswith(b"\r\n", q) or (not opening_only and d.startswith(b"--\r\n", q)):
                return p
        n = d.find(b"\r\n", p)
        if n < 0:
            return len(d)
        p = n + 2


def _walk(d, pos, default, enclosing, out):
    end = _header_end(d, pos)
    out.append(("line", d[pos:end]))
    media, boundary = _content_type(d[pos:end]) or (default, None)
    pos = end
    if media == "message/rfc822":
        return _walk(d, pos, "text/plain", enclosing, out)
    if media.startswith("multipart/"):
        if not boundary:
            raise ValueError("multipart without a boundary")
        part_default = "message/rfc822" if media == "multipart/digest" else "text/plain"
        i = _find_delimiter(d, pos, boundary, opening_only=True)
        if i > pos:
            out.append(("text", d[pos:i]))
        pos = i
        closing = b"--" + boundary + b"--\r\n"
        opening = b"--" + boundary + b"\r\n"
        while pos < len(d):  # a message cut short (TOP) ends inside its last part
            if d.startswith(closing, pos):
                out.append(("line", closing))
                pos += len(closing)
                break
            if not d.startswith(opening, pos):
                raise ValueError("no boundary line where one belongs")
            out.append(("line", opening))
            pos = _walk(d, pos + len(opening), part_default, boundary, out)
        j = _find_delimiter(d, pos, enclosing) if enclosing else len(d)
        if j > pos:
            out.append(("text", d[pos:j]))
        return j
    j = _find_delimiter(d, pos, enclosing) if enclosing else len(d)
    out.append(("binary" if _is_binary(media) else "text", d[pos:j]))
    return j


def split(message):
    """The pieces of a message given without its terminator line."""
    out = []
    if message:
        _walk(message, 0, "text/plain", None, out)
    return out


def encode(message, level=1):
    """What a sender puts on the channel for a message given without its terminator:
    (kind, bytes) with kind "B" (header blocks, boundary lines), "C" (text) or "D"
    (a binary part: escaped bzip2 data and CR LF)."""
    out = []
    for kind, data in split(message):
        if kind == "binary":
            out.append(("D", escape(bz2.compress(data, level)) + b"\r\n"))
        else:
            out.append(("B" if kind == "line" else "C", data))
    return out


class ChannelDecoder:
    """Rebuilds the bytes a client sent on a mail channel from its packets in
    order: channel text as it comes, data packets that begin "BZh" as an escaped
    bzip2 part up to its CR LF, other data as it is (a dialogue relayed unchanged)."""

    def __init__(self):
        self.out = bytearray()
        self.parts = 0     # bzip2 parts decoded
        self._part = None  # escaped bytes of a bzip2 part not ended yet

    def text(self, data):
        self._flush_raw()
        self.out += data

    def data(self, data):
        if self._part is None:
            self._part = bytearray()
        self._part += data
        while self._part is not None:
            if not self._part.startswith(b"BZh"[:len(self._part)]):
                self.out += self._part
                self._part = None
                break
            if len(self._part) < 3:
                break
            lf = self._part.find(b"\n")
            if lf < 0:
                break
            if lf < 1 or self._part[lf - 1] != 0x0D:
                raise ValueError("bzip2 part not ended by CR LF")
            self.out += bz2.decompress(unescape(bytes(self._part[:lf - 1])))
            self.parts += 1
            rest = self._part[lf + 1:]
            self._part = bytearray(rest) if rest else None

    def _flush_raw(self):
        if self._part:
            if bytes(self._part).startswith(b"BZh"):
                raise ValueError("bzip2 part cut off by channel text")
            self.out += self._part
        self._part = None
