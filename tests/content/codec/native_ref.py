"""Reference decoder of the native compressed format, for tests only.

Written from the format's description, independently of the C++ engine, so that
the engine's encoder is checked against a second reading of the format. It is
deliberately plain: whole messages in, bytes out, no resumption, standard
library only. Speed does not matter here.
"""

DELETED = 16382
SLOTS = 16382
TOP_MESSAGE_RULE = 16381
CREATION_BASE = 16124
MAX_TOTAL = 16383
HALF = 32768
FIRST_QUARTER = 16384
THIRD_QUARTER = 49152
EXTRA_BITS = 14


class DecodeError(Exception):
    pass


class Truncated(DecodeError):
    pass


# ---------------------------------------------------------------- frequency tables

class Table:
    """freq[0..n], cum[0..n]; cum[i] = sum of freq[j] for j > i (as kept, 16-bit)."""

    def __init__(self, freq, cum):
        self.freq = list(freq)
        self.cum = list(cum)

    @property
    def n(self):
        return len(self.freq) - 1

    def update(self, s):
        n = self.n
        if self.cum[0] == MAX_TOTAL:
            run = 0
            for i in range(n, -1, -1):
                self.freq[i] = (self.freq[i] + 1) >> 1
                self.cum[i] = run
                run = (run + self.freq[i]) & 0xFFFF
        self.freq[s] = (self.freq[s] + 1) & 0xFFFF
        for i in range(0, s):
            self.cum[i] = (self.cum[i] + 1) & 0xFFFF


def uniform_table(n):
    return Table([0] + [1] * n, [n - i for i in range(n + 1)])


def zero_table(n):
    return Table([0] * (n + 1), [0] * (n + 1))


def literal_table(flag):
    freq = [0] + [1] * 255 + [1 if flag else 0]
    cum = [256 - i for i in range(257)]
    return Table(freq, cum)


# ---------------------------------------------------------------- bit input and the arithmetic decoder

class Coder:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.bitbuf = 0
        self.bits = 0
        self.extra = 0
        self.low = 0
        self.high = 0xFFFF
        self.value = 0

    def bit(self):
        if self.bits == 0:
            if self.pos < len(self.data):
                self.bitbuf = self.data[self.pos]
                self.pos += 1
                self.bits = 8
            else:
                # Final input: copies of bit 7 of the last byte, at most 14 of them.
                if self.extra >= EXTRA_BITS or not self.data:
                    raise Truncated("message ends inside a coded decision")
                self.extra += 1
                return (self.data[-1] >> 7) & 1
        b = self.bitbuf & 1
        self.bitbuf >>= 1
        self.bits -= 1
        return b

    def start(self):
        self.low, self.high, self.value, self.extra = 0, 0xFFFF, 0, 0
        for _ in range(16):
            self.value = (self.value << 1) | self.bit()

    def decode(self, cum, renormalise=True):
        total = cum[0]
        if total == 0:
            raise DecodeError("empty table")
        rng = self.high - self.low + 1
        if rng <= 0:
            raise DecodeError("empty interval")
        target = ((self.value - self.low + 1) * total - 1) // rng
        s = 1
        while cum[s] > target:
            s += 1
        self.high = self.low + (rng * cum[s - 1]) // total - 1
        self.low = self.low + (rng * cum[s]) // total
        if self.high < self.low:
            raise DecodeError("empty interval")
        if renormalise:
            while True:
                if self.high < HALF:
                    pass
                elif self.low >= HALF:
                    self.low -= HALF
                    self.high -= HALF
                    self.value -= HALF
                elif self.low >= FIRST_QUARTER and self.high < THIRD_QUARTER:
                    self.low -= FIRST_QUARTER
                    self.high -= FIRST_QUARTER
                    self.value -= FIRST_QUARTER
                else:
                    break
                self.low = 2 * self.low
                self.high = 2 * self.high + 1
                self.value = 2 * self.value + self.bit()
        return s

    def decode_update(self, table):
        s = self.decode(table.cum)
        table.update(s)
        return s


# ---------------------------------------------------------------- number models

