// The accelerator manager's state machine as a table: for a starting point
// (engine state, last error, connection valid, DNS reachable) each transition
// gives an ordered trace of engine, UI, component and proxy calls, a result,
// whether the accelerator thread's loop is told to quit, and its log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ManagerBench.h"
#include "client/k4/ThreadHandover.h"

namespace {

using namespace ManagerTest;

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
const Trace kStart = {"mail.SetState(0,0)", "proxy.ReadIEMediaSettings"};

const Row kRows[] = {
    // The browsers were never pointed here: the switch has nothing to put back and says so.
    {"disable while running", Running, 0, true, true, AS_ServiceDisabled,
     Join({{"ui.ShowServiceDisabled"}, kProxyOff, {"engine.stopHttpThread", "component.NotifyServiceDisabled"}}),
     false, false,
     "Transition failed"},
    {"enable with the engine uninitialised starts it once", Uninitialised, 0, true, true, AS_ServiceEnabled,
     Join({kStart, kInit, kConnectPrimary}), true, false, "Transition successful"},
    {"re-enable of an initialised idle engine", InitialisedIdle, 0, true, true, AS_ServiceEnabled, kConnectPrimary,
     true,
     false, "Transition successful"},
    {"external enable", InitialisedIdle, 0, true, true, AS_ExternalEnabled, kConnectPrimary, true, false,
     "Transition successful"},
    {"enable with the engine refusing its record", InitRefused, 0, true, true, AS_ServiceEnabled,
     Join({kStart, {"engine.initialize", "ui.SetError(38)", Report(38)}}), false, false, "Transition failed"},
    {"enable after a failed start starts once more", StartFailed, 0, true, true, AS_ServiceEnabled,
     Join({{"engine.stopHttpThread"}, kConnectPrimary}), true, false, "Transition successful"},
    {"authenticated points the browsers at the bound port", Running, 7, true, true, AS_Authenticated,
     {"component.SetLastKnownIp(10.0.0.9)", "ui.ShowAuthenticated", "component.NotifyAuthenticated",
      "engine.getLocalPort", "proxy.SetProxySettings(127.0.0.1:7903)", "proxy.EnableBrowserProxy()",
      "proxy.AddImageContextMenu"},
     true, false, "Transition successful"},
    {"connected", Running, 0, true, true, AS_Connected, {}, true, false, "Transition successful"},
    {"disconnected without error", Running, 0, true, true, AS_Disconnected, Join({kProxyOff, {"ui.ShowUnavailable"}}),
     true, false, "Transition successful"},
    {"disconnected for bad log-in asks for a new AUTH", Running, 12, true, true, AS_Disconnected,
     Join({kProxyOff, {"ui.ShowUnavailable", "component.RequestReAuth"}}), true, false, "Transition successful"},
    {"disconnected with a usable connection fails over", Running, 7, true, true, AS_Disconnected,
     Join({kProxyOff,
          {"ui.ShowUnavailable", "engine.stopHttpThread", Report(40), "engine.setUserName(user)",
           "engine.setPassword(token)", "engine.setServerHost(second.example)", "engine.setServerPort(8080)",
           "engine.startHttpThreadAndConnect"}}),
     true, false, "Transition successful"},
    {"disconnected without DNS goes unavailable", Running, 7, true, false, AS_Disconnected,
     Join({kProxyOff, {"ui.ShowUnavailable", "ui.HideToolbarIfOffline", "ui.ShowUnavailable"}, kProxyOff,
          {"engine.stopHttpThread", "engine.shutdown", "component.WaitRetryConnection"}}),
     true, false, "Transition successful"},
    {"unavailable without a connection waits for none", Uninitialised, 0, false, true, AS_Unavailable,
     {"ui.ShowUnavailable"}, true, false, "Transition successful"},
    {"unavailable shuts the engine and retries later", Running, 0, true, true, AS_Unavailable,
     Join({{"ui.ShowUnavailable"}, kProxyOff,
          {"engine.stopHttpThread", "engine.shutdown", "component.WaitRetryConnection"}}),
     true, false, "Transition successful"},
    {"shutdown while running", Running, 0, true, true, AS_Shutdown,
     Join({kProxyOff, {"engine.stopHttpThread", "engine.shutdown"}}), true, true, "Transition successful"},
    {"shutdown after a failed start quits itself", StartFailed, 0, true, true, AS_Shutdown,
     Join({kProxyOff, {"engine.stopHttpThread", "engine.shutdown"}}), true, true, "Transition successful"},
    {"shutdown of an engine never started", Uninitialised, 0, true, true, AS_Shutdown,
     Join({kProxyOff, {"engine.stopHttpThread"}}), true, true, "Transition successful"},
    {"force display has no actions", Running, 0, true, true, AS_ForceDisplayUI, {}, false, false, "Transition failed"},
};

TEST(AcceleratorManagerTable, EntryActions) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Bench bench;
        bench.Setup(row.engine);
        bench.core.SetLastErrorRow(row.lastError);
        bench.Event(EngineEvent::Connecting, 0x0900000A);  // 10.0.0.9 in network order
        bench.Forget();
        bench.component.connectionValid = row.connectionValid;
        bench.machine.dialup = true;
        bench.machine.dnsReachable = row.dnsReachable;
        EXPECT_EQ(bench.core.Transition(row.state, "test"), row.result);
        EXPECT_EQ(bench.trace, row.calls);
        EXPECT_EQ(QuitPosted(), row.quit);
        ASSERT_FALSE(bench.log.Lines().empty());
        EXPECT_EQ(bench.log.Lines().front(), "state change from 6 to " + std::to_string(row.state) + " => test ");
        EXPECT_EQ(bench.log.Last(), row.logLine);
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

// A taken port 7900: the engine ends its thread, no thread runs, and no
// engine message will end the loop.
TEST(AcceleratorManagerTable, AStartThatKeepsFailingIsTriedTwiceAndShutdownStillQuits) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.engine.failStart = true;
    EXPECT_FALSE(bench.core.Transition(AS_ServiceEnabled, "test"));
    EXPECT_EQ(std::count(bench.trace.begin(), bench.trace.end(), "engine.startHttpThreadAndConnect"), 2);
    EXPECT_TRUE(bench.facade.StartFailed());
    bench.manager.ExternalShutdown();
    EXPECT_TRUE(QuitPosted());
}

