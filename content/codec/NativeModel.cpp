/*
 * Holds the adaptive grammar: terminals 0 to 255, made rules numbered upwards from 256 and message
 * rules numbered downwards from the top, each with a body, its expanded bytes where it has them,
 * and a list of digrams that begin with it. Append adds a symbol to the message rule, Lookup tells
 * whether the last two symbols occurred before, and CreateRule or ExtendRule replaces both
 * occurrences using what Prepare read beforehand. Removed body entries are marked, not closed up,
 * so positions stored in digram entries stay valid. A failure can leave the grammar half changed,
 * so the model must then be set up again.
 */
#include "content/codec/NativeModel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/core/TransientMemory.h"

using namespace Native;

namespace {

// Terminal bodies and expansions are never written, so every model shares these.
struct TerminalStrings {
    // A terminal's body is the terminal itself. Nodes that point here keep bodyCapacity 0, which
    // tells FreeNode and GrowBody to leave the memory alone.
    uint16_t body[256];
    uint8_t expansion[256];
    TerminalStrings() {
        for (int i = 0; i < 256; ++i) {
            body[i] = uint16_t(i);
            expansion[i] = uint8_t(i);
        }
    }
};
TerminalStrings g_terminals;

// Cumulative tables run downwards: cum[0] is the total and symbol s owns the range from cum[s] up
// to cum[s - 1]. For N = 4, freq is 0 1 1 1 1 and cum is 4 3 2 1 0.
template <int N>
void Uniform(uint16_t (&freq)[N + 1], uint16_t (&cum)[N + 1]) {
    freq[0] = 0;
    for (int i = 1; i <= N; ++i) freq[i] = 1;
    for (int i = 0; i <= N; ++i) cum[i] = uint16_t(N - i);
}

// Group tables grow by doubling up to the 16 a variant 0 model starts with, then 16 at a time.
constexpr uint32_t kGroupBlock = 16;
constexpr uint32_t kRuleBodyBlock = 16;
// A digram array leaves its node's inline entry with room for this many.
constexpr uint32_t kFirstDigramBlock = 4;

// Gives 1, 2, 4, 8, 16, 32, 48 and so on.
uint32_t NextGroupCapacity(uint32_t capacity) {
    return capacity == 0 ? 1 : capacity < kGroupBlock ? 2 * capacity : capacity + kGroupBlock;
}

}  // namespace

// ---------------------------------------------------------------- memory

void NativeModel::Init(uint32_t variant, TransientHeap* heap, uint32_t bodyChunk, uint8_t literalFlag) {
    // Release uses m_variant to know how many contexts to free, so a model that still holds tables
    // must not change its variant here.
    m_variant = variant == 1 ? 1 : 0;
    m_heap = heap;
    // A chunk size of 0 or above 0x100000 becomes 128; GrowBody divides by this value, so it must
    // not be 0.
    m_bodyChunk = bodyChunk == 0 || bodyChunk > 0x100000 ? 128 : bodyChunk;
    m_literalFlag = literalFlag;
}

void* NativeModel::Allocate(uint32_t size) { return m_heap ? m_heap->Allocate(size) : nullptr; }

void NativeModel::Free(void* p) {
    if (m_heap) m_heap->Free(p);
}

// First-time callers pass a null block with an old size of 0. On failure they keep the old pointer
// and give up.
void* NativeModel::Grow(void* p, uint32_t oldBytes, uint32_t newBytes) {
    return m_heap ? m_heap->Reallocate(p, oldBytes, newBytes) : nullptr;
}

// Chunks stay where they are once made, so node pointers remain good while other nodes are added.
// The zero fill matters because a null body is what marks a slot as free.
RuleNode* NativeModel::Slot(uint32_t id) {
    if (id >= kNodeSlots) return nullptr;
    RuleNode*& chunk = m_chunks[id / kChunkNodes];
    if (!chunk) {
        chunk = static_cast<RuleNode*>(Allocate(kChunkNodes * sizeof(RuleNode)));
        if (!chunk) return nullptr;
        std::memset(chunk, 0, kChunkNodes * sizeof(RuleNode));
    }
    return chunk + id % kChunkNodes;
}

// An empty node in the slot of id; the caller gives it its body.
RuleNode* NativeModel::NewNode(uint32_t id) {
    RuleNode* n = Slot(id);
    // A slot with a body is in use, and handing it out again would overwrite a live node.
    if (!n || n->body) return nullptr;
    n->weight = 1;
    // The list starts in the entry inside the node, so the node points into itself and must not be
    // copied to another address.
    n->digrams = &n->firstDigram;
    n->digramCapacity = 1;
    return n;
}

void NativeModel::FreeNode(RuleNode* n) {
    if (!n->body) return;
    // Capacity 0 means the shared terminal strings. Otherwise only blocks that have left the
    // node's inline storage are freed.
    if (n->bodyCapacity) {
        if (n->body != n->firstBody) Free(n->body);
        if (n->expansion != n->firstExpansion) Free(n->expansion);
    }
    if (n->digrams != &n->firstDigram) Free(n->digrams);
}