class NumberModel:
    def __init__(self, variant):
        self.variant = variant
        if variant == 0:
            self.groups = [uniform_table(16) for _ in range(16)]
            self.splits = [uniform_table(2) for _ in range(15)]
            self.count = 256
        else:
            g = zero_table(16)
            g.freq[1] = 1
            g.cum[0] = 1
            self.groups = [g]
            self.splits = []
            self.count = 1
        self.nodes = []

    def add_group(self):
        self.groups.append(zero_table(16))
        self.splits.append(uniform_table(2))

    def add(self, node_id):
        if self.variant == 1:
            if self.count % 16 == 0:
                self.add_group()
            self.nodes.append(node_id)
            self.count += 1
            sym = self.count % 16 or 16
        else:
            if node_id % 16 == 0:
                self.add_group()
            sym = (node_id & 15) + 1
        self.groups[-1].update(sym)

    def decode(self, coder):
        lo, n = 0, len(self.groups)
        while n > 1:
            k = (n - 1).bit_length()
            t = lo + (1 << (k - 1))
            sym = coder.decode_update(self.splits[t - 1])
            if sym == 1:
                n = t - lo
            else:
                n = lo + n - t
                lo = t
        s = coder.decode_update(self.groups[lo])
        return 16 * lo + s - 1


# ---------------------------------------------------------------- grammar

class Node:
    __slots__ = ("body", "exp", "entries", "weight")

    def __init__(self, body, exp):
        self.body = body
        self.exp = exp
        self.entries = []   # [position, rule, second], sorted by second
        self.weight = 1


def search(entries, second):
    lo, hi = 0, len(entries)
    while lo < hi:
        mid = (lo + hi) >> 1
        v = entries[mid][2]
        if v < second:
            lo = mid + 1
        elif v > second:
            hi = mid
        else:
            return mid, True
    return lo, False


class GrammarFailure(DecodeError):
    pass


