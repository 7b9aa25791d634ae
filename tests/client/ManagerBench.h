// An accelerator manager on the fake engine and the recording stand-ins, with
// a parameter record of two servers, ready for one test.
#pragma once

#include <algorithm>
#include <memory>

#include "ClientLogCapture.h"
#include "FakeEngine.h"
#include "ManagerStandIns.h"
#include "MoveCheck.h"
#include "client/accelerator/AcceleratorManager.h"

namespace ManagerTest {

// Where the engine stands before the step under test.
enum EngineSetup { Uninitialised, InitialisedIdle, Running, StartFailed, InitRefused };

inline AcceleratorParams TwoServerParams() {
    AcceleratorParams p;
    p.m_UserName = "user";
    p.m_AuthToken = "token";
    p.m_ProxyAddresses = {{"primary.example", 80}, {"second.example", 8080}};
    p.m_LocalAddress = "127.0.0.1";
    p.m_LocalPort = 7900;
    p.m_DatabaseFileName = "dwl.db";
    p.m_DatabaseSize = 100;
    p.m_ImageQuality = 3;
    p.m_AdBlkSts = 2;
    p.m_UserPopSmtpAccel = 0;
    return p;
}

inline Trace Join(std::initializer_list<Trace> parts) {
    Trace all;
    for (const Trace& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline bool Has(const Trace& trace, const std::string& call) {
    return std::find(trace.begin(), trace.end(), call) != trace.end();
}

// The error record of a row as the component receives it (by the row's code).
inline std::string Report(int32_t row) {
    return "component.ReportClientError(" + std::to_string(K4Error(row).GetCode()) + ")";
}

// What turning the browsers' proxy off calls.
const Trace kProxyOff = {"proxy.DisableBrowserProxy", "proxy.RemoveImageContextMenu"};

// True when the manager told its thread's loop to end since the last asking.
inline bool QuitPosted() {
    const bool quit = ScriptedMachine::Instance().quits > 0;
    ScriptedMachine::Instance().quits = 0;
    return quit;
}

struct Bench {
    Bench() = default;
    // The manager drives this user interface (the real one, say) instead of the recording one.
    explicit Bench(ManagerUi& shown) : shownUi(&shown) {}

    Trace trace;
    FakeEngine& engine = FakeEngine::Reset(&trace);
    ScriptedMachine& machine = ScriptedMachine::Reset(&trace);
    int window = 0;
    // The client's log lines: the manager's, its mode's and the facade's.
    ClientTest::LogCapture log;
    // Each move the manager makes is checked against the list of moves.
    bool movesChecked = (log.onLine = &CheckMove, true);
    Accelerator facade{FakeEngine::Calls(), &window, reinterpret_cast<BrowserCacheWriterFactory*>(&window),
                       "C:\\data\\"};
    RecordingUi ui{trace};
    RecordingComponent component{trace};
    RecordingProxy proxy{trace};
    RecordingMail mail{trace};
    // The record in force, and the copy the other threads read.
    RecordInForce record{TwoServerParams()};
    // The log-in's record, waiting to be adopted by the next enable.
    IncomingParams pending{TwoServerParams(), true};
    ManagerUi* shownUi = &ui;
    std::unique_ptr<AcceleratorManager> owned{
        new AcceleratorManager({facade, *shownUi, component, proxy, mail, ScriptedMachine::Calls()}, record, pending)};
    AcceleratorManager& manager = *owned;
    ManagerCore& core = manager.Core();

    // The record in force as it stands.
    const AcceleratorParams& Params() const { return *record; }
    // A change of the record in force, published when it ends (at the end of the statement).
    RecordInForce::Change Edit() { return RecordInForce::Change(record); }
    // What the engine or the e-mail interceptor reports, as the manager hears it.
    void Event(EngineEvent::Kind kind, uintptr_t wParam = 0, intptr_t lParam = 0) {
        EngineEvent event;
        event.kind = kind;
        event.wParam = wParam;
        event.lParam = lParam;
        manager.OnEngineEvent(event);
    }
    // A window message to the accelerator window, as the window hands it on; false
    // when it is none of the engine's events.
    bool Deliver(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) {
        EngineEvent event;
        if (!EngineEventOf(message, wParam, lParam, &event)) return false;
        manager.OnEngineEvent(event);
        return true;
    }

    // Brings the engine to the setup, then forgets every call and line so far.
    void Setup(EngineSetup setup) {
        if (setup == InitRefused) engine.refuseInitialize = true;
        AcceleratorParams settings;
        settings.m_DatabaseFileName = "dwl.db";
        settings.m_DatabaseSize = 100;
        settings.m_ImageQuality = 0;
        settings.m_LocalPort = 7900;  // as the collectors leave it when nothing is stored
        if (setup == InitialisedIdle || setup == Running || setup == StartFailed) {
            EXPECT_TRUE(facade.Init(settings, EngineSession(), SolvaneParameters()));
        }
        if (setup == Running) {
            // Other programs hold 7900 to 7902: the first start moves the engine's port
            // to 7903 and ends, the next one runs there (as the manager's retry does).
            engine.takenPorts = {7900, 7901, 7902};
            EXPECT_FALSE(facade.Connect("user", "token", "primary.example", 80));
            facade.Stop();
            EXPECT_TRUE(facade.Connect("user", "token", "primary.example", 80));
            EXPECT_EQ(facade.GetLocalPort(), 7903u);
        }
        if (setup == StartFailed) {
            engine.failStart = true;
            EXPECT_FALSE(facade.Connect("user", "token", "primary.example", 80));
            engine.failStart = false;
        }
        Forget();
    }

    void Forget() {
        trace.clear();
        engine.notices.clear();
        log.Clear();
        component.reports.clear();
        QuitPosted();
    }

    bool Logged(const std::string& line) const { return log.Logged(line); }

    // Hands what the engine posted since the last call to the manager, as its window does.
    void DeliverEngineMessages() {
        std::vector<FakeEngine::Notice> posted;
        posted.swap(engine.notices);
        for (const FakeEngine::Notice& n : posted) Deliver(n.message, n.wParam);
    }
};

}  // namespace ManagerTest
