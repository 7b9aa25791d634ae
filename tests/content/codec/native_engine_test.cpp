// The native engine: its coder, models and grammar, the decoder and the encoder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "common/core/Platform.h"
#include "common/core/TransientMemory.h"
#include "content/codec/NativeCoder.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"
#include "grammar_check.h"

namespace {

using CallFn = std::function<int(const uint8_t*, int32_t, bool, int32_t*)>;

// Feeds data in pieces the way a stream's caller does: what was not consumed is presented
// again with the next piece appended; the last call is final. False when a call fails or a
// final call leaves bytes behind.
bool Feed(const CallFn& call, const std::string& data, size_t piece, std::vector<int32_t>* consumedLog = nullptr) {
    std::string pending;
    size_t at = 0;
    if (piece == 0) piece = data.size() ? data.size() : 1;
    do {
        size_t n = std::min(piece, data.size() - at);
        pending.append(data, at, n);
        at += n;
        bool final = at == data.size();
        int32_t used = -1;
        if (call(U8(pending), int32_t(pending.size()), final, &used) != 1) return false;
        if (consumedLog) consumedLog->push_back(used);
        if (used < 0 || size_t(used) > pending.size()) return false;
        pending.erase(0, size_t(used));
    } while (at < data.size());
    return pending.empty();
}

// One encoder and the decoder that follows it, each with its own heap and sink.
struct Pipe {
    explicit Pipe(uint32_t variant, uint32_t chunk = 128)
        : variant(variant),
          encoder(variant, &encoderHeap, &packed, nullptr, chunk, 0),
          decoder(variant, &decoderHeap, &plain, nullptr, chunk, true, 0) {}

    // Compresses one message; empty on failure.
    bool Encode(const std::string& message, size_t piece, std::string* out) {
        packed.Clear();
        bool ok = Feed([&](const uint8_t* d, int32_t n, bool f, int32_t* c) { return encoder.Encode(d, n, f, c); },
                       message, piece);
        *out = packed.bytes;
        return ok;
    }
    bool Decode(const std::string& compressed, size_t piece, std::string* out) {
        plain.Clear();
        bool ok = Feed([&](const uint8_t* d, int32_t n, bool f, int32_t* c) { return decoder.Decode(d, n, f, c); },
                       compressed, piece);
        *out = plain.bytes;
        return ok;
    }
    // Round trip of one message; the models must agree afterwards.
    void RoundTrip(const std::string& message, size_t encodePiece = 0, size_t decodePiece = 0,
                   bool compareModels = true) {
        std::string c, p;
        ASSERT_TRUE(Encode(message, encodePiece, &c));
        ASSERT_TRUE(Decode(c, decodePiece, &p));
        ASSERT_EQ(p.size(), message.size());
        ASSERT_TRUE(p == message);
        ASSERT_EQ(encoder.IsRaw(), decoder.IsRaw());
        if (compareModels && !encoder.IsRaw()) {
            ASSERT_EQ(GrammarCheck::DumpAll(*encoder.Model()), GrammarCheck::DumpAll(*decoder.Model()));
        }
    }

    uint32_t variant;
    TransientHeap encoderHeap, decoderHeap;
    RecordingStream packed, plain;
    NativeEncoder encoder;
    NativeDecoder decoder;
};

// ---------------------------------------------------------------- coder

struct ByteCollector {
    static void Put(void* self, uint8_t b) { static_cast<std::string*>(self)->push_back(char(b)); }
};

// A table of n symbols with the given frequencies, cum built top down.
struct TestTable {
    explicit TestTable(std::vector<uint16_t> f) : freq(std::move(f)), cum(freq.size()) { Rebuild(); }
    void Rebuild() {
        uint16_t run = 0;
        for (int i = int(freq.size()) - 1; i >= 0; --i) {
            cum[i] = run;
            run = uint16_t(run + freq[i]);
        }
    }
    int n() const { return int(freq.size()) - 1; }
    std::vector<uint16_t> freq, cum;
};

TEST(NativeCoder, RandomSymbolsComeBackThroughAdaptiveTables) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        std::vector<TestTable> encTables, decTables;
        for (int t = 0; t < 5; ++t) {
            int n = 2 + int(rng() % 300);
            std::vector<uint16_t> f(n + 1, 0);
            for (int i = 1; i <= n; ++i) f[i] = uint16_t(rng() % 4 ? 1 + rng() % 40 : 0);
            f[1 + rng() % n] += 1;
            encTables.emplace_back(f);
        }
        decTables = encTables;
        std::string out;
        NativeArithmeticEncoder enc;
        enc.SetOutput(&ByteCollector::Put, &out);
        enc.Start();
        std::vector<std::pair<int, int>> sent;
        for (int i = 0; i < 20000; ++i) {
            int t = int(rng() % encTables.size());
            TestTable& tab = encTables[t];
            int s;
            do s = 1 + int(rng() % tab.n());
            while (tab.freq[s] == 0);
            enc.Encode(tab.cum.data(), s);
            FrequencyUpdate(tab.freq.data(), tab.cum.data(), tab.n(), s);
            sent.push_back({t, s});
        }
        enc.FinishMessage();

        NativeArithmeticDecoder dec;
        dec.SetInput(U8(out), int32_t(out.size()), true);
        ASSERT_EQ(dec.Start(), NativeArithmeticDecoder::kDone);
        for (size_t i = 0; i < sent.size(); ++i) {
            TestTable& tab = decTables[sent[i].first];
            int s = 0;
            ASSERT_EQ(dec.Decode(tab.cum.data(), tab.n(), &s), NativeArithmeticDecoder::kDone) << "symbol " << i;
            ASSERT_EQ(s, sent[i].second) << "symbol " << i << " seed " << seed;
            FrequencyUpdate(tab.freq.data(), tab.cum.data(), tab.n(), s);
        }
    }
}

// A choice table whose sums wrapped past 16 bits no longer runs downward: its symbol is the
// first from the top whose sum above it is at most the target, as the format searches, not
// the one halving would land on.
// Input whose first 16 bits are the code value: bits enter from each byte's least significant
// end, the value's highest bit first; two zero bytes follow for the renormalisation.
std::vector<uint8_t> CodeValueInput(uint16_t value) {
    auto reversed = [](uint8_t b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
        return r;
    };
    return {reversed(uint8_t(value >> 8)), reversed(uint8_t(value & 0xFF)), 0, 0};
}

TEST(NativeCoder, ATableThatDoesNotRunDownwardIsSearchedFromTheTop) {
    const uint16_t cum[] = {100, 90, 95, 10, 0};
    // Code value 60293: target ((60293 + 1) * 100 - 1) / 65536 = 92.
    const std::vector<uint8_t> in = CodeValueInput(60293);
    for (bool ordered : {false, true}) {
        NativeArithmeticDecoder dec;
        dec.SetInput(in.data(), int32_t(in.size()), true);
        ASSERT_EQ(dec.Start(), NativeArithmeticDecoder::kDone);
        int s = 0;
        ASSERT_EQ(dec.Decode(cum, 4, &s, 0, ordered), NativeArithmeticDecoder::kDone);
        EXPECT_EQ(s, ordered ? 3 : 1) << (ordered ? "halving" : "from the top");
    }
}

