// The state both sides of the native engine keep in step: the adaptive frequency
// tables, the number models, and the grammar of rule nodes with its digram index.
// The decoder can only follow the encoder if every change here happens the same
// way on both sides, so all of it lives in one place used by both.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class TransientHeap;

namespace Native {

// A body entry that was taken out holds kDeleted or more: the excess says how many entries
// after it are known to be taken out too, so that the search for the next live entry leaps
// over a run (a rule extended again and again leaves a long run behind its old occurrence).
constexpr uint16_t kDeleted = 16382;
constexpr uint16_t kLongestDeletedLeap = 0xFFFF - kDeleted;
inline bool IsDeleted(uint16_t entry) { return entry >= kDeleted; }
constexpr uint32_t kNodeSlots = 16382;        // ids 0 .. 16381
constexpr uint16_t kTopMessageRule = 16381;   // message rule of message 0
constexpr int32_t kCreationBase = 16124;      // creation limit = this - message count
constexpr uint16_t kMaxTotal = 16383;         // a table is halved when its total reaches this

constexpr int32_t kFirstQuarter = 16384;
constexpr int32_t kHalf = 32768;
constexpr int32_t kThirdQuarter = 49152;

}  // namespace Native

// Group search over the groups [lo, lo + n), n > 1: split at lo + the largest power of two below n.
inline uint32_t SplitPoint(uint32_t lo, uint32_t n) {
    // That power is the top bit of n - 1 (not zero, as n > 1).
    return lo + (0x80000000u >> __builtin_clz(n - 1));
}

// Adaptive update after coding symbol s (1..n): halve at the maximum total, then count s.
// cum[i] is the sum of freq[j] for j > i, kept as 16-bit values.
// Inline: it runs for every coded symbol, most often on the two-symbol split tables.
inline void FrequencyUpdate(uint16_t* freq, uint16_t* cum, int n, int s) {
    if (cum[0] == Native::kMaxTotal) {
        uint16_t run = 0;
        for (int i = n; i >= 0; --i) {
            freq[i] = uint16_t((freq[i] + 1) >> 1);
            cum[i] = run;
            run = uint16_t(run + freq[i]);
        }
    }
    freq[s] = uint16_t(freq[s] + 1);
    // Every sum above s grows by one, eight at a time where the processor adds 16-bit lanes
    // (the literal table's average symbol has some 128 sums above it).
    int i = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi16(1);
    for (; i + 8 <= s; i += 8) {
        __m128i* at = reinterpret_cast<__m128i*>(cum + i);
        _mm_storeu_si128(at, _mm_add_epi16(_mm_loadu_si128(at), one));
    }
#endif
    for (; i < s; ++i) cum[i] = uint16_t(cum[i] + 1);
}

struct ControlTable { uint16_t freq[5]; uint16_t cum[5]; };
struct SplitTable { uint16_t freq[3]; uint16_t cum[3]; };
struct GroupTable { uint16_t freq[17]; uint16_t cum[17]; };
struct LiteralTable { uint16_t freq[257]; uint16_t cum[257]; };

// Numbers coded as a group (by binary search over split tables) and a symbol within the group.
struct NumberModel {
    uint32_t count;        // variant 1: numbers in use, the escape (0) included
    uint32_t groups;       // G
    uint32_t groupCapacity;
    GroupTable* group;     // G tables
    SplitTable* split;     // G - 1 tables
    uint16_t* nodes;       // variant 1: node ids of numbers 1, 2, ..., ascending
    uint32_t nodeCapacity;
};

struct DigramEntry {
    uint32_t position;  // body position of the first symbol
    uint16_t rule;      // node whose body holds the digram
    uint16_t second;    // second symbol
};