// ---------------------------------------------------------------- set-up and release

bool NativeModel::Setup() {
    Release();
    m_setUp = true;
    // The encoder compares this number with the one its index was built for, which is how it
    // notices that every node id has changed meaning.
    ++m_generation;
    m_messageRule = nullptr;
    m_created = 0;
    m_messageCount = 0;
    m_messageRuleId = kTopMessageRule;

    bool ok = true;
    for (uint32_t i = 0; i < 256 && ok; ++i) {
        RuleNode* t = NewNode(i);
        if (!t) {
            ok = false;
            break;
        }
        t->length = 1;
        t->expansionLength = 1;
        t->live = 1;
        t->body = &g_terminals.body[i];
        t->expansion = &g_terminals.expansion[i];
    }

    // Only the tables of the last six control values are ever addressed.
    m_control = ok ? static_cast<ControlTable*>(Allocate(64 * sizeof(ControlTable))) : nullptr;
    // Each allocation is tried only if the one before succeeded, so the single test of m_numbers
    // below covers all of them and Release cleans up whatever was obtained.
    m_literal = m_control ? static_cast<LiteralTable*>(Allocate(sizeof(LiteralTable))) : nullptr;
    uint32_t contexts = m_variant == 1 ? 256 : 1;
    m_numbers = m_literal ? static_cast<NumberModel*>(Allocate(contexts * sizeof(NumberModel))) : nullptr;
    if (!m_numbers) {
        Release();
        return false;
    }
    for (int i = 0; i < 64; ++i) Uniform<4>(m_control[i].freq, m_control[i].cum);
    // As the format gives it: without the literal flag the cumulative table still gives
    // byte 255 a share of 1 while its frequency is 0.
    m_literal->freq[0] = 0;
    for (int i = 1; i <= 255; ++i) m_literal->freq[i] = 1;
    m_literal->freq[256] = m_literalFlag ? 1 : 0;
    for (int i = 0; i <= 256; ++i) m_literal->cum[i] = uint16_t(256 - i);

    // Zeroed before the loop, so that a Release half way through finds null pointers, not stray
    // values, in contexts not yet reached.
    std::memset(m_numbers, 0, contexts * sizeof(NumberModel));
    for (uint32_t c = 0; c < contexts; ++c) {
        NumberModel* m = &m_numbers[c];
        // A context of variant 1 starts with one group (the escape) and most never get a second.
        uint32_t groups = m_variant == 1 ? 1 : 16;
        m->groupCapacity = groups;
        m->group = static_cast<GroupTable*>(Allocate(groups * sizeof(GroupTable)));
        m->split = groups > 1 ? static_cast<SplitTable*>(Allocate((groups - 1) * sizeof(SplitTable))) : nullptr;
        if (!m->group || (groups > 1 && !m->split)) {
            Release();
            return false;
        }
        m->groups = groups;
        if (m_variant == 1) {
            m->count = 1;  // number 0 is the escape to the literal model
            std::memset(&m->group[0], 0, sizeof(GroupTable));
            // Only the escape has a share at first: cum[0] is 1 and the rest 0, so the other 15
            // symbols of the group are empty intervals until AddNumber counts them in.
            m->group[0].freq[1] = 1;
            m->group[0].cum[0] = 1;
        } else {
            // Variant 0 numbers are node ids, so 16 groups of 16 cover the 256 terminals from the
            // start, with 15 split tables between them.
            for (uint32_t g = 0; g < 16; ++g) Uniform<16>(m->group[g].freq, m->group[g].cum);
            for (uint32_t g = 0; g < 15; ++g) Uniform<2>(m->split[g].freq, m->split[g].cum);
        }
    }
    return true;
}

void NativeModel::Release() {
    for (RuleNode*& chunk : m_chunks) {
        if (!chunk) continue;
        // Unused slots have no body and FreeNode passes over them, so the whole chunk can be
        // walked without knowing which ids were made.
        for (uint32_t i = 0; i < kChunkNodes; ++i) FreeNode(&chunk[i]);
        Free(chunk);
        chunk = nullptr;
    }
    m_setUp = false;
    m_messageRule = nullptr;
    if (m_numbers) {
        uint32_t contexts = m_variant == 1 ? 256 : 1;
        for (uint32_t c = 0; c < contexts; ++c) {
            Free(m_numbers[c].group);
            Free(m_numbers[c].split);
            Free(m_numbers[c].nodes);
        }
        Free(m_numbers);
        m_numbers = nullptr;
    }
    Free(m_control);
    m_control = nullptr;
    Free(m_literal);
    m_literal = nullptr;
    Free(m_choiceCum);
    Free(m_choiceEntry);
    m_choiceCum = nullptr;
    m_choiceEntry = nullptr;
    m_choiceCapacity = 0;
    // The counters stay: a decoder that went raw still counts its messages.
}

