/*
 * Turns slices of coded input into output bytes by decoding one decision at a time and growing the
 * same grammar in the model as the encoder did. Decode hands a slice to the coder and calls Run,
 * whose loop reads a control symbol, finds the next grammar symbol by number, by choice or by
 * implication, writes its bytes and passes it to FinishSymbol. The state and the half-done group
 * search live in members, so a call that runs out of input resumes at the same decision. Coded
 * input needs a model first, from Setup or AdoptModel, and a table is updated only after its
 * symbol is decoded.
 */
#include "content/codec/NativeDecoder.h"

#include <cstring>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

using namespace Native;

NativeDecoder::NativeDecoder(uint32_t variant, TransientHeap* heap, WriteStream* sinkStream, Buffer* sinkBuffer,
                             uint32_t bodyChunk, bool setUpNow, uint8_t literalFlag)
    : m_variant(variant == 1 ? 1 : 0),
      m_bodyChunk(bodyChunk),
      m_literalFlag(literalFlag),
      m_heap(heap),
      m_sinkStream(sinkStream),
      m_sinkBuffer(sinkBuffer) {
    m_model.Init(m_variant, heap, bodyChunk, literalFlag);
    if (setUpNow) Setup();
}

NativeDecoder::~NativeDecoder() { Release(); }

bool NativeDecoder::Setup() {
    m_raw = false;
    m_coderStarted = false;
    m_forceLookup = false;
    m_state = kBetween;
    m_model.Init(m_variant, m_heap, m_bodyChunk, m_literalFlag);
    return m_model.Setup();
}

void NativeDecoder::Release() { m_model.Release(); }

// Any message in progress is abandoned. m_variant stays as constructed, so the adopted model has
// to be of the same variant.
void NativeDecoder::AdoptModel(NativeModel* model) {
    m_model.Release();
    model->MoveTo(&m_model);
    m_raw = false;
    m_coderStarted = false;
    m_forceLookup = false;
    m_state = kBetween;
}

// ---------------------------------------------------------------- output

void NativeDecoder::Write(const uint8_t* data, uint32_t n, bool final) {
    // A disabled sink drops the bytes, but they are still counted and the model still advances.
    if (m_sinkEnabled) {
        // The stream is called even for zero bytes, because an empty write can carry the final
        // flag.
        if (m_sinkStream) {
            int32_t written = 0;
            m_sinkStream->BatchWrite(reinterpret_cast<const char*>(data), int32_t(n), final, &written);
        } else if (m_sinkBuffer && n > 0) {
            m_sinkBuffer->Append(reinterpret_cast<const char*>(data), int32_t(n));
        }
    }
    m_outCount += int32_t(n);
}

void NativeDecoder::Flush() {
    if (m_staged == 0) return;
    Write(m_stage, m_staged, false);
    m_staged = 0;
}

void NativeDecoder::Emit(const uint8_t* data, uint32_t n, bool final) {
    Flush();
    Write(data, n, final);
}

void NativeDecoder::OutputTail(uint16_t b) {
    const RuleNode* x = m_model.Node(b);
    // In variant 1 a node's expansion begins with the byte already output, so after "a" a node for
    // "ab" adds just "b". The length test keeps an empty expansion from wrapping the unsigned
    // subtraction.
    uint32_t skip = m_variant == 1 && x->expansionLength > 0 ? 1 : 0;
    Output(x->expansion + skip, x->expansionLength - skip);
}

void NativeDecoder::Output(const uint8_t* data, uint32_t n) {
    while (n > 0) {
        if (m_staged == kStageSize) Flush();
        // With 4000 bytes staged and 200 to add, 96 fill the stage, it is flushed, and the other
        // 104 start the next one.
        uint32_t take = kStageSize - m_staged < n ? kStageSize - m_staged : n;
        std::memcpy(m_stage + m_staged, data, take);
        m_staged += take;
        data += take;
        n -= take;
    }
}

// ---------------------------------------------------------------- steps

int NativeDecoder::Step(const uint16_t* cum, int n, int* symbol, int32_t* consumed, int withoutRenormalising,
                        bool ordered) {
    // Every step starts from a snapshot; consumed stops at the step that runs out of input.
    m_coder.Save();
    *consumed = m_coder.Position();
    // Consumed was set before this call, so whole bytes taken by a failed attempt are presented
    // again, while bits buffered by earlier steps come back with the snapshot.
    NativeArithmeticDecoder::Result r = m_coder.Decode(cum, n, symbol, withoutRenormalising, ordered);
    if (r == NativeArithmeticDecoder::kNeedMore) m_coder.Restore();
    return int(r);
}

// ---------------------------------------------------------------- decode call