class Engine:
    """Grammar, models and per-message state of one decoding side."""

    def __init__(self, variant, literal_flag=0):
        self.variant = variant
        self.literal_flag = literal_flag
        self.setup()

    # -- set-up
    def setup(self):
        self.nodes = [None] * SLOTS
        for i in range(256):
            self.nodes[i] = Node([i], bytearray([i]))
        self.created = 0
        self.msgcount = 0
        self.raw = False
        self.control = [uniform_table(4) for _ in range(256)]
        self.literal = literal_table(self.literal_flag)
        if self.variant == 0:
            self.models = [NumberModel(0)]
        else:
            self.models = [NumberModel(1) for _ in range(256)]

    @property
    def msg_id(self):
        return TOP_MESSAGE_RULE - self.msgcount

    @property
    def limit(self):
        return CREATION_BASE - self.msgcount

    def end_of_message(self):
        self.msgcount = (self.msgcount + 1) & 0xFFFF
        if self.nodes[self.msg_id] is not None:
            self.setup()

    # -- body helpers
    def prev_live(self, x, i):
        body = self.nodes[x].body
        while i >= 0:
            if body[i] != DELETED:
                return i
            i -= 1
        return None

    def next_live(self, x, i):
        body = self.nodes[x].body
        while i < len(body):
            if body[i] != DELETED:
                return i
            i += 1
        return None

    def sym(self, x, i):
        return self.nodes[x].body[i]

    def tail(self, b):
        e = self.nodes[b].exp
        return e[1:] if self.variant == 1 else e

    # -- entry helpers
    def insert_sorted(self, x, entry):
        ents = self.nodes[x].entries
        i, _ = search(ents, entry[2])
        ents.insert(i, entry)

    def remove_second(self, x, second):
        ents = self.nodes[x].entries
        i, found = search(ents, second)
        if not found:
            raise GrammarFailure("missing entry")
        del ents[i]

    def find_second(self, x, second):
        ents = self.nodes[x].entries
        i, found = search(ents, second)
        return ents[i] if found else None

    # -- lookup after b was appended to M
    def lookup(self):
        M = self.msg_id
        body = self.nodes[M].body
        L = len(body)
        a, b = body[L - 2], body[L - 1]
        s = self.prev_live(M, L - 3) if L >= 3 else None
        ents = self.nodes[a].entries
        i, found = search(ents, b)
        if not found:
            ents.insert(i, [L - 2, M, b])
            return None
        e = ents[i]
        if e[1] == M and s is not None and e[0] == s:
            if s > 0:
                t = self.prev_live(M, s - 1)
                if t is not None and self.sym(M, t) == a:
                    return (M, t, e)
            e[0] = L - 2
            return None
        return (e[1], e[0], e)

    def prepare(self, r, p, a, b):
        M = self.msg_id
        q = self.next_live(r, p + 1)
        z = self.prev_live(r, len(self.nodes[r].body) - 1)
        if q is None or z is None:
            raise GrammarFailure("no old occurrence")
        L = len(self.nodes[M].body)
        case = None
        P2 = None
        s = self.prev_live(M, L - 3) if L >= 3 else None
        if s is not None:
            if r == M and q == s:
                case = "A"
            else:
                P2 = self.sym(M, s)
                if s >= 1:
                    s2 = self.prev_live(M, s - 1)
                    if s2 is not None and r == M and q == s2:
                        case = "B"
        F = None
        if case is None and q < z:
            f = self.next_live(r, q + 1)
            if f is None:
                raise GrammarFailure("no follower")
            F = self.sym(r, f)
        return q, z, s, case, P2, F

    def create_rule(self, match):
        r, p, e = match
        M = self.msg_id
        mbody = self.nodes[M].body
        L = len(mbody)
        a, b = mbody[L - 2], mbody[L - 1]
        R = 256 + self.created
        self.nodes[R] = Node([a, b], bytearray(self.nodes[a].exp) + self.tail(b))
        q, z, s, case, P2, F = self.prepare(r, p, a, b)
        rbody = self.nodes[r].body
        rbody[p] = R
        rbody[q] = DELETED
        mbody[L - 2] = R
        del mbody[L - 1]
        if q < z:
            S = R if case == "A" else (P2 if case == "B" else F)
            self.nodes[R].entries.append([p, r, S])
        e[0], e[1], e[2] = 0, R, b
        if p > 0:
            pp = self.prev_live(r, p - 1)
            P = self.sym(r, pp)
            if P == a and a == b:
                self.insert_sorted(a, [pp, r, R])
            else:
                self.remove_second(P, a)
                self.nodes[P].entries.append([pp, r, R])
                if pp > 0 and P == a:
                    ppp = self.prev_live(r, pp - 1)
                    if ppp is not None and self.sym(r, ppp) == a:
                        self.insert_sorted(a, [ppp, r, a])
        if q < z:
            if case == "A":
                if a != b:
                    self.remove_second(b, a)
                self._created(R, a)
                return
            if case == "B":
                self.remove_second(b, P2)
            else:
                ent = self.find_second(b, F)
                if ent is None:
                    raise GrammarFailure("missing follower entry")
                if ent[0] == q:
                    self.remove_second(b, F)
        if P2 is not None:
            self.remove_second(P2, a)
            self.nodes[P2].entries.append([s, M, R])
            if case != "B" and s != 0 and P2 == a:
                s1 = self.prev_live(M, s - 1)
                if s1 is not None and self.sym(M, s1) == a:
                    self.insert_sorted(a, [s1, M, a])
        self._created(R, a)

    def _created(self, R, a):
        ctx = self.nodes[a].exp[0] if self.variant == 1 else 0
        self.models[ctx].add(R)
        self.created += 1

    def extend_rule(self, match):
        r, p, e = match
        M = self.msg_id
        mbody = self.nodes[M].body
        L = len(mbody)
        a, b = mbody[L - 2], mbody[L - 1]
        anode = self.nodes[a]
        lastA = self.prev_live(a, len(anode.body) - 1)
        if lastA is None:
            raise GrammarFailure("empty rule")
        A = anode.body[lastA]
        anode.body.append(b)
        anode.exp += self.tail(b)
        q, z, s, case, P2, F = self.prepare(r, p, a, b)
        self.nodes[r].body[q] = DELETED
        del mbody[L - 1]
        for i, ent in enumerate(anode.entries):
            if ent is e:
                del anode.entries[i]
                break
        if q < z:
            S = a if case == "A" else (P2 if case == "B" else F)
            anode.entries.insert(0, [p, r, S])
            if case == "A":
                if a != b:
                    self.remove_second(b, a)
            elif case == "B":
                self.remove_second(b, P2)
            else:
                ent = self.find_second(b, F)
                if ent is None:
                    raise GrammarFailure("missing follower entry")
                if ent[0] == q:
                    self.remove_second(b, F)
        ents = self.nodes[A].entries
        i, found = search(ents, b)
        if found and A == b:
            ents[i][0] = lastA
        else:
            ents.insert(i, [lastA, a, b])

    # -- continuation choice
    def live_is_two(self, x):
        n = 0
        for v in self.nodes[x].body:
            if v != DELETED:
                n += 1
                if n > 2:
                    return False
        return n == 2

    def candidates(self, a):
        M = self.msg_id
        out = []
        for ent in self.nodes[a].entries:
            if ent[1] < M and self.live_is_two(ent[1]):
                continue
            out.append(ent)
        return out

    def decode_choice(self, coder, a):
        cands = self.candidates(a)
        m = len(cands)

        def build():
            cum = [0] * (m + 1)
            for j in range(m - 1, -1, -1):
                cum[j] = (self.nodes[cands[j][2]].weight + cum[j + 1]) & 0xFFFF
            return cum

        cum = build()
        while cum[0] >= MAX_TOTAL:
            for i in range(0, 256 + self.created):
                nd = self.nodes[i]
                nd.weight = (nd.weight + 1) >> 1
            cum = build()
        if cum[0] == 0:
            raise DecodeError("empty candidate table")
        k = coder.decode(cum)
        b = cands[k - 1][2]
        self.nodes[b].weight = (self.nodes[b].weight + 1) & 0xFFFF
        return b

    # -- one message
    def decode_message(self, data):
        """Decodes one whole message (one final input) and returns its bytes."""
        if self.raw:
            self.msgcount = (self.msgcount + 1) & 0xFFFF
            return bytes(data)
        if len(data) == 0:
            return b""
        out = bytearray()
        M = self.msg_id
        if self.nodes[M] is None:
            self.nodes[M] = Node([], bytearray())
        mbody = self.nodes[M].body
        coder = Coder(data)
        coder.start()
        ctx = 0
        prev = 0
        a = c = 0
        if self.variant == 1:
            x = coder.decode_update(self.literal) - 1
            out.append(x)
            a = c = x
        while True:
            sym = coder.decode(self.control[ctx].cum, renormalise=False)
            if sym != 4:
                # finish the step with the usual renormalisation
                coder_renorm(coder)
            v = sym - 1
            if v == 2:
                self.end_of_message()
                return bytes(out)
            if v == 3:
                self.raw = True
                out += data[coder.pos:]
                self.release()
                self.msgcount = (self.msgcount + 1) & 0xFFFF
                return bytes(out)
            self.control[ctx].update(sym)
            ctx = (2 * ctx + v) & 63
            force_lookup = False
            if v == 0:
                model = self.models[c if self.variant == 1 else 0]
                N = model.decode(coder)
                if self.variant == 0:
                    if N >= 256 + self.created or self.nodes[N] is None:
                        raise DecodeError("unknown node")
                    b = N
                    out += self.nodes[b].exp
                elif N > 0:
                    if N - 1 >= len(model.nodes):
                        raise DecodeError("unknown number")
                    b = model.nodes[N - 1]
                    out += self.nodes[b].exp[1:]
                else:
                    x = coder.decode_update(self.literal) - 1
                    out.append(x)
                    if self.created < self.limit:
                        b = 256 + self.created
                        self.nodes[b] = Node([c, x], bytearray([c, x]))
                        model.add(b)
                        self.created += 1
                        if self.created == self.limit:
                            force_lookup = True
                    else:
                        b = x
            else:
                if prev != 0 and self.created < self.limit:
                    ents = self.nodes[a].entries
                    if not ents:
                        raise DecodeError("implied continuation without entries")
                    b = ents[0][2]
                else:
                    b = self.decode_choice(coder, a)
                out += self.tail(b)
            mbody.append(b)
            if len(mbody) > 1 and (self.created < self.limit or force_lookup):
                match = self.lookup()
                if match is not None and not force_lookup and v == 1:
                    if prev == 0:
                        self.create_rule(match)
                    else:
                        self.extend_rule(match)
            prev = v
            c = self.nodes[b].exp[-1]
            a = mbody[-1]

    def release(self):
        self.nodes = None
        self.models = None
        self.control = None
        self.literal = None


def coder_renorm(coder):
    while True:
        if coder.high < HALF:
            pass
        elif coder.low >= HALF:
            coder.low -= HALF
            coder.high -= HALF
            coder.value -= HALF
        elif coder.low >= FIRST_QUARTER and coder.high < THIRD_QUARTER:
            coder.low -= FIRST_QUARTER
            coder.high -= FIRST_QUARTER
            coder.value -= FIRST_QUARTER
        else:
            break
        coder.low = 2 * coder.low
        coder.high = 2 * coder.high + 1
        coder.value = 2 * coder.value + coder.bit()


class Channel:
    """The decoding side of a stream: an engine reset on the stream's schedule."""

    def __init__(self, variant, message_limit=-1, reset_after_raw=False, literal_flag=0):
        self.engine = Engine(variant, literal_flag)
        self.message_limit = message_limit
        self.reset_after_raw = reset_after_raw

    def prime(self, dictionary):
        self.engine.decode_message(dictionary)

    def decode(self, message):
        out = self.engine.decode_message(message)
        if (self.reset_after_raw and self.engine.raw) or self.engine.msgcount == self.message_limit:
            self.engine = Engine(self.engine.variant, self.engine.literal_flag)
        return out
