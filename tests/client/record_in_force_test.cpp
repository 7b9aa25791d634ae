// How a new parameter record becomes the record in force: for the same user the
// user's own settings stay as they are in force, another user's record is taken
// as it is, a value the new record does not know (-1) comes from the other, and
// the session state always stays.
#include <gtest/gtest.h>

#include "client/params/RecordInForce.h"

namespace {

AcceleratorParams InForce() {
    AcceleratorParams p;
    p.m_UserName = "joe";
    p.m_AuthToken = "old token";
    p.m_ExclusionList = {"old-server.example"};
    p.m_UserExclusionList = {"mine.example"};
    p.m_ImageQuality = 1;
    p.m_ToolbarX = 300;
    p.m_ToolbarY = -1;
    p.m_BriskUserEnabled = 0;
    p.m_LspRegFailure = 1;
    p.m_Dod = 0;
    p.m_ClockDial = 0;
    return p;
}

AcceleratorParams Fresh(const char* user) {
    AcceleratorParams p;
    p.m_UserName = user;
    p.m_AuthToken = "new token";
    p.m_ExclusionList = {"new-server.example"};
    p.m_UserExclusionList = {"stored.example"};
    p.m_ImageQuality = 5;
    p.m_ToolbarX = -1;
    p.m_ToolbarY = 40;
    return p;
}

TEST(RecordInForce, TheSameUsersSettingsStayTheServersComeNew) {
    const AcceleratorParams next = MergeIntoRecordInForce(Fresh("joe"), InForce());
    EXPECT_EQ(next.m_AuthToken, "new token");
    EXPECT_EQ(next.m_ExclusionList, std::vector<std::string>{"new-server.example"});
    EXPECT_EQ(next.m_UserExclusionList, std::vector<std::string>{"mine.example"});
    EXPECT_EQ(next.m_ImageQuality, 1);
    EXPECT_EQ(next.m_ToolbarX, 300);
    EXPECT_EQ(next.m_ToolbarY, 40) << "not known in force";
    EXPECT_EQ(next.m_BriskUserEnabled, 0);
    EXPECT_EQ(next.m_LspRegFailure, 1);
}

TEST(RecordInForce, AnotherUsersRecordIsTakenAsItIs) {
    const AcceleratorParams next = MergeIntoRecordInForce(Fresh("ann"), InForce());
    EXPECT_EQ(next.m_UserName, "ann");
    EXPECT_EQ(next.m_UserExclusionList, std::vector<std::string>{"stored.example"});
    EXPECT_EQ(next.m_ImageQuality, 5);
    EXPECT_EQ(next.m_ToolbarX, 300) << "not known in the new record";
    EXPECT_EQ(next.m_ToolbarY, 40);
    EXPECT_EQ(next.m_BriskUserEnabled, 1);
    EXPECT_EQ(next.m_LspRegFailure, 0);
}

TEST(RecordInForce, TheSessionStateStaysWhoeverTheUser) {
    for (const char* user : {"joe", "ann"}) {
        SCOPED_TRACE(user);
        const AcceleratorParams next = MergeIntoRecordInForce(Fresh(user), InForce());
        EXPECT_EQ(next.m_Dod, 0);
        EXPECT_EQ(next.m_ClockDial, 0);
    }
}

}  // namespace