int NativeDecoder::Decode(const uint8_t* data, int32_t length, bool final, int32_t* consumed) {
    m_in = data;
    m_inLen = data && length > 0 ? length : 0;
    m_outCount = 0;
    m_final = final;
    m_coder.SetInput(data, m_inLen, final);
    *consumed = 0;
    int status = Run(consumed);
    // Runs after a failure too, so bytes decoded before it still reach the sink and the stage is
    // empty between calls.
    Flush();
    // Raw data has no end mark, so its message is counted when the final input arrives.
    if (final && m_raw) m_model.CountRawMessage();
    return status;
}

int NativeDecoder::Run(int32_t* consumed) {
    if (m_raw) {
        Emit(m_in, uint32_t(m_inLen), m_final);
        *consumed = m_inLen;
        return 1;
    }
    if (!m_coderStarted && m_inLen == 0) {
        if (m_final) Emit(nullptr, 0, true);
        return 1;
    }
    // Start reads 16 bits and the opening literal can shift in up to 16 more, and neither is
    // resumable, so four bytes must be present. Consumed stays 0 and the caller offers the short
    // slice again.
    if (m_inLen <= 3 && !m_final) return 1;
    if (!m_model.IsSetUp()) return 0;

    if (m_model.MessageRuleEmpty()) {
        if (!m_model.MakeMessageRule()) return 0;
        if (m_coder.Start() != NativeArithmeticDecoder::kDone) return 0;
        m_coderStarted = true;
        m_ctx = 0;
        m_prev = 0;
        m_a = 0;
        m_c = 0;
        m_forceLookup = false;
        if (m_variant == 1) {
            // A message of variant 1 opens with its first byte as a literal.
            int s;
            LiteralTable* lit = m_model.Literal();
            if (m_coder.Decode(lit->cum, 256, &s) != NativeArithmeticDecoder::kDone) return 0;
            FrequencyUpdate(lit->freq, lit->cum, 256, s);
            uint8_t x = uint8_t(s - 1);
            Output(&x, 1);
            m_a = x;
            m_c = x;
        }
        m_state = kBetween;
    }

    for (;;) {
        int s;
        int r;
        switch (m_state) {
        case kBetween:
        case kControl: {
            m_state = kControl;
            ControlTable* t = m_model.Control(m_ctx);
            r = Step(t->cum, 4, &s, consumed, 4);
            if (r == 0) return 1;
            if (r < 0) return 0;
            const uint16_t v = uint16_t(s - 1);
            if (v == 2) {
                Emit(nullptr, 0, m_final);
                if (!m_model.EndMessage()) return 0;
                m_coderStarted = false;
                m_state = kBetween;
                *consumed = m_inLen;  // whatever follows the end of a message in the same call is dropped
                return 1;
            }
            // Symbol 4 was decoded without renormalisation, so the value register still holds the
            // 16 bits written after it. Bits left in the buffer are padding, and Position is the
            // first raw byte.
            if (v == 3) {
                m_raw = true;
                Emit(m_in + m_coder.Position(), uint32_t(m_inLen - m_coder.Position()), m_final);
                *consumed = m_inLen;
                m_model.Release();
                m_state = kBetween;
                return 1;
            }
            FrequencyUpdate(t->freq, t->cum, 4, s);
            // v is 0 or 1 here, so the context is the last six control values: 37 (100101)
            // followed by 1 gives 75 & 63 = 11 (001011).
            m_ctx = (2 * m_ctx + v) & 63;
            m_cur = v;
            if (v == 0) {
                m_lo = 0;
                m_n = m_model.Numbers(m_c)->groups;
                m_state = m_n > 1 ? kSplit : kGroupSymbol;
            } else if (m_prev != 0 && m_model.BelowLimit()) {
                // The repeat goes on: the symbol is implied by a's first entry.
                const RuleNode* A = m_model.SymbolNode(m_a);
                if (!A || A->digramCount == 0) return 0;
                uint16_t b = A->digrams[0].second;
                OutputTail(b);
                if (!FinishSymbol(b)) return 0;
            } else {
                m_state = kChoice;
            }
            break;
        }
        case kSplit: {
            NumberModel* nm = m_model.Numbers(m_c);
            // Each decision halves the search at t. From lo 0 and n 5 with t 4, symbol 1 keeps
            // groups 0 to 3 and symbol 2 leaves group 4 alone. Both members change only after a
            // decoded step, so a resumed call repeats just the unfinished split.
            while (m_n > 1) {
                uint32_t t = SplitPoint(m_lo, m_n);
                SplitTable* st = &nm->split[t - 1];
                r = Step(st->cum, 2, &s, consumed);
                if (r == 0) return 1;
                if (r < 0) return 0;
                FrequencyUpdate(st->freq, st->cum, 2, s);
                if (s == 1) {
                    m_n = t - m_lo;
                } else {
                    // The new count uses the old m_lo, so it must be computed before m_lo moves.
                    m_n = m_lo + m_n - t;
                    m_lo = t;
                }
            }
            m_state = kGroupSymbol;
            break;
        }
        case kGroupSymbol: {
            NumberModel* nm = m_model.Numbers(m_c);
            GroupTable* g = &nm->group[m_lo];
            r = Step(g->cum, 16, &s, consumed);
            if (r == 0) return 1;
            if (r < 0) return 0;
            FrequencyUpdate(g->freq, g->cum, 16, s);
            // Sixteen numbers per group: group 2 with symbol 5 gives 32 + 5 - 1 = 36.
            const uint32_t N = 16 * m_lo + uint32_t(s) - 1;
            uint16_t b;
            if (m_variant == 0) {
                if (N >= 256u + m_model.Created() || !m_model.Node(N)) return 0;
                b = uint16_t(N);
                OutputTail(b);
            } else if (N > 0) {
                // Number 0 announces a literal and is included in count, so a count of 3 admits
                // numbers 1 and 2, stored at nodes[0] and nodes[1].
                if (N >= nm->count) return 0;
                b = nm->nodes[N - 1];
                OutputTail(b);
            } else {
                m_state = kLiteral;
                break;
            }
            if (!FinishSymbol(b)) return 0;
            break;
        }
        case kLiteral: {
            LiteralTable* lit = m_model.Literal();
            r = Step(lit->cum, 256, &s, consumed);
            if (r == 0) return 1;
            if (r < 0) return 0;
            FrequencyUpdate(lit->freq, lit->cum, 256, s);
            const uint8_t x = uint8_t(s - 1);
            Output(&x, 1);
            // At the limit no node is made and the plain byte is appended as the symbol.
            uint16_t b = x;
            if (m_model.BelowLimit()) {
                int32_t id = m_model.MakeTwoByteNode(m_c, x);
                if (id < 0 || !m_model.CountTwoByteNode(m_c, uint16_t(id))) return 0;
                b = uint16_t(id);
                // The encoder entered this digram before it counted the node; the lookup
                // after the append is skipped at the limit, so it is made here.
                if (!m_model.BelowLimit()) m_forceLookup = true;
            }
            if (!FinishSymbol(b)) return 0;
            break;
        }
        case kChoice: {
            uint16_t* cum;
            uint32_t* entryOf;
            if (!m_model.SymbolNode(m_a)) return 0;
            // The table is rebuilt when a step resumes; nothing in the model changes between the
            // attempts, so the same decision is redone. Its rows need not match digram positions,
            // hence entryOf.
            int32_t m = m_model.BuildChoiceTable(m_a, &cum, &entryOf);
            if (m <= 0 || cum[0] == 0) return 0;
            r = Step(cum, m, &s, consumed, 0, m_model.ChoiceTableOrdered());
            if (r == 0) return 1;
            if (r < 0) return 0;
            uint16_t b = m_model.Node(m_a)->digrams[entryOf[s - 1]].second;
            RuleNode* x = m_model.Node(b);
            x->weight = uint16_t(x->weight + 1);
            OutputTail(b);
            if (!FinishSymbol(b)) return 0;
            break;
        }
        default:
            return 0;
        }
    }
}

