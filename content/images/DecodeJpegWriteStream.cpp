/*
 * Rebuilds a baseline JPEG from a compact body. Write reads a 13-byte fixed header and a variable
 * header with sampling factors and quantization tables, writes the JPEG headers, then lets
 * DecodeBlocks decode coefficients in MCU order and hand each block to EncodeBlock. The header
 * selects one of two context models, and both predict from the block above through m_columns and
 * from the block before it in the row through m_rows. Any decision may run out of input, so
 * everything a half-decoded block needs is kept in members.
 */
#include "content/images/DecodeJpegWriteStream.h"

#include <cstring>

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"

namespace {

constexpr uint32_t kMaxWidth = 65535;
// Largest unary values the baseline categories allow: a DC step between two
// values of at most 2047 in magnitude, AC values up to 1023, runs up to 16.
constexpr uint32_t kMaxDcStep = 4095;
// These limits also end the unary loops on corrupt data, which could otherwise go on counting.
constexpr uint32_t kMaxAcMagnitude = 1023;
constexpr uint32_t kMaxRun = 16;

uint32_t ReadU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Rounds up: 17 pixels over 8 give 3 blocks. The sum is 64-bit so that it cannot wrap for the
// sizes used here.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Per zigzag position: the run-level sign context base, the significance-map
// category, and the zigzag index of the neighbour to the left and above inside
// the block (64 when there is none).
struct PositionInfo {
    uint8_t runLevelSignBase;
    uint8_t category;
    uint8_t left, above;
};

struct PositionTable {
    PositionInfo at[64];
    PositionTable() {
        for (int k = 0; k < 64; ++k) {
            const int n = kJpegZigzagToNatural[k];
            const int r = n / 8, c = n % 8;
            PositionInfo& p = at[k];
            p.left = c > 0 ? kJpegNaturalToZigzag[n - 1] : 64;
            p.above = r > 0 ? kJpegNaturalToZigzag[n - 8] : 64;
            // Positions 1, 5, 6 and 14 are the first four AC places of the top row, and 2, 3, 9
            // and 10 those of the left column. Each group owns nine contexts, 33 to 41, 42 to 50
            // and 51 to 59, one for each pair of neighbour signs.
            p.runLevelSignBase = (k == 1 || k == 5 || k == 6 || k == 14) ? 33 : (k == 2 || k == 3 || k == 9 || k == 10) ? 42 : 51;
            if (k == 1) p.category = 1;
            else if (k == 2) p.category = 2;
            else if (k == 5 || k == 6 || k == 14) p.category = 3;
            else if (k == 3 || k == 9 || k == 10) p.category = 4;
            else if (k == 4 || k == 7 || k == 8 || k == 11 || k == 12 || k == 13 || k == 17 || k == 18) p.category = 5;
            else p.category = 6;
        }
    }
};
const PositionTable kPositions;

uint32_t SignificanceSignBase(uint32_t category) {
    // Same grouping as in the run-level model but with other bases, nine contexts each: 44 to 52,
    // 53 to 61 and 62 to 70.
    return (category == 1 || category == 3) ? 44 : (category == 2 || category == 4) ? 53 : 62;
}

}  // namespace

DecodeJpegWriteStream::DecodeJpegWriteStream(WriteStream* next, const ImageDecoderParams* params)
    : ImageRebuildStream(next, params, "DJpegWS") {
    Initialize();
}

DecodeJpegWriteStream::~DecodeJpegWriteStream() {
    m_heap->Free(m_columns);
}

void DecodeJpegWriteStream::Initialize() {
    m_state = kFixedHeader;
    m_bytesNeeded = 13;
    m_started = false;
    m_width = m_height = 0;
    m_components = m_adobe = m_tableKind = 0;
    m_colourCode = 0;
}

void DecodeJpegWriteStream::Emit(const uint8_t* data, int32_t length, bool final) { Put(data, length, final); }

WriteStatus DecodeJpegWriteStream::Fail(const char* why) {
    m_state = kFailed;
    return LogFailure(why);
}

