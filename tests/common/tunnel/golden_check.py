#!/usr/bin/env python3
"""The stand-in server's codec against the golden packets the client's tests
also check: every golden packet decodes to the fields it was made from, and
the codec's builders give the same bytes back (compressed ones: the same text,
since zlib's bytes may change between versions)."""
import os
import sys
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from acctest import ROOT  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "accel_server"))

from accsrv import wire  # noqa: E402
from accsrv.obfuscation import xor  # noqa: E402
from accsrv.settings import Settings  # noqa: E402

GOLDEN = os.path.join(ROOT, "tests", "common", "tunnel", "packets.golden")
DEFAULT_HELLO, DEFAULT_HELLOACK = 0x4B7A3E91, 0xA61C5D07
KEY = b"pw"

ACK_TEXT = b"http://example.com/a.gif\t0\t\t\t\t\nhttp://example.com/b.html\t1\t\t\t\t\n"
URL_TEXT = b"http://example.com/a.gif\t0\nhttp://example.com/b.html\t1\n"
BIG_URL = b"".join(b"http://example.com/img/%04d.gif\t0\n" % i for i in range(40))
PCONF_ACK_TEXT = b"ClientPrefetchTimeout=30\nMaxTextPrefetchProxyForClient=2\n"


def load_golden():
    out = {}
    with open(GOLDEN) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, hexbytes = line.split()
                out[name] = bytes.fromhex(hexbytes)
    return out


def settings():
    try:
        return Settings.load()
    except (KeyError, OSError):
        return Settings({"hello_constant": DEFAULT_HELLO, "helloack_constant": DEFAULT_HELLOACK})


def with_constant(b, constant):
    """Golden Hello/HelloAck bytes carry the default constants at offset 20."""
    return b[:20] + constant.to_bytes(4, "big") + b[24:]


