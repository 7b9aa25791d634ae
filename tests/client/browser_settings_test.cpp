#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientHooksCapture.h"
#include "ManagerStandIns.h"
#include "RegistryProbe.h"
#include "client/accelerator/RealLinks.h"
#include "client/browser/BrowserSettingsManager.h"
#include "support/TestSupport.h"

using ClientTest::ReadValues;
using ClientTest::Values;

namespace {

const char kIE[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char kMenuExt[] = "SOFTWARE\\Microsoft\\Internet Explorer\\MenuExt";

// The user's own LAN settings, as Internet Explorer's dialog leaves them.
const Values kUser = {
    {"ProxyEnable", "dword:1"},
    {"ProxyServer", "sz:http=user.example:8080"},
    {"ProxyOverride", "sz:*.corp.example;<local>"},
    {"AutoConfigURL", "sz:http://pac.example/proxy.pac"},
    {"EnableHttp1_1", "dword:1"},
    {"ProxyHttp1.1", "dword:0"},
    {"MaxConnectionsPer1_0Server", "dword:8"},
    {"MaxConnectionsPerServer", "dword:6"},
};

// The same with a proxy the user runs on this machine (a filter, a debugging proxy).
const Values kUserLoopback = [] {
    Values v = kUser;
    v["ProxyServer"] = "sz:http=127.0.0.1:8080";
    return v;
}();

// Only the values this code may touch, so that the whole key can be compared.
Values Managed(const Values& all) {
    Values out;
    for (const auto& v : all)
        if (kUser.count(v.first)) out.insert(v);
    return out;
}

void SetUser(const Values& values) {
    Values clear;
    for (const auto& v : kUser) clear[v.first] = "";
    ClientTest::WriteValues(HKEY_CURRENT_USER, kIE, clear);
    ClientTest::WriteValues(HKEY_CURRENT_USER, kIE, values);
}

Values IE() { return Managed(ReadValues(HKEY_CURRENT_USER, kIE)); }

class BrowserSettingsTest : public ::testing::Test {
protected:
    // The prefix's own settings come back at the end: other tests' WinInet clients take them.
    static Values& Before() {
        static Values before;
        return before;
    }
    static void SetUpTestSuite() { Before() = IE(); }
    static void TearDownTestSuite() { SetUser(Before()); }

    void SetUp() override {
        SetUser(kUser);
        m_manager.SetProxySettings("127.0.0.1:7931", {"a.example", "*.b.example"}, "", 1, 1, 0, 0);
    }
    void TearDown() override { ClientTest::DeleteTree(HKEY_CURRENT_USER, m_base); }

    std::string Saved(const std::string& suffix) const { return m_base + "\\UserBrowserSettings_" + suffix; }
    void CompareStandInWithTheRealSwitch(const Values& user);

    ClientTest::CapturedHooks m_hooks;
    std::string m_base = "SOFTWARE\\CorvantaTest\\" + TestSupport::UniqueName("bs");
    BrowserSettingsManager m_manager{m_base};
};

TEST_F(BrowserSettingsTest, EnableSetsOurProxyAndDisablePutsBackTheUsersExactValues) {
    ASSERT_TRUE(m_manager.EnableBrowserProxy(""));
    Values ours = IE();
    EXPECT_EQ(ours["ProxyEnable"], "dword:1");
    EXPECT_EQ(ours["ProxyServer"], "sz:http=127.0.0.1:7931");
    EXPECT_EQ(ours["ProxyOverride"], "sz:a.example;*.b.example;<local>");
    EXPECT_EQ(ours.count("AutoConfigURL"), 0u);
    EXPECT_EQ(ours["ProxyHttp1.1"], "dword:1");
    EXPECT_EQ(ours.count("MaxConnectionsPerServer"), 0u) << "a limit of 0 is removed, not written";

    Values saved = ReadValues(HKEY_CURRENT_USER, Saved("LAN"));
    EXPECT_EQ(saved["HTTPProxyAddress"], "sz:http=user.example:8080");
    EXPECT_EQ(saved["HTTPProxyExclusionList"], "sz:*.corp.example;<local>");
    EXPECT_EQ(saved["PacFileAddress"], "sz:http://pac.example/proxy.pac");
    EXPECT_EQ(saved["ConnectionName"], "sz:");
    EXPECT_EQ(saved["ProxyBOOL"], "dword:1");
    EXPECT_EQ(saved["MaxConnections11DWORD"], "dword:6");
    EXPECT_EQ(saved.size(), 13u);

    ASSERT_TRUE(m_manager.DisableBrowserProxy());
    EXPECT_EQ(IE(), kUser);
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
}

TEST_F(BrowserSettingsTest, ASecondEnableKeepsTheUsersSavedCopy) {
    ASSERT_TRUE(m_manager.EnableBrowserProxy(""));
    ASSERT_TRUE(m_manager.EnableBrowserProxy(""));
    EXPECT_EQ(ReadValues(HKEY_CURRENT_USER, Saved("LAN"))["HTTPProxyAddress"], "sz:http=user.example:8080");
    ASSERT_TRUE(m_manager.DisableBrowserProxy());
    EXPECT_EQ(IE(), kUser);
}

TEST_F(BrowserSettingsTest, DisableWithoutASavedCopyChangesNothing) {
    EXPECT_FALSE(m_manager.DisableBrowserProxy());
    EXPECT_TRUE(m_hooks.Logged("No User proxies to be loaded"));
    EXPECT_EQ(IE(), kUser);
}

// The manager tests' proxy stand-in beside the real switch: the same calls get the
// same answers and leave the browsers pointed alike, a lost saved copy included,
// for a user's own proxy elsewhere and on loopback. The stand-in begins each run
// with the user's own settings in place and has them back at each put-back: so
// does the real switch, also in a run that follows a killed one (on another port)
// and the start's walk over what it left.
TEST_F(BrowserSettingsTest, TheManagersStandInAnswersAsTheRealSwitch) {
    for (bool afterAKill : {false, true}) {
        for (const Values& user : {kUser, kUserLoopback}) {
            SCOPED_TRACE(user.at("ProxyServer") + (afterAKill ? ", after a killed run" : ""));
            SetUser(user);
            if (afterAKill) {
                BrowserSettingsManager killed(m_base);
                killed.SetProxySettings("127.0.0.1:7902", {}, "", 1, 1, 0, 0);
                ASSERT_TRUE(killed.EnableBrowserProxy(""));
                EXPECT_EQ(BrowserSettingsManager(m_base).RestoreLeftoverSettings(), 1) << "the start's walk";
            }
            CompareStandInWithTheRealSwitch(user);
        }
    }
}

void BrowserSettingsTest::CompareStandInWithTheRealSwitch(const Values& user) {
    BrowserProxySwitch real(m_base);
    ManagerTest::Trace trace;
    ManagerTest::RecordingProxy standIn(trace);
    auto pointed = [] {
        Values ie = IE();
        return ie["ProxyEnable"] == "dword:1" && ie["ProxyServer"] == "sz:http=127.0.0.1:7931";
    };
    const struct {
        const char* name;
        std::function<bool(ProxySwitch&)> call;
    } steps[] = {
        {"put back before any enable", [](ProxySwitch& p) { return p.DisableBrowserProxy(); }},
        {"enable", [](ProxySwitch& p) {
             p.SetProxySettings("127.0.0.1:7931", {"a.example"}, "", 1, 1, 0, 0);
             return p.EnableBrowserProxy("");
         }},
        {"the LAN's enable as well", [](ProxySwitch& p) { return p.EnableLanProxy(); }},
        {"put back", [](ProxySwitch& p) { return p.DisableBrowserProxy(); }},
        {"the LAN's put back after it", [](ProxySwitch& p) { return p.DisableLanProxy(); }},
        {"enable again", [](ProxySwitch& p) { return p.EnableBrowserProxy(""); }},
        {"put back with the saved copy lost", [](ProxySwitch& p) { return p.DisableBrowserProxy(); }},
        {"and once more", [](ProxySwitch& p) { return p.DisableBrowserProxy(); }},
    };
    bool lost = false;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (std::string(step.name) == "put back with the saved copy lost") {
            ClientTest::DeleteTree(HKEY_CURRENT_USER, m_base);
            standIn.saved.clear();
            lost = true;
        }
        const bool answer = step.call(real);
        EXPECT_EQ(step.call(standIn), answer);
        EXPECT_EQ(!standIn.pointedAt.empty(), pointed());
        if (standIn.pointedAt.empty() && !lost) {
            EXPECT_EQ(IE(), user) << "the user's own settings";
        }
    }
    EXPECT_FALSE(pointed()) << "a lost copy leaves the browsers direct";
}

// The user's copy went while ours were set (deleted from outside): the put-back
// never leaves the browsers on our proxy, which is gone once the program stops; a
// proxy that is not ours stays as it is. The dialer's mode puts back a dial-up
// connection and then the LAN.
TEST_F(BrowserSettingsTest, APutBackWithoutTheSavedCopyLeavesTheBrowsersDirect) {
    const Values direct = {{"ProxyEnable", "dword:0"}, {"EnableHttp1_1", "dword:1"}, {"ProxyHttp1.1", "dword:0"}};
    const struct {
        const char* what;
        bool dialer;
        const char* changedTo;  // the proxy set from outside after ours; null: ours stays
        bool putBack;
        Values after;
    } cases[] = {
        {"ours in place", false, nullptr, true, direct},
        {"ours in place, the dialer's pair", true, nullptr, true, direct},
        {"the user's own proxy set meanwhile", false, "http=other.example:3128", false,
         {{"ProxyEnable", "dword:1"}, {"ProxyServer", "sz:http=other.example:3128"},
          {"ProxyOverride", "sz:a.example;*.b.example;<local>"}, {"EnableHttp1_1", "dword:1"},
          {"ProxyHttp1.1", "dword:1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUser(kUser);
        m_hooks.Clear();
        BrowserSettingsManager manager(m_base);
        manager.SetProxySettings("127.0.0.1:7931", {"a.example", "*.b.example"}, "", 1, 1, 0, 0);
        if (c.dialer) {
            ASSERT_TRUE(manager.EnableLanProxy());
        }
        ASSERT_TRUE(manager.EnableBrowserProxy(c.dialer ? "Provider Dial-up" : ""));
        ASSERT_EQ(IE()["ProxyServer"], "sz:http=127.0.0.1:7931");
        if (c.changedTo)
            ClientTest::WriteValues(HKEY_CURRENT_USER, kIE, {{"ProxyServer", std::string("sz:") + c.changedTo}});
        ClientTest::DeleteTree(HKEY_CURRENT_USER, m_base);

        bool ok = manager.DisableBrowserProxy();
        if (c.dialer) ok = manager.DisableLanProxy() || ok;
        EXPECT_EQ(ok, c.putBack);
        EXPECT_EQ(IE(), c.after);
        // Which of the dialer's pair finds ours in place is the system's (Wine keeps one set of values).
        const std::vector<std::string> lines = m_hooks.Lines();
        const bool saidSo = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("DisableBrowserProxy:No saved user Browser Settings while ours are set, going direct for",
                              0) == 0;
        });
        EXPECT_EQ(saidSo, c.putBack) << ::testing::PrintToString(lines);
        EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
    }
}

// A put-back without the saved copy (the start's, before the program pointed the
// browsers anywhere, or one whose copy went) goes direct only over the exact
// address this run pointed them at: a proxy the user runs on loopback is the
// user's own. What a killed run left (its proxy in place, the user's copy aside)
// is the start's walk over the copies to clean, before the run's own put-back.
TEST_F(BrowserSettingsTest, APutBackWithoutACopyTakesOnlyThisRunsAddressForOurs) {
    const Values direct = {{"ProxyEnable", "dword:0"}, {"EnableHttp1_1", "dword:1"}, {"ProxyHttp1.1", "dword:0"}};
    const struct {
        const char* what;
        Values user;
        bool killedRunLeft;  // a killed run left its proxy in place and the user's copy aside
        bool pointed;        // this run pointed the browsers at the program, then the copy went
        bool putBack;
        Values after;
    } cases[] = {
        {"the user's own loopback proxy", kUserLoopback, false, false, false, kUserLoopback},
        {"the user's own remote proxy", kUser, false, false, false, kUser},
        {"the program's leftover from a killed run", kUser, true, false, false, kUser},
        {"the program's own address this run, the copy deleted", kUserLoopback, false, true, true, direct},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUser(c.user);
        if (c.killedRunLeft) {
            BrowserSettingsManager killed(m_base);
            killed.SetProxySettings("127.0.0.1:7902", {}, "", 1, 1, 0, 0);
            ASSERT_TRUE(killed.EnableBrowserProxy(""));
            ASSERT_EQ(IE()["ProxyServer"], "sz:http=127.0.0.1:7902");
            EXPECT_EQ(BrowserSettingsManager(m_base).RestoreLeftoverSettings(), 1) << "the start's walk";
        }
        BrowserSettingsManager run(m_base);
        if (c.pointed) {
            run.SetProxySettings("127.0.0.1:7931", {}, "", 1, 1, 0, 0);
            ASSERT_TRUE(run.EnableBrowserProxy(""));
            ClientTest::DeleteTree(HKEY_CURRENT_USER, m_base);
        }
        EXPECT_EQ(run.DisableBrowserProxy(), c.putBack);
        EXPECT_EQ(IE(), c.after);
        EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
    }
}

// Runs of the program one after another over the same saved copies, each begun by
// the start's walk over what the last left; a killed run leaves its proxy in place
// and the user's copy aside, on a port of its own. The user's own proxy, on
// loopback or not, comes back after any kills; a copy that holds the program's
// own address, from whichever run, never does (the browsers would stay on a dead
// port): the user gets no proxy then. So in the dialer's mode too, where the
// system may keep one set of values for the LAN and the dial-up connection (Wine
// does). Nothing of the program's stays after a clean exit.
TEST_F(BrowserSettingsTest, AfterAKillTheUsersCopyComesBackAndNeverTheProgramsAddress) {
    const Values direct = {{"ProxyEnable", "dword:0"}, {"EnableHttp1_1", "dword:1"}, {"ProxyHttp1.1", "dword:0"}};
    enum class Copy { Kept, Lost, HoldsOurs };  // the copy while the run is on: deleted, or ours written over it
    struct Run {
        int port;
        Copy copy;
        bool killed;
        bool dialer = false;  // the dialer's pair: the LAN, then a dial-up connection, back in reverse
    };
    const struct {
        const char* what;
        Values user;
        std::vector<Run> runs;
        Values after;
    } cases[] = {
        {"the user's loopback proxy after a kill", kUserLoopback,
         {{7902, Copy::Kept, true}, {7931, Copy::Kept, false}}, kUserLoopback},
        {"the user's remote proxy after a kill", kUser, {{7902, Copy::Kept, true}, {7931, Copy::Kept, false}}, kUser},
        {"two kills in a row", kUserLoopback,
         {{7902, Copy::Kept, true}, {7931, Copy::Kept, true}, {7944, Copy::Kept, false}}, kUserLoopback},
        {"a killed run's address in place without its copy, the next run on another port", kUserLoopback,
         {{7902, Copy::Lost, true}, {7931, Copy::Kept, false}}, direct},
        {"a killed run's copy that holds its own address", kUserLoopback,
         {{7902, Copy::HoldsOurs, true}, {7931, Copy::Kept, false}}, direct},
        {"the same with the next run on the killed one's port", kUser,
         {{7902, Copy::HoldsOurs, true}, {7902, Copy::Kept, false}}, direct},
        {"the dialer's pair, the user's loopback proxy after a kill", kUserLoopback,
         {{7902, Copy::Kept, true, true}, {7931, Copy::Kept, false, true}}, kUserLoopback},
        {"the dialer's pair, two kills in a row", kUser,
         {{7902, Copy::Kept, true, true}, {7931, Copy::Kept, true, true}, {7944, Copy::Kept, false, true}}, kUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientTest::DeleteTree(HKEY_CURRENT_USER, m_base);
        SetUser(c.user);
        for (const Run& r : c.runs) {
            SCOPED_TRACE(r.port);
            EXPECT_EQ(BrowserSettingsManager(m_base).RestoreLeftoverSettings(), 1) << "the start's walk";
            BrowserSettingsManager run(m_base);
            const std::string address = "127.0.0.1:" + std::to_string(r.port);
            run.SetProxySettings(address, {"a.example"}, "", 1, 1, 0, 0);
            if (r.dialer) {
                ASSERT_TRUE(run.EnableLanProxy());
            }
            ASSERT_TRUE(run.EnableBrowserProxy(r.dialer ? "Provider Dial-up" : ""));
            ASSERT_EQ(IE()["ProxyServer"], "sz:http=" + address);
            if (r.copy == Copy::Lost) ClientTest::DeleteTree(HKEY_CURRENT_USER, Saved("LAN"));
            if (r.copy == Copy::HoldsOurs) {
                UserBrowserSettings ours;
                ASSERT_TRUE(CreateDefaultBrowserSettings("")->GetCurrentSettings(ours, nullptr));
                ASSERT_TRUE(run.SaveUserSettings(ours, ""));
            }
            if (!r.killed) {
                EXPECT_TRUE(run.DisableBrowserProxy());
                if (r.dialer) {
                    EXPECT_TRUE(run.DisableLanProxy());
                }
            }
        }
        EXPECT_EQ(IE(), c.after);
        EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
        EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("Provider Dial-up")));
        EXPECT_EQ(ReadValues(HKEY_CURRENT_USER, m_base), Values()) << "nothing kept after the clean exit";
    }
}

TEST_F(BrowserSettingsTest, EmptyExclusionsGiveLocalAndLocalIsNeverDoubled) {
    auto ie = CreateDefaultBrowserSettings("");
    ASSERT_TRUE(ie);
    EXPECT_EQ(m_manager.BuildBypassList(*ie, {}), "<local>");
    EXPECT_EQ(m_manager.BuildBypassList(*ie, {"x.example", "<local>"}), "x.example;<local>");
    EXPECT_EQ(m_manager.BuildBypassList(*ie, {"x.example"}), "x.example;<local>");
}

// Before an enable has kept the user's settings aside, the bypass list in place is
// the user's own: new exclusions leave it alone (the enable writes ours).
TEST_F(BrowserSettingsTest, UpdateExclusionsLeavesTheUsersOwnBypassList) {
    ASSERT_TRUE(m_manager.UpdateExclusions({"c.example"}, ""));
    EXPECT_EQ(IE(), kUser);
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
}

// The saved copy is put back unless it holds our own proxy; then the user gets no
// proxy, with direct connections and the automatic configuration kept. Ours is
// this run's address, or at the start's walk the address a killed run pointed at.
TEST_F(BrowserSettingsTest, SanityCheckScrapsOnlyACopyOfOurOwnProxy) {
    struct Case {
        const char* what;
        bool managerKnowsOurs;  // false: the start's walk after a run at 7902 was killed
        const char* savedProxy;
        uint32_t savedProxyOn;
        const char* currentProxy;  // "" for none
        const char* expectEnable;
        const char* expectServer;  // "" for removed
    } cases[] = {
        {"saved copy is ours", true, "http=127.0.0.1:7931", 1, "http=127.0.0.1:7931", "dword:0", ""},
        {"user's proxy, current has none", true, "http=user.example:8080", 1, "", "dword:1",
         "sz:http=user.example:8080"},
        {"user's proxy equals the current one", true, "http=user.example:8080", 1, "http=user.example:8080",
         "dword:1", "sz:http=user.example:8080"},
        {"user's proxy while ours is set", true, "http=user.example:8080", 1, "http=127.0.0.1:7931", "dword:1",
         "sz:http=user.example:8080"},
        {"proxy off is put back as it is", true, "http=127.0.0.1:7931", 0, "http=127.0.0.1:7931", "dword:0",
         "sz:http=127.0.0.1:7931"},
        {"leftover of an earlier run's port", false, "http=127.0.0.1:7902", 1, "http=127.0.0.1:7902", "dword:0",
         ""},
        {"leftover user's proxy", false, "http=user.example:8080", 1, "http=127.0.0.1:7902", "dword:1",
         "sz:http=user.example:8080"},
        {"leftover user's own loopback proxy", false, "http=127.0.0.1:8080", 1, "http=127.0.0.1:7902", "dword:1",
         "sz:http=127.0.0.1:8080"},
        {"leftover user's own loopback proxy, the killed run's address gone", false, "http=127.0.0.1:8080", 1, "",
         "dword:1", "sz:http=127.0.0.1:8080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientTest::DeleteTree(HKEY_CURRENT_USER, m_base);
        SetUser(kUser);
        BrowserSettingsManager manager(m_base);
        if (c.managerKnowsOurs) {
            manager.SetProxySettings("127.0.0.1:7931", {}, "", 1, 0, 0, 0);
        } else {
            BrowserSettingsManager killed(m_base);
            killed.SetProxySettings("127.0.0.1:7902", {}, "", 1, 0, 0, 0);
            ASSERT_TRUE(killed.EnableBrowserProxy(""));
        }
        UserBrowserSettings saved;
        saved.HTTPProxyAddress = c.savedProxy;
        saved.ProxyBOOL = c.savedProxyOn;
        saved.ProxyUrlBOOL = 1;
        saved.PacFileAddress = "http://pac.example/proxy.pac";
        saved.ProxyDirectBOOL = 1;
        ASSERT_TRUE(manager.SaveUserSettings(saved, ""));
        Values current = kUser;
        current["ProxyEnable"] = *c.currentProxy ? "dword:1" : "dword:0";
        current["ProxyServer"] = *c.currentProxy ? std::string("sz:") + c.currentProxy : "";
        SetUser(current);

        if (c.managerKnowsOurs)
            EXPECT_TRUE(manager.DisableBrowserProxy());
        else
            EXPECT_EQ(manager.RestoreLeftoverSettings(), 1);
        Values now = IE();
        EXPECT_EQ(now["ProxyEnable"], c.expectEnable);
        EXPECT_EQ(now["ProxyServer"], c.expectServer);
        EXPECT_EQ(now["AutoConfigURL"], "sz:http://pac.example/proxy.pac");
        EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
    }
}

// The dialer's mode sets the LAN and a dial-up connection, and takes them back in
// the reverse order; where the system keeps one set of values for both (as Wine
// does), the user's own still come back exactly.
TEST_F(BrowserSettingsTest, ADialUpConnectionAndTheLanComeBackAsTheUsersOwn) {
    ASSERT_TRUE(m_manager.EnableLanProxy());
    ASSERT_TRUE(m_manager.EnableBrowserProxy("Provider Dial-up"));
    EXPECT_EQ(IE()["ProxyServer"], "sz:http=127.0.0.1:7931");
    EXPECT_EQ(m_manager.RememberedConnection(), "Provider Dial-up");
    m_manager.DisableBrowserProxy();  // on Wine this writes the shared values: the LAN's copy comes last
    EXPECT_TRUE(m_manager.DisableLanProxy());
    EXPECT_EQ(m_manager.RememberedConnection(), "Provider Dial-up");
    EXPECT_EQ(IE(), kUser);
    UserBrowserSettings left;
    EXPECT_FALSE(m_manager.LoadUserSettings(left, ""));
    EXPECT_FALSE(m_manager.LoadUserSettings(left, "Provider Dial-up"));
}

TEST_F(BrowserSettingsTest, ADialUpEntryNamedLanKeepsItsOwnCopy) {
    UserBrowserSettings lan, dialUp;
    lan.HTTPProxyAddress = "http=lan.example:1";
    dialUp.HTTPProxyAddress = "http=dial.example:2";
    dialUp.ConnectionName = "lan";
    ASSERT_TRUE(m_manager.SaveUserSettings(lan, ""));
    ASSERT_TRUE(m_manager.SaveUserSettings(dialUp, "lan"));
    UserBrowserSettings back;
    ASSERT_TRUE(m_manager.LoadUserSettings(back, ""));
    EXPECT_EQ(back, lan);
    ASSERT_TRUE(m_manager.LoadUserSettings(back, "lan"));
    EXPECT_EQ(back, dialUp);
    EXPECT_TRUE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("~lan")));
}

