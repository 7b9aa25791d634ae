// The usage counters: the engine record's two-word form, a reporting period
// across an engine restart, and the download tracker's nesting and wrap.
#include <gtest/gtest.h>

#include <cmath>

#include "client/accelerator/ClientCounters.h"

namespace {

// The pair for counter k sits at words 4 + 2k and 5 + 2k, so word 22 is the first word of counter
// 9. Word 0 carries 99 to show that the words before the pairs reach no counter.
TEST(ClientStatistics64, CounterKFromWordsFourPlusTwoK) {
    DWLCoreStatistics record = {};
    record.words[0] = 99;  // not a client counter
    record.words[4] = 5;
    // The second word counts units of 2^31, not 2^32: 1 * 2^31 + 5 = 2147483653.
    record.words[5] = 1;  // 2^31 + 5
    record.words[22] = 7;
    ClientStatistics64 s = ClientStatistics64::FromEngineRecord(record);
    EXPECT_EQ(s.counters[CSC_DownstreamCompressed], (uint64_t(1) << 31) + 5);
    EXPECT_EQ(s.counters[CSC_OtherCompressed], 7u);
    EXPECT_EQ(s.counters[CSC_UpstreamCompressed], 0u);
}

TEST(PeriodRecord, AccruedSurvivesAFoldAndRestartsWithAPeriod) {
    PeriodRecord<ClientTimes64> period;
    ClientTimes64 t;
    t.onSeconds = 10;
    period.latest = t;
    period.StartNew();  // start = 10
    t.onSeconds = 25;
    period.latest = t;
    EXPECT_EQ(period.Accrued().onSeconds, 15u);
    // Fold banks the 15 accrued so far (25 - 10) and drops the old start, so the restarted
    // source's 4 gives 15 + 4 = 19 rather than 4 - 10.
    period.Fold();  // the source starts again from zero
    t.onSeconds = 4;
    period.latest = t;
    EXPECT_EQ(period.Accrued().onSeconds, 19u);
    period.StartNew();
    EXPECT_EQ(period.Accrued().onSeconds, 0u);
}

TEST(DownloadTracker, NestedActivityCountsTimeOnceAtTheOuterEnd) {
    DownloadTracker tracker;
    tracker.BeginActivity(0xFFFFFF00u);  // wraps before the end
    tracker.BeginActivity(0xFFFFFF80u);
    // Time is taken from the outermost begin to the outermost end, in 32-bit arithmetic that
    // survives the wrap: 0x100 - 0xFFFFFF00 = 0x200. The byte figures add up at both ends.
    tracker.AddActivity(0x80, 100, 10, 40);  // inner end: bytes, no time
    EXPECT_EQ(tracker.GetPeriodTotals().timeMs, 0u);
    tracker.AddActivity(0x100, 50, 5, 20);  // outer end
    const DownloadTotals64& p = tracker.GetPeriodTotals();
    EXPECT_EQ(p.timeMs, 0x200u);
    EXPECT_EQ(p.bytes, 150u);
    EXPECT_EQ(p.compressedBytes, 15u);
    EXPECT_EQ(p.uncompressedBytes, 60u);
    EXPECT_EQ(tracker.GetWindowTotals(), DownloadTotals64()) << "window closed";
    // Opening the window brings in nothing earlier; it holds just the activity that follows, 1300
    // - 1000 = 300 ms.
    tracker.SetWindowOpen(true);
    tracker.BeginActivity(1000);
    tracker.AddActivity(1300, 7, 0, 0);
    EXPECT_EQ(tracker.GetWindowTotals().timeMs, 300u);
    EXPECT_EQ(tracker.GetWindowTotals().bytes, 7u);
}

// True marks the outermost begin and the end that leaves depth 0; the inner pair answers false.
TEST(DownloadTracker, PeriodsNest) {
    DownloadTracker tracker;
    EXPECT_TRUE(tracker.EndPeriod()) << "at depth 0";
    EXPECT_TRUE(tracker.BeginPeriod());
    EXPECT_FALSE(tracker.BeginPeriod());
    EXPECT_FALSE(tracker.EndPeriod());
    EXPECT_TRUE(tracker.EndPeriod());
}

TEST(DownloadTracker, RatioNeverBelowOne) {
    DownloadTracker tracker;
    // NaN compares false with everything, so a plain "below one" test would let it through.
    for (double bad : {0.5, -3.0, std::nan("")}) {
        tracker.SetRatio(bad);
        EXPECT_EQ(tracker.GetRatio(), 1.0);
    }
    tracker.SetRatio(2.224);
    EXPECT_EQ(tracker.GetRatio(), 2.224);
}

}  // namespace
