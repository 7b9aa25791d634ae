/*
 * Turns coding decisions into bits with two arithmetic coders, each writing to its own list of
 * bits. The binary coder may have to add a carry to bits it has already written, so the list stays
 * unpacked until the end. The symbol coder never goes back: it counts undecided bits in m_follow
 * and writes them once the next leading bit is known. Finish appends closing bits without
 * resetting the coder, so it comes once, after the last decision.
 */
#include "tools/images/ArithmeticEncoder.h"

void BitSink::Carry() {
    // Trailing ones turn to zero until a zero takes the carry: 0,1,1 becomes 1,0,0.
    for (size_t i = m_bits.size(); i-- > 0;) {
        if (m_bits[i] == 0) {
            m_bits[i] = 1;
            return;
        }
        m_bits[i] = 0;
    }
    // A carry past the first bit cannot happen: the first code bit is always 0.
}

std::vector<uint8_t> BitSink::Bytes(int fill) const {
    std::vector<uint8_t> out((m_bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < out.size() * 8; ++i) {
        const int bit = i < m_bits.size() ? m_bits[i] : (fill & 1);
        if (bit) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

namespace {
constexpr uint32_t kHalf = 0x8000;
constexpr uint32_t kQuarter = 0x4000;
}  // namespace

BinaryArithmeticEncoder::BinaryArithmeticEncoder() : m_range(kHalf) {}

void BinaryArithmeticEncoder::EncodeBit(const uint32_t counts[2], uint32_t bit) {
    const uint32_t c0 = counts[0], c1 = counts[1];
    const uint32_t lps = c0 < c1 ? 0 : 1;
    const uint32_t n = lps == 0 ? c0 : c1;
    // m_range is above 0x4000 here, so with both counts non-zero and a sum of at most 256, r is at
    // least 64. An r of zero would leave the loop below doubling zero for ever.
    const uint32_t r = m_range * n / (c0 + c1);
    if (bit != lps) {
        m_range -= r;
    } else {
        m_low += m_range - r;
        m_range = r;
        if (m_low >= 0x10000) {
            m_low -= 0x10000;
            m_out.Carry();
        }
    }
    while (m_range <= kQuarter) {
        m_out.Put((m_low >> 15) & 1);
        m_low = (m_low << 1) & 0xFFFF;
        m_range <<= 1;
    }
}

std::vector<uint8_t> BinaryArithmeticEncoder::Finish() {
    // R > 2^14, so [low, low + R) holds a whole aligned block of 2^13 values:
    // its top three bits settle every decision, whatever bits follow them.
    uint32_t v = (m_low + 0x1FFF) & ~0x1FFFu;
    // Rounding up can leave the 16-bit register: low 0xF000 gives 0x10000, which is v = 0 plus a
    // carry.
    if (v >= 0x10000) {
        v -= 0x10000;
        m_out.Carry();
    }
    for (int i = 15; i >= 13; --i) m_out.Put((v >> i) & 1);
    return m_out.Bytes(0);
}

void SymbolArithmeticEncoder::Emit(int bit) {
    m_out.Put(bit);
    for (; m_follow > 0; --m_follow) m_out.Put(!bit);
}

void SymbolArithmeticEncoder::EncodeSymbol(const uint16_t* cum, uint32_t k) {
    const uint32_t range = m_high - m_low + 1;
    const uint32_t total = cum[0];
    // m_high is set first because both lines need the old m_low.
    m_high = (m_low + range * cum[k - 1] / total - 1) & 0xFFFF;
    m_low = (m_low + range * cum[k] / total) & 0xFFFF;
    for (;;) {
        if (((m_high ^ m_low) & 0x8000) == 0) {
            Emit((m_high >> 15) & 1);
        } else if ((m_low & 0x4000) && !(m_high & 0x4000)) {
            // The interval straddles the middle (low 01..., high 10...), so the bit is still open.
            // Both second bits are dropped, and Emit later writes one opposite bit for each such
            // step.
            ++m_follow;
            m_low &= 0x3FFF;
            m_high |= 0x4000;
        } else {
            break;
        }
        m_low = (m_low << 1) & 0xFFFF;
        m_high = ((m_high << 1) + 1) & 0xFFFF;
    }
}

std::vector<uint8_t> SymbolArithmeticEncoder::Finish() {
    // Two bits pick a quarter inside [low, high]; anything may follow them.
    ++m_follow;
    Emit(m_low >= kQuarter ? 1 : 0);
    return m_out.Bytes(0);
}
