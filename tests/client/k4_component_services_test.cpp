/*
 * Drives the static services of CK4Component and the executive's entry points against a fake
 * framework. A test prepares properties or failures in the fakes, makes a call, and then reads the
 * result back from the broadcasts, the stored properties or the logger. The component reaches the
 * fakes through static pointers, so Attach has to come before the first call and has to be undone
 * before the fakes go away.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <ctime>

#include "ComponentLogSink.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "resources/appres_ids.h"
#include "support/FrameworkFakes.h"
#include "support/TestSupport.h"

namespace {

class K4Services : public ::testing::Test {
protected:
    void SetUp() override { CK4Component::Attach(&fw.exec, &fw.entry); }
    // Each test also checks ownership: texts lent by the properties manager and blocks allocated
    // by the executive must be given back by the end. Attach with nulls then keeps the component
    // from holding pointers to fw after it is destroyed.
    void TearDown() override {
        EXPECT_EQ(fw.properties.OutstandingTexts(), 0);
        EXPECT_EQ(fw.exec.outstandingBlocks, 0);
        CK4Component::Attach(nullptr, nullptr);
    }
    TestSupport::FrameworkFakes fw;
    ClientTest::ComponentLogSink lines;
};

// An error travels as event 10001 with a translated number: kK4AllServersFailed gives 705, while
// code 50 gives 0. The order of the cases matters for the checks after the loop.
TEST_F(K4Services, NoticesBroadcastTheirIdAndParameterFromTheOwnEntry) {
    const struct {
        void (*post)();
        uint32_t id;
        uint32_t param;
    } cases[] = {
        {[] { CK4Component::NotifyError(K4Error(kK4AllServersFailed)); }, 10001, 705},
        {[] { CK4Component::NotifyError(K4Error(kK4TooManySessionsOld)); }, 10001, 19},
        {[] { CK4Component::NotifyError(K4Error(50)); }, 10001, 0},
        {[] { CK4Component::NotifyAuthenticated(); }, 10002, 0},
        {[] { CK4Component::NotifyServiceDisabled(); }, 10003, 0},
        {[] { CK4Component::RequestReAuth(); }, 10004, 0},
        {[] { CK4Component::ReAuth(); }, 10004, 0},
        {[] { CK4Component::SetDialUpConnected(); }, 202, 0},
        {[] { CK4Component::SetLanConnected(); }, 203, 0},
        {[] { CK4Component::AnnounceStarted(); }, 6, 0},
    };
    for (const auto& c : cases) {
        fw.exec.ClearBroadcasts();
        c.post();
        auto sent = fw.exec.Broadcasts();
        ASSERT_EQ(sent.size(), 1u) << c.id;
        EXPECT_EQ(sent[0].id, c.id);
        EXPECT_EQ(sent[0].param, c.param) << c.id;
        EXPECT_EQ(sent[0].value, 0u);
        EXPECT_EQ(sent[0].sender, &fw.entry);
    }
    EXPECT_EQ(fw.exec.allocationTags.back(), "K4:CreateEvent");
    // AnnounceStarted is the last case and leaves this state behind. The connection type below is
    // 203 because SetLanConnected is the later of the two connection calls.
    EXPECT_EQ(fw.entry.state, kEntryStarted);
    EXPECT_EQ(fw.properties.Value("conntype"), "203");
    EXPECT_TRUE(fw.logger.HasLine("Re-AUTHing."));
}

TEST_F(K4Services, AStartAnnouncedAfterTheShutdownAnswerOrTheReleaseKeepsTheState) {
    // The start may end on the accelerator thread after the request's broadcaster has
    // answered for the component: the answer stays, the event 6 still goes.
    const struct {
        // The states up to started move to started; ready to shut down, release pending and
        // released stay as they are. The event goes out in either case.
        int32_t before, after;
    } cases[] = {
        {kEntryNotLoaded, kEntryStarted},
        {kEntryLoaded, kEntryStarted},
        {kEntryStarted, kEntryStarted},
        {kEntryReadyToShutDown, kEntryReadyToShutDown},
        {kEntryReleasePending, kEntryReleasePending},
        {kEntryReleased, kEntryReleased},
    };
    for (const auto& c : cases) {
        fw.exec.ClearBroadcasts();
        fw.entry.state = c.before;
        CK4Component::AnnounceStarted();
        EXPECT_EQ(fw.entry.state, c.after) << c.before;
        auto sent = fw.exec.Broadcasts();
        ASSERT_EQ(sent.size(), 1u) << c.before;
        EXPECT_EQ(sent[0].id, 6u);
    }
}

TEST_F(K4Services, AFailedAllocationBroadcastsNothing) {
    // The event lives in a block from the executive's allocator; when that fails, the notice is
    // dropped.
    fw.exec.failAllocations = true;
    CK4Component::NotifyAuthenticated();
    EXPECT_TRUE(fw.exec.Broadcasts().empty());
}

TEST_F(K4Services, WithoutThePropertiesManagerEveryAccessorAnswersZero) {
    fw.exec.Unregister("RCOM_pm");
    std::string text = "kept";
    int32_t number = 77;
    PrefetchSummary summary;
    EXPECT_EQ(CK4Component::GetPropertiesManager(), nullptr);
    EXPECT_EQ(CK4Component::SetLanConnected(), 0);
    // When the connection type cannot be stored, the LAN event is not sent either.
    EXPECT_TRUE(fw.exec.Broadcasts().empty());
    EXPECT_EQ(CK4Component::GetAuthToken(text, "u", true), 0);
    EXPECT_EQ(CK4Component::GetServerList(text), 0);
    EXPECT_EQ(CK4Component::GetPrefetchData(text), 0);
    // A result of 0 goes with untouched output arguments: text and number keep the values set
    // above, so a caller can preset a default.
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(CK4Component::GetClockDialTimeout(number), 0);
    EXPECT_EQ(number, 77);
    EXPECT_EQ(CK4Component::LoadPrefetchSummary(summary), 0);
    EXPECT_EQ(CK4Component::SavePrefetchSummary(summary), 0);
    EXPECT_EQ(CK4Component::IsClockDialAllowed(), 0);
    EXPECT_EQ(CK4Component::StoreCredentials("u", "p"), 0);
    EXPECT_EQ(CK4Component::SetPopupBlockCount(3), 0);
    EXPECT_EQ(CK4Component::GetUserSuffix(), "");
    EXPECT_EQ(CK4Component::ReportClientError("AUTH", 1, "m", "u", "i", "s", 80), 0);
}

// A stored empty token counts as stored: it wins over the shared one and the result is 1. Only a
// missing key falls back to "authtoken", and with perUserFirst false the per-user token is passed
// over even though it exists.
TEST_F(K4Services, AuthTokenPrefersThePerUserKeyOnlyWhenAskedAndStored) {
    const struct {
        const char* perUser;   // null: not stored
        const char* plain;
        bool perUserFirst;
        int result;
        const char* token;
    } cases[] = {
        {"own", "shared", true, 1, "own"},
        {nullptr, "shared", true, 1, "shared"},
        {"", "shared", true, 1, ""},
        {"own", "shared", false, 1, "shared"},
        {nullptr, nullptr, true, 0, "untouched"},
    };
    for (const auto& c : cases) {
        fw.properties.Clear();
        if (c.perUser) fw.properties.Set("authtoken_joe", c.perUser);
        if (c.plain) fw.properties.Set("authtoken", c.plain);
        std::string token = "untouched";
        EXPECT_EQ(CK4Component::GetAuthToken(token, "joe", c.perUserFirst), c.result);
        EXPECT_EQ(token, c.token);
    }
}

TEST_F(K4Services, PrefetchSummaryIsSavedForTheCurrentUserAndLoadedBack) {
    fw.properties.Set("usrid", "alice");
    PrefetchSummary saved;
    // The name in the record does not decide whose summary this is: "usrid" says alice, and alice
    // is what comes back.
    saved.user = "bob";
    saved.startPage = "http://start.example/";
    saved.homePage = "http://home.example/";
    saved.eow = "http://mail.example/";
    saved.newMailCount = 4;
    int64_t before = int64_t(std::time(nullptr));
    EXPECT_EQ(CK4Component::SavePrefetchSummary(saved), 1);
    int64_t ended = std::stoll(fw.properties.Value("lastprefetchended"));
    EXPECT_GE(ended, before);
    EXPECT_LE(ended, int64_t(std::time(nullptr)));
    fw.properties.Set("lastprefetchdate", "12/16/26, 03:04pm");

    PrefetchSummary loaded;
    loaded.user = "stale";
    EXPECT_EQ(CK4Component::LoadPrefetchSummary(loaded), 1);
    EXPECT_EQ(loaded.user, "alice");
    EXPECT_EQ(loaded.startPage, saved.startPage);
    EXPECT_EQ(loaded.homePage, saved.homePage);
    EXPECT_EQ(loaded.eow, saved.eow);
    EXPECT_EQ(loaded.date, "12/16/26, 03:04pm");
    EXPECT_EQ(loaded.newMailCount, 4);

    // With a manager but nothing stored, loading still returns 1 and clears what the earlier load
    // left, so 1 does not mean that a prefetch has taken place.
    fw.properties.Clear();
    EXPECT_EQ(CK4Component::LoadPrefetchSummary(loaded), 1);
    EXPECT_EQ(loaded.user, "");
    EXPECT_EQ(loaded.date, "");
    EXPECT_EQ(loaded.newMailCount, 0);
}

TEST_F(K4Services, SmallAccessorsWriteAndReadTheirProperties) {
    // No user is known yet, so the count goes under the plain key; once "usrid" is joe, the same
    // call uses pbucount_joe.
    EXPECT_EQ(CK4Component::SetPopupBlockCount(5), 1);
    EXPECT_EQ(fw.properties.Value("pbucount"), "5");
    fw.properties.Set("usrid", "joe");
    EXPECT_EQ(CK4Component::GetUserSuffix(), "_joe");
    EXPECT_EQ(CK4Component::SetPopupBlockCount(9), 1);
    EXPECT_EQ(CK4Component::ResetPopupBlockCount(), 1);
    EXPECT_EQ(fw.properties.Value("pbucount_joe"), "0");

    CK4Component::SetSessionType(false);
    EXPECT_EQ(fw.properties.Value("sessiontype"), "W");
    CK4Component::SetSessionType(true);
    EXPECT_EQ(fw.properties.Value("sessiontype"), "K");

    // The password is stored twice, under the shared key and under one made from the name passed
    // in, not from the joe stored before.
    EXPECT_EQ(CK4Component::StoreCredentials("ann", "secret"), 1);
    EXPECT_EQ(fw.properties.Value("usrid"), "ann");
    EXPECT_EQ(fw.properties.Value("usrpwd"), "secret");
    EXPECT_EQ(fw.properties.Value("usrpwd_ann"), "secret");

    EXPECT_EQ(CK4Component::SetLastKnownIp("10.1.2.3"), 1);
    EXPECT_EQ(fw.properties.Value("lastknwnip"), "10.1.2.3");

    EXPECT_EQ(CK4Component::GetLastPrefetchStatus(), 0);
    CK4Component::SetLastPrefetchStatus(true);
    EXPECT_EQ(CK4Component::GetLastPrefetchStatus(), 1);
    EXPECT_EQ(CK4Component::GetShowIE(), 0);
    fw.properties.Set("solvane_showie", "1");
    EXPECT_EQ(CK4Component::GetShowIE(), 1);

    // A missing property means allowed and a stored 0 forbids it, whereas the two flags above read
    // as 0 when nothing is stored.
    EXPECT_EQ(CK4Component::IsClockDialAllowed(), 1);
    EXPECT_TRUE(fw.logger.HasLine("solvane - server status of clockdial: allowed"));
    fw.properties.Set("clockdial_allowed", "0");
    EXPECT_EQ(CK4Component::IsClockDialAllowed(), 0);
    EXPECT_TRUE(fw.logger.HasLine("solvane - server status of clockdial: not allowed"));

    int32_t timeout = -1;
    EXPECT_EQ(CK4Component::GetClockDialTimeout(timeout), 0);
    fw.properties.Set("clockdialtimeout", "45");
    EXPECT_EQ(CK4Component::GetClockDialTimeout(timeout), 1);
    EXPECT_EQ(timeout, 45);
}

TEST_F(K4Services, ClientErrorRecordCarriesTheIdentityAndIsSubmitted) {
    fw.exec.serverTime = 123456;
    for (auto kv : {std::make_pair("usrnum", "42"), std::make_pair("sesnid", "7"), std::make_pair("usrid", "joe"),
                    std::make_pair("usrdm", "dom"), std::make_pair("cver", "5"), std::make_pair("k4ver", "4.1"),
                    std::make_pair("k4aver", "2.0"), std::make_pair("k4atype", "PX"),
                    std::make_pair("globalid", "G&1")}) {
        fw.properties.Set(kv.first, kv.second);
    }
    // Two overloads are used: the first takes a return code, here 3, after the error number; the
    // second has none and records 0.
    EXPECT_EQ(CK4Component::ReportClientError("PREF", 900, 3, "msg", "http://u/", "1.2.3.4", "sx", 80), 1);
    EXPECT_EQ(CK4Component::ReportClientError("AUTH", 600, "m", "", "", "", 0), 1);
    auto records = fw.logger.Submitted();
    ASSERT_EQ(records.size(), 2u);
    for (const char* part : {"<timestamp>123456</timestamp>", "<usrnum>42</usrnum>", "<usrid>joe</usrid>",
                             "<usrdm>dom</usrdm>", "<sesnid>7</sesnid>", "<k4aver>2.0</k4aver>",
                             "<url>http://u/</url>", "<errnum>900</errnum>", "<ip>1.2.3.4</ip>",
                             "<accelserv>sx</accelserv>", "<transcode>PREF</transcode>", "<port>80</port>",
                             "<retcode>3</retcode>"}) {
        EXPECT_NE(records[0].find(part), std::string::npos) << part << " in " << records[0];
    }
    EXPECT_EQ(records[0].find("<globalid>G&1</globalid>"), std::string::npos);   // never raw
    EXPECT_NE(records[1].find("<transcode>AUTH</transcode>"), std::string::npos);
    EXPECT_NE(records[1].find("<retcode>0</retcode>"), std::string::npos);
}

TEST_F(K4Services, ResourceStringsComeFromTheResourceLibrary) {
    // Without a resource module the answer is an empty text, the same as for the unknown id 65000
    // below.
    EXPECT_EQ(CK4Component::LoadResourceString(IDS_BRAND_NAME), "");
    std::string path = TestSupport::ExeFolder() + "\\appres.dll";
    // Loaded as a data file, the library runs no code, yet its strings can be read. The test owns
    // the handle and frees it after the last lookup.
    fw.exec.resourceModule = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(fw.exec.resourceModule, nullptr);
    EXPECT_EQ(CK4Component::GetResourceModule(), fw.exec.resourceModule);
    EXPECT_EQ(CK4Component::LoadResourceString(IDS_BRAND_NAME), "Driftwell");
    EXPECT_EQ(CK4Component::LoadResourceString(65000), "");
    FreeLibrary(fw.exec.resourceModule);
}

TEST_F(K4Services, LogLinesGoThroughTheLoggerOrAreDropped) {
    ClientLog("Transition", "successful");
    EXPECT_TRUE(fw.logger.HasLine("Transition successful"));
    fw.exec.Unregister("RCOM_log");
    CK4Component::Attach(&fw.exec, &fw.entry);
    ClientLog("dropped");
    EXPECT_FALSE(fw.logger.Mentions("dropped"));
}

// At namespace scope the resetter lambda can count without capturing anything, and its target
// stays valid after the test, which leaves the resetter installed.
int g_resets = 0;

TEST_F(K4Services, ExecutiveEntryPointsLogAndSetTheirState) {
    // The mode outlives the fixture and the test does not turn it off again, so this check needs a
    // process in which it has not been turned on before.
    EXPECT_FALSE(IsSolvaneMode());
    K4TurnOnSolvaneMode();
    EXPECT_TRUE(IsSolvaneMode());
    EXPECT_TRUE(fw.logger.HasLine("K4: Turning on Solvane Mode"));

    SetBrowserProxyResetter([] { ++g_resets; });
    K4ResetBrowserProxy();
    EXPECT_EQ(g_resets, 1);
    EXPECT_TRUE(fw.logger.HasLine("K4: Resetting browser proxy."));

    SolvaneWindowHandleCallback callback = [](HWND) {};
    SetCallbackToGetSolvaneAcceleratorWindowHandle(callback);
    EXPECT_EQ(GetSolvaneWindowHandleCallback(), callback);

    std::string user, password;
    // The text is split at the first semicolon, so the rest, including a second semicolon, belongs
    // to the password.
    K4SetUsernameAndPassword("joe;pa;ss");
    UsernameAndPassword::Instance().Get(user, password);
    EXPECT_EQ(user, "joe");
    EXPECT_EQ(password, "pa;ss");
    // Input without a semicolon and a null pointer are both ignored, and the user stored before
    // stays in place.
    K4SetUsernameAndPassword("no separator");
    K4SetUsernameAndPassword(nullptr);
    UsernameAndPassword::Instance().Get(user, password);
    EXPECT_EQ(user, "joe");
    EXPECT_TRUE(fw.logger.HasLine("K4: Setting Username and Password"));
    EXPECT_FALSE(fw.logger.Mentions("pa;ss"));
}

}  // namespace