// Returns the reason for a refusal, or null. On success m_variableSize is set, which Write needs
// in order to know when the next header is complete.
const char* DecodeJpegWriteStream::ReadFixedHeader(const uint8_t* p) {
    m_width = ReadU32(p);
    m_height = ReadU32(p + 4);
    m_components = p[8];
    m_adobe = p[9];
    m_colourCode = static_cast<uint16_t>(p[10] | (p[11] << 8));
    m_tableKind = p[12];
    if (m_components != 1 && m_components != 3) return "DecodeJpegWriteStream: unsupported image header";
    if (m_tableKind > 3) return "DecodeJpegWriteStream: unsupported image header";
    if (m_width < 1 || m_width > kMaxWidth || m_height < 1 || m_height > kMaxWidth)
        return "DecodeJpegWriteStream: unsupported image header";
    // A few coded bytes could claim any size: no more than a browser would show.
    if (uint64_t(m_width) * m_height > kMaxPicturePixels)
        return "DecodeJpegWriteStream: the picture claims more pixels than a browser shows";
    // Each component has two 32-bit sampling factors, and table kinds below 3 bring one 64-byte
    // quantization table for grey or two for colour. Three components of kind 0 need 24 + 128 =
    // 152 bytes; grey with kind 3 needs 8.
    m_variableSize = 8u * m_components + (m_tableKind < 3 ? 64u * (m_components == 3 ? 2 : 1) : 0);
    return nullptr;
}

bool DecodeJpegWriteStream::ReadVariableHeader(const uint8_t* p) {
    // Everything is checked before anything is allocated or written.
    m_maxH = m_maxV = 1;
    uint32_t blocksPerMcu = 0;
    for (uint32_t i = 0; i < m_components; ++i) {
        Component& c = m_comp[i];
        c.h = ReadU32(p + 8 * i);
        c.v = ReadU32(p + 8 * i + 4);
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 2) return false;
        if (m_components == 1 && (c.h != 1 || c.v != 1)) return false;
        blocksPerMcu += c.h * c.v;
        if (c.h > m_maxH) m_maxH = c.h;
        if (c.v > m_maxV) m_maxV = c.v;
        c.tableClass = i == 0 ? 0 : 1;
    }
    // Baseline JPEG allows at most 10 blocks in an interleaved MCU: factors 2x2, 1x1 and 1x1 make
    // 6, and 4x2 with two 1x1 just reaches 10.
    if (blocksPerMcu > 10) return false;
    for (uint32_t i = 0; i < m_components; ++i) {
        Component& c = m_comp[i];
        // A width of 17 with h = 2 and m_maxH = 2 gives 34 / 16, rounded up to 3 blocks in 2 MCU
        // columns, so the last column has 1 real block. When the division leaves no remainder, the
        // last column is full.
        c.blocksWide = CeilDiv(uint64_t(c.h) * m_width, 8ull * m_maxH);
        c.blocksHigh = CeilDiv(uint64_t(c.v) * m_height, 8ull * m_maxV);
        c.lastColumnBlocks = c.blocksWide % c.h ? c.blocksWide % c.h : c.h;
        c.lastRowBlocks = c.blocksHigh % c.v ? c.blocksHigh % c.v : c.v;
        // Column records are laid out with the first component's width for all components, so a
        // wider one would index into its neighbour's records or past the end.
        if (c.blocksWide > m_comp[0].blocksWide) return false;
    }
    m_mcuColumns = CeilDiv(m_width, 8ull * m_maxH);
    m_mcuRows = CeilDiv(m_height, 8ull * m_maxV);
    const uint8_t* q = p + 8 * m_components;
    for (uint32_t t = 0; t < (m_components == 3 ? 2u : 1u); ++t)
        std::memcpy(m_quant[t], m_tableKind < 3 ? q + 64 * t : kJpegStandardQuant[t], 64);
    return true;
}

