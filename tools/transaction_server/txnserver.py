#!/usr/bin/env python3
"""Stand-in transaction server: what the provider's server does with the
client's transactions (AUTH, ASTT, XUPL), written from the wire description
alone so that it checks the client rather than mirroring it.

One request per connection: the request line "POST  HTTP/1.1" (no target, which
ordinary HTTP servers reject), headers, a blank line and exactly Content-Length
bytes of body. A body sent with "x-Content-Encryption: DES" is deciphered here
with python3-cryptography (DES-CBC, zero vector, pad bytes of value 1 to 8).
Every request is recorded; each transaction code gets the answers scripted for
it, in order, then its default.

An answer is a dict:
  action   "reply" (default), "stall" (read the request, answer nothing),
           "reset" (read the request, then RST), "short" (announce the body,
           send part of it, then hold the connection open), "head" (send the
           raw head text given in "raw" and hold the connection), "trickle"
           (send the reply one byte every "interval" seconds, 0.2 by default)
  status   HTTP status (200)
  code     the "data" element's code attribute (0); None leaves it out
  msg      its "msg" attribute ("")
  data     the "data" element's inner XML ("")
  body     the whole inner XML of "body" instead of one "data" element
  nobody   true: the reply has no "body" element
  srvrcmds the text of a "srvrcmds" element, or None
  encrypt  encipher the reply and announce it
  content_length  announce this length instead of the real one ("none": no header)

Run alone: txnserver.py --key HEX prints "control=PORT transactions=PORT" and
serves until killed. The control port takes one command per line and answers
"<length>\\n<payload>":
  ANSWER CODE JSON | DEFAULT CODE JSON | RESET | COUNT | WAIT n [seconds] | GET i FIELD |
  REFUSE 0/1 | PORT | ERRORS
FIELD is head, body (hex), plain, code, encrypted, length, xml ("ok" when the body
and the session header parse as XML)."""
import argparse
import json
import socket
import struct
import sys
import threading
import time
import warnings
import xml.etree.ElementTree as ElementTree

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def des_cbc(key, data, encrypt):
    cipher = Cipher(algorithms.TripleDES(key * 3), modes.CBC(bytes(8)))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def encipher(key, plain):
    pad = 8 - len(plain) % 8
    return des_cbc(key, plain + bytes([pad]) * pad, True)


def decipher(key, data):
    if not data or len(data) % 8:
        raise ValueError("cipher text length %d" % len(data))
    plain = des_cbc(key, data, False)
    pad = plain[-1]
    if not 1 <= pad <= 8 or plain[-pad:] != bytes([pad]) * pad:
        raise ValueError("bad padding")
    return plain[:-pad]