// Every restorable copy goes; one that cannot be read stays, and the walk ends.
TEST_F(BrowserSettingsTest, LeftoverWalkRestoresEachCopyOnceAndEnds) {
    UserBrowserSettings lan;
    lan.HTTPProxyAddress = "http=user.example:8080";
    lan.ProxyBOOL = 1;
    UserBrowserSettings dialUp;
    dialUp.ConnectionName = "LAN";
    dialUp.ProxyDirectBOOL = 1;
    ASSERT_TRUE(m_manager.SaveUserSettings(dialUp, "LAN"));
    ASSERT_TRUE(m_manager.SaveUserSettings(lan, ""));
    ClientTest::WriteValues(HKEY_CURRENT_USER, Saved("Broken"), {{"ProxyBOOL", "dword:1"}});
    ClientTest::WriteValues(HKEY_CURRENT_USER, m_base + "\\Unrelated", {{"x", "dword:1"}});

    BrowserSettingsManager leftover(m_base);
    EXPECT_EQ(leftover.RestoreLeftoverSettings(), 1);
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("~LAN")));
    EXPECT_TRUE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("Broken")));
    EXPECT_TRUE(ClientTest::KeyExists(HKEY_CURRENT_USER, m_base + "\\Unrelated"));
    std::vector<std::string> lines = m_hooks.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "No User proxies to be loaded"), 1);
}