void NativeModel::MoveTo(NativeModel* to) {
    // The target gives back its own blocks first, while it still knows the heap they came from.
    to->Release();
    to->m_variant = m_variant;
    to->m_bodyChunk = m_bodyChunk;
    to->m_literalFlag = m_literalFlag;
    to->m_heap = m_heap;
    to->m_setUp = m_setUp;
    // Whatever was built for the target's former nodes no longer fits, and the new generation
    // shows it.
    ++to->m_generation;
    // The nodes stay where they are; only the chunks change hands.
    std::memcpy(to->m_chunks, m_chunks, sizeof m_chunks);
    to->m_messageRule = m_messageRule;
    m_messageRule = nullptr;
    to->m_created = m_created;
    to->m_messageCount = m_messageCount;
    to->m_messageRuleId = m_messageRuleId;
    to->m_control = m_control;
    to->m_literal = m_literal;
    to->m_numbers = m_numbers;
    to->m_choiceCum = m_choiceCum;
    to->m_choiceEntry = m_choiceEntry;
    to->m_choiceCapacity = m_choiceCapacity;
    // Without this both models would own the chunks, and the second Release would free them again.
    // The source keeps its heap pointer and can still free other blocks through it.
    std::memset(m_chunks, 0, sizeof m_chunks);
    m_setUp = false;
    m_numbers = nullptr;
    m_control = nullptr;
    m_literal = nullptr;
    m_choiceCum = nullptr;
    m_choiceEntry = nullptr;
    m_choiceCapacity = 0;
}

// ---------------------------------------------------------------- body and entry helpers

int64_t NativeModel::PrevLive(const RuleNode* x, int64_t i) {
    // A start past the end means the last entry. The walk goes one by one because leaps stored in
    // removed entries point forward only; -1 says nothing live is left.
    if (i >= int64_t(x->length)) i = int64_t(x->length) - 1;
    for (; i >= 0; --i)
        if (!IsDeleted(x->body[i])) return i;
    return -1;
}

int64_t NativeModel::NextLive(const RuleNode* x, int64_t i) {
    if (i < 0) i = 0;
    const int64_t start = i;
    const int64_t end = int64_t(x->length);
    while (i < end && IsDeleted(x->body[i])) i += 1 + (x->body[i] - kDeleted);
    // A removed entry holds kDeleted plus the number of further entries to skip. The body is
    // written here although x is const: only the leaps change, not what the body says.
    const int64_t stop = i < end ? i : end;
    // Every taken-out entry passed now leaps to where this search stopped (never beyond the
    // body: an entry appended later is live).
    for (int64_t k = start; k < stop;) {
        // The old leap is read before it is replaced. If 5, 6 and 7 are removed and 8 is live, a
        // search from 5 leaves leaps of 2, 1 and 0, and the next one goes from 5 straight to 8.
        const int64_t next = k + 1 + (x->body[k] - kDeleted);
        const int64_t leap = stop - k - 1;
        // Capped so that the value still fits the range kept for removed entries; a longer gap is
        // crossed in several leaps.
        x->body[k] = uint16_t(kDeleted + (leap < kLongestDeletedLeap ? leap : kLongestDeletedLeap));
        k = next;
    }
    return i < end ? i : -1;
}

// Needs the list in ascending order of second. Without a hit it returns the place where the entry
// would go: in 3, 7, 9 a search for 8 gives 2.
uint32_t NativeModel::SearchEntries(const RuleNode* x, uint16_t second, bool* found) {
    uint32_t lo = 0, hi = x->digramCount;
    while (lo < hi) {
        uint32_t mid = (lo + hi) >> 1;
        uint16_t v = x->digrams[mid].second;
        if (v < second) {
            lo = mid + 1;
        } else if (v > second) {
            hi = mid;
        } else {
            *found = true;
            return mid;
        }
    }
    *found = false;
    return lo;
}

bool NativeModel::InsertEntry(RuleNode* x, uint32_t at, const DigramEntry& e) {
    if (x->digramCount == x->digramCapacity) {
        // Out of the inline entry, then doubling, then half again: most nodes never leave it.
        const bool first = x->digrams == &x->firstDigram;
        uint32_t cap = first ? kFirstDigramBlock : x->digramCapacity < 64 ? 2 * x->digramCapacity
                                                                          : x->digramCapacity + x->digramCapacity / 2;
        void* p = first ? Allocate(cap * sizeof(DigramEntry))
                        : Grow(x->digrams, x->digramCount * sizeof(DigramEntry), cap * sizeof(DigramEntry));
        if (!p) return false;
        // The inline entry is not a heap block, so it is copied by hand where Grow would have
        // carried the content over.
        if (first) std::memcpy(p, &x->firstDigram, x->digramCount * sizeof(DigramEntry));
        x->digrams = static_cast<DigramEntry*>(p);
        x->digramCapacity = cap;
    }
    // e must not lie in x's own list, which may just have moved and shifts here; callers pass
    // temporaries.
    std::memmove(&x->digrams[at + 1], &x->digrams[at], (x->digramCount - at) * sizeof(DigramEntry));
    x->digrams[at] = e;
    x->digramCount++;
    return true;
}