// Another program holds 7900: the engine's first start moves its port to 7901 and
// ends; the manager starts it once more, and the browsers are pointed at the port
// the engine answers. The engine's messages about the first start (row 21, the
// thread's end) arrive afterwards and leave the running engine and the loop alone.
TEST(AcceleratorManagerTable, ATakenPortMovesTheBrowsersToTheEnginesNewPort) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.engine.takenPorts = {7900};
    EXPECT_TRUE(bench.core.Transition(AS_ServiceEnabled, "test"));
    EXPECT_EQ(std::count(bench.trace.begin(), bench.trace.end(), "engine.startHttpThreadAndConnect"), 2);
    EXPECT_TRUE(bench.engine.running);
    bench.DeliverEngineMessages();
    EXPECT_TRUE(bench.engine.running);
    EXPECT_FALSE(QuitPosted());
    EXPECT_TRUE(bench.core.Transition(AS_Authenticated, "test"));
    EXPECT_EQ(bench.proxy.address, "127.0.0.1:7901");
    EXPECT_TRUE(Has(bench.trace, "proxy.EnableBrowserProxy()"));
    // The exit: the thread's end that the stop brings ends the loop as well.
    bench.manager.ExternalShutdown();
    EXPECT_TRUE(QuitPosted());
    bench.DeliverEngineMessages();
    EXPECT_TRUE(QuitPosted());
}