// The symbol is found without dividing; at every code value of a fresh coder, on tables with
// empty symbols, a single symbol's whole total and the largest total, it must be the one the
// target division gives: the first s below n with cum[s] <= ((value + 1) * total - 1) / 65536.
TEST(NativeCoder, SymbolAtEveryCodeValueIsTheOneTheTargetGives) {
    std::vector<TestTable> tables;
    tables.emplace_back(std::vector<uint16_t>{0, 1, 2});
    tables.emplace_back(std::vector<uint16_t>{0, 0, 7, 0, 0, 3, 0});
    tables.emplace_back(std::vector<uint16_t>{0, 0, 0, 1});
    tables.emplace_back(std::vector<uint16_t>{0, 16000, 382, 0, 1});
    std::vector<uint16_t> literal(257, 0);
    std::mt19937 rng(11);
    for (size_t i = 1; i < literal.size(); ++i) literal[i] = uint16_t(rng() % 3 ? rng() % 127 : 0);
    tables.emplace_back(literal);
    for (const TestTable& tab : tables) {
        const uint32_t total = tab.cum[0];
        for (uint32_t value = 0; value <= 0xFFFF; ++value) {
            const uint32_t target = ((value + 1) * total - 1) / 65536;
            int want = 1;
            while (want < tab.n() && tab.cum[size_t(want)] > target) ++want;
            const std::vector<uint8_t> in = CodeValueInput(uint16_t(value));
            for (bool ordered : {true, false}) {
                NativeArithmeticDecoder dec;
                dec.SetInput(in.data(), int32_t(in.size()), true);
                ASSERT_EQ(dec.Start(), NativeArithmeticDecoder::kDone);
                int s = 0;
                ASSERT_EQ(dec.Decode(tab.cum.data(), tab.n(), &s, 0, ordered), NativeArithmeticDecoder::kDone)
                    << "value " << value << " total " << total;
                ASSERT_EQ(s, want) << "value " << value << " total " << total << (ordered ? " halving" : " from the top");
            }
        }
    }
}

TEST(NativeCoder, RawSwitchLeavesBothSidesAtTheSameByte) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        TestTable tab(std::vector<uint16_t>{0, 3, 1, 1, 1});
        TestTable dtab = tab;
        std::string out;
        NativeArithmeticEncoder enc;
        enc.SetOutput(&ByteCollector::Put, &out);
        enc.Start();
        int k = int(rng() % 40);
        std::vector<int> syms;
        for (int i = 0; i < k; ++i) {
            int s = 1 + int(rng() % 3);
            syms.push_back(s);
            enc.Encode(tab.cum.data(), s);
            FrequencyUpdate(tab.freq.data(), tab.cum.data(), 4, s);
        }
        enc.Encode(tab.cum.data(), 4, false);
        enc.FinishForRaw();
        size_t rawAt = out.size();
        out += "RAW";

        NativeArithmeticDecoder dec;
        dec.SetInput(U8(out), int32_t(out.size()), false);
        ASSERT_EQ(dec.Start(), NativeArithmeticDecoder::kDone);
        int s;
        for (int want : syms) {
            ASSERT_EQ(dec.Decode(dtab.cum.data(), 4, &s), NativeArithmeticDecoder::kDone);
            ASSERT_EQ(s, want);
            FrequencyUpdate(dtab.freq.data(), dtab.cum.data(), 4, s);
        }
        ASSERT_EQ(dec.Decode(dtab.cum.data(), 4, &s, 4), NativeArithmeticDecoder::kDone);
        ASSERT_EQ(s, 4);
        EXPECT_EQ(size_t(dec.Position()), rawAt) << "round " << round;
    }
}

TEST(NativeCoder, FullLastByteStillSendsOneZeroByte) {
    // Find messages whose settling bits end exactly on a byte boundary.
    int found = 0;
    for (uint32_t seed = 0; seed < 400 && found < 3; ++seed) {
        std::mt19937 rng(seed);
        TestTable tab(std::vector<uint16_t>{0, 5, 2, 1});
        std::string out;
        NativeArithmeticEncoder enc;
        enc.SetOutput(&ByteCollector::Put, &out);
        enc.Start();
        int k = 1 + int(rng() % 12);
        std::vector<int> syms;
        for (int i = 0; i < k; ++i) {
            syms.push_back(1 + int(rng() % 3));
            enc.Encode(tab.cum.data(), syms.back());
        }
        if (enc.FinishMessage() != 8) continue;
        ++found;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\0');
        NativeArithmeticDecoder dec;
        dec.SetInput(U8(out), int32_t(out.size()), true);
        ASSERT_EQ(dec.Start(), NativeArithmeticDecoder::kDone);
        for (int want : syms) {
            int s;
            ASSERT_EQ(dec.Decode(tab.cum.data(), 3, &s), NativeArithmeticDecoder::kDone);
            EXPECT_EQ(s, want);
        }
    }
    EXPECT_EQ(found, 3);
}

