/*
 * Checks how a set of values becomes the AUTH request text, without server or store. The tests
 * start from one minimal set of values, change a field or two, and go either through
 * BuildAuthRequest, which returns a string, or through FormatAuthRequest, which fills a caller's
 * buffer of fixed size. Both report a status, and a request that is not ready leaves empty text,
 * never a partial one. The Firefox extension version is the exception to passing values in: it is
 * shared state set beforehand, so the test that sets it must clear it again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/auth/AuthRequest.h"

namespace {

// The fields are pointers, and string literals keep them valid after the return. Fields not set
// here stay at their defaults, which the golden request spells out.
AuthRequestValues OnlyPassword() {
    AuthRequestValues v;
    v.password = "secret";
    v.genmchid = "yes";
    v.conmode = "LAN";
    v.computerTime = "20261216151617";
    return v;
}

TEST(AuthRequest, OnlyAPasswordStoredGivesTheGoldenRequest) {
    // Starts at a wrong value so that the check below proves the status was written.
    AuthRequestStatus status = kAuthRequestTooLong;
    std::string request = BuildAuthRequest(OnlyPassword(), &status);
    EXPECT_EQ(status, kAuthRequestReady);
    // Absent values do not all look alike: many become "No Data", numbers get 0 or 1, the later
    // texts become empty elements, and mdmname becomes an empty CDATA section.
    EXPECT_EQ(request,
              "<?xml version=\"1.0\" ?><requests><usrnum>0</usrnum><globalid>No Data</globalid>"
              "<request transcode=\"AUTH\" id=\"0\"><header/><body len=\"1\"><data index=\"0\">"
              "<k4authcntr>1</k4authcntr><k4aver>No Data</k4aver><k4atype>No Data</k4atype>"
              "<usrpwd>secret</usrpwd><rblookup>No Data</rblookup><exclulst>No Data</exclulst>"
              "<genmchid>yes</genmchid><mchid>0</mchid><appVer>No Data</appVer><qzbldnum>No Data</qzbldnum>"
              "<qzips>No Data</qzips><pbusts>1</pbusts><mdmname><![CDATA[]]></mdmname><conmode>LAN</conmode>"
              "<sessiontype></sessiontype><user_homepage_url></user_homepage_url>"
              "<user_computer_time>20261216151617</user_computer_time><osversion></osversion>"
              "<ieversion></ieversion><ffversion></ffversion><defbrowser></defbrowser>"
              "<ffextversion></ffextversion></data></body></request></requests>\r\n");
}

TEST(AuthRequest, WithoutAPasswordThereIsNoRequest) {
    AuthRequestValues v = OnlyPassword();
    v.password = nullptr;
    AuthRequestStatus status = kAuthRequestReady;
    EXPECT_EQ(BuildAuthRequest(v, &status), "");
    EXPECT_EQ(status, kAuthRequestNoPassword);
    char buffer[kAuthRequestBufferSize];
    // A null buffer gives the same status as a missing password, although a password is present
    // here.
    EXPECT_EQ(FormatAuthRequest(OnlyPassword(), nullptr, sizeof buffer), kAuthRequestNoPassword);
}

// The buffer holds 4095 characters and the terminating zero: a request of exactly
// 4095 characters goes out, one of 4096 does not, and nothing is left cut short.
TEST(AuthRequest, TheBufferTakes4095CharactersAndNoMore) {
    AuthRequestValues v = OnlyPassword();
    // An empty globalid, unlike a null one, adds no "No Data" text, so base is the length of
    // everything else.
    v.globalid = "";
    AuthRequestStatus status;
    size_t base = BuildAuthRequest(v, &status).size();
    ASSERT_EQ(status, kAuthRequestReady);

    const struct {
        size_t length;
        AuthRequestStatus status;
    } cases[] = {{4094, kAuthRequestReady}, {4095, kAuthRequestReady}, {4096, kAuthRequestTooLong},
                 {5000, kAuthRequestTooLong}};
    for (const auto& c : cases) {
        // With base characters already used, 4095 - base letters make a request of exactly 4095.
        // Plain letters need no CDATA wrapping, which would upset the sum. The filler must live
        // until the format call, as v only points at it.
        std::string filler(c.length - base, 'g');
        v.globalid = filler.c_str();
        char buffer[kAuthRequestBufferSize];
        // Filling with 'x' leaves no zero byte by chance, so strlen and the buffer[0] check can
        // succeed only if the terminator was written.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(FormatAuthRequest(v, buffer, sizeof buffer), c.status) << c.length;
        if (c.status == kAuthRequestReady) {
            EXPECT_EQ(std::strlen(buffer), c.length);
        } else {
            EXPECT_EQ(buffer[0], '\0') << c.length;
        }
    }
}

TEST(AuthRequest, MarkupInValuesNeverChangesTheStructure) {
    AuthRequestValues v = OnlyPassword();
    v.homepage = "http://start.example/?a=1&b=</user_homepage_url><usrpwd>x";
    v.mdmname = "Modem ]]><evil/>";
    v.password = "p&w";
    // The status pointer may be null when the caller does not want it.
    std::string request = BuildAuthRequest(v, nullptr);
    EXPECT_NE(request.find("<user_homepage_url><![CDATA[http://start.example/?a=1&b=</user_homepage_url><usrpwd>x]]>"
                           "</user_homepage_url>"),
              std::string::npos)
        << request;
    // The name's own "]]>" would end the section early and turn <evil/> into an element. Splitting
    // it as "]]" and ">" over two sections keeps it text.
    EXPECT_NE(request.find("<mdmname><![CDATA[Modem ]]]]><![CDATA[><evil/>]]></mdmname>"), std::string::npos);
    EXPECT_NE(request.find("<usrpwd><![CDATA[p&w]]></usrpwd>"), std::string::npos);
}

TEST(AuthRequest, CarriesTheFirefoxExtensionVersion) {
    SetFirefoxExtensionVersion("2.1.0");
    EXPECT_EQ(GetFirefoxExtensionVersion(), "2.1.0");
    EXPECT_NE(BuildAuthRequest(OnlyPassword(), nullptr).find("<ffextversion>2.1.0</ffextversion>"),
              std::string::npos);
    // The version outlives this test, and the golden request expects an empty ffextversion. Null
    // clears it to an empty string.
    SetFirefoxExtensionVersion(nullptr);
    EXPECT_EQ(GetFirefoxExtensionVersion(), "");
}

}  // namespace