// Bytes not counted in *written must be presented again. A failure takes the whole input and is
// permanent; after the last block an empty write still answers WS_COMPLETE, but further data is a
// failure.
WriteStatus DecodeJpegWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    if (length < 0) length = 0;
    *written = 0;
    if (m_state == kFailed) {
        *written = length;
        return WS_FATAL;
    }
    if (m_state == kComplete) {
        if (length > 0) {
            *written = length;
            return Fail("DecodeJpegWriteStream: data after the end of the image");
        }
        return WS_COMPLETE;
    }
    if (!data && length > 0) {
        *written = length;
        return Fail(m_state == kFixedHeader
                        ? "Invalid data passed into DecodeJpegWriteStream when retrieving fixed header params"
                        : "DecodeJpegWriteStream: no data");
    }
    // The decoder wants a segment even when a final write brings no bytes.
    static const uint8_t kNoBytes[1] = {0};
    const uint8_t* in = data ? reinterpret_cast<const uint8_t*>(data) : kNoBytes;
    WriteStatus status = WS_ACCEPTED;
    int32_t consumed = 0;
    int32_t remaining = length;
    bool forced = false;
    // At the end of the body the decoder must get its turn even with nothing new to read: it can
    // finish from buffered bits and padding.
    if ((m_state == kRunLevel || m_state == kSignificance) && (final || m_input.BodyEnded())) {
        m_bytesNeeded = 0;
        forced = true;
    }

    bool unfinished = false;  // the coefficients go on once the rest is presented
    bool stop = false;
    // Strictly greater, so a header is taken only once a byte beyond it has arrived.
    while (!stop && (remaining > m_bytesNeeded || forced)) {
        forced = false;
        switch (m_state) {
        case kFixedHeader:
            if (const char* fault = ReadFixedHeader(in + consumed)) {
                consumed = length;
                status = Fail(fault);
                stop = true;
                break;
            }
            consumed += 13;
            remaining -= 13;
            Count(13);
            m_bytesNeeded = static_cast<int32_t>(m_variableSize);
            m_state = kVariableHeader;
            break;
        case kVariableHeader: {
            if (!ReadVariableHeader(in + consumed)) {
                consumed = length;
                status = Fail("DecodeJpegWriteStream: unsupported sampling factors");
                stop = true;
                break;
            }
            m_columnCount = m_comp[0].blocksWide;
            m_heap->Free(m_columns);
            // One record for each block column of each component: the records of component i start
            // at i * m_columnCount.
            m_columns = static_cast<ColumnRecord*>(m_heap->Allocate(
                static_cast<uint32_t>(sizeof(ColumnRecord) * m_columnCount * m_components)));
            if (!m_columns) {
                consumed = length;
                status = Fail("DecodeJpegWriteStream: out of memory");
                stop = true;
                break;
            }
            JpegFrameInfo frame;
            frame.width = m_width;
            frame.height = m_height;
            frame.components = m_components;
            for (uint32_t i = 0; i < m_components; ++i) {
                frame.h[i] = static_cast<uint8_t>(m_comp[i].h);
                frame.v[i] = static_cast<uint8_t>(m_comp[i].v);
            }
            frame.adobe = m_adobe;
            frame.colourCode = m_colourCode;
            frame.quant[0] = m_quant[0];
            frame.quant[1] = m_quant[1];
            WriteHeaders(frame);
            consumed += static_cast<int32_t>(m_variableSize);
            remaining -= static_cast<int32_t>(m_variableSize);
            Count(static_cast<int32_t>(m_variableSize));
            // Asking for more than 2 bytes ensures the 16 bits that Init loads; a final write may
            // rely on padding instead.
            m_bytesNeeded = final ? 0 : 2;
            m_state = m_tableKind == 1 ? kRunLevel : kSignificance;
            m_started = false;
            m_input.Reset();
            break;
        }
        case kRunLevel:
        case kSignificance: {
            m_input.Present(&m_decoder, in + consumed, remaining, final);
            // Done once, and only after Present, because Init reads from the segment. On later
            // pieces it would throw away the registers and the learned counts.
            if (!m_started) {
                const ArithmeticDecoderInit init = {0, 256, 16};
                m_decoder.Init(&init);
                if (m_state == kRunLevel) ResetRunLevelModel();
                else ResetSignificanceModel();
                m_started = true;
            }
            const uint32_t r = DecodeBlocks();
            unfinished = r == kNeedInput || r == kPaused;
            Count(m_input.NewlyTaken(m_decoder));
            const int32_t taken = m_input.Taken(m_decoder, unfinished);
            stop = true;
            if (unfinished) {
                consumed += taken;
                m_bytesNeeded = 0;
            } else if (r == kDecoderError) {
                consumed = length;
                status = Fail("DecodeJpegWriteStream: coefficient data ended early or is corrupt");
            } else if (r == kMalformed) {
                consumed = length;
                status = Fail("DecodeJpegWriteStream: coefficient outside the baseline limits");
            } else {
                EndImage();
                if (!m_input.AllTaken(m_decoder)) {
                    consumed = length;
                    status = Fail("DecodeJpegWriteStream: data after the end of the image");
                } else {
                    consumed += taken;
                    m_state = kComplete;
                    status = WS_COMPLETE;
                }
            }
            break;
        }
        default:
            consumed = length;
            status = Fail("DecodeJpegWriteStream: bad state");
            stop = true;
            break;
        }
    }
    *written = consumed;
    if (m_state == kComplete) return WS_COMPLETE;
    if (m_state == kFailed) return WS_FATAL;
    // Tested before final, because a pause for a slow browser during the last write leaves the
    // image unfinished but not cut short.
    if (unfinished) return WS_ACCEPTED;
    if (final) {
        // A body that ends before the last block must not pass for a whole image.
        Fail("DecodeJpegWriteStream: image incomplete at the end of the body");
        return WS_FATAL;
    }
    return status;
}