void NativeModel::RemoveAt(RuleNode* x, uint32_t at) {
    std::memmove(&x->digrams[at], &x->digrams[at + 1], (x->digramCount - at - 1) * sizeof(DigramEntry));
    x->digramCount--;
}

bool NativeModel::InsertSorted(uint16_t x, const DigramEntry& e) {
    bool found;
    RuleNode* n = At(x);
    // An entry with the same second is not replaced: the new one goes in front of it.
    uint32_t at = SearchEntries(n, e.second, &found);
    return InsertEntry(n, at, e);
}

// Skips the search. It keeps the order because callers use it on the empty list of a new rule or
// with the newest rule as second, whose id is higher than those before it.
bool NativeModel::AppendEntry(uint16_t x, const DigramEntry& e) {
    RuleNode* n = At(x);
    return InsertEntry(n, n->digramCount, e);
}

bool NativeModel::RemoveSecond(uint16_t x, uint16_t second) {
    bool found;
    RuleNode* n = At(x);
    uint32_t at = SearchEntries(n, second, &found);
    // A digram the caller expects but the list lacks means the grammar is out of order, so callers
    // treat this as failure.
    if (!found) return false;
    RemoveAt(n, at);
    return true;
}

bool NativeModel::GrowBody(RuleNode* x, uint32_t step) {
    if (x->length < x->bodyCapacity) return true;
    if (x->bodyCapacity == 0) return false;  // a terminal is never grown
    // Whole steps, and at least half again, so a long body is not copied once per step.
    uint64_t grow = x->bodyCapacity / 2 > step ? (x->bodyCapacity / 2 / step) * step : step;
    uint64_t cap = uint64_t(x->bodyCapacity) + grow;
    // The sum is formed in 64 bits, so the limit is tested before the byte count is narrowed to
    // 32.
    if (cap * sizeof(uint16_t) > 0x7FFFFFFF) return false;
    void* p = x->body == x->firstBody ? Allocate(uint32_t(cap * sizeof(uint16_t)))
                                      : Grow(x->body, x->length * sizeof(uint16_t), uint32_t(cap * sizeof(uint16_t)));
    if (!p) return false;
    if (x->body == x->firstBody) std::memcpy(p, x->firstBody, x->length * sizeof(uint16_t));
    x->body = static_cast<uint16_t*>(p);
    x->bodyCapacity = uint32_t(cap);
    return true;
}

bool NativeModel::AppendExpansion(RuleNode* x, const uint8_t* bytes, uint32_t n) {
    uint64_t need = uint64_t(x->expansionLength) + n;
    if (need > 0x7FFFFFFF) return false;
    if (need > x->expansionCapacity) {
        // From inline storage capacity goes at least to 16, then 24, 36, 54. Near the limit, where
        // half again would be too much, the exact need is taken instead.
        uint64_t cap = x->expansionCapacity < 16 ? 16 : x->expansionCapacity;
        while (cap < need) cap += cap / 2;
        if (cap > 0x7FFFFFFF) cap = need;
        const bool first = x->expansion == x->firstExpansion;
        void* p = first ? Allocate(uint32_t(cap)) : Grow(x->expansion, x->expansionLength, uint32_t(cap));
        if (!p) return false;
        if (first) std::memcpy(p, x->firstExpansion, x->expansionLength);
        x->expansion = static_cast<uint8_t*>(p);
        x->expansionCapacity = uint32_t(cap);
    }
    std::memcpy(x->expansion + x->expansionLength, bytes, n);
    x->expansionLength += n;
    return true;
}

void NativeModel::Tail(uint16_t b, const uint8_t** bytes, uint32_t* n) const {
    const RuleNode* x = Node(b);
    // In variant 1 neighbouring symbols share a byte, so the second one gives all but its first
    // when two are joined: "ab" and "bc" make "abc".
    uint32_t skip = m_variant == 1 && x->expansionLength > 0 ? 1 : 0;
    *bytes = x->expansion + skip;
    *n = x->expansionLength - skip;
}

// ---------------------------------------------------------------- numbers

bool NativeModel::AddGroup(NumberModel* m) {
    if (m->groups == m->groupCapacity) {
        uint32_t cap = NextGroupCapacity(m->groupCapacity);
        // The grown group block is stored before the split block is tried, and the capacity
        // changes only when both worked. A failure in between leaves both pointers valid and the
        // old capacity in force.
        void* g = Grow(m->group, m->groups * sizeof(GroupTable), cap * sizeof(GroupTable));
        if (!g) return false;
        m->group = static_cast<GroupTable*>(g);
        // One split table fewer than groups.
        void* s = Grow(m->split, (m->groups ? m->groups - 1 : 0) * sizeof(SplitTable), (cap - 1) * sizeof(SplitTable));
        if (!s) return false;
        m->split = static_cast<SplitTable*>(s);
        m->groupCapacity = cap;
    }
    // All 16 symbols of a new group start with empty intervals; AddNumber gives each its share
    // when its number comes into use. The new split table starts even.
    std::memset(&m->group[m->groups], 0, sizeof(GroupTable));
    Uniform<2>(m->split[m->groups - 1].freq, m->split[m->groups - 1].cum);
    m->groups++;
    return true;
}

