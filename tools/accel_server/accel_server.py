#!/usr/bin/env python3
"""Runs the stand-in accelerator server on 127.0.0.1.

  accel_server.py [--settings FILE] [--port N] [--port-file FILE] [--capture FILE]
                  [--account USER:PASSWORD ...] [--echo] [--v5-locks VIDEO,AUDIO]

Channels are carried to the origins their requests name (mail channels to
their destination); with --echo every channel's bytes come back instead.
--v5-locks 1,0 answers the client's V5 settings with the video level locked
(without it the acknowledgement carries the levels the client sent).

Prints "listening on PORT" once it accepts connections, then serves until it
is killed or stdin closes (so a driver that dies takes the server with it).
"""
import argparse
import asyncio
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accsrv.server import EchoChannel, TunnelServer, accelerated_server  # noqa: E402
from accsrv.settings import Settings  # noqa: E402


async def main(args):
    settings = Settings.load(args.settings)
    accounts = None
    if args.account:
        accounts = {}
        for a in args.account:
            user, _, password = a.partition(":")
            accounts[user.encode()] = password.encode()
    if args.echo:
        server = TunnelServer(settings, channel_factory=EchoChannel, capture_path=args.capture, accounts=accounts)
    else:
        server = accelerated_server(settings, capture_path=args.capture, accounts=accounts)
    if args.v5_locks:
        server.script.v5_locks = tuple(int(v) for v in args.v5_locks.split(","))
    port = await server.start(port=args.port)
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
    print("listening on %d" % port, flush=True)
    loop = asyncio.get_running_loop()
    stdin_closed = loop.run_in_executor(None, sys.stdin.read)
    await stdin_closed
    await server.close()


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--settings")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--capture")
    p.add_argument("--account", action="append")
    p.add_argument("--echo", action="store_true")
    p.add_argument("--v5-locks")
    asyncio.run(main(p.parse_args()))
