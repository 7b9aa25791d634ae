// The Solvane manager's own state entries, engine start and proxy rules on the
// fake engine with the plain manager's recording stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "SolvaneStandIns.h"
#include "client/ManagerBench.h"
#include "client/solvane/DialerMode.h"

namespace {

struct SolvaneBench : ManagerTest::Bench {
    SolvaneTest::Trace solvaneTrace;
    SolvaneTest::RecordingComponent solvaneComponent{solvaneTrace, component};
    SolvaneTest::TestDialer dialer{solvaneTrace};
    SolvaneTest::TestPrefetch prefetch{solvaneTrace};
    SolvaneTest::TestSolvaneUi solvaneUi{solvaneTrace};
    DialerMode* mode = nullptr;  // the dialer's mode of the manager below
    AcceleratorManager solvane{{facade, ui, component, proxy, mail, ManagerTest::ScriptedMachine::Calls()},
                               record,
                               pending,
                               DialerMode::Maker({solvaneComponent, dialer, prefetch, solvaneUi, nullptr, nullptr},
                                                 &mode)};
    SessionState& session = solvane.Core().Session();

    // What the engine reports, as the dialer's mode's manager hears it.
    void DialerEvent(EngineEvent::Kind kind) {
        EngineEvent event;
        event.kind = kind;
        solvane.OnEngineEvent(event);
    }

    // The log-in data the proxy rules ask for.
    void StoreAuthData() {
        solvaneComponent.properties = {{"usrid", "user"}, {"qzips_user", "primary.example:80"},
                                       {"authtoken_user", "token"}};
    }