bool NativeModel::AddNumber(uint8_t context, uint16_t id) {
    NumberModel* m = Numbers(context);
    int symbol;
    if (m_variant == 1) {
        // A count that is a multiple of 16 means the last group is full. From 15, the new node
        // gets symbol 16 of the current group; from 16, a group is added and it gets symbol 1.
        if (m->count % 16 == 0 && !AddGroup(m)) return false;
        if (m->count - 1 == m->nodeCapacity) {
            // Doubling from a few, then half again: a busy context is not copied once per 16.
            uint32_t cap = m->nodeCapacity < 16 ? (m->nodeCapacity ? 2 * m->nodeCapacity : 4)
                                                : m->nodeCapacity + m->nodeCapacity / 2;
            void* p = Grow(m->nodes, m->nodeCapacity * sizeof(uint16_t), cap * sizeof(uint16_t));
            if (!p) return false;
            m->nodes = static_cast<uint16_t*>(p);
            m->nodeCapacity = cap;
        }
        // Ids are handed out in rising order, so appending keeps the list sorted, as the encoder's
        // binary search needs.
        m->nodes[m->count - 1] = id;
        m->count++;
        symbol = int(m->count % 16);
        if (symbol == 0) symbol = 16;
    } else {
        // The number is the id itself, so a group is due whenever an id starts a new 16: id 256
        // opens group 16 and takes symbol 1.
        if (id % 16 == 0 && !AddGroup(m)) return false;
        symbol = (id & 15) + 1;
    }
    GroupTable* g = &m->group[m->groups - 1];
    // Without this the new number would sit on an empty interval and could not be coded.
    FrequencyUpdate(g->freq, g->cum, 16, symbol);
    return true;
}

// ---------------------------------------------------------------- messages

bool NativeModel::MakeMessageRule() {
    RuleNode* m = NewNode(m_messageRuleId);
    if (!m) return false;
    // The body marks the slot as in use.
    m->body = static_cast<uint16_t*>(Allocate(m_bodyChunk * sizeof(uint16_t)));
    if (!m->body) {
        // Undoes what NewNode filled in, leaving the slot as if it had not been touched.
        std::memset(m, 0, sizeof(RuleNode));
        return false;
    }
    m->bodyCapacity = m_bodyChunk;
    m_messageRule = m;
    return true;
}

bool NativeModel::Append(uint16_t symbol) {
    RuleNode* m = MessageRule();
    if (!GrowBody(m, m_bodyChunk)) return false;
    m->body[m->length++] = symbol;
    m->live++;
    return true;
}

bool NativeModel::EndMessage() {
    m_messageCount++;
    m_messageRuleId = uint16_t(kTopMessageRule - m_messageCount);
    // Made rules climb and message ids descend in one id space. When the count passes the top or
    // the next id is taken, the grammar starts over with its counters at zero; otherwise finished
    // messages stay, and their digrams can still be matched.
    if (m_messageCount > kTopMessageRule || Node(m_messageRuleId) != nullptr) return Setup();
    m_messageRule = nullptr;
    return true;
}

// Moves on to the next message id as EndMessage does, but without setting the model up again; the
// message rule becomes whatever node already has that id, or null.
void NativeModel::CountRawMessage() {
    m_messageCount++;
    m_messageRuleId = uint16_t(kTopMessageRule - m_messageCount);
    m_messageRule = Node(m_messageRuleId);
}

int32_t NativeModel::MakeTwoByteNode(uint8_t c, uint8_t b) {
    // m_created is not raised here, so the node is not counted until CountTwoByteNode or
    // CreateRule does so. A second call before that finds the slot in use and fails.
    uint32_t id = 256u + m_created;
    RuleNode* n = NewNode(id);
    if (!n) return -1;
    n->body = n->firstBody;
    n->expansion = n->firstExpansion;
    n->bodyCapacity = sizeof n->firstBody / sizeof n->firstBody[0];
    n->expansionCapacity = sizeof n->firstExpansion;
    n->body[0] = c;
    n->body[1] = b;
    n->length = 2;
    n->live = 2;
    n->expansion[0] = c;
    n->expansion[1] = b;
    n->expansionLength = 2;
    return int32_t(id);
}

// Kept apart from making the node, so that the symbol introducing it is coded with tables that do
// not yet contain its number.
bool NativeModel::CountTwoByteNode(uint8_t c, uint16_t id) {
    if (!AddNumber(c, id)) return false;
    m_created++;
    return true;
}

// ---------------------------------------------------------------- lookup

