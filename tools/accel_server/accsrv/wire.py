"""Tunnel packet codec of the stand-in server.

A packet is an 8-byte header (u8 version 1, u8 type, u16 payload length,
u32 channel id; all integers big-endian) followed by exactly that many payload
bytes. Builders return whole packets as bytes; decode() turns a payload back
into a dict of its fields and raises WireError on anything the format does not
allow, so that a test that runs the client's bytes through it is a real check.
"""
import socket
import struct
import zlib

from .obfuscation import xor

VERSION = 1
HEADER_LEN = 8
MAX_PAYLOAD = 0xFFFF

# Packet types.
PING = 0
PONG = 1
OPEN_IP = 2
OPEN_HOST = 3
CLOSE = 4
DATA = 5
CDS = 6
HELLO = 7
HELLO_ACK = 8
REDIRECT = 9
XON = 10
XOFF = 11
CLOSE_TUNNEL = 12
LINE_SPEED_REQUEST = 13
LINE_SPEED = 14
URL = 100
URL_ACK = 101
PCONF = 102
PCONF_ACK = 103
UPDATE_TOKEN = 104
V5_SETTINGS = 105
V5_SETTINGS_ACK = 106

NAMES = {
    PING: "Ping", PONG: "Pong", OPEN_IP: "OpenIP", OPEN_HOST: "OpenHost", CLOSE: "Close",
    DATA: "Data", CDS: "CDS", HELLO: "Hello", HELLO_ACK: "HelloAck", REDIRECT: "Redirect",
    XON: "XOn", XOFF: "XOff", CLOSE_TUNNEL: "CloseTunnel",
    LINE_SPEED_REQUEST: "LineSpeedRequest", LINE_SPEED: "LineSpeed", URL: "URL",
    URL_ACK: "URLAck", PCONF: "PConf", PCONF_ACK: "PConfAck", UPDATE_TOKEN: "UpdateToken",
    V5_SETTINGS: "V5Settings", V5_SETTINGS_ACK: "V5SettingsAck",
}
TYPES = frozenset(NAMES)

# Who may send what.
FROM_CLIENT = frozenset({PING, OPEN_IP, OPEN_HOST, CLOSE, DATA, CDS, HELLO, XON, XOFF,
                         CLOSE_TUNNEL, LINE_SPEED_REQUEST, URL_ACK, PCONF, UPDATE_TOKEN,
                         V5_SETTINGS})
FROM_SERVER = frozenset({PING, PONG, OPEN_IP, OPEN_HOST, CLOSE, DATA, CDS, HELLO_ACK, REDIRECT,
                         XON, XOFF, CLOSE_TUNNEL, LINE_SPEED, URL, PCONF_ACK, UPDATE_TOKEN,
                         V5_SETTINGS_ACK})

# Smallest whole packet (header included) the client accepts, by type. Redirect,
# CloseTunnel and URL carry fixed fields their readers need, so they need 12 too.
MIN_TOTAL = {PING: 8, PONG: 8, DATA: 8, XON: 8, XOFF: 8, LINE_SPEED: 8,
             CLOSE: 12, CDS: 12, URL_ACK: 12, PCONF_ACK: 12, V5_SETTINGS_ACK: 12,
             REDIRECT: 12, CLOSE_TUNNEL: 12, URL: 12,
             HELLO_ACK: 36, UPDATE_TOKEN: 520}

# Service kinds of OpenIP and OpenHost.
KIND_HTTP, KIND_POP3, KIND_SMTP = 1, 2, 3

# CloseTunnel reasons.
CT_UPSTREAM, CT_USER_LIMIT, CT_IDLE, CT_TOKEN_LATE, CT_TOKEN_BAD, CT_AUTH_FAILED, CT_USER_CLOSED = range(7)

# HelloAck results.
ACK_OK, ACK_MINOR, ACK_MAJOR, ACK_IP_ACL, ACK_AUTH, ACK_SESSIONS, ACK_RESOURCES = range(7)

CLIENT_VERSION = (3, 3, 7)
HELLO_NAME_MAX = 127
HOST_NAME_MAX = 256
TOKEN_FIELD = 256
POLICIES = {0: b"allow", 1: b"disallow", 2: b"prompt"}


class WireError(ValueError):
    pass


_HDR = struct.Struct(">BBHI")


