/*
 * Turns message bytes into arithmetic-coded symbols against a grammar that grows while it codes.
 * Encode hands its input to Run, which takes the longest known node at each position, appends it
 * to the message rule, asks the model whether the last two symbols repeat, codes the answer and
 * then lets the model create or extend a rule. A prefix tree kept beside the model serves the
 * search, so it must be refiled when an expansion grows and rebuilt when the model's generation
 * changes. Coded bytes gather in a stage buffer before they reach the stream or buffer sink. Once
 * a message goes raw, input passes through unchanged until Setup.
 */
#include "content/codec/NativeEncoder.h"

#include <cstring>

#include "common/core/Buffer.h"
#include "common/core/LogRouter.h"
#include "common/core/Stream.h"
#include "content/codec/NativeDecoder.h"

using namespace Native;

namespace {

constexpr uint64_t kRawTestBytes = 16384;  // incompressible input is not worked on past this

// A decoder reads symbol s of a table back only when the symbol's interval is not empty
// and the total leaves every interval room; a regular table descends by construction.
bool IntervalCodable(const uint16_t* cum, int s) { return cum[0] <= kMaxTotal && cum[s - 1] > cum[s]; }

// The continuation table is built from 16-bit sums that can wrap: the decoder's search
// finds s only when the table descends all the way down to it.
bool ChoiceCodable(const uint16_t* cum, int s) {
    // With weights 40000 and 40000 the sums are cum[2] = 0, cum[1] = 40000 and cum[0] = 80000 -
    // 65536 = 14464. The total looks small enough, but cum[1] stands above cum[0], so symbol 2 is
    // refused here and symbol 1 by IntervalCodable.
    for (int i = 1; i < s; ++i)
        if (cum[i] > cum[i - 1]) return false;
    return IntervalCodable(cum, s);
}

}  // namespace

// A variant other than 1 counts as 0. The coder is given this as the context for PutByte, so the
// object has to stay at its address, which is one reason it cannot be copied. A set-up that fails
// here shows later: HasModel is false and Encode returns 0.
NativeEncoder::NativeEncoder(uint32_t variant, TransientHeap* heap, WriteStream* sinkStream, Buffer* sinkBuffer,
                             uint32_t bodyChunk, uint8_t literalFlag, bool setUpNow)
    : m_variant(variant == 1 ? 1 : 0),
      m_bodyChunk(bodyChunk),
      m_literalFlag(literalFlag),
      m_heap(heap),
      m_sinkStream(sinkStream),
      m_sinkBuffer(sinkBuffer) {
    m_coder.SetOutput(&NativeEncoder::PutByte, this);
    if (setUpNow) Setup();
}

const NativeEncoder::IndexNode NativeEncoder::kNoChildren = {};

NativeEncoder::~NativeEncoder() { Release(); }

bool NativeEncoder::Setup() {
    m_raw = false;
    m_model.Init(m_variant, m_heap, m_bodyChunk, m_literalFlag);
    ReleaseIndex();
    if (!m_model.Setup()) return false;
    // Model and index exist together or not at all; with the model released, Run refuses to start
    // instead of searching without roots.
    if (!SetUpIndex()) {
        m_model.Release();
        return false;
    }
    return true;
}

void NativeEncoder::Release() {
    // After a hand-over the model belongs to the decoder and nothing is left here.
    m_model.Release();
    ReleaseIndex();
}

void NativeEncoder::HandOverModel(NativeDecoder* decoder) {
    // The decoder takes the model without the index: it never searches.
    decoder->AdoptModel(&m_model);
    // The index blocks are not part of the model that was given away, so they are freed here.
    ReleaseIndex();
    m_handedOver = true;
}

// ---------------------------------------------------------------- output

void NativeEncoder::Write(const uint8_t* data, uint32_t n, bool final) {
    // With output off, bytes are dropped here, while the model updates in the callers go on as
    // usual.
    if (!m_outputEnabled) return;
    if (m_sinkStream) {
        int32_t written = 0;
        m_sinkStream->BatchWrite(reinterpret_cast<const char*>(data), int32_t(n), final, &written);
    } else if (m_sinkBuffer && n > 0) {
        // An empty write matters to a stream, since it can carry the final flag; the buffer has no
        // such flag, so nothing is appended for it.
        m_sinkBuffer->Append(reinterpret_cast<const char*>(data), int32_t(n));
    }
}

