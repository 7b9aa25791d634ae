"""The server's answers to the client's accelerated proxy: each response gets an
"X-RQ-1.0" directive and the body coding it names.

  Use Default        the body coded by the own engine
  Save and Process   the same, and the client keeps the coded bytes in its object store
  Keep               coded with the URL's previous object as the model's start; the client
                     decodes it with the copy it kept (asked for with "Query Update")
  No Compress        unchanged, or for JPEG and GIF images the re-encoded body the
                     client rebuilds (the test encoders of tools/images)

The server keeps its own mirror of what the client's store holds: the plain body
of every object the client will have kept (coded without falling back to raw,
and under the client's 512000-byte capture limit). A "Query Update" names the
store path of the object the client found for a request (it may be a
neighbouring URL's), whose last component is the object's CRC-32, and its
decoded length; the server answers Keep only when its mirror holds that very
object."""
import asyncio
import collections
import itertools
import os
import subprocess
import tempfile
import threading
import zlib

from . import images
from .native import NativeBodyCoders, NativeError

CAPTURE_LIMIT = 512000
MIRROR_BYTES = 64 * 1024 * 1024  # the oldest objects go beyond this
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def imgenc_path():
    path = os.environ.get("ACC_IMGENC") or os.path.join(ROOT, "build-native", "bin", "imgenc")
    return path if os.path.exists(path) else None


