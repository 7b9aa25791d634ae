/*
 * Feeds encoded GIF bodies to the rebuilding stream and compares the files it writes, byte for
 * byte, with files put together here. Frame and OneFrame make a seeded source image, Body encodes
 * it, RebuildImage runs the stream, and ExpectedFile lays out the same image without using the
 * stream. A body holds the image header, then the header and colour table of each frame, then the
 * arithmetic-coded pixels. Tests that need the exact number of bytes the decoder reads call
 * SpelledOut first. RawBody takes pixel data coded symbol by symbol, which pins down contexts and
 * failures.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/core/TransientMemory.h"
#include "common/log_capture.h"
#include "content/images/DecodeGifWriteStream.h"
#include "tools/images/ArithmeticEncoder.h"
#include "tools/images/GifBodyEncoder.h"
#include "tools/images/ImageRebuild.h"

namespace {

using Bytes = std::vector<uint8_t>;

GifSourceFrame Frame(uint16_t n, uint16_t width, uint16_t height, uint32_t seed, bool smooth = true) {
    std::mt19937 rng(seed);
    GifSourceFrame f;
    f.colours = n;
    f.width = width;
    f.height = height;
    for (uint32_t i = 0; i < 3u * n; ++i) f.palette.push_back(static_cast<uint8_t>(rng()));
    f.pixels.resize(size_t(width) * height);
    for (size_t i = 0; i < f.pixels.size(); ++i) {
        // Runs of equal pixels, as in real images, mixed with noise.
        if (smooth && i > 0 && rng() % 4) f.pixels[i] = f.pixels[i - 1];
        else f.pixels[i] = static_cast<uint8_t>(rng() % n);
    }
    return f;
}

Bytes Body(const GifSourceImage& im) {
    Bytes body;
    std::string error;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller still gets whatever body holds.
    EXPECT_TRUE(EncodeGifBody(im, &body, &error)) << error;
    return body;
}

GifSourceImage OneFrame(const GifSourceFrame& f, uint8_t loop = 0) {
    GifSourceImage im;
    im.loop = loop;
    im.screenWidth = f.width;
    im.screenHeight = f.height;
    im.background = 0;
    im.frames.push_back(f);
    return im;
}

// The rebuilt file as it must be: headers as sent, 128-entry tables with zero
// filler, one literal per pixel in sub-blocks of at most 126 after a clear code.
Bytes ExpectedFile(const GifSourceImage& im) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores 16-bit numbers low byte first: 0x1234 goes out as 34 12.
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    u16(im.screenWidth);
    u16(im.screenHeight);
    // A packed byte of 0 means there is no global colour table; each frame brings its own.
    out.push_back(0);
    out.push_back(im.background);
    out.push_back(0);
    if (im.loop == 1) {
        // This application extension takes 19 bytes, which moves whatever follows it from offset
        // 13 to 32. The two zeros before its terminator are a repeat count of 0, meaning endless.
        const Bytes loop = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
        out.insert(out.end(), loop.begin(), loop.end());
    }
    for (const GifSourceFrame& f : im.frames) {
        // A transparent index alone adds no extension; only a delay or flags do.
        if (f.delay || f.flags) {
            const Bytes ext = {0x21, 0xF9, 0x04, f.flags, static_cast<uint8_t>(f.delay), static_cast<uint8_t>(f.delay >> 8), f.transparent, 0};
            out.insert(out.end(), ext.begin(), ext.end());
        }
        out.push_back(0x2C);
        u16(f.left);
        u16(f.top);
        u16(f.width);
        u16(f.height);
        // Bit 7 announces a local colour table, and the low three bits, 6, give it 2^7 = 128
        // entries. 0x40 marks interlacing.
        out.push_back(f.interlaced ? 0xC6 : 0x86);
        out.insert(out.end(), f.palette.begin(), f.palette.end());
        out.insert(out.end(), 3u * (128 - f.colours), 0);
        // With a minimum code size of 7, pixel values are codes 0 to 127, 0x80 is the clear code
        // and 0x81 the end code. Codes start out eight bits wide, so each fills exactly one byte.
        out.push_back(0x07);
        Bytes order;
        // f.pixels holds the rows from top to bottom, while an interlaced stream sends them in
        // four passes. For 19 rows these are 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the
        // odd ones.
        static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass)
            for (uint32_t y = f.interlaced ? start[pass] : 0; y < f.height; y += f.interlaced ? step[pass] : 1)
                order.insert(order.end(), f.pixels.begin() + static_cast<long>(y) * f.width,
                             f.pixels.begin() + static_cast<long>(y + 1) * f.width);
        size_t i = 0;
        // After a clear, 126 literals add 125 table entries, codes 130 to 254. One more literal
        // would fill code 255 and widen the next code to nine bits, so codes would no longer match
        // bytes; another clear has to come first.
        for (; order.size() - i >= 126; i += 126) {
            out.push_back(0x7F);
            out.push_back(0x80);
            out.insert(out.end(), order.begin() + static_cast<long>(i), order.begin() + static_cast<long>(i + 126));
        }
        // Runs from 0 to 125, and the block is written even for 0 because it carries the end code:
        // 126 pixels give a full block and then 02 80 81. The length counts the clear and end
        // codes too.
        const size_t p = order.size() - i;
        out.push_back(static_cast<uint8_t>(p + 2));
        out.push_back(0x80);
        out.insert(out.end(), order.begin() + static_cast<long>(i), order.end());
        out.push_back(0x81);
        out.push_back(0x00);
    }
    out.push_back(0x3B);
    return out;
}

void ExpectRebuilds(const GifSourceImage& im, const char* what) {
    const Bytes body = Body(im);
    const Bytes expected = ExpectedFile(im);
    for (size_t chunk : {size_t(0), size_t(1), size_t(5)}) {
        Bytes out;
        EXPECT_EQ(RebuildImage(ImageKind::kGif, body, chunk, &out), WS_COMPLETE) << what << " chunk " << chunk;
        EXPECT_EQ(out, expected) << what << " chunk " << chunk;
    }
}

TEST(DecodeGifWriteStream, OneFrameIsHeaderDescriptorTableSubBlocksAndTrailer) {
    GifSourceFrame f = Frame(4, 3, 2, 1);
    const GifSourceImage im = OneFrame(f);
    const Bytes body = Body(im);
    Bytes out;
    ASSERT_EQ(RebuildImage(ImageKind::kGif, body, 0, &out), WS_COMPLETE);
    // Header 13, descriptor 10, table 128 * 3 = 384, code size 1, then length and clear code, six
    // pixels, end code and terminator, and last the trailer.
    ASSERT_EQ(out.size(), 13u + 10 + 384 + 1 + (2 + 6 + 2) + 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 13), (Bytes{'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(out.begin() + 13, out.begin() + 23), (Bytes{0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0x86}));
    EXPECT_EQ(out, ExpectedFile(im));
}

TEST(DecodeGifWriteStream, LoopFlagOneAddsTheLoopingExtensionAndTwoDoesNot) {
    const GifSourceFrame f = Frame(8, 10, 10, 2);
    ExpectRebuilds(OneFrame(f, 1), "loop 1");
    ExpectRebuilds(OneFrame(f, 2), "loop 2");
    Bytes out;
    RebuildImage(ImageKind::kGif, Body(OneFrame(f, 2)), 0, &out);
    EXPECT_EQ(out[13], 0x2C);
    RebuildImage(ImageKind::kGif, Body(OneFrame(f, 1)), 0, &out);
    EXPECT_EQ(out[13], 0x21);
    EXPECT_EQ(out[32], 0x2C);
}

TEST(DecodeGifWriteStream, SubBlocksHoldAtMost126Pixels) {
    ExpectRebuilds(OneFrame(Frame(2, 126, 1, 3)), "126 pixels");
    ExpectRebuilds(OneFrame(Frame(2, 127, 1, 3)), "127 pixels");
    ExpectRebuilds(OneFrame(Frame(2, 9, 28, 3)), "252 pixels");
    Bytes out;
    RebuildImage(ImageKind::kGif, Body(OneFrame(Frame(2, 126, 1, 3))), 0, &out);
    // The last pixel is compared with itself, which leaves the five bytes after it as the real
    // check.
    EXPECT_EQ(Bytes(out.end() - 6, out.end()), (Bytes{out[out.size() - 6], 0x02, 0x80, 0x81, 0x00, 0x3B}));
}

TEST(DecodeGifWriteStream, EveryColourCountTheModelsCarry) {
    uint32_t seed = 10;
    for (uint16_t n : {1, 2, 3, 4, 5, 6, 7, 8, 16, 32, 64})
        for (auto [w, h] : std::vector<std::pair<uint16_t, uint16_t>>{{1, 9}, {2, 2}, {17, 13}, {64, 40}}) {
            // Width matters as well as the count: 5 and 7 colours are carried at width 5 but not
            // at width 1.
            if (!GifColourCountCarried(n, w)) continue;
            for (bool smooth : {true, false}) {
                GifSourceFrame f = Frame(n, w, h, seed++, smooth);
                const std::string what = "n=" + std::to_string(n) + " " + std::to_string(w) + "x" + std::to_string(h);
                ExpectRebuilds(OneFrame(f), what.c_str());
            }
        }
}

TEST(DecodeGifWriteStream, InterlacedFramesCarryRowsInStreamOrder) {
    // 19 rows are not a multiple of eight, so the passes differ in length: 3, 2, 5 and 9 rows.
    GifSourceFrame f = Frame(16, 23, 19, 5);
    f.interlaced = true;
    ExpectRebuilds(OneFrame(f), "interlaced");
}

TEST(DecodeGifWriteStream, LaterFramesHeadersFollowTheFrameBeforeThem) {
    GifSourceImage im;
    im.loop = 1;
    im.screenWidth = 40;
    im.screenHeight = 30;
    im.background = 3;
    GifSourceFrame a = Frame(32, 40, 30, 6);
    a.delay = 20;
    a.flags = 0x09;  // disposal 2, transparency
    a.transparent = 5;
    GifSourceFrame b = Frame(4, 10, 7, 7);
    b.left = 12;
    b.top = 3;  // no delay, no flags: no extension
    GifSourceFrame c = Frame(64, 33, 20, 8);
    // The two bytes differ, so a swapped delay would show, and without flags the delay alone must
    // bring the extension.
    c.delay = 0x1234;
    c.interlaced = true;
    im.frames = {a, b, c};
    ExpectRebuilds(im, "three frames");
}

TEST(DecodeGifWriteStream, TheGlobalHeapServesWhenItExists) {
    // The heap exists just for this test. The checks below do not abort, so DestroyInstance is
    // reached even after one of them fails.
    TransientHeap::CreateInstance();
    const GifSourceImage im = OneFrame(Frame(64, 50, 50, 9));
    Bytes out;
    EXPECT_EQ(RebuildImage(ImageKind::kGif, Body(im), 3, &out), WS_COMPLETE);
    EXPECT_EQ(out, ExpectedFile(im));
    TransientHeap::DestroyInstance();
}

TEST(DecodeGifWriteStream, TheEncoderRefusesColourCountsTheModelsCannotCarry) {
    for (uint32_t n = 0; n <= 130; ++n) {
        const bool carried = n == 1 || n == 2 || n == 3 || n == 4 || (n >= 5 && n <= 8) || n == 16 || n == 32 || n == 64;
        EXPECT_EQ(GifColourCountCarried(n, 5), carried) << n;
    }
    EXPECT_FALSE(GifColourCountCarried(5, 1));
    EXPECT_FALSE(GifColourCountCarried(7, 1));
    EXPECT_TRUE(GifColourCountCarried(8, 1));
    // Rounds up to the next count that can be carried at the given width; 0 means there is none.
    EXPECT_EQ(GifCarriedColourCount(9, 5), 16u);
    EXPECT_EQ(GifCarriedColourCount(5, 1), 8u);
    EXPECT_EQ(GifCarriedColourCount(65, 5), 0u);
    GifSourceFrame f = Frame(9, 4, 4, 1);
    Bytes body;
    std::string error;
    EXPECT_FALSE(EncodeGifBody(OneFrame(f), &body, &error));
    EXPECT_NE(error.find("cannot be carried"), std::string::npos);
}

// A hand-made body: header, one frame header with its table, then the bytes given.
Bytes RawBody(uint16_t frames, uint16_t n, uint16_t width, uint16_t height, const Bytes& data) {
    Bytes b = {static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8), 0, 4, 0, 4, 0, 0};
    // A frame header takes 15 bytes, height before width, and is followed by 3 * n table bytes.
    // With one frame of 8 colours the pixel data starts at 8 + 15 + 24 = 47.
    const Bytes frame = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0, 0,
                         static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                         static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), 0, 0, 0, 0, 0, 0};
    for (uint16_t i = 0; i < frames; ++i) {
        b.insert(b.end(), frame.begin(), frame.end());
        b.insert(b.end(), 3u * n, 0x40);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(DecodeGifWriteStream, TheModelFollowsColourCountAndWidth) {
    // Hand-coded: the first pixel of a fresh context is an escape with its raw
    // bits, the same value again in that context is symbol v + 2. Eight colours
    // one pixel wide: pixel 5 (escape, bits 1 0 1), then row 2 in a new slot.
    const uint16_t bit[3] = {2, 1, 0};
    {
        SymbolArithmeticEncoder enc;
        // Nine symbols, the escape and eight colours. The escape owns the whole total of 1, and a
        // colour has no share until it has been seen in the context.
        const uint16_t fresh[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        enc.EncodeSymbol(fresh, 1);
        // The raw bits go highest first, each as an even choice in which symbol 1 stands for 0 and
        // symbol 2 for 1.
        for (uint32_t b : {1u, 0u, 1u}) enc.EncodeSymbol(bit, b + 1);
        enc.EncodeSymbol(fresh, 1);  // row 2: slot (5, 5), fresh too; value 2
        for (uint32_t b : {0u, 1u, 0u}) enc.EncodeSymbol(bit, b + 1);
        Bytes out;
        ASSERT_EQ(RebuildImage(ImageKind::kGif, RawBody(1, 8, 1, 2, enc.Finish()), 1, &out), WS_COMPLETE);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{0x07, 0x04, 0x80, 5, 2, 0x81, 0x00, 0x3B}));
    }
    {
        // Sixteen colours, two pixels of value 0 in the first row: both in slot (0, 0).
        SymbolArithmeticEncoder enc;
        const uint16_t fresh[18] = {1};
        enc.EncodeSymbol(fresh, 1);
        for (int i = 0; i < 4; ++i) enc.EncodeSymbol(bit, 1);
        // The shares are 3 - 1 = 2 for symbol 1 and 1 - 0 = 1 for symbol 2. They must equal what
        // the stream holds for this slot after the first pixel, or the two sides would drift
        // apart.
        const uint16_t seen[18] = {3, 1};  // escape 2, value 0 once
        enc.EncodeSymbol(seen, 2);
        Bytes out;
        ASSERT_EQ(RebuildImage(ImageKind::kGif, RawBody(1, 16, 2, 1, enc.Finish()), 0, &out), WS_COMPLETE);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{0x07, 0x04, 0x80, 0, 0, 0x81, 0x00, 0x3B}));
    }
    {
        // Four colours two pixels wide: the three-neighbour model, uniform tables,
        // symbol v + 1 and no escapes. Pixels 2 and 3.
        SymbolArithmeticEncoder enc;
        const uint16_t uniform[5] = {4, 3, 2, 1, 0};
        enc.EncodeSymbol(uniform, 3);
        enc.EncodeSymbol(uniform, 4);
        Bytes out;
        ASSERT_EQ(RebuildImage(ImageKind::kGif, RawBody(1, 4, 2, 1, enc.Finish()), 0, &out), WS_COMPLETE);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{0x07, 0x04, 0x80, 2, 3, 0x81, 0x00, 0x3B}));
    }
}

TEST(DecodeGifWriteStream, HeadersOutsideTheFormatFailBeforeAllocating) {
    const Bytes data(40, 0x55);
    struct Case {
        const char* what;
        Bytes body;
    };
    const Case cases[] = {
        {"no frames", RawBody(0, 4, 2, 2, data)},
        {"no colours", RawBody(1, 0, 2, 2, data)},
        {"129 colours", RawBody(1, 129, 2, 2, data)},
        {"zero width", RawBody(1, 4, 0, 2, data)},
        {"zero height", RawBody(1, 4, 2, 0, data)},
    };
    for (const Case& c : cases) {
        auto* sink = new CollectingStream;
        DecodeGifWriteStream s(sink, nullptr);
        int32_t written = -1;
        // The write is not final, so the failure comes from the header itself and not from missing
        // data. The failing write still reports all its bytes as taken.
        const WriteStatus st = s.Write(reinterpret_cast<const char*>(c.body.data()), static_cast<int32_t>(c.body.size()), false, &written);
        EXPECT_EQ(st, WS_FATAL) << c.what;
        EXPECT_EQ(written, static_cast<int32_t>(c.body.size())) << c.what;
        EXPECT_EQ(s.Write(nullptr, 0, true, &written), WS_FATAL) << c.what;
    }
}

TEST(DecodeGifWriteStream, AnEscapedValueOutsideTheColourTableFails) {
    // Two colours in a one-pixel-wide frame: the two-neighbour model, literals of
    // two bits. The first pixel is an escape with the literal 3.
    SymbolArithmeticEncoder enc;
    const uint16_t fresh[4] = {1, 0, 0, 0};
    const uint16_t bit[3] = {2, 1, 0};
    enc.EncodeSymbol(fresh, 1);
    // Two one bits make 3, which fits a two-bit literal although two colours allow only 0 and 1,
    // so the value has to be checked after decoding.
    enc.EncodeSymbol(bit, 2);
    enc.EncodeSymbol(bit, 2);
    const Bytes body = RawBody(1, 2, 1, 1, enc.Finish());
    Bytes out;
    EXPECT_EQ(RebuildImage(ImageKind::kGif, body, 0, &out), WS_FATAL);
    EXPECT_EQ(RebuildImage(ImageKind::kGif, body, 1, &out), WS_FATAL);
    EXPECT_NE(out.back(), 0x3B);
}

// The encoder leaves its last bits to the decoder's padding; with exactly the
// bytes the decoder would supply spelled out, the image completes in a non-final write.
// The body with the padding the decoder reads past its end written out: every
// byte of it is read, and one more would be refused.
Bytes SpelledOut(const Bytes& body) {
    Bytes exact = body;
    for (int k = 0; k < 4; ++k) {
        // The padding repeats the last byte of the body. A longer body that still completes proves
        // the added byte was read; at the first refusal, exact already holds all the bytes the
        // decoder takes.
        Bytes longer = exact;
        longer.push_back(body.back());
        Bytes out;
        if (RebuildImage(ImageKind::kGif, longer, 0, &out) != WS_COMPLETE) return exact;
        exact = longer;
    }
    ADD_FAILURE() << "the decoder reads more padding than it may";
    return exact;
}

TEST(DecodeGifWriteStream, TruncatedBodiesAndBytesAfterTheTrailerFail) {
    {
        ScopedLogCapture log;
        const Bytes body = Body(OneFrame(Frame(4, 20, 20, 15)));
        Bytes out;
        EXPECT_EQ(RebuildImage(ImageKind::kGif, Bytes(body.begin(), body.end() - 20), 0, &out), WS_FATAL);
        EXPECT_TRUE(log.Contains(4, "DecodeGifWriteStream: pixel data ended early or is corrupt"));
    }
    GifSourceImage im = OneFrame(Frame(16, 30, 30, 12));
    im.frames.push_back(Frame(3, 30, 30, 13));
    const Bytes body = Body(im);
    // At least 21 bytes are missing, more than the fourteen the decoder may pad, so the loss
    // cannot be made up. Cuts below 120 go one by one and cover the headers and tables, which end
    // at 8 + 15 + 48 + 15 + 9 = 95.
    for (size_t cut = 0; cut < body.size() - 20; cut += (cut < 120 ? 1 : 11)) {
        Bytes out;
        EXPECT_EQ(RebuildImage(ImageKind::kGif, Bytes(body.begin(), body.begin() + static_cast<long>(cut)), 0, &out), WS_FATAL) << cut;
        // An early cut can fail before anything is written, and back() on an empty vector is
        // undefined.
        if (!out.empty()) {
            EXPECT_NE(out.back(), 0x3B) << cut;
        }
    }
    // A non-final write leaves the last byte; a byte after it in the final write is refused.
    auto* sink = new CollectingStream;
    DecodeGifWriteStream s(sink, nullptr);
    Bytes exact = SpelledOut(body);
    int32_t written = 0;
    EXPECT_EQ(s.Write(reinterpret_cast<const char*>(exact.data()), static_cast<int32_t>(exact.size()), false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, static_cast<int32_t>(exact.size()) - 1);
    EXPECT_EQ(sink->finalWrites, 0);
    // The byte held back by the write before has to be offered again, here with one more behind
    // it.
    const char last[2] = {static_cast<char>(exact.back()), 'x'};
    EXPECT_EQ(s.Write(last, 2, true, &written), WS_FATAL);
    // In the same write, a byte more than the decoder reads is refused as well.
    exact.push_back(0);
    Bytes out;
    EXPECT_EQ(RebuildImage(ImageKind::kGif, exact, 0, &out), WS_FATAL);
}

TEST(DecodeGifWriteStream, CompleteImageEndsWithTheFinalWriteOfItsLastByte) {
    const Bytes body = Body(OneFrame(Frame(5, 20, 20, 14)));
    // The stream adds up consumed bytes through the pointer in params, so counter is declared
    // before s and outlives it.
    uint32_t counter = 0;
    auto* sink = new CollectingStream;
    const ImageDecoderParams params = {"1", 1, &counter};
    DecodeGifWriteStream s(sink, &params);
    const Bytes padded = SpelledOut(body);
    int32_t written = 0;
    EXPECT_EQ(s.Write(reinterpret_cast<const char*>(padded.data()), static_cast<int32_t>(padded.size()), false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, static_cast<int32_t>(padded.size()) - 1);
    EXPECT_EQ(sink->finalWrites, 0);
    EXPECT_EQ(s.Write(reinterpret_cast<const char*>(&padded.back()), 1, true, &written), WS_COMPLETE);
    EXPECT_EQ(written, 1);
    // The held-back byte counts once: size - 1 from the first write and 1 from the second.
    EXPECT_EQ(counter, padded.size());
    EXPECT_EQ(sink->bytes.back(), 0x3B);
    EXPECT_EQ(s.BatchWrite("a", 1, false, &written), WS_FATAL);
}

}  // namespace