// Where a decision's renormalisation stops depends on how much input a call holds: taken at once
// when the bits are there, one at a time when the input ends first. Decoded whole or a byte at
// a time (each decision that runs out redone from its snapshot, as the decoder does), every
// decision gives the same symbol and leaves the same input position. The tables are skewed so
// that low and high often share all 16 bits or straddle the middle for long runs.
TEST(NativeCoder, WholeAndByteAtATimeInputGiveTheSameDecisions) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        std::vector<TestTable> tables;
        tables.emplace_back(std::vector<uint16_t>{0, 1, 16000});
        tables.emplace_back(std::vector<uint16_t>{0, 8000, 1, 8000});
        std::vector<uint16_t> literal(257, 1);
        literal[1 + seed] = 12000;
        tables.emplace_back(literal);
        tables.emplace_back(std::vector<uint16_t>{0, 3, 5, 2, 7});
        std::vector<TestTable> encTables = tables;
        std::string out;
        NativeArithmeticEncoder enc;
        enc.SetOutput(&ByteCollector::Put, &out);
        enc.Start();
        std::vector<std::pair<int, int>> sent;
        for (int i = 0; i < 4000; ++i) {
            int t = int(rng() % tables.size());
            TestTable& tab = encTables[size_t(t)];
            int s;
            if (t == 1) s = rng() % 64 ? (rng() % 2 ? 1 : 3) : 2;  // around the middle
            else if (rng() % 8) s = t == 0 ? 2 : t == 2 ? int(2 + seed) : 4;  // the likely symbol
            else do s = 1 + int(rng() % tab.n()); while (tab.freq[size_t(s)] == 0);
            enc.Encode(tab.cum.data(), s);
            sent.push_back({t, s});
        }
        enc.FinishMessage();

        NativeArithmeticDecoder whole;
        whole.SetInput(U8(out), int32_t(out.size()), true);
        ASSERT_EQ(whole.Start(), NativeArithmeticDecoder::kDone);
        NativeArithmeticDecoder bytes;
        size_t at = 0;  // first byte not yet taken by `bytes`
        auto present = [&](size_t n) {
            const size_t end = std::min(out.size(), at + n);
            bytes.SetInput(U8(out) + at, int32_t(end - at), end == out.size());
        };
        present(1);
        while (bytes.Start() != NativeArithmeticDecoder::kDone) present(out.size() - at);
        at += size_t(bytes.Position());
        for (size_t i = 0; i < sent.size(); ++i) {
            const TestTable& tab = tables[size_t(sent[i].first)];
            int s = 0;
            ASSERT_EQ(whole.Decode(tab.cum.data(), tab.n(), &s), NativeArithmeticDecoder::kDone) << "symbol " << i;
            ASSERT_EQ(s, sent[i].second) << "symbol " << i << " seed " << seed;
            const size_t wholeAt = size_t(whole.Position());
            int b = 0;
            for (size_t more = 1;; ++more) {
                present(more);
                bytes.Save();
                const NativeArithmeticDecoder::Result r = bytes.Decode(tab.cum.data(), tab.n(), &b);
                if (r == NativeArithmeticDecoder::kDone) break;
                ASSERT_EQ(r, NativeArithmeticDecoder::kNeedMore) << "symbol " << i;
                bytes.Restore();
            }
            at += size_t(bytes.Position());
            ASSERT_EQ(b, s) << "symbol " << i << " seed " << seed;
            ASSERT_EQ(at, wholeAt) << "symbol " << i << " seed " << seed;
        }
    }
}

// A table whose sums pass its total (a continuation table can wrap) gives a symbol whose
// interval reaches past 16 bits; the registers keep that, and the next decision is checked
// against them as they are: here its value lies outside the interval it finds.
TEST(NativeCoder, RegistersAWrappedTablePushedPast16BitsAreCheckedAsTheyAre) {
    const uint8_t in[] = {0x8d, 0x73, 0xaf, 0xea};
    const uint16_t wrapped[] = {2, 8, 0};
    const uint16_t next[] = {57739, 35029, 5287};
    NativeArithmeticDecoder dec;
    dec.SetInput(in, int32_t(sizeof in), true);
    ASSERT_EQ(dec.Start(), NativeArithmeticDecoder::kDone);
    int s = 0;
    ASSERT_EQ(dec.Decode(wrapped, 2, &s, 0, false), NativeArithmeticDecoder::kDone);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(dec.Position(), 2);
    EXPECT_EQ(dec.Decode(next, 2, &s, 0, false), NativeArithmeticDecoder::kMalformed);
}

// Registers a wrapped table pushed past 16 bits keep doubling while low stays in the upper
// half; on input of mostly set bits that runs them past 31 bits. They wrap rather than
// overflow (the sanitizers abort on an overflow).
TEST(NativeCoder, RegistersDoubledPast31BitsWrap) {
    std::mt19937 rng(1);
    int decoded = 0, wrappedTables = 0;
    for (int round = 0; round < 2000; ++round) {
        uint8_t in[64];
        for (uint8_t& b : in) b = rng() % 3 ? 0xFF : uint8_t(rng());
        NativeArithmeticDecoder dec;
        dec.SetInput(in, int32_t(sizeof in), true);
        if (dec.Start() != NativeArithmeticDecoder::kDone) continue;
        for (int i = 0; i < 40; ++i) {
            uint16_t cum[4];
            const int n = 1 + int(rng() % 3);
            if (rng() % 2) {
                for (int j = 0; j <= n; ++j) cum[j] = uint16_t(rng());
            } else {
                int v = 1 + int(rng() % 60000);
                cum[0] = uint16_t(v);
                for (int j = 1; j <= n; ++j) cum[j] = uint16_t(v = v * int(rng() % 100) / 100);
            }
            wrappedTables += cum[1] > cum[0];
            int s = 0;
            if (dec.Decode(cum, n, &s, 0, false) != NativeArithmeticDecoder::kDone) break;
            ++decoded;
        }
    }
    EXPECT_GT(wrappedTables, 1000);
    EXPECT_GT(decoded, 2000);
}

// What arbitrary and damaged input decodes to, and where each call stops, is what a caller
// sees of the decoder on bad input: a digest of it over many such inputs (random bytes, runs
// of one byte, real codings with bytes changed; both variants, in pieces) stays as it was.
TEST(NativeDecoderInput, ArbitraryAndDamagedInputDecodeAsTheyAlwaysDid) {
    uint64_t digest = 14695981039346656037ull;
    auto mix = [&digest](const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    std::mt19937 rng(47);
    const char* words[] = {"the ", "page ", "<div>", "</div>\n", "script ", "value=", "12", "a"};
    size_t inputs = 0, results[2] = {0, 0};
    for (int round = 0; round < 240; ++round) {
        const uint32_t variant = uint32_t(round & 1);
        std::string in;
        switch (round % 4) {
        case 0:
            for (int i = 0, n = int(rng() % 600); i < n; ++i) in += char(rng());
            break;
        case 1:
            for (int i = 0, n = int(rng() % 300); i < n; ++i) in += char(rng() % 5 ? (round & 2 ? 0xFF : 0) : rng());
            break;
        default: {
            std::string text;
            for (int i = 0; i < 400; ++i) text += words[rng() % 8];
            Pipe pipe(variant);
            ASSERT_TRUE(pipe.Encode(text, 0, &in));
            for (int i = 0, n = 1 + int(rng() % 4); i < n && !in.empty(); ++i) {
                const char flip = char(1 + rng() % 255);
                const size_t at = rng() % in.size();
                in[at] = char(in[at] ^ flip);
            }
        }
        }
        TransientHeap heap;
        RecordingStream out;
        NativeDecoder d(variant, &heap, &out, nullptr, 128, true, 0);
        const size_t piece = 1 + rng() % 40;
        std::string pending;
        for (size_t at = 0; at < in.size() && out.bytes.size() < 32768;) {
            const size_t n = std::min(piece, in.size() - at);
            pending.append(in, at, n);
            at += n;
            int32_t used = -1;
            const int r = d.Decode(U8(pending), int32_t(pending.size()), at == in.size(), &used);
            mix(&r, sizeof r);
            mix(&used, sizeof used);
            ++results[r == 1];
            if (r != 1) break;
            ASSERT_TRUE(used >= 0 && size_t(used) <= pending.size());
            pending.erase(0, size_t(used));
        }
        mix(out.bytes.data(), out.bytes.size());
        ++inputs;
    }
    // Both outcomes occur, so the digest covers failures and what came before them.
    EXPECT_GT(results[0], 20u);
    EXPECT_GT(results[1], 200u);
    EXPECT_EQ(digest, 0x077ca7f0159a8412ull) << std::hex << digest;
}

TEST(NativeModels, TableIsHalvedWhenItsTotalReachesTheMaximumBeforeTheIncrement) {
    uint16_t freq[3] = {0, 16381, 1};
    uint16_t cum[3] = {16382, 1, 0};
    FrequencyUpdate(freq, cum, 2, 1);  // total 16382: no halving yet
    EXPECT_EQ(cum[0], 16383);
    EXPECT_EQ(freq[1], 16382);
    FrequencyUpdate(freq, cum, 2, 2);  // total 16383: halve first, then count
    EXPECT_EQ(freq[1], 8191);
    EXPECT_EQ(freq[2], 2);
    EXPECT_EQ(cum[1], 2);
    EXPECT_EQ(cum[0], 8193);
}

// Counting symbol s adds one to every sum above it, whatever the table's size and sums
// (a sum of 65535 wraps to 0 on its own, as 16-bit arithmetic has it).
TEST(NativeModels, CountingASymbolAddsOneToEverySumAboveIt) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        const int n = 1 + int(rng() % 300);
        std::vector<uint16_t> freq(size_t(n) + 1), cum(size_t(n) + 1);
        for (auto& f : freq) f = uint16_t(rng() % 50);
        for (auto& c : cum) c = uint16_t(rng() % 4 == 0 ? 65535 - rng() % 2 : rng());
        if (cum[0] == Native::kMaxTotal) cum[0] = 0;  // no halving here
        const int s = 1 + int(rng() % n);
        std::vector<uint16_t> wantFreq = freq, wantCum = cum;
        wantFreq[size_t(s)] = uint16_t(wantFreq[size_t(s)] + 1);
        for (int i = 0; i < s; ++i) wantCum[size_t(i)] = uint16_t(wantCum[size_t(i)] + 1);
        FrequencyUpdate(freq.data(), cum.data(), n, s);
        ASSERT_EQ(freq, wantFreq) << "round " << round;
        ASSERT_EQ(cum, wantCum) << "round " << round << ", symbol " << s << " of " << n;
    }
}