// After b's bytes went out: append it, keep the grammar in step, move on.
bool NativeDecoder::FinishSymbol(uint16_t b) {
    if (!m_model.Append(b)) return false;
    RuleNode* M = m_model.MessageRule();
    if (M->length > 1 && (m_model.BelowLimit() || m_forceLookup)) {
        DigramMatch match;
        int found = m_model.Lookup(&match, true);
        if (found < 0) return false;
        // A match changes the grammar only under control value 1. Controls 0, 1, 1, 1 create a
        // rule at the first 1 and extend it at the next two, provided each lookup finds a match.
        if (found == 1 && !m_forceLookup && m_cur == 1) {
            if (m_prev == 0) {
                uint16_t rule;
                if (!m_model.CreateRule(match, &rule)) return false;
            } else if (!m_model.ExtendRule(match)) {
                return false;
            }
        }
    }
    m_forceLookup = false;
    m_prev = m_cur;
    const RuleNode* x = m_model.Node(b);
    m_c = x->expansionLength ? x->expansion[x->expansionLength - 1] : 0;
    // Creating or extending a rule may have replaced the tail, so m_a is read from the message
    // rule now instead of being taken from b.
    M = m_model.MessageRule();
    m_a = M->body[M->length - 1];
    m_state = kBetween;
    return true;
}