void DecodeJpegWriteStream::ResetCursor() {
    for (uint32_t i = 0; i < m_components; ++i) {
        m_dcPredictor[i] = 0;
        // Counts start at {1, 1}, an even chance. Neither may reach 0, since DecodeBit refuses a
        // zero first count and a zero second count would leave that bit no range.
        for (uint32_t x = 0; x < kContexts; ++x) m_contexts[i][x][0] = m_contexts[i][x][1] = 1;
    }
    m_mcuRow = m_mcuColumn = m_c = m_j = m_b = 0;
    m_inBlock = false;
    m_resume = 0;
}

void DecodeJpegWriteStream::ResetRunLevelModel() {
    ResetCursor();
    for (uint32_t i = 0; i < m_components; ++i) {
        for (uint32_t x = 0; x < m_columnCount; ++x) {
            ColumnRecord& col = m_columns[i * m_columnCount + x];
            col.dc = 0;
            col.dcFlag = 0;
            col.r.noAc = 0;
            // A sign entry is 0 for positive, 1 for negative and 2 for no value, which is also
            // what blocks at the picture's edge see as their neighbours.
            std::memset(col.r.sign, 2, 64);
        }
        for (RowRecord& row : m_rows[i]) {
            // The row side starts at 1 and the column side at 0, so the first block of a component
            // uses context 7 - 0 - 1 = 6 for its no-AC decision.
            row.noAc = 1;
            std::memset(row.sign, 2, 64);
        }
    }
}

void DecodeJpegWriteStream::ResetSignificanceModel() {
    ResetCursor();
    for (uint32_t i = 0; i < m_components; ++i) {
        for (uint32_t x = 0; x < m_columnCount; ++x) {
            ColumnRecord& col = m_columns[i * m_columnCount + x];
            col.dc = 0;
            col.dcFlag = 0;
            std::memset(col.r.sig, 0, 64);
            std::memset(col.r.inside, 0, 64);
            std::memset(col.r.sign, 2, 64);
        }
        // The row records are set here only. DecodeBlocks does not reset them at a row's end, so
        // the first block of a row is predicted from the last real block of the component's
        // preceding pass through that record.
        for (RowRecord& row : m_rows[i]) {
            std::memset(row.sig, 0, 64);
            std::memset(row.inside, 0, 64);
            std::memset(row.sign, 2, 64);
        }
    }
}

// None of the loops sets a starting value; each index is cleared when the loop outside it steps
// on. A call after a wait or pause therefore lands on the same block.
uint32_t DecodeJpegWriteStream::DecodeBlocks() {
    for (; m_mcuRow < m_mcuRows; ++m_mcuRow, m_mcuColumn = 0) {
        const bool lastRow = m_mcuRow + 1 == m_mcuRows;
        for (; m_mcuColumn < m_mcuColumns; ++m_mcuColumn, m_c = 0) {
            const bool lastColumn = m_mcuColumn + 1 == m_mcuColumns;
            for (; m_c < m_components; ++m_c, m_j = 0) {
                const Component& c = m_comp[m_c];
                for (; m_j < c.v; ++m_j, m_b = 0) {
                    uint32_t real = 0;
                    // Number of blocks in this block row that carry coded data. It stays 0 for
                    // block rows below the picture. With 17 pixels and h = 2, the last MCU has one
                    // real block and one padding block.
                    if (!lastRow || m_j < c.lastRowBlocks) real = lastColumn ? c.lastColumnBlocks : c.h;
                    for (; m_b < c.h; ++m_b) {
                        // Between blocks the rebuilder waits while the browser is behind.
                        if (!m_inBlock && OutputBacklogged()) return kPaused;
                        if (m_b >= real) {
                            // Padding blocks fill the MCU; they change no prediction.
                            EncodeBlock(static_cast<uint8_t>(c.tableClass), m_zeroBlock);
                            continue;
                        }
                        // Skipped when a block is resumed, since clearing m_resume would start the
                        // block over with its decisions already consumed.
                        if (!m_inBlock) {
                            m_inBlock = true;
                            m_resume = 0;
                            m_column = c.h * m_mcuColumn + m_b;
                        }
                        const uint32_t r = m_state == kRunLevel ? DecodeRunLevelBlock() : DecodeSignificanceBlock();
                        if (r != kBlockDone) return r;
                        m_inBlock = false;
                        const int32_t dc = m_block[0];
                        // The decoded DC is absolute, predicted from the block above, while JPEG
                        // stores the difference from the component's previous block in scan order.
                        // After a block of 100, one of 104 is written as 4.
                        m_block[0] = dc - m_dcPredictor[m_c];
                        m_dcPredictor[m_c] = dc;
                        if (!EncodeBlock(static_cast<uint8_t>(c.tableClass), m_block)) return kMalformed;
                    }
                }
            }
        }
    }
    return kBlockDone;
}

