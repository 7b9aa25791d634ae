// The log-in: the accelerator properties manager with the real transaction
// manager, under Wine, against the stand-in transaction server.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <set>
#include <utility>
#include <string>

#include "Shared/Comm/FirewallProbe.h"
#include "Shared/Registry.h"
#include "Shared/SettingDecls.h"
#include "framework/AuthRequestStandIn.h"
#include "framework/FrameworkDoubles.h"
#include "framework/K4PropertiesManager.h"
#include "framework/PropertyNames.h"
#include "framework/TransactionManager.h"
#include "framework/TransactionServerClient.h"
#include "support/LoginFixture.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using namespace FrameworkTest;

namespace {

const char* const kStartPageKey = "Software\\Microsoft\\Internet Explorer\\Main";

class LoginTest : public LoginFixture {
protected:
    void SetUp() override {
        SetUpLogin(R"({"code": 0, "data": "<authtoken>tok-1</authtoken><qzips>10.0.0.1</qzips>)"
                   R"(<srvrtime>5000000</srvrtime>"})",
                   "Software\\AccLoginTest\\");
        AuthRequestStandIn::Install();
    }
    // The store file, then both components started.
    void Start(const std::string& extra = "") {
        StartWithStore("<usrid>alice</usrid>\n<usrpwd>pw</usrpwd>\n<phnum>555</phnum>\n<usrnum>42</usrnum>\n"
                       "<sesnid>0</sesnid>\n<cver>7.1</cver>\n<transtimeoutsec>3</transtimeoutsec>\n"
                       "<transmaxretry>0</transmaxretry>\n<usrdm>ex</usrdm>\n<globalid>g-1</globalid>\n"
                       "<conntype>202</conntype>\n<cfip1>127.0.0.1:" + std::to_string(m_server.Port()) +
                       "</cfip1>\n" + extra);
    }
    RComEvent LogIn(bool k4First = true) { return AwaitLogIn(k4First); }
    std::string Property(const char* name) {
        char* value = nullptr;
        std::string text = m_pm.GetString(&m_pmEntry, name, &value) ? value : "<missing>";
        m_pm.Free(&m_pmEntry, value);
        return text;
    }
};

class LoginOrderTest : public LoginTest, public testing::WithParamInterface<bool> {};

TEST_P(LoginOrderTest, EitherStartOrderLogsInOnceAndKeepsTheAnswer) {
    Start();
    RComEvent outcome = LogIn(GetParam());
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), outcome.id);
    EXPECT_EQ(0u, outcome.value);
    EXPECT_EQ(1, m_server.Count());
    EXPECT_EQ("AUTH", m_server.Get(0, "code"));
    // The password never travels in the clear: the store has no "encrypt", so the body is enciphered.
    EXPECT_EQ("1", m_server.Get(0, "encrypted"));
    std::string plain = m_server.Get(0, "plain");
    EXPECT_NE(std::string::npos, plain.find("<usrpwd>pw</usrpwd>"));
    EXPECT_NE(std::string::npos, plain.find("<conmode>DIAL</conmode>"));
    EXPECT_NE(std::string::npos, plain.find("<k4authcntr>1</k4authcntr>"));
    EXPECT_EQ("tok-1", Property("authtoken"));
    EXPECT_EQ("tok-1", Property("authtoken_alice"));
    EXPECT_EQ("10.0.0.1", Property("qzips_alice"));
    EXPECT_NE("<missing>", Property("deltatime"));
    EXPECT_EQ(int32_t(CK4PropertiesManager::kAuthDone), m_pmEntry.state);
    // A repeated start changes nothing.
    Started(&m_tmEntry);
    RComEvent renew{&m_k4Entry, kEventRenewAuth, 0, 0};
    m_pm.OnEvent(&renew);
    ASSERT_TRUE(m_exec.WaitForEvent(kEventAuthSucceeded, 0, 2));
    EXPECT_EQ(2, m_server.Count());
}

INSTANTIATE_TEST_SUITE_P(Orders, LoginOrderTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "K4First" : "TmFirst"; });

TEST_F(LoginTest, AUserIdWithMarkupKeepsItsValuesUnderItsOwnNamesAcrossASave) {
    // The launcher's hand-over puts the id into the store as it came.
    const std::string user = "x y><qzips>evil.example:80</qzips><z";
    Start();
    ASSERT_EQ(1u, m_pm.PutString(&m_pmEntry, "usrid", user.c_str()));
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    const std::string token = PerUserPropertyName("authtoken", user);
    EXPECT_EQ("tok-1", Property(token.c_str()));

    // The saved store reads back as the names it had, and adds none.
    ASSERT_EQ(1u, m_pm.Save());
    ASSERT_EQ(1u, m_pm.Load());
    EXPECT_EQ(user, Property("usrid"));
    EXPECT_EQ("tok-1", Property(token.c_str()));
    EXPECT_EQ("10.0.0.1", Property(PerUserPropertyName("qzips", user).c_str()));
    EXPECT_EQ("10.0.0.1", Property("qzips"));
}

