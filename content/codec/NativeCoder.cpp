#include "content/codec/NativeCoder.h"

#include "content/codec/NativeModel.h"

using namespace Native;

namespace {
constexpr int32_t kExtraBits = 14;
}

// ---------------------------------------------------------------- encoder

void NativeArithmeticEncoder::Start() {
    m_low = 0;
    m_high = 0xFFFF;
    m_pending = 0;
    m_byte = 0;
    m_free = 8;
}

void NativeArithmeticEncoder::PutBit(int bit) {
    // Each bit enters at bit 7 while the byte moves right: the first bit ends at bit 0.
    m_byte = (m_byte >> 1) | (uint32_t(bit) << 7);
    if (--m_free == 0) {
        m_put(m_owner, uint8_t(m_byte));
        m_byte = 0;
        m_free = 8;
    }
}

void NativeArithmeticEncoder::BitPlusPending(int bit) {
    PutBit(bit);
    for (; m_pending > 0; --m_pending) PutBit(!bit);
}

void NativeArithmeticEncoder::Encode(const uint16_t* cum, int s, bool renormalise) {
    const int64_t range = int64_t(m_high) - m_low + 1;
    m_high = int32_t(m_low + (range * cum[s - 1]) / cum[0] - 1);
    m_low = int32_t(m_low + (range * cum[s]) / cum[0]);
    if (!renormalise) return;
    for (;;) {
        if (m_high < kHalf) {
            BitPlusPending(0);
        } else if (m_low >= kHalf) {
            BitPlusPending(1);
            m_low -= kHalf;
            m_high -= kHalf;
        } else if (m_low >= kFirstQuarter && m_high < kThirdQuarter) {
            ++m_pending;
            m_low -= kFirstQuarter;
            m_high -= kFirstQuarter;
        } else {
            break;
        }
        m_low = 2 * m_low;
        m_high = 2 * m_high + 1;
    }
}

int NativeArithmeticEncoder::FinishMessage() {
    ++m_pending;
    BitPlusPending(m_low >= kFirstQuarter ? 1 : 0);
    int padding = m_free;
    m_put(m_owner, uint8_t(m_byte >> m_free));
    m_byte = 0;
    m_free = 8;
    return padding;
}

void NativeArithmeticEncoder::FinishForRaw() {
    for (int i = 15; i >= 0; --i) {
        int bit = (m_low >> i) & 1;
        if (i == 15) BitPlusPending(bit);
        else PutBit(bit);
    }
    if (m_free < 8) m_put(m_owner, uint8_t(m_byte >> m_free));
    m_byte = 0;
    m_free = 8;
}

// ---------------------------------------------------------------- decoder

void NativeArithmeticDecoder::SetInput(const uint8_t* data, int32_t length, bool final) {
    m_in = data;
    m_pos = 0;
    m_len = data && length > 0 ? length : 0;
    m_final = final;
}

int NativeArithmeticDecoder::NextBit() {
    if (m_bitsLeft == 0) {
        if (m_pos < m_len) {
            m_bitBuf = m_in[m_pos++];
            m_lastByte = uint8_t(m_bitBuf);
            m_bitsLeft = 8;
        } else if (m_final && m_extra < kExtraBits) {
            ++m_extra;
            return (m_lastByte >> 7) & 1;
        } else {
            return -1;
        }
    }
    int bit = int(m_bitBuf & 1);
    m_bitBuf >>= 1;
    --m_bitsLeft;
    return bit;
}

NativeArithmeticDecoder::Result NativeArithmeticDecoder::Start() {
    m_bitsLeft = 0;
    m_extra = 0;
    m_low = 0;
    m_high = 0xFFFF;
    m_value = 0;
    for (int i = 0; i < 16; ++i) {
        int bit = NextBit();
        if (bit < 0) return kNeedMore;
        m_value = (m_value << 1) | bit;
    }
    return kDone;
}

NativeArithmeticDecoder::Result NativeArithmeticDecoder::Decode(const uint16_t* cum, int n, int* symbol,
                                                                int withoutRenormalising, bool ordered) {
    const uint32_t total = cum[0];
    if (total == 0 || m_high < m_low) return kMalformed;
    // Only malformed input leaves the code value outside its interval (no symbol's
    // interval could hold it). Inside it, every product below fits 32 bits: the range is
    // at most 65536, a sum at most 65535.
    if (m_value < m_low || m_value > m_high) return kMalformed;
    const uint32_t range = uint32_t(m_high - m_low) + 1;
    const uint32_t target = ((uint32_t(m_value - m_low) + 1) * total - 1) / range;
    // The first s below n whose sum above it is at most the target, else n.
    int s = 1;
    if (ordered) {
        for (int last = n; s < last;) {
            const int mid = (s + last) / 2;
            if (cum[mid] > target)
                s = mid + 1;
            else
                last = mid;
        }
    } else {
        while (s < n && cum[s] > target) ++s;
    }
    const int64_t high = int64_t(m_low) + int64_t((range * cum[s - 1]) / total) - 1;
    const int64_t low = int64_t(m_low) + int64_t((range * cum[s]) / total);
    // Only malformed input (or a wrapped table) leaves the code value outside its interval.
    if (high < low || m_value < low || m_value > high) return kMalformed;
    m_high = int32_t(high);
    m_low = int32_t(low);
    *symbol = s;
    if (s == withoutRenormalising) return kDone;
    for (;;) {
        if (m_high < kHalf) {
        } else if (m_low >= kHalf) {
            m_low -= kHalf;
            m_high -= kHalf;
            m_value -= kHalf;
        } else if (m_low >= kFirstQuarter && m_high < kThirdQuarter) {
            m_low -= kFirstQuarter;
            m_high -= kFirstQuarter;
            m_value -= kFirstQuarter;
        } else {
            break;
        }
        int bit = NextBit();
        if (bit < 0) return kNeedMore;
        m_low = 2 * m_low;
        m_high = 2 * m_high + 1;
        m_value = 2 * m_value + bit;
    }
    return kDone;
}
