#include "content/codec/NativeCoder.h"

#include "content/codec/NativeModel.h"

using namespace Native;

namespace {
constexpr int32_t kExtraBits = 14;

// Each byte with its bits in the other order: bit 0, the first bit on the wire, becomes bit 7.
struct ReversedBytes {
    uint8_t of[256];
    constexpr ReversedBytes() : of() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if ((i >> b) & 1) r |= 0x80 >> b;
            of[i] = uint8_t(r);
        }
    }
};
constexpr ReversedBytes kReversed;

// How many leading bits two 16-bit registers share (16 when they are equal): the bits
// renormalisation shifts out one at a time while low and high lie in the same half.
inline int SharedLeadingBits(int32_t low, int32_t high) {
    const uint32_t differ = uint32_t(low ^ high) & 0xFFFF;
    return differ ? __builtin_clz(differ) - 16 : 16;
}

// The registers' arithmetic wraps as unsigned: a wrapped table can push them past 16 bits,
// and doubling can then run them past 31.
inline int32_t ShiftLow(int32_t low, int k) { return int32_t((uint32_t(low) << k) & 0xFFFF); }
inline int32_t ShiftHigh(int32_t high, int k) { return int32_t(((uint32_t(high) << k) | ((1u << k) - 1)) & 0xFFFF); }
}  // namespace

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

void NativeArithmeticEncoder::PutBits(uint32_t bits, int n) {
    // As n calls of PutBit, the highest of the n bits first.
    while (n > 0) {
        const int take = n < m_free ? n : m_free;
        const uint32_t chunk = (bits >> (n - take)) & ((1u << take) - 1);
        m_byte = (m_byte >> take) | (uint32_t(kReversed.of[(chunk << (8 - take)) & 0xFF]) << (8 - take));
        n -= take;
        m_free -= take;
        if (m_free == 0) {
            m_put(m_owner, uint8_t(m_byte));
            m_byte = 0;
            m_free = 8;
        }
    }
}

void NativeArithmeticEncoder::BitPlusPending(int bit) {
    PutBit(bit);
    for (const uint32_t run = bit ? 0 : 0xFFFF; m_pending > 0;) {
        const int n = m_pending < 16 ? int(m_pending) : 16;
        PutBits(run, n);
        m_pending -= uint32_t(n);
    }
}

void NativeArithmeticEncoder::Encode(const uint16_t* cum, int s, bool renormalise) {
    const int64_t range = int64_t(m_high) - m_low + 1;
    m_high = int32_t(m_low + (range * cum[s - 1]) / cum[0] - 1);
    m_low = int32_t(m_low + (range * cum[s]) / cum[0]);
    if (!renormalise) return;
    for (;;) {
        // While low and high lie in one half, the half's bit goes out and both double: the
        // leading bits they share go out together, the first followed by the pending ones.
        if (const int k = SharedLeadingBits(m_low, m_high)) {
            const uint32_t out = uint32_t(m_low) >> (16 - k);
            BitPlusPending(int(out >> (k - 1)));
            PutBits(out, k - 1);
            m_low = ShiftLow(m_low, k);
            m_high = ShiftHigh(m_high, k);
        }
        if (m_low < kFirstQuarter || m_high >= kThirdQuarter) break;
        ++m_pending;
        m_low = int32_t(2u * (uint32_t(m_low) - kFirstQuarter));
        m_high = int32_t(2u * (uint32_t(m_high) - kFirstQuarter) + 1u);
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
        if (!TakeByte()) {
            if (!m_final || m_extra >= kExtraBits) return -1;
            ++m_extra;
            return (m_lastByte >> 7) & 1;
        }
    }
    --m_bitsLeft;
    return int(m_bitBuf >> m_bitsLeft) & 1;
}

