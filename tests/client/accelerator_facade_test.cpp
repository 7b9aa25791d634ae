// The facade against the recording engine: the configuration record it
// builds, the paths it refuses, and the guards around starting the session.
#include <gtest/gtest.h>

#include <functional>

#include "ClientLogCapture.h"
#include "FakeEngine.h"
#include "common/tunnel/TunnelPacket.h"
#include "client/accelerator/Accelerator.h"

namespace {

// Drives one Accelerator over a recording engine and checks what the facade passes on, what it
// refuses and what it remembers. Settings and Session supply the inputs; BuildConfig turns them
// into a DWLCoreConfig, and Init hands such a record to the engine before Connect may start a
// session. The engine's calls land in the shared trace, which tests clear just before the step
// they examine, so that an empty trace proves a call stopped inside the facade. Google Test builds
// a new fixture for each test, so facade state does not carry over between them.
struct FacadeTest : ::testing::Test {
    // Must stay above engine, whose initialiser takes this vector's address: members are
    // initialised in declaration order. They are destroyed in reverse, so the trace also outlives
    // the facade.
    std::vector<std::string> trace;
    ClientTest::LogCapture log;
    FakeEngine& engine = FakeEngine::Reset(&trace);
    int window = 0;
    // Both pointers are the address of the same int. The record test compares the first by
    // address; the second is merely cast, so it must not be dereferenced as a factory.
    Accelerator facade{FakeEngine::Calls(), &window, reinterpret_cast<BrowserCacheWriterFactory*>(&window),
                       "C:\\data\\"};

