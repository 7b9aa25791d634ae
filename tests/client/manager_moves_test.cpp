// The list of moves each mode makes (ManagerStates.h) walked against the code:
// for every listed move, in each mode that makes it, the manager is put where
// the move starts and what makes it happens (the user's request, the
// component's, the engine's report, the dialer's event); the move must then be
// logged from the state it names to the state it names, for its reason.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ManagerBench.h"
#include "solvane/SolvaneStandIns.h"

namespace {

// The manager of one mode with what a move's cause reaches.
struct Walk {
    AcceleratorManager& manager;
    ManagerCore& core;
    ManagerTest::Bench& edges;
    SolvaneController* dialer;  // the dialer's mode only
    std::function<void(bool)> connectionValid;

    void Event(EngineEvent::Kind kind, uintptr_t wParam = 0) {
        EngineEvent event;
        event.kind = kind;
        event.wParam = wParam;
        manager.OnEngineEvent(event);
    }
    void Ask(ThreadRequest request) { manager.OnThreadRequest(request, 0); }
};

// What makes each move (keyed by its reason), from the started manager.
const std::map<std::string, std::function<void(Walk&)>>& Causes() {
    static const std::map<std::string, std::function<void(Walk&)>> causes = {
        {"startup sequence ", [](Walk& w) { w.core.Transition(AS_Disconnected, "startup sequence "); }},
        {"User enabled accelerator", [](Walk& w) { w.manager.UserEnable(); }},
        {"SAA mode - user tries to turn accel ON",
         [](Walk& w) {
             w.edges.component.saaMode = true;
             w.manager.UserEnable();
         }},
        {"SAA mode - user tries to turn accel ON but connection not valid",
         [](Walk& w) {
             w.edges.component.saaMode = true;
             w.connectionValid(false);
             w.manager.UserEnable();
         }},
        {"User disabled accelerator", [](Walk& w) { w.manager.UserDisable(); }},
        {"externally disabled", [](Walk& w) { w.Ask(ThreadRequest::Disable); }},
        {"shutdown requested", [](Walk& w) { w.Ask(ThreadRequest::Stop); }},
        {"tried to externally enable but not valid connection",
         [](Walk& w) {
             w.connectionValid(false);
             w.Ask(ThreadRequest::Enable);
         }},
        {"upstream proxy not responding", [](Walk& w) { w.Event(EngineEvent::Disconnected, DR_UpstreamProxy); }},
        {"concurrent usage", [](Walk& w) { w.Event(EngineEvent::Disconnected, DR_ConcurrentUsage); }},
        {"may be a normal shutdown or unknown packet", [](Walk& w) { w.Event(EngineEvent::Disconnected, 0); }},
        {"got authenticated signal from core", [](Walk& w) { w.Event(EngineEvent::Authenticated); }},
        // The first server failed before; the second, the last, fails now.
        {"All QZ servers tried",
         [](Walk& w) {
             w.core.RewindServerList();
             w.core.AdvanceServer();
             if (w.dialer) {
                 w.Event(EngineEvent::Error, kK4ServerUnreachable);
             } else {
                 w.core.SetLastErrorRow(kK4ServerUnreachable);
                 w.core.Transition(AS_Disconnected, "test");
             }
         }},
        {"tried to externally enable with auto connect set", [](Walk& w) { w.Ask(ThreadRequest::ReEnable); }},
        {"externally enabled - normal startup sequence", [](Walk& w) { w.Ask(ThreadRequest::Enable); }},
        {"got connection established signal from core", [](Walk& w) { w.Event(EngineEvent::Connected); }},
        // The engine refused the log-in of a manager not logged in since.
        {"DWL Invalid Auth",
         [](Walk& w) {
             w.core.SetLastErrorRow(kK4InvalidUserOrPassword);
             w.core.SetAuthenticated(false);
             w.core.Transition(AS_Disconnected, "test");
         }},
        {"Connection is not valid/dns not reachable - hence no need trying to failover",
         [](Walk& w) {
             w.core.SetLastErrorRow(kK4ServerUnreachable);
             w.connectionValid(false);
             w.core.Transition(AS_Disconnected, "test");
         }},
        {"Ras connection started", [](Walk& w) { w.dialer->OnRasStarted(); }},
        {" Ras connection established", [](Walk& w) { w.dialer->OnRasUser(); }},
        {"Ras connection failed", [](Walk& w) { w.dialer->OnRasFailed(); }},
        {"Ras connection about to Disconnect",
         [](Walk& w) {
             w.core.Transition(AS_Connected, "test");
             w.dialer->OnRasDisconnect();
         }},
        {"user enabled Accelerator", [](Walk& w) { w.manager.UserEnable(); }},
        {"Auth transaction successfull", [](Walk& w) { w.Ask(ThreadRequest::Enable); }},
        {"Invalid Auth from core", [](Walk& w) { w.Event(EngineEvent::Error, kK4InvalidUserOrPassword); }},
        {"connection not valid, so going to unavailabe instead of trying next server",
         [](Walk& w) {
             w.connectionValid(false);
             w.Event(EngineEvent::Error, kK4ServerUnreachable);
         }},
    };
    return causes;
}

// Whether the log holds the move's line in the mode (from any state for kAnyState).
bool Logged(const std::vector<std::string>& lines, ModeKind mode, const ManagerMove& move) {
    const std::string head = std::string(RulesOf(mode).prefix) + "state change from ";
    const std::string tail = " to " + std::to_string(move.to) + " => " + move.reason + " ";
    for (const std::string& line : lines) {
        if (line.compare(0, head.size(), head) != 0 || line.size() < tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string from = line.substr(head.size(), line.size() - tail.size() - head.size());
        if (move.from == kAnyState || from == std::to_string(move.from)) return true;
    }
    return false;
}

TEST(ManagerMoves, EveryListedMoveIsMadeByItsCauseInEachOfItsModes) {
    for (const ManagerMove& move : kManagerMoves) {
        SCOPED_TRACE(move.reason);
        auto cause = Causes().find(move.reason);
        ASSERT_NE(cause, Causes().end()) << "a listed move without its cause here";
        if (move.modes & kPlainMove) {
            ManagerTest::Bench plain;
            plain.Setup(ManagerTest::InitialisedIdle);
            plain.core.Transition(AS_Disconnected, "startup sequence ");
            plain.Forget();
            Walk walk{plain.manager, plain.core, plain, nullptr,
                      [&plain](bool valid) { plain.component.connectionValid = valid; }};
            cause->second(walk);
            EXPECT_TRUE(Logged(plain.log.Lines(), ModeKind::Plain, move)) << "plain mode";
        }
        if (move.modes & kDialerMove) {
            SolvaneTest::ControllerBench dialer;
            Walk walk{dialer.solvane, dialer.core, dialer.manager, &dialer.controller,
                      [&dialer](bool valid) { dialer.ConnectionValid(valid); }};
            cause->second(walk);
            EXPECT_TRUE(Logged(dialer.logs.Lines(), ModeKind::Dialer, move)) << "dialer's mode";
        }
    }
}

// Each cause here is a listed move's: the list and the walk name the same moves.
TEST(ManagerMoves, EveryCauseIsAListedMove) {
    for (const auto& cause : Causes()) {
        bool listed = false;
        for (const ManagerMove& move : kManagerMoves) listed = listed || cause.first == move.reason;
        EXPECT_TRUE(listed) << cause.first;
    }
}

}  // namespace
