/*
 * Turns quantised coefficient blocks into the bytes of a baseline JPEG. WriteHeaders must come
 * first, then EncodeBlock for each block in scan order, then EndImage. Coded bits gather in a
 * small window that PutBits drains into PutByte, while header bytes bypass the window; both share
 * one buffer, handed to Emit when full and once more at the end. The Huffman tables built in the
 * constructor serve both the headers and the coding, so the two agree.
 */
#include "content/images/JpegWriter.h"

#include <cstring>

// Indexed by zigzag position, gives row * 8 + column: position 2 maps to 8, the first coefficient
// of the second row.
const uint8_t kJpegZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const uint8_t kJpegNaturalToZigzag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

// Luma first, then chroma, both in natural order like the tables WriteHeaders takes.
const uint8_t kJpegStandardQuant[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
};

namespace {

// Entry i counts the codes of i + 1 bits; the counts add up to the 12 DC categories.
const uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// High nibble is the run of zeros, low nibble the category of the coefficient after it; 0x00 ends
// a block and 0xF0 stands for sixteen zeros.
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

const uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

void LoadTable(JpegHuffmanTable* t, const uint8_t bits[16], const uint8_t* values, uint32_t count) {
    std::memcpy(t->bits, bits, 16);
    std::memset(t->values, 0, sizeof t->values);
    std::memcpy(t->values, values, count);
    t->valueCount = count;
    BaselineJpegWriter::BuildHuffmanTable(t);
}

// Significant bits of |v| (the JPEG magnitude category).
uint32_t Category(int32_t v) {
    // Widened before negating, since the lowest int32_t has no positive counterpart. -5 gives 3,
    // and 0 gives 0.
    uint32_t a = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v);
    uint32_t s = 0;
    while (a) {
        ++s;
        a >>= 1;
    }
    return s;
}

}  // namespace

BaselineJpegWriter::BaselineJpegWriter() {
    LoadTable(&m_tables[0], kDcLumaBits, kDcValues, 12);
    LoadTable(&m_tables[1], kAcLumaBits, kAcLumaValues, 162);
    LoadTable(&m_tables[2], kDcChromaBits, kDcValues, 12);
    LoadTable(&m_tables[3], kAcChromaBits, kAcChromaValues, 162);
}

// Codes of one length count upwards, and each step in length appends a zero bit. The luma DC
// counts give 00, then 010 to 110, then 1110.
void BaselineJpegWriter::BuildHuffmanTable(JpegHuffmanTable* t) {
    // Code sizes in HUFFVAL order, then canonical codes, then filed by symbol value.
    uint8_t sizes[257];
    uint32_t n = 0;
    for (uint32_t len = 1; len <= 16; ++len)
        for (uint32_t i = 0; i < t->bits[len - 1] && n < 256; ++i) sizes[n++] = static_cast<uint8_t>(len);
    // The zero ends both loops below, and an empty table never enters them; the cap of 256 sizes
    // leaves room for it.
    sizes[n] = 0;
    std::memset(t->code, 0, sizeof t->code);
    std::memset(t->size, 0, sizeof t->size);
    uint32_t code = 0;
    uint32_t k = 0;
    uint8_t si = sizes[0];
    while (sizes[k]) {
        while (sizes[k] == si) {
            // Symbols without a value keep size 0, for which PutBits writes nothing.
            if (k < t->valueCount) {
                t->code[t->values[k]] = code;
                t->size[t->values[k]] = si;
            }
            ++code;
            ++k;
        }
        code <<= 1;
        ++si;
    }
}

void BaselineJpegWriter::PutByte(uint8_t b) {
    m_buffer[m_used++] = b;
    // Flushing as soon as the buffer fills keeps m_used a valid index for the next byte.
    if (m_used == kBufferSize) {
        Emit(m_buffer, static_cast<int32_t>(m_used), false);
        m_used = 0;
    }
}

void BaselineJpegWriter::PutMarker(uint8_t code) {
    PutByte(0xFF);
    PutByte(code);
}

void BaselineJpegWriter::PutWord(uint16_t w) {
    PutByte(static_cast<uint8_t>(w >> 8));
    PutByte(static_cast<uint8_t>(w));
}

// The window is 24 bits, filled from the top. Fewer than 8 bits are pending on entry, so a 16-bit
// code still fits. With 6 pending, a 3-bit code is shifted by 15; one byte leaves and 1 bit stays.
void BaselineJpegWriter::PutBits(uint32_t code, int32_t size) {
    const uint32_t mask = size >= 32 ? 0xFFFFFFFFu : ((1u << size) - 1);
    m_window |= (code & mask) << (24 - m_pending - static_cast<uint32_t>(size));
    m_pending += static_cast<uint32_t>(size);
    while (m_pending >= 8) {
        const uint8_t b = static_cast<uint8_t>(m_window >> 16);
        PutByte(b);
        // A zero after 0xFF in coded data keeps a decoder from reading a marker there.
        if (b == 0xFF) PutByte(0x00);
        m_window <<= 8;
        m_pending -= 8;
    }
}

void BaselineJpegWriter::WriteHuffmanSegment(uint8_t classAndId, const JpegHuffmanTable& table) {
    PutMarker(0xC4);
    // The length counts itself (2), the id byte (1), the 16 counts and the values: 31 for a DC
    // table.
    PutWord(static_cast<uint16_t>(19 + table.valueCount));
    PutByte(classAndId);
    for (uint8_t b : table.bits) PutByte(b);
    for (uint32_t i = 0; i < table.valueCount; ++i) PutByte(table.values[i]);
}