TEST(NativeModels, GroupSearchSplitPoints) {
    // Sixteen groups, group 15: 8, 12, 14, 15. Three groups: 2, then 1.
    EXPECT_EQ(SplitPoint(0, 16), 8u);
    EXPECT_EQ(SplitPoint(8, 8), 12u);
    EXPECT_EQ(SplitPoint(12, 4), 14u);
    EXPECT_EQ(SplitPoint(14, 2), 15u);
    EXPECT_EQ(SplitPoint(0, 3), 2u);
    EXPECT_EQ(SplitPoint(0, 2), 1u);
    EXPECT_EQ(SplitPoint(2, 5), 6u);
    // Every count of groups a model can reach: lo + the largest power of two below n.
    for (uint32_t n = 2; n <= 70000; ++n) {
        uint32_t power = 1;
        while (2 * power < n) power *= 2;
        ASSERT_EQ(SplitPoint(5, n), 5 + power) << "n " << n;
    }
}

TEST(NativeModels, FreshVariant0CodesNode255WithFourSplitDecisions) {
    TransientHeap heap;
    RecordingStream out;
    NativeEncoder enc(0, &heap, &out, nullptr, 128, 0);
    int32_t used;
    ASSERT_EQ(enc.Encode(U8("\xFF"), 1, true, &used), 1);
    NumberModel* nm = enc.Model()->Numbers(0);
    for (uint32_t t = 1; t <= 15; ++t) {
        bool taken = t == 8 || t == 12 || t == 14 || t == 15;
        EXPECT_EQ(nm->split[t - 1].freq[2], taken ? 2 : 1) << "split " << t;
        EXPECT_EQ(nm->split[t - 1].freq[1], 1) << "split " << t;
    }
    EXPECT_EQ(nm->group[15].freq[16], 2);
}

TEST(NativeModels, Variant1ContextGrowsASecondGroupAtSeventeenNumbers) {
    TransientHeap heap;
    NativeModel m;
    m.Init(1, &heap, 2048, 0);
    ASSERT_TRUE(m.Setup());
    NumberModel* nm = m.Numbers('x');
    EXPECT_EQ(nm->groups, 1u);
    EXPECT_EQ(nm->group[0].cum[0], 1);  // only the escape
    for (uint16_t id = 300; id < 315; ++id) ASSERT_TRUE(m.AddNumber('x', id));
    EXPECT_EQ(nm->count, 16u);
    EXPECT_EQ(nm->groups, 1u);
    EXPECT_EQ(nm->group[0].freq[16], 1);
    ASSERT_TRUE(m.AddNumber('x', 315));
    EXPECT_EQ(nm->count, 17u);
    EXPECT_EQ(nm->groups, 2u);
    EXPECT_EQ(nm->split[0].freq[1], 1);
    EXPECT_EQ(nm->split[0].freq[2], 1);
    EXPECT_EQ(nm->group[1].freq[1], 1);  // number 16 starts with frequency 1
    EXPECT_EQ(nm->group[1].cum[0], 1);
    EXPECT_EQ(m.Numbers('y')->groups, 1u);
}

TEST(NativeModels, Variant1EscapeNeedsNoSplitDecision) {
    Pipe pipe(1, 2048);
    pipe.RoundTrip("ab");
    NumberModel* nm = pipe.encoder.Model()->Numbers('a');
    EXPECT_EQ(nm->groups, 1u);
    EXPECT_EQ(nm->group[0].freq[1], 2);  // the escape, once coded
    EXPECT_EQ(nm->group[0].freq[2], 1);  // node {a, b}, just numbered
    EXPECT_EQ(pipe.encoder.Model()->Literal()->freq['a' + 1], 2);
    EXPECT_EQ(pipe.encoder.Model()->Literal()->freq['b' + 1], 2);
}

// ---------------------------------------------------------------- grammar

TEST(NativeGrammar, AbcabcMakesARuleAndExtendsIt) {
    Pipe pipe(0);
    pipe.RoundTrip("abcabc");
    NativeModel* m = pipe.decoder.Model();
    // Control values 0 0 0 0 1 1: four at context 0, then 1 at context 0 and 1 at context 1.
    EXPECT_EQ(std::vector<uint16_t>(m->Control(0)->freq, m->Control(0)->freq + 5),
              (std::vector<uint16_t>{0, 5, 2, 1, 1}));
    EXPECT_EQ(std::vector<uint16_t>(m->Control(1)->freq, m->Control(1)->freq + 5),
              (std::vector<uint16_t>{0, 1, 2, 1, 1}));
    EXPECT_EQ(GrammarCheck::Dump(*m),
              "a | (b @#256:0)\n"
              "b | (c @#256:1)\n"
              "#256 = a b c | (#256 @M0:0)\n"
              "M0 = #256 - - #256\n");
    EXPECT_EQ(GrammarCheck::Check(*m), "");
}