def header(ptype, channel, length, version=VERSION):
    if not 0 <= length <= MAX_PAYLOAD:
        raise WireError("payload length %d does not fit the u16 field" % length)
    return _HDR.pack(version, ptype, length, channel & 0xFFFFFFFF)


def parse_header(b):
    """(version, type, payload length, channel id) of the first 8 bytes."""
    if len(b) < HEADER_LEN:
        raise WireError("header needs 8 bytes, got %d" % len(b))
    return _HDR.unpack_from(b, 0)


def packet(ptype, channel, payload=b""):
    return header(ptype, channel, len(payload)) + bytes(payload)


def ip_bytes(ip):
    """IPv4 as its four network-order bytes; ip is dotted text, bytes or an int."""
    if isinstance(ip, int):
        return struct.pack(">I", ip)
    if isinstance(ip, str):
        return socket.inet_aton(ip)
    if len(ip) != 4:
        raise WireError("an IPv4 address has 4 bytes")
    return bytes(ip)


def _cut(s, n):
    s = b"" if s is None else (s.encode() if isinstance(s, str) else bytes(s))
    return s[:n]


# ---- builders -------------------------------------------------------------

def ping():
    return packet(PING, 0)


def pong():
    return packet(PONG, 0)


def open_ip(channel, kind, port, ip):
    return packet(OPEN_IP, channel, struct.pack(">BBH", 6, kind, port) + ip_bytes(ip))


def open_host(channel, kind, port, host=None):
    payload = struct.pack(">BBH", 6, kind, port)
    if host is not None:
        payload += _cut(host, HOST_NAME_MAX) + b"\0"
    return packet(OPEN_HOST, channel, payload)


def close(channel, reason=0):
    return packet(CLOSE, channel, struct.pack(">I", reason))


def data(channel, payload):
    return packet(DATA, channel, payload)


def cds(channel, cds_id, payload):
    return packet(CDS, channel, struct.pack(">I", cds_id) + bytes(payload))


def hello(user, password, redirects=0, constant=0, version=CLIENT_VERSION, flag=1):
    major, minor, build = version
    fixed = struct.pack(">IHHIIB", major, minor, build, redirects, constant, flag) + b"\0" * 11
    return packet(HELLO, 0, fixed + _cut(user, HELLO_NAME_MAX) + b"\0" + _cut(password, HELLO_NAME_MAX) + b"\0")


def hello_ack(result, constant, version=CLIENT_VERSION, old_version=None, texts=(), spare=b"\0\0\0\0"):
    """old_version goes to offsets 4..11 (what a client reads when the constant
    does not match); by default both places carry the same version."""
    old = old_version or version
    fixed = struct.pack(">IIHHIIHH", result, old[0], old[1], old[2], constant,
                        version[0], version[1], version[2]) + bytes(spare)
    if len(texts) > 4:
        raise WireError("a HelloAck carries at most four texts")
    strings = b"".join(_cut(t, MAX_PAYLOAD) + b"\0" for t in texts)
    return packet(HELLO_ACK, 0, fixed + strings)


def redirect(ip):
    return packet(REDIRECT, 0, ip_bytes(ip))


def xon(channel):
    return packet(XON, channel)


def xoff(channel):
    return packet(XOFF, channel)


def close_tunnel(reason):
    return packet(CLOSE_TUNNEL, 0, struct.pack(">I", reason))


def line_speed_request(size):
    return packet(LINE_SPEED_REQUEST, 0, struct.pack(">HH", size, 0))


def line_speed(count, fill=b"\xA5"):
    return packet(LINE_SPEED, 0, (fill * count)[:count])


def _compressed_payload(text, key, compress, level=-1):
    text = bytes(text)
    if len(text) > MAX_PAYLOAD:
        raise WireError("uncompressed length %d does not fit the u16 field" % len(text))
    body = zlib.compress(text, level) if compress else text
    if len(body) + 4 > MAX_PAYLOAD:
        raise WireError("data of %d bytes does not fit one packet" % len(body))
    return struct.pack(">HH", len(text), 1 if compress else 0) + xor(body, key)


def url(text, key, compress=False, level=-1):
    return packet(URL, 0, _compressed_payload(text, key, compress, level))


def url_ack(text, key, compress=False, level=-1):
    return packet(URL_ACK, 0, _compressed_payload(text, key, compress, level))


