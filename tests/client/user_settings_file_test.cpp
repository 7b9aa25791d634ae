/*
 * Checks the text form of the browser's proxy settings by formatting a record, parsing the text
 * and comparing whole records or chosen fields. One sample record feeds the tests, and the layout
 * is spelled out here a second time, so a change to the writer's labels, order or padding shows
 * even if the reader was changed to match. Damaged input is made by editing freshly written text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "client/browser/UserBrowserSettings.h"

namespace {

// The file layout, written out from its published format string.
std::string Expected(const char* a, const char* b, const char* c, const char* d, unsigned n[9]) {
    // Large enough for the short sample texts; snprintf would cut a longer result without any
    // failure here.
    char text[8192];
    snprintf(text, sizeof text,
             "HTTPProxyAddress        : %s\nHTTPProxyExclusionList  : %s\nPacFileAddress          : %s\n"
             "ConnectionName          : %s\nProxyBOOL               : %u\nProxyUrlBOOL            : %u\n"
             "ProxyAutoBOOL           : %u\nProxyDirectBOOL         : %u\nAccessTypeDWORD         : %u\n"
             "Http1_1DWORD            : %u\nProxyHttp1_1DWORD       : %u\nMaxConnections10DWORD   : %u\n"
             "MaxConnections11DWORD   : %u\n",
             a, b, c, d, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]);
    return text;
}

UserBrowserSettings Sample() {
    UserBrowserSettings s;
    s.HTTPProxyAddress = "http=proxy.example:8080";
    s.HTTPProxyExclusionList = "*.corp.example; intranet;<local>";
    // The spaces and semicolons make sure that a text is read to the end of its line, not to the
    // first blank.
    s.ConnectionName = "My ISP";
    s.ProxyBOOL = 1, s.ProxyAutoBOOL = 1, s.ProxyDirectBOOL = 1, s.AccessTypeDWORD = 7;
    // Http1_1DWORD is 0 because a new record holds 1, so a line that was skipped can be told from
    // one that was read. 4294967295 is the largest 32-bit value and would not survive a signed
    // conversion.
    s.Http1_1DWORD = 0, s.ProxyHttp1_1DWORD = 1, s.MaxConnections10DWORD = 4, s.MaxConnections11DWORD = 4294967295u;
    return s;
}

TEST(UserSettingsFile, WritesTheThirteenLinesWithEmptyTextsAsStars) {
    // Same order as the number lines; the second entry is ProxyUrlBOOL, which the sample leaves at
    // 0.
    unsigned n[9] = {1, 0, 1, 1, 7, 0, 1, 4, 4294967295u};
    EXPECT_EQ(FormatUserSettingsFile(Sample()),
              Expected("http=proxy.example:8080", "*.corp.example; intranet;<local>", "*", "My ISP", n));
    unsigned fresh[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(FormatUserSettingsFile(UserBrowserSettings()), Expected("*", "*", "*", "*", fresh));
}

TEST(UserSettingsFile, ReadsBackWhatItWrote) {
    EXPECT_EQ(ParseUserSettingsFile(FormatUserSettingsFile(Sample())), Sample());
    // All four texts are empty here, so each star has to come back as an empty string.
    EXPECT_EQ(ParseUserSettingsFile(FormatUserSettingsFile(UserBrowserSettings())), UserBrowserSettings());
}

TEST(UserSettingsFile, TakesTextModeLineEnds) {
    std::string text = FormatUserSettingsFile(Sample()), crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ParseUserSettingsFile(crlf), Sample());
}

TEST(UserSettingsFile, CutsLongTextsAndKeepsReadingTheLinesAfterThem) {
    UserBrowserSettings s = Sample();
    // Must stay longer than kMaxSettingsText, or nothing would be cut.
    s.HTTPProxyExclusionList = std::string(3000, 'x');
    UserBrowserSettings back = ParseUserSettingsFile(FormatUserSettingsFile(s));
    EXPECT_EQ(back.HTTPProxyExclusionList, std::string(kMaxSettingsText, 'x'));
    EXPECT_EQ(back.ConnectionName, "My ISP");
    EXPECT_EQ(back.MaxConnections11DWORD, 4294967295u);
}

// Reading stops at the first line that is not the expected field; what follows keeps
// a new record's values.
TEST(UserSettingsFile, FieldsAfterAMissingOrForeignLineKeepNewRecordValues) {
    std::string whole = FormatUserSettingsFile(Sample());
    struct Case {
        const char* what;
        std::string text;
        uint32_t proxy, http11;
        // The 27 characters replaced below are the padded label, the colon and the digit, so the
        // line end stays.
        const char* connection;
    } cases[] = {
        {"empty file", "", 0, 1, ""},
        {"cut after the texts", whole.substr(0, whole.find("ProxyBOOL")), 0, 1, "My ISP"},
        {"a number that is no number", std::string(whole).replace(whole.find("ProxyBOOL               : 1"), 27,
                                                                  "ProxyBOOL               : x"),
         0, 1, "My ISP"},
        {"lines out of order", std::string(whole).replace(whole.find("ProxyBOOL"), 9, "ProxyUrlBOOL"), 0, 1,
         "My ISP"},
    };
    for (const auto& c : cases) {
        UserBrowserSettings s = ParseUserSettingsFile(c.text);
        EXPECT_EQ(s.ProxyBOOL, c.proxy) << c.what;
        EXPECT_EQ(s.Http1_1DWORD, c.http11) << c.what;
        EXPECT_EQ(s.ConnectionName, c.connection) << c.what;
        // The sample has 4 here, so 0 shows that intact lines after the bad one are not picked up.
        EXPECT_EQ(s.MaxConnections10DWORD, 0u) << c.what;
    }
}

}  // namespace