TEST(NativeGrammar, AaaOnlyMovesTheOverlappingEntry) {
    Pipe pipe(0);
    pipe.RoundTrip("aaa");
    EXPECT_EQ(GrammarCheck::Dump(*pipe.decoder.Model()),
              "a | (a @M0:1)\n"
              "M0 = a a a\n");
    EXPECT_EQ(pipe.decoder.Model()->Created(), 0);
}

TEST(NativeGrammar, AaaaMakesARule) {
    Pipe pipe(0);
    pipe.RoundTrip("aaaa");
    NativeModel* m = pipe.decoder.Model();
    EXPECT_EQ(GrammarCheck::Dump(*m),
              "a | (a @#256:0)\n"
              "#256 = a a | (#256 @M0:0)\n"
              "M0 = #256 - #256\n");
    EXPECT_EQ(std::vector<uint16_t>(m->Control(0)->freq, m->Control(0)->freq + 5),
              (std::vector<uint16_t>{0, 4, 2, 1, 1}));
    EXPECT_EQ(GrammarCheck::Check(*m), "");
}

TEST(NativeGrammar, RulesPersistAcrossMessages) {
    Pipe pipe(0);
    std::string first, second;
    ASSERT_TRUE(pipe.Encode("the quick brown fox, the quick brown fox", 0, &first));
    std::string p;
    ASSERT_TRUE(pipe.Decode(first, 0, &p));
    ASSERT_TRUE(pipe.Encode("the quick brown fox", 0, &second));
    EXPECT_LT(second.size(), 8u);  // a few symbols refer to the first message
    ASSERT_TRUE(pipe.Decode(second, 0, &p));
    EXPECT_EQ(p, "the quick brown fox");
    EXPECT_EQ(pipe.decoder.MessageCount(), 2);
}

// ---------------------------------------------------------------- decoder

TEST(NativeDecoder, OneByteAtATimeGivesTheSameOutputAndConsumesBySteps) {
    for (uint32_t variant : {0u, 1u}) {
        Pipe pipe(variant);
        std::string message = Corpus::Text(3000, 5);
        std::string c, whole, bytewise;
        ASSERT_TRUE(pipe.Encode(message, 0, &c));
        TransientHeap h1, h2;
        RecordingStream s1, s2;
        NativeDecoder d1(variant, &h1, &s1, nullptr, 128, true, 0), d2(variant, &h2, &s2, nullptr, 128, true, 0);
        std::vector<int32_t> log;
        ASSERT_TRUE(Feed([&](const uint8_t* d, int32_t n, bool f, int32_t* u) { return d1.Decode(d, n, f, u); }, c, 0));
        ASSERT_TRUE(Feed([&](const uint8_t* d, int32_t n, bool f, int32_t* u) { return d2.Decode(d, n, f, u); }, c, 1,
                         &log));
        EXPECT_EQ(s1.bytes, message);
        EXPECT_EQ(s2.bytes, message);
        // Calls of fewer than 4 bytes take nothing.
        EXPECT_EQ(log[0], 0);
        EXPECT_EQ(log[1], 0);
        EXPECT_EQ(log[2], 0);
        // Only the final call carries the final flag.
        EXPECT_EQ(s2.FinalCount(), 1);
        EXPECT_TRUE(s2.calls.back().final);
        EXPECT_EQ(GrammarCheck::DumpAll(*d1.Model()), GrammarCheck::DumpAll(*d2.Model()));
    }
}

TEST(NativeDecoder, SecondMessageInTheSameCallIsDropped) {
    Pipe pipe(0);
    std::string a, b, p;
    ASSERT_TRUE(pipe.Encode("first message", 0, &a));
    ASSERT_TRUE(pipe.Encode("second message", 0, &b));
    std::string both = a + b;
    int32_t used = 0;
    pipe.plain.Clear();
    ASSERT_EQ(pipe.decoder.Decode(U8(both), int32_t(both.size()), true, &used), 1);
    EXPECT_EQ(used, int32_t(both.size()));
    EXPECT_EQ(pipe.plain.bytes, "first message");
    EXPECT_EQ(pipe.decoder.MessageCount(), 1);
}

TEST(NativeDecoder, EmptyFinalCallBeforeDataWritesOneEmptyFinalWrite) {
    TransientHeap heap;
    RecordingStream out;
    NativeDecoder dec(1, &heap, &out, nullptr, 2048, true, 0);
    std::string before = GrammarCheck::DumpAll(*dec.Model());
    int32_t used = -1;
    EXPECT_EQ(dec.Decode(nullptr, 0, true, &used), 1);
    EXPECT_EQ(used, 0);
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_TRUE(out.calls[0].final);
    EXPECT_EQ(out.calls[0].data, "");
    EXPECT_EQ(GrammarCheck::DumpAll(*dec.Model()), before);
    EXPECT_EQ(dec.MessageCount(), 0);
}

TEST(NativeDecoder, AfterTheRawSwitchInputPassesAndFinalCallsAreCounted) {
    Pipe pipe(0);
    std::string noise = Corpus::Random(40000, 3), c, p;
    ASSERT_TRUE(pipe.Encode(noise, 0, &c));
    EXPECT_TRUE(pipe.encoder.IsRaw());
    EXPECT_LT(c.size(), noise.size() + 4096);
    ASSERT_TRUE(pipe.Decode(c, 0, &p));
    EXPECT_TRUE(p == noise);
    EXPECT_TRUE(pipe.decoder.IsRaw());
    EXPECT_FALSE(pipe.decoder.HasModel());
    uint16_t count = pipe.decoder.MessageCount();
    ASSERT_TRUE(pipe.Decode("plain bytes", 3, &p));
    EXPECT_EQ(p, "plain bytes");
    EXPECT_EQ(pipe.decoder.MessageCount(), count + 1);
    ASSERT_TRUE(pipe.Decode("more", 0, &p));
    EXPECT_EQ(pipe.decoder.MessageCount(), count + 2);
}

TEST(NativeDecoder, Variant1NodeInItsContextOutputsOnlyItsTail) {
    Pipe pipe(1, 2048);
    pipe.RoundTrip("ABAB");
    // The second "B" is node {A, B} coded in context 'A': one byte out, not two.
    std::string c, p;
    ASSERT_TRUE(pipe.Encode("AB", 0, &c));
    ASSERT_TRUE(pipe.Decode(c, 0, &p));
    EXPECT_EQ(p, "AB");
}

