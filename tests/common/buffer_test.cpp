/*
 * Checks LinearBuffer and CircularWriteBuffer in two ways: worked cases that pin capacities,
 * offsets and segment lengths, and long random runs. RunModel applies the same steps to a buffer
 * and to a std::string and compares them after each step through Content, so a wrong byte shows at
 * the step that made it. The last test asks Windows about arrays whose buffers are gone and is
 * skipped elsewhere.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/core/Buffer.h"

namespace {

// The second peek starts where the first segment ended, so this relies on PeekAt setting the
// length to 0 when it has no data. Nothing is consumed.
std::string Content(Buffer& b) {
    std::string out;
    const char* data;
    int32_t n;
    // Two peeks cover a ring; a linear buffer answers the second with nothing.
    b.PeekAt(&data, &n, 0);
    if (data) out.append(data, size_t(n));
    int32_t first = n;
    b.PeekAt(&data, &n, first);
    if (data) out.append(data, size_t(n));
    return out;
}

// Draws from the whole byte range, zeros included, so content has to be handled by length. The
// caller's generator advances, which makes a run repeatable from its seed.
std::string Bytes(std::mt19937& rng, int n) {
    std::string s(size_t(n), '\0');
    for (auto& c : s) c = char(rng() & 0xFF);
    return s;
}

// A wrapped segment may exist only when the first one runs to the array's end, and it must stop at
// or before the head, or it would overlap the oldest bytes. An empty ring has its head back at 0.
void CheckRingInvariants(const CircularWriteBuffer& r) {
    ASSERT_LE(r.GetHead() + r.GetFirstLength(), r.GetCapacity());
    if (r.GetWrappedLength() > 0) {
        ASSERT_EQ(r.GetHead() + r.GetFirstLength(), r.GetCapacity());
        ASSERT_LE(r.GetWrappedLength(), r.GetHead());
    }
    if (r.GetFirstLength() == 0) {
        ASSERT_EQ(r.GetWrappedLength(), 0);
        ASSERT_EQ(r.GetHead(), 0);
    }
}

// Random appends, patches (also across the wrap), consumes and truncates against a std::string.
template <class B>
void RunModel(uint32_t seed, int32_t capacity, int steps) {
    std::mt19937 rng(seed);
    B buffer(capacity);
    std::string model;
    for (int step = 0; step < steps; ++step) {
        // Two cases in six append and two consume. A consume takes about half of the content on
        // average, so the length stays small and a ring's head keeps moving round.
        switch (rng() % 6) {
            case 0:
            case 1: {  // append
                std::string s = Bytes(rng, int(rng() % 40));
                if (s.empty() && model.empty()) break;  // an empty write into nothing is refused
                ASSERT_TRUE(buffer.Append(s.data(), int32_t(s.size())));
                model += s;
                break;
            }
            case 2: {  // patch inside the held bytes, possibly running past the end
                if (model.empty()) break;
                int32_t offset = int32_t(rng() % model.size());
                std::string s = Bytes(rng, 1 + int(rng() % 12));
                ASSERT_TRUE(buffer.WriteAt(s.data(), int32_t(s.size()), offset));
                // With 10 bytes held, a 5-byte patch at offset 8 ends at 13, so the model is
                // lengthened to 13 before the overwrite.
                if (model.size() < offset + s.size()) model.resize(offset + s.size());
                model.replace(size_t(offset), s.size(), s);
                break;
            }
            case 3:
            case 4: {  // consume
                // The + 1 lets n reach the whole length, so emptying the buffer is covered too.
                int32_t n = model.empty() ? 0 : int32_t(rng() % (model.size() + 1));
                buffer.Consume(n);
                model.erase(0, size_t(n));
                break;
            }
            case 5: {  // truncate
                // A length of 1 gives 0 and a length of 2 at most 1, so this step never empties a
                // buffer that holds something.
                int32_t n = model.empty() ? 0 : int32_t(rng() % (model.size() / 2 + 1));
                buffer.Truncate(n);
                model.resize(model.size() - size_t(n));
                break;
            }
        }
        ASSERT_EQ(buffer.GetLength(), int32_t(model.size())) << "seed " << seed << " step " << step;
        ASSERT_EQ(buffer.GetEnd(), buffer.GetLength());
        ASSERT_EQ(Content(buffer), model) << "seed " << seed << " step " << step;
        if constexpr (std::is_same_v<B, CircularWriteBuffer>) CheckRingInvariants(buffer);
    }
}

}  // namespace

// The result is strictly above the argument: 1024 gives 2048, not 1024. From 0x40000000 on it no
// longer fits an int32_t, hence the 64-bit columns.
TEST(NextPowerOfTwoAbove, Table) {
    struct { int64_t x, expected; } cases[] = {
        {0, 1}, {1, 2}, {2, 4}, {1000, 1024}, {1024, 2048}, {0x3FFFFFFF, 0x40000000}, {0x40000000, 0x80000000LL},
        {0x7FFFFFFF, 0x80000000LL},
    };
    for (auto& c : cases) EXPECT_EQ(NextPowerOfTwoAbove(c.x), c.expected) << c.x;
}

TEST(LinearBuffer, GrowsToTwiceTheNextPowerOfTwoAndKeepsTheArray) {
    LinearBuffer b(1016);
    // The next power of two above 1017 is 1024, and twice that is 2048. Extend counts the new
    // bytes as held at once, before anything is written to them.
    ASSERT_NE(b.Extend(1017), nullptr);
    EXPECT_EQ(b.GetCapacity(), 2048);
    EXPECT_EQ(b.GetLength(), 1017);
    b.Consume(1000);  // start 1000, length 17
    ASSERT_NE(b.Extend(1031), nullptr);  // start + length = 2048: still fits
    EXPECT_EQ(b.GetCapacity(), 2048);
    EXPECT_EQ(b.GetStart(), 1000);
    ASSERT_NE(b.Extend(1), nullptr);  // passes the capacity: reallocated, start back to 0
    EXPECT_EQ(b.GetStart(), 0);
    EXPECT_EQ(b.GetCapacity(), 4096);  // 2 x 2048 for 1049 bytes
}

// A partial consume only moves the start forward; taking the last byte brings it back to 0. The
// peek at offset 4 equals the length, which is valid and yields null and 0.
TEST(LinearBuffer, ConsumeAllResetsStartAndPeekAtTheEndIsEmpty) {
    LinearBuffer b(16);
    ASSERT_TRUE(b.Append("abcdef", 6));
    b.Consume(2);
    EXPECT_EQ(b.GetStart(), 2);
    const char* data;
    int32_t n;
    b.PeekAt(&data, &n, 4);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(n, 0);
    b.Consume(4);
    EXPECT_EQ(b.GetStart(), 0);
    EXPECT_EQ(b.GetLength(), 0);
}

// Lengths are int32_t, so a request whose end would reach 0x80000000 must be refused before the
// content or the capacity changes.
TEST(LinearBuffer, RefusesSizesAbove2GiBWithoutTouchingTheContent) {
    LinearBuffer b(16);
    ASSERT_TRUE(b.Append("0123456789", 10));
    EXPECT_EQ(b.Extend(INT32_MAX), nullptr);       // 10 + 0x7FFFFFFF overflows int32
    EXPECT_EQ(b.Extend(INT32_MAX - 9), nullptr);   // exactly 0x80000000 bytes
    EXPECT_EQ(b.Extend(-1), nullptr);
    EXPECT_FALSE(b.WriteAt("x", 1, INT32_MAX));    // end 0x80000000
    // 0x7FFFFFFE + 2 is 0x80000000 again: the limit applies to the end of the write, not to its
    // offset.
    EXPECT_FALSE(b.WriteAt("xy", 2, INT32_MAX - 1));
    EXPECT_FALSE(b.WriteAt("x", 1, -1));
    EXPECT_EQ(Content(b), "0123456789");
    EXPECT_EQ(b.GetCapacity(), 16);
}

// The source is left with no array and no capacity, yet stays usable: its next append allocates.
TEST(LinearBuffer, MoveToHandsOverTheStorage) {
    LinearBuffer a(8), b(0);
    ASSERT_TRUE(a.Append("hello", 5));
    EXPECT_EQ(a.MoveTo(&b), 0);
    EXPECT_EQ(Content(b), "hello");
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
    ASSERT_TRUE(a.Append("again", 5));  // allocates anew
    EXPECT_EQ(Content(a), "again");
}

TEST(LinearBuffer, RandomOperationsMatchAString) {
    // The starting capacities cycle through 8, 16 and 0, so growth from nothing is covered.
    for (uint32_t seed = 1; seed <= 20; ++seed) RunModel<LinearBuffer>(seed, int32_t(seed % 3) * 8, 3000);
}

TEST(CircularWriteBuffer, AppendConsumeAppendWrapsAndTwoPeeksReadIt) {
    CircularWriteBuffer r(16);
    ASSERT_TRUE(r.Append("AAAAAAAABBBB", 12));
    r.Consume(8);
    // The 4 B's lie at 8 to 11. Four of the new bytes fill 12 to 15 and the other six wrap to 0;
    // 14 bytes in all, so no growth.
    ASSERT_TRUE(r.Append("CCCCCCDDDD", 10));
    EXPECT_EQ(r.GetCapacity(), 16);
    EXPECT_EQ(r.GetHead(), 8);
    EXPECT_EQ(r.GetFirstLength(), 8);
    EXPECT_EQ(r.GetWrappedLength(), 6);
    const char* data;
    int32_t n;
    r.PeekAt(&data, &n, 0);
    EXPECT_EQ(std::string(data, size_t(n)), "BBBBCCCC");
    r.PeekAt(&data, &n, 8);
    EXPECT_EQ(std::string(data, size_t(n)), "CCDDDD");
    // Consuming the whole first segment turns the wrapped one into the first, with the head at 0.
    r.Consume(8);
    EXPECT_EQ(r.GetHead(), 0);
    EXPECT_EQ(r.GetFirstLength(), 6);
    EXPECT_EQ(r.GetWrappedLength(), 0);
    EXPECT_EQ(Content(r), "CCDDDD");
}

TEST(CircularWriteBuffer, GrowthMakesOneSegment) {
    CircularWriteBuffer r(16);
    ASSERT_TRUE(r.Append("0123456789", 10));
    // Offset 10 is the current end, so this appends. The 18 bytes pass 16; the next power of two
    // is 32, doubled to 64.
    ASSERT_TRUE(r.WriteAt("abcdefgh", 8, 10));
    EXPECT_EQ(r.GetCapacity(), 64);
    EXPECT_EQ(r.GetHead(), 0);
    EXPECT_EQ(r.GetFirstLength(), 18);
    EXPECT_EQ(r.GetWrappedLength(), 0);
    EXPECT_EQ(Content(r), "0123456789abcdefgh");
}

TEST(CircularWriteBuffer, GrowthOfAWrappedRingKeepsTheOrder) {
    CircularWriteBuffer r(16);
    ASSERT_TRUE(r.Append("xxxxxxxxxxxxAB", 14));
    r.Consume(12);
    // The head is at 12 with 2 bytes held, so 2 more reach the array's end and 6 wrap. Growth then
    // has to copy the first segment before the wrapped one.
    ASSERT_TRUE(r.Append("CDEFGHIJ", 8));  // wraps
    ASSERT_GT(r.GetWrappedLength(), 0);
    ASSERT_TRUE(r.Append("KLMNOPQRST", 10));  // 20 bytes: grows
    EXPECT_EQ(r.GetWrappedLength(), 0);
    EXPECT_EQ(Content(r), "ABCDEFGHIJKLMNOPQRST");
}

TEST(CircularWriteBuffer, PatchAcrossTheWrap) {
    CircularWriteBuffer r(16);
    ASSERT_TRUE(r.Append("................", 16));
    r.Consume(10);
    ASSERT_TRUE(r.Append("0123456789", 10));  // the head runs to the array end, so these wrap
    // Offset 4 from head 10 is index 14: "PA" goes to 14 and 15, "TCH" to 0 to 2.
    ASSERT_TRUE(r.WriteAt("PATCH", 5, 4));    // straddles the array end
    EXPECT_EQ(Content(r), "....PATCH3456789");
    EXPECT_EQ(r.GetCapacity(), 16);
}

TEST(CircularWriteBuffer, TruncateTakesTheWrappedSegmentFirst) {
    CircularWriteBuffer r(16);
    ASSERT_TRUE(r.Append("AAAAAAAABBBB", 12));
    r.Consume(8);
    ASSERT_TRUE(r.Append("CCCCCCDDDD", 10));  // first 8, wrapped 6
    // Of the 9 bytes, 6 are the whole wrapped segment and 3 come off the first, leaving 5.
    r.Truncate(9);
    EXPECT_EQ(r.GetWrappedLength(), 0);
    EXPECT_EQ(r.GetFirstLength(), 5);
    EXPECT_EQ(Content(r), "BBBBC");
}

TEST(CircularWriteBuffer, ExtendIsRefusedAndSizesAbove2GiBToo) {
    CircularWriteBuffer r(16);
    ASSERT_TRUE(r.Append("abc", 3));
    // Refused although 4 more bytes would fit in the 16.
    EXPECT_EQ(r.Extend(4), nullptr);
    EXPECT_FALSE(r.WriteAt("x", 1, INT32_MAX));
    EXPECT_FALSE(r.WriteAt("x", 1, -3));
    EXPECT_EQ(Content(r), "abc");
}

TEST(CircularWriteBuffer, RandomOperationsMatchAString) {
    // Capacities run from 16 to 128. Appends of up to 39 bytes outgrow the small ones, so growth
    // and wrapping both occur.
    for (uint32_t seed = 1; seed <= 30; ++seed) RunModel<CircularWriteBuffer>(seed, 16 << (seed % 4), 3000);
}

TEST(CircularWriteBuffer, TheTunnelRingIsOneProcessWide64KRing) {
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring, GetTunnelOutputRing());
    EXPECT_EQ(ring->GetCapacity(), 65536);
    // Packets written while the socket keeps up never grow it.
    std::string packet(1000, 'p');
    // From an empty ring the length levels off between 30000 and 31000, while 500000 bytes go
    // round the 65536-byte array several times.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(ring->Append(packet.data(), int32_t(packet.size())));
        ring->Consume(ring->GetLength() > 30000 ? 1000 : 0);
    }
    EXPECT_EQ(ring->GetCapacity(), 65536);
    ring->Clear();
    EXPECT_EQ(ring->GetLength(), 0);
}

// A connection's read buffers and send ring are 64 KB each. Once a burst of connections has
// closed, their memory must be the system's again, not the C heap's to keep resident.
TEST(Buffers, ArraysOf64KBAndMoreGoBackToTheSystemWhenFreed) {
#ifndef _WIN32
    GTEST_SKIP() << "the C library here maps blocks this large itself; the Windows build checks it";
#else
    // VirtualQuery reports the state of the page without reading it, so it can be asked about an
    // address that has been freed.
    auto committed = [](const void* p) {
        MEMORY_BASIC_INFORMATION m;
        return VirtualQuery(p, &m, sizeof m) == sizeof m && m.State == MEM_COMMIT;
    };
    struct Case {
        const char* name;
        // A factory, so that each buffer is created and destroyed within its own pass of the loop.
        std::function<Buffer*()> make;
        int32_t bytes;
    };
    // The array can be larger than the byte count suggests: 40000 bytes grow to twice 65536, which
    // is 131072.
    const Case cases[] = {
        {"a connection's read buffer", [] { return new LinearBuffer(65536); }, 65536},
        {"a connection's send ring", [] { return new CircularWriteBuffer(65536); }, 65536},
        {"a small buffer grown past 64 KB", [] { return new LinearBuffer(1016); }, 40000},
        {"a small ring grown past 64 KB", [] { return new CircularWriteBuffer(1016); }, 70000},
        {"a 64 KB buffer grown again", [] { return new LinearBuffer(65536); }, 200000},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Buffer> b(c.make());
        const std::string bytes = Bytes(rng, c.bytes);
        ASSERT_TRUE(b->Append(bytes.data(), c.bytes));
        ASSERT_EQ(Content(*b), bytes);
        const char* array;
        int32_t n;
        // Nothing has been consumed, so the peek at 0 gives the start of the array. It must be
        // taken before the reset.
        b->PeekAt(&array, &n, 0);
        ASSERT_NE(array, nullptr);
        EXPECT_TRUE(committed(array));
        b.reset();
        EXPECT_FALSE(committed(array)) << "the freed array is still committed";
    }
    // Storage handed over between buffers goes back the way it came.
    LinearBuffer big(65536), small(100);
    ASSERT_TRUE(big.Append("b", 1));
    const char* bigArray;
    int32_t n;
    big.PeekAt(&bigArray, &n, 0);
    big.MoveTo(&small);  // small's own array is freed, big's moves in
    EXPECT_EQ(Content(small), "b");
    LinearBuffer other(200);
    ASSERT_TRUE(other.Append("o", 1));
    // small now owns the array that came from big, so replacing it must release that array by the
    // way it was allocated, whatever small started with.
    other.MoveTo(&small);  // the 64 KB array goes back
    EXPECT_EQ(Content(small), "o");
    EXPECT_FALSE(committed(bigArray));
#endif
}