// The user's own proxy settings cannot be put back (their saved copy is gone, or
// the write is refused), so the browsers still point at the local proxy. It keeps
// serving them rather than leave them on a port nothing answers; only the exit
// stops it.
TEST(AcceleratorManagerTable, AFailedPutBackKeepsTheLocalProxyServingTheBrowsers) {
    const struct {
        const char* name;
        void (*leave)(AcceleratorManager&);
        int32_t state;
    } cases[] = {
        {"user disable", [](AcceleratorManager& m) { m.UserDisable(); }, AS_ServiceDisabled},
        {"external disable", [](AcceleratorManager& m) { m.ExternalDisable(); }, AS_Unavailable},
        {"disconnected", [](AcceleratorManager& m) { m.Core().Transition(AS_Disconnected, "test"); },
         AS_Disconnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.Setup(Running);
        ASSERT_TRUE(bench.core.Transition(AS_Authenticated, "test"));
        ASSERT_EQ(bench.proxy.pointedAt, "127.0.0.1:7903");
        bench.proxy.putBackResult = false;
        c.leave(bench.manager);
        EXPECT_EQ(bench.core.GetState(), c.state);
        EXPECT_EQ(bench.proxy.pointedAt, "127.0.0.1:7903");
        EXPECT_TRUE(bench.engine.running) << "the browsers' proxy still answers";
        EXPECT_EQ(bench.facade.GetLocalPort(), 7903u);

        // Once the settings can be put back, the next disable stops it.
        bench.proxy.putBackResult = true;
        bench.manager.UserDisable();
        EXPECT_TRUE(bench.proxy.pointedAt.empty());
        EXPECT_FALSE(bench.engine.running);
    }
}

TEST(AcceleratorManagerTable, AFailedPutBackAtTheExitStillEndsTheProgram) {
    Bench bench;
    bench.Setup(Running);
    ASSERT_TRUE(bench.core.Transition(AS_Authenticated, "test"));
    bench.proxy.putBackResult = false;
    bench.manager.ExternalShutdown();
    EXPECT_FALSE(bench.engine.running);
    EXPECT_FALSE(bench.engine.initialised);
    EXPECT_TRUE(QuitPosted());
}

TEST(AcceleratorManagerTable, UserReEnableAfterDisableSucceedsWhileTheEngineRuns) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.manager.UserEnable();
    EXPECT_EQ(bench.log.Last(), "Transition successful");
    EXPECT_TRUE(bench.engine.running);
    bench.manager.UserDisable();
    EXPECT_FALSE(bench.engine.running);
    bench.manager.UserEnable();
    EXPECT_EQ(bench.core.GetState(), AS_ServiceEnabled);
    EXPECT_EQ(bench.log.Last(), "Transition successful");
    EXPECT_TRUE(bench.engine.running);
}

TEST(AcceleratorManagerTable, BadLogInAfterTheComponentsAuthGoesUnavailable) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.manager.ExternalEnable(false);  // state 2: the AUTH is not yet taken as valid
    ASSERT_FALSE(bench.core.IsAuthenticated());
    bench.trace.clear();
    bench.core.SetLastErrorRow(kK4InvalidUserOrPassword);
    EXPECT_TRUE(bench.core.Transition(AS_Disconnected, "test"));
    EXPECT_EQ(bench.core.GetState(), AS_Unavailable);
    EXPECT_EQ(bench.trace[3], Report(42));
}

TEST(AcceleratorManagerTable, FailoverPastTheLastServerGoesUnavailable) {
    Bench bench;
    bench.Setup(Running);
    bench.core.SetLastErrorRow(7);
    EXPECT_TRUE(bench.core.FailoverToNextServer());
    bench.core.SetLastErrorRow(7);
    bench.trace.clear();
    EXPECT_TRUE(bench.core.FailoverToNextServer());
    EXPECT_EQ(bench.trace.front(), Report(41));
    EXPECT_EQ(bench.core.GetState(), AS_Unavailable);
    EXPECT_FALSE(bench.core.FailoverToNextServer());  // stays at the end
}

TEST(AcceleratorManagerTable, ExternalEnableWithoutConnectionGoesUnavailable) {
    Bench bench;
    bench.Setup(Uninitialised);
    bench.component.connectionValid = false;
    bench.manager.ExternalEnable(true);
    EXPECT_EQ(bench.core.GetState(), AS_Unavailable);
    EXPECT_FALSE(bench.engine.initialised);
}

}  // namespace