// With always set, an empty stage is passed on too, which is how the final flag reaches the stream
// when no bytes are waiting.
void NativeEncoder::Deliver(bool final, bool always) {
    if (m_staged == 0 && !always) return;
    Write(m_stage, m_staged, final);
    m_staged = 0;
}

void NativeEncoder::EmitByte(uint8_t b) {
    m_stage[m_staged++] = b;
    // Counts coded bytes including those still staged, so the ratio test in Run does not depend on
    // when the stage is emptied. Raw bytes go straight to Write and are not counted.
    ++m_outCount;
    if (m_staged == kStageSize) Deliver(false, false);
}

void NativeEncoder::PutByte(void* self, uint8_t b) { static_cast<NativeEncoder*>(self)->EmitByte(b); }

// Value v is symbol v + 1, because index 0 of a cumulative table holds the total. The symbol is
// coded before the table is updated, so that a decoder can read it with the table it has at that
// moment. The context keeps the last six values as bits: from 37 (100101), v = 1 gives 75 & 63 =
// 11 (001011).
void NativeEncoder::CodeControl(uint16_t v) {
    ControlTable* t = m_model.Control(m_ctx);
    if (m_outputEnabled) m_coder.Encode(t->cum, v + 1);
    FrequencyUpdate(t->freq, t->cum, 4, v + 1);
    m_ctx = (2 * m_ctx + v) & 63;
}

// The high part of N picks a group of 16 and the low four bits a symbol in it: N = 37 is group 2,
// symbol 6. The group is found by halving the range of groups, one two-way symbol per step, with
// lo <= g < lo + n kept throughout. Each split point t has its own table at split[t - 1], so a
// model with n groups needs n - 1 of them.
void NativeEncoder::CodeNumber(NumberModel* nm, uint32_t N) {
    const uint32_t g = N >> 4;
    const int s = int(N & 15) + 1;
    uint32_t lo = 0, n = nm->groups;
    while (n > 1) {
        uint32_t t = SplitPoint(lo, n);
        SplitTable* st = &nm->split[t - 1];
        int sym = g < t ? 1 : 2;
        if (m_outputEnabled) m_coder.Encode(st->cum, sym);
        FrequencyUpdate(st->freq, st->cum, 2, sym);
        if (sym == 1) {
            n = t - lo;
        } else {
            // The new size needs the old lo, so lo moves afterwards: lo 0, n 5 and t 3 leave 2
            // groups starting at 3.
            n = lo + n - t;
            lo = t;
        }
    }
    GroupTable* gt = &nm->group[g];
    if (m_outputEnabled) m_coder.Encode(gt->cum, s);
    FrequencyUpdate(gt->freq, gt->cum, 16, s);
}

// One literal table serves every context; byte x is symbol x + 1, so the table has 256 symbols.
void NativeEncoder::CodeLiteral(uint8_t x) {
    LiteralTable* lit = m_model.Literal();
    if (m_outputEnabled) m_coder.Encode(lit->cum, x + 1);
    FrequencyUpdate(lit->freq, lit->cum, 256, x + 1);
}

// ---------------------------------------------------------------- encode call

int NativeEncoder::Encode(const uint8_t* data, int32_t length, bool final, int32_t* consumed) {
    *consumed = 0;
    // The message state is left alone here, so an end mark is coded only in a call that brings at
    // least one byte.
    if (!data || length <= 0) return 1;
    m_in = data;
    m_inLen = uint32_t(length);
    m_pos = 0;
    m_outCount = 0;
    m_final = final;
    int status;
    if (m_raw) {
        Write(data, m_inLen, final);
        m_pos = m_inLen;
        status = 1;
    } else {
        status = Run();
        // Empties the stage even when Run failed, so that no byte of this call waits for the next
        // one.
        Deliver(false, false);
    }
    // Totals over all calls of one message. Run adds the current call's counts to them for its
    // ratio test and clears them when a message starts.
    m_messageIn += m_pos;
    m_messageOut += m_outCount;
    *consumed = int32_t(m_pos);
    return status;
}

