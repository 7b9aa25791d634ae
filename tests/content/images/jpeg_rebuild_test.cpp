/*
 * Feeds JPEG bodies to DecodeJpegWriteStream and checks the status it answers, the bytes it takes
 * and the file that reaches the sink. Well-formed bodies come from random coefficients that pass
 * through the test encoder, and are then rebuilt whole, in pieces, cut short or lengthened. Bodies
 * the encoder would refuse are written as headers byte by byte, or as single coding decisions with
 * the same adaptive counts the decoder keeps. A write may take less than it is offered, so the
 * tests that call Write directly must present the remainder again themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/log_capture.h"
#include "content/images/DecodeJpegWriteStream.h"
#include "tools/images/ArithmeticEncoder.h"
#include "tools/images/ImageRebuild.h"
#include "tools/images/JpegBodyEncoder.h"

namespace {

// Sampling factors are listed per component, and all three entries are copied even for greyscale,
// so unused ones are still filled with 1.
struct Geometry {
    uint32_t width, height;
    uint8_t components;
    uint32_t h[3], v[3];
};

// Sparse, JPEG-like coefficients: DC drifting, AC mostly small and mostly zero.
CoefficientImage RandomImage(const Geometry& g, uint8_t kind, uint32_t seed) {
    // The seed fixes the image, so a failing case can be run again.
    std::mt19937 rng(seed);
    CoefficientImage im;
    im.width = g.width;
    im.height = g.height;
    im.components = g.components;
    im.tableKind = kind;
    for (int c = 0; c < 3; ++c) im.h[c] = g.h[c], im.v[c] = g.v[c];
    // Table entries stay within 1 to 90, so none is zero and all fit a byte; with seed 1 the first
    // entry is 2 in table 0 and 5 in table 1.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 64; ++i) im.quant[t][i] = static_cast<uint8_t>(1 + (i * 7 + t * 3 + seed) % 90);
    // The block arrays are indexed only after this call, and the size, component count and
    // sampling factors are set before it.
    im.Allocate();
    for (int c = 0; c < g.components; ++c) {
        int dc = 0;
        for (size_t b = 0; b < im.blocks[c].size() / 64; ++b) {
            int16_t* z = &im.blocks[c][b * 64];
            dc += static_cast<int>(rng() % 41) - 20;
            // Halving keeps stored DC values within 900 either way: 920 becomes 460. Two blocks
            // coded one after the other then differ by at most 1800 in whatever order they are
            // coded, below the 2047 past which a body is refused.
            if (dc > 900 || dc < -900) dc /= 2;
            z[0] = static_cast<int16_t>(dc);
            const uint32_t density = rng() % 4;  // some blocks without AC values
            for (int k = 1; k < 64; ++k) {
                // Percent chance of a value, falling along the scan: with density 1 it is 40 at k
                // = 1 and 2 at k = 63. The test for density 0 also avoids dividing by zero while k
                // is below 4.
                const uint32_t chance = density == 0 ? 0 : 40 / (k / 4 + density);
                // The product is unsigned, so a negative value wraps, and narrowing to int16_t
                // brings the sign back. Magnitudes reach 60 for k below 6 and 5 after that.
                if (rng() % 100 < chance) z[k] = static_cast<int16_t>((rng() % 2 ? 1 : -1) * (1 + rng() % (k < 6 ? 60 : 5)));
            }
            if (b % 7 == 3) z[63] = 1;  // a last value at 63
            // The largest AC magnitude in both signs; 1024 is refused, as a scripted body below
            // shows.
            if (b % 11 == 5) z[40] = -1023, z[1] = 1023;
        }
    }
    return im;
}

// EXPECT is used because ASSERT needs a function returning void; after an encoder error the caller
// goes on with whatever the body holds.
std::vector<uint8_t> Body(const CoefficientImage& im) {
    std::vector<uint8_t> body;
    std::string error;
    EXPECT_TRUE(EncodeJpegBody(im, &body, &error)) << error;
    return body;
}

// Tests pick rows by index and some count header bytes from the row's component count, so
// reordering rows breaks them.
const Geometry kGeometries[] = {
    {8, 8, 1, {1, 1, 1}, {1, 1, 1}},     // single greyscale block
    {20, 6, 3, {2, 1, 1}, {2, 1, 1}},    // 4:2:0 with padding blocks in both directions
    {33, 17, 3, {1, 1, 1}, {1, 1, 1}},   // 4:4:4, odd size
    {41, 23, 3, {2, 1, 1}, {1, 1, 1}},   // 4:2:2
    {57, 9, 1, {1, 1, 1}, {1, 1, 1}},    // greyscale, partial blocks
    {30, 30, 3, {1, 1, 1}, {2, 1, 1}},   // 4:4:0
    {70, 19, 3, {4, 1, 1}, {2, 1, 1}},   // 4:1:0-like, ten blocks per MCU
};

TEST(DecodeJpegWriteStream, RebuildsTheSameFileWholeBytewiseAndInOddPieces) {
    uint32_t seed = 1;
    for (const Geometry& g : kGeometries)
        for (uint8_t kind = 0; kind <= 3; ++kind) {
            // A new seed for each pair of geometry and table kind gives each its own coefficients.
            const auto body = Body(RandomImage(g, kind, seed++));
            std::vector<uint8_t> whole, bytewise, pieces;
            ASSERT_EQ(RebuildImage(ImageKind::kJpeg, body, 0, &whole), WS_COMPLETE) << g.width << "x" << g.height << " kind " << int(kind);
            ASSERT_EQ(RebuildImage(ImageKind::kJpeg, body, 1, &bytewise), WS_COMPLETE);
            // The last argument runs this rebuild on a heap of its own, so the heap in use must
            // not change the file either.
            ASSERT_EQ(RebuildImage(ImageKind::kJpeg, body, 7, &pieces, true), WS_COMPLETE);
            EXPECT_EQ(whole, bytewise);
            EXPECT_EQ(whole, pieces);
            // Guards the indexing below, which checks the start and end of image markers.
            ASSERT_GT(whole.size(), 4u);
            EXPECT_EQ(whole[0], 0xFF);
            EXPECT_EQ(whole[1], 0xD8);
            EXPECT_EQ(whole[whole.size() - 2], 0xFF);
            EXPECT_EQ(whole.back(), 0xD9);
        }
}

TEST(DecodeJpegWriteStream, TableKindsZeroAndTwoBehaveAlike) {
    CoefficientImage im = RandomImage(kGeometries[3], 0, 5);
    std::vector<uint8_t> a, b;
    // Both bodies come from the same coefficients and tables; only the kind differs, so any
    // difference in the files comes from how the kind is handled.
    const auto body0 = Body(im);
    im.tableKind = 2;
    auto body2 = Body(im);
    EXPECT_EQ(body0.size(), body2.size());
    ASSERT_EQ(RebuildImage(ImageKind::kJpeg, body0, 0, &a), WS_COMPLETE);
    ASSERT_EQ(RebuildImage(ImageKind::kJpeg, body2, 0, &b), WS_COMPLETE);
    EXPECT_EQ(a, b);
}

struct Fed {
    WriteStatus status;
    int32_t written;
};

// Offers only the first n bytes, which must not exceed the vector. The count starts at -1 so that
// a Write that leaves it unset shows up.
Fed WriteOnce(WriteStream* s, const std::vector<uint8_t>& bytes, size_t n, bool final) {
    int32_t written = -1;
    const WriteStatus st = s->Write(reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(n), final, &written);
    return {st, written};
}

TEST(DecodeJpegWriteStream, HeaderWritesWaitForMoreThanTheBytesNeeded) {
    const auto body = Body(RandomImage(kGeometries[0], 0, 3));
    // The stream deletes the sink along with itself, so the test never does and reads it only
    // while the stream lives.
    auto* sink = new CollectingStream;
    const ImageDecoderParams params = {"1", 0, nullptr};
    DecodeJpegWriteStream s(sink, &params);
    // The fixed header is exactly 13 bytes, yet none is taken until a fourteenth shows that the
    // body goes on.
    Fed f = WriteOnce(&s, body, 13, false);
    EXPECT_EQ(f.status, WS_ACCEPTED);
    EXPECT_EQ(f.written, 0);
    f = WriteOnce(&s, body, 14, false);
    EXPECT_EQ(f.status, WS_ACCEPTED);
    EXPECT_EQ(f.written, 13);
    // The variable header (8 + 64 bytes) plus two coefficient bytes: the headers go
    // out but decoding waits for a third byte.
    const std::vector<uint8_t> rest(body.begin() + 13, body.end());
    f = WriteOnce(&s, rest, 72 + 2, false);
    EXPECT_EQ(f.written, 72);
    EXPECT_EQ(sink->bytes.size(), 256u) << "headers go out in full buffers";
    // The two coefficient bytes not taken before are presented again at the front of this write.
    f = WriteOnce(&s, std::vector<uint8_t>(rest.begin() + 72, rest.end()), rest.size() - 72, true);
    EXPECT_EQ(f.status, WS_COMPLETE);
    EXPECT_EQ(sink->finalWrites, 1);
}

TEST(DecodeJpegWriteStream, MalformedHeadersFailBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        uint32_t width, height;
        uint8_t components, kind;
        uint32_t hv[6];
    };
    // Factors are listed as h, v for each component in turn. In the case of more than ten blocks,
    // 4x2 + 1x2 + 1x2 makes 12.
    const Case cases[] = {
        {"two components", 8, 8, 2, 0, {1, 1, 1, 1, 1, 1}},
        {"table kind 4", 8, 8, 1, 4, {1, 1, 1, 1, 1, 1}},
        {"zero width", 0, 8, 1, 0, {1, 1, 1, 1, 1, 1}},
        {"zero height", 8, 0, 1, 0, {1, 1, 1, 1, 1, 1}},
        {"width above 65535", 65536, 8, 1, 0, {1, 1, 1, 1, 1, 1}},
        {"zero sampling factor", 8, 8, 3, 0, {0, 1, 1, 1, 1, 1}},
        {"horizontal factor 5", 8, 8, 3, 0, {5, 1, 1, 1, 1, 1}},
        {"vertical factor 3", 8, 8, 3, 0, {1, 3, 1, 1, 1, 1}},
        {"greyscale not 1x1", 16, 16, 1, 0, {2, 1, 1, 1, 1, 1}},
        {"chroma wider than luma", 64, 8, 3, 0, {1, 1, 2, 1, 1, 1}},
        {"more than ten blocks per MCU", 64, 64, 3, 3, {4, 2, 1, 2, 1, 2}},
        {"huge factors", 64, 64, 3, 3, {0xFFFFFFFF, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body;
        auto u32 = [&](uint32_t v) {
            // Header integers are little-endian: 65536 goes out as 0, 0, 1, 0.
            for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        u32(c.width);
        u32(c.height);
        body.push_back(c.components);
        body.push_back(0);
        body.push_back(0);
        body.push_back(0);
        body.push_back(c.kind);
        for (int i = 0; i < 6; ++i) u32(c.hv[i]);
        // The longest header is 13 + 24 + 128 = 165 bytes, so with this filler a refusal cannot
        // come from a header still waiting for bytes.
        body.resize(body.size() + 300, 0x11);
        for (bool final : {false, true}) {
            auto* sink = new CollectingStream;
            const ImageDecoderParams params = {"1", 0, nullptr};
            DecodeJpegWriteStream s(sink, &params);
            const Fed f = WriteOnce(&s, body, body.size(), final);
            EXPECT_EQ(f.status, WS_FATAL) << c.what;
            // A failing write reports everything as taken, so nothing is left to be presented
            // again.
            EXPECT_EQ(f.written, static_cast<int32_t>(body.size())) << c.what;
            EXPECT_TRUE(sink->bytes.empty()) << c.what;
            // The stream stays failed.
            EXPECT_EQ(WriteOnce(&s, body, 20, final).status, WS_FATAL) << c.what;
        }
    }
}

TEST(DecodeJpegWriteStream, TheLastCoefficientByteWaitsForTheFinalWrite) {
    // Until the body ends its last byte stays with the caller, so a final write
    // always brings one: what the last blocks need is decoded there.
    const auto body = Body(RandomImage(kGeometries[4], 0, 21));
    std::vector<uint8_t> whole;
    ASSERT_EQ(RebuildImage(ImageKind::kJpeg, body, 0, &whole), WS_COMPLETE);
    auto* sink = new CollectingStream;
    DecodeJpegWriteStream s(sink, nullptr);
    // The whole body is offered but not marked as its end, so one byte must stay behind and the
    // sink must see no final write.
    const Fed f = WriteOnce(&s, body, body.size(), false);
    EXPECT_EQ(f.status, WS_ACCEPTED);
    EXPECT_EQ(f.written, static_cast<int32_t>(body.size()) - 1);
    EXPECT_EQ(sink->finalWrites, 0);
    int32_t w = -1;
    EXPECT_EQ(s.Write(reinterpret_cast<const char*>(&body.back()), 1, true, &w), WS_COMPLETE);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(sink->bytes, whole);
}

TEST(DecodeJpegWriteStream, AnIncompleteImageIsLoggedAndFails) {
    ScopedLogCapture log;
    const auto body = Body(RandomImage(kGeometries[4], 0, 22));
    std::vector<uint8_t> out;
    // Headers only: nothing to decode, and the final write must not report a whole image.
    EXPECT_EQ(RebuildImage(ImageKind::kJpeg, std::vector<uint8_t>(body.begin(), body.begin() + 13 + 72), 0, &out), WS_FATAL);
    EXPECT_TRUE(log.Contains(4, "DecodeJpegWriteStream: image incomplete at the end of the body"));
    // Here decoding starts and then runs out of data, which is logged differently from a body that
    // stops after its headers.
    EXPECT_EQ(RebuildImage(ImageKind::kJpeg, std::vector<uint8_t>(body.begin(), body.end() - 40), 0, &out), WS_FATAL);
    EXPECT_TRUE(log.Contains(4, "DecodeJpegWriteStream: coefficient data ended early or is corrupt"));
    auto* sink = new CollectingStream;
    DecodeJpegWriteStream s(sink, nullptr);
    int32_t w = -1;
    // Fourteen bytes are enough to get past the wait for the fixed header, so the null pointer is
    // met where the header is read.
    EXPECT_EQ(s.Write(nullptr, 14, false, &w), WS_FATAL);
    EXPECT_TRUE(log.Contains(4, "Invalid data passed into DecodeJpegWriteStream when retrieving fixed header params"));
}

TEST(DecodeJpegWriteStream, TruncatedBodiesFailAtTheFinalWrite) {
    const auto body = Body(RandomImage(kGeometries[2], 1, 9));
    // Fixed header, six 4-byte sampling factors and two 64-byte quantization tables.
    const size_t header = 13 + 24 + 128;
    // Cuts go byte by byte through the headers and 4 bytes beyond, then in steps of 13. The empty
    // body is included. The unsigned subtraction needs a body of at least 30 bytes, which the
    // headers alone ensure.
    for (size_t cut = 0; cut < body.size() - 30; cut += (cut < header + 4 ? 1 : 13)) {
        const std::vector<uint8_t> part(body.begin(), body.begin() + static_cast<long>(cut));
        std::vector<uint8_t> out;
        EXPECT_EQ(RebuildImage(ImageKind::kJpeg, part, 0, &out), WS_FATAL) << cut;
        EXPECT_EQ(RebuildImage(ImageKind::kJpeg, part, 1, &out), WS_FATAL) << cut;
        if (!out.empty()) {
            // A partial file must not end in the end of image marker, or a truncated picture would
            // pass for a whole one.
            EXPECT_FALSE(out[out.size() - 2] == 0xFF && out.back() == 0xD9) << cut;
        }
    }
}

TEST(DecodeJpegWriteStream, BytesAfterTheEndOfImageAreRejected) {
    const auto body = Body(RandomImage(kGeometries[1], 0, 4));
    std::vector<uint8_t> out;
    auto longer = body;
    longer.push_back(0x00);
    longer.push_back(0x00);
    longer.push_back(0x00);
    EXPECT_EQ(RebuildImage(ImageKind::kJpeg, longer, 0, &out), WS_FATAL);

    // The encoder leaves its last bits to the decoder's padding; with those bytes
    // spelled out, a non-final write takes all but the last and the final write
    // of that byte completes the image; a byte after it is refused.
    auto exact = body;
    // Appends copies of the last byte while the rebuild still completes, at most four; the first
    // body refused is not kept.
    for (int k = 0; k < 4; ++k) {
        auto longer = exact;
        longer.push_back(body.back());
        if (RebuildImage(ImageKind::kJpeg, longer, 0, &out) != WS_COMPLETE) break;
        exact = longer;
    }
    for (bool extra : {false, true}) {
        auto* sink = new CollectingStream;
        const ImageDecoderParams params = {"1", 0, nullptr};
        DecodeJpegWriteStream s(sink, &params);
        Fed f = WriteOnce(&s, exact, exact.size(), false);
        ASSERT_EQ(f.status, WS_ACCEPTED);
        ASSERT_EQ(f.written, static_cast<int32_t>(exact.size()) - 1);
        EXPECT_EQ(sink->finalWrites, 0);
        std::vector<uint8_t> last = {exact.back()};
        if (extra) last.insert(last.end(), {1, 2, 3});
        f = WriteOnce(&s, last, last.size(), true);
        EXPECT_EQ(f.status, extra ? WS_FATAL : WS_COMPLETE);
        // Even when the extra bytes make the write fail, the sink has had its one final write.
        EXPECT_EQ(sink->finalWrites, 1);
    }
    // One byte more than the decoder reads, in the same write, is refused too.
    exact.push_back(0);
    EXPECT_EQ(RebuildImage(ImageKind::kJpeg, exact, 0, &out), WS_FATAL);
}

TEST(DecodeJpegWriteStream, CounterAddsTheBodyBytesAndOwnHeapWorks) {
    const auto body = Body(RandomImage(kGeometries[3], 1, 8));
    uint32_t counter = 0;
    auto* sink = new CollectingStream;
    const ImageDecoderParams params = {"1", 1, &counter};
    DecodeJpegWriteStream s(sink, &params);
    // Bytes a write did not take are presented again with the next piece, so an equal count shows
    // that they are counted once.
    EXPECT_EQ(FeedStream(&s, body, 100), WS_COMPLETE);
    EXPECT_EQ(counter, body.size());
}

TEST(DecodeJpegWriteStream, BatchWriteIsRefusedAndNullDataFails) {
    auto* sink = new CollectingStream;
    DecodeJpegWriteStream s(sink, nullptr);
    int32_t w = -1;
    EXPECT_EQ(s.BatchWrite("abc", 3, false, &w), WS_FATAL);
    // A refused batch write takes nothing, unlike the failing Write below, which reports all 20
    // bytes.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(s.Write(nullptr, 20, false, &w), WS_FATAL);
    EXPECT_EQ(w, 20);
}

// Hand-made coefficient data: decisions with the model's own count updates, for
// bodies the test encoder refuses to produce.
class DecisionScript {
public:
    // Counts start at one, never zero, in both places of each context.
    DecisionScript() {
        for (auto& c : m_counts) c[0] = c[1] = 1;
    }
    // Encodes with the counts as they stood before this bit, since a decoder cannot update them
    // until it knows the bit. Past a sum of 256 both are halved, rounding up so that neither
    // reaches zero: 201 and 56 become 101 and 28.
    void Bit(int ctx, uint32_t bit) {
        uint32_t* n = m_counts[ctx];
        m_enc.EncodeBit(n, bit);
        ++n[bit];
        if (n[0] + n[1] > 256) n[0] = (n[0] + 1) / 2, n[1] = (n[1] + 1) / 2;
    }
    // Codes value - 1 zeros and then a one, all in one context: 5 becomes 0, 0, 0, 0, 1. Zero
    // would code the same as 1, so value must be at least 1.
    void Unary(int ctx, uint32_t value) {
        for (uint32_t i = 1; i < value; ++i) Bit(ctx, 0);
        Bit(ctx, 1);
    }
    // A greyscale header of the given width, 8 high, then the coded decisions.
    std::vector<uint8_t> Body(uint32_t width, uint8_t kind) {
        // Only the low two bytes of the width are written, so it must not exceed 65535.
        std::vector<uint8_t> b = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, kind,
                                  1, 0, 0, 0, 1, 0, 0, 0};
        // Kind 3 carries no quantization table in the body; the other kinds need one for the
        // single component.
        if (kind < 3) b.insert(b.end(), 64, 2);
        // Finish closes the coded data, so the scripts call Body once, after their last decision.
        const auto data = m_enc.Finish();
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }

private:
    BinaryArithmeticEncoder m_enc;
    // A context passed to Bit must be below 71; nothing checks it.
    uint32_t m_counts[71][2];
};

// First context of the significance decision at scan position k, from 1 to 63; for example 15, 16
// and 19 onwards share 34. It must agree with the decoder, or a script would be read as different
// decisions.
int SignificanceBase(int k) {
    if (k == 1) return 15;
    if (k == 2) return 18;
    if (k == 5 || k == 6 || k == 14) return 21;
    if (k == 3 || k == 9 || k == 10) return 25;
    if (k == 4 || k == 7 || k == 8 || k == 11 || k == 12 || k == 13 || k == 17 || k == 18) return 29;
    return 34;
}

TEST(DecodeJpegWriteStream, ScriptedBodiesDecodeAsIntended) {
    // The scripts below are trusted only if a valid one decodes: DC +5, no AC.
    DecisionScript s;
    // In order: the DC is not zero, its sign is plus, its magnitude is 5 in unary, and no AC
    // values follow.
    s.Bit(12, 1);
    s.Bit(39, 0);
    s.Unary(40, 5);
    s.Bit(0, 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(RebuildImage(ImageKind::kJpeg, s.Body(8, 0), 0, &out), WS_COMPLETE);
}

TEST(DecodeJpegWriteStream, CoefficientsOutsideTheBaselineLimitsFail) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> bodies;
    {
        // Significance map promising a value, then 63 zeros: the scan would pass 63.
        DecisionScript s;
        s.Bit(12, 0);
        s.Bit(0, 1);
        for (int k = 1; k <= 63; ++k) s.Bit(SignificanceBase(k), 0);
        bodies.push_back({"scan past 63", s.Body(8, 0)});
    }
    {
        // JPEG DC difference of -2100 between two blocks.
        DecisionScript s;
        s.Bit(12, 1);
        s.Bit(39, 0);
        s.Unary(40, 2000);
        s.Bit(0, 0);
        s.Bit(13, 1);
        s.Bit(39, 1);
        // The second DC is -100 after one of 2000, so the difference is -100 - 2000 = -2100.
        s.Unary(40, 100);
        s.Bit(0, 0);
        bodies.push_back({"DC difference above 2047", s.Body(16, 3)});
    }
    {
        // Run-level: a first run of 17.
        DecisionScript s;
        s.Bit(2, 1);
        s.Bit(6, 0);
        s.Bit(8, 0);
        s.Unary(9, 17);
        bodies.push_back({"run of 17", s.Body(8, 1)});
    }
    {
        // Run-level: a value of 1024 at position 1.
        DecisionScript s;
        s.Bit(2, 1);
        s.Bit(6, 0);
        s.Bit(8, 1);
        s.Bit(41, 0);
        s.Bit(25, 0);
        // The magnitude is one plus this count: 1 + 1023 = 1024.
        s.Unary(29, 1023);
        bodies.push_back({"AC value 1024", s.Body(8, 1)});
    }
    {
        // Run-level: a value at 1, then zero runs of 16 up to 49 and one more past 63.
        DecisionScript s;
        s.Bit(2, 1);
        s.Bit(6, 0);
        s.Bit(8, 1);
        s.Bit(41, 0);
        s.Bit(25, 1);
        s.Bit(10, 0);
        s.Bit(15, 0);
        s.Unary(20, 16);
        // With the run before the loop, positions go 1, 17, 33, 49 and then 65, so only the last
        // run passes 63.
        for (int i = 0; i < 3; ++i) {
            s.Bit(14, 0);
            s.Bit(19, 0);
            s.Unary(24, 16);
        }
        bodies.push_back({"zero run past 63", s.Body(8, 1)});
    }
    for (const auto& [what, body] : bodies) {
        std::vector<uint8_t> out;
        EXPECT_EQ(RebuildImage(ImageKind::kJpeg, body, 0, &out), WS_FATAL) << what;
        EXPECT_EQ(RebuildImage(ImageKind::kJpeg, body, 1, &out), WS_FATAL) << what;
        // The headers went out before the coefficients failed, so there is output whose end can be
        // checked.
        ASSERT_GE(out.size(), 2u);
        EXPECT_FALSE(out[out.size() - 2] == 0xFF && out.back() == 0xD9) << what;
    }
}

}  // namespace
