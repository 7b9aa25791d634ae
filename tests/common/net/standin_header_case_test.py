#!/usr/bin/env python3
"""The stand-in's HTTP channel forwards header names as they came: the request's
names to the origin and the origin's names back to the client, byte for byte.

  standin_header_case_test.py
"""
import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import ROOT  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))

from accsrv.http_channel import HttpChannel  # noqa: E402
from accsrv.server import Script  # noqa: E402

RESPONSE = (b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Origin-MixedCase: yes\r\n"
            b"ETag: \"e1\"\r\nWWW-Authenticate: Basic\r\n\r\nok")


class Capture:
    def __init__(self):
        self.records = []

    def add(self, **record):
        self.records.append(record)


class Server:
    def __init__(self):
        self.capture = Capture()
        self.script = Script()  # the server's own defaults: no codec, no policy, no memo
        self.native = None


class Session:
    """The little of a tunnel session the channel uses: what it sends is kept."""
    MAX_DATA = 65535

    def __init__(self):
        self.server = Server()
        self.sent = bytearray()
        self.got = asyncio.Event()

    def send_data(self, channel_id, data):
        self.sent += data
        if self.sent.endswith(b"ok"):
            self.got.set()

    async def drain(self):
        pass

    def close_channel(self, channel_id):
        pass


async def run():
    heads = []

    async def origin(reader, writer):
        heads.append(await reader.readuntil(b"\r\n\r\n"))
        writer.write(RESPONSE)
        await writer.drain()
        writer.close()

    server = await asyncio.start_server(origin, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    session = Session()
    channel = HttpChannel(session, 7, "client")
    channel.on_data(b"GET http://127.0.0.1:%d/page HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                    b"X-Custom-Header: v1\r\nAccept-Language: en\r\nUser-Agent: test\r\n\r\n" % (port, port))
    try:
        await asyncio.wait_for(session.got.wait(), 20)
    finally:
        channel.on_close(0)
        server.close()
        await server.wait_closed()
    return heads, bytes(session.sent)


def main():
    heads, sent = asyncio.run(run())
    failures = []
    if len(heads) != 1:
        failures.append("the origin saw %d requests" % len(heads))
    else:
        for name in (b"\r\nHost: ", b"\r\nX-Custom-Header: v1\r\n", b"\r\nAccept-Language: en\r\n",
                     b"\r\nUser-Agent: test\r\n"):
            if name not in heads[0]:
                failures.append("request to the origin lacks %r: %r" % (name, heads[0]))
    for name in (b"\r\nX-Origin-MixedCase: yes\r\n", b"\r\nETag: \"e1\"\r\n", b"\r\nWWW-Authenticate: Basic\r\n",
                 b"\r\nContent-Length: 2\r\n"):
        if name not in sent:
            failures.append("response to the client lacks %r: %r" % (name, sent))
    for f in failures:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