TEST_F(BrowserSettingsTest, AFailedSaveLeavesTheBrowserAlone) {
    BrowserSettingsManager manager("SOFTWARE\\" + std::string(300, 'k'));
    manager.SetProxySettings("127.0.0.1:7931", {}, "", 1, 1, 0, 0);
    EXPECT_FALSE(manager.EnableBrowserProxy(""));
    EXPECT_TRUE(m_hooks.Logged("EnableBrowserProxy:Failed to save user Browser Settings for"));
    EXPECT_EQ(IE(), kUser);
}

TEST_F(BrowserSettingsTest, AConnectionNameLongerThanAnEntryCanBeIsRefused) {
    std::string name(260, 'n');
    EXPECT_FALSE(m_manager.EnableBrowserProxy(name));
    EXPECT_TRUE(m_hooks.Logged("EnableBrowserProxy:Failed to Create default BrowserSettings object for  " + name));
    EXPECT_EQ(IE(), kUser);
}

TEST_F(BrowserSettingsTest, OnWindows9xTheCopyIsAFileInTheProgramFolder) {
    m_hooks.win9x = true;
    TestSupport::TempDir folder;
    BrowserSettingsManager manager(m_base, folder.Path() + "\\");
    manager.SetProxySettings("127.0.0.1:7931", {}, "", 1, 1, 0, 0);
    ASSERT_TRUE(manager.EnableBrowserProxy(""));
    std::string file = TestSupport::ReadFileBytes(folder.File("UserBrowserSettings.dat_"));
    EXPECT_NE(file.find("HTTPProxyAddress        : http=user.example:8080\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("ConnectionName          : *\r\n"), std::string::npos) << file;
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, Saved("LAN")));

    BrowserSettingsManager leftover(m_base, folder.Path() + "\\");
    EXPECT_EQ(leftover.RestoreLeftoverSettings(), 1);
    EXPECT_EQ(IE(), kUser);
    EXPECT_FALSE(TestSupport::FileExists(folder.File("UserBrowserSettings.dat_")));
}

