"""Our HTTP header streams, dechunker and chunk producer against h11 (Debian's
python3-h11): the same accept/reject decisions and body framing on a corpus of
requests and responses, and h11 decodes our chunked output.

Where the two differ on purpose (our grammar is more lenient in a few places,
or we refuse what h11 takes), the item names both answers and why; a change on
either side fails the test.
"""
import os
import random
import sys
import tempfile

import h11

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_testlib  # noqa: E402

# ---------------------------------------------------------------- h11's answers


def drain(conn):
    """Events up to the end of one message: (status line event, body, trailing bytes) or raises."""
    head = None
    body = b""
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA:
            return head, body, None
        if isinstance(event, h11.InformationalResponse):
            continue
        if isinstance(event, (h11.Request, h11.Response)):
            head = event
        elif isinstance(event, h11.Data):
            body += event.data
        elif isinstance(event, h11.EndOfMessage):
            return head, body, len(conn.trailing_data[0])


def framing(head, is_response, method=b"GET"):
    names = dict(head.headers)
    if is_response and (head.status_code in (204, 304) or method == b"HEAD"):
        return 0, 0
    if b"transfer-encoding" in names:
        return 3, 0
    if b"content-length" in names:
        length = int(names[b"content-length"])
        return (2, length) if length else (0, 0)  # an empty body is no body
    return (1, 0) if is_response else (0, 0)


def h11_message(kind, data):
    try:
        if kind == "request":
            conn = h11.Connection(h11.SERVER)
            conn.receive_data(data)
            method = None
        else:
            conn = h11.Connection(h11.CLIENT)
            method = b"HEAD" if kind == "responsehead" else b"GET"
            conn.send(h11.Request(method=method, target="/", headers=[("Host", "h")]))
            conn.send(h11.EndOfMessage())
            conn.receive_data(data)
        head, body, rest = drain(conn)
        if head is None:
            return ("more",)
        ftype, flength = framing(head, kind != "request", method)
        if kind != "request" and ftype == 1:
            conn.receive_data(b"")  # until close: the end of the data ends the body
            _, more, _ = drain(conn)
            return ("accept", ftype, flength, "accept", body + more, 0)
        if rest is None:
            return ("accept", ftype, flength, "more")
        return ("accept", ftype, flength, "accept", body, rest)
    except h11.RemoteProtocolError:
        return ("reject",)


def h11_chunked(body):
    prefix = b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
    answer = h11_message("request", prefix + body)
    if answer[0] != "accept":
        return answer[:1]
    return answer[3:]

# ---------------------------------------------------------------- our answers


def ours(items):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "in")
        target = os.path.join(work, "out")
        with open(source, "wb") as f:
            for kind, data, arg in items:
                f.write(("%s %d %s\n" % (kind, len(data), arg or "-")).encode())
                f.write(data + b"\n")
        http_testlib.run("http_decide", [http_testlib.program_path(source), http_testlib.program_path(target)])
        with open(target, "rb") as f:
            lines = f.read().decode().splitlines()
    if len(lines) != len(items):
        raise RuntimeError("http_decide answered %d of %d items" % (len(lines), len(items)))
    return lines


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def parse_ours(kind, line):
    f = line.split()
    if kind == "chunked":
        return ("accept", unhex(f[1]), int(f[2])) if f[0] == "accept" else (f[0],)
    if f[0] != "accept":
        return (f[0],)
    ftype, flength = int(f[1]), int(f[2])
    if f[3] == "reject":
        return ("reject",)  # the header was fine, the body was not: the message is refused
    if f[3] != "accept":
        return ("accept", ftype, flength, f[3])
    if ftype == 0:
        return ("accept", 0, flength, "accept", b"", int(f[5]))
    return ("accept", ftype, flength, "accept", unhex(f[4]), int(f[5]))


def comparable(kind, answer):
    """What both sides must agree on."""
    if answer[0] != "accept":
        return answer[0]
    if kind == "chunked":
        return answer
    return answer[1:]

# ---------------------------------------------------------------- the corpus

OK_REQ = b"GET / HTTP/1.1\r\nHost: h\r\n\r\n"
CHUNKED_POST = b"POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"

