#!/usr/bin/env python3
"""Checks the mail message streams with code we did not write for them.

  check_mail_interop.py smtp MAIL_TOOL   our SMTP stream's channel packets, read by the
                                         stand-in server's packet splitter and decoded with
                                         Python's zlib, bz2 and an unescape of its own,
                                         give back every message byte for byte
  check_mail_interop.py pop3 MAIL_TOOL   messages encoded by the stand-in server's mail
                                         codec come out of our POP3 stream as they were

Messages: the unit tests' corpus and messages built by Python's email package
(attachments of random bytes, alternatives inside mixed, a forwarded message,
dot-stuffed lines). The tool runs under Wine in the Windows configuration.
"""
import os
import random
import struct
import sys
import tempfile
import zlib
from email import policy
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from acctest import ROOT, WINDOWS, host_path, read_messages, run_tool, write_messages  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))
from accsrv import mailcodec, wire  # noqa: E402
from accsrv.splitter import PacketSplitter  # noqa: E402

# Each start of the tool under Wine costs seconds; the native run tries more chunkings.
SEEDS = (0, 1) if WINDOWS else (0, 1, 2, 3)


def for_data(message):
    """A message as it crosses the dialogue: dot-stuffed, with its terminator line."""
    lines = message.split(b"\r\n")
    body = b"\r\n".join(b"." + line if line.startswith(b".") else line for line in lines)
    return body + (b".\r\n" if body.endswith(b"\r\n") else b"\r\n.\r\n")


def python_messages(rng):
    out = []
    m = EmailMessage()
    m["From"], m["To"], m["Subject"] = "a@example.com", "b@example.com", "pictures"
    m.set_content("Hello,\n\n.a line that starts with a dot\n..and two\n--not a boundary\n")
    m.add_attachment(rng.randbytes(20000), maintype="image", subtype="png", filename="a.png")
    m.add_attachment(rng.randbytes(300000), maintype="application", subtype="pdf", filename="b.pdf")
    m.add_attachment(b"", maintype="application", subtype="octet-stream", filename="empty.bin")
    out.append(m)

    alt = EmailMessage()
    alt["Subject"] = "alternatives"
    alt.set_content("plain text\n" * 50)
    alt.add_alternative("<html><body>" + "<p>html</p>\n" * 50 + "</body></html>", subtype="html")
    alt.add_attachment(bytes(range(256)) * 40, maintype="image", subtype="jpeg", filename="c.jpg")
    out.append(alt)

    fwd = EmailMessage()
    fwd["Subject"] = "forwarded"
    fwd.set_content("see the attached message\n")
    fwd.add_attachment(out[0])  # message/rfc822 with its own attachments
    out.append(fwd)

    plain = EmailMessage()
    plain["Subject"] = "just text"
    plain.set_content("".join("line %d of a longer text\n" % i for i in range(3000)))
    out.append(plain)

    blob = EmailMessage()
    blob["Subject"] = "one binary body"
    blob.set_content(rng.randbytes(50000), maintype="application", subtype="zip")
    out.append(blob)
    return [for_data(x.as_bytes(policy=policy.SMTP)) for x in out]


def all_messages(tool, work):
    path = os.path.join(work, "corpus.msgs")
    run_tool(tool, "corpus", host_path(path))
    return read_messages(path) + python_messages(random.Random(20240611))


def check_smtp(tool, work):
    messages = all_messages(tool, work)
    src = os.path.join(work, "smtp.msgs")
    write_messages(src, messages)
    for seed in SEEDS:
        out = os.path.join(work, "smtp.tunnel")
        run_tool(tool, "smtp", seed, host_path(src), host_path(out))
        splitter = PacketSplitter()
        packets = splitter.feed(open(out, "rb").read())
        if splitter.pending:
            sys.exit("seed %d: %d bytes after the last whole packet" % (seed, splitter.pending))
        channel_b, channel_c = zlib.decompressobj(), zlib.decompressobj()
        decoder = mailcodec.ChannelDecoder()
        kinds = set()
        for ptype, channel, payload in packets:
            if ptype == wire.CDS:
                cds_id = struct.unpack_from(">I", payload)[0]
                inflater = {1: channel_b, 2: channel_c}.get(cds_id)
                if inflater is None:
                    sys.exit("seed %d: compressed data of channel %d" % (seed, cds_id))
                decoder.text(inflater.decompress(payload[4:]))
                kinds.add(cds_id)
            elif ptype == wire.DATA:
                decoder.data(payload)
                kinds.add("D")
            elif ptype != wire.CLOSE:
                sys.exit("seed %d: unexpected packet type %d" % (seed, ptype))
        want = b"".join(messages)
        if bytes(decoder.out) != want:
            got = bytes(decoder.out)
            at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
            sys.exit("seed %d: the restored stream differs at byte %d of %d (got %d): %r / %r"
                     % (seed, at, len(want), len(got), got[at:at + 40], want[at:at + 40]))
        if kinds != {1, 2, "D"}:
            sys.exit("seed %d: channels used %r" % (seed, kinds))
    print("smtp: %d messages, %d bytes, restored from the channel packets at %d chunkings"
          % (len(messages), sum(map(len, messages)), len(SEEDS)))


def check_pop3(tool, work):
    messages = all_messages(tool, work)
    wire_messages = [b"".join(data for _, data in mailcodec.encode(m[:-3])) + b".\r\n" for m in messages]
    if not any(b"BZh" in w for w in wire_messages):
        sys.exit("no binary part in the messages")
    src = os.path.join(work, "pop3.msgs")
    write_messages(src, wire_messages)
    for seed in SEEDS:
        out = os.path.join(work, "pop3.out")
        run_tool(tool, "pop3", seed, host_path(src), host_path(out))
        got = read_messages(out)
        if len(got) != len(messages):
            sys.exit("seed %d: %d messages back, %d sent" % (seed, len(got), len(messages)))
        for i, (g, w) in enumerate(zip(got, messages)):
            if g != w:
                sys.exit("seed %d: message %d differs (%d bytes, want %d)" % (seed, i, len(g), len(w)))
    print("pop3: %d messages, %d bytes, restored at %d chunkings" % (len(messages), sum(map(len, messages)), len(SEEDS)))


def main():
    what, tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        {"smtp": check_smtp, "pop3": check_pop3}[what](tool, work)


if __name__ == "__main__":
    main()