TEST_F(LoginTest, AReplyValueWithALineBreakCannotAddPropertiesAtTheNextLoad) {
    // A server list whose text, once decoded, holds a line break and a property line.
    m_server.Answer("AUTH", R"({"code": 0, "data": "<authtoken>tok-2</authtoken>)"
                            R"(<qzips>10.0.0.2&#10;&lt;usrpwd&gt;evil&lt;/usrpwd&gt;</qzips>"})");
    Start();
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    ASSERT_EQ(1u, m_pm.Save());
    ASSERT_EQ(1u, m_pm.Load());
    EXPECT_EQ("pw", Property("usrpwd"));
    EXPECT_EQ("10.0.0.2\n<usrpwd>evil</usrpwd>", Property("qzips"));
}

TEST_F(LoginTest, ServerCode5Gives606ReportedButStillLogsIn) {
    m_server.Answer("AUTH", R"({"code": 5, "msg": "upgrade", "data": "<authtoken>tok-5</authtoken>"})");
    Start();
    RComEvent outcome = LogIn();
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), outcome.id);
    EXPECT_EQ(606u, outcome.value);
    EXPECT_EQ("tok-5", Property("authtoken"));
    auto records = m_exec.logger.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].find("<errmsg>upgrade</errmsg><errnum>101</errnum>")) << records[0];
    EXPECT_NE(std::string::npos, records[0].find("<transcode>AUTH</transcode>"));
    EXPECT_NE(std::string::npos, records[0].find("<retcode>5</retcode>"));
}

TEST_F(LoginTest, FailuresAreAnnouncedWithTheirCode) {
    m_server.Answer("AUTH", R"({"status": 404})");
    Start();
    RComEvent outcome = LogIn();
    EXPECT_EQ(uint32_t(kEventAuthFailed), outcome.id);
    EXPECT_EQ(600u, outcome.value);
    m_server.Answer("AUTH", R"({"code": 3, "msg": "bad password"})");
    RComEvent renew{&m_k4Entry, kEventRenewAuth, 0, 0};
    m_pm.OnEvent(&renew);
    ASSERT_TRUE(m_exec.WaitForEvent(kEventAuthFailed, 0, 2));
    EXPECT_EQ(604u, m_exec.Events().back().value);
}

TEST_F(LoginTest, LanConnectionWithoutLanModeSendsNothingAndReports700) {
    m_exec.connection = kEventConnectedLan;
    Start();
    Started(&m_k4Entry);
    Started(&m_tmEntry);
    // The queue runs in order: once a later item ran, the log-in step is over.
    RComEvent shutdown{&m_k4Entry, kEventShutdownRequest, 0, 0};
    m_pm.OnEvent(&shutdown);
    ASSERT_TRUE(m_exec.WaitForEvent(kEventReadyToShutDown));
    EXPECT_EQ(0, m_server.Count());
    EXPECT_EQ(0u, m_exec.CountEvents(kEventAuthSucceeded) + m_exec.CountEvents(kEventAuthFailed));
    auto records = m_exec.logger.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_NE(std::string::npos, records[0].find("<errmsg>PM: K4 cannot run in LAN mode</errmsg><errnum>700</errnum>"));
    EXPECT_TRUE(m_exec.logger.Has("K4 does not run in LAN connection!!"));
}

TEST_F(LoginTest, LanConnectionWithLanModeLogsIn) {
    m_exec.connection = kEventConnectedLan;
    Start("<k4allowlanmode>1</k4allowlanmode>\n<conntype>203</conntype>\n");
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    EXPECT_NE(std::string::npos, m_server.Get(0, "plain").find("<conmode>LAN</conmode>"));
    EXPECT_EQ(std::string::npos, m_exec.logger.All().find("modem name is")) << "no modem on a LAN";
}

// A dial-up log-in names the modem of the launcher's dial-up entry (the RAS stand-in's).
class DialUpLoginTest : public LoginTest, public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(DialUpLoginTest, CarriesAndLogsTheModemOfTheDialUpEntry) {
    TestSupport::RedirectLibraryLoad ras("rasapi32.dll", TestSupport::ExeFolder() + "\\ras_standin.dll");
    const std::string entry = GetParam().first, modem = GetParam().second;
    Start("<dunname>" + entry + "</dunname>\n");
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    const std::string request = m_server.Get(0, "plain");
    EXPECT_NE(std::string::npos, request.find("<mdmname><![CDATA[" + modem + "]]></mdmname><conmode>DIAL</conmode>"))
        << request;
    EXPECT_TRUE(m_exec.logger.Has("modem name is " + modem)) << m_exec.logger.All();
}

