/*
 * Turns a bit string, lent one segment at a time, into binary decisions or symbols by narrowing an
 * interval held in 16-bit registers. SetInput must come before Init, which rewinds to the start of
 * the segment and loads its first bits; DecodeBit or DecodeSymbol then narrows by the caller's
 * counts and refills through TakeBit. When a refill finds no bit in a non-final segment, m_pending
 * records that the narrowing is done, so the repeated call only completes the shifts.
 */
#include "content/images/ArithmeticDecoder.h"

#include "common/core/LogRouter.h"

// m_current and m_bitsLeft are left alone, so bits still unread in the last byte come out before
// those of the new segment.
void ArithmeticDecoder::SetInput(const uint8_t* data, uint32_t length, bool final) {
    m_segment = data;
    m_length = data ? length : 0;
    m_position = 0;
    m_final = final ? 1 : 0;
}

int ArithmeticDecoder::TakeBit() {
    if (m_bitsLeft == 0) {
        if (m_position < m_length) {
            m_current = m_segment[m_position++];
        } else if (!m_final) {
            return -1;
        } else {
            // Past the end the last real byte repeats; the count stays above the
            // limit once it got there, so every later read fails too.
            if (m_padding > kMaxPadding) return -2;
            // With the limit at 14, fourteen repeats give 112 extra bits; the fifteenth attempt
            // fails.
            if (++m_padding > kMaxPadding) return -2;
        }
        m_bitsLeft = 8;
    }
    --m_bitsLeft;
    return (m_current >> m_bitsLeft) & 1;
}

void ArithmeticDecoder::Init(const ArithmeticDecoderInit* init) {
    m_mode = init->mode;
    m_limit = init->limit;
    const uint8_t p = init->precision;
    m_half = static_cast<uint16_t>(1u << (p - 1));
    m_quarter = static_cast<uint16_t>(1u << (p - 2));
    if (m_mode == 0) {
        m_r0 = m_half;
        m_r1 = 0;
    } else {
        m_r0 = 0xFFFF;
        m_r1 = 0;
        m_r2 = 0;
    }
    m_position = 0;
    m_padding = 0;
    m_current = 0;
    m_bitsLeft = 0;
    m_pending = 0;
    if (!m_segment) {
        ENGINE_LOG_TAG(kLogError, "ArithDec", "Error initializing ArithmeticDecoder: Invalid data segment");
        return;
    }
    uint16_t& value = m_mode == 0 ? m_r1 : m_r2;
    for (uint8_t i = 0; i < p; ++i) {
        const int bit = TakeBit();
        value = static_cast<uint16_t>(value << 1);
        if (bit < 0) {
            ENGINE_LOG_TAG(kLogError, "ArithDec", "Error initializing ArithmeticDecoder: %d", bit);
            continue;
        }
        value = static_cast<uint16_t>(value + bit);
    }
}

uint32_t ArithmeticDecoder::DecodeBit(const uint32_t counts[2], uint32_t* bit) {
    // m_r0 is the range R, m_r1 the value V; the interval is [0, R).
    if (m_pending) {
        *bit = m_last;
    } else {
        if (!counts) return kError;
        const uint32_t c0 = counts[0], c1 = counts[1];
        if (c0 == 0) return kError;
        // The less probable bit takes the upper slice, and a tie makes it 1. R = 32768 with counts
        // {3, 1} gives r = 8192 and mpsPart = 24576: V below 24576 means 0, otherwise V drops by
        // 24576 and two doublings bring R back to 32768.
        const uint32_t lps = c0 < c1 ? 0 : 1;
        const uint32_t n = lps == 0 ? c0 : c1;
        const uint32_t r = static_cast<uint32_t>(m_r0) * n / (c0 + c1);
        const uint32_t mpsPart = m_r0 - r;
        uint32_t b;
        if (m_r1 < mpsPart) {
            b = 1 - lps;
            m_r0 = static_cast<uint16_t>(mpsPart);
        } else {
            b = lps;
            m_r1 = static_cast<uint16_t>(m_r1 - mpsPart);
            m_r0 = static_cast<uint16_t>(r);
        }
        *bit = b;
        m_last = b;
    }
    while (m_r0 <= m_quarter) {
        const int t = TakeBit();
        if (t == -1) {
            m_pending = 1;
            return kNeedInput;
        }
        if (t < 0) return kError;
        m_r0 = static_cast<uint16_t>(m_r0 << 1);
        m_r1 = static_cast<uint16_t>((m_r1 << 1) + t);
    }
    m_pending = 0;
    return kDecided;
}

uint32_t ArithmeticDecoder::DecodeSymbol(const uint16_t* cum, uint32_t* symbol) {
    // m_r0 high, m_r1 low, m_r2 code; all arithmetic unsigned 32-bit, registers 16-bit.
    uint32_t high = m_r0, low = m_r1, code = m_r2;
    // A resumed call finishes the shift that waited for its bit.
    bool shiftDue = m_pending != 0;
    // *symbol is written only before the first wait, so the caller must keep it unchanged for the
    // resumed call.
    if (!shiftDue) {
        const uint32_t range = high - low + 1;
        const uint32_t total = cum[0];
        // The target falls in 0..total-1, and since cum[n] is 0 the walk below stops by n. Symbol
        // 1 owns the top of the interval: with cum {2, 1, 0} over the full range, code 0x8000
        // gives target 1 and k = 1.
        const uint32_t target = ((code - low + 1) * total - 1) / range;
        uint32_t k = 1;
        while (cum[k] > target) ++k;
        *symbol = k;
        m_last = k;
        high = (low + range * cum[k - 1] / total - 1) & 0xFFFF;
        low = (low + range * cum[k] / total) & 0xFFFF;
    }
    for (;;) {
        if (!shiftDue) {
            if ((high ^ low) & 0x8000) {
                if (!(low & 0x4000) || (high & 0x4000)) break;
                // The interval straddles the middle: drop the second bit.
                code ^= 0x4000;
                low &= 0x3FFF;
                high |= 0x4000;
            }
        }
        // A resumed call skips the tests above because a straddle has already cleared the second
        // bit of low; testing again would leave the loop without the shift that is still owed.
        shiftDue = false;
        const int t = TakeBit();
        if (t < 0) {
            m_r0 = static_cast<uint16_t>(high);
            m_r1 = static_cast<uint16_t>(low);
            m_r2 = static_cast<uint16_t>(code);
            if (t == -1) {
                m_pending = 1;
                return kNeedInput;
            }
            return kError;
        }
        low = (low << 1) & 0xFFFF;
        high = ((high << 1) + 1) & 0xFFFF;
        code = ((code << 1) + static_cast<uint32_t>(t)) & 0xFFFF;
    }
    m_r0 = static_cast<uint16_t>(high);
    m_r1 = static_cast<uint16_t>(low);
    m_r2 = static_cast<uint16_t>(code);
    m_pending = 0;
    return kDecided;
}
