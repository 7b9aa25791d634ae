// The statistics thread's view of the accelerator manager on the fake engine:
// the readings come from the parameter record and the manager, and a missing
// manager shows as such.
#include <gtest/gtest.h>

#include "client/ManagerBench.h"
#include "client/stats/ManagerStatisticsSource.h"

namespace {

bool Yes() { return true; }

TEST(ManagerStatisticsSourceTest, ReadingsComeFromTheRecordAndTheManager) {
    ManagerTest::Bench b;
    b.params.m_ExclusionList = {"provider.example"};  // the server's list is not the user's
    b.params.m_UserExclusionList = {"a.com", "b.org"};
    b.params.m_UserPopSmtpAccel = -999;  // no user's choice: reported as it is
    b.params.m_ImageQuality = 4;
    b.params.m_BhoDisabled = 1;
    b.params.m_LspRegFailure = 1;
    b.params.m_Dod = 0;
    b.params.m_ClockDial = 1;
    b.params.m_AdBlk = 1;
    b.params.m_AdBlkUserSelection = 0;
    b.params.m_BriskServerEnabled = 1;
    b.params.m_BriskUserEnabled = 0;
    b.ui.toolbarDisplayState = 6;  // the connected look
    ManagerStatisticsSource source(&b.manager, &b.params, &b.lock, {&Yes, nullptr, &Yes, nullptr});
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
    ManagerStatisticsSource source(nullptr, &b.params, &b.lock, {nullptr, nullptr, nullptr, nullptr});
    AcceleratorReadings r;
    source.Read(r);
    EXPECT_TRUE(r.hasThread);
    EXPECT_FALSE(r.hasManager);
    EXPECT_EQ(-1, AsttBriskStatus(r));
    EXPECT_FALSE(source.EngineStatisticsChanged());
    EXPECT_FALSE(source.IsConnectionValid());
}

}  // namespace
