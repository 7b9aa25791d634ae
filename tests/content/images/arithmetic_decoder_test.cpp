/*
 * Codes random decisions and symbols with the matching encoders, decodes them again and compares,
 * and uses small hand-made inputs to check single rules. The decoder takes its input in segments:
 * SetInput comes before Init, which reads the first two bytes, and a new segment follows when a
 * call returns kNeedInput. The interrupted call is then repeated with the same counts. Past the
 * end of a final segment the decoder goes on with padding bytes, up to a limit.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/log_capture.h"
#include "content/images/ArithmeticDecoder.h"
#include "tools/images/ArithmeticEncoder.h"

namespace {

// Encoder and decoder must see the same counts in the same order, so one list of these drives both
// sides.
struct Decision {
    uint32_t counts[2];
    uint32_t bit;
};

// Random count pairs (c0 >= 1) and bits skewed towards the more frequent one.
std::vector<Decision> RandomDecisions(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<Decision> out(n);
    for (Decision& d : out) {
        d.counts[0] = 1 + rng() % 255;
        // Keeps the sum of the two counts at 256 or less: with a first count of 200 the second is
        // drawn from 0 to 56.
        d.counts[1] = rng() % (257 - d.counts[0]);
        // Each count is raised by one for the draw, so a rare bit turns up more often than its
        // count suggests. With counts 3 and 1, pick runs from 0 to 5: 0 to 3 give bit 0, 4 and 5
        // give bit 1.
        const uint32_t pick = rng() % (d.counts[0] + d.counts[1] + 2);
        d.bit = pick < d.counts[0] + 1 ? 0 : 1;
        if (d.counts[1] == 0) d.bit = 0;  // a bit with no count cannot be coded
    }
    return out;
}

// Decodes `bytes` cut at the given offsets (each piece handed over as it comes,
// the last one final) and returns the bits; a decision that returns 0 is
// repeated after the next piece.
std::vector<uint32_t> DecodeBits(const std::vector<uint8_t>& bytes, const std::vector<Decision>& ds,
                                 const std::vector<size_t>& cuts) {
    ArithmeticDecoder dec;
    std::vector<size_t> bounds = cuts;
    bounds.push_back(bytes.size());
    size_t piece = 0, begin = 0;
    auto feed = [&]() {
        const size_t end = bounds[piece];
        dec.SetInput(bytes.data() + begin, static_cast<uint32_t>(end - begin), piece + 1 == bounds.size());
        begin = end;
        ++piece;
    };
    feed();
    const ArithmeticDecoderInit init = {0, 256, 16};
    dec.Init(&init);
    std::vector<uint32_t> bits;
    for (const Decision& d : ds) {
        uint32_t bit = 99;
        uint32_t r;
        while ((r = dec.DecodeBit(d.counts, &bit)) == ArithmeticDecoder::kNeedInput) {
            EXPECT_LT(piece, bounds.size());
            // EXPECT_LT only records a failure, so this return is what keeps feed from reading
            // past the end of bounds.
            if (piece >= bounds.size()) return bits;
            feed();
        }
        EXPECT_EQ(r, ArithmeticDecoder::kDecided);
        bits.push_back(bit);
    }
    return bits;
}

std::vector<uint8_t> EncodeBits(const std::vector<Decision>& ds) {
    BinaryArithmeticEncoder enc;
    for (const Decision& d : ds) enc.EncodeBit(d.counts, d.bit);
    return enc.Finish();
}

TEST(ArithmeticDecoder, BinaryRoundTripWholeAndCutAtEveryOffset) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const auto ds = RandomDecisions(seed, 3000);
        const auto bytes = EncodeBits(ds);
        ASSERT_EQ(bytes[0] & 0x80, 0) << "the first code bit is always 0";
        std::vector<uint32_t> expected;
        for (const Decision& d : ds) expected.push_back(d.bit);
        EXPECT_EQ(DecodeBits(bytes, ds, {}), expected);
        // One cut anywhere after the two bytes Init needs.
        for (size_t cut = 2; cut < bytes.size(); cut += 1 + seed * 3) EXPECT_EQ(DecodeBits(bytes, ds, {cut}), expected) << cut;
    }
}

TEST(ArithmeticDecoder, BinaryRoundTripOneBytePerSegment) {
    const auto ds = RandomDecisions(42, 5000);
    const auto bytes = EncodeBits(ds);
    std::vector<size_t> cuts;
    // A stream of five bytes gets cuts 2, 3 and 4, hence pieces of 2, 1, 1 and 1 bytes, so
    // decoding can run dry at each byte after the second.
    for (size_t i = 2; i < bytes.size(); ++i) cuts.push_back(i);
    std::vector<uint32_t> expected;
    for (const Decision& d : ds) expected.push_back(d.bit);
    EXPECT_EQ(DecodeBits(bytes, ds, cuts), expected);
}

TEST(ArithmeticDecoder, EqualCountsMakeOneTheLessProbableBit) {
    // Counts (1,1): r = R/2, the MPS 0 owns [0, R - R/2). A value of 0 gives 0.
    const uint8_t zeros[4] = {0, 0, 0, 0};
    ArithmeticDecoder dec;
    dec.SetInput(zeros, 4, true);
    const ArithmeticDecoderInit init = {0, 256, 16};
    dec.Init(&init);
    const uint32_t counts[2] = {1, 1};
    uint32_t bit = 9;
    ASSERT_EQ(dec.DecodeBit(counts, &bit), ArithmeticDecoder::kDecided);
    EXPECT_EQ(bit, 0u);
    // Value 0x4000 = R - R/2 with R = 0x8000: the upper half, the LPS 1.
    const uint8_t upper[4] = {0x40, 0x00, 0, 0};
    ArithmeticDecoder dec2;
    dec2.SetInput(upper, 4, true);
    dec2.Init(&init);
    ASSERT_EQ(dec2.DecodeBit(counts, &bit), ArithmeticDecoder::kDecided);
    EXPECT_EQ(bit, 1u);
}

TEST(ArithmeticDecoder, ZeroSecondCountAlwaysGivesZeroAndZeroFirstCountFails) {
    // The first value is 0x7FFF, the largest below R = 0x8000. A 1 would lie there if it had any
    // share of the range, so the zero count alone has to rule it out.
    const uint8_t bytes[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    ArithmeticDecoder dec;
    dec.SetInput(bytes, 4, true);
    const ArithmeticDecoderInit init = {0, 256, 16};
    dec.Init(&init);
    const uint32_t fiveZero[2] = {5, 0}, zeroFive[2] = {0, 5};
    uint32_t bit = 9;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(dec.DecodeBit(fiveZero, &bit), ArithmeticDecoder::kDecided);
        EXPECT_EQ(bit, 0u);
    }
    // The registers are saved and bit is reset to show that a refused call changes neither the
    // coder state nor the output.
    const uint16_t range = dec.Range(), value = dec.Value();
    bit = 9;
    EXPECT_EQ(dec.DecodeBit(zeroFive, &bit), ArithmeticDecoder::kError);
    EXPECT_EQ(dec.DecodeBit(nullptr, &bit), ArithmeticDecoder::kError);
    EXPECT_EQ(bit, 9u);
    EXPECT_EQ(dec.Range(), range);
    EXPECT_EQ(dec.Value(), value);
}

TEST(ArithmeticDecoder, PaddingRepeatsTheLastByteFourteenTimesThenFailsForGood) {
    // Counts (1,1) with R at half: every decision takes exactly one bit.
    const uint8_t bytes[2] = {0x00, 0xA5};
    ArithmeticDecoder dec;
    dec.SetInput(bytes, 2, true);
    const ArithmeticDecoderInit init = {0, 256, 16};
    dec.Init(&init);
    const uint32_t counts[2] = {1, 1};
    uint32_t bit = 0;
    // Init used both bytes, so decisions 0 to 7 shift in the first padding byte and 104 to 111 the
    // fourteenth. The next decision needs a fifteenth and fails, and so does the call after it.
    for (int i = 0; i < 14 * 8; ++i) ASSERT_EQ(dec.DecodeBit(counts, &bit), ArithmeticDecoder::kDecided) << i;
    EXPECT_EQ(dec.PaddingCount(), 14u);
    EXPECT_EQ(dec.DecodeBit(counts, &bit), ArithmeticDecoder::kError);
    EXPECT_EQ(dec.DecodeBit(counts, &bit), ArithmeticDecoder::kError);
    EXPECT_GT(dec.PaddingCount(), 14u);
}

TEST(ArithmeticDecoder, InitOnAnEmptyFinalSegmentReadsZeros) {
    ArithmeticDecoder dec;
    const uint8_t none[1] = {0};
    dec.SetInput(none, 0, true);
    const ArithmeticDecoderInit init = {1, 16383, 16};
    dec.Init(&init);
    EXPECT_EQ(dec.PaddingCount(), 2u);
    // Code 0 lies at the bottom of the interval, which belongs to the last symbol.
    const uint16_t cum[3] = {2, 1, 0};
    uint32_t s = 0;
    EXPECT_EQ(dec.DecodeSymbol(cum, &s), ArithmeticDecoder::kDecided);
    EXPECT_EQ(s, 2u);
}

TEST(ArithmeticDecoder, InitReportsWhatItCouldNotRead) {
    ScopedLogCapture log;
    const ArithmeticDecoderInit init = {0, 256, 16};
    ArithmeticDecoder none;
    none.Init(&init);
    EXPECT_TRUE(log.Contains(4, "Error initializing ArithmeticDecoder: Invalid data segment"));
    const uint8_t one[1] = {0x12};
    ArithmeticDecoder shortSegment;
    // The segment is not final, so Init may not pad it: it logs the failure and leaves 0x12 in the
    // high half of the value.
    shortSegment.SetInput(one, 1, false);
    shortSegment.Init(&init);
    EXPECT_TRUE(log.Contains(4, "Error initializing ArithmeticDecoder: -1"));
    EXPECT_EQ(shortSegment.Value(), 0x1200);
    for (const CapturedLine& l : log.lines) EXPECT_EQ(l.source, "ArithDec");
}

TEST(ArithmeticDecoder, EmptyFinalSegmentContinuesOnThePreviousLastByte) {
    const auto ds = RandomDecisions(7, 400);
    const auto bytes = EncodeBits(ds);
    ArithmeticDecoder dec;
    dec.SetInput(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    const ArithmeticDecoderInit init = {0, 256, 16};
    dec.Init(&init);
    // Both loops share i, because the decision that returned kNeedInput is still open and must be
    // the first one tried after the next SetInput.
    size_t i = 0;
    uint32_t bit = 0;
    for (; i < ds.size(); ++i) {
        const uint32_t r = dec.DecodeBit(ds[i].counts, &bit);
        if (r == ArithmeticDecoder::kNeedInput) break;
        ASSERT_EQ(bit, ds[i].bit);
    }
    ASSERT_LT(i, ds.size()) << "the encoder leaves the tail to the decoder's padding";
    // No new byte arrives here, so the padding has to be built from the last byte of the earlier
    // segment, which the decoder must have kept.
    dec.SetInput(bytes.data() + bytes.size(), 0, true);
    for (; i < ds.size(); ++i) {
        ASSERT_EQ(dec.DecodeBit(ds[i].counts, &bit), ArithmeticDecoder::kDecided);
        ASSERT_EQ(bit, ds[i].bit);
    }
}

// Frequency tables: random totals and symbols drawn from them.
struct Symbol {
    std::vector<uint16_t> cum;
    uint32_t symbol;
};

std::vector<Symbol> RandomSymbols(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<Symbol> out(n);
    for (Symbol& s : out) {
        const uint32_t m = 1 + rng() % 20;
        std::vector<uint32_t> freq(m);
        for (auto& f : freq) f = rng() % 4 == 0 ? 0 : 1 + rng() % (rng() % 2 ? 5 : 800);
        // Makes at least one frequency nonzero; with all of them zero the draw of a symbol below
        // would never end.
        freq[rng() % m] += 1;
        s.cum.assign(m + 1, 0);
        // Sums from the back: frequencies 3, 0, 2 give cum 5, 2, 2, 0. Symbol 2 then has an empty
        // interval and cannot be coded, which is why the draw below rejects it.
        for (uint32_t k = m; k-- > 0;) s.cum[k] = static_cast<uint16_t>(s.cum[k + 1] + freq[k]);
        if (s.cum[0] > 16383) {
            for (auto& f : freq) f = f ? 1 : 0;
            for (uint32_t k = m; k-- > 0;) s.cum[k] = static_cast<uint16_t>(s.cum[k + 1] + freq[k]);
        }
        do s.symbol = 1 + rng() % m;
        while (freq[s.symbol - 1] == 0);
    }
    return out;
}

TEST(ArithmeticDecoder, SymbolRoundTripWholeAndOneBytePerSegment) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const auto syms = RandomSymbols(seed, 3000);
        SymbolArithmeticEncoder enc;
        for (const Symbol& s : syms) enc.EncodeSymbol(s.cum.data(), s.symbol);
        const auto bytes = enc.Finish();
        for (size_t step : {bytes.size(), size_t(1), size_t(3)}) {
            ArithmeticDecoder dec;
            size_t begin = 0;
            auto feed = [&]() {
                // Init needs the first two bytes in the first segment.
                const size_t want = begin == 0 && step < 2 ? 2 : step;
                const size_t end = begin + want < bytes.size() ? begin + want : bytes.size();
                dec.SetInput(bytes.data() + begin, static_cast<uint32_t>(end - begin), end == bytes.size());
                begin = end;
            };
            feed();
            const ArithmeticDecoderInit init = {1, 16383, 16};
            dec.Init(&init);
            for (size_t i = 0; i < syms.size(); ++i) {
                // Declared outside the retry loop, since the call that runs out of input has
                // already written the symbol and the repeated one does not write it again.
                uint32_t s = 0;
                uint32_t r;
                while ((r = dec.DecodeSymbol(syms[i].cum.data(), &s)) == ArithmeticDecoder::kNeedInput) {
                    ASSERT_LT(begin, bytes.size());
                    const uint32_t before = s;
                    feed();
                    EXPECT_EQ(s, before);
                }
                ASSERT_EQ(r, ArithmeticDecoder::kDecided);
                ASSERT_EQ(s, syms[i].symbol) << "seed " << seed << " step " << step << " at " << i;
            }
        }
    }
}

TEST(ArithmeticDecoder, ResumedSymbolLeavesTheOutputAndEndsWithTheSameRegisters) {
    const auto syms = RandomSymbols(11, 500);
    SymbolArithmeticEncoder enc;
    for (const Symbol& s : syms) enc.EncodeSymbol(s.cum.data(), s.symbol);
    const auto bytes = enc.Finish();
    const ArithmeticDecoderInit init = {1, 16383, 16};
    // Two decoders run side by side on the same stream, one given it whole and the other in two
    // halves, so their registers can be compared after each symbol.
    ArithmeticDecoder whole, cut;
    whole.SetInput(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    whole.Init(&init);
    const size_t at = bytes.size() / 2;
    cut.SetInput(bytes.data(), static_cast<uint32_t>(at), false);
    cut.Init(&init);
    bool resumed = false;
    for (const Symbol& s : syms) {
        uint32_t a = 0, b = 0;
        ASSERT_EQ(whole.DecodeSymbol(s.cum.data(), &a), ArithmeticDecoder::kDecided);
        uint32_t r = cut.DecodeSymbol(s.cum.data(), &b);
        if (r == ArithmeticDecoder::kNeedInput) {
            const uint32_t before = b;
            cut.SetInput(bytes.data() + at, static_cast<uint32_t>(bytes.size() - at), true);
            b = 12345;  // the repeated call must not write the symbol again
            r = cut.DecodeSymbol(s.cum.data(), &b);
            EXPECT_EQ(b, 12345u);
            // Puts back what the interrupted call wrote. Symbols start at 1 and b started at 0, so
            // the match with a below shows that the symbol was already decided then.
            b = before;
            resumed = true;
        }
        ASSERT_EQ(r, ArithmeticDecoder::kDecided);
        EXPECT_EQ(a, b);
        EXPECT_EQ(whole.Range(), cut.Range());
        EXPECT_EQ(whole.Value(), cut.Value());
    }
    // Without this check, a run that never reached the cut would pass without testing anything.
    EXPECT_TRUE(resumed);
}

}  // namespace