int NativeEncoder::Run() {
    // The model may have been set up afresh since the index was built; ids in the old index would
    // then name nodes that are gone.
    if (!m_model.IsSetUp() || !FollowModel()) return 0;
    // No message is open, so one is started. Rules from earlier messages stay in the grammar and
    // can be matched at once, while control context and totals start from zero.
    if (m_model.MessageRuleEmpty()) {
        if (!m_model.MakeMessageRule()) return 0;
        m_coder.Start();
        m_ctx = 0;
        m_prev = 0;
        m_messageIn = 0;
        m_messageOut = 0;
        // m_c holds the last byte of the symbol coded before. In variant 1 the next symbol begins
        // with that same byte, so the first byte of a message has to be sent as a literal to get
        // the chain going.
        m_c = m_in[0];
        if (m_variant == 1) {
            // Nothing can stand before the first literal, so an uncodable one cannot fall back to raw.
            if (m_outputEnabled && !IntervalCodable(m_model.Literal()->cum, m_c + 1)) {
                ENGINE_LOG(kLogError, "native encoder: the first byte of a message has no share in the literal model");
                return 0;
            }
            CodeLiteral(m_c);
        }
    }

    while (m_pos < m_inLen) {
        const uint64_t inBytes = m_messageIn + m_pos;
        const uint64_t outBytes = m_messageOut + m_outCount;
        // The division is whole-numbered, so the test asks whether output exceeds half the input:
        // 20000 bytes in and 10001 out give 1 and end compression, 10000 out give 2 and it goes
        // on.
        if (m_model.Created() == uint16_t(kCreationBase) ||
            (m_outputEnabled && inBytes > kRawTestBytes && outBytes != 0 && inBytes / outBytes < 2)) {
            SwitchToRaw(m_pos);
            return 1;
        }

        // Parse.
        const uint32_t start = m_pos;
        // Variant 1 symbols overlap by one byte, so a single byte left has been coded already. For
        // "abc", 'a' goes out as a literal, the pair "ab" moves m_pos to 1, "bc" moves it to 2,
        // and here the final call counts the 'c'. Without final it stays unconsumed, to be the
        // first byte of the next call.
        if (m_variant == 1 && m_inLen - m_pos == 1) {
            if (m_final) m_pos = m_inLen;  // that byte went out with the symbol before
            break;
        }
        int32_t found = FindLongestNode(m_in + m_pos, m_inLen - m_pos, m_final);
        if (found < 0) break;  // more input could still change the parse
        uint16_t b = uint16_t(found);
        bool literal = false;
        const uint32_t length = m_model.Node(b)->expansionLength;
        if (m_variant == 0) {
            m_pos += length;
        } else if (length >= 2) {
            // Steps onto the last byte of the match, not past it, because the next symbol starts
            // there.
            m_pos += length - 1;
        } else {
            // No filed node of two or more bytes starts here, so the second byte goes out through
            // the literal model. It exists, as a remainder of one byte left the loop above.
            literal = true;
            const uint8_t x = m_in[m_pos + 1];
            // The pair becomes a node at once, so later parsing can find it. The model does not
            // count it yet: CountTwoByteNode does that below, after the escape has been coded with
            // the tables as they were.
            if (m_model.BelowLimit()) {
                int32_t id = m_model.MakeTwoByteNode(m_in[m_pos], x);
                if (id < 0 || !FileNode(uint16_t(id))) return 0;
                b = uint16_t(id);
            } else {
                b = x;
            }
            m_pos += 1;
        }
        // Has to come before Lookup, which judges the last two symbols of the message rule.
        if (!m_model.Append(b)) return 0;

        // Control value: 1 when the digram repeats, 0 otherwise.
        RuleNode* M = m_model.MessageRule();
        const uint32_t L = M->length;
        uint16_t v = 0;
        uint16_t a = 0;
        DigramMatch match = {};
        if (L >= 2) {
            a = M->body[L - 2];
            int r = m_model.Lookup(&match, m_model.BelowLimit());
            if (r < 0) return 0;
            v = uint16_t(r);
        }

        // A choice among a's entries is coded unless the repeat simply goes on.
        const bool implied = v == 1 && m_prev != 0 && m_model.BelowLimit();
        const bool coded = v == 1 && !implied;
        uint16_t* cum = nullptr;
        int32_t choice = -1;
        if (coded) {
            uint32_t* entryOf;
            int32_t m = m_model.BuildChoiceTable(a, &cum, &entryOf);
            if (m < 0) return 0;
            // choice is the place among the offered entries, not in a's digram list. It stays -1
            // when the matched entry is not offered, and the check below then refuses to code it.
            for (int32_t j = 0; j < m; ++j)
                if (entryOf[j] == match.entry) choice = j;
        }
        NumberModel* nm = m_model.Numbers(m_c);
        uint32_t number = b;
        // In variant 0 the number is the node id itself. In variant 1 it counts within the context
        // m_c: 0 is the escape for a literal, and the node at place i of the list has number i +
        // 1.
        if (v == 0 && m_variant == 1) {
            number = 0;
            if (!literal) {
                // its place in the context's ascending list
                uint32_t lo = 0, hi = nm->count - 1;
                // nm->count includes the escape, so the list holds count - 1 nodes. With nodes
                // 260, 300, 415 and b = 300, hi drops from 3 to 1, lo rises to 1, and the number
                // is 2.
                while (lo < hi) {
                    uint32_t mid = (lo + hi) >> 1;
                    if (nm->nodes[mid] < b) lo = mid + 1;
                    else hi = mid;
                }
                if (lo >= nm->count - 1 || nm->nodes[lo] != b) return 0;
                number = lo + 1;
            }
        }

        // Only what the decoder can read back is coded; anything else ends compression here.
        if (m_outputEnabled) {
            bool ok;
            if (v == 0) {
                ok = (number >> 4) < nm->groups &&
                     IntervalCodable(nm->group[number >> 4].cum, int(number & 15) + 1) &&
                     (!literal || IntervalCodable(m_model.Literal()->cum, m_in[start + 1] + 1));
            } else if (coded) {
                ok = choice >= 0 && ChoiceCodable(cum, choice + 1);
            } else {
                // Nothing is sent for an implied choice, so it holds only if entry 0 of a really
                // names b.
                const RuleNode* A = m_model.Node(a);
                ok = A->digramCount > 0 && A->digrams[0].second == b;
            }
            if (!ok) {
                // The grammar has taken b in already, which no longer matters as SwitchToRaw drops
                // the model. Output resumes from the start of this symbol.
                SwitchToRaw(start);
                return 1;
            }
        }

        // From here on a symbol goes out in fixed order: control value, number or choice, then a
        // literal if one is due. The grammar changes after that.
        CodeControl(v);
        if (v == 0) {
            CodeNumber(nm, number);
            if (literal) {
                CodeLiteral(m_in[start + 1]);
                if (m_model.BelowLimit() && !m_model.CountTwoByteNode(m_c, b)) return 0;
            }
        } else {
            if (coded) {
                // The table was built with the weights before this symbol; raising b's weight
                // afterwards affects later choices only.
                if (m_outputEnabled) m_coder.Encode(cum, choice + 1);
                RuleNode* x = m_model.Node(b);
                x->weight = uint16_t(x->weight + 1);
            }
            if (m_model.BelowLimit()) {
                // The first repeat in a row makes a rule of a and b. A further one means a is that
                // very rule, so it grows by b instead of being wrapped in another rule.
                if (m_prev == 0) {
                    uint16_t rule;
                    if (!m_model.CreateRule(match, &rule) || !FileNode(rule)) return 0;
                } else {
                    if (!m_model.ExtendRule(match)) return 0;
                    // The longer expansion may belong deeper in the tree, and some former children
                    // may no longer extend it. Unfiling after the growth still works, since
                    // appending leaves the bytes that chose its bucket in place.
                    UnfileNode(a);
                    if (!FileNode(a)) return 0;
                }
            }
        }
        m_prev = v;
        // The message may now end with a rule instead of b, but that rule ends with b's bytes, so
        // the last byte is the same.
        const RuleNode* x = m_model.Node(b);
        m_c = x->expansion[x->expansionLength - 1];
    }

    if (m_final && m_pos == m_inLen) {
        if (m_outputEnabled) {
            // Symbol 3 ends the message and symbol 4, in SwitchToRaw, ends compression. Neither
            // goes through CodeControl, so the table is not updated for them.
            m_coder.Encode(m_model.Control(m_ctx)->cum, 3);
            m_lastPadding = m_coder.FinishMessage();
            Deliver(true, true);
        }
        // Ending a message can set the whole model up again when ids run out; the index then has
        // to start over with it.
        if (!m_model.EndMessage() || !FollowModel()) return 0;
    }
    return 1;
}