// Decodes one bit and adapts the counts of its context. They change only after a decision, so a
// repeated call divides the range by the same numbers.
uint32_t DecodeJpegWriteStream::Decide(uint32_t context, uint32_t* bit) {
    uint32_t* counts = m_contexts[m_c][context];
    const uint32_t r = m_decoder.DecodeBit(counts, bit);
    if (r != ArithmeticDecoder::kDecided) return r;
    ++counts[*bit];
    if (counts[0] + counts[1] > 256) {
        // Halving rounds up, so a count never falls to 0: {200, 57} becomes {100, 29}.
        counts[0] = (counts[0] + 1) / 2;
        counts[1] = (counts[1] + 1) / 2;
    }
    return kBlockDone;
}

// Each decision is a resume point: its line number is stored before the call,
// and the next write jumps straight back to it. The context must be in m_ctx
// (or a constant) so that the repeated call uses the same counts.
#define DECIDE(context, bit)                                       \
    m_resume = __LINE__;                                           \
    [[fallthrough]];                                               \
    case __LINE__:                                                 \
    if ((st = Decide((context), &(bit))) != kBlockDone) return st;

// Decodes the DC as a step from the block above, then AC values as pairs of a zero run and a
// value. m_p is the last position dealt with and m_w = m_p + 1 the next one. The references to the
// records are taken afresh on each entry, while anything that must survive a wait is a member.
uint32_t DecodeJpegWriteStream::DecodeRunLevelBlock() {
    ColumnRecord& col = m_columns[m_c * m_columnCount + m_column];
    RowRecord& row = m_rows[m_c][m_j];
    uint32_t st;
    switch (m_resume) {
    case 0:
        std::memset(m_block, 0, sizeof m_block);
        // Here a 1 bit means the DC equals that of the block above. The context depends on whether
        // that block's own DC had changed, and the same context then codes the size of the step.
        m_ctx = col.dcFlag == 0 ? 2 : 1;
        DECIDE(m_ctx, m_bit)
        if (m_bit) {
            m_difference = 0;
            col.dcFlag = 0;
        } else {
            col.dcFlag = 1;
            DECIDE(0, m_sign)
            m_count = 0;
            // Unary: the bits 0, 0, 1 give 3.
            do {
                if (++m_count > kMaxDcStep) return kMalformed;
                DECIDE(m_ctx, m_bit)
            } while (!m_bit);
            m_difference = m_sign ? -static_cast<int32_t>(m_count) : static_cast<int32_t>(m_count);
        }
        col.dc += m_difference;
        m_block[0] = col.dc;

        m_p = 0;
        m_w = 1;
        m_first = true;
        while (m_w <= 63) {
            if (m_first) {
                // Contexts 5 to 7; the more neighbours lack AC values, the lower the number. A 1
                // bit ends the block with no AC values at all.
                m_ctx = 7 - col.r.noAc - row.noAc;
                DECIDE(m_ctx, m_bit)
                if (m_bit) {
                    col.r.noAc = row.noAc = 1;
                    break;
                }
                col.r.noAc = row.noAc = 0;
                m_prevMagnitude = 1;
                // A block that passed the no-AC test has at least one symbol, so the first pair
                // skips the end-of-block decision and has contexts of its own, 8 and 9.
                m_end = 9;  // unary run context of the first symbol
                DECIDE(8, m_bit)
            } else {
                // Contexts 10 to 14 ask whether the block ends, chosen by position and by whether
                // the last magnitude was 1. Adding 5 gives the zero-run flag (15 to 19) and adding
                // 10 the unary run (20 to 24). At m_p = 4 after a magnitude of 3 these are 11, 16
                // and 21.
                m_end = m_p < 6 ? 10 : m_p < 15 ? 12 : 14;
                if (m_p < 15 && m_prevMagnitude != 1) ++m_end;
                DECIDE(m_end, m_bit)
                if (m_bit) break;
                m_ctx = m_end + 5;
                DECIDE(m_ctx, m_bit)
                m_end += 10;
            }
            m_first = false;
            m_run = 0;
            if (!m_bit) {
                m_ctx = m_end;
                do {
                    if (++m_run > kMaxRun) return kMalformed;
                    DECIDE(m_ctx, m_bit)
                } while (!m_bit);
            }
            // A run of 16 stands for sixteen zeros without a value, so no sign or magnitude
            // follows and the loop asks again for the end of the block.
            if (m_run == 16) {
                if (m_p + 16 > 63) return kMalformed;
                for (uint32_t i = m_p + 1; i <= m_p + 16; ++i) row.sign[i] = col.r.sign[i] = 2;
                m_p += 16;
                m_w += 16;
                continue;
            }
            // The value comes after the run and must still lie inside the block; the check
            // precedes the writes that use the position as an index.
            if (m_p + m_run + 1 > 63) return kMalformed;
            for (uint32_t i = m_p + 1; i <= m_p + m_run; ++i) row.sign[i] = col.r.sign[i] = 2;
            m_p += m_run + 1;
            // Both entries still hold the neighbours' signs for this position. At position 1, a
            // negative value in the row record and a positive one in the column record give 33 + 3
            // + 0 = 36.
            m_ctx = 3u * row.sign[m_p] + col.r.sign[m_p] + kPositions.at[m_p].runLevelSignBase;
            DECIDE(m_ctx, m_sign)
            row.sign[m_p] = col.r.sign[m_p] = static_cast<uint8_t>(m_sign);
            // A 1 bit means magnitude 1. Otherwise contexts 29 to 32 count on from 1, so the
            // result is at least 2.
            m_ctx = m_p < 3 ? 25 : m_p < 6 ? 26 : (m_p < 15 && m_run < 3) ? 27 : 28;
            DECIDE(m_ctx, m_bit)
            m_count = 1;
            if (!m_bit) {
                m_ctx += 4;
                m_count = 1;
                do {
                    if (++m_count > kMaxAcMagnitude) return kMalformed;
                    DECIDE(m_ctx, m_bit)
                } while (!m_bit);
            }
            m_block[m_p] = m_sign ? -static_cast<int32_t>(m_count) : static_cast<int32_t>(m_count);
            m_prevMagnitude = m_count;
            m_w = m_p + 1;
        }
        // Positions after the last value lose their old signs, or the next blocks would be
        // predicted from values this block does not have.
        for (uint32_t i = m_w; i <= 63; ++i) row.sign[i] = col.r.sign[i] = 2;
        m_resume = 0;
        return kBlockDone;
    default:
        return kMalformed;
    }
}

