// The statistics thread's view of the accelerator manager on the fake engine:
// the readings come from the record in force as the manager published it and
// from the manager, a missing manager shows as such, and a reading on another
// thread sees whole records while the manager changes its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "client/ManagerBench.h"
#include "client/stats/ManagerStatisticsSource.h"
#include "client/stats/StatisticsSourceStandIn.h"

namespace {

bool Yes() { return true; }

TEST(ManagerStatisticsSourceTest, ReadingsComeFromTheRecordAndTheManager) {
    ManagerTest::Bench b;
    b.Edit()->m_ExclusionList = {"provider.example"};  // the server's list is not the user's
    b.Edit()->m_UserExclusionList = {"a.com", "b.org"};
    b.Edit()->m_UserPopSmtpAccel = -999;  // no user's choice: reported as it is
    b.Edit()->m_ImageQuality = 4;
    b.Edit()->m_BhoDisabled = 1;
    b.Edit()->m_LspRegFailure = 1;
    b.core.Session().dialOnDemand = false;  // the dialer's switches are the session's
    b.core.Session().clockDial = true;
    b.Edit()->m_AdBlk = 1;
    b.Edit()->m_AdBlkUserSelection = 0;
    b.Edit()->m_BriskServerEnabled = 1;
    b.Edit()->m_BriskUserEnabled = 0;
    b.ui.toolbarDisplayState = 6;  // the connected look
    ManagerStatisticsSource source(&b.manager, &b.record.Published(), {&Yes, nullptr, &Yes, nullptr});
    AcceleratorReadings r;
    source.Read(r);
    EXPECT_TRUE(r.hasThread && r.hasManager && r.hasManagerParams);
    EXPECT_EQ("a.com;b.org", r.exclusionList);
    EXPECT_EQ(-999, r.userPopSmtpAccel);
    EXPECT_EQ(4, r.imageQuality);
    EXPECT_TRUE(r.bhoDisabled);
    EXPECT_TRUE(r.lspRegFailure);
    EXPECT_FALSE(r.dod);
    EXPECT_TRUE(r.clockDial);
    EXPECT_EQ(AS_Unavailable, r.state);
    EXPECT_EQ(6, r.toolbarState);
    EXPECT_EQ(2, AsttBriskStatus(r));
    EXPECT_EQ(2, AsttAdBlockerStatus(r));
    EXPECT_TRUE(source.IsConnectionValid());
    EXPECT_FALSE(source.IsSAAMode());
    EXPECT_TRUE(source.IsSolvaneMode());
}

TEST(ManagerStatisticsSourceTest, WithoutTheManagerOnlyTheRecord) {
    ManagerTest::Bench b;
    ManagerStatisticsSource source(nullptr, &b.record.Published(), {nullptr, nullptr, nullptr, nullptr});
    AcceleratorReadings r;
    source.Read(r);
    EXPECT_TRUE(r.hasThread);
    EXPECT_FALSE(r.hasManager);
    EXPECT_EQ(-1, AsttBriskStatus(r));
    EXPECT_FALSE(source.EngineStatisticsChanged());
    EXPECT_FALSE(source.IsConnectionValid());
}

// The thread tests' stand-in beside the manager's source: the same usage and the
// same new periods give the same totals, a new period starting them at zero.
TEST(ManagerStatisticsSourceTest, TheThreadTestsStandInAccruesAsTheManagersSource) {
    ManagerTest::Bench b;
    b.Setup(ManagerTest::InitialisedIdle);
    ManagerStatisticsSource real(&b.manager, &b.record.Published(), {&Yes, nullptr, &Yes, nullptr});
    StatsTest::FakeSource standIn;
    standIn.StartNewPeriods();  // from the same start

    struct Step {
        const char* what;
        bool newPeriod;
        uint64_t text, other;  // uncompressed bytes downstream
        uint32_t seconds;      // in the manager's state as it stands: unavailable
    } steps[] = {
        {"nothing yet", false, 0, 0, 0},
        {"a page", false, 5000, 300, 4},
        {"more", false, 1200, 0, 7},
        {"a new period", true, 0, 0, 0},
        {"after it", false, 80, 9, 2},
        {"another new period with usage after it", true, 3, 4, 5},
    };
    uint64_t engineText = 0, engineOther = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.newPeriod) {
            real.StartNewPeriods();
            standIn.StartNewPeriods();
        }
        // The manager's engine counts on from its totals, and its clock runs.
        engineText += s.text;
        engineOther += s.other;
        b.engine.statistics.words[4 + 2 * CSC_TextUncompressed] = uint32_t(engineText);
        b.engine.statistics.words[4 + 2 * CSC_OtherUncompressed] = uint32_t(engineOther);
        b.machine.tick += s.seconds * 1000;
        ClientStatistics64 bytes;
        bytes.counters[CSC_TextUncompressed] = s.text;
        bytes.counters[CSC_OtherUncompressed] = s.other;
        ClientTimes64 times;
        times.errorSeconds = s.seconds;
        standIn.Use(bytes, times);