void NativeEncoder::SwitchToRaw(uint32_t at) {
    if (m_outputEnabled) {
        m_coder.Encode(m_model.Control(m_ctx)->cum, 4, false);
        m_coder.FinishForRaw();
    }
    // In variant 1 the byte at `at` went out with the symbol before.
    uint32_t rest = at + (m_variant == 1 ? 1 : 0);
    if (rest > m_inLen) rest = m_inLen;
    if (rest < m_inLen) {
        // Coded bytes still staged must reach the sink ahead of the raw ones.
        Deliver(false, false);
        Write(m_in + rest, m_inLen - rest, m_final);
    } else {
        // The caller's final flag still goes down, also when no byte is left to carry it.
        Deliver(m_final, m_final);
    }
    m_pos = m_inLen;
    m_raw = true;
    m_model.Release();
    ReleaseIndex();
}

// ---------------------------------------------------------------- search index

NativeEncoder::IndexNode* NativeEncoder::IndexSlot(uint32_t id) {
    if (id >= kNodeSlots) return nullptr;
    // Slots come into being in whole chunks on first filing. A zeroed slot reads as unfiled and
    // childless, which matches what IndexOf reports for a chunk that does not exist.
    IndexNode*& chunk = m_index[id / NativeModel::kChunkNodes];
    if (!chunk) {
        chunk = static_cast<IndexNode*>(m_model.Allocate(NativeModel::kChunkNodes * sizeof(IndexNode)));
        if (!chunk) return nullptr;
        std::memset(chunk, 0, NativeModel::kChunkNodes * sizeof(IndexNode));
    }
    return chunk + id % NativeModel::kChunkNodes;
}

