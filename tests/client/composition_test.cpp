// The control path as the program composes it (CompositionRig.h), in the plain
// and the dialer's mode: the component's lifecycle and its requests through the
// record handover to the accelerator thread's manager, with the dialer's and the
// engine's messages queued beside them. What the user and the provider's
// servers see: the picture quality a clock-dial session asks for, the browsers'
// settings after the exit, and which record an enable puts in force.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CompositionRig.h"

namespace {

using namespace CompositionTest;
using ManagerTest::Has;

const char* Name(Mode mode) { return mode == Mode::Plain ? "plain mode" : "dialer's mode"; }

// The record a log-in brings: its token and server, and the server's excluded site.
AcceleratorParams LogInRecord() {
    AcceleratorParams p = ManagerTest::TwoServerParams();
    p.m_AuthToken = "login-token";
    p.m_ProxyAddresses = {{"login.example", 80}};
    p.m_ServerList = "login.example:80";
    p.m_ExclusionList = {"login-excluded.example"};
    return p;
}

// Logged in and authenticated, the browsers pointed at the program.
void Authenticated(Rig& rig) {
    ASSERT_TRUE(rig.Start());
    if (rig.mode == Mode::Dialer) {
        rig.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
        rig.Dialer(&SolvaneAcceleratorEvents::OnRasUser);
        rig.Dialer(&SolvaneAcceleratorEvents::OnDodOn);
    }
    ASSERT_TRUE(rig.LogIn());
    if (rig.mode == Mode::Plain) rig.Engine(WM_DWL_CONNECTED);
    rig.Engine(WM_DWL_AUTHENTICATED);
    ASSERT_TRUE(rig.Settle());
    ASSERT_FALSE(rig.proxy.pointedAt.empty()) << "the browsers point at the program";
}

// The exit comes while the accelerator thread is busy, and more messages queue
// up behind it: the dialer's hang-up or its line coming up again, or the
// engine's reports of the tunnel it had opened. Each is handled after the
// shutdown began; none points the browsers at the program again.
TEST(Composition, TheShutdownIsFinalWhateverIsQueuedBehindIt) {
    // The dialer's mode takes the engine's log-in report behind the exit by another
    // rule before the shutdown's: the exit closed the tunnel, and a log-in reported
    // after the close is over. That row guards this rule, by its log line.
    const char* const loginOver = "solvane - the tunnel was closed meanwhile, so ignoring the authenticated signal";
    const struct {
        const char* name;
        Mode mode;
        void (*behind)(Rig&);
        const char* stoppedBy = nullptr;  // the line of the rule that stops it; none: the shutdown's, silent
    } cases[] = {
        {"the engine's connected and authenticated", Mode::Plain,
         [](Rig& r) {
             r.Engine(WM_DWL_CONNECTED);
             r.Engine(WM_DWL_AUTHENTICATED);
         }},
        {"the dialer's hang-up", Mode::Dialer, [](Rig& r) { r.Dialer(&SolvaneAcceleratorEvents::OnRasDisconnect); }},
        {"the dialer's line coming up", Mode::Dialer,
         [](Rig& r) { r.Dialer(&SolvaneAcceleratorEvents::OnRasStarted); }},
        {"the engine's connected and authenticated", Mode::Dialer,
         [](Rig& r) {
             r.Engine(WM_DWL_CONNECTED);
             r.Engine(WM_DWL_AUTHENTICATED);
         },
         loginOver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name(c.mode)) + ": " + c.name);
        Rig rig(c.mode);
        Authenticated(rig);
        // The line is gone: the dialer's rules would point the browsers at the
        // program for dial on demand.
        rig.SetConnectionValid(false);
        rig.loop->Hold();
        std::thread exit([&rig] { rig.lifecycle.StopAll(); });
        ASSERT_TRUE(rig.loop->Waiting(1)) << "the exit's request is queued";
        c.behind(rig);
        rig.loop->Release();
        exit.join();
        EXPECT_TRUE(rig.loop->Ended());
        EXPECT_EQ(rig.proxy.pointedAt, "") << "the browsers have the user's own settings";
        EXPECT_TRUE(rig.proxy.saved.empty()) << "every saved copy was put back";
        EXPECT_FALSE(rig.engine.initialised) << "the engine was shut down";
        if (c.stoppedBy) EXPECT_TRUE(rig.log.Logged(c.stoppedBy));
    }
}