TEST(NativeDecoder, TruncatedFinalInputIsNotAnEndOfMessage) {
    Pipe pipe(0);
    std::string c, p;
    ASSERT_TRUE(pipe.Encode(Corpus::Text(2000, 9), 0, &c));
    std::string cut = c.substr(0, c.size() / 2);
    int32_t used = 0;
    ASSERT_EQ(pipe.decoder.Decode(U8(cut), int32_t(cut.size()), true, &used), 1);
    EXPECT_TRUE(pipe.decoder.InMessage());
    EXPECT_FALSE(pipe.plain.SawFinal());
}

TEST(NativeDecoder, EmptyCandidateTableFailsTheCall) {
    // Control value 1 as the first symbol: a choice among the entries of a symbol that has none.
    std::string out;
    NativeArithmeticEncoder enc;
    enc.SetOutput(&ByteCollector::Put, &out);
    enc.Start();
    const uint16_t control[5] = {4, 3, 2, 1, 0};
    enc.Encode(control, 2);
    enc.FinishMessage();
    TransientHeap heap;
    RecordingStream sink;
    NativeDecoder dec(0, &heap, &sink, nullptr, 128, true, 0);
    int32_t used;
    EXPECT_EQ(dec.Decode(U8(out), int32_t(out.size()), true, &used), 0);
}

// A stream crafted with the decoder's own tables: after "ab" as message 0, message 1 codes 'a',
// a continuation to 'b' (which makes a rule that has no follower), then an implied continuation.
TEST(NativeDecoder, ImpliedContinuationWithoutEntriesFailsTheCall) {
    std::string m0;
    int32_t used;
    {
        TransientHeap h;
        RecordingStream s;
        NativeEncoder e(0, &h, &s, nullptr, 128, 0);
        ASSERT_EQ(e.Encode(U8("ab"), 2, true, &used), 1);
        m0 = s.bytes;
    }
    TransientHeap heap;
    RecordingStream sink;
    NativeDecoder shadow(0, &heap, &sink, nullptr, 128, true, 0), victim(0, &heap, &sink, nullptr, 128, true, 0);
    ASSERT_EQ(shadow.Decode(U8(m0), int32_t(m0.size()), true, &used), 1);
    ASSERT_EQ(victim.Decode(U8(m0), int32_t(m0.size()), true, &used), 1);

    NativeModel* m = shadow.Model();
    std::string out;
    NativeArithmeticEncoder enc;
    enc.SetOutput(&ByteCollector::Put, &out);
    enc.Start();
    auto code = [&](uint16_t* freq, uint16_t* cum, int n, int s) {
        enc.Encode(cum, s);
        FrequencyUpdate(freq, cum, n, s);
    };
    uint32_t ctx = 0;
    auto control = [&](int v) {
        code(m->Control(ctx)->freq, m->Control(ctx)->cum, 4, v + 1);
        ctx = (2 * ctx + v) & 63;
    };
    control(0);
    NumberModel* nm = m->Numbers(0);
    uint32_t N = 'a', lo = 0, n = nm->groups;
    while (n > 1) {
        uint32_t t = SplitPoint(lo, n);
        int s = (N >> 4) < t ? 1 : 2;
        code(nm->split[t - 1].freq, nm->split[t - 1].cum, 2, s);
        if (s == 1) {
            n = t - lo;
        } else {
            n = lo + n - t;
            lo = t;
        }
    }
    code(nm->group[N >> 4].freq, nm->group[N >> 4].cum, 16, int(N & 15) + 1);
    control(1);
    uint16_t* cum;
    ASSERT_EQ(m->BuildChoiceTable('a', &cum, nullptr), 1);
    enc.Encode(cum, 1);
    control(1);
    enc.FinishMessage();
    EXPECT_EQ(victim.Decode(U8(out), int32_t(out.size()), true, &used), 0);
}

// ---------------------------------------------------------------- encoder

TEST(NativeEncoder, WholeAndByteByByteGiveTheSameBytes) {
    for (uint32_t variant : {0u, 1u}) {
        for (const std::string& msg : {Corpus::Text(20000, 1), Corpus::Binary(9000, 2), std::string("x"),
                                       std::string("abababababababab")}) {
            Pipe whole(variant), bytewise(variant), pieces(variant);
            std::string a, b, c;
            ASSERT_TRUE(whole.Encode(msg, 0, &a));
            ASSERT_TRUE(bytewise.Encode(msg, 1, &b));
            ASSERT_TRUE(pieces.Encode(msg, 777, &c));
            EXPECT_TRUE(a == b) << "variant " << variant << " size " << msg.size();
            EXPECT_TRUE(a == c) << "variant " << variant << " size " << msg.size();
            EXPECT_EQ(whole.packed.FinalCount(), 1);
            EXPECT_EQ(bytewise.packed.FinalCount(), 1);
        }
    }
}

TEST(NativeEncoder, IncompressibleMessageGoesRawPast16KiB) {
    for (uint32_t variant : {0u, 1u}) {
        Pipe pipe(variant);
        std::string noise = Corpus::Random(20000, 11);
        pipe.RoundTrip(noise, 1000, 513);
        EXPECT_TRUE(pipe.encoder.IsRaw());
        // Compression stopped right after 16 KiB were taken.
        EXPECT_LT(pipe.packed.bytes.size(), noise.size() + 2000);
        // Shorter incompressible messages stay coded.
        Pipe small(variant);
        small.RoundTrip(Corpus::Random(16000, 12), 0, 0);
        EXPECT_FALSE(small.encoder.IsRaw());
    }
}

TEST(NativeEncoder, EmptyFinalCallDoesNotEndTheMessage) {
    TransientHeap heap;
    RecordingStream out;
    NativeEncoder enc(0, &heap, &out, nullptr, 128, 0);
    int32_t used = -1;
    ASSERT_EQ(enc.Encode(U8("hello"), 5, false, &used), 1);
    ASSERT_EQ(enc.Encode(nullptr, 0, true, &used), 1);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(enc.MessageCount(), 0);
    EXPECT_FALSE(out.SawFinal());
    ASSERT_EQ(enc.Encode(U8("!"), 1, true, &used), 1);
    EXPECT_EQ(enc.MessageCount(), 1);
    EXPECT_TRUE(out.SawFinal());
}

TEST(NativeEncoder, Variant1SendsTheFirstByteAsALiteralAndKeepsTheLastByte) {
    TransientHeap heap;
    RecordingStream out;
    NativeEncoder enc(1, &heap, &out, nullptr, 2048, 0);
    int32_t used = -1;
    ASSERT_EQ(enc.Encode(U8("Zq"), 2, false, &used), 1);
    EXPECT_EQ(used, 1);  // the 'q' starts the next symbol
    EXPECT_EQ(enc.Model()->Literal()->freq['Z' + 1], 2);
    EXPECT_EQ(enc.Model()->Literal()->freq['q' + 1], 2);
    ASSERT_EQ(enc.Encode(U8("q"), 1, true, &used), 1);
    EXPECT_EQ(used, 1);
}