// Files terminals only, so it suits a model that has just been set up and holds no other nodes.
bool NativeEncoder::SetUpIndex() {
    ReleaseIndex();
    // Terminals are the roots.
    for (uint32_t i = 0; i < 256; ++i) {
        IndexNode* t = IndexSlot(i);
        if (!t) {
            ReleaseIndex();
            return false;
        }
        t->filed = 1;
        t->parent = 0xFFFF;
    }
    m_indexGeneration = m_model.Generation();
    return true;
}

void NativeEncoder::ReleaseIndex() {
    for (IndexNode*& chunk : m_index) {
        if (!chunk) continue;
        // Each child array is a block of its own, so it goes before the chunk that holds the
        // pointer to it.
        for (uint32_t i = 0; i < NativeModel::kChunkNodes; ++i) m_model.Free(chunk[i].children);
        m_model.Free(chunk);
        chunk = nullptr;
    }
}

bool NativeEncoder::FollowModel() {
    return m_indexGeneration == m_model.Generation() || SetUpIndex();
}

// Walks down from the terminal of the first byte, keeping the rule that the first xl bytes of the
// input equal the expansion of x. Siblings are not prefixes of one another, so at most one child
// can match in full and the first hit is the answer. left must be at least 1.
int32_t NativeEncoder::FindLongestNode(const uint8_t* in, uint32_t left, bool final) const {
    uint16_t x = in[0];
    const RuleNode* X = m_model.Node(x);
    const IndexNode* XI = IndexOf(x);
    uint32_t xl = 1;
    for (;;) {
        if (xl >= left) {
            // The match reaches the end of the input given so far.
            if (!final && (XI->count[0] | XI->count[1] | XI->count[2] | XI->count[3])) return -1;
            return x;
        }
        // The two low bits of the next byte choose the bucket: 'a' (97) and 'e' (101) both land in
        // bucket 1, so the byte itself is still compared below.
        const int k = in[xl] & 3;
        const uint16_t* bucket = XI->children + BucketStart(XI, k);
        int32_t next = -1;
        bool undecided = false;
        for (uint32_t i = 0; i < XI->count[k]; ++i) {
            const uint16_t id = bucket[i];
            const RuleNode* C = m_model.Node(id);
            if (C->expansion[xl] != in[xl]) continue;  // most children differ right at the next byte
            const uint32_t cl = C->expansionLength;
            // This child needs more bytes than are left. If it agrees with all of them, more input
            // might complete it, so a call that is not final has to wait.
            if (cl > left) {
                if (!final && std::memcmp(C->expansion + xl, in + xl, left - xl) == 0) undecided = true;
                continue;
            }
            if (std::memcmp(C->expansion + xl, in + xl, cl - xl) == 0) {
                next = id;
                break;
            }
        }
        if (next < 0) return undecided ? -1 : x;
        x = uint16_t(next);
        X = m_model.Node(x);
        XI = IndexOf(x);
        xl = X->expansionLength;
    }
}

