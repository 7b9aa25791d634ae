/*
 * Checks the text handling behind prefetching: finding the end of a header, reading status, method
 * and URL, hiding queries and credentials from the log, and bringing URLs to the form used by the
 * cache. Outgoing prefetch requests are made in two steps: PrepareRequestFormat turns a browser's
 * request into a template, and CreatePrefetchRequest fills in a URL; the Fill helper wraps the
 * second step. MakeConnectionClose is the matching rewrite for live headers. The parsers take a
 * pointer and a length, so several cases end the data early to show that the length is respected.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Prefetch/PrefetchRequest.h"
#include "common/http/HTTPParserUtils.h"
#include "common/http/LogRedaction.h"
#include "common/log_capture.h"

namespace {

int End(const std::string& s) { return FindHeaderEnd(s.data(), static_cast<int>(s.size())); }

TEST(FindHeaderEnd, CountsTheEmptyLine) {
    // The result is the offset of the first body byte: 14 characters of request line plus four
    // line-end bytes give 18, and plus two bare newlines 16. Zero means that no complete header
    // was found.
    EXPECT_EQ(End("GET / HTTP/1.0\r\n\r\nbody"), 18);
    EXPECT_EQ(End("GET / HTTP/1.0\n\nbody"), 16);
    EXPECT_EQ(End("GET / HTTP/1.0\r\nHost: a\r\n"), 0);
    EXPECT_EQ(End("\n"), 0);
    EXPECT_EQ(FindHeaderEnd(nullptr, 10), 0);
    // The second form needs all four bytes inside the length.
    EXPECT_EQ(FindHeaderEnd("a\r\n\r\n", 4), 0);
}

TEST(GetXurlAndResCode, ReadsStatusAndUrl) {
    const std::string with = "HTTP/1.1 404 Not Found\r\nX-KTL-URL: http://a.b/x\r\nContent-Type: text/html\r\n\r\nbody";
    int status = 0;
    std::string url;
    EXPECT_TRUE(GetXurlAndResCode(with.data(), int(with.size()), &status, &url));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(url, "http://a.b/x");

    const std::string without = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n";
    status = 0;
    url.clear();
    // False here means that no URL line was found, not that nothing was read: the status is still
    // filled in.
    EXPECT_FALSE(GetXurlAndResCode(without.data(), int(without.size()), &status, &url));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(url, "");

    const std::string unterminated = "HTTP/1.1 200 OK\r\nX-KTL-URL: http://a.b/\r\n";
    // Both lines are complete, but without the empty line after them the header counts as
    // unfinished and is refused.
    EXPECT_FALSE(GetXurlAndResCode(unterminated.data(), int(unterminated.size()), &status, &url));
}

struct RequestCase {
    const char* request;
    bool ok;
    const char* url;
    bool isGet;
};

class GetURLFromReqTable : public ::testing::TestWithParam<RequestCase> {};

TEST_P(GetURLFromReqTable, ReadsUriAndMethod) {
    const RequestCase& c = GetParam();
    std::string url;
    // Starting with true makes the rows that expect false prove a write. The refused row expects
    // true, which also holds if the call leaves the flag alone.
    bool isGet = true;
    EXPECT_EQ(GetURLFromReq(c.request, int(strlen(c.request)), &url, &isGet), c.ok);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(isGet, c.isGet);
}

// The last row lacks the empty line that ends a header, so it is refused and the URL stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetURLFromReqTable,
    ::testing::Values(RequestCase{"GET http://a.b/x?y HTTP/1.1\r\nHost: a.b\r\n\r\n", true, "http://a.b/x?y", true},
                      RequestCase{"POST http://a.b/form HTTP/1.0\r\n\r\n", true, "http://a.b/form", false},
                      // The whole method is compared, with its case.
                      RequestCase{"GETX http://a.b/ HTTP/1.0\r\n\r\n", true, "http://a.b/", false},
                      RequestCase{"get http://a.b/ HTTP/1.0\r\n\r\n", true, "http://a.b/", false},
                      RequestCase{"GET http://a.b/ HTTP/1.0\r\n", false, "", true}));

// URLs reach the log with their path and the length of their query, never the query.
TEST(LogRedaction, UrlsLoseTheirQuery) {
    // The number in the logged form is the length of the text after the question mark:
    // "sid=SECRET1" gives 11. Headers that carry a URL are rewritten wherever they stand, whatever
    // the case of their name, while the question mark in X-Q is left alone.
    const struct {
        std::string given, logged;
    } cases[] = {
        {"GET http://h/p?sid=SECRET1 HTTP/1.1\r\nReferer: http://h/r?t=SECRET2\r\nHost: h\r\n\r\n",
         "GET http://h/p?(11 bytes) HTTP/1.1\r\nReferer: http://h/r?(9 bytes)\r\nHost: h\r\n\r\n"},
        {"HTTP/1.1 302 Found\r\nLocation:  /next?code=SECRET3\r\nX-Q: a?b\r\n\r\n",
         "HTTP/1.1 302 Found\r\nLocation:  /next?(12 bytes)\r\nX-Q: a?b\r\n\r\n"},
        {"GET /plain HTTP/1.0\r\n\r\n", "GET /plain HTTP/1.0\r\n\r\n"},
        // The client cache's own URL lines.
        {"HTTP/1.1 200 OK\r\nX-KTL-URL: http://h/a?s=SECRET4\r\nX-KTL-URL-ALIAS: http://h/b?s=SECRET5\r\n"
         "x-ktl-url-isaliasfor: http://h/c?s=SECRET6\r\n\r\n",
         "HTTP/1.1 200 OK\r\nX-KTL-URL: http://h/a?(9 bytes)\r\nX-KTL-URL-ALIAS: http://h/b?(9 bytes)\r\n"
         "x-ktl-url-isaliasfor: http://h/c?(9 bytes)\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactedForLog(c.given.data(), int(c.given.size())), c.logged);
    const std::string line = "GET /a?b=SECRET HTTP/1.0\r\nHost: h\r\n\r\n";
    // The line end is dropped along with the remaining header lines; "b=SECRET" counts 8.
    EXPECT_EQ(FirstLineForLog(line.data(), int(line.size())), "GET /a?(8 bytes) HTTP/1.0");
    EXPECT_EQ(UrlForLog("http://h/x?"), "http://h/x?(0 bytes)");
    const struct {
        const char* given;
        const char* logged;
    } credentials[] = {
        {"http://joe:SECRET8@h/x?a=1", "http://***@h/x?(3 bytes)"},
        {"ftp://SECRET9@h", "ftp://***@h"},
        {"http://h/p@q", "http://h/p@q"},                    // an "@" in the path is no password
        {"http://h?u@v", "http://h?(3 bytes)"},
        {"http://a@b:c@h:80/", "http://***@h:80/"},
    };
    for (const auto& c : credentials) EXPECT_EQ(UrlForLog(std::string(c.given)), c.logged) << c.given;
}

// Where the header of a pushed response is logged, its URL goes without the query.
TEST(LogRedaction, APushedResponsesHeaderIsLoggedWithoutItsUrlsQuery) {
    // The capture has to exist before the parser runs, because it is GetXurlAndResCode itself that
    // logs the header.
    ScopedLogCapture log;
    const std::string header = "HTTP/1.1 404 Not Found\r\nX-KTL-URL: http://h/p?session=SECRET7\r\n\r\n";
    int status = 0;
    std::string url;
    ASSERT_TRUE(GetXurlAndResCode(header.data(), int(header.size()), &status, &url));
    EXPECT_EQ(status, 404);
    // "session=SECRET7" is 15 characters long. This check also keeps the negative one below from
    // passing merely because nothing was logged.
    EXPECT_TRUE(log.Mentions("X-KTL-URL: http://h/p?(15 bytes)"));
    EXPECT_FALSE(log.Mentions("SECRET7"));
}

TEST(LogRedaction, UrlsInsideFreeText) {
    // In free text the end of a URL has to be found first: here a semicolon, a closing bracket or
    // a bar ends the query and is kept, as is the text after it. The last row ends right after
    // "://", where there is no URL left to read.
    const struct {
        const char* given;
        const char* logged;
    } cases[] = {
        {"no url here", "no url here"},
        {"t^url;url^http://h/a?sid=1;url_type^root", "t^url;url^http://h/a?(5 bytes);url_type^root"},
        {"for url (https://h/p?x=1&y=2) done", "for url (https://h/p?(7 bytes)) done"},
        {"http://a/?k|http://b/c?kk", "http://a/?(1 bytes)|http://b/c?(2 bytes)"},
        {"URL(http://h/plain) - text", "URL(http://h/plain) - text"},
        {"ends with ://", "ends with ://"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextForLog(c.given), c.logged) << c.given;
}

// Fills the template for the URL; empty when refused.
std::string Fill(const std::string& format, const char* url) {
    // 8192 bytes is the smallest size these tests see accepted; one byte less is refused further
    // down even for a short request.
    std::vector<char> out(8192);
    if (!CreatePrefetchRequest(format.c_str(), url, out.data(), int(out.size()))) return "";
    return out.data();
}

TEST(RequestTemplate, KeepsTheBrowsersAcceptLinesAndCloses) {
    const std::string request =
        "POST http://site.example/page HTTP/1.1\r\nHost: site.example\r\nUser-Agent: Browser/1.0\r\n"
        "Accept: */*\r\nCookie: id=secret\r\nProxy-Connection: keep-alive\r\n\r\n";
    std::string format;
    ASSERT_TRUE(PrepareRequestFormat(request.data(), int(request.size()), &format));
    // Whatever the browser's method was, the result is a GET with version 1.0. The Host value
    // comes from the new URL with its port, the cookie is left out so that it cannot reach another
    // site, and the Proxy-Connection line comes back as "Connection: close". The prefetch marker
    // is added last.
    EXPECT_EQ(Fill(format, "http://other.example:8080/a/b.html"),
              "GET http://other.example:8080/a/b.html HTTP/1.0\r\nHost: other.example:8080\r\n"
              "User-Agent: Browser/1.0\r\nAccept: */*\r\nConnection: close\r\n"
              "X-KTL-Prefetch: Enabled\r\n\r\n");
}