int NativeModel::Lookup(DigramMatch* match, bool mayChange) {
    RuleNode* M = MessageRule();
    uint32_t L = M->length;
    if (L < 2) return 0;
    // Judges the digram (a, b) formed by the last two symbols: 1 with match filled in for a
    // repeat, 0 for none, -1 on failure. s is the live symbol before a.
    uint16_t a = M->body[L - 2], b = M->body[L - 1];
    int64_t s = L >= 3 ? PrevLive(M, L - 3) : -1;
    // Only malformed input leaves a taken-out entry before the symbol just appended.
    if (Native::IsDeleted(a) || !Node(a)) return -1;
    RuleNode* A = Node(a);
    bool found;
    uint32_t i = SearchEntries(A, b, &found);
    if (!found) {
        // First sight of this digram: its place is remembered under a, so that the next occurrence
        // finds it. Without mayChange the lists stay as they are.
        if (mayChange && !InsertEntry(A, i, DigramEntry{L - 2, m_messageRuleId, b})) return -1;
        return 0;
    }
    DigramEntry& e = A->digrams[i];
    // Take a run of a. After the third, the recorded pair at 0 shares its second symbol with the
    // new pair at 1, so the entry moves to 1 and the answer is 0. After the fourth, the pair at 2
    // overlaps the one at 1, but an a stands before at 0, so the match is the separate pair at 0.
    if (e.rule == m_messageRuleId && s >= 0 && e.position == uint64_t(s)) {
        // The repeat overlaps itself (a a a): it counts only when one more a stands before.
        if (s > 0) {
            int64_t t = PrevLive(M, s - 1);
            if (t >= 0 && M->body[t] == a) {
                *match = DigramMatch{m_messageRuleId, uint32_t(t), i};
                return 1;
            }
        }
        if (mayChange) e.position = L - 2;
        return 0;
    }
    *match = DigramMatch{e.rule, e.position, i};
    return 1;
}

// Reads the surroundings of both occurrences before any body changes: q is where the old b stands,
// z the last live entry of r, s the live entry before the new occurrence with p2 as its symbol,
// and f the symbol after the old occurrence. Values that do not apply are -1.
bool NativeModel::Prepare(uint16_t r, uint32_t p, Prepared* o) const {
    const RuleNode* R = Node(r);
    if (!R || R->bodyCapacity == 0 || p >= R->length) return false;
    o->q = NextLive(R, int64_t(p) + 1);
    o->z = PrevLive(R, int64_t(R->length) - 1);
    if (o->q < 0 || o->z < 0) return false;
    const RuleNode* M = MessageRule();
    uint32_t L = M->length;
    o->kase = 0;
    o->p2 = -1;
    o->f = -1;
    o->s = L >= 3 ? PrevLive(M, L - 3) : -1;
    if (o->s >= 0) {
        // With a b a b at 0 to 3, q and s are both 1, so the occurrences touch. With a b x a b, s
        // is 2 and the live entry before it is q, so one symbol x lies between. Both need care
        // because a neighbour of one occurrence is also a neighbour of the other.
        if (r == m_messageRuleId && o->q == o->s) {
            o->kase = 'A';  // a b a b
        } else {
            o->p2 = M->body[o->s];
            if (o->s >= 1) {
                int64_t s2 = PrevLive(M, o->s - 1);
                if (s2 >= 0 && r == m_messageRuleId && o->q == s2) o->kase = 'B';  // a b x a b
            }
        }
    }
    // The two special cases need no f: there the follower is the start of the new occurrence or
    // p2.
    if (o->kase == 0 && o->q < o->z) {
        int64_t f = NextLive(R, o->q + 1);
        if (f < 0) return false;
        o->f = R->body[f];
    }
    return true;
}

// ---------------------------------------------------------------- rule creation and extension

