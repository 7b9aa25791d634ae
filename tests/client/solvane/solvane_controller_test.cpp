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
    b.host.state = c.state;
    (b.controller.*c.event)();
    EXPECT_EQ(c.expected, b.trace.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Events, SolvaneEventTest,
    testing::Values(
        EventCase{"RasStartedAcknowledges", 5, &SolvaneController::OnRasStarted,
                  {"put conntype=202", "transition 9 Ras connection started", "proxy 0", "dialer 44"}},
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
    EXPECT_EQ("Provider", b.host.record->m_Connection);
}

TEST(SolvaneControllerTest, RasDisconnectClosesTheTunnelAndRasFailedMarksTheConnection) {
    Bench b;
    b.host.state = 4;
    b.controller.Session().connectionStatus = 1;
    b.controller.OnRasDisconnect();
    EXPECT_EQ(1, b.controller.Session().closeTunnel);
    EXPECT_EQ(0, b.controller.Session().connectionStatus);
    EXPECT_EQ(1u, b.host.engine.flags.closeTunnel);
    b.controller.OnRasFailed();
    EXPECT_EQ(2, b.controller.Session().connectionStatus);
    EXPECT_EQ(2u, b.host.engine.flags.connectionStatus);
}

TEST(SolvaneControllerTest, DialRequestInSaaModeIsNotForwarded) {
    Bench b;
    b.component.saa = true;
    b.controller.OnDialRequest();
    EXPECT_FALSE(b.trace.Has("dialer 34"));
    EXPECT_TRUE(b.logs.Logged("Core requested to dial in SAA mode, do nothing..."));
}

TEST(SolvaneControllerTest, EveryHandlerIsBracketedByItsScope) {
    Bench b;
    b.controller.OnDodOn();
    EXPECT_EQ((std::vector<std::string>{"solvane - Entering dod on", "solvane - Leaving dod on"}),
              b.logs.Lines());
    EXPECT_TRUE(b.host.session.dialOnDemand);
    EXPECT_EQ(1u, b.host.engine.flags.dialOnDemand);
    b.controller.OnDodOff();
    EXPECT_FALSE(b.host.session.dialOnDemand);
    EXPECT_EQ(0u, b.host.engine.flags.dialOnDemand);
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

TEST(SolvaneControllerTest, NewCredentialsAreStoredOnceAndTheProxyAppliedEachTime) {
    Bench b;
    b.component.user = "alice";
    b.component.password = "s3cret";
    b.controller.OnUsernameAndPassword();
    b.controller.OnUsernameAndPassword();
    EXPECT_EQ((std::vector<std::string>{"credentials alice s3cret", "new user params alice", "proxy 0", "proxy 0"}),
              b.trace.Lines());
    EXPECT_EQ("alice", b.host.record->m_UserName);
    EXPECT_EQ("s3cret", b.host.record->m_Password);
}

TEST(SolvaneControllerTest, ClockDialOnTurnsBriskOnWhenTheUserHadItOff) {
    Bench b;
    b.host.session.clockDial = false;
    RecordInForce::Change(b.host.record)->m_BriskUserEnabled = 0;  // the server allows Brisk, the user turned it off
    b.controller.OnClockDialOn();
    EXPECT_EQ(std::vector<std::string>{"force brisk on"}, b.trace.Lines());
    EXPECT_EQ(1u, b.host.engine.flags.clockDial);
    b.controller.OnClockDialOff();
    EXPECT_EQ(0u, b.host.engine.flags.clockDial);
    EXPECT_FALSE(b.host.session.clockDial);
}

// One whole session: RAS clock, the log-in, the prefetch, its completion.
void RunSession(Bench& b) {
    b.controller.OnRasClock();
    b.controller.OnAuthenticated();
    b.controller.OnClockDialComplete();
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
    EXPECT_EQ(3u, b.host.engine.imageQuality) << "the quality before the session, again";
    EXPECT_FALSE(b.controller.IsClockDialSession());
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
    b.host.engine.trace = &engineTrace;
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
    b.controller.OnAuthenticated();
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
    b.controller.OnAuthenticated();
    b.trace.Clear();
    b.controller.OnClockDialTimeout();
    EXPECT_TRUE(b.trace.Lines().empty());
}

TEST(SolvaneControllerTest, TimeOutStopsARunningSessionAndKeepsWhatItGot) {
    Bench b;
    b.prefetch.completeOnRun = false;
    b.controller.OnRasClock();
    b.controller.OnAuthenticated();
    b.trace.Clear();
    b.prefetch.status = 1;
    b.controller.OnClockDialTimeout();
    EXPECT_EQ((std::vector<std::string>{"prefetch stop",
                                        "summary 2 http://mail.example/ http://start.example/ [http://home.example/]",
                                        "last prefetch 1"}),
              b.trace.Lines());
}

TEST(SolvaneControllerTest, EventsDuringTheEnginesStopWaitTheirTurn) {
    Bench b;
    b.prefetch.completeOnRun = false;
    b.controller.OnRasClock();
    b.controller.OnAuthenticated();
    b.trace.Clear();
    // The disconnect arrives while the time-out handler waits for the engine.
    b.prefetch.duringStop = [&b] {
        b.prefetch.duringStop = nullptr;
        b.controller.OnRasDisconnect();
    };
    b.controller.OnClockDialTimeout();
    std::vector<std::string> lines = b.trace.Lines();
    ASSERT_FALSE(lines.empty());
    int summary = b.trace.Index("last prefetch 1");
    int disconnected = b.trace.Index("dialer 33");
    EXPECT_GE(summary, 0);
    EXPECT_GT(disconnected, summary);
    EXPECT_EQ(1, b.trace.Count("prefetch stop"));
}

TEST(SolvaneControllerTest, RasDisconnectDuringASessionEndsIt) {
    Bench b;
    b.prefetch.completeOnRun = false;
    b.host.state = 4;
    b.controller.OnRasClock();
    b.controller.OnAuthenticated();
    PrefetchItem item{"http://start.example/", "", kItemRoot, kItemInProgress, 1, 0};
    b.controller.OnItemStarted(item);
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
    b.host.engine.trace = &engineTrace;
    b.controller.OnAuthenticated();
    EXPECT_EQ(std::vector<std::string>{"transition 3 got authenticated signal from core"}, b.trace.Lines());
    EXPECT_EQ(std::vector<std::string>{"engine.endOfflineMode"}, engineTrace);
}

TEST(SolvaneControllerTest, StartUpShowsTheLastSuccessfulSessionOnce) {
    Bench b;
    RecordInForce::Change(b.host.record)->m_ClockDialContentLifetime = 3600;
    EXPECT_FALSE(b.controller.ShowPrefetchNotification());
    // An earlier session's outcome and summary in the store.
    b.component.properties["lastprefetchstatus"] = "1";
    b.component.properties["lastprefetchstartpage"] = "http://start.example/";
    EXPECT_TRUE(b.controller.ShowPrefetchNotification());
    EXPECT_FALSE(b.controller.ShowPrefetchNotification());
    EXPECT_EQ((std::vector<std::string>{"notifier 3600 http://start.example/", "last prefetch 0"}), b.trace.Lines());
}

TEST(SolvaneControllerTest, WithoutTheComponentARasClockOnlyLogs) {
    Bench b;
    b.component.available = false;
    b.controller.OnRasClock();
    EXPECT_TRUE(b.trace.Lines().empty());
    EXPECT_FALSE(b.controller.IsClockDialSession());
    EXPECT_TRUE(b.logs.Logged("No K4 available to SolvaneAcceleratorManager::OnRasClock(). Prefetch session fails."));
}

TEST(SolvaneControllerTest, ExternalEnableWithoutAConnection) {
    for (int32_t state : {6, 5}) {
        Bench b;
        b.host.state = state;
        b.component.connectionValid = false;
        b.controller.ExternalEnable(false);
        std::vector<std::string> expected = {
            state == 6 ? "reconnect later" : "transition 6 tried to externally enable but not valid connection"};
        EXPECT_EQ(expected, b.trace.Lines()) << state;
        EXPECT_FALSE(b.controller.IsInitialAuthDone());
    }
}

TEST(SolvaneControllerTest, ExternalEnableHandsTheEngineTheLogInAndKeepsIt) {
    Bench b;
    std::vector<std::string> engineTrace;
    b.host.engine.trace = &engineTrace;
    b.host.state = 4;
    RecordInForce::Change(b.host.record)->m_UserName = "alice";
    b.controller.ExternalEnable(false);
    EXPECT_EQ((std::vector<std::string>{"resume time", "transition 4 Auth transaction successfull", "save properties"}),
              b.trace.Lines());
    EXPECT_TRUE(b.controller.IsInitialAuthDone());
    for (const char* call : {"engine.setServerHost(qz1.example)", "engine.setServerPort(8080)",
                             "engine.setPassword(tok-1)"})
        EXPECT_NE(engineTrace.end(), std::find(engineTrace.begin(), engineTrace.end(), call)) << call;
    EXPECT_EQ(1u, b.host.engine.flags.authStatus);
    EXPECT_EQ(1u, b.host.engine.flags.connectionStatus);
    EXPECT_EQ(2u, b.host.record->m_ProxyAddresses.size());
    EXPECT_EQ("tok-1", b.component.properties["authtoken_alice"]);
    EXPECT_EQ("qz1.example:8080;qz2.example:9090", b.component.properties["qzips_alice"]);
    EXPECT_FALSE(HasValidAuthData(b.component));  // "usrid" is not stored by the enable
    b.component.properties["usrid"] = "alice";
    EXPECT_TRUE(HasValidAuthData(b.component));
}

TEST(SolvaneControllerTest, ExternalEnableDuringAnIdleSessionStartsItsPrefetch) {
    Bench b;
    b.controller.SetInitialAuthDone();
    b.controller.OnRasClock();
    b.host.state = 3;
    b.trace.Clear();
    b.controller.ExternalEnable(false);
    EXPECT_EQ((std::vector<std::string>{"resume time", "post authenticated"}), b.trace.Lines());
    EXPECT_EQ(1u, b.host.engine.flags.clockDialSession);
}

TEST(SolvaneControllerTest, EnableAnswersWhatTheEngineDid) {
    Bench b;
    RecordInForce::Change(b.host.record)->m_ProxyAddresses = {{"qz1.example", 8080}};
    b.host.engine.initialised = false;  // the engine refuses every setting
    EXPECT_FALSE(b.controller.Enable());
    EXPECT_FALSE(b.host.lastEnableResult);
    b.host.engine.initialised = true;
    EXPECT_TRUE(b.controller.Enable());
    EXPECT_TRUE(b.host.lastEnableResult);
    EXPECT_EQ(1, b.controller.Session().connectionStatus);
    EXPECT_EQ(0u, b.host.engine.flags.closeTunnel);
    EXPECT_TRUE(b.controller.Disable());
    EXPECT_EQ(1u, b.host.engine.flags.closeTunnel);
    EXPECT_EQ(std::vector<std::string>{"proxy off"}, b.trace.Lines());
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
    DialerSession& session = b.controller.Session();
    session.authStatus = session.connectionStatus = 1;
    session.closeTunnel = 1;
    b.controller.InitializeParams();
    EXPECT_EQ(0, session.authStatus + session.connectionStatus + session.closeTunnel);
}

struct ErrorCase {
    const char* name;
    int32_t row;
    bool connectionValid;
    std::vector<std::string> expected;
};

class SolvaneErrorTest : public testing::TestWithParam<ErrorCase> {};

// Three servers, the first in use, the manager logged in before.
TEST_P(SolvaneErrorTest, TraceOfTheError) {
    const ErrorCase& c = GetParam();
    Bench b;
    b.host.state = 3;
    b.host.lastError = kK4CoreStarted;
    b.host.onSeconds = 10;
    RecordInForce::Change(b.host.record)->m_ProxyAddresses = {
        {"qz1.example", 80}, {"qz2.example", 81}, {"qz3.example", 82}};
    b.component.connectionValid = c.connectionValid;
    b.host.engine.briskActive = false;  // as the engine reports once the server turned Brisk off
    b.controller.ReportError(K4Error(c.row));
    EXPECT_EQ(c.expected, b.trace.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SolvaneErrorTest,
    testing::Values(
        ErrorCase{"NoErrorIsNothing", kK4NoError, true, {}},
        ErrorCase{"InvalidLogInReleasesTheHeldAuth", kK4InvalidUserOrPassword, true,
                  {"release the held-back log-in", "transition 6 Invalid Auth from core", "record error 12",
                   "notify error 12", "show error 12 after 2"}},
        ErrorCase{"ServerDownFailsOver", kK4ServerUnreachable, true,
                  {"record error 40", "record error 7", "notify error 7", "show error 7 after 2"}},
        ErrorCase{"ServerDownWithoutAConnectionWaits", kK4AuthTimeout, false,
                  {"transition 6 connection not valid, so going to unavailabe instead of trying next server"}},
        ErrorCase{"BriskTurnedOffWhileOnIsRecorded", kK4BriskTurnedOff, true,
                  {"record error 28", "notify error 28"}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(SolvaneControllerTest, BriskTurnedOffEndsARunningSession) {
    Bench b;
    // The server's switch-off reached the client's status.
    RecordInForce::Change(b.host.record)->m_BriskUserEnabled = 0;
    b.prefetch.completeOnRun = false;
    b.controller.OnRasClock();
    b.controller.OnAuthenticated();
    b.trace.Clear();
    b.controller.ReportError(K4Error(kK4BriskTurnedOff));
    EXPECT_EQ((std::vector<std::string>{"error 48 clockdial failed due to brisk error", "prefetch stop", "dialer 35"}),
              b.trace.Lines());
    EXPECT_EQ(kK4BriskTurnedOff, b.host.lastError);
    b.controller.OnClockDialComplete();
    b.trace.Clear();
    b.controller.ReportError(K4Error(kK4BriskTurnedOff));  // outside a session: only kept
    EXPECT_TRUE(b.trace.Lines().empty());
}

TEST(SolvaneControllerTest, TheLastServerFailingBeforeAnyLogInProbesTheFirstAndDisables) {
    Bench b;
    b.host.state = 4;
    b.host.lastError = kK4ServerUnreachable;
    RecordInForce::Change(b.host.record)->m_ProxyAddresses = {{"qz1.example", 80}};
    EXPECT_TRUE(b.controller.FailoverToNextServer());
    EXPECT_EQ((std::vector<std::string>{"record error 41", "transition 6 All QZ servers tried",
                                        "firewall probe qz1.example:80", "proxy off"}),
              b.trace.Lines());
    EXPECT_EQ(1u, b.host.engine.flags.closeTunnel);
    b.trace.Clear();
    EXPECT_FALSE(b.controller.FailoverToNextServer());  // past the end: nothing more
    EXPECT_TRUE(b.trace.Lines().empty());
}

// What a session logs and reports of its items carries no url's query: session
// tokens live there.
TEST(SolvaneControllerTest, PrefetchUrlsAreLoggedAndReportedWithoutTheirQueries) {
    Bench b;
    b.prefetch.failingUrls = {"http://fail.example/p?sid=SECRET1"};
    b.controller.OnRasClock();
    b.controller.OnAuthenticated();
    PrefetchItem item{"http://start.example/next?token=SECRET2", "", 0, kItemInProgress, 3, 0};
    b.controller.OnItemStarted(item);
    b.controller.OnItemError(12, item, "Navigation failure (0x194) in frame () for url (http://f.example/?k=SECRET3)");
    b.controller.OnError(13, "t^url;url^http://g.example/?SECRET4", "message");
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
