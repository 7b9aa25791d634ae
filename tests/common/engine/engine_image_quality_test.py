#!/usr/bin/env python3
"""Image quality through the engine, end to end (engine host under Wine, the
stand-in server reducing pictures as the provider does, an origin of ours):

  - at quality 2 a photograph reaches the browser smaller, and djpeg decodes it;
  - the same URL asked in full quality brings the original's pixels, and the
    browser's URL cache holds that picture under the plain URL;
  - a picture the client cache kept at quality 2 is served from it at 2, and
    after the user raises the quality to 5 the request goes to the server;
  - a coded body streams: the browser has its first bytes while the origin
    still holds back the rest.

  engine_image_quality_test.py
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Checks, Origin, close_rig, curl, djpeg, photo, raw_get, read_response,  # noqa: E402
                     text_of, winpath)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Prefetch"))
import prefetch_engine_test as prefetch_rig  # noqa: E402
from prefetch_engine_test import stored  # noqa: E402


def size_of(pnm):
    fields = pnm.split(None, 3)
    return int(fields[1]), int(fields[2])


class Rig(prefetch_rig.Rig):
    """The prefetch rig (client cache on) at image quality 2, with an origin of files."""

    def __init__(self):
        super().__init__()
        self.origin.close()
        self.origin = Origin()
        self.start(quality=2)

    def picture(self, name, seed):
        original = photo(480, 360, seed)
        self.origin.files[name] = ("image/jpeg", original)
        return self.origin.url("/file/" + name), original

    def responses(self, url):
        return [r for r in self.standin.capture if r.get("event") == "response" and r["url"] == url]

    def asked(self, url):
        path = url.split("/", 3)[3]
        return [r for r in self.origin.requests if r[1] == "/" + path]


def reduced_then_full(rig, c):
    url, original = rig.picture("street.jpg", 1)
    rc, body, err = curl(rig.port, url)
    sent = rig.responses(url)
    c.check(rc == 0 and len(body) < len(original), "at quality 2 the browser gets a smaller picture: rc %d, %d of %d "
            "bytes %s" % (rc, len(body), len(original), err))
    c.check(sent and sent[0].get("level") == 2 and sent[0]["coded"] < len(original),
            "the tunnel carried fewer bytes than the original: %s" % sent)
    drc, pixels = djpeg(body, rig.work)
    c.check(drc == 0 and size_of(pixels) == (480, 360), "djpeg decodes the reduced picture: rc %d" % drc)
    # The browser keeps the reduced picture it showed.
    shown = os.path.join(rig.work, "shown.jpg")
    with open(shown, "wb") as f:
        f.write(body)
    rig.host.ok("urlcache put %s %s" % (url, winpath(shown)))

    rc, full, err = curl(rig.port, url + "?QZImageQuality=Full")
    sent = rig.responses(url)
    c.check(len(sent) == 2 and sent[1].get("level") == 5, "the full-quality request asks for every pixel: %s" % sent)
    c.check(rc == 0 and djpeg(full, rig.work) == djpeg(original, rig.work),
            "the full-quality picture has the original's pixels: rc %d, %d bytes %s" % (rc, len(full), err))
    copy = os.path.join(rig.work, "urlcache.jpg")
    reply = rig.host.cmd("urlcache get %s %s" % (url, winpath(copy)))
    cached = open(copy, "rb").read() if reply.startswith("OK") else b""
    c.check(cached == full, "the full-quality picture replaced the reduced one in the browser's cache: %s, %d bytes"
            % (reply, len(cached)))


def push(rig, url, body):
    rig.side.announce([(url, 0)])
    channel = rig.side.push(url, body, headers=[(b"Content-Type", b"image/jpeg")])
    rig.standin.wait_for(lambda: rig.log_has("Marking Prefetch Over - for CID: %d Proxy Type:1 URL: %s" % (
        channel, url)), 20, "the pushed picture's end")


def cache_threshold(rig, c):
    kept, kept_original = rig.picture("kept.jpg", 2)
    raised, raised_original = rig.picture("raised.jpg", 3)
    for url, original in ((kept, kept_original), (raised, raised_original)):
        push(rig, url, original)
        entry = stored(rig.cache, url)
        c.check(entry is not None and "X-KTL-ImageQuality:2\r\n" in entry[0],
                "the pushed picture is kept at quality 2: %s" % (entry and entry[0]))
    rc, body, err = curl(rig.port, kept)
    c.check(rc == 0 and body == kept_original and not rig.responses(kept) and not rig.asked(kept),
            "at quality 2 the kept copy is served from the client cache: %s" % err)
    rig.host.ok("quality 5")
    rc, body, err = curl(rig.port, raised)
    c.check(rc == 0 and djpeg(body, rig.work) == djpeg(raised_original, rig.work),
            "at quality 5 the picture has the original's pixels: rc %d %s" % (rc, err))
    sent = rig.responses(raised)
    c.check(len(sent) == 1 and sent[0].get("level") == 5,
            "at quality 5 the copy kept at 2 is not served: the server answered %s" % sent)


def streaming(rig, c):
    rig.origin.gate.clear()
    browser = socket.create_connection(("127.0.0.1", rig.port), timeout=20)
    try:
        browser.sendall(raw_get(rig.origin, "/gated/400000"))
        first = bytearray()
        try:
            while b"\r\n\r\n" not in first or len(first) < first.find(b"\r\n\r\n") + 1000:
                piece = browser.recv(65536)
                if not piece:
                    break
                first += piece
        except socket.timeout:
            pass
        head_end = first.find(b"\r\n\r\n")
        c.check(head_end > 0 and len(first) >= head_end + 1000 and not rig.origin.gate.is_set(),
                "body bytes reach the browser while the origin holds back half: %d bytes" % len(first))
        rig.origin.gate.set()
        status, body = read_response(browser, 30, bytes(first))
        c.check(status == 200 and body == text_of(400000, 9), "the streamed body arrives whole: %s, %d bytes" % (
            status, len(body)))
    finally:
        rig.origin.gate.set()
        browser.close()


def main():
    checks = Checks()
    rig = Rig()
    try:
        checks.run("reduced, then full quality", reduced_then_full, rig, checks)
        checks.run("the client cache's quality threshold", cache_threshold, rig, checks)
        checks.run("a coded body streams", streaming, rig, checks)
    finally:
        close_rig(rig, checks)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
