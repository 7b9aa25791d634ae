/*
 * Checks the bytes that BaselineJpegWriter emits against exact header bytes and hand-coded bit
 * strings. TestWriter collects the output through the Emit hook, and Grey8x8 supplies a small
 * one-component frame that the tests then alter. An image is made by WriteHeaders, then
 * EncodeBlock for its blocks, then EndImage, which fills up the last byte and adds the end marker.
 * Some tests call EncodeBlock without headers and look only at its result or at PendingBits.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "content/images/JpegWriter.h"

namespace {

struct Output {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<int32_t, bool>> writes;
};

class TestWriter : public BaselineJpegWriter {
public:
    Output out;

protected:
    void Emit(const uint8_t* data, int32_t length, bool final) override {
        out.bytes.insert(out.bytes.end(), data, data + length);
        out.writes.push_back({length, final});
    }
};

// These live at namespace scope because JpegFrameInfo takes pointers to them, and Grey8x8 returns
// the frame by value after its own locals are gone.
uint8_t g_quant[2][64];

JpegFrameInfo Grey8x8() {
    for (int i = 0; i < 64; ++i) {
        // The two tables cover separate ranges, 1 to 64 and 100 to 163, so a mix-up between them
        // would show, and neither holds 0xFF.
        g_quant[0][i] = static_cast<uint8_t>(i + 1);
        g_quant[1][i] = static_cast<uint8_t>(100 + i);
    }
    JpegFrameInfo f;
    f.width = 8;
    f.height = 8;
    f.components = 1;
    f.h[0] = f.v[0] = 1;
    f.quant[0] = g_quant[0];
    f.quant[1] = g_quant[1];
    return f;
}

// The bytes after the headers (SOS's 8 or 12 bytes end them).
std::vector<uint8_t> EntropyData(const std::vector<uint8_t>& file) {
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            // The segment length is big-endian and counts its own two bytes but not the marker.
            // With length 8 the data begin at i + 10. The result still has the end marker FF D9 as
            // its last two bytes.
            const size_t length = (file[i + 2] << 8) | file[i + 3];
            return std::vector<uint8_t>(file.begin() + static_cast<long>(i + 2 + length), file.end());
        }
    return {};
}

TEST(BaselineJpegWriter, GreyscaleHeadersAreByteExact) {
    TestWriter w;
    JpegFrameInfo f = Grey8x8();
    f.width = 300;
    f.height = 0x1234;
    w.WriteHeaders(f);
    int32_t zero[64] = {};
    w.EncodeBlock(0, zero);
    w.EndImage();
    const std::vector<uint8_t>& b = w.out.bytes;
    size_t i = 0;
    // Compares at the cursor i and moves it past the wanted bytes. ASSERT_LE returns from the
    // lambda alone, so after output that is too short the test goes on with i unmoved.
    auto expect = [&](std::vector<uint8_t> want) {
        ASSERT_LE(i + want.size(), b.size());
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + want.size())), want)
            << "at " << i;
        i += want.size();
    };
    expect({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
    // Natural-order table written in zigzag order: entry k is natural position zz^-1(k) + 1.
    std::vector<uint8_t> dqt;
    for (int k = 0; k < 64; ++k) dqt.push_back(static_cast<uint8_t>(kJpegZigzagToNatural[k] + 1));
    expect(dqt);
    expect({0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x12, 0x34, 0x01, 0x2C, 0x01, 0x01, 0x11, 0x00});
    expect({0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    expect({0xFF, 0xC4, 0x00, 0xB5, 0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d, 0x01, 0x02, 0x03, 0x00});
    // The length 0xB5 is 181: 2 for itself, 1 for the id, 16 counts and 162 symbols. Four symbols
    // were compared above, so 158 are skipped.
    i += 158;
    expect({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    // DC category 0 (00) and EOB (1010): six bits, completed with 10 from the fill.
    expect({0x2A, 0xFF, 0xD9});
    EXPECT_EQ(i, b.size());
}

TEST(BaselineJpegWriter, ColourHeadersCarryAdobeTwoTablesAndSamplingFactors) {
    TestWriter w;
    JpegFrameInfo f = Grey8x8();
    f.width = 20;
    f.height = 6;
    f.components = 3;
    f.h[0] = 2, f.v[0] = 2, f.h[1] = f.v[1] = f.h[2] = f.v[2] = 1;
    f.adobe = 1;
    f.colourCode = 5;
    w.WriteHeaders(f);
    w.EndImage();
    const std::vector<uint8_t>& b = w.out.bytes;
    const std::vector<uint8_t> app14 = {0xFF, 0xD8, 0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 0x02};
    ASSERT_GE(b.size(), app14.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 18), app14);
    // Two DQT segments, then SOF0 with three components.
    size_t sof = 18 + 2 * 69;
    // Each DQT segment takes 69 bytes, the marker's 2 and a length of 67, and its table id is at
    // offset 4.
    EXPECT_EQ(b[18 + 69 + 4], 0x01);
    const std::vector<uint8_t> sof0 = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x06, 0x00, 0x14, 0x03,
                                       0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(sof), b.begin() + static_cast<long>(sof + sof0.size())), sof0);
    // Huffman segments in the order 00, 10, 01, 11.
    size_t dht = sof + sof0.size();
    for (uint8_t id : {0x00, 0x10, 0x01, 0x11}) {
        ASSERT_EQ(b[dht], 0xFF);
        ASSERT_EQ(b[dht + 1], 0xC4);
        EXPECT_EQ(b[dht + 4], id);
        dht += 2 + ((b[dht + 2] << 8) | b[dht + 3]);
    }
    // No block was encoded, so the end marker follows the header straight away: EndImage must not
    // add a fill byte when no bits are pending.
    const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<long>(dht), b.end()), sos);
}

TEST(BaselineJpegWriter, AdobeTransformFollowsTheColourCode) {
    for (auto [code, transform] : std::vector<std::pair<uint16_t, uint8_t>>{{3, 1}, {5, 2}, {0, 0}, {4, 0}}) {
        TestWriter w;
        JpegFrameInfo f = Grey8x8();
        f.adobe = 1;
        f.colourCode = code;
        w.WriteHeaders(f);
        w.EndImage();
        // Byte 17 is the last of APP14: 2 bytes of SOI, 2 of marker and 14 of segment come to 18.
        EXPECT_EQ(w.out.bytes[17], transform) << code;
    }
}

TEST(BaselineJpegWriter, HuffmanTablesAreCompleteAndPrefixFree) {
    // Every one of the 162 AC symbols and 12 DC categories has a code, and no
    // code is the prefix of another (checked on the built code table).
    TestWriter w;
    JpegFrameInfo f = Grey8x8();
    f.components = 3;
    f.h[1] = f.v[1] = f.h[2] = f.v[2] = 1;
    w.WriteHeaders(f);
    w.EndImage();
    const std::vector<uint8_t>& b = w.out.bytes;
    size_t at = 0;
    int tables = 0;
    while (at + 4 < b.size()) {
        if (b[at] == 0xFF && b[at + 1] == 0xC4) {
            JpegHuffmanTable t = {};
            std::copy(b.begin() + static_cast<long>(at + 5), b.begin() + static_cast<long>(at + 21), t.bits);
            uint32_t count = 0;
            for (uint8_t c : t.bits) count += c;
            std::copy(b.begin() + static_cast<long>(at + 21), b.begin() + static_cast<long>(at + 21 + count), t.values);
            t.valueCount = count;
            BaselineJpegWriter::BuildHuffmanTable(&t);
            std::set<uint8_t> seen(t.values, t.values + count);
            EXPECT_EQ(seen.size(), count);
            if (b[at + 4] & 0x10) {
                EXPECT_EQ(count, 162u);
                EXPECT_TRUE(seen.count(0x00) && seen.count(0xF0));
                // 16 runs times 10 sizes gives 160 symbols; with 0x00 and 0xF0 that makes the 162
                // distinct ones, leaving room for no others.
                for (int r = 0; r < 16; ++r)
                    for (int s = 1; s <= 10; ++s) EXPECT_TRUE(seen.count(static_cast<uint8_t>(r * 16 + s)));
            } else {
                EXPECT_EQ(count, 12u);
            }
            for (uint32_t x = 0; x < count; ++x)
                for (uint32_t y = 0; y < count; ++y) {
                    if (x == y) continue;
                    const uint8_t a = t.values[x], c = t.values[y];
                    // Cuts the longer code to the shorter one's length and compares. For 00 and
                    // 010, 010 >> 1 is 01, which differs from 00. Equal lengths shift by 0, so
                    // duplicate codes are caught too.
                    if (t.size[a] <= t.size[c]) {
                        EXPECT_NE(t.code[c] >> (t.size[c] - t.size[a]), t.code[a]);
                    }
                }
            ++tables;
        }
        ++at;
    }
    EXPECT_EQ(tables, 4);
}

// Encodes one block as component 0 in a fresh writer and returns its entropy bytes, fill and end
// marker included. A component count of 3 leaves the block's own bits alone and changes the fill.
std::vector<uint8_t> OneBlock(const int32_t block[64], uint8_t components = 1) {
    TestWriter w;
    JpegFrameInfo f = Grey8x8();
    f.components = components;
    w.WriteHeaders(f);
    EXPECT_TRUE(w.EncodeBlock(0, block));
    w.EndImage();
    return EntropyData(w.out.bytes);
}

TEST(BaselineJpegWriter, BlockCodesDcSignsRunsAndFill) {
    int32_t b[64] = {};
    b[0] = 1;  // DC category 1 (010), bit 1, EOB (1010)
    EXPECT_EQ(OneBlock(b), (std::vector<uint8_t>{0x5A, 0xFF, 0xD9}));
    b[0] = -1;  // the bit is 0 for -1
    EXPECT_EQ(OneBlock(b), (std::vector<uint8_t>{0x4A, 0xFF, 0xD9}));
    // 35 zeros then 1: DC 00, ZRL 11111111001 twice, run 3 size 1 (111010), bit 1,
    // EOB 1010: 35 bits; the three left over (010) get 10101 from the fill.
    int32_t z[64] = {};
    // Indexes are scan positions, not natural ones, so 36 leaves 35 zeros after the DC value: 16 +
    // 16 + 3.
    z[36] = 1;
    EXPECT_EQ(OneBlock(z), (std::vector<uint8_t>{0x3F, 0xCF, 0xF9, 0xEB, 0x55, 0xFF, 0xD9}));
    // In colour the fill is the chroma EOB (00): five zero bits after 010.
    EXPECT_EQ(OneBlock(z, 3), (std::vector<uint8_t>{0x3F, 0xCF, 0xF9, 0xEB, 0x40, 0xFF, 0xD9}));
}

TEST(BaselineJpegWriter, LastValueAtSixtyThreeEndsWithoutEndOfBlock) {
    // Value at 63: DC 00, three ZRL (33 bits), run 14 size 1 (16-bit code), bit 1,
    // no EOB: 52 bits. Value at 62: run 13 size 1 (11 bits), bit, EOB (4): 51 bits.
    int32_t b[64] = {};
    b[63] = 1;
    int32_t c[64] = {};
    c[62] = 1;
    TestWriter wb, wc;
    wb.EncodeBlock(0, b);
    wc.EncodeBlock(0, c);
    // An EOB after position 63 would add 4 bits and make this 56, whose remainder is 0 and not 4.
    EXPECT_EQ(wb.PendingBits(), 52u % 8);
    EXPECT_EQ(wc.PendingBits(), 51u % 8);
}

TEST(BaselineJpegWriter, EntropyByteFFIsStuffedAndHeadersAreNot) {
    int32_t b[64] = {};
    // These 20 bits and the 4-bit EOB give FF 7F FA, and the stuffed zero goes in after FF.
    b[0] = 2047;  // DC category 11: 111111110, then 11111111111
    const auto data = OneBlock(b);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0x00);
    // The bound leaves out the closing FF D9, whose FF is a real marker and has no zero after it.
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0xFF) {
            EXPECT_EQ(data[i + 1], 0x00) << i;
        }
}

TEST(BaselineJpegWriter, ValuesWithoutABaselineCodeAreRefused) {
    TestWriter w;
    int32_t b[64] = {};
    b[0] = 2048;
    EXPECT_FALSE(w.EncodeBlock(0, b));
    // -2047 is still codable as a DC value, so the refusal below comes from the AC value: -1024
    // needs 11 bits, one more than AC allows, while 1023 fits in 10.
    b[0] = -2047;
    b[5] = -1024;
    EXPECT_FALSE(w.EncodeBlock(1, b));
    b[5] = 1023;
    EXPECT_TRUE(w.EncodeBlock(1, b));
}

TEST(BaselineJpegWriter, OutputGoesInFullBuffersThenOneShortFinalWrite) {
    TestWriter w;
    JpegFrameInfo f = Grey8x8();
    w.WriteHeaders(f);
    int32_t b[64] = {};
    // Signs alternate and magnitudes run from 14 to 820, within the AC range and never zero, so
    // each of the 63 values costs bits and 20 blocks overrun several 256-byte buffers.
    for (int k = 1; k < 64; ++k) b[k] = (k % 2 ? 1 : -1) * (k * 13 % 900 + 1);
    for (int i = 0; i < 20; ++i) w.EncodeBlock(0, b);
    w.EndImage();
    ASSERT_GE(w.out.writes.size(), 2u);
    for (size_t i = 0; i + 1 < w.out.writes.size(); ++i) {
        EXPECT_EQ(w.out.writes[i].first, 256);
        EXPECT_FALSE(w.out.writes[i].second);
    }
    EXPECT_TRUE(w.out.writes.back().second);
    EXPECT_LT(w.out.writes.back().first, 256);
    const auto& bytes = w.out.bytes;
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
}

TEST(BaselineJpegWriter, NoBitsCarryOverIntoTheNextImage) {
    TestWriter w;
    JpegFrameInfo f = Grey8x8();
    int32_t b[64] = {};
    b[0] = 1;
    // DC takes 4 bits, this value 4 (01 and 11) and the EOB 4; of the 12 bits, 4 are left over for
    // the fill.
    b[1] = 3;  // leaves bits pending before the fill
    w.WriteHeaders(f);
    w.EncodeBlock(0, b);
    w.EndImage();
    EXPECT_EQ(w.PendingBits(), 0u);
    const std::vector<uint8_t> first = w.out.bytes;
    w.out.bytes.clear();
    w.WriteHeaders(f);
    w.EncodeBlock(0, b);
    w.EndImage();
    EXPECT_EQ(w.out.bytes, first);
}

}  // namespace