def _header(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v.decode("latin-1")
    return None


def _without(headers, *names):
    return [(n, v) for n, v in headers if n.lower() not in names]


async def _single(data):
    yield data


class AcceleratedResponder:
    """script.respond for the stand-in: mode "auto" (Save and Process, then Keep;
    images re-encoded), or one verb for every response ("Use Default",
    "Save and Process", "No Compress"), or "none" (no directive).

    picture_lengths names the length headers a re-encoded picture carries, none by
    default: "Content-Length" (the coded bytes sent) and "X-Content-Length" (the
    picture's own length, as the server counted it); neither is the length of the
    picture the client rebuilds."""

    def __init__(self, native, capture, mode="auto"):
        self.native = native
        self.coders = None
        if native is not None:
            try:
                self.coders = NativeBodyCoders()
            except NativeError:
                self.native = None
        self.capture = capture
        self.mode = mode
        self.picture_lengths = ()
        self.mirror = collections.OrderedDict()  # (CRC-32, length) -> plain object
        self.mirror_bytes = 0
        self.mirror_lock = threading.Lock()      # bodies are coded on several threads
        self.imgenc = imgenc_path()
        self.streams = itertools.count()          # spreads streamed bodies over the helpers

    def close(self):
        if self.coders is not None:
            self.coders.close()
            self.coders = None

    async def __call__(self, channel, request, acceleration, status, reason, headers, chunks):
        query = acceleration.get("x-rq-1.0")
        if query is None or self.mode == "none" or status != 200 or request.method == b"HEAD":
            return status, reason, headers, chunks
        url = request.target.decode("latin-1")
        ctype = (_header(headers, b"content-type") or "").lower()
        length = _header(headers, b"content-length")
        out = _without(headers, b"content-length", b"transfer-encoding")
        loop = asyncio.get_running_loop()
        if ctype.startswith("image/jpeg") or ctype.startswith("image/gif"):
            kind = "jpeg" if "jpeg" in ctype else "gif"
            body = b"".join([piece async for piece in chunks])
            level = images.level_of(acceleration)
            picture = await loop.run_in_executor(None, images.reduce, kind, body, level)
            encoded = await loop.run_in_executor(None, self._encode_image, kind, picture)
            coded = picture
            if encoded is not None:
                coded = encoded
                out.append((b"X-JpegEncoder" if kind == "jpeg" else b"X-GifEncoder", b"1"))
                out.append((b"X-OriginalLength", str(len(picture)).encode()))
                for name in self.picture_lengths:
                    counted = len(coded) if name.lower() == "content-length" else len(picture)
                    out.append((name.encode(), str(counted).encode()))
            return self._answer(channel, reason, url, query, "No Compress", out, len(body), len(coded), _single(coded),
                                level=level, sent=len(picture))
        if self.mode == "No Compress" or self.native is None:
            return self._answer(channel, reason, url, query, "No Compress", out, length, None, chunks)
        if length is not None and length.strip().isdigit():
            # The origin named the length: the body is coded and sent piece by piece as it comes.
            previous = self._mirrored(query) if self.mode == "auto" else None
            verb = "Use Default" if self.mode == "Use Default" else ("Keep" if previous is not None else
                                                                      "Save and Process")
            out.append((b"X-OriginalLength", length.strip().encode()))
            coded = self._coded_stream(url, verb, previous, chunks)
            return self._answer(channel, reason, url, query, verb, out, int(length), None, coded)
        body = b"".join([piece async for piece in chunks])
        try:
            if self.mode == "Use Default":
                coded, _ = await self.coders.run(lambda helper: helper.code_body(body))
                verb = "Use Default"
            else:
                verb, coded = await self.coders.run(self._save_or_keep, url, query, body)
        except NativeError as e:
            self.capture.add(error="coding a response failed: %s" % e, url=url)
            return status, reason, out, _single(body)
        out.append((b"X-OriginalLength", str(len(body)).encode()))
        return self._answer(channel, reason, url, query, verb, out, len(body), len(coded), _single(coded))

    def _answer(self, channel, reason, url, query, verb, out, length, coded, chunks, **extra):
        directive = verb
        if verb == "Save and Process":
            directive = "Save and Process\tstand-in/obj\t%d" % int(length)
        out.insert(0, (b"X-RQ-1.0", directive.encode()))
        self.capture.add(event="response", channel=channel.id, url=url, verb=verb, query=query,
                         length=None if length is None else int(length), coded=coded, **extra)
        return 200, reason, out, chunks

    async def _coded_stream(self, url, verb, previous, chunks):
        """The body coded as its pieces arrive; the mirror learns it at the end."""
        loop = asyncio.get_running_loop()
        helper = self.coders.helpers[next(self.streams) % len(self.coders.helpers)]
        ident = await loop.run_in_executor(None, helper.open_body_coder, previous or b"")
        body = bytearray()
        coded = 0
        raw = False
        try:
            async for piece in chunks:
                if not piece:
                    continue
                body += piece
                out, raw = await loop.run_in_executor(None, helper.code_piece, ident, piece, False)
                coded += len(out)
                if out:
                    yield out
            out, raw = await loop.run_in_executor(None, helper.code_piece, ident, b"", True)
            coded += len(out)
            if verb == "Keep":
                # What the client keeps afterwards is its own fresh coding of the body.
                stored, stored_raw = await self.coders.run(lambda h: h.code_body(bytes(body)))
                self._remember(bytes(body), len(stored), stored_raw or raw)
            elif verb == "Save and Process":
                self._remember(bytes(body), coded, raw)
            self.capture.add(event="coded", url=url, verb=verb, length=len(body), coded=coded)
            if out:
                yield out
        except NativeError as e:
            self.capture.add(error="coding a response failed: %s" % e, url=url)
        finally:
            await loop.run_in_executor(None, helper.free, ident)

    def _save_or_keep(self, helper, url, query, body):
        previous = self._mirrored(query) if self.mode == "auto" else None
        if previous is not None:
            coded, raw = helper.code_body(body, previous)
            # What the client keeps afterwards is its own fresh coding of the body.
            stored, stored_raw = helper.code_body(body)
            self._remember(body, len(stored), stored_raw or raw)
            return "Keep", coded
        coded, raw = helper.code_body(body)
        self._remember(body, len(coded), raw)
        return "Save and Process", coded

    @staticmethod
    def crc(data):
        """The system's CRC-32: the standard one without its final complement."""
        return zlib.crc32(data) ^ 0xFFFFFFFF

    def _mirrored(self, query):
        """The plain object a "Query Update" names, or None."""
        parts = query.split("\t")
        if len(parts) != 3 or parts[0] != "Query Update":
            return None
        try:
            crc = int(parts[1].rsplit("/", 1)[-1])
            length = int(parts[2]) & 0xFFFFFFFF
        except ValueError:
            return None
        with self.mirror_lock:
            return self.mirror.get((crc, length))

    def _remember(self, body, stored_length, raw):
        # The client keeps only what it could store; a dropped capture leaves its store as it was.
        if raw or stored_length >= CAPTURE_LIMIT or len(body) >= CAPTURE_LIMIT:
            return
        key = (self.crc(body), len(body) & 0xFFFFFFFF)
        with self.mirror_lock:
            self._remember_locked(key, body)

    def _remember_locked(self, key, body):
        if key not in self.mirror:
            self.mirror_bytes += len(body)
        self.mirror[key] = body
        self.mirror.move_to_end(key)
        while self.mirror_bytes > MIRROR_BYTES:
            _, old = self.mirror.popitem(last=False)
            self.mirror_bytes -= len(old)

    def _encode_image(self, kind, body):
        if not self.imgenc:
            return None
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in." + ("jpg" if kind == "jpeg" else "gif"))
            dst = os.path.join(d, "out.body")
            with open(src, "wb") as f:
                f.write(body)
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
            r = subprocess.run([self.imgenc, kind, src, dst], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=env, timeout=60)
            if r.returncode != 0:
                self.capture.add(event="image not carried", kind=kind, reason=r.stderr.decode(errors="replace"))
                return None
            with open(dst, "rb") as f:
                return f.read()
