"""The own compression engine on the server side, through the native helper
program native_codec_tool (built in the native configuration): the shared
channel codecs of the own-engine kind, the coding of response bodies (with the
previous object of a URL priming the model, as the client's Keep decoder
expects) and the decoding of the client's compressed request bodies."""
import asyncio
import concurrent.futures
import os
import queue
import struct
import subprocess
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def tool_path():
    path = os.environ.get("ACC_NATIVE_CODEC_TOOL") or os.path.join(ROOT, "build-native", "bin", "native_codec_tool")
    return path if os.path.exists(path) else None


class NativeError(RuntimeError):
    pass


class NativeHelper:
    def __init__(self, path=None):
        path = path or tool_path()
        if not path:
            raise NativeError("native_codec_tool is not built (build-native/bin)")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lock = threading.Lock()
        self.next_id = 1

    def call(self, op, ident, data=b""):
        with self.lock:
            self.proc.stdin.write(struct.pack(">BII", op, ident, len(data)) + bytes(data))
            self.proc.stdin.flush()
            head = self.proc.stdout.read(6)
            if len(head) < 6:
                raise NativeError("native_codec_tool ended")
            status, raw, n = struct.unpack(">BBI", head)
            out = self.proc.stdout.read(n) if n else b""
        if status != 0:
            raise NativeError("native_codec_tool op %d failed" % op)
        return out, bool(raw)

    def new_id(self):
        with self.lock:
            self.next_id += 1
            return self.next_id

    def code_body(self, body, previous=b""):
        """(coded body, raw): the body as a Use Default / Save and Process / Keep body."""
        return self.call(6, 0, struct.pack(">I", len(previous)) + bytes(previous) + bytes(body))

    def open_body_coder(self, previous=b""):
        """A coder for one body sent piece by piece (the model primed as code_body does); its id."""
        ident = self.new_id()
        self.call(8, ident, struct.pack(">I", len(previous)) + bytes(previous))
        return ident

    def code_piece(self, ident, piece, final):
        """(coded bytes, raw): what this piece adds to the coded body."""
        return self.call(9, ident, (b"\x01" if final else b"\x00") + bytes(piece))

    def free(self, ident):
        self.call(5, ident)

    def decode_request_body(self, coded):
        return self.call(7, 0, coded)[0]

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(10)
        except Exception:
            self.proc.kill()


class NativeBodyCoders:
    """Response bodies coded on helper processes of their own, in the order they
    were asked for: a burst of responses (70 browser connections at once) is coded
    side by side, and none is left waiting behind later ones. Threads contending
    for the one helper's lock are served in no order: on a loaded machine a
    response could wait there for a minute and more."""

    def __init__(self, size=3, path=None):
        self.helpers = []
        self.idle = queue.SimpleQueue()
        try:
            for _ in range(size):
                self.helpers.append(NativeHelper(path))
                self.idle.put(self.helpers[-1])
        except NativeError:
            self.close()
            raise
        self.executor = concurrent.futures.ThreadPoolExecutor(max_workers=size)

    def run(self, fn, *args):
        """fn(helper, *args) on the next free helper; awaitable from the event loop."""
        def job():
            helper = self.idle.get()
            try:
                return fn(helper, *args)
            finally:
                self.idle.put(helper)
        return asyncio.wrap_future(self.executor.submit(job))

    def close(self):
        if getattr(self, "executor", None) is not None:
            self.executor.shutdown(wait=True)
        for helper in self.helpers:
            helper.close()


class NativeChannelCodec:
    """One shared channel of the own-engine kind: a compressor and a decompressor."""
    kind = "native"

    def __init__(self, helper, message_limit):
        self.helper = helper
        self.compressor = helper.new_id()
        self.decompressor = helper.new_id()
        helper.call(1, self.compressor, struct.pack(">I", message_limit & 0xFFFFFFFF))
        helper.call(2, self.decompressor, struct.pack(">I", message_limit & 0xFFFFFFFF))

    def compress(self, data):
        return self.helper.call(3, self.compressor, data)[0]

    def decompress(self, data, final=True):
        return self.helper.call(4, self.decompressor, data)[0]

    def close(self):
        for ident in (self.compressor, self.decompressor):
            try:
                self.helper.call(5, ident)
            except NativeError:
                pass