void BaselineJpegWriter::WriteHeaders(const JpegFrameInfo& f) {
    const uint8_t n = f.components;
    // Kept for EndImage, which picks its fill code by it.
    m_components = n;
    PutMarker(0xD8);
    if (f.adobe) {
        static const uint8_t kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
        PutMarker(0xEE);
        PutWord(14);
        for (uint8_t c : kAdobe) PutByte(c);
        PutWord(100);
        PutWord(0);
        PutWord(0);
        // The transform flag: 1 means YCbCr, 2 means YCCK, and 0 no stated transform.
        PutByte(f.colourCode == 3 ? 1 : f.colourCode == 5 ? 2 : 0);
    }
    for (uint8_t t = 0; t < (n == 3 ? 2 : 1); ++t) {
        uint8_t zigzag[64];
        // The caller's table is in natural order, but the segment stores it in zigzag order.
        for (int i = 0; i < 64; ++i) zigzag[kJpegNaturalToZigzag[i]] = f.quant[t][i];
        PutMarker(0xDB);
        PutWord(67);
        PutByte(t);
        for (uint8_t q : zigzag) PutByte(q);
    }
    PutMarker(0xC0);
    PutWord(static_cast<uint16_t>(8 + 3 * n));
    PutByte(8);
    PutWord(static_cast<uint16_t>(f.height));
    PutWord(static_cast<uint16_t>(f.width));
    PutByte(n);
    for (uint8_t i = 0; i < n; ++i) {
        PutByte(static_cast<uint8_t>(i + 1));
        // Horizontal sampling goes in the high nibble: 2 by 1 becomes 0x21.
        PutByte(static_cast<uint8_t>(f.h[i] * 16 + f.v[i]));
        PutByte(i == 0 ? 0 : 1);
    }
    WriteHuffmanSegment(0x00, m_tables[0]);
    WriteHuffmanSegment(0x10, m_tables[1]);
    // These ids must match the 0x11 selector that the scan header gives the later components.
    if (n == 3) {
        WriteHuffmanSegment(0x01, m_tables[2]);
        WriteHuffmanSegment(0x11, m_tables[3]);
    }
    PutMarker(0xDA);
    PutWord(static_cast<uint16_t>(6 + 2 * n));
    PutByte(n);
    for (uint8_t i = 0; i < n; ++i) {
        PutByte(static_cast<uint8_t>(i + 1));
        PutByte(i == 0 ? 0x00 : 0x11);
    }
    // Baseline scans cover coefficients 0 to 63 in one pass without successive approximation.
    // Coded data follows directly.
    PutByte(0);
    PutByte(63);
    PutByte(0);
}

// The block is in zigzag order, and block[0] is coded as it stands, so it must already be the
// difference from the component's previous DC. Returns false before writing a bit if a value
// exceeds what the tables can code: 2047 in magnitude for DC, 1023 for AC.
bool BaselineJpegWriter::EncodeBlock(uint8_t tableClass, const int32_t block[64]) {
    if (Category(block[0]) > 11) return false;
    for (int k = 1; k < 64; ++k)
        if (Category(block[k]) > 10) return false;
    const JpegHuffmanTable& dc = m_tables[tableClass ? 2 : 0];
    const JpegHuffmanTable& ac = m_tables[tableClass ? 3 : 1];

    const int32_t d = block[0];
    const uint32_t s = Category(d);
    PutBits(dc.code[s], dc.size[s]);
    // Negative values are sent as the low bits of d - 1: for -5, category 3, the bits of -6 are
    // 010.
    if (s) PutBits(static_cast<uint32_t>(d < 0 ? d - 1 : d), static_cast<int32_t>(s));

    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int32_t v = block[k];
        if (v == 0) {
            ++run;
            continue;
        }
        // Long runs are split only once a nonzero value follows. Twenty zeros before a 3 give one
        // 0xF0, then symbol 0x42 and the bits 11.
        while (run > 15) {
            PutBits(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        const uint32_t cat = Category(v);
        const uint32_t symbol = run * 16 + cat;
        PutBits(ac.code[symbol], ac.size[symbol]);
        PutBits(static_cast<uint32_t>(v < 0 ? v - 1 : v), static_cast<int32_t>(cat));
        run = 0;
    }
    // A block whose last coefficient is nonzero needs no end-of-block code.
    if (run > 0) PutBits(ac.code[0x00], ac.size[0x00]);
    return true;
}

void BaselineJpegWriter::EndImage() {
    // Skipped when the data already ends on a byte boundary.
    if (m_pending > 0) {
        // Eight fill bits from the end-of-block code of the last table class;
        // the bits left over after the completed byte are dropped.
        const JpegHuffmanTable& ac = m_tables[m_components == 3 ? 3 : 1];
        uint32_t fill = 0;
        // The luma code 1010 gives 0xAA in two turns, the chroma code 00 gives zero in four.
        for (uint32_t bits = 0; bits < 8; bits += ac.size[0x00]) fill = (fill << ac.size[0x00]) | ac.code[0x00];
        PutBits(fill, 8);
    }
    // Nothing carries over into a later image.
    m_window = 0;
    m_pending = 0;
    PutMarker(0xD9);
    // Runs even if the marker has just emptied the buffer, since this call carries the final flag.
    Emit(m_buffer, static_cast<int32_t>(m_used), true);
    m_used = 0;
}