namespace {

// The engine's record comes from the parameter record, the media settings just
// read and the interceptor's state; the interceptor's ports are written first.
// The component's enable after a log-in hands over a freshly collected record,
// whose user's own settings are as the store had them at the start. When that
// enable finds no connection, what the user chose since stays in force: a later
// enable from the menu starts the engine with it and shows it.
TEST(AcceleratorManagerTable, AnEnableThatFindsNoConnectionKeepsTheUsersSettings) {
    Bench bench;
    ThreadHandover handover([](void*, ThreadRequest, int32_t) { return false; });
    handover.Keep(TwoServerParams());
    AcceleratorManager manager({bench.facade, bench.ui, bench.component, bench.proxy, bench.mail,
                                ScriptedMachine::Calls()},
                               handover.Current(), handover.Pending());
    bench.ui.settings.m_ImageQuality = 4;  // the settings dialog, before the log-in
    bench.ui.settings.m_UserExclusionList = {"mine.example"};
    manager.ApplySettings();
    handover.Enable(TwoServerParams());
    bench.component.connectionValid = false;
    manager.ExternalEnable(false);
    EXPECT_EQ(manager.Core().GetState(), AS_Unavailable);

    bench.component.connectionValid = true;
    bench.Forget();
    manager.UserEnable();
    EXPECT_EQ(manager.Core().GetState(), AS_ServiceEnabled);
    EXPECT_FALSE(Has(bench.trace, "ui.SetError(38)")) << "the engine took the record";
    EXPECT_EQ(bench.engine.config.imageQuality, 4u);
    EXPECT_EQ(bench.ui.settings.m_ImageQuality, 4);
    EXPECT_EQ(bench.ui.settings.m_UserExclusionList, (std::vector<std::string>{"mine.example"}));
    EXPECT_EQ(handover.CurrentCopy().m_ImageQuality, 4) << "and what is saved at exit";
}

// The accelerator thread's loop over the real handover: its window takes the
// component's enable requests and hands each to the manager, on this loop's own
// thread, as the accelerator window does.
class ManagerLoop {
public:
    ManagerLoop(ThreadHandover& handover, AcceleratorManager& manager) : m_handover(handover), m_manager(manager) {
        m_thread = std::thread([this] { Run(); });
    }
    ~ManagerLoop() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
        }
        m_arrived.notify_all();
        m_thread.join();
    }
    // True once the loop has handled that many enables, within the wait.
    bool Handled(int count) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_done.wait_for(hold, std::chrono::seconds(20), [&] { return m_handled >= count; });
    }
    static bool Ask(void* window, ThreadRequest request, int32_t) {
        auto* self = static_cast<ManagerLoop*>(window);
        if (request != ThreadRequest::Enable && request != ThreadRequest::ReEnable) return false;
        {
            std::lock_guard<std::mutex> hold(self->m_lock);
            self->m_queue.push_back(request);
        }
        self->m_arrived.notify_all();
        return true;
    }

private:
    void Run() {
        m_handover.Attach(this);
        for (;;) {
            ThreadRequest request;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_arrived.wait(hold, [this] { return m_ended || !m_queue.empty(); });
                if (m_queue.empty()) break;
                request = m_queue.front();
                m_queue.pop_front();
            }
            m_manager.OnThreadRequest(request, 0);
            {
                std::lock_guard<std::mutex> hold(m_lock);
                ++m_handled;
            }
            m_done.notify_all();
        }
        m_handover.Detach();
    }

    ThreadHandover& m_handover;
    AcceleratorManager& m_manager;
    std::mutex m_lock;
    std::condition_variable m_arrived, m_done;
    std::deque<ThreadRequest> m_queue;
    bool m_ended = false;
    int m_handled = 0;
    std::thread m_thread;
};

