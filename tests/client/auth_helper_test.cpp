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
#include "support/LoginFixture.h"
#include "support/TestSupport.h"

using namespace FrameworkTest;

namespace {

// One row of the status test. A null password stands for "none stored", and exclulstLength is how
// many filler characters go into the exclusion list to make the request too long.
struct HelperCase {
    const char* name;
    const char* password;
    size_t exclulstLength;
    int32_t status;
};

class AuthHelperStatusTest : public testing::TestWithParam<HelperCase> {};

// Runs each row through both ways of making a helper. The constructor always yields an object and
// reports through its last argument, while Create yields null unless the request is ready, so its
// callers need only a null test.
TEST_P(AuthHelperStatusTest, StatusAndRequestText) {
    const HelperCase& c = GetParam();
    std::string exclulst(c.exclulstLength, 'x');
    int32_t status = 0;
    AUTH_Helper helper(1, c.password, 0, nullptr, "yes", 0, nullptr, nullptr, nullptr, exclulst.c_str(), nullptr,
                       nullptr, nullptr, 1, nullptr, "LAN", nullptr, nullptr, "20261216151617", nullptr, nullptr,
                       nullptr, nullptr, &status);
    EXPECT_EQ(c.status, status);
    EXPECT_STREQ("AUTH", helper.GetCode());
    // The text is never null, even after a failure, when it is an empty string. The assertion also
    // guards the std::string built from it on the next line.
    ASSERT_NE(nullptr, helper.GetRequestText());
    std::string text = helper.GetRequestText();
    if (status == kAuthRequestReady) {
        EXPECT_NE(std::string::npos, text.find("<usrpwd>pw</usrpwd>"));
        // "</requests>" is 11 characters and the line end 2, hence 13. Finding them at the very
        // end shows that the request was not cut short.
        EXPECT_EQ("</requests>\r\n", text.substr(text.size() - 13));
    } else {
        EXPECT_EQ("", text);
    }
    AuthRequestValues values;
    values.password = c.password;
    // The values hold a bare pointer into exclulst, so the string has to outlive the Create call.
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

// Runs a whole log-in: the store's values go into a request, the local server parses it and
// replies, and the reply's data ends up as properties. Tests vary only the values passed to LogIn.
class AuthLoginTest : public LoginFixture {
protected:
    void SetUp() override {
        SetUpLogin(R"({"code": 0, "data": "<authtoken>tok-1</authtoken><qzips>10.0.0.1</qzips>"})",
                   "Software\\AccAuthTest\\");
        SetAuthClientServices(AuthClientServices{});
        // The builder must be installed before LogIn starts the components, since the request they
        // send comes from it.
        InstallAuthRequestBuilder();
    }
    // Starts both components over a store holding these values and waits for the outcome.
    uint32_t LogIn(const std::string& values) {
        // The server's port is known only at run time, so cfip1 is completed here and points the
        // log-in at this machine. With transmaxretry 0 a failed attempt is not repeated, which
        // lets the tests expect exactly one request.
        StartWithStore(values + "<usrid>alice</usrid>\n<usrnum>42</usrnum>\n<sesnid>0</sesnid>\n<cver>7.1</cver>\n"
                       "<usrdm>ex</usrdm>\n<phnum>555</phnum>\n<transtimeoutsec>3</transtimeoutsec>\n"
                       "<transmaxretry>0</transmaxretry>\n<conntype>202</conntype>\n<cfip1>127.0.0.1:" +
                       std::to_string(m_server.Port()) + "</cfip1>\n");
        return AwaitLogIn().id;
    }
};

TEST_F(AuthLoginTest, ServerAcceptsTheClientsRequest) {
    EXPECT_EQ(uint32_t(kEventAuthSucceeded), LogIn("<usrpwd>pw</usrpwd>\n<globalid>g-1</globalid>\n"))
        << m_exec.logger.All();
    // Asserted, not just expected, because the lines below read request 0.
    ASSERT_EQ(1, m_server.Count());
    EXPECT_EQ("AUTH", m_server.Get(0, "code"));
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
    std::string plain = m_server.Get(0, "plain");
    // The parts cover stored values as well as gaps: rblookup is not in the store and goes out as
    // "No Data", while an unset ffextversion goes out as an empty element.
    for (const char* part : {"<usrnum>42</usrnum><globalid>g-1</globalid><request transcode=\"AUTH\" id=\"0\">",
                             "<k4authcntr>1</k4authcntr>", "<usrpwd>pw</usrpwd>", "<rblookup>No Data</rblookup>",
                             "<genmchid>yes</genmchid>", "<conmode>DIAL</conmode>", "<ffextversion></ffextversion>"})
        EXPECT_NE(std::string::npos, plain.find(part)) << part;
    char* token = nullptr;
    // The token was not in the starting store; it comes from the server's reply. GetString hands
    // over a string that is given back through Free with the same entry.
    ASSERT_TRUE(m_pm.GetString(&m_pmEntry, "authtoken", &token));
    EXPECT_STREQ("tok-1", token);
    m_pm.Free(&m_pmEntry, token);
}

// The store is XML itself, so the values are escaped here and arrive decoded: "p&amp;w]]&gt;"
// becomes p&w]]>. The request must then protect the decoded text again.
TEST_F(AuthLoginTest, MarkupInStoredValuesStillParses) {
    EXPECT_EQ(uint32_t(kEventAuthSucceeded),
              LogIn("<usrpwd>p&amp;w]]&gt;</usrpwd>\n<globalid>a&lt;b</globalid>\n<exclulst>x&amp;y</exclulst>\n"));
    ASSERT_EQ(1, m_server.Count());
    EXPECT_EQ("ok", m_server.Get(0, "xml"));
    std::string plain = m_server.Get(0, "plain");
    EXPECT_NE(std::string::npos, plain.find("<globalid><![CDATA[a<b]]></globalid>")) << plain;
    // A CDATA section cannot contain "]]>", so the value is split inside it: the first section
    // holds p&w]] and the second holds >. A parser joins them back to p&w]]>.
    EXPECT_NE(std::string::npos, plain.find("<usrpwd><![CDATA[p&w]]]]><![CDATA[>]]></usrpwd>")) << plain;
}

}  // namespace
