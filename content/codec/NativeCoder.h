// The arithmetic coder of the native format: 16-bit registers, cumulative tables
// given top down (cum[0] is the total, cum[s] the sum above symbol s), bits packed
// into bytes from the least significant end.
#pragma once

#include <cstdint>

class NativeArithmeticEncoder {
public:
    using PutByte = void (*)(void* owner, uint8_t byte);
    void SetOutput(PutByte put, void* owner) {
        m_put = put;
        m_owner = owner;
    }

    // Start of a message: low 0, high 65535, nothing pending, an empty byte.
    void Start();
    // Symbol s (1..n) of a table whose interval for s is not empty.
    void Encode(const uint16_t* cum, int s, bool renormalise = true);
    // End of a message: two settling bits, then the byte buffer as one byte, always
    // (zero when no bit waits). Returns how many bits of that last byte are padding.
    int FinishMessage();
    // After the raw-switch symbol (coded without renormalisation): the 16 bits of low,
    // then the partial byte when bits wait. The input continues at the next byte boundary.
    void FinishForRaw();

private:
    void PutBit(int bit);
    void PutBits(uint32_t bits, int n);  // the low n bits, the highest first
    void BitPlusPending(int bit);

    int32_t m_low = 0;
    int32_t m_high = 0xFFFF;
    uint32_t m_pending = 0;
    uint32_t m_byte = 0;
    int32_t m_free = 8;
    PutByte m_put = nullptr;
    void* m_owner = nullptr;
};

class NativeArithmeticDecoder {
public:
    enum Result { kNeedMore = 0, kDone = 1, kMalformed = -1 };

    // The input of one call; a final input is followed by up to 14 copies of bit 7 of its last byte.
    void SetInput(const uint8_t* data, int32_t length, bool final);
    int32_t Position() const { return m_pos; }  // next byte not yet taken into the bit buffer
    int32_t Length() const { return m_len; }

    // Start of a message: the bit buffer and the extra-bit count are cleared and 16 bits read into value.
    Result Start();
    // Decodes a symbol of an n-symbol table; symbol `withoutRenormalising` (0: none) is decoded
    // without renormalisation. kNeedMore leaves the registers changed: restore the snapshot.
    // An `ordered` table runs downward (every table the model keeps): its symbol is found by
    // halving; any other is searched from the top, as the format defines the search.
    Result Decode(const uint16_t* cum, int n, int* symbol, int withoutRenormalising = 0, bool ordered = true);

    void Save() { m_snap = Registers{m_bitBuf, m_bitsLeft, m_low, m_high, m_value}; }
    void Restore() {
        m_bitBuf = m_snap.bitBuf;
        m_bitsLeft = m_snap.bitsLeft;
        m_low = m_snap.low;
        m_high = m_snap.high;
        m_value = m_snap.value;
    }

private:
    // Decode for registers in any state (a wrapped table can push them past 16 bits).
    Result DecodeAnyState(const uint16_t* cum, int n, int* symbol, int withoutRenormalising, bool ordered);
    // Renormalisation one step at a time, as the format defines it.
    Result Renormalise();
    int NextBit();
    bool TakeByte();  // the next input byte's bits behind the buffered ones; false at the end

    struct Registers {
        uint32_t bitBuf;
        int32_t bitsLeft;
        int32_t low, high, value;
    };

    const uint8_t* m_in = nullptr;
    int32_t m_pos = 0;
    int32_t m_len = 0;
    bool m_final = false;
    uint32_t m_bitBuf = 0;
    int32_t m_bitsLeft = 0;
    int32_t m_low = 0;
    int32_t m_high = 0xFFFF;
    int32_t m_value = 0;
    int32_t m_extra = 0;
    uint8_t m_lastByte = 0;
    Registers m_snap = {};
};