INSTANTIATE_TEST_SUITE_P(Entries, DialUpLoginTest,
                         testing::Values(std::make_pair("Dial-up Modem", "Stand-in Modem 56k"),
                                         std::make_pair("Office VPN", "")));

// The user's "Start Page" for one test, put back (or removed) after it.
class StartPageOverride {
public:
    StartPageOverride() {
        DWORD size = sizeof m_saved, type = 0;
        m_had = RegistryGetValue(HKEY_CURRENT_USER, kStartPageKey, "Start Page", m_saved, &size, &type) == ERROR_SUCCESS;
        m_size = size;
        m_type = type;
    }
    ~StartPageOverride() {
        if (m_had) {
            RegistrySetValue(HKEY_CURRENT_USER, kStartPageKey, "Start Page", m_saved, m_size, m_type);
            return;
        }
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kStartPageKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueA(key, "Start Page");
            RegCloseKey(key);
        }
    }
    bool Set(const std::string& page) {
        return RegistrySetValue(HKEY_CURRENT_USER, kStartPageKey, "Start Page", page.c_str(), DWORD(page.size() + 1),
                                REG_SZ) == ERROR_SUCCESS;
    }

private:
    char m_saved[4096] = {};
    DWORD m_size = 0, m_type = 0;
    bool m_had = false;
};

std::string HomePageSent(const std::string& request) {
    const std::string open = "<user_homepage_url>", close = "</user_homepage_url>";
    size_t at = request.find(open), end = request.find(close);
    if (at == std::string::npos || end == std::string::npos) return "<none>";
    return request.substr(at + open.size(), end - at - open.size());
}

TEST_F(LoginTest, HomePageSeparatorsAreEscapedAndItsSecretsStayOutOfTheLog) {
    StartPageOverride startPage;
    ASSERT_TRUE(startPage.Set("http://joe:SECRET1@example.com/a;b&c?sid=SECRET2"));
    Start();
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    // The system's canonical form leaves these as they are; the request's own escaping does not.
    EXPECT_EQ("http://joe:SECRET1@example.com/a%3bb%26c?sid=SECRET2", HomePageSent(m_server.Get(0, "plain")));
    EXPECT_TRUE(m_exec.logger.Has("home page url: http://***@example.com/a;b&c?(11 bytes)")) << m_exec.logger.All();
    EXPECT_TRUE(m_exec.logger.Has("encoded home page url to: http://***@example.com/a%3bb%26c?(11 bytes)"))
        << m_exec.logger.All();
    EXPECT_EQ(std::string::npos, m_exec.logger.All().find("SECRET")) << m_exec.logger.All();
}

TEST_F(LoginTest, AStartPageLongerThanTheFieldIsNotSent) {
    StartPageOverride startPage;
    ASSERT_TRUE(startPage.Set("http://example.com/" + std::string(1100, 'a')));
    Start();
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    EXPECT_EQ("", HomePageSent(m_server.Get(0, "plain")));
    EXPECT_TRUE(m_exec.logger.Has("Call to RegQueryValueEx() failed with error code 234")) << m_exec.logger.All();
}

TEST_F(LoginTest, EveryLogInSetsTheFirewallHelpLimit) {
    SetFirewallMaxDisplay(2);
    Start("<firewall_max_display>7</firewall_max_display>\n");
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn().id);
    EXPECT_EQ(7u, GetFirewallMaxDisplay());
    SetFirewallMaxDisplay(2);
}

TEST_F(LoginTest, ReplyCannotSetPropertiesOutsideTheAllowList) {
    m_server.Answer("AUTH", R"({"code": 0, "data": "<cfip1>10.6.6.6:80</cfip1><encrypt>1</encrypt>)"
                            R"(<usrpwd>stolen</usrpwd><debug>1</debug><authtoken>tok-2</authtoken>"})");
    Start();
    EXPECT_EQ(0u, LogIn().value);
    EXPECT_EQ("127.0.0.1:" + std::to_string(m_server.Port()), Property("cfip1"));
    EXPECT_EQ("<missing>", Property("encrypt"));
    EXPECT_EQ("pw", Property("usrpwd"));
    EXPECT_EQ("<missing>", Property("debug"));
    EXPECT_EQ("tok-2", Property("authtoken"));

    // Nothing allowed in the data: nothing merged.
    m_server.Answer("AUTH", R"({"code": 0, "data": "<cfip1>10.6.6.6:80</cfip1>"})");
    RComEvent renew{&m_k4Entry, kEventRenewAuth, 0, 0};
    m_pm.OnEvent(&renew);
    ASSERT_TRUE(m_exec.WaitForEvent(kEventAuthFailed));
    EXPECT_EQ(601u, m_exec.Events().back().value);
    EXPECT_EQ("127.0.0.1:" + std::to_string(m_server.Port()), Property("cfip1"));
}