TEST(BrowserMediaSettings, ReadsTheThreeSwitchesAndSaysWhetherTheyChanged) {
    ClientTest::CapturedHooks hooks;
    const char kMain[] = "Software\\Microsoft\\Internet Explorer\\Main";
    Values before = ReadValues(HKEY_CURRENT_USER, kMain);
    struct Case {
        const char *sounds, *videos, *images;
        uint8_t s, v, i;
    } cases[] = {
        {"yes", "no", "YES", 1, 0, 1},
        {"", "Yes", "nein", 1, 1, 0},
        {"no", "no", "no", 0, 0, 0},
    };
    BrowserSettingsManager manager;
    for (const auto& c : cases) {
        ClientTest::WriteValues(HKEY_CURRENT_USER, kMain,
                                {{"Play_Background_Sounds", std::string("sz:") + c.sounds},
                                 {"Display Inline Videos", std::string("sz:") + c.videos},
                                 {"Display Inline Images", std::string("sz:") + c.images}});
        BriskOptions options;
        EXPECT_FALSE(manager.ReadIEMediaSettings(options));
        EXPECT_EQ(options.playBackgroundSounds, c.s);
        EXPECT_EQ(options.displayInlineVideos, c.v);
        EXPECT_EQ(options.displayInlineImages, c.i);
        EXPECT_EQ(options.scriptPolicy, 0u);
        EXPECT_TRUE(manager.ReadIEMediaSettings(options)) << "unchanged the second time";
    }
    EXPECT_TRUE(hooks.Logged("IE Setting PlaySoundValue Empty"));
    EXPECT_TRUE(hooks.Logged("IE Show Pictures is false"));

    ClientTest::WriteValues(HKEY_CURRENT_USER, kMain, {{"Display Inline Images", ""}});
    BriskOptions options;
    EXPECT_FALSE(manager.ReadIEMediaSettings(options));
    EXPECT_EQ(options.playBackgroundSounds + options.displayInlineVideos + options.displayInlineImages, 3);
    EXPECT_TRUE(hooks.Logged("IE Setting For Brisk defaulting to all enabled"));

    Values restore = before;
    for (const char* name : {"Play_Background_Sounds", "Display Inline Videos", "Display Inline Images"})
        if (!restore.count(name)) restore[name] = "";
    ClientTest::WriteValues(HKEY_CURRENT_USER, kMain, restore);
}

