// The Solvane manager's dialer events and clock-dial sessions against recording
// stand-ins: the replies the dialer gets, the state changes, the session flags the
// engine is handed, the component's services and the prefetch summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "SolvaneStandIns.h"
#include "client/ClientLogCapture.h"
#include "client/solvane/SolvaneController.h"

using namespace SolvaneTest;

namespace {

using Bench = ControllerBench;

struct EventCase {
    const char* name;
    int32_t state;
    void (SolvaneController::*event)();
    std::vector<std::string> expected;  // the trace, in order
};

class SolvaneEventTest : public testing::TestWithParam<EventCase> {};

TEST_P(SolvaneEventTest, TraceOfTheEvent) {
    const EventCase& c = GetParam();
    Bench b;
    b.Reach(c.state);
    (b.controller.*c.event)();
    EXPECT_EQ(c.expected, b.trace.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Events, SolvaneEventTest,
    testing::Values(
        EventCase{"RasStartedAcknowledges", 5, &SolvaneController::OnRasStarted,
                  {"put conntype=202", "transition 9 Ras connection started", "dialer 44"}},
        EventCase{"RasUserConnectsAndAnnounces", 9, &SolvaneController::OnRasUser,
                  {"transition 4  Ras connection established", "dial-up connected", "session W", "announce started"}},
        EventCase{"LanStarted", 5, &SolvaneController::OnLANStarted,
                  {"lan connected", "session W", "announce started"}},
        EventCase{"RasDisconnectWhileConnected", 3, &SolvaneController::OnRasDisconnect,
                  {"transition 5 Ras connection about to Disconnect", "dialer 33"}},
        EventCase{"RasDisconnectWhenDisconnectedOnlyTellsTheDialer", 5, &SolvaneController::OnRasDisconnect,
                  {"dialer 33"}},
        EventCase{"RasFailed", 9, &SolvaneController::OnRasFailed, {"transition 5 Ras connection failed"}},
        EventCase{"DialRequestWhenDisconnected", 5, &SolvaneController::OnDialRequest, {"dialer 34"}},
        EventCase{"DialRequestOtherwiseRefused", 4, &SolvaneController::OnDialRequest, {}},
        EventCase{"NewTokenBeforeTheFirstAuthIsOnlyLogged", 4, &SolvaneController::OnNewToken, {}}),
    [](const testing::TestParamInfo<EventCase>& info) { return info.param.name; });

TEST(SolvaneControllerTest, RasStartedKeepsTheConnectionName) {
    Bench b;
    b.controller.OnRasStarted();
    EXPECT_EQ("Provider", b.Params().m_Connection);
}

TEST(SolvaneControllerTest, RasDisconnectClosesTheTunnelAndRasFailedMarksTheConnection) {
    Bench b;
    b.Reach(AS_Connected);
    b.mode->Session().connectionStatus = 1;
    b.controller.OnRasDisconnect();
    EXPECT_EQ(1, b.mode->Session().closeTunnel);
    EXPECT_EQ(0, b.mode->Session().connectionStatus);
    EXPECT_EQ(1u, b.engine.flags.closeTunnel);
    b.controller.OnRasFailed();
    EXPECT_EQ(2, b.mode->Session().connectionStatus);
    EXPECT_EQ(2u, b.engine.flags.connectionStatus);
}

TEST(SolvaneControllerTest, DialRequestInSaaModeIsNotForwarded) {
    Bench b;
    b.manager.component.saaMode = true;
    b.controller.OnDialRequest();
    EXPECT_FALSE(b.trace.Has("dialer 34"));
    EXPECT_TRUE(b.logs.Logged("Core requested to dial in SAA mode, do nothing..."));
}

TEST(SolvaneControllerTest, EveryHandlerIsBracketedByItsScope) {
    Bench b;
    b.controller.OnDodOn();
    EXPECT_EQ((std::vector<std::string>{"solvane - Entering dod on", "solvane - Leaving dod on"}),
              b.logs.Lines());
    EXPECT_TRUE(b.core.Session().dialOnDemand);
    EXPECT_EQ(1u, b.engine.flags.dialOnDemand);
    b.controller.OnDodOff();
    EXPECT_FALSE(b.core.Session().dialOnDemand);
    EXPECT_EQ(0u, b.engine.flags.dialOnDemand);
}

TEST(SolvaneControllerTest, HijackFollowsTheSignOfLParam) {
    Bench b;
    b.controller.OnHijackMessage(0, 1);
    b.controller.OnHijackMessage(0, 0);
    b.controller.OnHijackMessage(0, intptr_t(0xFFFFFFFFu));  // -1 as the dialer's 32-bit word
    EXPECT_EQ((std::vector<std::string>{"hijacked 1", "hijacked 0", "hijacked 0"}), b.trace.Lines());
}

TEST(SolvaneControllerTest, NewTokenAfterTheFirstAuthReauthenticates) {
    Bench b;
    b.controller.SetInitialAuthDone();
    b.controller.OnNewToken();
    EXPECT_EQ(std::vector<std::string>{"reauth"}, b.trace.Lines());
}

// The engine's requests of the dialer come to it through the manager's one list.
TEST(SolvaneControllerTest, TheEnginesRequestsReachTheDialersMode) {
    Bench b;
    EXPECT_TRUE(b.Deliver(WM_DWL_DIAL_REQUEST));
    b.controller.SetInitialAuthDone();
    EXPECT_TRUE(b.Deliver(WM_DWL_TOKEN_REQUEST));
    EXPECT_EQ((std::vector<std::string>{"dialer 34", "reauth"}), b.trace.Lines());
}

TEST(SolvaneControllerTest, NewCredentialsAreStoredOnceAndTheProxyAppliedEachTime) {
    Bench b;
    b.component.user = "alice";
    b.component.password = "s3cret";
    b.controller.OnUsernameAndPassword();
    b.controller.OnUsernameAndPassword();
    EXPECT_EQ((std::vector<std::string>{"credentials alice s3cret"}), b.trace.Lines());
    const std::vector<std::string> logged = b.logs.Lines();
    EXPECT_EQ(1, std::count(logged.begin(), logged.end(), "solvane - Entering get properties for new user"));
    EXPECT_EQ("alice", b.Params().m_UserName);
    EXPECT_EQ("s3cret", b.Params().m_Password);
}

// The engine runs with Brisk while clock dial needs it, turned on before clock
// dial and off after it; the user's own switch stays off.
TEST(SolvaneControllerTest, ClockDialOnTurnsTheEnginesBriskOnWhenTheUserHadItOff) {
    Bench b;
    b.core.Session().clockDial = false;
    b.Edit()->m_BriskUserEnabled = 0;  // the server allows Brisk, the user turned it off
    b.controller.OnClockDialOn();
    EXPECT_TRUE(b.engine.brisk);
    EXPECT_TRUE(b.core.TakeBriskNotice());
    EXPECT_EQ(1u, b.engine.flags.clockDial);
    b.controller.OnClockDialOff();
    EXPECT_EQ(0u, b.engine.flags.clockDial);
    EXPECT_FALSE(b.engine.brisk);
    EXPECT_FALSE(b.core.Session().clockDial);
    EXPECT_EQ(BS_ServerOnUserOff, b.core.Settings().GetBriskStatus());
    EXPECT_EQ(0, b.Params().m_BriskUserEnabled);
    const std::vector<std::string>& calls = b.manager.trace;
    const std::vector<std::string> order = {"engine.setBriskEnabled(1)", "engine.beginOfflineMode",
                                            "engine.endOfflineMode", "engine.setBriskEnabled(0)"};
    std::vector<std::string> seen;
    for (const std::string& call : calls)
        if (std::find(order.begin(), order.end(), call) != order.end()) seen.push_back(call);
    EXPECT_EQ(order, seen);
}

// Brisk that clock dial turned on is in use: the server's switch-off is
// reported and its notice shown once, and the session goes on, also after a
// log-in's record (the user's off, as stored) came into force.
TEST(SolvaneControllerTest, TheServersSwitchOffOfClockDialsBriskIsReported) {
    Bench b;
    b.core.Session().clockDial = false;
    b.Edit()->m_BriskUserEnabled = 0;
    b.controller.OnClockDialOn();
    b.prefetch.completeOnRun = false;
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    AcceleratorParams stored = b.Params();
    stored.m_BriskUserEnabled = 0;
    b.manager.pending.Put(stored);
    ASSERT_TRUE(b.core.AdoptPendingParams());
    EXPECT_TRUE(b.engine.brisk);
    b.Forget();
    b.Event(EngineEvent::Error, uintptr_t(kK4BriskTurnedOff));
    b.Event(EngineEvent::Error, uintptr_t(kK4BriskTurnedOff));
    const std::vector<std::string>& calls = b.manager.trace;
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "ui.SetError(28)")) << "the notice, once";
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "ui.OnErrorReported(28)"));
    EXPECT_EQ(std::vector<std::string>{}, b.trace.Lines()) << "the session goes on";
}