        ClientStatistics64 realBytes, standInBytes;
        ClientTimes64 realTimes, standInTimes;
        DownloadTotals64 realDownloads, standInDownloads;
        real.GetPeriodTotals(realBytes, realTimes, realDownloads);
        standIn.GetPeriodTotals(standInBytes, standInTimes, standInDownloads);
        EXPECT_TRUE(standInBytes == realBytes) << standInBytes.counters[CSC_TextUncompressed] << " against "
                                               << realBytes.counters[CSC_TextUncompressed];
        EXPECT_TRUE(standInTimes == realTimes) << standInTimes.errorSeconds << " against " << realTimes.errorSeconds;
        EXPECT_TRUE(standInDownloads == realDownloads);
    }
}

// The user's settings as the dialog leaves them, applied by the manager: the
// e-mail choice and the excluded site always go together.
void ApplyFromTheDialog(ManagerTest::Bench& b, int32_t choice) {
    b.ui.settings.m_UserPopSmtpAccel = choice;
    b.ui.settings.m_UserExclusionList = {"site" + std::to_string(choice) + ".example"};
    b.manager.ApplySettings();
}

TEST(ManagerStatisticsSourceTest, ReadingsFollowWhatTheManagerApplies) {
    ManagerTest::Bench b;
    b.core.Settings().CopyParamsToUi();
    ManagerStatisticsSource source(&b.manager, &b.record.Published(), {nullptr, nullptr, nullptr, nullptr});
    ApplyFromTheDialog(b, 2);
    const PublishedParams::Snapshot before = b.record.Published().Get();
    AcceleratorReadings r;
    source.Read(r);
    EXPECT_EQ(r.userPopSmtpAccel, 2);
    EXPECT_EQ(r.exclusionList, "site2.example");

    ApplyFromTheDialog(b, 5);
    source.Read(r);
    EXPECT_EQ(r.userPopSmtpAccel, 5) << "the change is published";
    EXPECT_EQ(r.exclusionList, "site5.example");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->m_UserPopSmtpAccel, 2) << "a copy taken before the change keeps the old values";
    EXPECT_EQ(before->m_UserExclusionList, std::vector<std::string>{"site2.example"});
}

// The test's thread plays the accelerator thread and applies a new setting
// each round; a second thread plays the statistics thread and reads all the
// while. Each round waits until the reader has seen it, so the two overlap on
// every round, and every reading must be one whole record.
TEST(ManagerStatisticsSourceTest, AReadingWhileTheManagerChangesTheRecordIsOneWholeRecord) {
    ManagerTest::Bench b;
    b.core.Settings().CopyParamsToUi();
    ApplyFromTheDialog(b, 0);
    ManagerStatisticsSource source(&b.manager, &b.record.Published(), {nullptr, nullptr, nullptr, nullptr});
    const int kRounds = 200;
    std::mutex lock;
    std::condition_variable seen;
    int lastSeen = -1;
    bool done = false;
    std::set<std::string> torn;
    std::thread reader([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (done) return;
            }
            AcceleratorReadings r;
            source.Read(r);
            const std::string expected = "site" + std::to_string(r.userPopSmtpAccel) + ".example";
            std::lock_guard<std::mutex> hold(lock);
            if (r.exclusionList != expected) torn.insert(std::to_string(r.userPopSmtpAccel) + " with " + r.exclusionList);
            if (r.userPopSmtpAccel > lastSeen) {
                lastSeen = r.userPopSmtpAccel;
                seen.notify_all();
            }
        }
    });
    int rounds = 0;
    for (int choice = 1; choice <= kRounds; ++choice) {
        ApplyFromTheDialog(b, choice);
        std::unique_lock<std::mutex> hold(lock);
        if (!seen.wait_for(hold, std::chrono::seconds(20), [&] { return lastSeen >= choice; })) break;
        ++rounds;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    reader.join();
    EXPECT_EQ(rounds, kRounds) << "the reader saw every round";
    EXPECT_TRUE(torn.empty()) << "a reading that is not one whole published record: " << *torn.begin();
}

}  // namespace