TEST(BrowserImageMenu, AddReplacesTheOldEntriesAndRemoveTakesOursAway) {
    ClientTest::WriteValues(HKEY_CURRENT_USER, std::string(kMenuExt) + "\\Show Original Image", {{"", "sz:old"}});
    BrowserSettingsManager manager;
    EXPECT_EQ(manager.AddImageContextMenu(), 1);
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, std::string(kMenuExt) + "\\Show Original Image"));
    Values one = ReadValues(HKEY_CURRENT_USER, std::string(kMenuExt) + "\\Display Image with Full Quality");
    EXPECT_EQ(one[""], "sz:res://" + TestSupport::ExeFolder() + "\\appres.dll/227");
    EXPECT_EQ(one["Contexts"], "dword:3");
    EXPECT_EQ(one["Flags"], "dword:0");
    Values all = ReadValues(HKEY_CURRENT_USER, std::string(kMenuExt) + "\\Display All Images with Full Quality");
    EXPECT_EQ(all[""], "sz:res://" + TestSupport::ExeFolder() + "\\appres.dll/228");

    EXPECT_EQ(manager.RemoveImageContextMenu(), 1);
    EXPECT_FALSE(ClientTest::KeyExists(HKEY_CURRENT_USER, std::string(kMenuExt) + "\\Display Image with Full Quality"));
    EXPECT_FALSE(
        ClientTest::KeyExists(HKEY_CURRENT_USER, std::string(kMenuExt) + "\\Display All Images with Full Quality"));
    EXPECT_EQ(BrowserSettingsManager::MakeResourceUrl("http://", "x/1"), "x/1");
}

