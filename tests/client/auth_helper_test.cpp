// The AUTH transaction: AUTH_Helper's statuses, then the log-in through the real
// properties and transaction managers under Wine with the client's request, which
// the stand-in transaction server must parse.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "client/auth/AuthHelper.h"
#include "framework/FrameworkDoubles.h"
#include "framework/K4PropertiesManager.h"
#include "framework/TransactionManager.h"
#include "framework/TransactionServerClient.h"
#include "support/TestSupport.h"

using namespace FrameworkTest;

namespace {

struct HelperCase {
    const char* name;
    const char* password;
    size_t exclulstLength;
    int32_t status;
};

class AuthHelperStatusTest : public testing::TestWithParam<HelperCase> {};

TEST_P(AuthHelperStatusTest, StatusAndRequestText) {
    const HelperCase& c = GetParam();
    std::string exclulst(c.exclulstLength, 'x');
    int32_t status = 0;
    AUTH_Helper helper(1, c.password, 0, nullptr, "yes", 0, nullptr, nullptr, nullptr, exclulst.c_str(), nullptr,
                       nullptr, nullptr, 1, nullptr, "LAN", nullptr, nullptr, "20261216151617", nullptr, nullptr,
                       nullptr, nullptr, &status);
    EXPECT_EQ(c.status, status);
    EXPECT_STREQ("AUTH", helper.GetCode());
    ASSERT_NE(nullptr, helper.GetRequestText());
    std::string text = helper.GetRequestText();
    if (status == kAuthRequestReady) {
        EXPECT_NE(std::string::npos, text.find("<usrpwd>pw</usrpwd>"));
        EXPECT_EQ("</requests>\r\n", text.substr(text.size() - 13));
    } else {
        EXPECT_EQ("", text);
    }
    AuthRequestValues values;
    values.password = c.password;
    values.exclulst = exclulst.c_str();
    std::unique_ptr<Trans_Helper> created(AUTH_Helper::Create(values));
    EXPECT_EQ(status == kAuthRequestReady, created != nullptr);
}

// The fixed text and the other values take 736 characters with an 8-character
// time stamp's worth left over; the exclusion list fills the rest of the buffer.
INSTANTIATE_TEST_SUITE_P(Cases, AuthHelperStatusTest,
                         testing::Values(HelperCase{"Ready", "pw", 0, kAuthRequestReady},
                                         HelperCase{"NoPassword", nullptr, 0, kAuthRequestNoPassword},
                                         HelperCase{"TooLong", "pw", 4096, kAuthRequestTooLong}),
                         [](const testing::TestParamInfo<HelperCase>& info) { return info.param.name; });

class AuthLoginTest : public testing::Test {
protected:
    void SetUp() override {
        m_server.Reset();
        m_server.Default("AUTH", R"({"code": 0, "data": "<authtoken>tok-1</authtoken><qzips>10.0.0.1</qzips>"})");
        GetCurrentDirectoryA(sizeof m_saved, m_saved);
        ASSERT_TRUE(SetCurrentDirectoryA(m_dir.Path().c_str()));
        SetAuthClientServices(AuthClientServices{});
        InstallAuthRequestBuilder();
        m_exec.AddInterface("RCOM_pm", "IPropertiesManager", static_cast<IPropertiesManager*>(&m_pm));
        m_exec.AddInterface("RCOM_tm", "ITransactionManager", static_cast<ITransactionManager*>(&m_tm));
        m_pm.SetFolder(m_dir.Path() + "\\");
        m_regKey = "Software\\AccAuthTest\\" + TestSupport::UniqueName("gid");
        m_pm.SetGlobalIdKey(HKEY_CURRENT_USER, m_regKey);
    }
    void TearDown() override {
        m_pm.Shutdown(0);
        m_tm.Shutdown(0);
        RegDeleteKeyA(HKEY_CURRENT_USER, m_regKey.c_str());
        SetCurrentDirectoryA(m_saved);
    }
    // Starts both components over a store holding these values and waits for the outcome.
    uint32_t LogIn(const std::string& values) {
        std::string text = values + "<usrid>alice</usrid>\n<usrnum>42</usrnum>\n<sesnid>0</sesnid>\n<cver>7.1</cver>\n<usrdm>ex</usrdm>\n<phnum>555</phnum>\n"
                                    "<transtimeoutsec>3</transtimeoutsec>\n"
                                    "<transmaxretry>0</transmaxretry>\n<conntype>202</conntype>\n<cfip1>127.0.0.1:" +
                           std::to_string(m_server.Port()) + "</cfip1>\n";
        EXPECT_TRUE(m_exec.EncryptToFile(nullptr, nullptr, text.data(), uint32_t(text.size()),
                                         m_dir.File("prop.enc").c_str()));
        EXPECT_EQ(0u, m_tm.Initialize(&m_exec, &m_tmEntry));
        EXPECT_EQ(0u, m_pm.Initialize(&m_exec, &m_pmEntry));
        EXPECT_TRUE(m_exec.WaitForEvent(kEventComponentStarted));
        m_tm.SetPropertiesManager(&m_pm);
        for (ComponentEntry* sender : {&m_k4Entry, &m_tmEntry}) {
            RComEvent event{sender, kEventComponentStarted, 0, 0};
            m_pm.OnEvent(&event);
        }
        EXPECT_TRUE(m_exec.WaitForEvent(kEventAuthSucceeded, kEventAuthFailed));
        for (auto& e : m_exec.Events())
            if (e.id == kEventAuthSucceeded || e.id == kEventAuthFailed) return e.id;
        return 0;
    }

