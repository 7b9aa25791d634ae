// What a log-in leaves in the property store reaches the dialer's mode through
// the component's services: the servers and the token go to the engine and are
// kept for the user, the clock-dial values shape the session, and a store without
// a token hands on no invented one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SolvaneStandIns.h"

using namespace SolvaneTest;

namespace {

struct Bench : ControllerBench {
    std::vector<std::string> engineTrace;

    Bench() {
        Reach(AS_Connected);
        engine.trace = &engineTrace;
        WaitingLogIn("token");
    }
    // The log-in's record, carol's, waits for the enable.
    void WaitingLogIn(const char* token) {
        AcceleratorParams logIn = ManagerTest::TwoServerParams();
        logIn.m_UserName = "carol";
        logIn.m_AuthToken = token;
        manager.pending.Put(logIn);
    }
    bool EngineGot(const std::string& call) const {
        return std::find(engineTrace.begin(), engineTrace.end(), call) != engineTrace.end();
    }
};

TEST(SolvaneLogInValues, TheLogInsServersAndTokenReachTheEngineAndAreKeptForTheUser) {
    Bench b;
    b.component.LogIn("<qzips>s1.example:81;s2.example:82</qzips><authtoken>t-7</authtoken>");
    b.mode->ExternalEnable(false);
    for (const char* call : {"engine.setServerHost(s1.example)", "engine.setServerPort(81)", "engine.setPassword(t-7)"})
        EXPECT_TRUE(b.EngineGot(call)) << call;
    ASSERT_EQ(b.Params().m_ProxyAddresses.size(), 2u);
    EXPECT_EQ(b.Params().m_ProxyAddresses[1].host, "s2.example");
    EXPECT_EQ(b.Params().m_ProxyAddresses[1].port, 82u);
    EXPECT_EQ(b.component.properties["authtoken_carol"], "t-7");
    EXPECT_EQ(b.component.properties["qzips_carol"], "s1.example:81;s2.example:82");
    b.component.properties["usrid"] = "carol";
    EXPECT_TRUE(HasValidAuthData(b.component));
}

TEST(SolvaneLogInValues, TheLogInsClockDialValuesShapeTheSession) {
    const struct {
        const char* what;
        const char* reply;
        std::vector<std::string> session;  // the trace after the authenticated transition
    } cases[] = {
        {"the session's length", "<clockdialtimeout>900</clockdialtimeout>",
         {"prefetch start 15 hidden", "prefetch run"}},
        {"no length: the default", "", {"prefetch start 40 hidden", "prefetch run"}},
        {"the server forbids the session",
         "<clockdial_allowed>0</clockdial_allowed><clockdialtimeout>900</clockdialtimeout>",
         {"error 48 clockdial disabled by server", "dialer 35"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.component.LogIn(c.reply);
        b.controller.OnRasClock();
        b.trace.Clear();
        b.Event(EngineEvent::Authenticated);
        std::vector<std::string> lines = b.trace.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "transition 3 got authenticated signal from core");
        std::vector<std::string> session(lines.begin() + 1, lines.end());
        session.resize(std::min(session.size(), c.session.size()));
        EXPECT_EQ(session, c.session);
    }
}

// A store without a token: the engine keeps the token of the log-in's record (in
// force once the enable took it), and with none there the user is kept with no token, so the log-in data does not
// count as valid.
TEST(SolvaneLogInValues, AStoreWithoutATokenHandsOnNoInventedOne) {
    for (const char* recordToken : {"from-the-record", ""}) {
        SCOPED_TRACE(recordToken);
        Bench b;
        b.component.properties.erase("authtoken");
        b.WaitingLogIn(recordToken);
        b.mode->ExternalEnable(false);
        EXPECT_TRUE(b.EngineGot(std::string("engine.setPassword(") + recordToken + ")"));
        EXPECT_EQ(b.component.properties["authtoken_carol"], recordToken);
        b.component.properties["usrid"] = "carol";
        EXPECT_EQ(HasValidAuthData(b.component), *recordToken != 0);
    }
}

}  // namespace