// Both sides keep one of these per node, many to a block (the node slots are made 64 at a time
// as ids come into use), so a node costs its own bytes and no block header. The encoder's search
// index is not here: only encoders keep one, beside the model.
struct RuleNode {
    uint16_t* body;              // null: the slot holds no node
    uint8_t* expansion;
    DigramEntry* digrams;        // sorted by second symbol; firstDigram while the capacity is 1
    uint32_t length;             // body entries, deleted ones included
    uint32_t expansionLength;
    uint32_t live;               // body entries that are not deleted
    uint32_t bodyCapacity;       // 0: body and expansion are not owned (terminals)
    uint32_t expansionCapacity;
    uint32_t digramCount;
    uint32_t digramCapacity;
    uint16_t weight;             // continuation weight
    // Most nodes hold one digram entry, a body of two and an expansion of a few bytes: they live
    // here until they outgrow it.
    DigramEntry firstDigram;
    uint16_t firstBody[4];
    uint8_t firstExpansion[8];
};

// Where a repeated digram was found: the old occurrence at (rule, position), through entry index
// `entry` of the first symbol's entries.
struct DigramMatch {
    uint16_t rule;
    uint32_t position;
    uint32_t entry;
};

class NativeModel {
public:
    NativeModel() = default;
    ~NativeModel() { Release(); }
    NativeModel(const NativeModel&) = delete;
    NativeModel& operator=(const NativeModel&) = delete;

    void Init(uint32_t variant, TransientHeap* heap, uint32_t bodyChunk, uint8_t literalFlag);

    // Fresh grammar and models; false when memory ran out (the model is then released).
    bool Setup();
    void Release();
    bool IsSetUp() const { return m_setUp; }
    // Moves everything to `to` (which holds nothing) and leaves this model empty.
    void MoveTo(NativeModel* to);

    uint32_t Variant() const { return m_variant; }
    // The node of an id, or nullptr for an empty slot.
    RuleNode* Node(uint32_t id) const {
        if (id >= Native::kNodeSlots) return nullptr;
        RuleNode* chunk = m_chunks[id / kChunkNodes];
        if (!chunk) return nullptr;
        RuleNode* n = chunk + id % kChunkNodes;
        return n->body ? n : nullptr;
    }
    // A symbol read back from a body: a taken-out entry (only malformed input leaves one where a
    // symbol is wanted) or an id without a node gives nullptr.
    const RuleNode* SymbolNode(uint16_t id) const { return Node(id); }
    uint16_t Created() const { return m_created; }
    uint16_t MessageCount() const { return m_messageCount; }
    uint16_t MessageRuleId() const { return m_messageRuleId; }
    int32_t CreationLimit() const { return Native::kCreationBase - m_messageCount; }
    bool BelowLimit() const { return int32_t(m_created) < CreationLimit(); }
    // Looked at for every symbol: kept at hand rather than looked up.
    RuleNode* MessageRule() const { return m_messageRule; }

    // Grammar operations, in the terms of the format.
    bool MessageRuleEmpty() const { return m_messageRule == nullptr; }
    bool MakeMessageRule();
    bool Append(uint16_t symbol);
    // After a symbol was appended: 1 match (filled in), 0 none, -1 out of memory.
    // With mayChange clear nothing is entered or moved (the frozen grammar).
    int Lookup(DigramMatch* match, bool mayChange);
    // Make rule 256 + created from the last two symbols; numbered and counted here. 0 on failure.
    bool CreateRule(const DigramMatch& match, uint16_t* rule);
    // Extend the last symbol (a rule) by the symbol after it. 0 on failure.
    bool ExtendRule(const DigramMatch& match);
    // Variant 1 literal node {c, b}, not yet numbered or counted. Returns the id, or -1.
    int32_t MakeTwoByteNode(uint8_t c, uint8_t b);
    // Counts a two-byte node made with MakeTwoByteNode in context c.
    bool CountTwoByteNode(uint8_t c, uint16_t id);
    // Message count + 1; a set-up again when the next message rule's slot is taken. False: out of memory.
    bool EndMessage();
    // The count of a message that passed raw: no model is touched.
    void CountRawMessage();