class GoldenPackets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.golden = load_golden()
        s = settings()
        cls.hello_c, cls.ack_c = s.hello_constant, s.helloack_constant
        for name in list(cls.golden):
            if name.startswith("hello_ack"):
                if cls.golden[name][20:24] == DEFAULT_HELLOACK.to_bytes(4, "big"):
                    cls.golden[name] = with_constant(cls.golden[name], cls.ack_c)
            elif name.startswith("hello_"):
                cls.golden[name] = with_constant(cls.golden[name], cls.hello_c)

    def builds(self):
        H, A = self.hello_c, self.ack_c
        return {
            "hello_no_credentials": wire.hello(b"", b"", 0, H),
            "hello_alice": wire.hello(b"alice", b"secret", 2, H),
            "hello_long_user": wire.hello(b"u" * 200, b"p", 0, H),
            "open_host_null": wire.open_host(100, 1, 0, None),
            "open_host_one_char": wire.open_host(101, 1, 8080, b"a"),
            "open_host_long": wire.open_host(102, 3, 25, b"h" * 300),
            "open_ip": wire.open_ip(103, 2, 110, "10.1.2.3"),
            "close": wire.close(100, 0),
            "data_header": wire.header(wire.DATA, 100, 10),
            "cds_header": wire.header(wire.CDS, 0x01020304, 24) + b"\0\0\0\2",
            "close_tunnel_auth": wire.close_tunnel(5),
            "close_tunnel_user": wire.close_tunnel(6),
            "line_speed_request": wire.line_speed_request(4096),
            "url_ack_plain": wire.url_ack(ACK_TEXT, KEY, False),
            "url_ack_compressed": wire.url_ack(ACK_TEXT * 10, KEY, True),
            "pconf_default": wire.pconf(wire.pconf_text(), KEY, 1),
            "pconf_options": wire.pconf(wire.pconf_text(0, 1, 1, 2, 7), KEY, 0),
            "update_token": wire.update_token(b"bob", b"pw"),
            "update_token_long": wire.update_token(b"u" * 300, b"p" * 255),
            "v5_settings": wire.v5_settings(1, 0, 1),
            "ping": wire.ping(),
            "xon": wire.xon(100),
            "xoff": wire.xoff(0xFFFFFFFE),
            "hello_ack_ok": wire.hello_ack(0, A, (3, 3, 7), texts=(b"Welcome", b"", b"", b"http://update.example/")),
            "hello_ack_wrong_constant": wire.hello_ack(1, 0x12345678, (3, 4, 1), old_version=(3, 2, 46)),
            "hello_ack_minimal": wire.hello_ack(4, A, (3, 3, 7)),
            "url_plain": wire.url(URL_TEXT, KEY, False),
            "url_compressed": wire.url(BIG_URL, KEY, True),
            "pconf_ack": wire.pconf_ack(PCONF_ACK_TEXT, KEY, 1),
            "pconf_ack_refused": wire.pconf_ack(b"", KEY, 0),
            "v5_settings_ack": wire.v5_settings_ack(1, 0),
            "redirect": wire.redirect("192.168.7.9"),
            "close_tunnel_idle": wire.close_tunnel(2),
            "line_speed": wire.line_speed(16),
        }

    def expected_fields(self):
        H, A = self.hello_c, self.ack_c
        return {
            "hello_no_credentials": dict(length=30, user=b"", password=b"", redirects=0, constant=H, flag=1,
                                         version=(3, 3, 7)),
            "hello_alice": dict(user=b"alice", password=b"secret", redirects=2, constant=H),
            "hello_long_user": dict(user=b"u" * 127, password=b"p"),
            "open_host_null": dict(channel=100, host=None, length=4, kind=1, port=0),
            "open_host_one_char": dict(channel=101, host=b"a", length=6, port=8080),
            "open_host_long": dict(channel=102, host=b"h" * 256, length=261, kind=3, port=25),
            "open_ip": dict(channel=103, ip="10.1.2.3", kind=2, port=110),
            "close": dict(channel=100, reason=0),
            "close_tunnel_auth": dict(channel=0, reason=5),
            "close_tunnel_user": dict(reason=6),
            "line_speed_request": dict(size=4096, length=4),
            "url_ack_plain": dict(compressed=0, text=ACK_TEXT, uncompressed_length=len(ACK_TEXT)),
            "url_ack_compressed": dict(compressed=1, text=ACK_TEXT * 10),
            "pconf_default": dict(brisk=1, version=(3, 3, 7),
                                  text=b"Audio=1\nVideo=1\nImage=1\nScript=allow\nApplet=allow\n"),
            "pconf_options": dict(brisk=0, text=b"Audio=0\nVideo=1\nImage=1\nScript=prompt\nApplet=policy_invalid\n"),
            "update_token": dict(user=b"bob", password=b"pw", length=512),
            "update_token_long": dict(user=b"u" * 255, password=b"p" * 255),
            "v5_settings": dict(first=1, second=0, clear_cache=1),
            "ping": dict(length=0, channel=0),
            "xon": dict(channel=100, length=0),
            "xoff": dict(channel=0xFFFFFFFE),
            "hello_ack_ok": dict(result=0, constant=A, version=(3, 3, 7),
                                 texts=[b"Welcome", b"", b"", b"http://update.example/"]),
            "hello_ack_wrong_constant": dict(result=1, constant=0x12345678, old_version=(3, 2, 46),
                                             version=(3, 4, 1), texts=[]),
            "hello_ack_minimal": dict(result=4, length=28),
            "url_plain": dict(compressed=0, text=URL_TEXT),
            "url_compressed": dict(compressed=1, text=BIG_URL, uncompressed_length=len(BIG_URL)),
            "pconf_ack": dict(accepted=1, text=PCONF_ACK_TEXT),
            "pconf_ack_refused": dict(accepted=0, text=b""),
            "v5_settings_ack": dict(first=1, second=0),
            "redirect": dict(ip="192.168.7.9"),
            "close_tunnel_idle": dict(reason=2),
            "line_speed": dict(count=16),
        }

    def test_every_golden_packet_is_built_the_same(self):
        builds = self.builds()
        self.assertEqual(set(builds), set(self.golden))
        for name, b in builds.items():
            with self.subTest(name):
                if name.endswith("_compressed"):
                    self.assertEqual(wire.decode_packet(b, KEY)["text"],
                                     wire.decode_packet(self.golden[name], KEY)["text"])
                else:
                    self.assertEqual(b.hex(), self.golden[name].hex())

    def test_every_golden_packet_decodes_to_its_fields(self):
        for name, fields in self.expected_fields().items():
            with self.subTest(name):
                got = wire.decode_packet(self.golden[name], KEY)
                for k, v in fields.items():
                    self.assertEqual(got[k], v, k)

    def test_compressed_data_is_obfuscated_zlib(self):
        b = self.golden["url_compressed"]
        self.assertEqual(zlib.decompress(xor(b[12:], KEY)), BIG_URL)
        with self.assertRaises(wire.WireError):
            wire.decode_packet(b, b"wrong key")

    def test_minimum_sizes(self):
        ack = self.golden["hello_ack_minimal"]
        self.assertEqual(len(ack), 36)
        short = wire.header(wire.HELLO_ACK, 0, 27) + ack[8:35]
        with self.assertRaises(wire.WireError):
            wire.decode_packet(short)
        token = self.golden["update_token"]
        with self.assertRaises(wire.WireError):
            wire.decode_packet(wire.header(wire.UPDATE_TOKEN, 0, 511) + token[8:519])
        for ptype in (wire.REDIRECT, wire.CLOSE_TUNNEL, wire.URL):
            with self.assertRaises(wire.WireError):
                wire.decode_packet(wire.header(ptype, 0, 3) + b"abc")

    def test_length_that_would_wrap_is_refused(self):
        with self.assertRaises(wire.WireError):
            wire.url_ack(b"x" * 65532, KEY, False)
        with self.assertRaises(wire.WireError):
            wire.url_ack(b"x" * 65536, KEY, True)
        self.assertEqual(len(wire.url_ack(b"x" * 65531, KEY, False)), 8 + 65535)


if __name__ == "__main__":
    unittest.main()
