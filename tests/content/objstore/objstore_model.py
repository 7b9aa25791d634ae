"""An independent reader, checker and writer of the object store file "dwl.db",
written from the file's tables, and a small model of what a lookup must answer.

File: a 41-byte header, then records back to back to the end of the file. Every
integer is big-endian. Record: flags (0xF0 live, 0 free), name length n, name,
ten u32 (number, reserved, parent, first child, next sibling, previous sibling,
stamp, last use, score, data length), then the data. A record's id is its offset.
"""
import struct

HEADER = struct.Struct(">IIIIIIIBIII")  # 41 bytes
FIELDS = struct.Struct(">10I")
ROOT_ID = 41
RING_START = 93


def new_store(size):
    """The bytes of a new store of `size` requested bytes."""
    header = HEADER.pack(0, 0, 0, 0, size + 138, ROOT_ID, 0, 0, 0, RING_START, RING_START)
    root = bytes([0xF0, 10]) + b"DBROOTNODE" + FIELDS.pack(0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
    free = bytes([0, 4]) + b"FREE" + FIELDS.pack(0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, size - 2)
    return header + root + free + bytes(size - 2)


class Record:
    __slots__ = ("id", "flags", "name", "number", "reserved", "parent", "first", "next", "prev",
                 "stamp", "last_use", "score", "length", "data_at")

    @property
    def live(self):
        return self.flags == 0xF0

    def size(self):
        return 42 + len(self.name) + self.length


class Store:
    def __init__(self, data):
        if len(data) < 41:
            raise ValueError("shorter than the header")
        (self.w1, self.w2, self.w3, self.w4, self.size_field, self.top, self.reserved24, self.flags,
         self.clock, self.cursor, self.ring_start) = HEADER.unpack_from(data, 0)
        self.data = data
        self.records = {}
        self.order = []
        pos = 41
        while pos < len(data):
            if len(data) - pos < 42:
                raise ValueError("record header crosses the end at %d" % pos)
            r = Record()
            r.id = pos
            r.flags = data[pos]
            n = data[pos + 1]
            if len(data) - pos < 42 + n:
                raise ValueError("record name crosses the end at %d" % pos)
            r.name = data[pos + 2:pos + 2 + n]
            (r.number, r.reserved, r.parent, r.first, r.next, r.prev, r.stamp, r.last_use, r.score,
             r.length) = FIELDS.unpack_from(data, pos + 2 + n)
            r.data_at = pos + 42 + n
            if r.size() > len(data) - pos:
                raise ValueError("record data crosses the end at %d" % pos)
            self.records[pos] = r
            self.order.append(r)
            pos += r.size()

    def live(self, rid):
        r = self.records.get(rid)
        return r if r is not None and r.live else None

    def children(self, r):
        out = []
        c = self.live(r.first)
        while c is not None:
            out.append(c)
            c = self.live(c.next)
        return out

    def data_of(self, r):
        return self.data[r.data_at:r.data_at + r.length]

    def path_name(self, r):
        names = []
        while r is not None and r.id != self.top:
            names.append(r.name.decode("latin-1"))
            r = self.live(r.parent)
        return "/".join(reversed(names))


def check(data, clock=None, after_load=False):
    """Problems found in a store file: the records tile the ring, every link
    holds, no cycles, the clock is right. Empty when the file is sound."""
    problems = []
    try:
        s = Store(data)
    except ValueError as e:
        return [str(e)]
    if s.size_field != len(data) + 1:
        problems.append("size field %d for a file of %d bytes" % (s.size_field, len(data)))
    if s.w1 == 255 or s.w2 == 255:
        problems.append("the store was disabled")
    if s.ring_start not in s.records or s.ring_start <= 41:
        problems.append("ring start %d is not a record" % s.ring_start)
    if s.cursor not in s.records or s.cursor < s.ring_start:
        problems.append("cursor %d is not a record in the ring" % s.cursor)
    top = s.live(s.top)
    if top is None or top.parent != 0 or s.top >= s.ring_start:
        problems.append("top node %d is not a live record before the ring" % s.top)
    if clock is not None and s.clock != clock:
        problems.append("clock %d, expected %d" % (s.clock, clock))
    for r in s.order:
        if r.flags not in (0, 0xF0):
            problems.append("record %d has flags %#x" % (r.id, r.flags))
        if not r.live:
            continue
        if r.id == s.top:
            pass
        elif r.last_use > s.clock:
            problems.append("record %d last used at %d after the clock %d" % (r.id, r.last_use, s.clock))
        if r.id != s.top and (r.score not in (100, 200) or (after_load and r.score != 200)):
            problems.append("record %d has score %d" % (r.id, r.score))
        links = {"parent": r.parent, "first child": r.first, "next": r.next, "previous": r.prev}
        for what, rid in links.items():
            if rid and s.live(rid) is None:
                problems.append("record %d: %s %d is not a live record" % (r.id, what, rid))
        p, f, n, v = (s.live(x) for x in (r.parent, r.first, r.next, r.prev))
        if p is not None and v is None and p.first != r.id:
            problems.append("record %d: first of its siblings, but not its parent's first child" % r.id)
        if f is not None and (f.parent != r.id or f.prev != 0):
            problems.append("record %d: its first child %d does not answer" % (r.id, r.first))
        if n is not None and (n.prev != r.id or n.parent != r.parent):
            problems.append("record %d: next sibling %d does not answer" % (r.id, r.next))
        if v is not None and (v.next != r.id or v.parent != r.parent):
            problems.append("record %d: previous sibling %d does not answer" % (r.id, r.prev))
    if problems:
        return problems
    # No cycles: parent chains end; sibling chains start at a first entry and end.
    live = [r for r in s.order if r.live]
    for r in live:
        seen = set()
        x = r
        while x is not None:
            if x.id in seen:
                problems.append("parent cycle through %d" % r.id)
                break
            seen.add(x.id)
            x = s.live(x.parent)
    visited = set()
    for r in live:
        if r.prev:
            continue
        x = r
        while x is not None:
            if x.id in visited:
                problems.append("sibling chain of %d runs into itself" % r.id)
                break
            visited.add(x.id)
            x = s.live(x.next)
    for r in live:
        if r.id not in visited:
            problems.append("record %d is in a sibling loop" % r.id)
    if problems:
        return problems
    # The tree as the store files it: siblings in ascending number, component
    # nodes and leaves named by their number.
    def walk(node, depth):
        kids = s.children(node)
        numbers = [k.number for k in kids]
        if numbers != sorted(numbers):
            problems.append("children of %d are not in order" % node.id)
        for k in kids:
            if depth >= 2 and k.name != str(k.number).encode():
                problems.append("record %d named %r has number %d" % (k.id, k.name, k.number))
            walk(k, depth + 1)
    if top is not None:
        walk(top, 0)
    return problems


def hash_string(text):
    h = 0
    for b in text.encode("latin-1"):
        c = b - 256 if b >= 128 else b
        h = (h * 31 + c) & 0xFFFFFFFF
    return h


def simple_key_tokens(url):
    """Host token, extension and path components of the plain URLs the random
    run uses ("http://host/seg/.../name", lower case, no escapes)."""
    rest = url[len("http://"):]
    host, _, path = rest.partition("/")
    segments = [p for p in path.split("/") if p]
    if not segments:
        segments = ["rq_default_page.html"]
    elif "." not in segments[-1]:
        segments[-1] += ".html"
    ext = segments[-1].rsplit(".", 1)[1]
    return host + "_80", ext, segments


def lookup(s, url):
    """What the store must answer for a URL: (path name, stamp, data) or None."""
    host_token, ext, segments = simple_key_tokens(url)
    top = s.live(s.top)
    host = next((k for k in s.children(top) if k.name == host_token.encode()), None)
    if host is None:
        return None
    node = next((k for k in s.children(host) if k.name == ext.encode()), None)
    if node is None:
        return None
    for seg in segments:
        kids = s.children(node)
        if not kids:
            return None
        match = next((k for k in kids if k.number == hash_string(seg)), None)
        if match is None:
            break
        node = match
    queue = [node]
    while queue:
        r = queue.pop(0)
        if r.length > 0:
            return s.path_name(r), r.stamp, s.data_of(r)
        queue.extend(s.children(r))
    return None
