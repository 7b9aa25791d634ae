// The accelerator manager's state machine as a table: for a starting point
// (engine state, last error, connection valid, DNS reachable) each transition
// gives an ordered trace of engine, UI, component and proxy calls, a result,
// whether the accelerator thread's loop is told to quit, and its log line.
#include <windows.h>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "client/accelerator/AcceleratorManager.h"

namespace {

using Trace = std::vector<std::string>;

// Stands in for the UI manager until the real one is there.
struct RecordingUi : ManagerUi {
    Trace& trace;
    explicit RecordingUi(Trace& t) : trace(t) {}
    void ShowServiceDisabled() override { trace.push_back("ui.ShowServiceDisabled"); }
    void ShowAuthenticated() override { trace.push_back("ui.ShowAuthenticated"); }
    void ShowUnavailable() override { trace.push_back("ui.ShowUnavailable"); }
    void HideToolbarIfOffline() override { trace.push_back("ui.HideToolbarIfOffline"); }
    void HideToolbarAndTray() override { trace.push_back("ui.HideToolbarAndTray"); }
    void SetError(int32_t row) override { trace.push_back("ui.SetError(" + std::to_string(row) + ")"); }
};

struct RecordingComponent : ManagerComponent {
    Trace& trace;
    Trace log;
    bool connectionValid = true;
    bool dnsReachable = true;
    bool saaMode = false;
    explicit RecordingComponent(Trace& t) : trace(t) {}
    void NotifyServiceDisabled() override { trace.push_back("component.NotifyServiceDisabled"); }
    void NotifyAuthenticated() override { trace.push_back("component.NotifyAuthenticated"); }
    void SetLastKnownIp(const std::string& ip) override { trace.push_back("component.SetLastKnownIp(" + ip + ")"); }
    void RequestReAuth() override { trace.push_back("component.RequestReAuth"); }
    bool IsConnectionValid() override { return connectionValid; }
    bool IsSAAMode() override { return saaMode; }
    bool IsDnsReachable() override { return dnsReachable; }
    void WaitRetryConnection() override { trace.push_back("component.WaitRetryConnection"); }
    void RecordError(int32_t row, const std::string&) override {
        trace.push_back("component.RecordError(" + std::to_string(row) + ")");
    }
    void Log(const std::string& line) override { log.push_back(line); }
};

struct RecordingProxy : ProxySwitch {
    Trace& trace;
    explicit RecordingProxy(Trace& t) : trace(t) {}
    bool Enable(uint32_t port) override {
        trace.push_back("proxy.Enable(" + std::to_string(port) + ")");
        return true;
    }
    bool Disable() override {
        trace.push_back("proxy.Disable");
        return true;
    }
};

// Where the engine stands before the transition.
enum EngineSetup { Uninitialised, InitialisedIdle, Running, StartFailed, InitRefused };

struct Row {
    const char* name;
    EngineSetup engine;
    int32_t lastError;
    bool connectionValid;
    bool dnsReachable;
    int32_t state;
    Trace calls;
    bool result;
    bool quit;
    const char* logLine;
};

const Trace kConnectPrimary = {"engine.setUserName(user)", "engine.setPassword(token)",
                               "engine.setServerHost(primary.example)", "engine.setServerPort(80)",
                               "engine.startHttpThreadAndConnect"};
const Trace kInit = {"engine.initialize", "engine.getVersion", "engine.setRequestSetting(1=0)",
                     "engine.setRequestSetting(6=1)", "engine.setRequestSetting(5=1)"};

Trace Join(std::initializer_list<Trace> parts) {
    Trace all;
    for (const Trace& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Row kRows[] = {
    {"disable while running", Running, 0, true, true, AS_ServiceDisabled,
     {"ui.ShowServiceDisabled", "proxy.Disable", "engine.stopHttpThread", "component.NotifyServiceDisabled"}, true, false,
     "Transition successful"},
    {"enable with the engine uninitialised starts it once", Uninitialised, 0, true, true, AS_ServiceEnabled,
     Join({kInit, kConnectPrimary}), true, false, "Transition successful"},
    {"re-enable of an initialised idle engine", InitialisedIdle, 0, true, true, AS_ServiceEnabled, kConnectPrimary, true,
     false, "Transition successful"},
    {"external enable", InitialisedIdle, 0, true, true, AS_ExternalEnabled, kConnectPrimary, true, false,
     "Transition successful"},
    {"enable with the engine refusing its record", InitRefused, 0, true, true, AS_ServiceEnabled,
     {"engine.initialize", "ui.SetError(38)", "component.RecordError(38)"}, false, false, "Transition failed"},
    {"enable after a failed start is refused", StartFailed, 0, true, true, AS_ServiceEnabled, {}, false, false,
     "Transition failed"},
    {"authenticated points the browsers at the bound port", Running, 7, true, true, AS_Authenticated,
     {"component.SetLastKnownIp(10.0.0.9)", "ui.ShowAuthenticated", "component.NotifyAuthenticated",
      "engine.getLocalPort", "proxy.Enable(7903)"},
     true, false, "Transition successful"},
    {"connected", Running, 0, true, true, AS_Connected, {}, true, false, "Transition successful"},
    {"disconnected without error", Running, 0, true, true, AS_Disconnected, {"proxy.Disable", "ui.ShowUnavailable"},
     true, false, "Transition successful"},
    {"disconnected for bad log-in asks for a new AUTH", Running, 12, true, true, AS_Disconnected,
     {"proxy.Disable", "ui.ShowUnavailable", "component.RequestReAuth"}, true, false, "Transition successful"},
    {"disconnected with a usable connection fails over", Running, 7, true, true, AS_Disconnected,
     {"proxy.Disable", "ui.ShowUnavailable", "engine.stopHttpThread", "component.RecordError(40)",
      "engine.setUserName(user)", "engine.setPassword(token)", "engine.setServerHost(second.example)",
      "engine.setServerPort(8080)", "engine.startHttpThreadAndConnect"},
     true, false, "Transition successful"},
    {"disconnected without DNS goes unavailable", Running, 7, true, false, AS_Disconnected,
     {"proxy.Disable", "ui.ShowUnavailable", "ui.HideToolbarIfOffline", "ui.ShowUnavailable", "proxy.Disable",
      "engine.stopHttpThread", "engine.shutdown", "component.WaitRetryConnection"},
     true, false, "Transition successful"},
    {"unavailable without a connection waits for none", Uninitialised, 0, false, true, AS_Unavailable,
     {"ui.ShowUnavailable"}, true, false, "Transition successful"},
    {"unavailable shuts the engine and retries later", Running, 0, true, true, AS_Unavailable,
     {"ui.ShowUnavailable", "proxy.Disable", "engine.stopHttpThread", "engine.shutdown", "component.WaitRetryConnection"},
     true, false, "Transition successful"},
    {"shutdown while running", Running, 0, true, true, AS_Shutdown,
     {"proxy.Disable", "engine.stopHttpThread", "engine.shutdown"}, true, true, "Transition successful"},
    {"shutdown after a failed start quits itself", StartFailed, 0, true, true, AS_Shutdown,
     {"proxy.Disable", "engine.stopHttpThread", "engine.shutdown"}, true, true, "Transition successful"},
    {"shutdown of an engine never started", Uninitialised, 0, true, true, AS_Shutdown,
     {"proxy.Disable", "engine.stopHttpThread"}, true, true, "Transition successful"},
    {"force display has no actions", Running, 0, true, true, AS_ForceDisplayUI, {}, false, false, "Transition failed"},
};

bool QuitPosted() {
    MSG msg;
    bool quit = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT) quit = true;
    return quit;
}

struct Bench {
    Trace trace;
    FakeEngine& engine = FakeEngine::Reset(&trace);
    int window = 0;
    Trace facadeLog;
    Accelerator facade{FakeEngine::Calls(), &window, reinterpret_cast<BrowserCacheWriterFactory*>(&window),
                       [this](const std::string& line) { facadeLog.push_back(line); }};
    RecordingUi ui{trace};
    RecordingComponent component{trace};
    RecordingProxy proxy{trace};
    AcceleratorManager manager{facade, ui, component, proxy, Params()};

    static ManagerParams Params() {
        ManagerParams p;
        p.userName = "user";
        p.authToken = "token";
        p.servers = {{"primary.example", 80}, {"second.example", 8080}};
        p.engine.databaseFileName = "dwl.db";
        p.engine.objectStoreSizeKB = 100;
        return p;
    }

    void Setup(EngineSetup setup) {
        engine.boundPort = 7903;
        if (setup == InitRefused) engine.refuseInitialize = true;
        if (setup == InitialisedIdle || setup == Running || setup == StartFailed) {
            EXPECT_TRUE(facade.Init(Params().engine, SolvaneParameters()));
        }
        if (setup == Running) {
            EXPECT_TRUE(facade.Connect("user", "token", "primary.example", 80));
        }
        if (setup == StartFailed) {
            engine.failStart = true;
            EXPECT_FALSE(facade.Connect("user", "token", "primary.example", 80));
            engine.failStart = false;
        }
        trace.clear();
        component.log.clear();
        QuitPosted();
    }
};

TEST(AcceleratorManagerTable, EntryActions) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        bench.Setup(row.engine);
        bench.manager.SetLastError(row.lastError);
        bench.manager.SetLastKnownIp("10.0.0.9");
        bench.component.connectionValid = row.connectionValid;
        bench.component.dnsReachable = row.dnsReachable;
        EXPECT_EQ(bench.manager.Transition(row.state, "test"), row.result);
        EXPECT_EQ(bench.trace, row.calls);
        EXPECT_EQ(QuitPosted(), row.quit);
        ASSERT_FALSE(bench.component.log.empty());
        EXPECT_EQ(bench.component.log.front(), "state change from 6 to " + std::to_string(row.state) + " => test ");
        EXPECT_EQ(bench.component.log.back(), row.logLine);
    }
}