# (kind, bytes, None when both agree, else (our decision, h11's decision, why))
CURATED = [
    ("request", OK_REQ, None),
    ("request", b"GET /x?y=1 HTTP/1.0\nHost: h\nAccept: */*\n\n", None),
    ("request", b"POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", None),
    ("request", b"POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 010\r\n\r\n0123456789", None),
    ("request", b"POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", None),
    ("request", CHUNKED_POST + b"3\r\nabc\r\n0\r\n\r\n", None),
    ("request", CHUNKED_POST + b"1A;name=val\r\n" + b"q" * 26 + b"\r\n0\r\nX-T: y\r\n\r\n", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", None),
    ("request", b"GET / HTTP/1.1\r\nHost: h\r\nX-Long: a\r\n b\r\n\r\n",
     ("reject", "accept", "a folded line is refused with a 400, as RFC 9112 lets a proxy do, not handed on")),
    ("request", b"GET / HTTP/1.1\rHost: h\r\n\r\n", None),
    ("request", b"GET http://h/p HTTP/1.1\r\nHost: h\r\n\r\n", None),
    ("request", b"GET /p HTTP/1.1\r\nAccept: */*\r\n\r\n", None),
    ("request", b"GET / HTTP/2.0\r\nHost: h\r\n\r\n", ("reject", "accept", "only HTTP/1.0 and 1.1 are spoken")),
    ("request", b"GET / HTTP/1.10\r\nHost: h\r\n\r\n", None),
    ("request", b"GET / HTTP/1.1\r\n Host: h\r\n\r\n", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", None),
    ("request", CHUNKED_POST + b"zz\r\nabc\r\n0\r\n\r\n", None),
    ("request", CHUNKED_POST + b"3\r\nabcXY0\r\n\r\n", None),
    ("request", b"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n",
     ("accept", "reject", "a header line without a colon is kept as a name without value")),
    ("request", b"GET / HTTP/1.1\r\nHost: h\r\nX : y\r\n\r\n",
     ("accept", "reject", "blanks before the colon are allowed")),
    ("request", b"GET / http/1.1\r\nHost: h\r\n\r\n", ("accept", "reject", "the version word is read without case")),
    ("request", b"\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", ("accept", "reject", "leading blank lines are skipped")),
    ("request", b"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", ("accept", "reject", "a run of blanks separates the parts")),
    ("request", b"GET / HTTP/1.1\r\nHost: h\r\nX: a\x00b\r\n\r\n", None),
    ("request", b"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01b\r\n\r\n",
     ("reject", "accept", "a value's control bytes other than HTAB are refused, as its grammar has none")),
    ("request", b"GET / HTTP/1.1\r\nHost: h\r\nX: a\tb\r\n\r\n", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12abc\r\n\r\n" + b"x" * 12,
     ("accept", "reject", "the length is the digits it starts with")),
    ("request", b"GET / HTTP/1.0\r\n\r\n", ("reject", "accept", "every request needs a host to be forwarded")),
    ("request", b"GET http://h/ HTTP/1.1\r\nHost: other\r\n\r\n",
     ("reject", "accept", "the URI's host must match the Host header")),
    ("request", b"FOO / HTTP/1.1\r\nHost: h\r\n\r\n", ("reject", "accept", "only the 21 known methods are forwarded")),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n",
     ("reject", "accept", "lengths are 31-bit counts")),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
     ("accept", "reject", "chunked as the last coding frames the body; h11 supports chunked alone")),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     ("accept", "reject", "the lines are one list, chunked last; h11 supports chunked alone")),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", None),
    ("request", b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\n\r\n", None),
    ("chunked", b"3\r\nabc\r\n0\r\n\r\n", None),
    ("chunked", b"00000003\r\nabc\r\n00000000\r\n\r\n", None),
    ("chunked", b"3;a=b;c=\"d\"\r\nabc\r\n0\r\nT1: x\r\nT2: y\r\n\r\n", None),
    ("chunked", b"3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", None),
    ("chunked", b"-3\r\nabc\r\n0\r\n\r\n", None),
    ("chunked", b"3\r\nabc\n0\r\n\r\n", ("accept", "reject", "a chunk ended by a bare LF is taken, with a log line")),
    ("chunked", b"1a xyz\r\n" + b"a" * 26 + b"\r\n0\r\n\r\n",
     ("accept", "reject", "what follows the size is ignored")),
    ("chunked", b"80000000\r\nabc", ("reject", "more", "chunk sizes are 31-bit counts")),
    ("response11", b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", None),
    ("response11", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", None),
    ("response11", b"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil the end", None),
    ("response10", b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", None),
    ("response11", b"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", None),
    ("response11", b"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", None),
    ("response11", b"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", None),
    ("response11", b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", None),
    ("responsehead", b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", None),
    ("response11", b"HTTP/1.1 20 OK\r\n\r\n", None),
    ("response11", b"HTTP/3.0 200 OK\r\n\r\n", ("reject", "accept", "only HTTP/1.0 and 1.1 are spoken")),
    ("response11", b"HTTP/1.1 2000 OK\r\n\r\n", None),
    ("response11", b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", None),
    ("response11", b"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc",
     ("accept", "reject", "an unreadable response length leaves a body that runs until close")),
    ("response11", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc",
     ("accept", "reject", "a response coded without chunked runs until close")),
    ("response11", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n8\r\n3\r\nabc\r\n\r\n0\r\n\r\n",
     None),
    ("response11", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nabc", None),
]

TOKEN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"
VALUE = TOKEN + " !#$%&'()*+,./:;<=>?@[]^_`{|}~"
METHODS = ["GET", "POST", "PUT", "DELETE", "HEAD", "PROPFIND", "MKCOL", "SEARCH"]


def random_headers(rng, eol):
    lines = []
    for _ in range(rng.randrange(0, 12)):
        name = "X-" + "".join(rng.choice(TOKEN) for _ in range(rng.randrange(1, 20)))
        value = "".join(rng.choice(VALUE) for _ in range(rng.randrange(0, 80))).strip()
        lines.append("%s:%s%s%s" % (name, rng.choice(["", " ", "  "]), value, eol))
    return "".join(lines)


def random_chunked(rng, data):
    out = b""
    at = 0
    while at < len(data):
        n = rng.randrange(1, 60)
        piece = data[at:at + n]
        ext = rng.choice(["", ";x=1", ";name=\"v v\""])
        out += ("%x%s\r\n" % (len(piece), ext)).encode() + piece + b"\r\n"
        at += n
    trailer = rng.choice(["", "T: 1\r\n"])
    return out + ("0\r\n%s\r\n" % trailer).encode()


def random_body(rng):
    return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 300)))


def generated(rng, count):
    items = []
    for _ in range(count):
        eol = rng.choice(["\r\n", "\r\n", "\n"])
        body = random_body(rng)
        framing = rng.choice(["none", "length", "chunked"])
        method = rng.choice(METHODS) if framing == "none" else rng.choice(["POST", "PUT"])
        target = "/" + "".join(rng.choice(TOKEN + "/.?=&%") for _ in range(rng.randrange(0, 40)))
        head = "%s %s HTTP/1.%d%sHost: host%d.example%s" % (method, target, rng.choice([0, 1]), eol,
                                                          rng.randrange(9), eol)
        head += random_headers(rng, eol)
        if framing == "length":
            head += "Content-Length: %d%s" % (len(body), eol)
            payload = body
        elif framing == "chunked":
            head += "Transfer-Encoding: chunked%s" % eol
            payload = random_chunked(rng, body)
        else:
            payload = b""
        items.append(("request", (head + eol).encode() + payload, None))

        status = rng.choice([200, 201, 204, 301, 304, 404, 500])
        kind = rng.choice(["response10", "response11", "responsehead"])
        head = "HTTP/1.%d %d %s%s" % (rng.choice([0, 1]), status, rng.choice(["OK", "Some Reason", ""]), eol)
        head += random_headers(rng, eol)
        framing = rng.choice(["close", "length", "chunked"])
        if framing == "length":
            head += "Content-Length: %d%s" % (len(body), eol)
            payload = body
        elif framing == "chunked":
            head += "Transfer-Encoding: chunked%s" % eol
            payload = random_chunked(rng, body)
        else:
            payload = body
        if status in (204, 304) or kind == "responsehead":
            payload = b""
        items.append((kind, (head + eol).encode() + payload, None))
    return items


def produced(rng, count):
    items = []
    for _ in range(count):
        data = random_body(rng) * rng.randrange(1, 4)
        sizes = []
        left = len(data)
        while left > 0:
            n = min(left, rng.choice([0, 1, 7, 100, 1000]))
            sizes.append(n)
            left -= n
        sizes.append(0 if rng.random() < 0.5 else 0)
        items.append(("produce", data, ",".join(str(n) for n in sizes)))
    return items


def main():
    rng = random.Random(20240611)
    corpus = CURATED + generated(rng, 150)
    items = [(kind, data, None) for kind, data, _ in corpus]
    production = produced(rng, 60)
    answers = ours(items + production)

    failures = []
    for (kind, data, divergence), line in zip(corpus, answers):
        mine = parse_ours(kind, line)
        theirs = h11_chunked(data) if kind == "chunked" else h11_message(kind, data)
        if divergence is None:
            if comparable(kind, mine) != comparable(kind, theirs):
                failures.append("%s %r\n    ours: %r\n    h11:  %r" % (kind, data[:120], mine, theirs))
        else:
            expected_ours, expected_h11, why = divergence
            if mine[0] != expected_ours or theirs[0] != expected_h11:
                failures.append("%s %r (documented: ours %s, h11 %s: %s)\n    ours: %r\n    h11:  %r" %
                                (kind, data[:120], expected_ours, expected_h11, why, mine, theirs))

    response_head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    for (kind, data, sizes), line in zip(production, answers[len(items):]):
        chunked = unhex(line.strip())
        conn = h11.Connection(h11.CLIENT)
        conn.send(h11.Request(method="GET", target="/", headers=[("Host", "h")]))
        conn.send(h11.EndOfMessage())
        conn.receive_data(response_head + chunked)
        try:
            head, body, rest = drain(conn)
        except h11.RemoteProtocolError as e:
            failures.append("h11 refused our chunked output for pieces %s: %s" % (sizes, e))
            continue
        if rest is None or body != data or rest != 0:
            failures.append("h11 decoded our chunked output for pieces %s wrongly (%r)" % (sizes, chunked[:80]))

    agreed = sum(1 for c in corpus if c[2] is None)
    print("%d items compared with h11 (%d agreeing, %d documented differences), %d chunked outputs decoded" %
          (len(corpus), agreed, len(corpus) - agreed, len(production)))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