// Decodes the DC step, then alternates between asking whether more values follow and scanning a
// significance map to the next nonzero one, whose sign and magnitude come at once. m_k is the
// position under test throughout.
uint32_t DecodeJpegWriteStream::DecodeSignificanceBlock() {
    ColumnRecord& col = m_columns[m_c * m_columnCount + m_column];
    RowRecord& row = m_rows[m_c][m_j];
    uint32_t st;
    switch (m_resume) {
    case 0:
        std::memset(m_block, 0, sizeof m_block);
        // Contexts 12 to 14, by how many of the two neighbours had a DC step. The sense is
        // opposite to the run-level model: a 1 bit says that the DC changes.
        m_ctx = 12u + row.sig[0] + col.r.sig[0];
        DECIDE(m_ctx, m_bit)
        if (!m_bit) {
            m_difference = 0;
            row.sig[0] = col.r.sig[0] = 0;
        } else {
            row.sig[0] = col.r.sig[0] = 1;
            DECIDE(39, m_sign)
            m_count = 0;
            do {
                if (++m_count > kMaxDcStep) return kMalformed;
                DECIDE(40, m_bit)
            } while (!m_bit);
            m_difference = m_sign ? -static_cast<int32_t>(m_count) : static_cast<int32_t>(m_count);
        }
        col.dc += m_difference;
        m_block[0] = col.dc;

        m_k = 1;
        for (;;) {
            // inside[i] is 1 when a neighbour's coded part reached position i, so blocks of
            // similar length make this decision cheap. A 0 bit ends the block before m_k.
            m_ctx = (m_k == 1 ? 0u : m_k == 2 ? 3u : m_k < 15 ? 6u : 9u) + row.inside[m_k] + col.r.inside[m_k];
            DECIDE(m_ctx, m_bit)
            if (!m_bit) {
                // With the last value at 5, m_k is 6 here: positions 1 to 5 are marked as inside,
                // and 6 to 63 are cleared for the next neighbours.
                for (uint32_t i = 1; i < m_k; ++i) row.inside[i] = col.r.inside[i] = 1;
                for (uint32_t i = m_k; i <= 63; ++i) {
                    row.inside[i] = col.r.inside[i] = 0;
                    row.sig[i] = col.r.sig[i] = 0;
                    row.sign[i] = col.r.sign[i] = 2;
                }
                break;
            }
            for (;;) {
                {
                    // The extra braces end the scope of these constants before DECIDE, whose case
                    // label may not be jumped to past an initialization. The decision also has to
                    // stay outside the inner switch, or its label would belong to that one.
                    const PositionInfo& pos = kPositions.at[m_k];
                    // s0 counts the neighbouring blocks that have a value at this position. The
                    // left and above flags describe the current block instead: those places come
                    // earlier in zigzag order, so row.sig has already been overwritten with this
                    // block's flags.
                    const uint32_t s0 = row.sig[m_k] + col.r.sig[m_k];
                    const uint32_t left = pos.left < 64 ? row.sig[pos.left] : 0;
                    const uint32_t above = pos.above < 64 ? row.sig[pos.above] : 0;
                    switch (pos.category) {
                    case 1: m_ctx = 15 + s0; break;
                    case 2: m_ctx = 18 + s0; break;
                    case 3: m_ctx = 21 + s0 + left; break;
                    case 4: m_ctx = 25 + s0 + above; break;
                    case 5: m_ctx = 29 + s0 + left + above; break;
                    default: m_ctx = 34 + s0 + left + above; break;
                    }
                }
                DECIDE(m_ctx, m_bit)
                row.sig[m_k] = col.r.sig[m_k] = static_cast<uint8_t>(m_bit);
                if (m_bit) break;
                row.sign[m_k] = col.r.sign[m_k] = 2;
                // The map promised a value at or before 63.
                if (m_k == 63) return kMalformed;
                ++m_k;
            }
            // The sign context uses the neighbours' signs before they are replaced; for m_k = 1
            // with no value in either neighbour it is 44 + 6 + 2 = 52.
            m_ctx = 3u * row.sign[m_k] + col.r.sign[m_k] + SignificanceSignBase(kPositions.at[m_k].category);
            DECIDE(m_ctx, m_sign)
            row.sign[m_k] = col.r.sign[m_k] = static_cast<uint8_t>(m_sign);
            {
                const uint32_t category = kPositions.at[m_k].category;
                m_ctx = category <= 2 ? 41 : category <= 5 ? 42 : 43;
            }
            // Unlike the run-level model there is no separate flag for magnitude 1: the unary
            // count starts at 0 and a first bit of 1 gives 1.
            m_count = 0;
            do {
                if (++m_count > kMaxAcMagnitude) return kMalformed;
                DECIDE(m_ctx, m_bit)
            } while (!m_bit);
            m_block[m_k] = m_sign ? -static_cast<int32_t>(m_count) : static_cast<int32_t>(m_count);
            // Nothing can follow position 63, so no end decision is coded, and the inside marks
            // that it would have set are written here.
            if (m_k == 63) {
                for (uint32_t i = 1; i <= 63; ++i) row.inside[i] = col.r.inside[i] = 1;
                break;
            }
            ++m_k;
        }
        m_resume = 0;
        return kBlockDone;
    default:
        return kMalformed;
    }
}

#undef DECIDE