TEST(AcceleratorManagerTable, ShutdownAlwaysEndsTheLoop) {
    for (EngineSetup setup : {Uninitialised, InitialisedIdle, Running, StartFailed, InitRefused}) {
        Bench bench;
        bench.Setup(setup);
        bench.manager.ExternalShutdown();
        EXPECT_TRUE(QuitPosted()) << setup;
        EXPECT_EQ(bench.trace.front(), "ui.HideToolbarAndTray");
    }
}

TEST(AcceleratorManagerTable, UserReEnableAfterDisableSucceedsWhileTheEngineRuns) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.manager.UserEnable();
    EXPECT_EQ(bench.component.log.back(), "Transition successful");
    EXPECT_TRUE(bench.engine.running);
    bench.manager.UserDisable();
    EXPECT_FALSE(bench.engine.running);
    bench.manager.UserEnable();
    EXPECT_EQ(bench.manager.GetState(), AS_ServiceEnabled);
    EXPECT_EQ(bench.component.log.back(), "Transition successful");
    EXPECT_TRUE(bench.engine.running);
}

TEST(AcceleratorManagerTable, BadLogInAfterTheComponentsAuthGoesUnavailable) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.manager.ExternalEnable(false);  // state 2: the AUTH is not yet taken as valid
    ASSERT_FALSE(bench.manager.IsAuthenticated());
    bench.trace.clear();
    bench.manager.SetLastError(kK4InvalidUserOrPassword);
    EXPECT_TRUE(bench.manager.Transition(AS_Disconnected, "test"));
    EXPECT_EQ(bench.manager.GetState(), AS_Unavailable);
    EXPECT_EQ(bench.trace[2], "component.RecordError(42)");
}