TEST(NativeEncoder, PrimedModelHandedToADecoder) {
    std::string dictionary = Corpus::Text(30000, 21), message = Corpus::Text(5000, 22);
    TransientHeap heap;
    RecordingStream packed, plain;
    NativeEncoder primer(1, &heap, nullptr, nullptr, 2048, 0);
    primer.EnableOutput(false);
    int32_t used;
    ASSERT_EQ(primer.Encode(U8(dictionary), int32_t(dictionary.size()), true, &used), 1);
    NativeDecoder dec(1, &heap, &plain, nullptr, 2048, false, 0);
    EXPECT_FALSE(dec.HasModel());
    primer.HandOverModel(&dec);
    EXPECT_FALSE(primer.HasModel());
    EXPECT_EQ(dec.MessageCount(), 1);

    NativeEncoder enc(1, &heap, &packed, nullptr, 2048, 0);
    enc.EnableOutput(false);
    ASSERT_EQ(enc.Encode(U8(dictionary), int32_t(dictionary.size()), true, &used), 1);
    enc.EnableOutput(true);
    ASSERT_EQ(enc.Encode(U8(message), int32_t(message.size()), true, &used), 1);
    ASSERT_TRUE(Feed([&](const uint8_t* d, int32_t n, bool f, int32_t* u) { return dec.Decode(d, n, f, u); },
                     packed.bytes, 100));
    EXPECT_TRUE(plain.bytes == message);
    // The dictionary paid: the same message alone takes more.
    Pipe alone(1, 2048);
    std::string c;
    ASSERT_TRUE(alone.Encode(message, 0, &c));
    EXPECT_LT(packed.bytes.size(), c.size());
}

// ---------------------------------------------------------------- corpora

TEST(NativeRoundTrip, CorporaInBothVariantsAndPieceSizes) {
    struct Case {
        std::string name, data;
    };
    std::vector<Case> cases = {{"text", Corpus::Text(30000, 31)},  {"binary", Corpus::Binary(20000, 32)},
                               {"random", Corpus::Random(12000, 33)}, {"one", "Q"},
                               {"two", "QQ"},                         {"zeros", std::string(5000, '\0')},
                               {"ff", std::string(3000, '\xFF')}};
    for (uint32_t variant : {0u, 1u}) {
        Pipe pipe(variant, variant ? 2048 : 128);
        for (auto& c : cases) {
            SCOPED_TRACE(c.name + " variant " + std::to_string(variant));
            pipe.RoundTrip(c.data, 0, 0);
            pipe.RoundTrip(c.data, 1, 7);
            pipe.RoundTrip(c.data, 4096, 1);
            ASSERT_EQ(GrammarCheck::Check(*pipe.decoder.Model()), "");
        }
    }
}

TEST(NativeRoundTrip, GrammarInvariantsHoldOverAMegabyte) {
    std::mt19937 rng(77);
    size_t total = 0;
    for (uint32_t variant : {0u, 1u}) {
        Pipe pipe(variant, variant ? 2048 : 128);
        int messages = 0;
        while (total < (variant ? 1u << 20 : 1u << 19)) {
            size_t size = 1 + rng() % 30000;
            std::string msg = rng() % 4 == 0 ? Corpus::Random(std::min<size_t>(size, 16000), rng())
                                              : Corpus::Text(size, rng());
            ++messages;
            pipe.RoundTrip(msg, 0, 0, messages % 8 == 0);
            total += msg.size();
            if (messages % 8 == 0) {
                ASSERT_EQ(GrammarCheck::Check(*pipe.encoder.Model()), "") << "message " << messages;
                ASSERT_TRUE(pipe.encoder.CheckIndex()) << "message " << messages;
            }
        }
        ASSERT_EQ(GrammarCheck::Check(*pipe.decoder.Model()), "");
        ASSERT_TRUE(pipe.encoder.CheckIndex());
    }
}

// ---------------------------------------------------------------- limits

TEST(NativeLimits, CreationLimitFreezesTheGrammar) {
    // Words over a large vocabulary make new rules for a long time. Messages stay below the
    // 16 KiB after which poor compression would switch them to raw.
    std::mt19937 rng(5);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 20000; ++i) {
        std::string w;
        int n = 3 + int(rng() % 6);
        for (int j = 0; j < n; ++j) w.push_back(char('a' + rng() % 26));
        vocabulary.push_back(w);
    }
    auto words = [&](size_t size) {
        std::string s;
        while (s.size() < size) s += vocabulary[rng() % vocabulary.size()] + " ";
        s.resize(size);
        return s;
    };
    Pipe pipe(0);
    pipe.RoundTrip("message zero");
    NativeModel* m = pipe.encoder.Model();
    std::string frozen;
    int createdAtFreeze = 0;
    for (int round = 0; round < 100 && frozen.empty(); ++round) {
        std::string message = words(16000), compressed, plain;
        pipe.packed.Clear();
        // Watch the grammar between the calls that carry this message.
        ASSERT_TRUE(Feed(
            [&](const uint8_t* d, int32_t n, bool f, int32_t* c) {
                int r = pipe.encoder.Encode(d, n, f, c);
                if (frozen.empty() && !m->BelowLimit()) {
                    frozen = GrammarCheck::Dump(*m, false);
                    createdAtFreeze = m->Created();
                }
                return r;
            },
            message, 500));
        ASSERT_FALSE(pipe.encoder.IsRaw());
        ASSERT_TRUE(pipe.Decode(pipe.packed.bytes, 0, &plain));
        ASSERT_TRUE(plain == message);
    }
    ASSERT_FALSE(frozen.empty()) << "never reached the creation limit";
    // The rest of that message changed nothing: no node was made and no entry changed.
    EXPECT_EQ(int(m->Created()), createdAtFreeze);
    EXPECT_EQ(GrammarCheck::Dump(*m, false), frozen);
    EXPECT_EQ(GrammarCheck::Dump(*pipe.decoder.Model(), false), frozen);
    // Coding goes on with the frozen grammar until a message rule would take a made node's slot;
    // then both sides start again.
    bool reset = false;
    for (int round = 0; round < 4 && !reset; ++round) {
        pipe.RoundTrip(words(15000) + "brand new digrams: qzqzqz xjxjxj");
        reset = m->Created() == 0;
        if (!reset) {
            EXPECT_EQ(int(m->Created()), createdAtFreeze);
            EXPECT_EQ(GrammarCheck::Dump(*m, false), frozen);
        }
    }
    EXPECT_TRUE(reset);
    EXPECT_EQ(pipe.decoder.MessageCount(), 0);
    pipe.RoundTrip("after the reset");
}