bool NativeEncoder::AddChild(uint16_t parent, uint16_t child, int k) {
    IndexNode* P = IndexSlot(parent);
    IndexNode* C = IndexSlot(child);
    if (!P || !C) return false;
    const uint32_t total = uint32_t(P->count[0]) + P->count[1] + P->count[2] + P->count[3];
    if (total == P->capacity) {
        // Room goes 0, 4, 8, 12, 16 and then doubles, up to 0xFFFF because the counts are 16-bit.
        // At that limit a further child is refused.
        uint32_t cap = P->capacity < 16 ? P->capacity + 4u : P->capacity * 2u;
        if (cap > 0xFFFF) cap = 0xFFFF;
        if (cap <= total) return false;
        void* p = m_model.Grow(P->children, total * sizeof(uint16_t), cap * sizeof(uint16_t));
        if (!p) return false;
        P->children = static_cast<uint16_t*>(p);
        P->capacity = uint16_t(cap);
    }
    // At the end of bucket k: the buckets after it move up by one.
    const uint32_t at = BucketStart(P, k) + P->count[k];
    std::memmove(P->children + at + 1, P->children + at, (total - at) * sizeof(uint16_t));
    P->children[at] = child;
    P->count[k]++;
    C->parent = parent;
    C->filed = 1;
    return true;
}

// The order inside a bucket is not kept. With counts 2, 3, 1, 0, removing the first child of
// bucket 1 copies entry 4 over entry 2, then moves entry 5 down to 4.
void NativeEncoder::RemoveChild(uint16_t parent, uint16_t child, int k) {
    IndexNode* P = IndexSlot(parent);
    if (!P) return;
    uint16_t* bucket = P->children + BucketStart(P, k);
    for (uint32_t i = 0; i < P->count[k]; ++i) {
        if (bucket[i] == child) {
            // The bucket's last child takes its place; the buckets after it move down by one.
            const uint32_t last = P->count[k] - 1u;
            bucket[i] = bucket[last];
            const uint32_t total = uint32_t(P->count[0]) + P->count[1] + P->count[2] + P->count[3];
            const uint32_t end = uint32_t(bucket - P->children) + last;
            std::memmove(P->children + end, P->children + end + 1, (total - end - 1) * sizeof(uint16_t));
            P->count[k]--;
            return;
        }
    }
}

