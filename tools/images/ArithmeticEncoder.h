// Test-only encoders matching the client's arithmetic decoder bit for bit.
// Mode 0: binary, the more probable bit on the lower part of the interval,
// carries propagated into bits already written. Mode 1: the 16-bit
// low/high coder with the straddle rule, written most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BitSink {
public:
    void Put(int bit) { m_bits.push_back(static_cast<uint8_t>(bit)); }
    // Adds one at the last bit written (a carry out of the coder's register).
    void Carry();
    size_t Size() const { return m_bits.size(); }
    // Packs MSB first; the last byte is filled with `fill` bits.
    std::vector<uint8_t> Bytes(int fill = 0) const;

private:
    std::vector<uint8_t> m_bits;
};

class BinaryArithmeticEncoder {
public:
    // The client decodes with 16 precision bits.
    BinaryArithmeticEncoder();
    // counts as the decoder sees them: c0 must be non-zero.
    void EncodeBit(const uint32_t counts[2], uint32_t bit);
    // Ends the string; returns the bytes (the decoder supplies what follows).
    std::vector<uint8_t> Finish();
    size_t BitCount() const { return m_out.Size(); }

private:
    BitSink m_out;
    uint32_t m_low = 0;     // 16-bit window of the interval's bottom
    uint32_t m_range;       // as the decoder's R
};

class SymbolArithmeticEncoder {
public:
    // cum as the decoder's table: cum[0] the total, cum[n] = 0; symbol 1..n.
    void EncodeSymbol(const uint16_t* cumulative, uint32_t symbol);
    std::vector<uint8_t> Finish();

private:
    void Emit(int bit);
    BitSink m_out;
    uint32_t m_low = 0;
    uint32_t m_high = 0xFFFF;
    uint32_t m_follow = 0;
};
