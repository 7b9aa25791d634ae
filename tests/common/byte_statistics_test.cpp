/*
 * Checks the process's single ByteStatistics object, mostly through the record it fills. A record
 * holds each counter as two words, a low one of 31 bits and a high one, so a value is high x 2^31
 * + low. The tests cover the carry and the borrow between these words, what a reset keeps, which
 * adds raise the changed flag, and reading while another thread adds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "common/core/ByteStatistics.h"

namespace {
// Gives each test a fresh instance with zero totals and destroys it afterwards. A test that calls
// Create again has to refresh stats, since the old pointer may no longer be the instance.
class ByteStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { stats = ByteStatistics::Create(0, 0, 0, 0); }
    void TearDown() override { ByteStatistics::Destroy(); }
    ByteStatistics* stats = nullptr;
};
}  // namespace

TEST_F(ByteStatisticsTest, CarryIntoTheHighWord) {
    // 0x7FFFFFFF is the largest low word. One more byte makes it 0 and the high word 1, in the
    // counter and in the client-side total alike.
    stats->AddBytesToClient(0x7FFFFFFF);
    stats->AddBytesToClient(1);
    ByteStatisticsRecord r;
    stats->FillRecord(&r);
    EXPECT_EQ(r.words[2 * ByteStatistics::ToClient], 0u);
    EXPECT_EQ(r.words[2 * ByteStatistics::ToClient + 1], 1u);
    EXPECT_EQ(r.words[2 * ByteStatistics::ClientSideTotal], 0u);
    EXPECT_EQ(r.words[2 * ByteStatistics::ClientSideTotal + 1], 1u);
}

TEST_F(ByteStatisticsTest, TheTotalsStartFromTheClientsWordsAndSurviveReset) {
    // The arguments are low and high words of two starting totals. Traffic is added on top, 5 + 10
    // and 7 + 10, and Reset clears words 4 to 23 but not these.
    stats = ByteStatistics::Create(5, 2, 7, 3);
    EXPECT_EQ(ByteStatistics::GetInstance(), stats);
    stats->AddBytesFromServer(10);
    stats->AddBytesToClient(10);
    stats->Reset();
    ByteStatisticsRecord r;
    stats->FillRecord(&r);
    EXPECT_EQ(r.words[0], 15u);
    EXPECT_EQ(r.words[1], 2u);
    EXPECT_EQ(r.words[2], 17u);
    EXPECT_EQ(r.words[3], 3u);
    for (int w = 4; w < 24; ++w) EXPECT_EQ(r.words[w], 0u) << w;
}

TEST_F(ByteStatisticsTest, Differences) {
    stats->AddBytesToClient(10);
    stats->AddAcceleratedOriginalBytes(4);
    stats->AddUnacceleratedClientBytes(3);
    // 10 to the client less 4 accelerated and 3 unaccelerated leaves 3. Get needs this call first;
    // FillRecord below works the differences out itself.
    stats->ComputeSavings();
    EXPECT_EQ(stats->Get(ByteStatistics::ClientDifference), 3u);
    // The low part of toClient below that of the subtracted sum: the borrow reaches the high part.
    ByteStatistics::Create(0, 0, 0, 0);
    stats = ByteStatistics::GetInstance();
    stats->AddBytesFromServer(0x7FFFFFFF);
    stats->AddBytesFromServer(0x7FFFFFFF);
    stats->AddBytesFromServer(10);  // 2^32 + 8: low 10, high 2
    stats->AddAcceleratedCompressedBytes(0x7FFFFF00);
    stats->AddUnacceleratedServerBytes(0x10);
    ByteStatisticsRecord r;
    stats->FillRecord(&r);
    // 2^32 + 8 less 0x7FFFFF10 is 0x800000F8, that is high 1 and low 0xF8. The final check makes
    // sure the borrow left the low word within its 31 bits.
    uint64_t expected = (uint64_t(0x7FFFFFFF) * 2 + 10) - (0x7FFFFF00 + 0x10);
    EXPECT_EQ(ByteStatistics::FromWords(r.words[2 * ByteStatistics::ServerDifference],
                                        r.words[2 * ByteStatistics::ServerDifference + 1]),
              expected);
    EXPECT_LT(r.words[2 * ByteStatistics::ServerDifference], 0x80000000u);
}

// More subtracted than there is would wrap to an astronomical saving.
TEST_F(ByteStatisticsTest, ADifferenceNeverGoesBelowZero) {
    stats->AddBytesToClient(100);
    stats->AddAcceleratedOriginalBytes(5000);  // decoded size larger than what reached the client so far
    stats->AddBytesFromServer(1);
    // 1 less 2 misses zero by a single byte, the closest case to the limit; the client side misses
    // it by 4900.
    stats->AddUnacceleratedServerBytes(2);
    ByteStatisticsRecord r;
    stats->FillRecord(&r);
    for (int c : {ByteStatistics::ClientDifference, ByteStatistics::ServerDifference}) {
        EXPECT_EQ(r.words[2 * c], 0u);
        EXPECT_EQ(r.words[2 * c + 1], 0u);
    }
}

// Four of the adds used here leave the flag alone and six raise it. Each of the six is tried from
// a cleared flag, and the second query proves that the first one cleared it.
TEST_F(ByteStatisticsTest, ChangedFlag) {
    EXPECT_FALSE(stats->GetAndClearChanged());
    stats->AddUnacceleratedClientBytes(1);
    stats->AddAcceleratedOriginalBytes(1);
    stats->AddTextUncompressedBytes(1);
    stats->AddGraphicsCompressedBytes(1);
    EXPECT_FALSE(stats->IsChanged());
    using Add = void (ByteStatistics::*)(uint32_t);
    for (Add add : {&ByteStatistics::AddBytesToClient, &ByteStatistics::AddBytesFromClient,
                    &ByteStatistics::AddBytesFromServer, &ByteStatistics::AddBytesToServer,
                    &ByteStatistics::AddUnacceleratedServerBytes, &ByteStatistics::AddAcceleratedCompressedBytes}) {
        (stats->*add)(1);
        EXPECT_TRUE(stats->GetAndClearChanged());
        EXPECT_FALSE(stats->GetAndClearChanged());
    }
}

// These four counters are reached through Get. They add nothing to the record, its totals
// included, but Reset clears them with the rest.
TEST_F(ByteStatisticsTest, TextAndGraphicsCountersStayOutOfTheRecord) {
    stats->AddTextUncompressedBytes(100);
    stats->AddTextCompressedBytes(40);
    stats->AddGraphicsUncompressedBytes(2000);
    stats->AddGraphicsCompressedBytes(500);
    EXPECT_EQ(stats->Get(ByteStatistics::TextUncompressed), 100u);
    EXPECT_EQ(stats->Get(ByteStatistics::TextCompressed), 40u);
    EXPECT_EQ(stats->Get(ByteStatistics::GraphicsUncompressed), 2000u);
    EXPECT_EQ(stats->Get(ByteStatistics::GraphicsCompressed), 500u);
    ByteStatisticsRecord r;
    stats->FillRecord(&r);
    for (uint32_t w : r.words) EXPECT_EQ(w, 0u);
    stats->Reset();
    EXPECT_EQ(stats->Get(ByteStatistics::TextUncompressed), 0u);
}

// A reader on another thread sees each counter whole: the value never steps back
// while the writer carries into the high word again and again.
TEST_F(ByteStatisticsTest, AReaderNeverSeesATornCounter) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Adding 2^31 - 1 to a nonzero low word lowers it by one and raises the high word by one,
        // so nearly every add changes both.
        for (int i = 0; i < 200000; ++i) stats->AddBytesFromServer(0x7FFFFFFF);
        done = true;
    });
    uint64_t last = 0;
    int reads = 0;
    // The second condition guarantees at least one read when the writer finishes first.
    while (!done || reads == 0) {
        ByteStatisticsRecord r;
        stats->FillRecord(&r);
        ASSERT_LT(r.words[2 * ByteStatistics::FromServer], 0x80000000u);
        uint64_t v = ByteStatistics::FromWords(r.words[2 * ByteStatistics::FromServer],
                                               r.words[2 * ByteStatistics::FromServer + 1]);
        ASSERT_GE(v, last);
        // After two adds the words are low 0x7FFFFFFE, high 1. That low word with the previous
        // high word 0 would give 0x7FFFFFFE, which is no multiple and also lies below the value
        // before it.
        ASSERT_EQ(v % 0x7FFFFFFF, 0u);  // a whole number of adds
        last = v;
        ++reads;
    }
    // The total is exact only after the join, when all 200000 adds are done.
    writer.join();
    EXPECT_EQ(stats->Get(ByteStatistics::FromServer), uint64_t(200000) * 0x7FFFFFFF);
}