TEST(NativeLimits, EndOfMessage16126ResetsTheEngine) {
    Pipe pipe(0);
    std::string c, p;
    for (int i = 0; i < 16126; ++i) {
        std::string msg(1, char('a' + i % 3));
        ASSERT_TRUE(pipe.Encode(msg, 0, &c));
        ASSERT_TRUE(pipe.Decode(c, 0, &p));
        ASSERT_EQ(p, msg);
        if (i == 16124) {
            EXPECT_EQ(pipe.encoder.MessageCount(), 16125);
            EXPECT_EQ(pipe.decoder.MessageCount(), 16125);
        }
    }
    // Message rule 255 would be a terminal's slot: both sides set up again instead.
    EXPECT_EQ(pipe.encoder.MessageCount(), 0);
    EXPECT_EQ(pipe.decoder.MessageCount(), 0);
    EXPECT_EQ(pipe.encoder.Model()->MessageRuleId(), Native::kTopMessageRule);
    pipe.RoundTrip("after the reset");
}

// ---------------------------------------------------------------- uncodable decisions fall back to raw

TEST(NativeFaults, ByteFFWithoutShareInTheLiteralModelGoesRaw) {
    // Two encoders fed alike: one hands its model to the decoder, the other goes on coding.
    TransientHeap heap;
    RecordingStream packed, plain;
    NativeEncoder e1(1, &heap, &packed, nullptr, 2048, 0), e2(1, &heap, nullptr, nullptr, 2048, 0);
    e1.EnableOutput(false);
    e2.EnableOutput(false);
    std::mt19937 rng(9);
    std::string noise(45000, '\0');
    for (auto& ch : noise) ch = char(rng() % 255);  // never 0xFF
    int32_t used;
    for (NativeEncoder* e : {&e1, &e2}) {
        ASSERT_EQ(e->Encode(U8("m0"), 2, true, &used), 1);
        ASSERT_EQ(e->Encode(U8(noise), int32_t(noise.size()), true, &used), 1);
    }
    // The literal table has been halved: byte 0xFF has no share left.
    LiteralTable* lit = e1.Model()->Literal();
    ASSERT_EQ(lit->cum[255], lit->cum[256]);
    NativeDecoder dec(1, &heap, &plain, nullptr, 2048, false, 0);
    e2.HandOverModel(&dec);

    e1.EnableOutput(true);
    std::string message = "abc\xFF" "def";
    ASSERT_EQ(e1.Encode(U8(message), int32_t(message.size()), true, &used), 1);
    EXPECT_TRUE(e1.IsRaw());
    EXPECT_EQ(packed.FinalCount(), 1);
    ASSERT_TRUE(Feed([&](const uint8_t* d, int32_t n, bool f, int32_t* u) { return dec.Decode(d, n, f, u); },
                     packed.bytes, 0));
    EXPECT_EQ(plain.bytes, message);
}

TEST(NativeFaults, WrappedContinuationTableGoesRaw) {
    Pipe pipe(0);
    pipe.RoundTrip("ab ac ");
    // Weights whose 16-bit sum wraps: the table would not descend.
    for (NativeModel* m : {pipe.encoder.Model(), pipe.decoder.Model()}) {
        m->Node('b')->weight = 40000;
        m->Node('c')->weight = 30000;
    }
    pipe.RoundTrip("ab");
    EXPECT_TRUE(pipe.encoder.IsRaw());
    EXPECT_TRUE(pipe.decoder.IsRaw());
}

// ---------------------------------------------------------------- memory

// Counts the heap pages alive, and the most at once: a model's every block is carved from them.
class PageCount {
public:
    PageCount() {
        s_current = this;
        m_previous = TransientHeap::SetPageFunctions({Allocate, Release});
    }
    ~PageCount() {
        TransientHeap::SetPageFunctions(m_previous);
        s_current = nullptr;
    }
    int64_t live = 0, peak = 0;

private:
    static void* Allocate(uint32_t size) {
        void* page = Platform::AllocateAlignedPages(size);
        if (page && ++s_current->live > s_current->peak) s_current->peak = s_current->live;
        return page;
    }
    static void Release(void* page) {
        if (!page) return;
        --s_current->live;
        Platform::ReleaseAlignedPages(page);
    }
    static PageCount* s_current;
    TransientPageFunctions m_previous{};
};
PageCount* PageCount::s_current = nullptr;

std::string Coded(const std::string& before, const std::string& body) {
    TransientHeap heap;
    RecordingStream packed;
    NativeEncoder e(1, &heap, &packed, nullptr, 2048, 0);
    int32_t used;
    if (!before.empty()) {
        e.EnableOutput(false);
        e.Encode(U8(before), int32_t(before.size()), true, &used);
        e.EnableOutput(true);
    }
    e.Encode(U8(body), int32_t(body.size()), true, &used);
    return packed.bytes;
}

TEST(NativeMemory, ModelsOfIncompressibleBodiesStayWithinAFewPages) {
    // Incompressible bodies make a node for nearly every byte: what each node costs decides.
    const std::string stored = Corpus::Random(8000, 61), body = Corpus::Random(8000, 62);
    const std::string storedCoded = Coded("", stored), keepCoded = Coded(stored, body);
    struct Case {
        const char* what;
        bool encoder;
        const std::string* prime;  // coded stored object the decoder reads first
        const std::string* input;
        int64_t pages;             // 64 KB each
    };
    const std::string none;
    const Case cases[] = {
        {"a decoder set up", false, nullptr, &none, 1},
        {"a Save and Process decoder of 8,000 bytes", false, nullptr, &storedCoded, 16},
        {"a Keep decoder primed with 8,000 bytes and given 8,000 more", false, &storedCoded, &keepCoded, 28},
        {"an encoder of 8,000 bytes", true, nullptr, &stored, 20},
    };
    for (const Case& c : cases) {
        PageCount count;
        {
            TransientHeap heap;
            RecordingStream out;
            int32_t used;
            if (c.encoder) {
                NativeEncoder e(1, &heap, &out, nullptr, 2048, 0);
                ASSERT_EQ(e.Encode(U8(*c.input), int32_t(c.input->size()), true, &used), 1) << c.what;
                EXPECT_FALSE(e.IsRaw()) << c.what;
                EXPECT_GT(e.Model()->Created(), 7000) << c.what;
            } else {
                NativeDecoder d(1, &heap, &out, nullptr, 2048, true, 0);
                if (c.prime) {
                    ASSERT_EQ(d.Decode(U8(*c.prime), int32_t(c.prime->size()), true, &used), 1) << c.what;
                }
                if (!c.input->empty()) {
                    out.Clear();
                    ASSERT_EQ(d.Decode(U8(*c.input), int32_t(c.input->size()), true, &used), 1) << c.what;
                    EXPECT_TRUE(out.bytes == (c.prime ? body : stored)) << c.what;
                    EXPECT_GT(d.Model()->Created(), c.prime ? 14000 : 7000) << c.what;
                }
            }
            EXPECT_LE(count.peak, c.pages) << c.what;
        }
        EXPECT_EQ(count.live, 0) << c.what << ": every page goes back with the model and its heap";
    }
}

}  // namespace