    // Continuation choice: candidates of a, in stored order, and their table (cum[0..m]). Weights are
    // halved until the total is below the maximum, as the format asks. Returns m, or -1 out of memory.
    // `entryOf` (may be null) receives each candidate's index in a's entries.
    int32_t BuildChoiceTable(uint16_t a, uint16_t** cum, uint32_t** entryOf);
    // Whether the last choice table's sums stayed within 16 bits, so that it runs downward
    // (so many candidates that halving cannot help can wrap them).
    bool ChoiceTableOrdered() const { return m_choiceOrdered; }

    // Models.
    ControlTable* Control(uint32_t ctx) { return &m_control[ctx]; }
    LiteralTable* Literal() { return m_literal; }
    NumberModel* Numbers(uint8_t context) { return &m_numbers[m_variant == 1 ? context : 0]; }

    TransientHeap* Heap() const { return m_heap; }
    void* Allocate(uint32_t size);
    void Free(void* p);
    void* Grow(void* p, uint32_t oldBytes, uint32_t newBytes);

    // Body helpers: -1 for none. NextLive also makes the taken-out entries it passed leap to
    // where it stopped.
    static int64_t PrevLive(const RuleNode* x, int64_t i);
    static int64_t NextLive(const RuleNode* x, int64_t i);
    // Entry with that second symbol: its index with found set, else the insertion index.
    static uint32_t SearchEntries(const RuleNode* x, uint16_t second, bool* found);

    // A new node joins a number model and starts with frequency 1.
    bool AddNumber(uint8_t context, uint16_t id);

    // Counts the set-ups: when it changed, every node and table is fresh.
    uint32_t Generation() const { return m_generation; }

    // Node slots are made this many at a time.
    static constexpr uint32_t kChunkNodes = 64;
    static constexpr uint32_t kChunks = (Native::kNodeSlots + kChunkNodes - 1) / kChunkNodes;

private:
    // The slot of an id, its chunk made when it is the first of it in use; nullptr when memory ran out.
    RuleNode* Slot(uint32_t id);
    // The node of an id known to be in use.
    RuleNode* At(uint32_t id) const { return m_chunks[id / kChunkNodes] + id % kChunkNodes; }
    bool AddGroup(NumberModel* m);
    bool InsertEntry(RuleNode* x, uint32_t at, const DigramEntry& e);
    bool InsertSorted(uint16_t x, const DigramEntry& e);
    bool AppendEntry(uint16_t x, const DigramEntry& e);
    bool RemoveSecond(uint16_t x, uint16_t second);
    static void RemoveAt(RuleNode* x, uint32_t at);
    RuleNode* NewNode(uint32_t id);
    void FreeNode(RuleNode* n);
    bool GrowBody(RuleNode* x, uint32_t step);
    bool AppendExpansion(RuleNode* x, const uint8_t* bytes, uint32_t n);
    void Tail(uint16_t b, const uint8_t** bytes, uint32_t* n) const;

    struct Prepared {
        int64_t q, z, s;
        char kase;          // 0, 'A' or 'B'
        int32_t p2, f;      // symbols, -1 for none
    };
    bool Prepare(uint16_t r, uint32_t p, Prepared* out) const;

    uint32_t m_variant = 0;
    uint32_t m_bodyChunk = 128;
    uint8_t m_literalFlag = 0;
    TransientHeap* m_heap = nullptr;

    bool m_setUp = false;
    uint32_t m_generation = 0;
    RuleNode* m_chunks[kChunks] = {};
    RuleNode* m_messageRule = nullptr;  // the node of m_messageRuleId, or null while it has none
    uint16_t m_created = 0;
    uint16_t m_messageCount = 0;
    uint16_t m_messageRuleId = Native::kTopMessageRule;

    ControlTable* m_control = nullptr;   // 256 tables, 64 addressed
    LiteralTable* m_literal = nullptr;
    NumberModel* m_numbers = nullptr;    // 1 (variant 0) or 256 (variant 1)

    uint16_t* m_choiceCum = nullptr;     // scratch of the continuation choice
    uint32_t* m_choiceEntry = nullptr;
    uint32_t m_choiceCapacity = 0;
    bool m_choiceOrdered = true;
};