    // The tests rely on these numbers: the two status values of 3 come out as 1 in the engine's
    // settings, while 2 and 0 for video and audio come out unchanged as v5First and v5Second.
    static AcceleratorParams Settings() {
        AcceleratorParams s;
        s.m_LocalPort = 7911;
        s.m_DatabaseSize = 5000;
        s.m_DatabaseFileName = "dwl.db";
        s.m_ImageQuality = 4;
        s.m_AdBlkSts = 3;  // the pop-up blocker on
        s.m_BriskSts = 3;  // Brisk on
        s.m_VideoAccel = 2;
        s.m_AudioAccel = 0;
        return s;
    }
    static EngineSession Session(bool solvaneMode = false) {
        EngineSession session;
        session.solvaneMode = solvaneMode;
        return session;
    }
};

TEST_F(FacadeTest, BuildsTheRecordFromTheDataFolder) {
    DWLCoreConfig config;
    ASSERT_TRUE(facade.BuildConfig(Settings(), Session(), SolvaneParameters(), config, "C:\\data\\Brand\\Accelerator\\"));
    EXPECT_STREQ(config.objectStorePath, "C:\\data\\Brand\\Accelerator\\dwl.db");
    // This second file name does not come from the settings, which name just dwl.db.
    EXPECT_STREQ(config.clientDatabasePath, "C:\\data\\Brand\\Accelerator\\dwlsec.db");
    // The cache folder is handed over without the trailing backslash that the folder argument
    // carries.
    EXPECT_STREQ(config.clientCacheFolder, "C:\\data\\Brand\\Accelerator");
    EXPECT_EQ(config.notifyWindow, &window);
    EXPECT_EQ(config.localHttpPort, 7911);
    EXPECT_EQ(config.pop3Port, 110);
    EXPECT_EQ(config.smtpPort, 25);
    EXPECT_EQ(config.objectStoreSizeKB, 5000);
    EXPECT_EQ(config.imageQuality, 4u);
    EXPECT_EQ(config.briskEnabled, 1);
    EXPECT_EQ(config.connectRequested, 1);
    EXPECT_EQ(config.v5First, 2u);
    EXPECT_EQ(config.v5Second, 0u);
    EXPECT_EQ(config.v5Pending, 1);
    // User name and host stay empty in the record; they reach the engine through separate calls in
    // Connect.
    EXPECT_STREQ(config.userName, "");
    EXPECT_STREQ(config.serverHost, "");
    // The plain manager's session flags {0, 0, 1, 1, 0, 0, 0, 0}.
    const SolvaneParameters& f = config.solvaneParameters;
    EXPECT_EQ(std::vector<int>({f.dialOnDemand, f.clockDial, int(f.authStatus), int(f.connectionStatus), f.closeTunnel,
                                f.offlineBrowsing, f.currentServerTried, f.clockDialSession}),
              std::vector<int>({0, 0, 1, 1, 0, 0, 0, 0}));
}

TEST_F(FacadeTest, RefusesPathsThatDoNotFitAndNamesThatAreNotBare) {
    // The limit is 259 characters for each path. With 246 letters the folder is 3 + 246 + 1 = 250
    // long, so the nine characters of store1.db, or of the fixed dwlsec.db, just fit. With 247
    // letters it is 251: the name "a" gives 252, but dwlsec.db gives 260, so the record is refused
    // although the object store path fits.
    struct Case {
        std::string folder;
        std::string name;
        bool ok;
    } cases[] = {
        {"C:\\d\\", "dwl.db", true},
        {"C:\\" + std::string(246, 'f') + "\\", "store1.db", true},   // both paths 259 characters
        {"C:\\" + std::string(246, 'f') + "\\", "store12.db", false},  // object store path one too long
        {"C:\\" + std::string(247, 'f') + "\\", "a", false},           // client database path one too long
        {"C:\\d\\", "..\\dwl.db", false},
        {"C:\\d\\", "sub/dwl.db", false},
        {"C:\\d\\", "D:dwl.db", false},
        {"C:\\d\\", "", false},
    };
    for (const Case& c : cases) {
        AcceleratorParams s = Settings();
        s.m_DatabaseFileName = c.name;
        DWLCoreConfig config;
        // The message gives the folder's length rather than its text, as the length is what
        // separates the long cases.
        EXPECT_EQ(facade.BuildConfig(s, Session(), SolvaneParameters(), config, c.folder), c.ok) << c.folder.size() << " " << c.name;
    }
}

TEST_F(FacadeTest, InitHandsOverTheRecordOnceAndSetsTheRequestSettings) {
    ASSERT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
    EXPECT_TRUE(facade.IsInitialised());
    // Entries read row=value, in the order they were set. The 1 for row 1 comes from the pop-up
    // blocker status of 3.
    EXPECT_EQ(engine.requestSettings, std::vector<std::string>({"1=1", "6=1", "5=1"}));
    // The version the engine reports: the tunnel protocol it speaks.
    EXPECT_EQ(facade.GetVersionNumbers()[0], kTunnelProtocolMajor);
    EXPECT_EQ(facade.GetVersionNumbers()[1], uint32_t(kTunnelProtocolMinor));
    EXPECT_EQ(facade.GetVersionNumbers()[2], uint32_t(kTunnelProtocolBuild));
    EXPECT_EQ(facade.GetObjectStorePath(), engine.config.objectStorePath);
    // With the first Init's calls dropped, the empty trace below shows that a second Init succeeds
    // without reaching the engine again.
    trace.clear();
    EXPECT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
    EXPECT_TRUE(trace.empty());
}

// The engine reads a bool row's byte and an integer row's four bytes: each value
// reaches the request header whole.
TEST_F(FacadeTest, RequestSettingsReachTheHeaderInTheEnginesWidth) {
    ASSERT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
    // The values are picked to expose a wrong width. For the blocker's bool row, 7 must become 1.
    // For integer rows, 300 cut to a byte would arrive as 44, and 0x10203 (65536 + 512 + 3 =
    // 66051) as 3.
    const struct {
        RequestSettingRow row;
        uint32_t value;
        const char* entry;
    } cases[] = {
        {RSR_PopupBlocker, 0, "1=0"},
        {RSR_PopupBlocker, 7, "1=1"},
        {RSR_EmailAcceleration, 1, "3=1"},
        {RSR_Fifth, 300, "5=300"},
        {RSR_Sixth, 0x10203, "6=66051"},
    };
    for (const auto& c : cases) {
        // Init has already recorded three settings, and so has each earlier case; without this the
        // one-entry comparison would fail.
        engine.requestSettings.clear();
        facade.SetRequestSetting(c.row, c.value);
        EXPECT_EQ(engine.requestSettings, std::vector<std::string>{c.entry}) << c.entry;
    }
}

TEST_F(FacadeTest, ARefusedInitLeavesTheFacadeUninitialisedForTheNextTry) {
    engine.refuseInitialize = true;
    EXPECT_FALSE(facade.Init(Settings(), Session(), SolvaneParameters()));
    EXPECT_FALSE(facade.IsInitialised());
    EXPECT_EQ(log.Last(), "Init failed in DWL core.");
    engine.refuseInitialize = false;
    EXPECT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
}

// Walks one facade through the guards in order: not initialised, empty host, failed start, refusal
// until Stop, then a clean start. The steps depend on each other, so they cannot be reordered.
TEST_F(FacadeTest, ConnectIsGuarded) {
    EXPECT_FALSE(facade.Connect("u", "token", "qz.example", 80));  // not initialised
    ASSERT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
    trace.clear();
    EXPECT_FALSE(facade.Connect("u", "token", "", 80));
    EXPECT_TRUE(trace.empty());

    engine.failStart = true;
    EXPECT_FALSE(facade.Connect("u", "token", "qz.example", 80));
    EXPECT_TRUE(facade.StartFailed());
    // The engine would now accept a start, so the refusal that follows can come only from the
    // facade's remembered failure.
    engine.failStart = false;
    trace.clear();
    EXPECT_FALSE(facade.Connect("u", "token", "qz.example", 80));  // refused until Stop
    EXPECT_TRUE(trace.empty());
    // False here reports that there was no thread to stop, yet the call still clears the
    // failed-start mark. A caller must not read false as "nothing changed".
    EXPECT_FALSE(facade.Stop());  // no thread ran
    EXPECT_FALSE(facade.StartFailed());
    trace.clear();
    EXPECT_TRUE(facade.Connect("u", "token", "qz.example", 80));
    EXPECT_EQ(trace, std::vector<std::string>({"engine.setUserName(u)", "engine.setPassword(token)",
                                               "engine.setServerHost(qz.example)", "engine.setServerPort(80)",
                                               "engine.startHttpThreadAndConnect"}));
    EXPECT_TRUE(facade.Stop());
}

TEST_F(FacadeTest, ShutdownOnlyWhenInitialisedAndKeepsTheFlagOnFailure) {
    trace.clear();
    // With nothing initialised, Shutdown counts as done and returns true without an engine call.
    EXPECT_TRUE(facade.Shutdown());
    EXPECT_TRUE(trace.empty());
    ASSERT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
    engine.failShutdown = true;
    EXPECT_FALSE(facade.Shutdown());
    // Keeping the flag after a failure is what lets the second Shutdown reach the engine again; if
    // it were dropped, that call would return true with the engine still up.
    EXPECT_TRUE(facade.IsInitialised());
    engine.failShutdown = false;
    EXPECT_TRUE(facade.Shutdown());
    EXPECT_FALSE(facade.IsInitialised());
}

// The session record as a row: dial on demand, clock dial, auth, connection,
// close tunnel, offline browsing, current server tried, clock-dial session.
std::vector<int> Row(const SolvaneParameters& f) {
    // Flattening the record to ints lets one comparison cover all eight fields. The expected rows
    // in the setter test depend on this order.
    return {f.dialOnDemand, f.clockDial, int(f.authStatus), int(f.connectionStatus), f.closeTunnel,
            f.offlineBrowsing, f.currentServerTried, f.clockDialSession};
}

TEST_F(FacadeTest, TheStartingRecordBrowsesOfflineWithTheClockDialInSolvaneModeOnly) {
    struct Case {
        bool solvane;
        uint8_t clockDial;
        uint8_t offlineGiven;
        int offlineHandedOver;
    } cases[] = {
        {true, 1, 0, 1},
        {true, 0, 0, 0},
        {true, 0, 1, 0},  // the byte is the clock dial's, not the caller's
        {false, 1, 1, 0},
    };
    // The byte handed over is 1 when Solvane mode and the clock dial are both on, and 0 otherwise.
    // The third case passes 1 with the clock dial off and gets 0; the fourth passes 1 outside
    // Solvane mode and also gets 0.
    for (const Case& c : cases) {
        SolvaneParameters flags;
        flags.clockDial = c.clockDial;
        flags.offlineBrowsing = c.offlineGiven;
        DWLCoreConfig config;
        ASSERT_TRUE(facade.BuildConfig(Settings(), Session(c.solvane), flags, config, "C:\\d\\"));
        EXPECT_EQ(config.solvaneParameters.offlineBrowsing, c.offlineHandedOver)
            << c.solvane << " " << int(c.clockDial) << " " << int(c.offlineGiven);
    }
    SolvaneParameters flags;
    flags.clockDial = 1;
    ASSERT_TRUE(facade.Init(Settings(), Session(true), flags));
    // The facade's own copy must hold the adjusted offline byte too, not the caller's 0, or the
    // two records would disagree from the start.
    EXPECT_EQ(Row(engine.config.solvaneParameters), Row(facade.GetSolvaneParameters()));
    EXPECT_EQ(facade.GetSolvaneParameters().offlineBrowsing, 1);
}

TEST_F(FacadeTest, SessionFlagSettersHandOverTheWholeRecord) {
    // Starts from {0, 0, 1, 1, 0, 0, 0, 0} in Solvane mode, so that switching the clock dial on
    // also raises the offline byte.
    ASSERT_TRUE(facade.Init(Settings(), Session(true), SolvaneParameters()));
    // Each setter in turn, on the record the earlier ones left.
    struct Case {
        const char* name;
        std::function<void(Accelerator&)> set;
        std::vector<std::string> calls;
        // Rows accumulate, so inserting or moving a case changes the expected record of those
        // after it. The first case sets the second and sixth fields; "connection failed" then
        // turns the fourth from 1 to 2 and keeps both. The last clears the second and sixth but
        // leaves the clock-dial session at 1.
        std::vector<int> record;
    } cases[] = {
        {"clock dial on", [](Accelerator& a) { a.SetClockDial(true); },
         {"engine.setSolvaneParameters", "engine.beginOfflineMode"}, {0, 1, 1, 1, 0, 1, 0, 0}},
        {"connection failed", [](Accelerator& a) { a.SetConnectionStatus(Conn_Failed); },
         {"engine.setSolvaneParameters"}, {0, 1, 1, 2, 0, 1, 0, 0}},
        {"dial on demand", [](Accelerator& a) { a.SetDod(true); },
         {"engine.setSolvaneParameters"}, {1, 1, 1, 2, 0, 1, 0, 0}},
        {"auth waiting", [](Accelerator& a) { a.SetAuthStatus(Auth_Waiting); },
         {"engine.setSolvaneParameters"}, {1, 1, 0, 2, 0, 1, 0, 0}},
        {"close tunnel", [](Accelerator& a) { a.SetCloseTunnel(true); },
         {"engine.setSolvaneParameters"}, {1, 1, 0, 2, 1, 1, 0, 0}},
        {"failover", [](Accelerator& a) { a.SetFailoverFlag(true); },
         {"engine.setSolvaneParameters"}, {1, 1, 0, 2, 1, 1, 1, 0}},
        {"clock-dial session", [](Accelerator& a) { a.SetClockDialSession(true); },
         {"engine.setSolvaneParameters"}, {1, 1, 0, 2, 1, 1, 1, 1}},
        {"clock dial off", [](Accelerator& a) { a.SetClockDial(false); },
         {"engine.setSolvaneParameters", "engine.endOfflineMode"}, {1, 0, 0, 2, 1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        trace.clear();
        c.set(facade);
        EXPECT_EQ(trace, c.calls) << c.name;
        // Checks the engine's record and then the facade's, since a setter that updated just one
        // of them would make the next whole-record handover wrong.
        EXPECT_EQ(Row(engine.flags), c.record) << c.name;
        EXPECT_EQ(Row(facade.GetSolvaneParameters()), c.record) << c.name;
    }
}

TEST_F(FacadeTest, MailDestinationReachesTheHttpThreadUnchanged) {
    facade.PostMailDestination(0x1900, 0x0100007F);  // no thread yet: nothing posted
    EXPECT_TRUE(engine.posted.empty());
    ASSERT_TRUE(facade.Init(Settings(), Session(), SolvaneParameters()));
    ASSERT_TRUE(facade.Connect("u", "t", "qz.example", 80));
    engine.httpThreadId = 4711;
    facade.PostMailDestination(0x1900, 0x0100007F);
    // A count of one also shows that the earlier request was dropped, not held back and sent once
    // a thread existed.
    ASSERT_EQ(engine.posted.size(), 1u);
    EXPECT_EQ(engine.posted[0].thread, 4711u);
    EXPECT_EQ(engine.posted[0].message, 0x4C8u);
    // The port travels in wParam and the address in lParam with their bytes as given; a swap would
    // turn 0x1900 into 0x0019.
    EXPECT_EQ(engine.posted[0].wParam, uintptr_t(0x1900));
    EXPECT_EQ(engine.posted[0].lParam, intptr_t(0x0100007F));
}

}  // namespace