TEST(AcceleratorManagerTable, FailoverPastTheLastServerGoesUnavailable) {
    Bench bench;
    bench.Setup(Running);
    bench.manager.SetLastError(7);
    EXPECT_TRUE(bench.manager.FailoverToNextServer());
    bench.manager.SetLastError(7);
    bench.trace.clear();
    EXPECT_TRUE(bench.manager.FailoverToNextServer());
    EXPECT_EQ(bench.trace.front(), "component.RecordError(41)");
    EXPECT_EQ(bench.manager.GetState(), AS_Unavailable);
    EXPECT_FALSE(bench.manager.FailoverToNextServer());  // stays at the end
}

TEST(AcceleratorManagerTable, ExternalEnableWithoutConnectionGoesUnavailable) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.component.connectionValid = false;
    bench.manager.ExternalEnable(true);
    EXPECT_EQ(bench.manager.GetState(), AS_Unavailable);
    EXPECT_FALSE(bench.engine.initialised);
}

TEST(AcceleratorManagerSettings, ReachTheEngineOnlyWhileItIsInitialised) {
    struct Case {
        const char* name;
        EngineSetup engine;
        bool briskOn;
        uint32_t video;
        Trace calls;
    } cases[] = {
        {"uninitialised", Uninitialised, true, 2, {}},
        {"only the quality and the blocker", InitialisedIdle, false, 1,
         {"engine.setImageQuality(5)", "engine.setRequestSetting(1=1)"}},
        {"Brisk and video changed", Running, true, 2,
         {"engine.setBriskEnabled(1)", "engine.setV5Settings(2,1)", "engine.setImageQuality(5)",
          "engine.setRequestSetting(1=1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.Setup(c.engine);
        EngineSettings updated = Bench::Params().engine;
        updated.imageQuality = 5;
        updated.popupBlocker = true;
        updated.briskOn = c.briskOn;
        updated.videoAccel = c.video;
        bench.manager.ApplySettings(updated);
        EXPECT_EQ(bench.trace, c.calls);
    }
}

}  // namespace