// Every setting the server steers arrives with the log-in; the test double the
// dialer's tests fill their store with reads the same reply the same way.
TEST_F(LoginTest, ReplySetsWhatTheServerSteersAndTheTestStoreAgrees) {
    const std::pair<const char*, const char*> steered[] = {
        {"ktl_prefetch_data", "t^url;url^http://a.example/x?q=1&amp;r=2;url_type^root|t^url;url^http://b.example/"},
        {"clockdial_allowed", "0"}, {"clockdialtimeout", "600"}, {"clockdial_content_lifetime", "7200"},
        {"brisk_serverenabled", "0"}, {"servpopsmtpaccel", "0"}, {"defenablepopsmtpaccel", "1"}, {"adblk", "0"},
        {"pbsrvsts", "2"}, {"pbsincllst", "a.example;b.example"}, {"exclulst", "c.example"},
        {"serverallowmintb", "0"}, {"cmprratio", "q0=3.4;q1=2.5"}, {"cachelowwatermark", "100"},
        {"cachehighwatermark", "200"}, {"cachemaxage", "3600"}, {"cachemaxlifeincentry", "60"},
        {"cacheageatfirsthit", "30"}, {"cachemaxreqtoserv", "10"}, {"cachegcinterval", "120"},
    };
    const char* const refused[] = {"cfip1", "encrypt", "usrid", "usrpwd", "k4dbfilename", "debug"};
    std::string data = "<authtoken>tok-3</authtoken>";
    for (const auto& p : steered) data += std::string("<") + p.first + ">" + p.second + "</" + p.first + ">";
    for (const char* name : refused) data += std::string("<") + name + ">x</" + name + ">";
    m_server.Answer("AUTH", "{\"code\": 0, \"data\": \"" + data + "\"}");
    Start();
    EXPECT_EQ(0u, LogIn().value);
    MapProperties store;
    EXPECT_EQ(1u, store.MergeLogInReply(data));
    auto stored = [&store](const char* name) {
        auto found = store.values.find(name);
        return found == store.values.end() ? std::string("<missing>") : found->second;
    };
    for (const auto& p : steered) {
        std::string expected = p.second;
        if (std::string(p.first) == "ktl_prefetch_data")
            expected = "t^url;url^http://a.example/x?q=1&r=2;url_type^root|t^url;url^http://b.example/";
        EXPECT_EQ(expected, Property(p.first)) << p.first;
        EXPECT_EQ(Property(p.first), stored(p.first)) << p.first;
    }
    for (const char* name : refused) {
        EXPECT_NE("x", Property(name)) << name;
        EXPECT_EQ("<missing>", stored(name)) << name;
    }
}

TEST(LoginAllowList, Names) {
    EXPECT_TRUE(CK4PropertiesManager::IsServerSettable("authtoken"));
    EXPECT_TRUE(CK4PropertiesManager::IsServerSettable("errorcode12"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("errorcode"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("errorcode1x"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("cfip1"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("encrypt"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("usrpwd"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("usrid"));
    EXPECT_FALSE(CK4PropertiesManager::IsServerSettable("k4dbfilename"));
    EXPECT_TRUE(CK4PropertiesManager::IsServerSettable("ktl_prefetch_data"));
    // The user's own settings and the machine's are never the server's to set.
    for (const char* name : {"k4imagequality", "uexclulst", "pbusts", "lclport", "k4logseveritylevel", "dod"})
        EXPECT_FALSE(CK4PropertiesManager::IsServerSettable(name)) << name;
}

// The declared settings the log-in reply may set, name for name.
TEST(LoginAllowList, TheDeclaredSettingsItTakes) {
    const std::set<std::string> expected = {
        "authtoken", "qzips", "brisk_serverenabled", "exclulst", "pbsincllst", "cmprratio", "pbsrvsts", "adblk",
        "defenablepopsmtpaccel", "cachelowwatermark", "cachehighwatermark", "cachemaxage", "cachemaxlifeincentry",
        "cacheageatfirsthit", "cachemaxreqtoserv", "cachegcinterval", "clockdial_content_lifetime",
        "serverallowmintb", "servpopsmtpaccel",
    };
    std::set<std::string> allowed;
    for (const Setting::Decl* setting : Setting::kAll)
        if (CK4PropertiesManager::IsServerSettable(setting->key)) allowed.insert(setting->key);
    EXPECT_EQ(allowed, expected);
    for (const std::string& name : expected) EXPECT_TRUE(CK4PropertiesManager::IsServerSettable(name.c_str())) << name;
}

}  // namespace
