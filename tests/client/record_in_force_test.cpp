// The record in force and how a new parameter record becomes it: what the user
// chose in this run stays for the same user, and so does a value the new record
// has only by default; everything else is the new record's, another user's
// record is taken as it is, only the user's own change makes a choice, and the
// other threads see the record only as a change leaves it.
#include <gtest/gtest.h>

#include "client/params/RecordInForce.h"

namespace {

// The record the run started with: the user's own settings as the store held them.
AcceleratorParams AtTheStart() {
    AcceleratorParams p;
    p.m_UserName = "joe";
    p.m_AuthToken = "old token";
    p.m_ExclusionList = {"old-server.example"};
    p.m_UserExclusionList = {"mine.example"};
    p.m_ImageQuality = 0;  // only the default: nothing stored
    p.m_ToolbarX = 300;
    p.m_ToolbarY = 0;
    p.m_BriskUserEnabled = 1;
    p.m_LspRegFailure = 0;
    p.m_BrandMatch = 1;
    return p;
}

// A log-in's record: the server's settings new, the user's own read again from the store.
AcceleratorParams LogIn(const char* user) {
    AcceleratorParams p;
    p.m_UserName = user;
    p.m_AuthToken = "new token";
    p.m_ExclusionList = {"new-server.example"};
    p.m_UserExclusionList = {"stored.example"};
    p.m_ImageQuality = 2;  // the first run's default
    p.m_ToolbarX = -1;
    p.m_ToolbarY = 40;
    p.m_BriskUserEnabled = 1;
    return p;
}

TEST(RecordInForce, TheSameUsersChoicesInThisRunStayAndTheRestIsTheLogInsRecord) {
    RecordInForce record(AtTheStart());
    {
        RecordInForce::Choice p(record);
        p->m_ImageQuality = 1;  // the settings dialog
        p->m_BriskUserEnabled = 0;
        p->m_LspRegFailure = 1;  // the user's e-mail set-up failed
    }
    record.TakeNew(LogIn("joe"));
    EXPECT_EQ(record->m_AuthToken, "new token");
    EXPECT_EQ(record->m_ExclusionList, std::vector<std::string>{"new-server.example"});
    EXPECT_EQ(record->m_ImageQuality, 1);
    EXPECT_EQ(record->m_BriskUserEnabled, 0);
    EXPECT_EQ(record->m_LspRegFailure, 1);
    // Not changed in this run: only what was read, so the log-in's reading stands.
    EXPECT_EQ(record->m_UserExclusionList, std::vector<std::string>{"stored.example"});
    EXPECT_EQ(record->m_ToolbarX, -1);
    EXPECT_EQ(record->m_ToolbarY, 40);
    EXPECT_EQ(record->m_BrandMatch, 1) << "no collector after a log-in reads it";
}

// A default in force never beats the log-in's value, and what a record coming into
// force changes is no choice of the user's: the next log-in's value stands again.
TEST(RecordInForce, WhatARecordComingIntoForceChangesIsNoChoice) {
    RecordInForce record(AtTheStart());
    record.TakeNew(LogIn("joe"));
    EXPECT_EQ(record->m_ImageQuality, 2);
    AcceleratorParams next = LogIn("joe");
    next.m_ImageQuality = 4;
    record.TakeNew(next);
    EXPECT_EQ(record->m_ImageQuality, 4);
    // Written again as it stands (the user interface's copy synced back): no choice either.
    RecordInForce::Choice(record)->m_ImageQuality = 4;
    next.m_ImageQuality = 3;
    record.TakeNew(next);
    EXPECT_EQ(record->m_ImageQuality, 3);
}

// Only the user's own change makes a choice: what the program writes in the
// user's own settings (its own counts, a value it puts in force), in a change
// of its own or within one the user's change is part of, gives way to the next
// log-in's record.
TEST(RecordInForce, AProgramsWriteIsNoChoice) {
    RecordInForce record(AtTheStart());
    {
        RecordInForce::Change p(record);
        p->m_BriskUserEnabled = 0;
        p->m_IEWarningCount = 2;
        RecordInForce::Choice(record)->m_ToolbarX = 500;
        p->m_ImageQuality = 5;
    }
    AcceleratorParams next = LogIn("joe");
    next.m_ImageQuality = 3;
    record.TakeNew(next);
    EXPECT_EQ(record->m_BriskUserEnabled, 1);
    EXPECT_EQ(record->m_IEWarningCount, 0);
    EXPECT_EQ(record->m_ImageQuality, 3);
    EXPECT_EQ(record->m_ToolbarX, 500) << "the user's move";
    EXPECT_TRUE(record.Chosen().test(SettingRows::RowOf(Setting::kToolbarX)));
    EXPECT_EQ(record.Chosen().count(), 1u) << "the user's move alone";
}

// What the e-mail interceptor's install or removal did (the program's write) is
// the machine's state: a log-in's record, whoever the user, leaves it as it is
// in force, whatever the store still held.
TEST(RecordInForce, TheMachinesStateStaysWhoeverTheUser) {
    for (const char* user : {"joe", "ann"}) {
        SCOPED_TRACE(user);
        AcceleratorParams start = AtTheStart();
        start.m_RemovedPopSmtpAccel = 1;  // as the store held it at the start
        RecordInForce record(start);
        {
            RecordInForce::Change p(record);
            p->m_RemovedPopSmtpAccel = 0;  // installed
            p->m_LspRegFailure = 1;        // and its registration failed
        }
        AcceleratorParams next = LogIn(user);
        next.m_RemovedPopSmtpAccel = 1;
        next.m_LspRegFailure = 0;
        record.TakeNew(next);
        EXPECT_EQ(record->m_RemovedPopSmtpAccel, 0);
        EXPECT_EQ(record->m_LspRegFailure, 1);
    }
}

// A value the new record has only by default (nothing stored) never replaces
// one in force that is more: a first run's value or one read from the store.
// Where both are defaults the new one is taken (its rule may have changed),
// and so is a value the new record read from the store.
TEST(RecordInForce, ADefaultNeverReplacesAValueInForceThatIsMore) {
    const size_t quality = SettingRows::RowOf(Setting::kImageQuality);
    AcceleratorParams start = AtTheStart();
    start.m_NotStored.set(quality);
    RecordInForce record(start);
    AcceleratorParams firstRun = LogIn("joe");  // the first run's 2
    record.TakeNew(firstRun);
    ASSERT_EQ(record->m_ImageQuality, 2);

    AcceleratorParams byDefault = LogIn("joe");
    byDefault.m_ImageQuality = 0;
    byDefault.m_NotStored.set(quality);
    record.TakeNew(byDefault);
    EXPECT_EQ(record->m_ImageQuality, 2) << "the first run's value stays";
    record.TakeNew(byDefault);
    EXPECT_EQ(record->m_ImageQuality, 2) << "and stays more than a default";

    AcceleratorParams stored = LogIn("joe");
    stored.m_ImageQuality = 4;
    record.TakeNew(stored);
    EXPECT_EQ(record->m_ImageQuality, 4);

    RecordInForce defaults(start);
    byDefault.m_ImageQuality = 2;  // the default in SAA mode
    defaults.TakeNew(byDefault);
    EXPECT_EQ(defaults->m_ImageQuality, 2);

    AcceleratorParams ann = byDefault;
    ann.m_UserName = "ann";
    ann.m_ImageQuality = 0;
    record.TakeNew(ann);
    EXPECT_EQ(record->m_ImageQuality, 0) << "another user's record is taken as it is";
}

// The adoption syncs the user's live settings and takes the log-in's record in one
// change: what the sync brought is the user's, what the record brought is not.
TEST(RecordInForce, AChoiceSyncedInTheChangeThatTakesTheNewRecordStays) {
    RecordInForce record(AtTheStart());
    {
        RecordInForce::Change p(record);
        RecordInForce::Choice(record)->m_ToolbarX = 500;  // where the user moved the toolbar
        record.TakeNew(LogIn("joe"));
        EXPECT_EQ(record->m_ToolbarX, 500);
        EXPECT_EQ(record->m_ImageQuality, 2);
    }
    AcceleratorParams next = LogIn("joe");
    next.m_ImageQuality = 5;
    record.TakeNew(next);
    EXPECT_EQ(record->m_ToolbarX, 500);
    EXPECT_EQ(record->m_ImageQuality, 5);
}

// Another user chose nothing in this run: that user's record is taken as it is,
// and so is the next one of the same user.
TEST(RecordInForce, AnotherUsersRecordIsTakenAsItIs) {
    RecordInForce record(AtTheStart());
    RecordInForce::Choice(record)->m_ImageQuality = 1;
    record.TakeNew(LogIn("ann"));
    EXPECT_EQ(record->m_UserName, "ann");
    EXPECT_EQ(record->m_UserExclusionList, std::vector<std::string>{"stored.example"});
    EXPECT_EQ(record->m_ImageQuality, 2);
    EXPECT_EQ(record->m_ToolbarX, -1);
    EXPECT_EQ(record->m_BrandMatch, 1) << "the machine's, whoever the user";
    AcceleratorParams again = LogIn("ann");
    again.m_ImageQuality = 3;
    record.TakeNew(again);
    EXPECT_EQ(record->m_ImageQuality, 3);
}

// A run started again chose nothing yet.
TEST(RecordInForce, AStartForgetsTheChoices) {
    RecordInForce record(AtTheStart());
    RecordInForce::Choice(record)->m_ImageQuality = 1;
    record.Start(AtTheStart());
    record.TakeNew(LogIn("joe"));
    EXPECT_EQ(record->m_ImageQuality, 2);
}

// The other threads read the published copy: the record as the outermost change left it.
TEST(RecordInForce, TheOtherThreadsSeeTheRecordAsTheOutermostChangeLeavesIt) {
    RecordInForce empty;
    ASSERT_NE(empty.Published().Get(), nullptr) << "published from the start";
    RecordInForce record(AtTheStart());
    {
        RecordInForce::Change outer(record);
        outer->m_ImageQuality = 1;
        {
            RecordInForce::Change inner(record);
            inner->m_ImageQuality = 3;
        }
        EXPECT_EQ(record.Published().Get()->m_ImageQuality, 0) << "within the change";
    }
    EXPECT_EQ(record.Published().Get()->m_ImageQuality, 3);
    record.TakeNew(LogIn("ann"));
    EXPECT_EQ(record.Published().Get()->m_UserName, "ann");
}

}  // namespace