class Record:
    def __init__(self, head, body, plain, encrypted):
        self.head = head
        self.body = body
        self.plain = plain
        self.encrypted = encrypted
        self.code = ""
        at = plain.find('transcode="')
        if at >= 0:
            self.code = plain[at + 11:plain.find('"', at + 11)]

    def xml_check(self):
        """"ok" when the request body and the session header each parse as XML
        (xml.etree), else the parser's complaint."""
        for what, text in (("body", self.plain.strip()), ("session header", self.header("x-Session-Header") or "")):
            try:
                ElementTree.fromstring(text.encode("latin-1"))
            except ElementTree.ParseError as e:
                return "%s: %s" % (what, e)
        return "ok"

    def header(self, name):
        for line in self.head.split("\r\n")[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None


class TransactionServer:
    def __init__(self, key_hex, host="127.0.0.1"):
        self.key = bytes.fromhex(key_hex)
        self.host = host
        self.lock = threading.Condition()
        self.records = []
        self.errors = []
        self.scripts = {}
        self.defaults = {}
        self.held = []
        self.stopping = False
        self.listener = self._listen(0)
        self.port = self.listener.getsockname()[1]
        self.refusing = False
        threading.Thread(target=self._accept_loop, args=(self.listener,), daemon=True).start()

    # ---- scripting ----
    def answer(self, transcode, answer):
        """Queues the answer (a dict, see above) for the next request of that code."""
        with self.lock:
            self.scripts.setdefault(transcode, []).append(dict(answer))

    def default(self, transcode, answer):
        with self.lock:
            self.defaults[transcode] = dict(answer)

    def reset(self):
        with self.lock:
            self.records.clear()
            self.scripts.clear()
            self.defaults.clear()
            self.errors.clear()
        self.refuse(False)
        self._drop_held()

    def refuse(self, on):
        """Connections are refused while on: nothing listens on the port."""
        with self.lock:
            if on == self.refusing:
                return
            self.refusing = on
            if on:
                # shutdown wakes the blocked accept; close alone would leave the port listening.
                try:
                    self.listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.listener.close()
            else:
                self.listener = self._listen(self.port)
                threading.Thread(target=self._accept_loop, args=(self.listener,), daemon=True).start()

    def wait_records(self, count, timeout=30):
        with self.lock:
            self.lock.wait_for(lambda: len(self.records) >= count, timeout)
            return list(self.records)

    def close(self):
        self.stopping = True
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
            self.listener.close()
        except OSError:
            pass
        self._drop_held()

    # ---- serving ----
    def _listen(self, port):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.host, port))
        s.listen(64)
        return s

    def _drop_held(self):
        with self.lock:
            held, self.held = self.held, []
        for c in held:
            try:
                c.close()
            except OSError:
                pass

    def _accept_loop(self, listener):
        while not self.stopping:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _read_request(self, conn):
        conn.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                raise ValueError("connection closed inside the head")
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        if not head.startswith("POST  HTTP/1.1\r\n"):
            raise ValueError("request line %r" % head.split("\r\n")[0])
        length = None
        for line in head.split("\r\n")[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == "content-length":
                length = int(value.strip())
        if length is None:
            raise ValueError("no Content-Length")
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                raise ValueError("body cut short: %d of %d" % (len(rest), length))
            rest += chunk
        body = rest[:length]
        encrypted = False
        for line in head.split("\r\n")[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == "x-content-encryption" and "DES" in value:
                encrypted = True
        plain = decipher(self.key, body) if encrypted else body
        return Record(head, body, plain.rstrip(b"\0").decode("latin-1"), encrypted)

    def _next_answer(self, code):
        with self.lock:
            queue = self.scripts.get(code)
            if queue:
                return queue.pop(0)
            return dict(self.defaults.get(code, {}))

    def _serve(self, conn):
        try:
            record = self._read_request(conn)
        except Exception as e:  # noqa: BLE001 - recorded for the test
            with self.lock:
                self.errors.append(str(e))
                self.lock.notify_all()
            conn.close()
            return
        answer = self._next_answer(record.code)
        with self.lock:
            self.records.append(record)
            self.lock.notify_all()
        action = answer.get("action", "reply")
        if action == "stall":
            with self.lock:
                self.held.append(conn)
            return
        if action == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return
        if action == "head":
            conn.sendall(answer["raw"].encode("latin-1"))
            with self.lock:
                self.held.append(conn)
            return
        payload = self._reply_body(answer)
        headers = ["HTTP/1.1 %d %s" % (answer.get("status", 200), answer.get("reason", "OK"))]
        if answer.get("encrypt"):
            payload = encipher(self.key, payload + b"\0")
            headers.append("x-Content-Encryption: DES")
        length = answer.get("content_length", len(payload))
        if length != "none":
            headers.append("Content-Length: %d" % length)
        out = ("\r\n".join(headers) + "\r\n\r\n").encode("latin-1")
        if action == "trickle":
            data = out + payload
            try:
                for i in range(len(data)):
                    conn.sendall(data[i:i + 1])
                    time.sleep(answer.get("interval", 0.2))
            except OSError:
                pass
            conn.close()
            return
        if action == "short":
            conn.sendall(out + payload[:len(payload) // 2])
            with self.lock:
                self.held.append(conn)
            return
        try:
            conn.sendall(out + payload)
            # Keep-alive: the client must stop at Content-Length, not wait for the close.
            if answer.get("keep_open"):
                with self.lock:
                    self.held.append(conn)
                return
            conn.shutdown(socket.SHUT_WR)
            conn.settimeout(5)
            while conn.recv(4096):
                pass
        except OSError:
            pass
        conn.close()

    @staticmethod
    def _reply_body(answer):
        parts = ["<?xml version=\"1.0\" ?><response>"]
        if answer.get("srvrcmds") is not None:
            parts.append("<srvrcmds>%s</srvrcmds>" % answer["srvrcmds"])
        if not answer.get("nobody"):
            if "body" in answer:
                parts.append("<body>%s</body>" % answer["body"])
            else:
                code = answer.get("code", 0)
                attrs = "" if code is None else ' code="%d"' % code
                attrs += ' msg="%s"' % answer.get("msg", "")
                parts.append("<body><data%s>%s</data></body>" % (attrs, answer.get("data", "")))
        parts.append("</response>")
        return "".join(parts).encode("latin-1")


class ControlServer:
    """The line commands of the module text, for clients that are not Python (a
    Windows test under Wine)."""

    def __init__(self, server, host="127.0.0.1"):
        self.server = server
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept_loop, daemon=True).start()

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn, conn.makefile("rb") as lines:
            for line in lines:
                try:
                    payload = self.command(line.decode("latin-1").strip())
                except Exception as e:  # noqa: BLE001 - answered to the client
                    payload = "ERROR %s" % e
                data = payload.encode("latin-1")
                conn.sendall(b"%d\n" % len(data) + data)

    def command(self, line):
        verb, _, rest = line.partition(" ")
        s = self.server
        if verb in ("ANSWER", "DEFAULT"):
            code, _, text = rest.partition(" ")
            (s.answer if verb == "ANSWER" else s.default)(code, json.loads(text or "{}"))
            return "OK"
        if verb == "RESET":
            s.reset()
            return "OK"
        if verb == "REFUSE":
            s.refuse(rest.strip() == "1")
            return "OK"
        if verb == "PORT":
            return str(s.port)
        if verb == "COUNT":
            with s.lock:
                return str(len(s.records))
        if verb == "WAIT":
            count, _, timeout = rest.partition(" ")
            return str(len(s.wait_records(int(count), float(timeout or 30))))
        if verb == "ERRORS":
            with s.lock:
                return "\n".join(s.errors)
        if verb == "GET":
            index, _, field = rest.partition(" ")
            with s.lock:
                r = s.records[int(index)]
            return {"head": lambda: r.head, "body": lambda: r.body.hex(), "plain": lambda: r.plain,
                    "code": lambda: r.code, "encrypted": lambda: "1" if r.encrypted else "0",
                    "length": lambda: str(len(r.body)), "xml": r.xml_check}[field]()
        raise ValueError("unknown command %r" % verb)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--key", required=True, help="the DES service key, 16 hex digits")
    args = parser.parse_args()
    server = TransactionServer(args.key)
    control = ControlServer(server)
    print("control=%d transactions=%d" % (control.port, server.port), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