TEST(RequestTemplate, PercentSignsAreText) {
    // The template is filled by substitution, never as a format: %s and %n stay as they are.
    const std::string request = "GET http://a.b/ HTTP/1.0\r\nuser-agent: Evil %s %n %d %% %U %H\r\nHost: a.b\r\n\r\n";
    std::string format;
    ASSERT_TRUE(PrepareRequestFormat(request.data(), int(request.size()), &format));
    // The header name keeps the browser's spelling, so "user-agent" is recognised without regard
    // to case but not rewritten.
    EXPECT_EQ(Fill(format, "http://x.y/z"),
              "GET http://x.y/z HTTP/1.0\r\nuser-agent: Evil %s %n %d %% %U %H\r\nHost: x.y\r\n"
              "X-KTL-Prefetch: Enabled\r\n\r\n");
}

TEST(RequestTemplate, NoHostLineGivesNone) {
    const std::string request = "GET / HTTP/1.0\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n";
    std::string format;
    ASSERT_TRUE(PrepareRequestFormat(request.data(), int(request.size()), &format));
    // A Host line is written only where the browser sent one. The Connection line also vanishes
    // without a replacement, unlike Proxy-Connection in the first template test.
    EXPECT_EQ(Fill(format, "http://x.y/"), "GET http://x.y/ HTTP/1.0\r\nAccept: text/html\r\nX-KTL-Prefetch: Enabled\r\n\r\n");
}