def pconf(text, key, brisk=1, version=CLIENT_VERSION):
    fixed = struct.pack(">HHIHH", brisk, 0, version[0], version[1], version[2])
    return packet(PCONF, 0, fixed + xor(bytes(text), key))


def pconf_ack(text, key, accepted=1):
    return packet(PCONF_ACK, 0, struct.pack(">HH", accepted, 0) + xor(bytes(text), key))


def update_token(user=b"", password=b""):
    return packet(UPDATE_TOKEN, 0,
                  _cut(user, TOKEN_FIELD - 1).ljust(TOKEN_FIELD, b"\0") +
                  _cut(password, TOKEN_FIELD - 1).ljust(TOKEN_FIELD, b"\0"))


def v5_settings(first, second, clear_cache):
    return packet(V5_SETTINGS, 0, struct.pack(">HHHH", first, second, clear_cache, 0))


def v5_settings_ack(first, second):
    return packet(V5_SETTINGS_ACK, 0, struct.pack(">HH", first, second))


def pconf_text(audio=1, video=1, image=1, script=0, applet=0):
    """The client's content policy text."""
    def policy(p):
        return POLICIES.get(p, b"policy_invalid")
    return (b"Audio=" + (b"1" if audio else b"0") + b"\nVideo=" + (b"1" if video else b"0") +
            b"\nImage=" + (b"1" if image else b"0") + b"\nScript=" + policy(script) +
            b"\nApplet=" + policy(applet) + b"\n")


# ---- decoding -------------------------------------------------------------

def _need(payload, n, what):
    if len(payload) < n:
        raise WireError("%s needs %d payload bytes, got %d" % (what, n, len(payload)))


def _exact(payload, n, what):
    if len(payload) != n:
        raise WireError("%s has %d payload bytes, expected %d" % (what, len(payload), n))


def _zero(b, what):
    if any(b):
        raise WireError("%s must be zero" % what)


def _cstring(b, start, what):
    end = b.find(b"\0", start)
    if end < 0:
        raise WireError("%s is not NUL-terminated" % what)
    return b[start:end], end + 1


def _decompressed(payload, key, what):
    _need(payload, 4, what)
    length, flag = struct.unpack_from(">HH", payload, 0)
    if flag not in (0, 1):
        raise WireError("%s compressed flag %d" % (what, flag))
    body = xor(payload[4:], key)
    if flag:
        try:
            text = zlib.decompress(body)
        except zlib.error as e:
            raise WireError("%s does not inflate: %s" % (what, e))
        if len(text) != length:
            raise WireError("%s inflates to %d bytes, header says %d" % (what, len(text), length))
    else:
        text = body
        if len(text) != length:
            raise WireError("%s holds %d bytes, header says %d" % (what, len(text), length))
    return {"uncompressed_length": length, "compressed": flag, "data_length": len(body), "text": text}