// An idle session (a clock-dial session on a line that was up: the component
// logs in again for it) has its log-in's enable handled while more is queued
// behind it: the dialer's hang-up, the session's end, the user's disable, the
// exit. The log-in's report takes its turn behind them, as the engine's own
// report would, so that none of them finds a prefetch started over a line that
// is gone, for a session that is over, or for a program that is ending.
TEST(Composition, AnIdleSessionsLogInIsReportedBehindWhatWasQueuedBeforeIt) {
    const struct {
        const char* name;
        void (*behind)(Rig&);
        bool exits;
    } cases[] = {
        {"the dialer's hang-up", [](Rig& r) { r.Dialer(&SolvaneAcceleratorEvents::OnRasDisconnect); }, false},
        {"the session's end", [](Rig& r) { r.Dialer(&SolvaneAcceleratorEvents::OnClockDialComplete); }, false},
        {"the user's disable", [](Rig& r) { r.UserAsks({Ui::Command::Disable}); }, false},
        {"the exit", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(Mode::Dialer);
        Authenticated(rig);
        rig.Dialer(&SolvaneAcceleratorEvents::OnRasClock);
        ASSERT_TRUE(rig.Settle());
        ASSERT_TRUE(rig.solvaneTrace.Has("reauth")) << "the idle session logs in again";
        rig.loop->Hold();
        rig.lifecycle.EnableAcceleratorThread();
        std::thread exit;
        if (c.exits) {
            exit = std::thread([&rig] { rig.lifecycle.StopAll(); });
            // The log-in's two requests (its excluded sites, its enable), then the exit's.
            ASSERT_TRUE(rig.loop->Waiting(3)) << "the exit's request is queued behind the log-in";
        } else {
            c.behind(rig);
        }
        rig.loop->Release();
        if (exit.joinable()) exit.join();
        ASSERT_TRUE(rig.Settle());
        EXPECT_FALSE(rig.solvaneTrace.Has("prefetch run")) << "no prefetch after it";
    }
}

// The server the engine was last given; empty when none was.
std::string LastServerGiven(const Trace& trace) {
    const std::string call = "engine.setServerHost(";
    for (auto it = trace.rbegin(); it != trace.rend(); ++it)
        if (it->compare(0, call.size(), call) == 0) return it->substr(call.size(), it->size() - call.size() - 1);
    return std::string();
}

// Every server of the list refused the tunnel in turn (the engine reports each
// as it does: no server reached, then its tunnel down) and the manager gave up
// on the list. Whatever enables it next (the component's retry, the user's
// enable from the menu, the dial-up line up again) starts from the top of the
// list: an enable that tried the empty address past its end left the run
// without acceleration until the program started again.
TEST(Composition, AfterEveryServerFailedTheNextEnableStartsFromTheTop) {
    const struct {
        const char* name;
        Mode mode;
        void (*retry)(Rig&);
    } cases[] = {
        {"the component's retry", Mode::Plain, [](Rig& r) { r.lifecycle.ReEnableAcceleratorThread(); }},
        {"the user's enable", Mode::Plain, [](Rig& r) { r.UserAsks({Ui::Command::Enable}); }},
        {"the component's retry", Mode::Dialer, [](Rig& r) { r.lifecycle.ReEnableAcceleratorThread(); }},
        {"the user's enable", Mode::Dialer, [](Rig& r) { r.UserAsks({Ui::Command::Enable}); }},
        {"the line up again", Mode::Dialer,
         [](Rig& r) {
             r.Dialer(&SolvaneAcceleratorEvents::OnRasDisconnect);
             r.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
             r.Dialer(&SolvaneAcceleratorEvents::OnRasUser);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Name(c.mode)) + ": " + c.name);
        Rig rig(c.mode);
        Authenticated(rig);
        const std::vector<ProxyAddress> servers = rig.InForce().m_ProxyAddresses;
        ASSERT_EQ(servers.size(), 2u);
        for (const ProxyAddress& server : servers) {
            ASSERT_EQ(LastServerGiven(rig.trace), server.host) << "the list is tried in its order";
            rig.Engine(WM_DWL_ERROR, DWLE_NoServerAddress);
            rig.Engine(WM_DWL_DISCONNECTED, DWLD_ErrorState);
            ASSERT_TRUE(rig.Settle());
        }
        ASSERT_TRUE(Has(rig.trace, "component.ReportClientError(705)")) << "every server failed";

        rig.trace.clear();
        c.retry(rig);
        ASSERT_TRUE(rig.Settle());
        EXPECT_EQ(LastServerGiven(rig.trace), servers.front().host);
        EXPECT_TRUE(Has(rig.trace, "engine.setServerPort(" + std::to_string(servers.front().port) + ")"));
        if (c.mode == Mode::Plain) {
            EXPECT_TRUE(Has(rig.trace, "engine.startHttpThreadAndConnect")) << "the engine connects";
        }
    }
}

// A log-in's enable found no connection, so its record waits. The user then
// enables from the tray menu: the engine starts with the log-in's record (its
// server, its token), which is now the record in force, with what the user
// chose in the settings before the log-in.
TEST(Composition, AnEnableFromTheMenuTakesTheLogInsWaitingRecord) {
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        SCOPED_TRACE(Name(mode));
        Rig rig(mode);
        // As the start-up collectors leave it: the user's own settings, no token, no servers, and
        // in the plain mode none of the engine's settings either.
        AcceleratorParams startUp;
        startUp.m_UserName = "user";
        startUp.m_ImageQuality = 3;
        startUp.m_UserExclusionList = {"mine.example"};
        if (mode == Mode::Dialer) {
            startUp.m_DatabaseFileName = "dwl.db";
            startUp.m_DatabaseSize = 100;
            startUp.m_LocalAddress = "127.0.0.1";
            startUp.m_LocalPort = 7900;
        }
        rig.records.startUp = rig.records.dialer = startUp;
        ASSERT_TRUE(rig.Start());
        if (mode == Mode::Dialer) {
            rig.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
            rig.Dialer(&SolvaneAcceleratorEvents::OnRasUser);
        }
        rig.Run([&rig] { rig.ui.settings.m_UserExclusionList = {"mine.example", "new.example"}; });
        rig.UserAsks({Ui::Command::ApplySettings});
        AcceleratorParams logIn = LogInRecord();  // the user's own settings as the store has them
        logIn.m_ImageQuality = 3;
        logIn.m_UserExclusionList = {"mine.example"};
        rig.records.afterLogIn = rig.records.dialer = logIn;
        rig.SetConnectionValid(false);
        ASSERT_TRUE(rig.LogIn());
        ASSERT_TRUE(rig.handover.Pending().IsWaiting()) << "no connection: the record waits";

        rig.SetConnectionValid(true);
        rig.trace.clear();
        rig.UserAsks({Ui::Command::Enable});
        ASSERT_TRUE(rig.Settle());
        EXPECT_FALSE(Has(rig.trace, "ui.SetError(38)")) << "the engine took the record";
        EXPECT_TRUE(Has(rig.trace, "engine.setServerHost(login.example)")) << "the log-in's server";
        EXPECT_FALSE(rig.handover.Pending().IsWaiting()) << "adopted";
        const AcceleratorParams inForce = rig.InForce();
        EXPECT_EQ(inForce.m_ExclusionList, std::vector<std::string>{"login-excluded.example"});
        EXPECT_EQ(inForce.m_UserExclusionList, (std::vector<std::string>{"mine.example", "new.example"}))
            << "the user's choice stays";
        if (mode == Mode::Plain) {
            EXPECT_TRUE(Has(rig.trace, "engine.setPassword(login-token)"));
        }
    }
}

