// Entropy decoder shared by the image rebuilders. It reads one bit string that
// arrives in pieces and can stop inside a decision when a piece runs out; the
// caller repeats the same call after the next SetInput to finish it.
// Every rounding and register width here is part of the wire format.
#pragma once

#include <cstdint>

#include "common/core/Object.h"

struct ArithmeticDecoderInit {
    uint32_t mode;       // 0 binary adaptive, 1 frequency table
    uint32_t limit;      // the caller's largest count total (kept, not used)
    uint8_t precision;   // register precision in bits
};

class ArithmeticDecoder : public Object {
public:
    enum : uint32_t { kNeedInput = 0, kDecided = 1, kError = 2 };
    // Bytes supplied past the end of the final segment before a read fails.
    static constexpr uint32_t kMaxPadding = 14;

    ArithmeticDecoder() = default;

    // The segment stays borrowed until the next SetInput; bit position,
    // registers and a half-done decision carry over, so a boundary may fall anywhere.
    void SetInput(const uint8_t* data, uint32_t length, bool final);
    void Init(const ArithmeticDecoderInit* init);

    // Mode 0: one bit from the count pair {c0, c1}.
    uint32_t DecodeBit(const uint32_t counts[2], uint32_t* bit);
    // Mode 1: one symbol 1..n from cum[0..n] (cum[0] the total, non-increasing, cum[n] = 0).
    uint32_t DecodeSymbol(const uint16_t* cumulative, uint32_t* symbol);

    uint32_t Mode() const { return m_mode; }
    uint32_t PaddingCount() const { return m_padding; }
    // Unread bytes of the current segment.
    uint32_t Unread() const { return m_length - m_position; }
    uint16_t Range() const { return m_r0; }
    uint16_t Value() const { return m_r1; }

private:
    // 0 or 1; -1 when the segment is exhausted and not final; -2 past the padding limit.
    int TakeBit();

    uint32_t m_mode = 0;
    uint32_t m_limit = 0;
    uint16_t m_half = 0;
    uint16_t m_quarter = 0;
    const uint8_t* m_segment = nullptr;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    uint32_t m_padding = 0;
    uint8_t m_final = 0;
    uint8_t m_current = 0;
    // Mode 0: m_r0 = range R, m_r1 = value V. Mode 1: high, low, code.
    uint16_t m_r0 = 0;
    uint16_t m_r1 = 0;
    uint16_t m_r2 = 0;
    uint8_t m_bitsLeft = 0;
    uint8_t m_pending = 0;
    uint32_t m_last = 0;
};