bool NativeModel::CreateRule(const DigramMatch& match, uint16_t* rule) {
    RuleNode* M = MessageRule();
    uint32_t L = M->length;
    if (L < 2) return false;
    const uint16_t a = M->body[L - 2], b = M->body[L - 1];
    const uint16_t Rid = uint16_t(256u + m_created);
    // Made rules have run into the message ids, or the slot is taken; no rule can be added.
    if (Rid >= m_messageRuleId || Node(Rid)) return false;
    RuleNode* A = Node(a);
    if (match.entry >= A->digramCount) return false;

    // 1. the rule {a, b}
    int32_t made = MakeTwoByteNode(0, 0);
    if (made < 0) return false;
    RuleNode* R = Node(Rid);
    R->body[0] = a;
    R->body[1] = b;
    // The node was made with placeholder bytes. Its expansion is rebuilt from all of a followed by
    // what b adds.
    R->expansionLength = 0;
    const uint8_t* tail;
    uint32_t tailLength;
    Tail(b, &tail, &tailLength);
    if (!AppendExpansion(R, Node(a)->expansion, Node(a)->expansionLength) ||
        !AppendExpansion(R, tail, tailLength))
        return false;

    // 2.
    Prepared pr;
    const uint16_t r = match.rule;
    const uint32_t p = match.position;
    // Must come before the replacements below, which erase the very symbols it reads.
    if (!Prepare(r, p, &pr)) return false;
    RuleNode* Rr = Node(r);
    const int64_t q = pr.q, z = pr.z, s = pr.s;

    // 3. replace both occurrences
    Rr->body[p] = Rid;
    if (!IsDeleted(Rr->body[q])) Rr->live--;
    Rr->body[q] = kDeleted;
    M->body[L - 2] = Rid;
    if (!IsDeleted(M->body[L - 1])) M->live--;
    // The new occurrence is at the very end, so there the message simply becomes one entry
    // shorter.
    M->length = L - 1;

    // 4.
    if (q < z) {
        // Records R with its new follower at the old place: R itself when the occurrences touch,
        // the symbol between them, or f. As the only entry of R it also serves as the implied
        // continuation the encoder checks at entry 0.
        uint16_t S = pr.kase == 'A' ? Rid : pr.kase == 'B' ? uint16_t(pr.p2) : uint16_t(pr.f);
        if (!AppendEntry(Rid, DigramEntry{p, r, S})) return false;
    }
    // 5. the digram now lives in R
    A->digrams[match.entry] = DigramEntry{0, Rid, b};
    // 6. the symbol before the old occurrence
    if (p > 0) {
        int64_t pp = PrevLive(Rr, int64_t(p) - 1);
        if (pp < 0) return false;
        uint16_t P = Rr->body[pp];
        // In a run of one symbol the digram before the old occurrence is (a, a) again, and step 5
        // has just moved that entry into R. There is nothing to remove, only (a, R) to add.
        if (P == a && a == b) {
            if (!InsertSorted(a, DigramEntry{uint32_t(pp), r, Rid})) return false;
        } else {
            // The pair (P, a) has become (P, R), so the entry under P is replaced.
            if (!RemoveSecond(P, a)) return false;
            if (!AppendEntry(P, DigramEntry{uint32_t(pp), r, Rid})) return false;
            // For a a a b, one entry stood for both overlapping pairs of a. Only the later pair is
            // gone, so the earlier one is entered again.
            if (pp > 0 && P == a) {
                int64_t ppp = PrevLive(Rr, pp - 1);
                if (ppp >= 0 && Rr->body[ppp] == a && !InsertSorted(a, DigramEntry{uint32_t(ppp), r, a})) return false;
            }
        }
    }
    // 7. the symbol after the old occurrence
    bool done = false;
    if (q < z) {
        if (pr.kase == 'A') {
            // The touching occurrences are now R R, so (b, a) between them is gone. If a equals b,
            // that digram is the one already moved into R. Step 4 covers the new pair, so step 8
            // is skipped.
            if (a != b && !RemoveSecond(b, a)) return false;
            done = true;
        } else if (pr.kase == 'B') {
            // a b x a b becomes R x R: (b, x) goes here and (x, a) turns into (x, R) in step 8.
            if (!RemoveSecond(b, uint16_t(pr.p2))) return false;
        } else {
            bool found;
            uint32_t at = SearchEntries(Node(b), uint16_t(pr.f), &found);
            if (!found) return false;
            // The recorded (b, f) may be another occurrence, as in a run; it goes only if it is
            // the one at q.
            if (Node(b)->digrams[at].position == uint64_t(q)) RemoveAt(Node(b), at);
        }
    }
    // 8. the symbol before the new occurrence
    if (!done && pr.p2 >= 0) {
        uint16_t P2 = uint16_t(pr.p2);
        // The same exchange as in step 6, here for the symbol before the new occurrence at the end
        // of the message.
        if (!RemoveSecond(P2, a)) return false;
        if (!AppendEntry(P2, DigramEntry{uint32_t(s), m_messageRuleId, Rid})) return false;
        // The run rule again: a pair of a further left is still there and gets its entry back.
        if (pr.kase != 'B' && s != 0 && P2 == a) {
            int64_t s1 = PrevLive(M, s - 1);
            if (s1 >= 0 && M->body[s1] == a && !InsertSorted(a, DigramEntry{uint32_t(s1), m_messageRuleId, a}))
                return false;
        }
    }
    // 9. number and count the rule
    if (!AddNumber(R->expansion[0], Rid)) return false;
    m_created++;
    *rule = Rid;
    return true;
}