// One whole session: RAS clock, the log-in, the prefetch, its completion.
void RunSession(Bench& b) {
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    b.controller.OnClockDialComplete();
    b.Settle();
}

TEST(SolvaneControllerTest, ASessionPrefetchesStoresItsSummaryAndTellsTheDialer) {
    Bench b;
    RunSession(b);
    EXPECT_EQ((std::vector<std::string>{
                  "last prefetch 0", "dial-up connected", "session K", "announce started",
                  "transition 3 got authenticated signal from core", "prefetch start 40 hidden", "prefetch run",
                  "summary 2 http://mail.example/ http://start.example/ [http://home.example/]", "last prefetch 1",
                  "dialer 35"}),
              b.trace.Lines());
    EXPECT_EQ(3u, b.engine.imageQuality) << "the quality before the session, again";
    EXPECT_FALSE(b.clockDial.IsActive());
}

TEST(SolvaneControllerTest, EachSessionOfARunReportsItsCompletion) {
    Bench b;
    RunSession(b);
    b.controller.SetInitialAuthDone();
    RunSession(b);
    EXPECT_EQ(2, b.trace.Count("dialer 35"));
    EXPECT_EQ(2, b.trace.Count("summary 2 http://mail.example/ http://start.example/ [http://home.example/]"));
    EXPECT_TRUE(b.trace.Has("reauth"));  // the second session logs in again
}