    TransactionServerClient m_server;
    TestSupport::TempDir m_dir;
    char m_saved[MAX_PATH];
    std::string m_regKey;
    TestExecutive m_exec;
    CRComObjectNoRef<CK4PropertiesManager> m_pm;
    CRComObjectNoRef<CK4TransactionManager> m_tm;
    ComponentEntry m_pmEntry = NamedEntry("RCOM_pm");
    ComponentEntry m_tmEntry = NamedEntry("RCOM_tm");
    ComponentEntry m_k4Entry = NamedEntry("RCOM_k4");
};

TEST_F(AuthLoginTest, ServerAcceptsTheClientsRequest) {
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn("<usrpwd>pw</usrpwd>\n<globalid>g-1</globalid>\n"))
        << m_exec.logger.All();
    ASSERT_EQ(1, m_server.Count());
    EXPECT_EQ("AUTH", m_server.Get(0, "code"));
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
    std::string plain = m_server.Get(0, "plain");
    for (const char* part : {"<usrnum>42</usrnum><globalid>g-1</globalid><request transcode=\"AUTH\" id=\"0\">",
                             "<k4authcntr>1</k4authcntr>", "<usrpwd>pw</usrpwd>", "<rblookup>No Data</rblookup>",
                             "<genmchid>yes</genmchid>", "<conmode>DIAL</conmode>", "<ffextversion></ffextversion>"})
        EXPECT_NE(std::string::npos, plain.find(part)) << part;
    char* token = nullptr;
    ASSERT_TRUE(m_pm.GetString(&m_pmEntry, "authtoken", &token));
    EXPECT_STREQ("tok-1", token);
    m_pm.Free(&m_pmEntry, token);
}

TEST_F(AuthLoginTest, MarkupInStoredValuesStillParses) {
    EXPECT_EQ(uint32_t(kEventAuthSucceeded),
              LogIn("<usrpwd>p&amp;w]]&gt;</usrpwd>\n<globalid>a&lt;b</globalid>\n<exclulst>x&amp;y</exclulst>\n"));
    ASSERT_EQ(1, m_server.Count());
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
    std::string plain = m_server.Get(0, "plain");
    EXPECT_NE(std::string::npos, plain.find("<globalid><![CDATA[a<b]]></globalid>")) << plain;
    EXPECT_NE(std::string::npos, plain.find("<usrpwd><![CDATA[p&w]]]]><![CDATA[>]]></usrpwd>")) << plain;
}

}  // namespace