    // Running on a named dial-up connection, logged in, the browsers pointed at the program.
    bool AuthenticatedOnDialUp() {
        Setup(ManagerTest::Running);
        AcceleratorParams logIn;
        pending.Take(logIn);  // the log-in's record came into force with its enable
        StoreAuthData();
        Edit()->m_Connection = "Dial-up";
        return solvane.Core().Transition(AS_Authenticated, "test");
    }
};

TEST(SolvaneManagerTest, TransitionToTheCurrentStateDoesNothing) {
    SolvaneBench b;
    b.Setup(ManagerTest::InitialisedIdle);
    EXPECT_TRUE(b.solvane.Core().Transition(AS_Unavailable, nullptr));
    EXPECT_TRUE(b.trace.empty());
    EXPECT_FALSE(b.solvane.Core().Transition(12, "no such state"));
}

TEST(SolvaneManagerTest, ConnectedWithATokenOpensTheTunnelThroughTheSessionFlags) {
    SolvaneBench b;
    b.Setup(ManagerTest::InitialisedIdle);
    EXPECT_TRUE(b.solvane.Core().Transition(AS_Connected, "test"));
    EXPECT_EQ(AS_Connected, b.solvane.Core().GetState());
    EXPECT_EQ(1u, b.engine.flags.connectionStatus);
    EXPECT_EQ(0u, b.engine.flags.closeTunnel);
    EXPECT_TRUE(ManagerTest::Has(b.trace, "engine.setServerHost(primary.example)"));
    EXPECT_TRUE(ManagerTest::Has(b.trace, "ui.ShowConnected"));
    // The engine's HTTP thread is never stopped: unavailable only closes the tunnel.
    EXPECT_TRUE(b.solvane.Core().Transition(AS_Unavailable, "test"));
    EXPECT_EQ(1u, b.engine.flags.closeTunnel);
    EXPECT_FALSE(ManagerTest::Has(b.trace, "engine.stopHttpThread"));
}

TEST(SolvaneManagerTest, EngineStartCarriesTheSessionFlags) {
    SolvaneBench b;
    b.session.dialOnDemand = true;
    b.session.clockDial = false;
    DialerSession& session = b.mode->Session();
    session.authStatus = 0;
    session.connectionStatus = 2;
    session.closeTunnel = 1;
    EXPECT_EQ(kK4NoError, b.solvane.Mode().InitCore().GetRow());
    // Only in the dialer's mode does the engine turn changed flags into its events.
    EXPECT_EQ(1, b.engine.config.solvaneMode);
    EXPECT_EQ(1u, b.engine.flags.dialOnDemand);
    EXPECT_EQ(0u, b.engine.flags.clockDial);
    EXPECT_EQ(0u, b.engine.flags.authStatus);
    EXPECT_EQ(2u, b.engine.flags.connectionStatus);
    EXPECT_EQ(1u, b.engine.flags.closeTunnel);
}

TEST(SolvaneManagerTest, ProxyStandsOnlyWhereTheDialerNeedsIt) {
    SolvaneBench b;
    b.Setup(ManagerTest::InitialisedIdle);
    EXPECT_FALSE(b.mode->Proxy().SetProxySettings(false));  // no log-in data yet
    b.StoreAuthData();
    b.solvane.Core().Transition(AS_Disconnected, "test");
    b.Forget();
    EXPECT_FALSE(b.mode->Proxy().SetProxySettings(false));  // disconnected with a connection
    EXPECT_FALSE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
    b.session.dialOnDemand = false;
    EXPECT_FALSE(b.mode->Proxy().SetProxySettings(true));  // no dial on demand
    b.session.dialOnDemand = true;
    EXPECT_TRUE(b.solvane.Mode().Operations().EnableDialOnDemand());
    EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
    b.Forget();
    EXPECT_TRUE(b.mode->Proxy().SetProxySettings(true));  // already set: nothing again
    EXPECT_FALSE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
    b.solvaneComponent.properties["conntype"] = "203";
    EXPECT_FALSE(b.mode->Proxy().SetProxySettings(true));  // a LAN: taken back
    EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.DisableLanProxy"));
}

// The launcher handed over a LAN ("conntype" 203); the dial-up's start writes its
// own connection type, and the rules for a disconnected line read that one back:
// with dial on demand the browsers stay pointed at the program.
TEST(SolvaneManagerTest, TheDialUpsConnectionTypeIsTheOneTheProxyRulesRead) {
    SolvaneBench b;
    b.Setup(ManagerTest::InitialisedIdle);
    b.StoreAuthData();
    b.solvaneComponent.properties["conntype"] = "203";
    b.mode->Solvane().OnRasStarted();
    EXPECT_EQ(b.solvaneComponent.properties["conntype"], "202");
    b.solvane.Core().Transition(AS_Disconnected, "test");
    b.Forget();
    b.session.dialOnDemand = true;
    EXPECT_TRUE(b.mode->Proxy().SetProxySettings(true));
    EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
}

// Every way the dialer's mode takes the browsers' proxy back puts back the
// user's settings of the connection and of the LAN, and the way back points the
// browsers at the program again.
TEST(SolvaneManagerTest, ProxyTakenBackIsAppliedAgainOnTheWayBack) {
    struct Case {
        const char* name;
        void (*off)(AcceleratorManager&);
        void (*on)(AcceleratorManager&);
    };
    const Case cases[] = {
        {"acceleration off and on from the menu", [](AcceleratorManager& m) { m.UserDisable(); },
         [](AcceleratorManager& m) { m.UserEnable(); }},
        {"an error and its recovery", [](AcceleratorManager& m) { m.Core().Transition(AS_Unavailable, "test"); },
         [](AcceleratorManager& m) { m.Core().Transition(AS_Authenticated, "test"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolvaneBench b;
        EXPECT_TRUE(b.AuthenticatedOnDialUp());
        // The LAN first, then the connection; taken back in the reverse order.
        auto lanOn = std::find(b.trace.begin(), b.trace.end(), "proxy.EnableLanProxy");
        auto connectionOn = std::find(b.trace.begin(), b.trace.end(), "proxy.EnableBrowserProxy(Dial-up)");
        ASSERT_NE(connectionOn, b.trace.end());
        EXPECT_LT(lanOn, connectionOn);
        b.Forget();
        c.off(b.solvane);
        auto lan = std::find(b.trace.begin(), b.trace.end(), "proxy.DisableLanProxy");
        auto connection = std::find(b.trace.begin(), b.trace.end(), "proxy.DisableBrowserProxy");
        ASSERT_NE(lan, b.trace.end());
        ASSERT_NE(connection, b.trace.end());
        EXPECT_LT(connection, lan);
        b.Forget();
        c.on(b.solvane);
        EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.EnableBrowserProxy(Dial-up)"));
        EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
    }
}

// The engine's report of a log-in it finished just before the tunnel was closed
// reaches the manager after the close: acceleration stays off and the user's
// settings stay in place.
TEST(SolvaneManagerTest, ALogInReportedAfterTheTunnelWasClosedLeavesItClosed) {
    struct Case {
        const char* name;
        void (*off)(AcceleratorManager&);
        int32_t state;
    };
    const Case cases[] = {
        {"acceleration off from the menu", [](AcceleratorManager& m) { m.UserDisable(); }, AS_ServiceDisabled},
        {"an error", [](AcceleratorManager& m) { m.Core().Transition(AS_Unavailable, "test"); }, AS_Unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolvaneBench b;
        EXPECT_TRUE(b.AuthenticatedOnDialUp());
        c.off(b.solvane);
        ASSERT_TRUE(ManagerTest::Has(b.trace, "proxy.DisableLanProxy"));
        b.Forget();
        b.DialerEvent(EngineEvent::Authenticated);
        EXPECT_EQ(c.state, b.solvane.Core().GetState());
        EXPECT_FALSE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
        EXPECT_FALSE(ManagerTest::Has(b.trace, "proxy.EnableBrowserProxy(Dial-up)"));
        EXPECT_EQ(1u, b.engine.flags.closeTunnel);
        // The way back is still the user's: the menu's enable points the browsers at us again.
        b.solvane.UserEnable();
        EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.EnableLanProxy"));
        EXPECT_EQ(0u, b.engine.flags.closeTunnel);
    }
}

TEST(SolvaneManagerTest, NothingAppliedNothingTakenBack) {
    SolvaneBench b;
    b.Setup(ManagerTest::Running);
    EXPECT_TRUE(b.mode->Proxy().DisableProxySettings());
    EXPECT_TRUE(b.trace.empty());
}

// The exit stops the engine's HTTP thread first, so that the engine's shutdown
// (which closes the object store and the cache) is not refused.
TEST(SolvaneManagerTest, ExitStopsTheHttpThreadAndShutsTheEngineDown) {
    SolvaneBench b;
    EXPECT_TRUE(b.AuthenticatedOnDialUp());
    b.Forget();
    b.solvane.ExternalShutdown();
    auto stop = std::find(b.trace.begin(), b.trace.end(), "engine.stopHttpThread");
    auto shutdown = std::find(b.trace.begin(), b.trace.end(), "engine.shutdown");
    ASSERT_NE(stop, b.trace.end());
    ASSERT_NE(shutdown, b.trace.end());
    EXPECT_LT(stop, shutdown);
    EXPECT_FALSE(b.engine.running);
    EXPECT_FALSE(b.engine.initialised);
    EXPECT_FALSE(b.facade.IsInitialised());
    EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.DisableBrowserProxy"));
    EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.DisableLanProxy"));
    EXPECT_TRUE(ManagerTest::QuitPosted());
}

}  // namespace

namespace {

// A log-in in the dialer's mode hands over a record with the server's new
// settings; the enable that follows puts them in force in the same run: the
// browsers' bypass list, Brisk, the compression ratios, the notifier's content
// lifetime and the pop-up switch. What the user set meanwhile stays.
TEST(SolvaneManagerTest, ALogInsRecordTakesEffectOnItsEnable) {
    SolvaneBench b;
    ASSERT_TRUE(b.AuthenticatedOnDialUp());
    b.Edit()->m_ImageQuality = 5;
    b.solvane.Core().Settings().CopyParamsToUi();
    b.ui.settings.m_ImageQuality = 1;  // the user's choice since the start
    AcceleratorParams fresh = b.Params();
    fresh.m_ImageQuality = 5;  // as the store had it at the start
    fresh.m_ExclusionList = {"login.example"};
    fresh.m_BriskServerEnabled = 0;
    fresh.m_CompressionRatios = {{1, 9.5}};
    fresh.m_ClockDialContentLifetime = 600;
    fresh.m_PbSts = 0;
    b.pending.Put(fresh);
    b.Forget();
    b.solvane.ExternalEnable(false);

    EXPECT_TRUE(ManagerTest::Has(b.trace, "proxy.UpdateExclusions(Dial-up)"));
    EXPECT_NE(std::find(b.proxy.exclusions.begin(), b.proxy.exclusions.end(), "login.example"),
              b.proxy.exclusions.end());
    EXPECT_TRUE(ManagerTest::Has(b.trace, "engine.setBriskEnabled(0)")) << "the server's Brisk switch";
    EXPECT_EQ(b.solvane.Core().Counters().GetCompressionRatio(), 9.5);
    EXPECT_FALSE(b.solvane.Core().Settings().IsPopupBlockerOn());
    EXPECT_EQ(b.Params().m_ClockDialContentLifetime, 600);
    EXPECT_EQ(b.Params().m_ImageQuality, 1) << "the user's own setting";
    EXPECT_EQ(b.engine.imageQuality, 1u);
    EXPECT_FALSE(b.pending.IsWaiting()) << "adopted once";
}

// The dialer's switches are the session's: a log-in's record coming into force,
// whoever the user, leaves them as the dialer last set them.
TEST(SolvaneManagerTest, ALogInsRecordLeavesTheSessionsSwitches) {
    for (const char* user : {"user", "ann"}) {
        SCOPED_TRACE(user);
        SolvaneBench b;
        ASSERT_TRUE(b.AuthenticatedOnDialUp());
        b.mode->Solvane().OnDodOff();
        b.mode->Solvane().OnClockDialOn();
        AcceleratorParams fresh = b.Params();
        fresh.m_UserName = user;
        fresh.m_Dod = 1;  // as the store has them
        fresh.m_ClockDial = 0;
        b.pending.Put(fresh);
        b.solvane.ExternalEnable(false);
        ASSERT_FALSE(b.pending.IsWaiting());
        EXPECT_FALSE(b.session.dialOnDemand);
        EXPECT_TRUE(b.session.clockDial);
        EXPECT_EQ(b.engine.flags.dialOnDemand, 0u);
    }
}

// What the dialer and a log-in change reaches the other threads at once: the
// session's switches, and the record in force's published copy.
TEST(SolvaneManagerTest, TheDialersChangesArePublished) {
    SolvaneBench b;
    b.Setup(ManagerTest::InitialisedIdle);
    SolvaneController& dialer = b.mode->Solvane();
    // The dialer's switches are the session's, which the statistics thread reads as they change.
    const struct {
        const char* name;
        void (SolvaneController::*event)();
        std::atomic<bool> SessionState::*flag;
        bool value;
    } cases[] = {
        {"dod off", &SolvaneController::OnDodOff, &SessionState::dialOnDemand, false},
        {"dod on", &SolvaneController::OnDodOn, &SessionState::dialOnDemand, true},
        {"clock dial off", &SolvaneController::OnClockDialOff, &SessionState::clockDial, false},
        {"clock dial on", &SolvaneController::OnClockDialOn, &SessionState::clockDial, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (dialer.*c.event)();
        EXPECT_EQ(bool(b.session.*c.flag), c.value);
    }

    b.solvaneComponent.user = "newcomer";
    b.solvaneComponent.password = "pw";
    b.component.collected.m_UserName = "newcomer";  // the store after the credentials
    dialer.OnUsernameAndPassword();
    EXPECT_EQ(b.record.Published().Get()->m_UserName, "newcomer");

    AcceleratorParams none;
    b.pending.Take(none);  // no log-in's record waits: only the token comes
    b.solvaneComponent.LogIn("<authtoken>token-newcomer</authtoken>");
    b.component.connectionValid = true;
    b.solvane.ExternalEnable(false);
    EXPECT_EQ(b.record.Published().Get()->m_AuthToken, "token-newcomer") << "the log-in's token";
}

}  // namespace

namespace {

// The dialer's mode points the LAN settings at the program as well: the user's
// applied exclusions reach both, once each (on a LAN the two are one).
TEST(SolvaneManagerTest, AppliedExclusionsReachTheConnectionAndTheLan) {
    const struct {
        const char* connection;
        ManagerTest::Trace updates;
    } cases[] = {{"Dial-up", {"proxy.UpdateExclusions(Dial-up)", "proxy.UpdateExclusions()"}},
                 {"", {"proxy.UpdateExclusions()"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        SolvaneBench b;
        ASSERT_TRUE(b.AuthenticatedOnDialUp());
        b.Edit()->m_Connection = c.connection;
        b.solvane.Core().Settings().CopyParamsToUi();
        b.ui.settings.m_UserExclusionList = {"new.example"};
        b.Forget();
        b.solvane.ApplySettings();
        ManagerTest::Trace updates;
        for (const std::string& call : b.trace)
            if (call.rfind("proxy.UpdateExclusions", 0) == 0) updates.push_back(call);
        EXPECT_EQ(updates, c.updates);
        EXPECT_NE(std::find(b.proxy.exclusions.begin(), b.proxy.exclusions.end(), "new.example"),
                  b.proxy.exclusions.end());
    }
}

}  // namespace