bool NativeModel::ExtendRule(const DigramMatch& match) {
    RuleNode* M = MessageRule();
    uint32_t L = M->length;
    if (L < 2) return false;
    const uint16_t a = M->body[L - 2], b = M->body[L - 1];
    // a keeps its id and its positions while it grows, so digrams ending in a stay valid and need
    // no exchange like steps 6 and 8 of CreateRule.
    if (a < 256 || a >= 256u + m_created) return false;  // only a made rule grows
    RuleNode* An = Node(a);
    if (match.entry >= An->digramCount) return false;

    // 1., 2. append b to a
    int64_t lastA = PrevLive(An, int64_t(An->length) - 1);
    if (lastA < 0) return false;
    const uint16_t A = An->body[lastA];
    if (!GrowBody(An, kRuleBodyBlock)) return false;
    An->body[An->length++] = b;
    An->live++;
    const uint8_t* tail;
    uint32_t tailLength;
    Tail(b, &tail, &tailLength);
    if (!AppendExpansion(An, tail, tailLength)) return false;

    // 3.
    Prepared pr;
    const uint16_t r = match.rule;
    const uint32_t p = match.position;
    if (!Prepare(r, p, &pr)) return false;
    RuleNode* Rr = Node(r);
    const int64_t q = pr.q, z = pr.z;

    // 4. the old b goes; M ends with a again
    if (!IsDeleted(Rr->body[q])) Rr->live--;
    Rr->body[q] = kDeleted;
    if (!IsDeleted(M->body[L - 1])) M->live--;
    M->length = L - 1;
    // 5.
    RemoveAt(An, match.entry);
    // 6.
    if (q < z) {
        // The entry for (a, b) has been removed, as b is now inside a. What follows the old
        // occurrence takes its place at the front of the list, since the encoder's implied
        // continuation reads entry 0.
        uint16_t S = pr.kase == 'A' ? a : pr.kase == 'B' ? uint16_t(pr.p2) : uint16_t(pr.f);
        if (!InsertEntry(An, 0, DigramEntry{p, r, S})) return false;
        if (pr.kase == 'A') {
            if (a != b && !RemoveSecond(b, a)) return false;
        } else if (pr.kase == 'B') {
            if (!RemoveSecond(b, uint16_t(pr.p2))) return false;
        } else {
            bool found;
            uint32_t at = SearchEntries(Node(b), uint16_t(pr.f), &found);
            if (!found) return false;
            // As in CreateRule, an entry recorded for another occurrence of (b, f) must survive.
            if (Node(b)->digrams[at].position == uint64_t(q)) RemoveAt(Node(b), at);
        }
    }
    // 7. the digram (A, b) inside a
    bool found;
    uint32_t at = SearchEntries(Node(A), b, &found);
    if (found && A == b) {
        Node(A)->digrams[at].position = uint32_t(lastA);
        return true;
    }
    return InsertEntry(Node(A), at, DigramEntry{uint32_t(lastA), a, b});
}

// ---------------------------------------------------------------- continuation choice

int32_t NativeModel::BuildChoiceTable(uint16_t a, uint16_t** cum, uint32_t** entryOf) {
    const RuleNode* A = Node(a);
    uint32_t n = A->digramCount;
    // One more than the entries, because the cumulative table ends in a 0. The old content is not
    // kept, as the table is built anew each time; callers get pointers into the model's own
    // arrays, good until the next call.
    if (n + 1 > m_choiceCapacity) {
        uint32_t cap = n + 1 + 16;
        Free(m_choiceCum);
        Free(m_choiceEntry);
        m_choiceCum = static_cast<uint16_t*>(Allocate(cap * sizeof(uint16_t)));
        m_choiceEntry = static_cast<uint32_t*>(Allocate(cap * sizeof(uint32_t)));
        m_choiceCapacity = m_choiceCum && m_choiceEntry ? cap : 0;
        if (!m_choiceCapacity) return -1;
    }
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const DigramEntry& e = A->digrams[i];
        const RuleNode* r = Node(e.rule);
        // A digram that is the whole of a two-symbol rule is not offered.
        if (e.rule < m_messageRuleId && r && r->live == 2) continue;
        m_choiceEntry[m++] = i;
    }
    auto build = [&]() {
        // Summed from the back so that the table descends: weights 1, 3, 2 give 6, 5, 2, 0. With
        // no candidate, cum[0] is 0.
        m_choiceCum[m] = 0;
        uint32_t total = 0;
        for (int64_t j = int64_t(m) - 1; j >= 0; --j) {
            const uint16_t weight = At(A->digrams[m_choiceEntry[j]].second)->weight;
            total += weight;
            m_choiceCum[j] = uint16_t(weight + m_choiceCum[j + 1]);
        }
        // The table itself is 16-bit and can wrap, so the 32-bit total is what tells whether the
        // order held.
        m_choiceOrdered = total <= 0xFFFF;
    };
    build();
    while (m_choiceCum[0] >= kMaxTotal) {
        uint16_t before = m_choiceCum[0];
        uint32_t last = 255u + m_created;
        // Halves the weight of every terminal and counted rule, not just the candidates. Rounding
        // up keeps a weight of 1 at 1 (7 becomes 4), so no candidate loses its share.
        for (uint32_t id = 0; id <= last && id < kNodeSlots; ++id)
            if (RuleNode* x = Node(id)) x->weight = uint16_t((x->weight + 1) >> 1);
        build();
        if (m_choiceCum[0] >= before) break;  // so many candidates that halving cannot help
    }
    *cum = m_choiceCum;
    if (entryOf) *entryOf = m_choiceEntry;
    return int32_t(m);
}
