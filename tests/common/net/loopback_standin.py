#!/usr/bin/env python3
"""The engine's tunnel pieces against the stand-in accelerator server over a real
loopback connection: tunnel_loopback_client (a Windows program, run under Wine)
talks to the stand-in, which echoes every channel; this driver then checks with
the stand-in's own codec everything the client sent.

  loopback_standin.py CLIENT_EXE
"""
import asyncio
import os
import sys
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import ROOT, call_tool  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))

from accsrv import wire  # noqa: E402
from accsrv.server import TunnelServer  # noqa: E402
from accsrv.settings import Settings  # noqa: E402

USER, PASSWORD = b"alice", b"s3cret"


def plain_channel_data():
    return bytes((i * 7 + 3) & 0xFF for i in range(70000))


def small_writes_data():
    return b"".join(b"small-%d;" % i for i in range(100))


def compressed_channel_data():
    return b"".join(b"line %d of the compressed channel\n" % i for i in range(3000))


def main(exe):
    settings = Settings.load()
    loop = asyncio.new_event_loop()
    server = TunnelServer(settings, accounts={USER: PASSWORD})
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()
    port = asyncio.run_coroutine_threadsafe(server.start(), loop).result(10)
    try:
        code, output = call_tool(exe, port, USER.decode(), PASSWORD.decode(), timeout=120)
    finally:
        asyncio.run_coroutine_threadsafe(server.close(), loop).result(10)
        loop.call_soon_threadsafe(loop.stop)
        thread.join(10)

    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    check(code == 0 and "OK" in output, "client: exit %d, %s" % (code, output.strip()))
    records = server.capture.records
    check(not [r for r in records if "error" in r], "codec errors: %s" % [r for r in records if "error" in r])
    incoming = [r for r in records if r.get("dir") == "in"]

    def named(name):
        return [r for r in incoming if r.get("name") == name]

    hello = named("Hello")
    check(len(hello) == 1, "one Hello")
    if hello:
        h = hello[0]
        check(h["constant"] == settings.hello_constant, "Hello constant %#x" % h["constant"])
        check(h["user"] == USER and h["version"] == (3, 3, 7) and h["flag"] == 1 and h["redirects"] == 0,
              "Hello fields %s" % h)
    check(sorted(r["channel"] for r in named("OpenHost")) == [100, 101, 102], "OpenHost channels")
    check(all(r["host"] is None and r["kind"] == 1 and r["length"] == 4 for r in named("OpenHost")), "OpenHost fields")
    sizes = [r["length"] for r in named("Data") if r["channel"] == 100]
    check(sizes == [65535, 4465], "a 70000-byte write goes as 65535 + 4465: %s" % sizes)
    cds = named("CDS")
    check(cds and all(r["channel"] == 102 and r["cds_id"] == 0 for r in cds), "CDS packets of channel 102, id 0")

    session = server.sessions[0] if server.sessions else None
    check(session is not None, "a tunnel session")
    if session:
        opened = session.opened
        check(bytes(opened[100].received) == plain_channel_data(), "channel 100 data")
        check(bytes(opened[101].received) == small_writes_data(), "channel 101 data")
        check(bytes(opened[102].received) == compressed_channel_data(), "channel 102 data, inflated by Python")
        check(all(ch.closed for ch in opened.values()), "every channel closed")

    pconf = named("PConf")
    check(len(pconf) == 1 and pconf[0]["brisk"] == 1 and pconf[0]["version"] == (3, 3, 7) and
          pconf[0]["text"] == wire.pconf_text(), "PConf %s" % pconf)
    ack = named("URLAck")
    check(len(ack) == 1 and ack[0]["compressed"] == 0 and ack[0]["text"] == b"http://example.com/a.gif\t0\t\t\t\t\n",
          "URLAck %s" % ack)
    v5 = named("V5Settings")
    check(len(v5) == 1 and (v5[0]["first"], v5[0]["second"], v5[0]["clear_cache"]) == (1, 0, 1), "V5Settings")
    speed = named("LineSpeedRequest")
    check(len(speed) == 1 and speed[0]["size"] == 1000, "LineSpeedRequest")
    closes = named("Close")
    check(sorted(r["channel"] for r in closes) == [100, 101, 102] and all(r["reason"] == 0 for r in closes),
          "Close packets")
    bye = named("CloseTunnel")
    check(len(bye) == 1 and bye[0]["reason"] == wire.CT_USER_CLOSED, "CloseTunnel with reason 6")

    for f in failures:
        print("FAIL:", f)
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