// A clock-dial session asks for its pictures at full quality from the line's
// start to the session's end, whatever comes into force meanwhile (the
// session's own log-in, a quality the user applies); at its end the engine
// asks at the quality in force again, the user's latest.
TEST(Composition, AClockDialSessionAsksForFullQualityUntilItEnds) {
    Rig rig(Mode::Dialer);
    rig.records.dialer.m_ImageQuality = 1;  // the user's stored choice
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(rig.engine.imageQuality, 1u);
    rig.prefetch.completeOnRun = false;
    rig.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
    rig.Dialer(&SolvaneAcceleratorEvents::OnClockDialOn);
    rig.Dialer(&SolvaneAcceleratorEvents::OnRasClock);
    ASSERT_TRUE(rig.Settle());
    EXPECT_EQ(rig.engine.imageQuality, 5u) << "the session's line is up";

    ASSERT_TRUE(rig.LogIn());  // the session's log-in, its record adopted
    EXPECT_EQ(rig.engine.imageQuality, 5u) << "after the session's log-in";
    rig.Run([&rig] { rig.ui.settings.m_ImageQuality = 2; });
    rig.UserAsks({Ui::Command::ApplySettings});
    rig.Engine(WM_DWL_AUTHENTICATED);
    ASSERT_TRUE(rig.Settle());
    ASSERT_TRUE(rig.solvaneTrace.Has("prefetch run"));
    EXPECT_EQ(rig.engine.imageQuality, 5u) << "while the session's pictures are fetched";

    rig.Run([&rig] { rig.prefetch.notifications->OnPrefetchComplete(0, rig.prefetch.counts); });
    rig.Dialer(&SolvaneAcceleratorEvents::OnClockDialComplete);
    ASSERT_TRUE(rig.Settle());
    EXPECT_EQ(rig.engine.imageQuality, 2u) << "after the session: the quality the user applied during it";
    EXPECT_EQ(rig.InForce().m_ImageQuality, 2);
}

// Without a session the engine asks at the quality in force: the start-up
// record's, then what the user applies.
TEST(Composition, WithoutASessionTheEngineAsksAtTheQualityInForce) {
    for (Mode mode : {Mode::Plain, Mode::Dialer}) {
        SCOPED_TRACE(Name(mode));
        Rig rig(mode);
        rig.records.startUp.m_ImageQuality = rig.records.dialer.m_ImageQuality = 1;
        rig.records.afterLogIn.m_ImageQuality = 1;
        ASSERT_TRUE(rig.Start());
        if (mode == Mode::Dialer) {
            rig.Dialer(&SolvaneAcceleratorEvents::OnRasStarted);
            rig.Dialer(&SolvaneAcceleratorEvents::OnRasUser);
        }
        ASSERT_TRUE(rig.LogIn());
        EXPECT_EQ(rig.engine.imageQuality, 1u);
        rig.Run([&rig] { rig.ui.settings.m_ImageQuality = 4; });
        rig.UserAsks({Ui::Command::ApplySettings});
        ASSERT_TRUE(rig.Settle());
        EXPECT_EQ(rig.engine.imageQuality, 4u);
    }
}

}  // namespace