TEST(RequestTemplate, RefusesWhatCannotStandInARequestLine) {
    std::string format;
    const std::string request = "GET / HTTP/1.0\r\nHost: a\r\n\r\n";
    ASSERT_TRUE(PrepareRequestFormat(request.data(), int(request.size()), &format));
    // Capturing starts after the template is prepared, so the message looked for below can only
    // come from filling it.
    ScopedLogCapture log;
    // The host name is taken up to the slash after it, so a URL that stops at the host is refused
    // and logged at level 4.
    EXPECT_EQ(Fill(format, "http://a.b"), "");
    EXPECT_TRUE(log.Contains(4, "No HostName present in the URL"));
    // A line end would close the request line early and turn the rest of the URL into header
    // lines, and a space would end the URI before its time. Control characters are refused as
    // well, including 0x01 and 0x7f.
    for (const char* bad : {"http://a.b/x\r\nEvil: 1", "http://a.b/x y", "http://a.b/\nx", "http://a.b/\x01",
                            "http://a.b/\x7f"})
        EXPECT_EQ(Fill(format, bad), "") << bad;
    std::vector<char> small(8191);
    EXPECT_FALSE(CreatePrefetchRequest(format.c_str(), "http://a.b/", small.data(), int(small.size())));
}

TEST(RequestTemplate, NeverWritesPastTheOutput) {
    std::string format(9000, 'A');
    // Sixteen marker bytes lie beyond the 8192 that the callee is told about. The 9000-character
    // template cannot fit, so a copy made before the length check would overwrite them.
    std::vector<char> out(8192 + 16, '#');
    EXPECT_FALSE(CreatePrefetchRequest(format.c_str(), "http://a.b/", out.data(), 8192));
    for (size_t i = 8192; i < out.size(); ++i) ASSERT_EQ(out[i], '#');
}

TEST(RequestTemplate, RequestLineMustComeFirst) {
    std::string format;
    const std::string noVersion = "GET /\r\nHost: a\r\n\r\n";
    // A first line without an HTTP version is refused, even with a complete header after it.
    EXPECT_FALSE(PrepareRequestFormat(noVersion.data(), int(noVersion.size()), &format));
    const std::string response = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_TRUE(PrepareRequestFormat(response.data(), int(response.size()), &format));
}

