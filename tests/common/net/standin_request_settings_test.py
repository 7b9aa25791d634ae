#!/usr/bin/env python3
"""The stand-in accelerator server reads "X-Settings-Header" by the request
settings table: seven rows, rows 0 to 4 flags, rows 5 and 6 decimal integers.
A value that fits is recorded row by row and the request goes to the origin; a
value off the table is answered 400 and never reaches the origin.

  standin_request_settings_test.py
"""
import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import ROOT  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))

from accsrv.http_channel import HttpChannel  # noqa: E402
from accsrv.server import Script  # noqa: E402

# (header value, rows the stand-in records; None: refused)
CASES = [
    ("1;0;0;0;0;0;0", [1, 0, 0, 0, 0, 0, 0]),
    ("1;1;0;1;0;1;1", [1, 1, 0, 1, 0, 1, 1]),
    ("1;1;0;0;0;66051;-2", [1, 1, 0, 0, 0, 66051, -2]),
    ("1;0;0;0;0;0", None),            # a row short
    ("1;0;0;0;0;0;0;0", None),        # a row too many
    ("1;2;0;0;0;0;0", None),          # a flag row holding 2
    ("1;0;0;0;0;1;", None),           # an empty integer row
    ("1;0;0;0;0;x;0", None),
    ("1;0;0;0;0;01;0", None),         # not as "%d" writes it
]


class Capture:
    def __init__(self):
        self.records = []

    def add(self, **record):
        self.records.append(record)


class Server:
    def __init__(self):
        self.capture = Capture()
        self.script = Script()
        self.native = None


class Session:
    MAX_DATA = 65535

    def __init__(self):
        self.server = Server()
        self.sent = bytearray()
        self.closed = asyncio.Event()

    def send_data(self, channel_id, data):
        self.sent += data

    async def drain(self):
        pass

    def close_channel(self, channel_id):
        self.closed.set()   # the channel ends after its one answer (Connection: close)


async def one(value, port):
    session = Session()
    channel = HttpChannel(session, 9, "client")
    channel.on_data(b"GET http://127.0.0.1:%d/page HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Settings-Header: %s\r\n"
                    b"Connection: close\r\n\r\n" % (port, port, value.encode()))
    try:
        await asyncio.wait_for(session.closed.wait(), 20)
    finally:
        channel.on_close(0)
    return session


async def run():
    asked = []

    async def origin(reader, writer):
        asked.append(await reader.readuntil(b"\r\n\r\n"))
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        await writer.drain()
        writer.close()

    server = await asyncio.start_server(origin, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    failures = []
    try:
        for value, rows in CASES:
            before = len(asked)
            session = await one(value, port)
            records = session.server.capture.records
            request = [r for r in records if r.get("event") == "request"]
            refused = [r for r in records if r.get("event") == "refused request"]
            status = bytes(session.sent[:12])
            if rows is not None:
                if not request or request[0].get("settings") != rows:
                    failures.append("%r: recorded %r, not %r" % (value, request and request[0].get("settings"), rows))
                if status != b"HTTP/1.1 200" or len(asked) != before + 1 or refused:
                    failures.append("%r: not carried to the origin: %r %r" % (value, bytes(session.sent), refused))
            else:
                if status != b"HTTP/1.1 400" or not refused or len(asked) != before:
                    failures.append("%r: not refused: %r %r" % (value, bytes(session.sent), refused))
                elif b"X-Settings-Header" not in session.sent:
                    failures.append("%r: the refusal does not name the header: %r" % (value, bytes(session.sent)))
    finally:
        server.close()
        await server.wait_closed()
    return failures


def main():
    failures = asyncio.run(run())
    for f in failures:
        print("FAIL:", f)
    print("%d failures in %d cases" % (len(failures), len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
