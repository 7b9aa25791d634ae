// The facade against the recording engine: the configuration record it
// builds, the paths it refuses, and the guards around starting the session.
#include <windows.h>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "client/accelerator/Accelerator.h"

namespace {

struct FacadeTest : ::testing::Test {
    std::vector<std::string> trace;
    std::vector<std::string> log;
    FakeEngine& engine = FakeEngine::Reset(&trace);
    int window = 0;
    Accelerator facade{FakeEngine::Calls(), &window, reinterpret_cast<BrowserCacheWriterFactory*>(&window),
                       [this](const std::string& line) { log.push_back(line); }};

    static EngineSettings Settings() {
        EngineSettings s;
        s.localPort = 7911;
        s.objectStoreSizeKB = 5000;
        s.databaseFileName = "dwl.db";
        s.imageQuality = 4;
        s.popupBlocker = true;
        s.briskOn = true;
        s.videoAccel = 2;
        s.audioAccel = 0;
        return s;
    }
};

TEST_F(FacadeTest, BuildsTheRecordFromTheDataFolder) {
    DWLCoreConfig config;
    ASSERT_TRUE(facade.BuildConfig(Settings(), SolvaneParameters(), config, "C:\\data\\Brand\\Accelerator\\"));
    EXPECT_STREQ(config.objectStorePath, "C:\\data\\Brand\\Accelerator\\dwl.db");
    EXPECT_STREQ(config.clientDatabasePath, "C:\\data\\Brand\\Accelerator\\dwlsec.db");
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
    EXPECT_STREQ(config.userName, "");
    EXPECT_STREQ(config.serverHost, "");
    // The plain manager's session flags {0, 0, 1, 1, 0, 0, 0, 0}.
    const SolvaneParameters& f = config.solvaneParameters;
    EXPECT_EQ(std::vector<int>({f.dialOnDemand, f.clockDial, int(f.authStatus), int(f.connectionStatus), f.closeTunnel,
                                f.offlineBrowsing, f.currentServerTried, f.clockDialSession}),
              std::vector<int>({0, 0, 1, 1, 0, 0, 0, 0}));
}

TEST_F(FacadeTest, RefusesPathsThatDoNotFitAndNamesThatAreNotBare) {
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
        EngineSettings s = Settings();
        s.databaseFileName = c.name;
        DWLCoreConfig config;
        EXPECT_EQ(facade.BuildConfig(s, SolvaneParameters(), config, c.folder), c.ok) << c.folder.size() << " " << c.name;
    }
}

TEST_F(FacadeTest, InitHandsOverTheRecordOnceAndSetsTheRequestSettings) {
    ASSERT_TRUE(facade.Init(Settings(), SolvaneParameters()));
    EXPECT_TRUE(facade.IsInitialised());
    EXPECT_EQ(engine.requestSettings, std::vector<std::string>({"1=1", "6=1", "5=1"}));
    EXPECT_EQ(facade.GetVersionNumbers()[2], 17u);
    EXPECT_EQ(facade.GetObjectStorePath(), engine.config.objectStorePath);
    trace.clear();
    EXPECT_TRUE(facade.Init(Settings(), SolvaneParameters()));
    EXPECT_TRUE(trace.empty());
}

TEST_F(FacadeTest, ARefusedInitLeavesTheFacadeUninitialisedForTheNextTry) {
    engine.refuseInitialize = true;
    EXPECT_FALSE(facade.Init(Settings(), SolvaneParameters()));
    EXPECT_FALSE(facade.IsInitialised());
    EXPECT_EQ(log.back(), "Init failed in DWL core.");
    engine.refuseInitialize = false;
    EXPECT_TRUE(facade.Init(Settings(), SolvaneParameters()));
}

TEST_F(FacadeTest, ConnectIsGuarded) {
    EXPECT_FALSE(facade.Connect("u", "token", "qz.example", 80));  // not initialised
    ASSERT_TRUE(facade.Init(Settings(), SolvaneParameters()));
    trace.clear();
    EXPECT_FALSE(facade.Connect("u", "token", "", 80));
    EXPECT_TRUE(trace.empty());

    engine.failStart = true;
    EXPECT_FALSE(facade.Connect("u", "token", "qz.example", 80));
    EXPECT_TRUE(facade.StartFailed());
    engine.failStart = false;
    trace.clear();
    EXPECT_FALSE(facade.Connect("u", "token", "qz.example", 80));  // refused until Stop
    EXPECT_TRUE(trace.empty());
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
    EXPECT_TRUE(facade.Shutdown());
    EXPECT_TRUE(trace.empty());
    ASSERT_TRUE(facade.Init(Settings(), SolvaneParameters()));
    engine.failShutdown = true;
    EXPECT_FALSE(facade.Shutdown());
    EXPECT_TRUE(facade.IsInitialised());
    engine.failShutdown = false;
    EXPECT_TRUE(facade.Shutdown());
    EXPECT_FALSE(facade.IsInitialised());
}

TEST_F(FacadeTest, SessionFlagSettersHandOverTheWholeRecord) {
    ASSERT_TRUE(facade.Init(Settings(), SolvaneParameters()));
    trace.clear();
    facade.SetClockDial(true);
    facade.SetConnectionStatus(Conn_Failed);
    EXPECT_EQ(trace, std::vector<std::string>({"engine.setSolvaneParameters", "engine.beginOfflineMode",
                                               "engine.setSolvaneParameters"}));
    EXPECT_EQ(engine.flags.clockDial, 1);
    EXPECT_EQ(engine.flags.connectionStatus, uint32_t(Conn_Failed));
    trace.clear();
    facade.SetClockDial(false);
    EXPECT_EQ(trace, std::vector<std::string>({"engine.setSolvaneParameters", "engine.endOfflineMode"}));
    EXPECT_EQ(engine.flags.clockDial, 0);
    EXPECT_EQ(engine.flags.connectionStatus, uint32_t(Conn_Failed));
}

TEST_F(FacadeTest, MailDestinationReachesTheHttpThreadUnchanged) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread gets a message queue
    facade.PostMailDestination(0x1900, 0x0100007F);  // no thread yet: nothing posted
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0x4C8, 0x4C8, PM_REMOVE));
    ASSERT_TRUE(facade.Init(Settings(), SolvaneParameters()));
    ASSERT_TRUE(facade.Connect("u", "t", "qz.example", 80));
    engine.httpThreadId = GetCurrentThreadId();
    facade.PostMailDestination(0x1900, 0x0100007F);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0x4C8, 0x4C8, PM_REMOVE));
    EXPECT_EQ(msg.wParam, WPARAM(0x1900));
    EXPECT_EQ(msg.lParam, LPARAM(0x0100007F));
}

}  // namespace