// A loopback listener that answers one HTTP request and keeps its request line.
class OneShotServer {
public:
    OneShotServer() {
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int size = sizeof a;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        listen(m_socket, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~OneShotServer() {
        closesocket(m_socket);
        m_thread.join();
    }
    int Port() const { return m_port; }
    // The request line; valid once the client has its answer.
    std::string RequestLine() const { return m_request.substr(0, m_request.find("\r\n")); }

private:
    void Serve() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket, &set);
        timeval wait = {20, 0};
        if (select(0, &set, nullptr, nullptr, &wait) != 1) return;
        SOCKET c = accept(m_socket, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        DWORD timeout = 20000;
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), sizeof timeout);
        char buffer[4096];
        while (m_request.find("\r\n\r\n") == std::string::npos) {
            int n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            m_request.append(buffer, n);
        }
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        send(c, answer, sizeof answer - 1, 0);
        closesocket(c);
    }

    SOCKET m_socket;
    int m_port = 0;
    std::string m_request;
    std::thread m_thread;
};

// What a WinInet client using the pre-configured settings gets for the URL.
std::string Fetch(const std::string& url) {
    HINTERNET session = InternetOpenA("probe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session) return "no session";
    DWORD timeout = 20000;
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    std::string body = "no answer";
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (request) {
        char buffer[64];
        DWORD n = 0;
        body.clear();
        while (InternetReadFile(request, buffer, sizeof buffer, &n) && n) body.append(buffer, n);
        InternetCloseHandle(request);
    }
    InternetCloseHandle(session);
    return body;
}

TEST_F(BrowserSettingsTest, AWinInetClientGoesThroughOurProxyWhileEnabledAndDirectAfter) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SetUser({{"ProxyEnable", "dword:0"}});
    {
        OneShotServer proxy;
        BrowserSettingsManager manager(m_base);
        manager.SetProxySettings("127.0.0.1:" + std::to_string(proxy.Port()), {}, "", 1, 1, 0, 0);
        ASSERT_TRUE(manager.EnableBrowserProxy(""));
        EXPECT_EQ(Fetch("http://127.0.0.1:9/through-proxy"), "ok");
        EXPECT_EQ(proxy.RequestLine(), "GET http://127.0.0.1:9/through-proxy HTTP/1.1");
        ASSERT_TRUE(manager.DisableBrowserProxy());
    }
    OneShotServer origin;
    EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(origin.Port()) + "/direct"), "ok");
    EXPECT_EQ(origin.RequestLine(), "GET /direct HTTP/1.1");
    WSACleanup();
}

}  // namespace