// Files a node under the deepest filed node whose expansion is a proper prefix of its own, and
// takes over that node's children which extend it. A node whose bytes are filed already stays
// out: the parse finds the other one.
bool NativeEncoder::FileNode(uint16_t id) {
    RuleNode* X = m_model.Node(id);
    const uint8_t* e = X->expansion;
    const uint32_t el = X->expansionLength;
    if (el < 2) return true;
    uint16_t d = e[0];
    uint32_t dl = 1;
    for (;;) {
        const IndexNode* D = IndexOf(d);
        const int k = e[dl] & 3;
        const uint16_t* bucket = D->children + BucketStart(D, k);
        int32_t next = -1;
        for (uint32_t i = 0; i < D->count[k]; ++i) {
            const uint16_t cid = bucket[i];
            const RuleNode* C = m_model.Node(cid);
            const uint32_t cl = C->expansionLength;
            if (cl <= el && std::memcmp(C->expansion + dl, e + dl, cl - dl) == 0) {
                // Same bytes as a filed node: this one stays unfiled, which counts as success.
                if (cl == el) return true;
                next = cid;
                break;
            }
        }
        if (next < 0) break;
        d = uint16_t(next);
        dl = m_model.Node(d)->expansionLength;
    }
    const int k = e[dl] & 3;
    IndexNode* D = IndexSlot(d);
    if (!D) return false;
    // With "abcd" filed under 'a', filing "ab" ends at d = 'a' and moves "abcd" below "ab", into
    // bucket 3 for its 'c' (99 & 3). Without this step the search would stop at "ab" and miss the
    // longer match.
    for (uint32_t i = 0; i < D->count[k];) {
        const uint16_t cid = D->children[BucketStart(D, k) + i];
        const RuleNode* C = m_model.Node(cid);
        if (C->expansionLength > el && std::memcmp(C->expansion + dl, e + dl, el - dl) == 0) {
            // As a swap with the bucket's last child: the one now at i is looked at next.
            RemoveChild(d, cid, k);
            if (!AddChild(id, cid, C->expansion[el] & 3)) return false;
        } else {
            ++i;
        }
    }
    return AddChild(d, id, k);
}

// Takes a node out of the index; its children go to its parent, where they belong without it.
void NativeEncoder::UnfileNode(uint16_t id) {
    if (id < 256) return;
    IndexNode* X = IndexSlot(id);
    if (!X || !X->filed) return;
    const uint16_t d = X->parent;
    RuleNode* D = m_model.Node(d);
    const int k = m_model.Node(id)->expansion[D->expansionLength] & 3;
    RemoveChild(d, id, k);
    // Every child starts with the expansion of X and so has the same byte after the parent's
    // bytes; all four buckets therefore go into the one bucket k that held X.
    for (int kk = 0; kk < 4; ++kk) {
        for (uint32_t i = 0; i < X->count[kk]; ++i) {
            // Room was there for X itself; a failure here only leaves a child out of the index.
            AddChild(d, X->children[BucketStart(X, kk) + i], k);
        }
    }
    m_model.Free(X->children);
    X->children = nullptr;
    X->count[0] = X->count[1] = X->count[2] = X->count[3] = 0;
    X->capacity = 0;
    X->filed = 0;
}

bool NativeEncoder::CheckIndex() const {
    if (!m_model.IsSetUp()) return true;
    if (m_indexGeneration != m_model.Generation()) return false;
    const uint32_t last = 256u + m_model.Created();
    for (uint32_t id = 256; id < last; ++id) {
        const RuleNode* X = m_model.Node(id);
        if (!X) return false;
        const IndexNode* XI = IndexOf(id);
        // Searching for a node's own bytes has to end at the node itself if it is filed, or at
        // another node with equal bytes if it was left out as a duplicate.
        int32_t found = FindLongestNode(X->expansion, X->expansionLength, true);
        if (found < 0) return false;
        const RuleNode* F = m_model.Node(uint32_t(found));
        if (XI->filed && found != int32_t(id)) return false;
        if (F->expansionLength != X->expansionLength ||
            std::memcmp(F->expansion, X->expansion, X->expansionLength) != 0)
            return false;
        if (XI->filed) {
            const RuleNode* P = m_model.Node(XI->parent);
            if (!P || !IndexOf(XI->parent)->filed || P->expansionLength >= X->expansionLength ||
                std::memcmp(P->expansion, X->expansion, P->expansionLength) != 0)
                return false;
        }
    }
    return true;
}
