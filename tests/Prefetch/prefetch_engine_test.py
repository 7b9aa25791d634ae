#!/usr/bin/env python3
"""The prefetch side in the running engine (engine test host under Wine, the
stand-in accelerator server): a configuration with a client cache folder gets the
client cache, and a URL packet from the server is answered with acknowledgement
lines byte for byte, the validators of a copy the cache already holds included.

  prefetch_engine_test.py
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.environ["ACC_SOURCE_ROOT"]
sys.path.insert(0, os.path.join(ROOT, "tests", "common", "engine"))
from harness import PASSWORD, WM, Checks, Host, StandIn, winpath, wire  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cache_host_driver as cache_host  # noqa: E402

CACHED = "http://cached.example/page.html"


def url_acks(standin):
    return [r for r in standin.incoming("URLAck")]


def main():
    c = Checks()
    work = tempfile.mkdtemp(prefix="prefetch-engine-")
    cache_folder = os.path.join(work, "cache")
    os.makedirs(cache_folder)
    # A copy already in the cache, with its validators, from an earlier session.
    code, out = cache_host.run("names", cache_host.host_path(cache_folder), CACHED)
    if code != 0:
        print(out)
        return 1
    standin = StandIn()
    host = Host(work)
    try:
        host.init(standin, cachefolder=winpath(cache_folder))
        host.set_mark()
        host.ok("startconnect")
        host.wait_message(WM["AUTHENTICATED"])
        c.check(not [m for m in host.new_messages() if m["msg"] == WM["ERROR"] and m["wparam"] == 25],
                "the client cache did not fail to initialise (row 25)")
        c.check(os.path.isdir(os.path.join(cache_folder, "briskcache")), "the cache root is in the configured folder")

        key = PASSWORD.encode()
        text = ("http://a.example/one\t0\n%s\t0\nhttp://a.example/text\t1\nhttp://a.example/one\t0\n"
                "http://a.example/two words\t0\n" % CACHED).encode()
        standin.inject(wire.url(text, key))
        standin.wait_for(lambda: len(url_acks(standin)) >= 1, 20, "the URL acknowledgement")
        ack = url_acks(standin)[0]["text"]
        expected = (b"http://a.example/one\t0\t\t\t\t\n"
                    b"%s\t0\t0CC175B9C0F1B6A831C399E269772661\tThu, 01 Jan 2037 00:00:00 GMT\t"
                    b"Tue, 15 Nov 1994 12:45:26 GMT\t\n"
                    b"http://a.example/text\t0\t\t\t\t\n"   # text prefetching is off: a pushed URL
                    b"http://a.example/one\t1\t\t\t\t\n"    # announced twice
                    b"http://a.example/two words\t1\t\t\t\t\n" % CACHED.encode())  # cannot be requested
        c.check(ack == expected, "URL acknowledgement lines: %r" % ack)

        # The same packet compressed: the same answer, the entries being there now all "1".
        standin.inject(wire.url(b"http://a.example/one\t0\n", key, compress=True))
        standin.wait_for(lambda: len(url_acks(standin)) >= 2, 20, "the second URL acknowledgement")
        c.check(url_acks(standin)[1]["text"] == b"http://a.example/one\t1\t\t\t\t\n",
                "a compressed packet: %r" % url_acks(standin)[1]["text"])
        host.ok("stop")
    finally:
        host.quit()
        standin.close()
    return c.finish()


if __name__ == "__main__":
    sys.exit(main())
