// A small baseline JPEG encoder for coefficients that are already quantised:
// headers, Huffman coding with the example tables of the JPEG standard, and
// the end of image. Everything goes out through a 256-byte buffer.
#pragma once

#include <cstdint>

// Zigzag index -> natural (row-major) position, and back.
extern const uint8_t kJpegZigzagToNatural[64];
extern const uint8_t kJpegNaturalToZigzag[64];
// The standard's example quantisation tables (luminance, chrominance), natural order.
extern const uint8_t kJpegStandardQuant[2][64];

struct JpegHuffmanTable {
    uint8_t bits[16];        // code-length counts for lengths 1..16
    uint8_t values[162];
    uint32_t valueCount;
    uint32_t code[256];
    uint8_t size[256];       // 0: the symbol has no code
};

struct JpegFrameInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t components = 0;  // 1 or 3
    uint8_t h[3] = {};
    uint8_t v[3] = {};
    uint8_t adobe = 0;
    uint16_t colourCode = 0;
    const uint8_t* quant[2] = {};  // natural order
};

class BaselineJpegWriter {
public:
    static constexpr uint32_t kBufferSize = 256;

    BaselineJpegWriter();
    virtual ~BaselineJpegWriter() = default;

    static void BuildHuffmanTable(JpegHuffmanTable* table);

    void PutByte(uint8_t b);
    void PutMarker(uint8_t code);
    void PutWord(uint16_t w);
    void PutBits(uint32_t code, int32_t size);

    // SOI to SOS.
    void WriteHeaders(const JpegFrameInfo& frame);
    // Element 0 the DC difference, 1..63 the AC values, zigzag order. False
    // (nothing written) when a value has no baseline code.
    bool EncodeBlock(uint8_t tableClass, const int32_t block[64]);
    // Fill bits, EOI, and the buffer goes out with the final flag.
    void EndImage();

    uint32_t PendingBits() const { return m_pending; }

protected:
    // Where the file goes: the stream below.
    virtual void Emit(const uint8_t* data, int32_t length, bool final) = 0;

private:
    void WriteHuffmanSegment(uint8_t classAndId, const JpegHuffmanTable& table);

    uint8_t m_buffer[kBufferSize];
    uint32_t m_used = 0;
    uint32_t m_window = 0;
    uint32_t m_pending = 0;
    uint8_t m_components = 1;
    // DC class 0, AC class 0, DC class 1, AC class 1.
    JpegHuffmanTable m_tables[4];
};