TEST(MakeConnectionClose, OneCloseLineInPlaceOfTheFirst) {
    const std::string response =
        "HTTP/1.1 200 OK\r\nDate: today\r\nKeep-Alive: timeout=5\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc";
    std::string out;
    int status = -1;
    ASSERT_TRUE(MakeConnectionClose(response.data(), int(response.size()), &out, &status));
    // The version drops to 1.0, Keep-Alive disappears and one close line stands in its place. The
    // output ends with the empty line: the body "abc" is not copied, so a caller has to pass it on
    // itself.
    EXPECT_EQ(out, "HTTP/1.0 200 OK\r\nDate: today\r\nConnection: close\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(status, 200);

    const std::string request = "GET http://a.b/ HTTP/1.1\r\nHost: a.b\r\n\r\n";
    // Clearing keeps the comparison valid even if the call appends to its output.
    out.clear();
    ASSERT_TRUE(MakeConnectionClose(request.data(), int(request.size()), &out, nullptr));
    // A request without a connection line gets none added. The null status pointer shows that this
    // result is optional.
    EXPECT_EQ(out, "GET http://a.b/ HTTP/1.0\r\nHost: a.b\r\n\r\n");
}

TEST(MakeConnectionClose, PassesWhatItCannotParse) {
    const std::string junk = "not a header at all\r\n\r\n";
    std::string out;
    EXPECT_FALSE(MakeConnectionClose(junk.data(), int(junk.size()), &out, nullptr));
    // False does not mean empty output here: the unparsed text is handed through unchanged, so it
    // can still be forwarded.
    EXPECT_EQ(out, junk);
    EXPECT_FALSE(MakeConnectionClose(nullptr, 5, &out, nullptr));
}

struct NormalizeCase {
    const char* url;
    const char* normalised;
};

class NormalizeTable : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTable, GivesTheCacheForm) {
    std::string url = GetParam().url;
    NormalizeURL(url);
    EXPECT_EQ(url, GetParam().normalised);
}

// Scheme and host become upper case, while path and query keep their case because servers may tell
// them apart. Port 80 is dropped and a missing path becomes "/". The 8080 and "/x:80" rows make
// sure that ":80" is removed only as a whole port directly after the host.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizeTable,
                         ::testing::Values(NormalizeCase{"http://a.b:80", "HTTP://A.B/"},
                                           NormalizeCase{"http://Ex.Com/Path/File?Q=a", "HTTP://EX.COM/Path/File?Q=a"},
                                           NormalizeCase{"http://a.b:8080/x", "HTTP://A.B:8080/x"},
                                           NormalizeCase{"http://a.b/x:80", "HTTP://A.B/x:80"},
                                           NormalizeCase{"a.b/Path", "A.B/Path"},
                                           NormalizeCase{"HTTP://A.B/", "HTTP://A.B/"}));

TEST(StringHelpers, SplitFindAndCompare) {
    // Empty pieces are dropped, also at both ends. In the next line each character of the
    // separator string splits by itself, so a bare newline works like a full line end.
    EXPECT_EQ(SplitString(",a,,b,", ","), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitString("x\r\ny\n\nz", "\r\n"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_TRUE(SplitString(",,,", ",").empty());
    EXPECT_EQ(FindNoCase("Content-Type: IMAGE/gif", "image/GIF"), 14u);
    EXPECT_EQ(FindNoCase("abc", "x"), std::string::npos);
    EXPECT_TRUE(EqualsNoCase(std::string("Alice"), std::string("aLICE")));
    EXPECT_FALSE(EqualsNoCase(std::string("Alice"), std::string("Alic")));
    std::string s = "abz-AZ09";
    MakeUpperCase(s);
    EXPECT_EQ(s, "ABZ-AZ09");
    std::string host;
    EXPECT_TRUE(ExtractHostName("http://h:81/x/y", &host));
    EXPECT_EQ(host, "h:81");
    EXPECT_FALSE(ExtractHostName("http://h", &host));
}

TEST(HeaderNames, LeadingPartsMatchWithoutCase) {
    HTTPParserUtils* u = HTTPParserUtils::GetInstance();
    EXPECT_TRUE(u->MatchHeaderName(HTTPParserUtils::kUserAgent, "user-agent", 10));
    // The given text may be shorter than the known name but not longer: "Acc" matches Accept,
    // "Accept-Language" does not. A true result therefore does not prove that the full name was
    // there.
    EXPECT_TRUE(u->MatchHeaderName(HTTPParserUtils::kAccept, "Acc", 3));
    EXPECT_FALSE(u->MatchHeaderName(HTTPParserUtils::kAccept, "Accept-Language", 15));
    EXPECT_FALSE(u->MatchHeaderName(HTTPParserUtils::kXKtlUrl, "X-KTL-URL-ALIAS", 15));
}

}  // namespace