bool NativeArithmeticDecoder::TakeByte() {
    if (m_pos >= m_len) return false;
    m_lastByte = m_in[m_pos++];
    m_bitBuf = (m_bitBuf << 8) | kReversed.of[m_lastByte];
    m_bitsLeft += 8;
    return true;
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

// The symbol is the first s below n whose sum above it is at most the target
// ((value - low + 1) * total - 1) / range, else n. The search compares without dividing: for
// integers c, r > 0 and N >= 0, c > N / r (rounded down) exactly when c * r > N, so c exceeds
// the target exactly when c * range >= scaled = (value - low + 1) * total. An `ordered` table
// runs downward and is halved; any other is searched from the top, as the format defines it.
// Either way the search stops where cum[s - 1] * range >= scaled and, unless it ran out at n,
// cum[s] * range < scaled.
static inline int FindSymbol(const uint16_t* cum, int n, uint32_t range, uint32_t scaled, bool ordered) {
    int s = 1;
    if (ordered) {
        for (int last = n; s < last;) {
            const int mid = (s + last) / 2;
            if (cum[mid] * range >= scaled)
                s = mid + 1;
            else
                last = mid;
        }
    } else {
        while (s < n && cum[s] * range >= scaled) ++s;
    }
    return s;
}

NativeArithmeticDecoder::Result NativeArithmeticDecoder::Decode(const uint16_t* cum, int n, int* symbol,
                                                                int withoutRenormalising, bool ordered) {
    const uint32_t total = cum[0];
    // Every decision of a well-formed table leaves 0 <= low <= value <= high <= 65535. In that
    // state, with a total below 65536, every product below fits 32 bits (the range is at most
    // 65536, a sum at most 65535) and the checks are few; anything else (a zero total, a value
    // outside its interval, or registers a wrapped table pushed past 16 bits) goes the general
    // way. One comparison tells them apart: any of those bits above the 16th, or the offset
    // of the value past the interval's span.
    const uint32_t span = uint32_t(m_high) - uint32_t(m_low);
    const uint32_t offset = uint32_t(m_value) - uint32_t(m_low);
    const uint32_t wide = (uint32_t(m_low) | uint32_t(m_high) | span | (total - 1)) >> 16;
    if (((uint64_t(wide) << 32) | offset) > span) return DecodeAnyState(cum, n, symbol, withoutRenormalising, ordered);
    const uint32_t range = span + 1;
    const int s = FindSymbol(cum, n, range, (offset + 1) * total, ordered);
    // The symbol's interval, as offsets from low: [below, above). Where the search stopped, the
    // value lies under its top (offset < above); only a table whose last sum is not zero can
    // leave it under the bottom, and only a sum above the total can put the top past 16 bits.
    const uint32_t above = (range * cum[s - 1]) / total;
    const uint32_t below = (range * cum[s]) / total;
    if (((uint64_t((uint64_t(m_low) + above - 1) >> 16) << 32) | below) > offset) {
        const int64_t high = int64_t(m_low) + above - 1;
        const int64_t low = int64_t(m_low) + below;
        if (high < low || m_value < low || m_value > high) return kMalformed;
        m_high = int32_t(high);
        m_low = int32_t(low);
        *symbol = s;
        if (s == withoutRenormalising) return kDone;
        return Renormalise();
    }
    m_high = int32_t(uint32_t(m_low) + above - 1u);
    m_low = int32_t(uint32_t(m_low) + below);
    *symbol = s;
    if (s == withoutRenormalising) return kDone;

    // Renormalisation. First the leading bits low and high share leave (k of them; all 16 when
    // they are equal). Then, while low lies in the second quarter and high in the third, the
    // bit under the top leaves (j times: the run of bits under the top where low has 1 and high
    // has 0). Neither step makes the other possible again, so it takes k + j input bits in all
    // (at most 16): when the input holds them, they are taken at once, else step by step.
    const uint32_t differ = uint32_t(m_low ^ m_high);
    const int k = __builtin_clz((differ << 16) | 0x8000);
    const uint32_t low = uint32_t(ShiftLow(m_low, k));
    const uint32_t high = uint32_t(ShiftHigh(m_high, k));
    const int j = __builtin_clz(~((low & ~high & 0x7FFF) << 17));
    const int need = k + j;
    if (m_bitsLeft < need) {
        while (m_bitsLeft < need && TakeByte()) {
        }
        // The input ends first: step by step, with the extra bits of a final input.
        if (m_bitsLeft < need) return Renormalise();
    }
    m_bitsLeft -= need;
    const uint32_t in = (m_bitBuf >> m_bitsLeft) & ((1u << need) - 1);
    const uint32_t under = (1u << j) - 1;
    const uint32_t value = ((uint32_t(m_value) << k) | (in >> j)) & 0xFFFF;
    m_low = int32_t((low & 0x8000) | ((low << j) & 0x7FFF));
    m_high = int32_t((high & 0x8000) | (((high << j) | under) & 0x7FFF));
    m_value = int32_t((value & 0x8000) | (((value << j) | (in & under)) & 0x7FFF));
    return kDone;
}

NativeArithmeticDecoder::Result NativeArithmeticDecoder::DecodeAnyState(const uint16_t* cum, int n, int* symbol,
                                                                        int withoutRenormalising, bool ordered) {
    const uint32_t total = cum[0];
    if (total == 0 || m_high < m_low) return kMalformed;
    // Only malformed input leaves the code value outside its interval (no symbol's
    // interval could hold it).
    if (m_value < m_low || m_value > m_high) return kMalformed;
    const uint32_t range = uint32_t(m_high) - uint32_t(m_low) + 1;
    const int s = FindSymbol(cum, n, range, (uint32_t(m_value) - uint32_t(m_low) + 1) * total, ordered);
    const int64_t high = int64_t(m_low) + int64_t((range * cum[s - 1]) / total) - 1;
    const int64_t low = int64_t(m_low) + int64_t((range * cum[s]) / total);
    // Only malformed input (or a wrapped table) leaves the code value outside its interval.
    if (high < low || m_value < low || m_value > high) return kMalformed;
    m_high = int32_t(high);
    m_low = int32_t(low);
    *symbol = s;
    if (s == withoutRenormalising) return kDone;
    return Renormalise();
}

NativeArithmeticDecoder::Result NativeArithmeticDecoder::Renormalise() {
    for (;;) {
        // The leading bits low and high share (the code value shares them too) leave together
        // when the input holds that many: as many single steps would take the same bytes.
        if (const int k = SharedLeadingBits(m_low, m_high)) {
            while (m_bitsLeft < k && TakeByte()) {
            }
            if (m_bitsLeft >= k) {
                m_bitsLeft -= k;
                const uint32_t in = (m_bitBuf >> m_bitsLeft) & ((1u << k) - 1);
                m_low = ShiftLow(m_low, k);
                m_high = ShiftHigh(m_high, k);
                m_value = int32_t(((uint32_t(m_value) << k) | in) & 0xFFFF);
                continue;
            }
        }
        if (m_high < kHalf) {
        } else if (m_low >= kHalf) {
            m_low = int32_t(uint32_t(m_low) - kHalf);
            m_high = int32_t(uint32_t(m_high) - kHalf);
            m_value = int32_t(uint32_t(m_value) - kHalf);
        } else if (m_low >= kFirstQuarter && m_high < kThirdQuarter) {
            m_low = int32_t(uint32_t(m_low) - kFirstQuarter);
            m_high = int32_t(uint32_t(m_high) - kFirstQuarter);
            m_value = int32_t(uint32_t(m_value) - kFirstQuarter);
        } else {
            break;
        }
        int bit = NextBit();
        if (bit < 0) return kNeedMore;
        m_low = int32_t(2u * uint32_t(m_low));
        m_high = int32_t(2u * uint32_t(m_high) + 1u);
        m_value = int32_t(2u * uint32_t(m_value) + uint32_t(bit));
    }
    return kDone;
}