// A log-in's enable finds no connection; the connection comes back and the
// component enables again (the dial-up restored, or the retry timer). The
// engine starts with that log-in's record, whatever was in force before it:
// the start-up record (no store, port 0, no token) or an earlier log-in's.
TEST(AcceleratorManagerHandover, AReEnableAfterAnEnableWithoutConnectionUsesTheLogInsRecord) {
    AcceleratorParams startUp;
    startUp.m_UserName = "user";
    startUp.m_ImageQuality = 4;
    startUp.m_UserExclusionList = {"mine.example"};
    AcceleratorParams earlier = TwoServerParams();
    earlier.m_AuthToken = "old token";
    earlier.m_ProxyAddresses = {{"old.example", 81}};
    earlier.m_ImageQuality = 4;
    earlier.m_UserExclusionList = {"mine.example"};
    const struct {
        const char* name;
        AcceleratorParams inForce;
    } cases[] = {{"after the first log-in of a run", startUp}, {"after a later log-in", earlier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        ThreadHandover handover(&ManagerLoop::Ask);
        handover.Keep(c.inForce);
        AcceleratorManager manager({bench.facade, bench.ui, bench.component, bench.proxy, bench.mail,
                                    ScriptedMachine::Calls()},
                                   handover.Current(), handover.Pending());
        ManagerLoop loop(handover, manager);
        ASSERT_TRUE(handover.WaitAttached(20000));
        AcceleratorParams fresh = TwoServerParams();
        fresh.m_ImageQuality = 4;  // the collection after a log-in reads the user's own settings
        fresh.m_UserExclusionList = {"mine.example"};
        bench.component.connectionValid = false;
        handover.Enable(fresh);
        ASSERT_TRUE(loop.Handled(1));
        EXPECT_EQ(manager.Core().GetState(), AS_Unavailable);

        bench.component.connectionValid = true;
        bench.Forget();
        handover.ReEnable();
        ASSERT_TRUE(loop.Handled(2));
        EXPECT_EQ(manager.Core().GetState(), AS_ServiceEnabled);
        EXPECT_FALSE(Has(bench.trace, "ui.SetError(38)")) << "the engine took the record";
        EXPECT_TRUE(Has(bench.trace, "engine.setPassword(token)"));
        EXPECT_TRUE(Has(bench.trace, "engine.setServerHost(primary.example)"));
        EXPECT_EQ(bench.engine.config.objectStoreSizeKB, 100);
        EXPECT_EQ(bench.engine.config.imageQuality, 4u) << "the user's own setting";
        const AcceleratorParams inForce = handover.CurrentCopy();
        EXPECT_EQ(inForce.m_AuthToken, "token");
        EXPECT_EQ(inForce.m_UserExclusionList, std::vector<std::string>{"mine.example"});
    }
}

TEST(AcceleratorManagerStart, TheEngineRecordFromTheParameters) {
    Bench bench;
    {
        RecordInForce::Change p(bench.record);
        p->m_LocalPort = 7911;
        p->m_DatabaseSize = 2048;
        p->m_ImageQuality = 2;
        p->m_MaxConnectionRetries = 4;
        p->m_AuthenticationTimeout = 30;
        p->m_RequestTimeout = 90;
        p->m_AdBlk = 1;
        p->m_AdBlkSts = 3;
        p->m_BriskServerEnabled = 1;
        p->m_BriskUserEnabled = 1;
        p->m_VideoAccel = 2;
        p->m_AudioAccel = 0;
        p->m_CxSelectTimeout = 9;
        p->m_CacheGcInterval = 600;
        p->m_UserPopSmtpAccel = 1;  // the user's choice switches the interceptor on before the engine starts
    }
    bench.proxy.mediaUnchanged = false;
    bench.proxy.media.displayInlineImages = 1;
    bench.proxy.media.scriptPolicy = 0;
    bench.machine.haveSpeed = true;
    bench.machine.speed = 44.0;
    bench.Setup(Uninitialised);
    ASSERT_TRUE(bench.core.StartAcceleration());
    const DWLCoreConfig& c = bench.engine.config;
    EXPECT_EQ(c.localHttpPort, 7911);
    EXPECT_EQ(c.objectStoreSizeKB, 2048);
    EXPECT_EQ(c.imageQuality, 2u);
    EXPECT_EQ(c.connectRetries, 4u);
    EXPECT_EQ(c.handshakeTimeout, 30);
    EXPECT_EQ(c.idlePeriod, 90);
    EXPECT_EQ(c.briskEnabled, 1);
    EXPECT_TRUE(c.briskOptions == bench.proxy.media);
    EXPECT_EQ(c.v5First, 2u);
    EXPECT_EQ(c.v5Second, 0u);
    EXPECT_EQ(c.connectTimeout, 9u);
    EXPECT_EQ(c.cacheGcInterval, 600);
    EXPECT_EQ(c.emailAcceleration, 1u);
    EXPECT_EQ(c.solvaneMode, 0);
    EXPECT_TRUE(Has(bench.trace, "mail.WritePorts"));
    EXPECT_TRUE(Has(bench.trace, "engine.setRequestSetting(1=1)")) << "the pop-up blocker is on";
    EXPECT_EQ(bench.core.Counters().GetConnectionSpeed(), 44.0);
    EXPECT_TRUE(bench.Logged("Connection Speed: Using rate obtained from TAPI interface."));
}

}  // namespace