TEST(SolvaneControllerTest, ClockDialSessionRunsAtImageQualityFiveAndRestoresIt) {
    Bench b;
    std::vector<std::string> engineTrace;
    b.engine.trace = &engineTrace;
    RunSession(b);
    std::vector<std::string> qualities;
    for (const std::string& call : engineTrace)
        if (call.find("engine.setImageQuality") == 0) qualities.push_back(call);
    ASSERT_GE(qualities.size(), 2u);
    EXPECT_EQ("engine.setImageQuality(5)", qualities.front());
    EXPECT_EQ("engine.setImageQuality(3)", qualities.back());
}

struct SessionCase {
    const char* name;
    bool allowed;
    const char* manifest;
    int32_t newMail;
    std::vector<const char*> failingUrls;
    std::vector<std::string> expectedTail;  // the trace after the authenticated transition
};

class SolvaneSessionTest : public testing::TestWithParam<SessionCase> {};

TEST_P(SolvaneSessionTest, SessionOutcome) {
    const SessionCase& c = GetParam();
    Bench b;
    b.component.properties.erase(kManifestProperty);
    if (*c.manifest) b.component.LogIn(std::string("<ktl_prefetch_data>") + c.manifest + "</ktl_prefetch_data>");
    b.component.LogIn(std::string("<clockdial_allowed>") + (c.allowed ? "1" : "0") +
                      "</clockdial_allowed><clockdialtimeout>600</clockdialtimeout>");
    b.prefetch.newMail = c.newMail;
    for (const char* url : c.failingUrls) b.prefetch.failingUrls.push_back(url);
    b.controller.OnRasClock();
    b.trace.Clear();
    b.Event(EngineEvent::Authenticated);
    std::vector<std::string> lines = b.trace.Lines();
    EXPECT_EQ(c.expectedTail, std::vector<std::string>(lines.begin() + 1, lines.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SolvaneSessionTest,
    testing::Values(
        SessionCase{"ServerForbidsPrefetching", false, "x", 2, {},
                    {"error 48 clockdial disabled by server", "dialer 35"}},
        SessionCase{"NoManifest", true, "", 2, {}, {"error 48 does not have the authmanifest", "dialer 35"}},
        SessionCase{"NegativeMailCountFailsTheSession", true, "t^notification;type^email;url^e", -1, {},
                    {"prefetch start 10 hidden", "prefetch run", "last prefetch 0", "dialer 35"}},
        SessionCase{"FailedHomePageLeavesItOut", true, "t^notification;type^home_page;url^http://home.example/", 0,
                    {"http://home.example/", "http://other.example/"},
                    {"prefetch start 10 hidden", "prefetch run", "error 49 not found", "error 49 not found",
                     "summary 0   []", "last prefetch 1", "dialer 35"}}),
    [](const testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

TEST(SolvaneControllerTest, TimeOutAfterCompletionStopsNothingAndStoresNoSecondSummary) {
    Bench b;
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    b.trace.Clear();
    b.controller.OnClockDialTimeout();
    EXPECT_TRUE(b.trace.Lines().empty());
}

TEST(SolvaneControllerTest, TimeOutStopsARunningSessionAndKeepsWhatItGot) {
    Bench b;
    b.prefetch.completeOnRun = false;
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    b.trace.Clear();
    b.prefetch.status = 1;
    b.controller.OnClockDialTimeout();
    b.Settle();
    EXPECT_EQ((std::vector<std::string>{"prefetch stop",
                                        "summary 2 http://mail.example/ http://start.example/ [http://home.example/]",
                                        "last prefetch 1"}),
              b.trace.Lines());
}

// ---- one handler at a time: stopping the prefetch engine waits for nothing;
// the engine's end comes as one more event, and what comes meanwhile is handled
// whole, in its order.

// A clock-dial session on a line that was up, its prefetch engine running; asked
// to stop, the engine ends only when the test says so.
void RunningSession(Bench& b) {
    b.Reach(AS_Connected);
    b.prefetch.completeOnRun = false;
    b.prefetch.endsWhenAsked = false;
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    b.Settle();
    ASSERT_EQ(ClockDialSession::Engine::Running, b.clockDial.EngineState());
    b.Forget();
    b.logs.Clear();
}

// The time-out asks the engine to stop and is done; what the engine got is
// counted when its end arrives, with the status it has then (while it runs it
// has none but "running").
TEST(SolvaneControllerTest, TheStopWaitsForNothingAndTheEnginesEndIsAnEvent) {
    Bench b;
    RunningSession(b);
    b.prefetch.status = 1;
    b.controller.OnClockDialTimeout();
    EXPECT_EQ(std::vector<std::string>{"prefetch stop"}, b.trace.Lines());
    EXPECT_EQ(ClockDialSession::Engine::Stopping, b.clockDial.EngineState());
    b.prefetch.End();
    EXPECT_EQ(ClockDialSession::Engine::Stopping, b.clockDial.EngineState()) << "its end is a message in the queue";
    b.Settle();
    EXPECT_EQ(ClockDialSession::Engine::Idle, b.clockDial.EngineState());
    EXPECT_EQ((std::vector<std::string>{"prefetch stop",
                                        "summary 2 http://mail.example/ http://start.example/ [http://home.example/]",
                                        "last prefetch 1"}),
              b.trace.Lines());
}

// The engine's end counts only as the engine posted it: the same message from
// anywhere else is nobody's end, and nothing waits for it.
TEST(SolvaneControllerTest, AnEndTheEngineDidNotPostIsNoEnd) {
    Bench b;
    RunningSession(b);
    EXPECT_TRUE(b.Deliver(WM_K4_PREFETCH_ENDED));
    EXPECT_EQ(ClockDialSession::Engine::Running, b.clockDial.EngineState());
    EXPECT_EQ(0, b.prefetch.awaited);
    b.prefetch.End();
    b.Settle();
    EXPECT_EQ(ClockDialSession::Engine::Idle, b.clockDial.EngineState());
    EXPECT_EQ(1, b.prefetch.awaited);
}

// The next session logs in while the last one's engine is still ending: its
// engine starts at that end, never beside it.
TEST(SolvaneControllerTest, ANewSessionsEngineStartsOnlyOnceTheLastOneEnded) {
    Bench b;
    RunningSession(b);
    b.controller.OnClockDialComplete();
    b.controller.SetInitialAuthDone();
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    EXPECT_EQ(ClockDialSession::Engine::Starting, b.clockDial.EngineState());
    EXPECT_EQ(1, b.prefetch.runs);
    b.prefetch.End();
    b.Settle();
    EXPECT_EQ(ClockDialSession::Engine::Running, b.clockDial.EngineState());
    EXPECT_EQ(2, b.prefetch.runs);
    // The new session ends before its last engine did: nothing is started for it.
    b.controller.OnClockDialComplete();
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    b.controller.OnRasDisconnect();
    b.prefetch.End();
    b.Settle();
    EXPECT_EQ(ClockDialSession::Engine::Idle, b.clockDial.EngineState());
    EXPECT_EQ(2, b.prefetch.runs);
}

// Whatever the engine reports about its tunnel around the dialer's hang-up (its
// own disconnect, a server error with the line still up or already gone,
// before or after the hang-up), the hang-up leaves the tunnel closed, the
// connection down and the manager disconnected, so that a browser's request
// makes the dialer dial.
TEST(SolvaneControllerTest, WhateverTheEngineReportsAroundTheHangUpTheLineEndsDownAndDialable) {
    const struct {
        const char* name;
        bool before;       // the report comes before the hang-up
        bool lineUp;       // as the component sees the line at the report
        EngineEvent::Kind kind;
        uintptr_t wParam;
    } cases[] = {
        {"the engine's disconnect, then the hang-up", true, true, EngineEvent::Disconnected, DWLD_ErrorState},
        {"the hang-up, then the engine's disconnect", false, false, EngineEvent::Disconnected, DWLD_ErrorState},
        {"a server error on a good line, then the hang-up", true, true, EngineEvent::Error, kK4ServerUnreachable},
        {"a server error on a lost line, then the hang-up", true, false, EngineEvent::Error, kK4ServerUnreachable},
        {"the hang-up, then a server error", false, true, EngineEvent::Error, kK4SilentTunnel},
        {"the hang-up, then a server error on a lost line", false, false, EngineEvent::Error, kK4SilentTunnel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.Edit()->m_ProxyAddresses = {{"qz1.example", 80}, {"qz2.example", 81}};
        RunningSession(b);
        b.ConnectionValid(c.lineUp);
        if (c.before) b.Event(c.kind, c.wParam);
        b.ConnectionValid(false);
        b.controller.OnRasDisconnect();
        b.ConnectionValid(c.lineUp);
        if (!c.before) b.Event(c.kind, c.wParam);
        // The engine, its tunnel closed, reports its loss once more.
        b.Event(EngineEvent::Error, kK4SilentTunnel);
        b.prefetch.End();
        b.Settle();
        EXPECT_EQ(AS_Disconnected, b.core.GetState());
        EXPECT_EQ(1u, b.engine.flags.closeTunnel) << "the tunnel stays closed";
        EXPECT_EQ(0u, b.engine.flags.connectionStatus) << "the connection is down";
        b.trace.Clear();
        EXPECT_TRUE(b.Deliver(WM_DWL_DIAL_REQUEST));
        EXPECT_EQ(std::vector<std::string>{"dialer 34"}, b.trace.Lines()) << "a browser's request dials";
    }
}

// The user turns dial on demand on from the menu while the failed session's
// engine is still ending: the switch and the browsers' proxy follow at once and
// together, so that a browser's request dials.
TEST(SolvaneControllerTest, DialOnDemandTurnedOnWhileTheEngineEndsTakesEffectWhole) {
    Bench b;
    b.component.properties["usrid"] = "user";
    b.component.properties["qzips_user"] = "qz1.example:80";
    b.component.properties["authtoken_user"] = "token";
    b.controller.OnDodOff();
    RunningSession(b);
    b.ConnectionValid(false);
    b.controller.OnRasDisconnect();
    ASSERT_EQ(ClockDialSession::Engine::Stopping, b.clockDial.EngineState());
    EXPECT_EQ(1, b.solvane.HandleRequest({Ui::Command::EnableDialOnDemand})) << "the browsers point at the program";
    b.prefetch.End();
    b.Settle();
    EXPECT_TRUE(b.core.Session().dialOnDemand);
    EXPECT_EQ(1u, b.engine.flags.dialOnDemand);
    EXPECT_FALSE(b.manager.proxy.pointedAt.empty());
    b.trace.Clear();
    EXPECT_TRUE(b.Deliver(WM_DWL_DIAL_REQUEST));
    EXPECT_EQ(std::vector<std::string>{"dialer 34"}, b.trace.Lines());
}

// An error that comes while the engine ends is handled whole, inside its own
// bracket: the server's switch-off of Brisk ends the session there and then.
TEST(SolvaneControllerTest, AnErrorWhileTheEngineEndsIsHandledWholeInItsBracket) {
    Bench b;
    b.Edit()->m_BriskServerEnabled = 0;  // the server's switch-off reached the client's status
    RunningSession(b);
    b.prefetch.status = 1;
    b.controller.OnClockDialTimeout();
    b.Event(EngineEvent::Error, uintptr_t(kK4BriskTurnedOff));
    const std::vector<std::string> logged = b.logs.Lines();
    const auto opened = std::find(logged.begin(), logged.end(), "solvane - Entering core error");
    const auto ended = std::find(logged.begin(), logged.end(), "stopping the clockdial session due to brisk error");
    const auto closed = std::find(logged.begin(), logged.end(), "solvane - Leaving core error");
    ASSERT_NE(logged.end(), closed);
    EXPECT_LT(opened, ended);
    EXPECT_LT(ended, closed);
    b.prefetch.End();
    b.Settle();
    // The time-out's summary is taken at the engine's end, after the error that came first.
    EXPECT_EQ((std::vector<std::string>{"prefetch stop", "error 48 clockdial failed due to brisk error", "dialer 35",
                                        "summary 2 http://mail.example/ http://start.example/ [http://home.example/]",
                                        "last prefetch 1"}),
              b.trace.Lines());
}

TEST(SolvaneControllerTest, RasDisconnectDuringASessionEndsIt) {
    Bench b;
    b.prefetch.completeOnRun = false;
    b.Reach(AS_Connected);
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    PrefetchItem item{"http://start.example/", "", kItemRoot, kItemInProgress, 1, 0};
    b.clockDial.OnItemStarted(item);
    b.trace.Clear();
    b.controller.OnRasDisconnect();
    EXPECT_EQ((std::vector<std::string>{"prefetch stop", "error 15 clockdial failed due to RAS Disconnect",
                                        "dialer 35", "transition 5 Ras connection about to Disconnect",
                                        "dialer 33"}),
              b.trace.Lines());
}

TEST(SolvaneControllerTest, AuthenticatedOutsideASessionEndsOfflineBrowsing) {
    Bench b;
    std::vector<std::string> engineTrace;
    b.engine.trace = &engineTrace;
    b.Event(EngineEvent::Authenticated);
    EXPECT_EQ(std::vector<std::string>{"transition 3 got authenticated signal from core"}, b.trace.Lines());
    EXPECT_EQ(std::vector<std::string>{"engine.endOfflineMode"}, engineTrace);
}

TEST(SolvaneControllerTest, StartUpShowsTheLastSuccessfulSessionOnce) {
    Bench b;
    b.Edit()->m_ClockDialContentLifetime = 3600;
    EXPECT_FALSE(b.clockDial.ShowNotification());
    // An earlier session's outcome and summary in the store.
    b.component.properties["lastprefetchstatus"] = "1";
    b.component.properties["lastprefetchstartpage"] = "http://start.example/";
    EXPECT_TRUE(b.clockDial.ShowNotification());
    EXPECT_FALSE(b.clockDial.ShowNotification());
    EXPECT_EQ((std::vector<std::string>{"notifier 3600 http://start.example/", "last prefetch 0"}), b.trace.Lines());
}

TEST(SolvaneControllerTest, WithoutTheComponentARasClockOnlyLogs) {
    Bench b;
    b.component.available = false;
    b.controller.OnRasClock();
    EXPECT_TRUE(b.trace.Lines().empty());
    EXPECT_FALSE(b.clockDial.IsActive());
    EXPECT_TRUE(b.logs.Logged("No K4 available to SolvaneAcceleratorManager::OnRasClock(). Prefetch session fails."));
}

TEST(SolvaneControllerTest, ExternalEnableWithoutAConnection) {
    for (int32_t state : {6, 5}) {
        Bench b;
        b.Reach(state);
        b.ConnectionValid(false);
        b.mode->ExternalEnable(false);
        std::vector<std::string> expected;
        if (state == AS_Disconnected) expected = {"transition 6 tried to externally enable but not valid connection"};
        EXPECT_EQ(expected, b.trace.Lines()) << state;
        EXPECT_FALSE(b.controller.IsInitialAuthDone());
    }
}

TEST(SolvaneControllerTest, ExternalEnableHandsTheEngineTheLogInAndKeepsIt) {
    Bench b;
    std::vector<std::string> engineTrace;
    b.Reach(AS_Connected);
    b.engine.trace = &engineTrace;
    // The log-in's record waits for the enable.
    AcceleratorParams logIn = ManagerTest::TwoServerParams();
    logIn.m_UserName = "alice";
    b.manager.pending.Put(logIn);
    b.mode->ExternalEnable(false);
    EXPECT_EQ((std::vector<std::string>{"transition 4 Auth transaction successfull", "save properties"}),
              b.trace.Lines());
    EXPECT_TRUE(b.controller.IsInitialAuthDone());
    for (const char* call : {"engine.setServerHost(qz1.example)", "engine.setServerPort(8080)",
                             "engine.setPassword(tok-1)"})
        EXPECT_NE(engineTrace.end(), std::find(engineTrace.begin(), engineTrace.end(), call)) << call;
    EXPECT_EQ(1u, b.engine.flags.authStatus);
    EXPECT_EQ(1u, b.engine.flags.connectionStatus);
    EXPECT_EQ(2u, b.Params().m_ProxyAddresses.size());
    EXPECT_EQ("tok-1", b.component.properties["authtoken_alice"]);
    EXPECT_EQ("qz1.example:8080;qz2.example:9090", b.component.properties["qzips_alice"]);
    EXPECT_FALSE(HasValidAuthData(b.component));  // "usrid" is not stored by the enable
    b.component.properties["usrid"] = "alice";
    EXPECT_TRUE(HasValidAuthData(b.component));
}

// The log-in again for an idle session is reported to the window as the engine
// reports one: its prefetch starts in that report's turn, after the enable.
TEST(SolvaneControllerTest, ExternalEnableDuringAnIdleSessionStartsItsPrefetch) {
    Bench b;
    b.controller.SetInitialAuthDone();
    b.controller.OnRasClock();
    b.Reach(AS_Authenticated);
    b.mode->ExternalEnable(false);
    EXPECT_TRUE(b.trace.Lines().empty()) << "the log-in's report takes its turn";
    b.Settle();
    EXPECT_EQ((std::vector<std::string>{
                  "transition 3 got authenticated signal from core", "prefetch start 40 hidden", "prefetch run",
                  "summary 2 http://mail.example/ http://start.example/ [http://home.example/]", "last prefetch 1",
                  "dialer 35"}),
              b.trace.Lines());
    EXPECT_EQ(1u, b.engine.flags.clockDialSession);
    const std::vector<std::string> logged = b.logs.Lines();
    const auto left = std::find(logged.begin(), logged.end(), "solvane - Leaving externally enabled");
    const auto entered = std::find(logged.begin(), logged.end(), "solvane - Entering core authenticated");
    ASSERT_NE(logged.end(), entered);
    EXPECT_LT(left, entered);
}

TEST(SolvaneControllerTest, EnableAnswersWhatTheEngineDid) {
    Bench b;
    b.Reach(AS_Connecting);
    b.Edit()->m_ProxyAddresses = {{"qz1.example", 8080}};
    b.engine.initialised = false;  // the engine refuses every setting
    EXPECT_FALSE(b.mode->Enable());
    EXPECT_FALSE(b.core.LastEnableResult());
    b.engine.initialised = true;
    EXPECT_TRUE(b.mode->Enable());
    EXPECT_TRUE(b.core.LastEnableResult());
    EXPECT_EQ(1, b.mode->Session().connectionStatus);
    EXPECT_EQ(0u, b.engine.flags.closeTunnel);
    // The browsers pointed at the program by the dialer's proxy rules are taken back.
    b.component.properties = {{"usrid", "bob"}, {"qzips_bob", "s"}, {"authtoken_bob", "t"}};
    ASSERT_TRUE(b.mode->Proxy().SetProxySettings(false));
    b.Forget();
    EXPECT_TRUE(b.mode->Disable());
    EXPECT_EQ(1u, b.engine.flags.closeTunnel);
    EXPECT_TRUE(b.Did("proxy.DisableLanProxy"));
}

TEST(SolvaneControllerTest, ValidAuthDataNeedsUserServersAndToken) {
    const std::vector<std::map<std::string, std::string>> missing = {
        {},
        {{"usrid", ""}, {"qzips_", "s"}, {"authtoken_", "t"}},
        {{"usrid", "bob"}, {"authtoken_bob", "t"}},
        {{"usrid", "bob"}, {"qzips_bob", "s"}, {"authtoken_bob", ""}},
    };
    for (const auto& properties : missing) {
        Bench b;
        b.component.properties = properties;
        EXPECT_FALSE(HasValidAuthData(b.component)) << properties.size();
    }
    Bench b;
    b.component.properties = {{"usrid", "bob"}, {"qzips_bob", "s"}, {"authtoken_bob", "t"}};
    EXPECT_TRUE(HasValidAuthData(b.component));
    // The engine's start takes a fresh dialer session.
    Bench fresh(false);
    DialerSession& session = fresh.mode->Session();
    session.authStatus = session.connectionStatus = 1;
    session.closeTunnel = 1;
    fresh.core.Transition(AS_Disconnected, "startup sequence ");
    EXPECT_EQ(0, session.authStatus + session.connectionStatus + session.closeTunnel);
    EXPECT_EQ(0u, fresh.engine.flags.closeTunnel);
}

struct ErrorCase {
    const char* name;
    int32_t row;
    bool connectionValid;
    std::vector<std::string> expected;  // the dialer's edges and the moves
    std::vector<int32_t> recorded;      // the rows recorded for the server, in order; the
                                        // last one, the error's, is told the other components
    int32_t shown;                      // the row the user is shown; 0: none
};

class SolvaneErrorTest : public testing::TestWithParam<ErrorCase> {};

// Three servers, the first in use, the manager logged in before.
TEST_P(SolvaneErrorTest, TraceOfTheError) {
    const ErrorCase& c = GetParam();
    Bench b;
    b.Reach(AS_Authenticated);
    b.core.SetLastErrorRow(kK4CoreStarted);
    b.Edit()->m_ProxyAddresses = {{"qz1.example", 80}, {"qz2.example", 81}, {"qz3.example", 82}};
    b.ConnectionValid(c.connectionValid);
    b.engine.briskActive = false;  // as the engine reports once the server turned Brisk off
    b.Event(EngineEvent::Error, uintptr_t(c.row));
    EXPECT_EQ(c.expected, b.trace.Lines());
    std::vector<std::string> reports;
    for (int32_t row : c.recorded) reports.push_back(ManagerTest::Report(row));
    if (!c.recorded.empty()) reports.push_back("component.NotifyError(" + std::to_string(c.row) + ")");
    if (c.shown) reports.push_back("ui.SetError(" + std::to_string(c.shown) + ")");
    EXPECT_EQ(reports, b.ErrorEdges());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SolvaneErrorTest,
    testing::Values(
        ErrorCase{"NoErrorIsNothing", kK4NoError, true, {}, {}, 0},
        ErrorCase{"InvalidLogInReleasesTheHeldAuth", kK4InvalidUserOrPassword, true,
                  {"release the held-back log-in", "transition 6 Invalid Auth from core"},
                  {kK4InvalidUserOrPassword}, kK4InvalidUserOrPassword},
        ErrorCase{"ServerDownFailsOver", kK4ServerUnreachable, true, {},
                  {kK4FailingOver, kK4ServerUnreachable}, kK4ServerUnreachable},
        ErrorCase{"ServerDownWithoutAConnectionWaits", kK4AuthTimeout, false,
                  {"transition 6 connection not valid, so going to unavailabe instead of trying next server"}, {}, 0},
        ErrorCase{"BriskTurnedOffWhileOnIsRecorded", kK4BriskTurnedOff, true, {},
                  {kK4BriskTurnedOff}, 0}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(SolvaneControllerTest, BriskTurnedOffEndsARunningSession) {
    Bench b;
    // The server's switch-off reached the client's status.
    b.Edit()->m_BriskServerEnabled = 0;
    b.prefetch.completeOnRun = false;
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    b.trace.Clear();
    b.Event(EngineEvent::Error, uintptr_t(kK4BriskTurnedOff));
    EXPECT_EQ((std::vector<std::string>{"error 48 clockdial failed due to brisk error", "prefetch stop", "dialer 35"}),
              b.trace.Lines());
    EXPECT_EQ(kK4BriskTurnedOff, b.core.LastErrorRow());
    b.controller.OnClockDialComplete();
    b.trace.Clear();
    b.Event(EngineEvent::Error, uintptr_t(kK4BriskTurnedOff));  // outside a session: only kept
    EXPECT_TRUE(b.trace.Lines().empty());
}

TEST(SolvaneControllerTest, TheLastServerFailingBeforeAnyLogInProbesTheFirstAndDisables) {
    Bench b;
    b.Reach(AS_Connected);
    b.core.SetLastErrorRow(kK4ServerUnreachable);
    b.Edit()->m_ProxyAddresses = {{"qz1.example", 80}};
    EXPECT_TRUE(b.core.FailoverToNextServer());
    EXPECT_EQ(std::vector<std::string>{"transition 6 All QZ servers tried"}, b.trace.Lines());
    EXPECT_EQ((std::vector<std::string>{ManagerTest::Report(kK4AllServersFailed), "firewall probe qz1.example:80"}),
              b.ErrorEdges());
    EXPECT_EQ(1u, b.engine.flags.closeTunnel);
    b.Forget();
    EXPECT_FALSE(b.core.FailoverToNextServer());  // past the end: nothing more
    EXPECT_TRUE(b.trace.Lines().empty());
    EXPECT_TRUE(b.manager.trace.empty());
}

// What a session logs and reports of its items carries no url's query: session
// tokens live there.
TEST(SolvaneControllerTest, PrefetchUrlsAreLoggedAndReportedWithoutTheirQueries) {
    Bench b;
    b.prefetch.failingUrls = {"http://fail.example/p?sid=SECRET1"};
    b.controller.OnRasClock();
    b.Event(EngineEvent::Authenticated);
    PrefetchItem item{"http://start.example/next?token=SECRET2", "", 0, kItemInProgress, 3, 0};
    b.clockDial.OnItemStarted(item);
    b.clockDial.OnItemError(12, item, "Navigation failure (0x194) in frame () for url (http://f.example/?k=SECRET3)");
    b.clockDial.OnError(13, "t^url;url^http://g.example/?SECRET4", "message");
    bool logged = false;
    for (const std::string& line : b.logs.Lines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        logged = logged || line.find("http://start.example/next?(13 bytes)") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    int reports = 0;
    for (const std::string& line : b.trace.Lines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        reports += line.rfind("error ", 0) == 0;
    }
    EXPECT_EQ(3, reports);  // two item errors and the manifest error
}

// A log-in manifest that cannot be read leaves its line in the log.
TEST(SolvaneControllerTest, AnUnreadableManifestIsLogged) {
    Bench b;
    b.component.LogIn("<ktl_prefetch_data>t^url;url^http://a.example/?sid=SECRET|t^notification</ktl_prefetch_data>");
    RunSession(b);
    int lines = 0;
    for (const std::string& line : b.logs.Lines()) {
        if (line.rfind("Failed to parse t^notification, error = Could not find required field [type]", 0) == 0) ++lines;
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
    EXPECT_GE(lines, 1);
}

// The server bounds one item's time; its value is kept within sensible limits.
TEST(SolvaneControllerTest, TheItemTimeOutComesFromTheServerWithinBounds) {
    const std::pair<const char*, uint32_t> cases[] = {{nullptr, 0}, {"45", 45}, {"2", 10}, {"99999", 3600},
                                                      {"0", 0},     {"-5", 0},  {"x", 0}};
    for (const auto& c : cases) {
        Bench b;
        if (c.first) b.component.properties["prefetch_item_timeout"] = c.first;
        b.prefetch.itemTimeout = 77;
        RunSession(b);
        EXPECT_EQ(c.second, b.prefetch.itemTimeout) << (c.first ? c.first : "missing");
    }
}

}  // namespace