def decode(ptype, channel, payload, key=b""):
    """Fields of one packet's payload; key removes the obfuscation of types 100-103."""
    p = bytes(payload)
    out = {"type": ptype, "name": NAMES.get(ptype, "?"), "channel": channel, "length": len(p)}
    if ptype not in TYPES:
        raise WireError("unknown packet type %d" % ptype)
    if len(p) + HEADER_LEN < MIN_TOTAL.get(ptype, 0):
        raise WireError("%s packet too short (%d bytes)" % (out["name"], len(p) + HEADER_LEN))
    if ptype in (PING, PONG, XON, XOFF):
        _exact(p, 0, out["name"])
    elif ptype in (OPEN_IP, OPEN_HOST):
        _need(p, 4, out["name"])
        const, kind, port = struct.unpack_from(">BBH", p, 0)
        if const != 6:
            raise WireError("%s first byte %d, expected 6" % (out["name"], const))
        out.update(kind=kind, port=port)
        if ptype == OPEN_IP:
            _exact(p, 8, "OpenIP")
            out["ip"] = socket.inet_ntoa(p[4:8])
        elif len(p) == 4:
            out["host"] = None
        else:
            host, end = _cstring(p, 4, "OpenHost name")
            if end != len(p):
                raise WireError("OpenHost has bytes after its name")
            if len(host) > HOST_NAME_MAX:
                raise WireError("OpenHost name longer than %d" % HOST_NAME_MAX)
            out["host"] = host
    elif ptype in (CLOSE, CLOSE_TUNNEL):
        _exact(p, 4, out["name"])
        out["reason"] = struct.unpack(">I", p)[0]
        if ptype == CLOSE_TUNNEL and channel != 0:
            raise WireError("CloseTunnel on channel %d" % channel)
    elif ptype == DATA:
        out["data"] = p
    elif ptype == CDS:
        _need(p, 4, "CDS")
        out["cds_id"] = struct.unpack_from(">I", p, 0)[0]
        out["data"] = p[4:]
    elif ptype == HELLO:
        _need(p, 30, "Hello")
        major, minor, build, redirects, constant, flag = struct.unpack_from(">IHHIIB", p, 0)
        _zero(p[17:28], "Hello bytes 17 to 27")
        user, pos = _cstring(p, 28, "Hello user name")
        password, pos = _cstring(p, pos, "Hello password")
        if pos != len(p):
            raise WireError("Hello has bytes after the password")
        if len(user) > HELLO_NAME_MAX or len(password) > HELLO_NAME_MAX:
            raise WireError("Hello string longer than %d" % HELLO_NAME_MAX)
        out.update(version=(major, minor, build), redirects=redirects, constant=constant, flag=flag,
                   user=user, password=password)
    elif ptype == HELLO_ACK:
        (result, omaj, omin, obld, constant, major, minor, build) = struct.unpack_from(">IIHHIIHH", p, 0)
        texts = []
        pos = 28
        while pos < len(p) and len(texts) < 4:
            end = p.find(b"\0", pos)
            end = len(p) if end < 0 else end
            texts.append(p[pos:end])
            pos = end + 1
        out.update(result=result, old_version=(omaj, omin, obld), constant=constant,
                   version=(major, minor, build), spare=p[24:28], texts=texts)
    elif ptype == REDIRECT:
        _exact(p, 4, "Redirect")
        out["ip"] = socket.inet_ntoa(p)
    elif ptype == LINE_SPEED_REQUEST:
        _exact(p, 4, "LineSpeedRequest")
        out["size"] = struct.unpack_from(">H", p, 0)[0]
        _zero(p[2:4], "LineSpeedRequest bytes 2 and 3")
    elif ptype == LINE_SPEED:
        out["count"] = len(p)
    elif ptype in (URL, URL_ACK):
        out.update(_decompressed(p, key, out["name"]))
    elif ptype == PCONF:
        _need(p, 12, "PConf")
        brisk, reserved, major, minor, build = struct.unpack_from(">HHIHH", p, 0)
        out.update(brisk=brisk, reserved=reserved, version=(major, minor, build), text=xor(p[12:], key))
    elif ptype == PCONF_ACK:
        accepted = struct.unpack_from(">H", p, 0)[0]
        out.update(accepted=accepted, text=xor(p[4:], key))
    elif ptype == UPDATE_TOKEN:
        _exact(p, 2 * TOKEN_FIELD, "UpdateToken")
        fields = []
        for i in range(2):
            f = p[i * TOKEN_FIELD:(i + 1) * TOKEN_FIELD]
            s, end = _cstring(f, 0, "UpdateToken field")
            _zero(f[end:], "UpdateToken zero fill")
            fields.append(s)
        out.update(user=fields[0], password=fields[1])
    elif ptype == V5_SETTINGS:
        _exact(p, 8, "V5Settings")
        first, second, clear, spare = struct.unpack(">HHHH", p)
        if spare:
            raise WireError("V5Settings bytes 6 and 7 must be zero")
        out.update(first=first, second=second, clear_cache=clear)
    elif ptype == V5_SETTINGS_ACK:
        out.update(first=struct.unpack_from(">H", p, 0)[0], second=struct.unpack_from(">H", p, 2)[0])
    return out


def decode_packet(b, key=b""):
    """Decodes one whole packet (header and payload, nothing more)."""
    version, ptype, length, channel = parse_header(b)
    if version != VERSION:
        raise WireError("version %d" % version)
    if len(b) != HEADER_LEN + length:
        raise WireError("packet of %d bytes, header says %d" % (len(b), HEADER_LEN + length))
    return decode(ptype, channel, b[HEADER_LEN:], key)
