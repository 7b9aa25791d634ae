// The request and response header write streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "common/core/TransientMemory.h"
#include "common/http/HTTPHeaderWriteStream.h"

using namespace httptest;

namespace {

RequestHeaderStreamConfig RequestConfig() {
    RequestHeaderStreamConfig c{};
    c.terminatesHeader = 1;
    c.defaultScheme = "http";
    c.defaultSchemeLength = 4;
    return c;
}

// Reframing, X-Content-Length and the body-length callback stay off here; tests of those options
// set them on their own copy.
HeaderStreamConfig ResponseConfig() {
    HeaderStreamConfig c{};
    c.terminatesHeader = 1;
    return c;
}

// One exchange: a request stream over one sink, a response stream over another, paired.
struct Exchange {
    RecordingSink* toServer = new RecordingSink;
    RecordingSink* toBrowser = new RecordingSink;
    // Members rather than locals of Build, because the streams are given their addresses and must
    // find them valid for as long as the exchange lives.
    RequestHeaderStreamConfig requestConfig = RequestConfig();
    HeaderStreamConfig responseConfig = ResponseConfig();
    HTTPRequestHeaderWriteStream* request;
    HTTPResponseHeaderWriteStream* response;
    Exchange() { Build(); }
    // Copies the two configs but not the header lists they point to; those stay with the test,
    // which can read captured values from its own array afterwards.
    explicit Exchange(const RequestHeaderStreamConfig& rc, const HeaderStreamConfig& sc)
        : requestConfig(rc), responseConfig(sc) {
        Build();
    }
    // Shared by both constructors. The order matters: transient memory first, then the two
    // streams, and the pairing last because it needs both.
    void Build() {
        TransientString::Initialize();  // the engine's start-up makes the first page
        request = new HTTPRequestHeaderWriteStream(toServer, &requestConfig);
        response = new HTTPResponseHeaderWriteStream(toBrowser, &responseConfig);
        // The link runs both ways. A response cannot be framed without its request: HEAD rules out
        // a body, and an HTTP/1.0 browser cannot be sent chunks.
        request->SetPeer(response);
        response->SetPeer(request);
    }
    ~Exchange() {
        delete request;
        delete response;
    }
    // The count starts at -1, a value no write should report, so a stream that forgets to set it
    // is noticed by tests that compare it. Response() works the same way for the other direction.
    WriteStatus Request(const std::string& bytes, int32_t* consumed = nullptr, bool final = false) {
        int32_t c = -1;
        WriteStatus r = request->Write(bytes.data(), static_cast<int32_t>(bytes.size()), final, &c);
        if (consumed) *consumed = c;
        return r;
    }
    WriteStatus Response(const std::string& bytes, int32_t* consumed = nullptr, bool final = false) {
        int32_t c = -1;
        WriteStatus r = response->Write(bytes.data(), static_cast<int32_t>(bytes.size()), final, &c);
        if (consumed) *consumed = c;
        return r;
    }
};

// The two standard requests differ in more than the version: the first keeps the connection open
// by default and needs its Host line, the second takes the host from its absolute URI and closes.
const char kGet11[] = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
const char kGet10[] = "GET http://h/a HTTP/1.0\r\n\r\n";

}  // namespace

// ---------------------------------------------------------------- requests

TEST(HTTPRequestHeaderWriteStream, RewritesTheRequestForTheNextHop) {
    Exchange x;
    int32_t consumed = 0;
    // Packs several rewrites into one header: blank lines in front, an absolute URI whose host
    // differs in case from the Host line, a proxy-only connection line, and two length headers
    // beside a chunked coding.
    const std::string in =
        "\r\n\r\nGET http://Example.com:8080/p?q=1 HTTP/1.0\r\nHost: example.com:8080\r\nProxy-Connection: keep-alive\r\n"
        "Accept: */*\r\nContent-Length: 0\r\nX-Content-Length: 9\r\nTransfer-Encoding: chunked\r\nCookie: c=1\r\n\r\n4\r\nBODY";
    EXPECT_EQ(x.Request(in, &consumed), WS_COMPLETE);
    EXPECT_EQ(consumed, static_cast<int32_t>(in.size()) - 7);  // the leading blank lines count as consumed
    // The URI's spelling of the host replaces the one in the Host line. Both length lines and
    // Proxy-Connection are gone, and the stream's own Connection and framing lines come last,
    // after the kept ones. The 7 bytes "4\r\nBODY" are left for the body.
    EXPECT_EQ(x.toServer->bytes,
              "GET /p?q=1 HTTP/1.1\r\nHost: Example.com:8080\r\nAccept: */*\r\nCookie: c=1\r\n"
              "Connection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(x.request->GetReceivedBodyType(), BT_CHUNKED);
    EXPECT_EQ(x.request->GetSentBodyType(), BT_CHUNKED);
    // An HTTP/1.0 request is kept alive only because of its Proxy-Connection line. IsHTTP11 tells
    // the version received, which is why it is 0 although HTTP/1.1 was written.
    EXPECT_EQ(x.request->GetKeepAlive(), 1);
    EXPECT_EQ(x.request->IsHTTP11(), 0);
    EXPECT_STREQ(x.request->GetAbsoluteURL(), "http://Example.com:8080/p?q=1");
    EXPECT_STREQ(x.request->GetHost(), "Example.com:8080");
    EXPECT_EQ(x.toServer->finals, 1);  // the header's last piece
    // The sink sees one bracketed batch: a start before the first piece and a commit once the
    // header is closed. An open header ends differently, see AnOpenHeaderIsLeftForTheLayerAbove.
    EXPECT_EQ(x.toServer->calls.front(), "start");
    EXPECT_EQ(x.toServer->calls.back(), "commit");
}

TEST(HTTPRequestHeaderWriteStream, AbsoluteURIAndFullQualityOptions) {
    RequestHeaderStreamConfig rc = RequestConfig();
    // absoluteURI keeps scheme and host in the request line even though the request came with a
    // relative one.
    rc.absoluteURI = 1;
    rc.detectFullQuality = 1;
    Exchange x(rc, ResponseConfig());
    EXPECT_EQ(x.Request("GET /img.jpg?a=b&QZImageQuality=Full HTTP/1.1\r\nHost: h\r\n\r\n"), WS_COMPLETE);
    EXPECT_EQ(x.toServer->bytes, "GET http://h/img.jpg?a=b HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n");
    // The quality marker is a signal to the proxy: it is cut from the line sent to the server but
    // stays in GetAbsoluteURL, so code that uses that URL still sees it.
    EXPECT_EQ(x.request->IsFullQualityRequested(), 1);
    EXPECT_STREQ(x.request->GetAbsoluteURL(), "http://h/img.jpg?a=b&QZImageQuality=Full");
}

TEST(HTTPRequestHeaderWriteStream, AnAbsoluteURIWithoutPathGetsTheRoot) {
    Exchange x;
    EXPECT_EQ(x.Request("GET http://h HTTP/1.0\r\n\r\n"), WS_COMPLETE);
    // The missing path becomes "/", and the Host line is made from the URI because the request had
    // none. HTTP/1.0 without a keep-alive line yields "Connection: close".
    EXPECT_EQ(x.toServer->bytes, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
}

namespace {

// An empty errorText stands for a null GetErrorText, as the loop below maps one to the other.
struct RequestCase {
    std::string request;
    WriteStatus result;
    int32_t headerState;
    std::string errorText;
};

}  // namespace

TEST(HTTPRequestHeaderWriteStream, ChecksTable) {
    const RequestCase cases[] = {
        {"get / HTTP/1.1\r\nHost: h\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"UNSUBSCRIBE / HTTP/1.1\r\nHost: h\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", WS_MALFORMED, HS_BAD_METHOD, "Unsupported HTTP request method: OPTIONS"},
        {"FOO / HTTP/1.1\r\nHost: h\r\n\r\n", WS_MALFORMED, HS_BAD_METHOD, "Unsupported HTTP request method: FOO"},
        {"GETS / HTTP/1.1\r\nHost: h\r\n\r\n", WS_MALFORMED, HS_BAD_METHOD, "Unsupported HTTP request method: GETS"},
        {"GET / HTTP/1.0\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The HTTP request contains a relative URI but no \"Host\" header."},
        {"GET h/x HTTP/1.0\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The absolute URI in the request does not contain a scheme."},
        {"GET http:///x HTTP/1.0\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The absolute URI in the request does not contain a host."},
        {"GET http://h/x HTTP/1.1\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The HTTP/1.1 request does not contain a \"Host\" header."},
        {"GET http://h/x HTTP/1.0\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"GET http://h/x HTTP/1.1\r\nHost: H:80\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"GET http://h:81/x HTTP/1.1\r\nHost: h\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"GET http://h:81/x HTTP/1.1\r\nHost: h:82\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The hostname in the URI does not match the \"Host\" header"},
        {"GET http://h/x HTTP/1.1\r\nHost: other\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The hostname in the URI does not match the \"Host\" header"},
        {"GET https://h/x HTTP/1.1\r\nHost: h:443\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"GET https://h/x HTTP/1.1\r\nHost: h:444\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The hostname in the URI does not match the \"Host\" header"},
        {"GET ftp://h:21/x HTTP/1.1\r\nHost: h\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"GET gopher://h:70/x HTTP/1.1\r\nHost: h\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"GET http://[::1]:8080/x HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        // Content-Length must be a number; two of them must agree.
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: abc\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The request holds an invalid \"Content-Length\" header."},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The request holds an invalid \"Content-Length\" header."},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2147483648\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The request holds an invalid \"Content-Length\" header."},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The request holds an invalid \"Content-Length\" header."},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The message holds conflicting \"Content-Length\" headers."},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: x\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The message holds conflicting \"Content-Length\" headers."},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", WS_COMPLETE, HS_NORMAL, ""},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", WS_MALFORMED, HS_BAD_REQUEST,
         "The request's \"Transfer-Encoding\" does not end in \"chunked\"."},
    };
    for (const RequestCase& c : cases) {
        // A fresh exchange for each row, so that no state or output of one request reaches the
        // next.
        Exchange x;
        EXPECT_EQ(x.Request(c.request), c.result) << c.request;
        EXPECT_EQ(x.request->GetHeaderState(), c.headerState) << c.request;
        // The null check comes first because building a std::string from a null pointer is
        // undefined.
        EXPECT_EQ(x.request->GetErrorText() ? std::string(x.request->GetErrorText()) : "", c.errorText) << c.request;
        // A refusal also resets what the request had announced: even an HTTP/1.1 request with a
        // body reports no keep-alive, no body and not HTTP/1.1, so nothing is left to forward or
        // to reuse.
        if (c.result == WS_MALFORMED) {
            EXPECT_EQ(x.request->GetKeepAlive(), 0);
            EXPECT_EQ(x.request->GetSentBodyType(), BT_NONE);
            EXPECT_EQ(x.request->IsHTTP11(), 0);
        }
    }
}

TEST(HTTPRequestHeaderWriteStream, BodyFramingTable) {
    // received is the framing the browser used and sent the one chosen for the server.
    // contentLength is the number read from the header, which may be set even when that length
    // does not frame the body.
    struct Case {
        std::string request;
        int32_t received, sent, contentLength;
        std::string framing;  // the framing line written, or ""
    };
    // "010" is read as decimal 10, not octal 8, and its digits go on as they came. A length of 0
    // means no body, yet its line is still sent. Chunked wins over Content-Length in either order,
    // but the number differs: 0 when the Transfer-Encoding line came first, 4 when the length had
    // already been read. The stream removes "chunked" from the list and writes it again as its own
    // last line, leaving gzip behind.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", BT_NONE, BT_NONE, 0, ""},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 010\r\n\r\n", BT_CONTENT_LENGTH, BT_CONTENT_LENGTH, 10,
         "Content-Length: 010\r\n"},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", BT_NONE, BT_NONE, 0, "Content-Length: 0\r\n"},
        {"POST / HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\nContent-Length: 4\r\n\r\n4\r\n", BT_CHUNKED,
         BT_CHUNKED, 0, "Transfer-Encoding: gzip\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"},
        {"POST / HTTP/1.0\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\n", BT_CHUNKED,
         BT_CHUNKED, 4, "Host: h\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n"},
        // Two lines are one list of codings: chunked is last, gzip stays with the body.
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n", BT_CHUNKED,
         BT_CHUNKED, 0, "Transfer-Encoding: gzip\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Exchange x;
        ASSERT_EQ(x.Request(c.request), WS_COMPLETE) << c.request;
        EXPECT_EQ(x.request->GetReceivedBodyType(), c.received) << c.request;
        EXPECT_EQ(x.request->GetSentBodyType(), c.sent) << c.request;
        EXPECT_EQ(x.request->GetContentLength(), c.contentLength) << c.request;
        // The empty string would be found in any output, so the row without framing skips the
        // search.
        if (!c.framing.empty()) {
            EXPECT_NE(x.toServer->bytes.find(c.framing), std::string::npos) << x.toServer->bytes;
        }
        // Two rows carry "Content-Length: 4" beside chunked. Passing it on would give the next hop
        // two contradicting ends for one body.
        EXPECT_EQ(x.toServer->bytes.find("Content-Length: 4"), std::string::npos);
    }
}

TEST(HTTPRequestHeaderWriteStream, KeepAliveLines) {
    struct Case {
        std::string lines;
        int32_t keepAlive;
    };
    // Without a line HTTP/1.1 keeps the connection. A keep-alive in any connection line beats a
    // close, whichever comes first, and a value that is neither, such as "upgrade", leaves the
    // default alone.
    const Case cases[] = {
        {"", 1},
        {"Connection: close\r\n", 0},
        {"Connection: close\r\nProxy-Connection: keep-alive\r\n", 1},
        {"Proxy-Connection: keep-alive\r\nConnection: close\r\n", 1},
        {"Connection: Keep-Alive\r\nConnection: close\r\n", 1},
        {"Connection: upgrade\r\n", 1},
    };
    for (const Case& c : cases) {
        Exchange x;
        ASSERT_EQ(x.Request("GET / HTTP/1.1\r\nHost: h\r\n" + c.lines + "\r\n"), WS_COMPLETE);
        EXPECT_EQ(x.request->GetKeepAlive(), c.keepAlive) << c.lines;
        // The decision for the server side follows the one read from the browser in each of these
        // rows.
        EXPECT_EQ(x.request->GetSendKeepAlive(), c.keepAlive) << c.lines;
    }
    Exchange x10;
    ASSERT_EQ(x10.Request(kGet10), WS_COMPLETE);
    // The default flips for HTTP/1.0: with no connection line the connection closes.
    EXPECT_EQ(x10.request->GetKeepAlive(), 0);
}

TEST(HTTPRequestHeaderWriteStream, HeadHasNoResponseBodyAndClosesTheConnection) {
    Exchange x;
    ASSERT_EQ(x.Request("HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"), WS_COMPLETE);
    // HEAD turns keep-alive off by itself; this is an HTTP/1.1 request without a close line, which
    // would otherwise keep the connection.
    EXPECT_EQ(x.request->GetKeepAlive(), 0);
    // The framing lines of an answer to HEAD describe a body that is not sent, so both body types
    // must be none; otherwise the proxy would wait for 5 bytes or a chunk that never come.
    ASSERT_EQ(x.Response("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"), WS_COMPLETE);
    EXPECT_EQ(x.response->GetReceivedBodyType(), BT_NONE);
    EXPECT_EQ(x.response->GetSentBodyType(), BT_NONE);
    // With no body to frame, the Transfer-Encoding line is passed on as an ordinary header and the
    // length is dropped. The close comes from the request's decision above.
    EXPECT_EQ(x.toBrowser->bytes, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

TEST(HTTPRequestHeaderWriteStream, IncompleteUnparsableAndOversizedHeaders) {
    {
        Exchange x;  // more data needed: nothing kept, nothing consumed
        int32_t consumed = -1;
        // WS_ACCEPTED with 0 consumed tells the caller to keep all bytes, even the leading blank
        // line, and to write them again with more.
        EXPECT_EQ(x.Request("\r\nGET / HTTP/1.1\r\nHost: h\r\n", &consumed), WS_ACCEPTED);
        EXPECT_EQ(consumed, 0);
        EXPECT_TRUE(x.toServer->bytes.empty());
    }
    // A request nobody could answer is refused with a reason for the 400 page; what came
    // with it is taken too. A response goes on unchanged, its body running until close.
    std::string manyLines = "GET / HTTP/1.1\r\nHost: h\r\n";  // 8000 short lines, as the first read brings them
    while (manyLines.size() < 32768) manyLines += "A: b\r\n";
    // Each row reaches a different refusal: no valid first line, end of input, one endless line, a
    // line without a version, and many small lines.
    const struct {
        std::string bytes;
        const char* reason;
    } refused[] = {
        {"FOO\r\n\r\nrest", "The request header cannot be parsed."},
        {"GET / HTTP/1.1\r\nHost: h\r\n", "The request ended before its header did."},
        {"GET /" + std::string(40000, 'a'), "The request header is larger than 32768 bytes."},
        {"GET /\r\n\r\n", "The request header cannot be parsed."},
        {manyLines, "The request header is larger than 32768 bytes."},
    };
    for (const auto& c : refused) {
        Exchange x;
        int32_t consumed = -1;
        // Picks out the one row that needs the final flag, the short header cut off after its Host
        // line. The size test keeps out the long header, which holds the same Host line but must
        // fail on its size without the flag.
        const bool final = c.bytes.find("Host: h\r\n") != std::string::npos && c.bytes.size() < 100;
        // The extra newline in front is a blank line to be skipped; it adds the 1 to the expected
        // count below.
        EXPECT_EQ(x.Request("\n" + c.bytes, &consumed, final), WS_MALFORMED);
        EXPECT_EQ(consumed, static_cast<int32_t>(c.bytes.size()) + 1);
        EXPECT_TRUE(x.toServer->bytes.empty());
        EXPECT_EQ(x.request->GetHeaderState(), HS_BAD_REQUEST);
        EXPECT_STREQ(x.request->GetErrorText(), c.reason);
        EXPECT_EQ(x.request->GetSentBodyType(), BT_NONE);
        EXPECT_EQ(x.request->GetKeepAlive(), 0);
    }
    // The first has no valid version. The second is 9017 bytes without a blank line, a size at
    // which a request would still wait for more: the response side gives up earlier and hands the
    // bytes on.
    const std::string passed[] = {"HTTP/9\r\n\r\nrest", "HTTP/1.1 200 OK\r\n" + std::string(9000, 'a')};
    for (const std::string& in : passed) {
        Exchange x;
        int32_t consumed = -1;
        EXPECT_EQ(x.Response(in, &consumed), WS_COMPLETE);
        EXPECT_EQ(consumed, static_cast<int32_t>(in.size()));
        EXPECT_EQ(x.toBrowser->bytes, in);
        // The status is WS_COMPLETE as for a normal header, so only the header state tells that
        // nothing was parsed or rewritten.
        EXPECT_EQ(x.response->GetHeaderState(), HS_PASSED_THROUGH);
        EXPECT_EQ(x.response->GetSentBodyType(), BT_UNTIL_CLOSE);
    }
}

// What a browser sends reaches no server when it breaks the framing of lines or
// carries control bytes: the request is refused whole (a 400 page follows).
TEST(HTTPRequestHeaderWriteStream, ControlBytesLoneCRsAndFoldedLinesAreRefused) {
    using namespace std::string_literals;
    // The s suffix keeps a NUL inside the string; a plain literal would end there and the case
    // would test something else. The last two rows mark what stays allowed: tabs inside and at the
    // end of a value, and lines that end in a bare LF.
    const struct {
        std::string request;
        const char* reason;  // null: accepted
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: b\r\n c\r\n\r\n", "The request holds a header line folded onto the one before."},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: b\r\n\tc\r\n\r\n", "The request holds a header line folded onto the one before."},
        {"GET / HTTP/1.1\rHost: h\r\n\r\n", "The request holds a CR that does not end a line."},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: b\rX-B: c\r\n\r\n", "The request holds a CR that does not end a line."},
        {"GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n"s, "The request holds a control byte."},
        {"GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", "The request holds a control byte."},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: b\0c\r\n\r\n"s, "The request holds a control byte."},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: b\x1b[2Jc\r\n\r\n", "The request holds a control byte."},
        {"GET / HTTP/1.1\r\nHost: h\x7f\r\n\r\n", "The request holds a control byte."},
        {"GET / HTTP/1.1\r\nHost: h\r\nX-A: b\tc\t\r\n\r\n", nullptr},
        {"GET / HTTP/1.1\nHost: h\n\n", nullptr},
    };
    for (const auto& c : cases) {
        Exchange x;
        int32_t consumed = -1;
        const WriteStatus r = x.Request(c.request, &consumed);
        // Accepted rows have no error text or refusal state to compare, so the status settles
        // them.
        if (!c.reason) {
            EXPECT_EQ(r, WS_COMPLETE) << c.request;
            continue;
        }
        EXPECT_EQ(r, WS_MALFORMED) << c.request;
        // Everything is consumed on a refusal, so no rest of the bad request can be taken for the
        // start of another one.
        EXPECT_EQ(consumed, static_cast<int32_t>(c.request.size())) << c.request;
        EXPECT_EQ(x.request->GetHeaderState(), HS_BAD_REQUEST) << c.request;
        EXPECT_STREQ(x.request->GetErrorText(), c.reason) << c.request;
        EXPECT_TRUE(x.toServer->bytes.empty()) << c.request;
    }
}

// A first line that can start no HTTP/1.x header is refused as soon as it is whole;
// one that can waits for the rest.
TEST(HTTPRequestHeaderWriteStream, AFirstLineWithoutAnHTTP1VersionIsRefusedAtOnce) {
    // The check needs a complete line, so "GET /" waits while "GET /\r\n" fails without waiting
    // for a blank line. Blank lines in front do not count as the first line. A status line fails
    // as well, since the version must stand at its end.
    const struct {
        const char* bytes;
        WriteStatus expected;
    } cases[] = {
        {"GET /\r\n", WS_MALFORMED},
        {"GET http://h/\n", WS_MALFORMED},
        {"GET / HTTP/2.0\r\n", WS_MALFORMED},
        {"HTTP/1.1 200 OK\r\n", WS_MALFORMED},
        {"\r\nGET / HTTP/1.1\r\n", WS_ACCEPTED},
        {"GET / HTTP/1.0\r\nHost: h\r\n", WS_ACCEPTED},
        {"GET /", WS_ACCEPTED},
    };
    for (const auto& c : cases) {
        Exchange x;
        int32_t consumed = -1;
        EXPECT_EQ(x.Request(c.bytes, &consumed), c.expected) << c.bytes;
        EXPECT_EQ(consumed, c.expected == WS_ACCEPTED ? 0 : static_cast<int32_t>(strlen(c.bytes))) << c.bytes;
        if (c.expected == WS_MALFORMED) {
            // This text belongs to the early check. The same line followed by a blank line, a
            // complete header, is refused as one that "cannot be parsed" in the test of unparsable
            // headers above.
            EXPECT_STREQ(x.request->GetErrorText(), "The request line does not end in HTTP/1.0 or HTTP/1.1.") << c.bytes;
        }
        EXPECT_TRUE(x.toServer->bytes.empty()) << c.bytes;
    }
}

// One size rule for the whole header: the same answer whatever reads bring it.
TEST(HTTPRequestHeaderWriteStream, AHeadersSizeDecidesWhateverTheReadsItComesIn) {
    // Builds a valid header of exactly size bytes. Each full filler line is 5 + 3993 + 2 = 4000
    // bytes; the last one takes what remains, less 7 for its name and line end and 2 for the blank
    // line. For 20000 that is 25 + 4 * 4000 + 3973 + 2, and the loop's bound leaves more than 7
    // bytes, so the last count cannot fall below zero.
    auto header = [](size_t size) {
        std::string h = "GET / HTTP/1.1\r\nHost: h\r\n";
        while (size - 2 - h.size() > 4000 + 7) h += "X-P: " + std::string(4000 - 7, 'v') + "\r\n";
        return h + "X-P: " + std::string(size - 2 - h.size() - 7, 'v') + "\r\n\r\n";
    };
    // A size well within the limit, the limit itself, which must still pass, and one byte more.
    for (size_t size : {size_t(20000), size_t(kMaxRequestHeader), size_t(kMaxRequestHeader) + 1}) {
        const std::string h = header(size);
        ASSERT_EQ(h.size(), size);
        const bool taken = size <= size_t(kMaxRequestHeader);
        // The whole header at once, two cuts in the middle, and all but the last byte. For the
        // oversized header that last cut brings exactly the limit without an end in sight.
        for (size_t first : {size, size_t(8193), size_t(16000), size - 1}) {
            Exchange x;
            int32_t consumed = -1;
            WriteStatus r = x.Request(h.substr(0, first), &consumed);
            // An oversized header may be refused on the first read or on the second; both are
            // right as long as the final answer is the same. A waiting stream has taken nothing,
            // so the second write repeats the header from its start.
            if (r == WS_ACCEPTED && first < size) {
                EXPECT_EQ(consumed, 0);
                r = x.Request(h, &consumed);
            }
            EXPECT_EQ(r, taken ? WS_COMPLETE : WS_MALFORMED) << size << " bytes, first read " << first;
            if (!taken) {
                EXPECT_STREQ(x.request->GetErrorText(), "The request header is larger than 32768 bytes.");
            }
        }
    }
}

// A chunked request goes on only once its first chunk-size line is known to be sound.
TEST(HTTPRequestHeaderWriteStream, AChunkedRequestWaitsForItsFirstChunkSizeLine) {
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    // "5\r" still lacks its LF and waits, unless the input is final and nothing can complete it.
    // An extension after the size is allowed, a blank before it is not. 100000000 is hexadecimal
    // for 2^32, too large for 32 bits, and the row of twenty F digits overflows even 64.
    const struct {
        std::string body;
        bool final;
        WriteStatus expected;
    } cases[] = {
        {"", false, WS_ACCEPTED},
        {"5", false, WS_ACCEPTED},
        {"5\r", false, WS_ACCEPTED},
        {"5\r\nhel", false, WS_COMPLETE},
        {"5;x=1\r\n", false, WS_COMPLETE},
        {"FFFFFFFFFFFFFFFFFFFF\r\nabc", false, WS_MALFORMED},
        {"100000000\r\n", false, WS_MALFORMED},
        {"zz\r\n", false, WS_MALFORMED},
        {" 5\r\n", false, WS_MALFORMED},
        {"5\r", true, WS_MALFORMED},
    };
    for (const auto& c : cases) {
        Exchange x;
        int32_t consumed = -1;
        EXPECT_EQ(x.Request(head + c.body, &consumed, c.final), c.expected) << c.body;
        if (c.expected == WS_COMPLETE) {
            // The size line is only looked at, not taken: it stays in the input for whatever reads
            // the body.
            EXPECT_EQ(consumed, static_cast<int32_t>(head.size())) << c.body;
            continue;
        }
        // Whether the stream waits or refuses, the server must not have seen any part of the
        // header, since it could not be called back once the size proved bad.
        EXPECT_TRUE(x.toServer->bytes.empty()) << c.body;
        if (c.expected == WS_ACCEPTED) {
            EXPECT_EQ(consumed, 0) << c.body;
        } else {
            EXPECT_STREQ(x.request->GetErrorText(), "The request's chunked body does not start with a valid chunk size.")
                << c.body;
        }
    }
}

// A client that sent "Expect" waits for an answer before it sends its body: its
// header goes on at once, without its first chunk-size line.
TEST(HTTPRequestHeaderWriteStream, ARequestThatExpectsAnAnswerGoesOnBeforeItsBody) {
    // Both the name and the value are matched without regard to case.
    for (const std::string expect : {"Expect: 100-continue", "expect: 100-Continue"}) {
        const std::string head =
            "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n" + expect + "\r\n\r\n";
        Exchange x;
        int32_t consumed = -1;
        // The previous test shows the same kind of header waiting when no chunk follows. With
        // Expect that would be a deadlock: the client waits for an answer, the proxy for a chunk.
        EXPECT_EQ(x.Request(head, &consumed), WS_COMPLETE) << expect;
        EXPECT_EQ(consumed, static_cast<int32_t>(head.size())) << expect;
        // The Expect line goes on as it was written, so the server can answer it; only the framing
        // line moves to the end.
        EXPECT_EQ(x.toServer->bytes, "POST / HTTP/1.1\r\nHost: h\r\n" + expect +
                                         "\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n");
        EXPECT_EQ(x.request->GetReceivedBodyType(), BT_CHUNKED) << expect;
    }
}

// "chunked" is applied once, as the last coding (RFC 9112 6.1); the lines of a
// header are one list. Anything else is refused on either side, and nothing is
// handed on: a request gets the 400 page, a response the 502 page.
TEST(HTTPHeaderWriteStream, ChunkedAnywhereButLastIsRefused) {
    const char kWhy[] = "The message's \"Transfer-Encoding\" holds \"chunked\" before its last coding.";
    // A coding with a parameter, "chunked;x=1", still counts as chunked. "chunked, gzip" is tried
    // on the response side only, because a request whose list does not end in chunked gets another
    // text, shown in ChecksTable.
    const struct {
        bool request;
        std::string codings;  // the Transfer-Encoding lines
    } cases[] = {
        {true, "Transfer-Encoding: chunked, chunked\r\n"},
        {true, "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
        {true, "Transfer-Encoding: gzip, chunked;x=1, chunked\r\n"},
        {false, "Transfer-Encoding: chunked, chunked\r\n"},
        {false, "Transfer-Encoding: chunked, gzip\r\n"},
        {false, "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"},
    };
    for (const auto& c : cases) {
        Exchange x;
        int32_t consumed = -1;
        WriteStatus r;
        if (c.request) {
            r = x.Request("POST / HTTP/1.1\r\nHost: h\r\n" + c.codings + "\r\n5\r\nhello\r\n0\r\n\r\n", &consumed);
        } else {
            // The response needs a request to answer, and this one has no body and is valid, so
            // any refusal comes from the response itself.
            ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
            r = x.Response("HTTP/1.1 200 OK\r\n" + c.codings + "\r\n5\r\nhello\r\n0\r\n\r\n", &consumed);
        }
        // The cast gives the conditional one common type; pointers to two sibling classes have
        // none of their own.
        HTTPHeaderWriteStream* s = c.request ? static_cast<HTTPHeaderWriteStream*>(x.request) : x.response;
        EXPECT_EQ(r, WS_MALFORMED) << c.codings;
        EXPECT_EQ(s->GetHeaderState(), HS_BAD_REQUEST) << c.codings;
        EXPECT_STREQ(s->GetErrorText(), kWhy) << c.codings;
        EXPECT_TRUE((c.request ? x.toServer : x.toBrowser)->bytes.empty()) << c.codings;
    }
}

// Header names are tokens: a byte outside them (a control, a separator, a non-ASCII
// byte) makes the request a bad one; blanks before the colon and a line without one
// stay allowed.
TEST(HTTPRequestHeaderWriteStream, HeaderNamesAreTokens) {
    // The literal "B\xe4" is split before "d" because a hex escape takes every hex digit that
    // follows and would read e4d.
    const struct {
        const char* line;
        WriteStatus expected;
    } cases[] = {
        {"Bad\x01Name: x", WS_MALFORMED}, {"Bad(Name: x", WS_MALFORMED}, {"B\xe4" "d: x", WS_MALFORMED},
        {"Bad\x7fName: x", WS_MALFORMED}, {"X-Fine_1.2~: x", WS_COMPLETE}, {"X : y", WS_COMPLETE},
        {"NoColon", WS_COMPLETE},
    };
    for (const auto& c : cases) {
        Exchange x;
        // The line is placed after a valid Host header, so its name is the only thing that can
        // decide the outcome.
        EXPECT_EQ(x.Request(std::string("GET / HTTP/1.1\r\nHost: h\r\n") + c.line + "\r\n\r\n"), c.expected) << c.line;
        if (c.expected == WS_MALFORMED) {
            EXPECT_EQ(x.request->GetHeaderState(), HS_BAD_REQUEST) << c.line;
            EXPECT_TRUE(x.toServer->bytes.empty()) << c.line;
        }
    }
}

TEST(HTTPRequestHeaderWriteStream, AStatusLineOnTheRequestSideIsMalformed) {
    Exchange x;
    // Each stream accepts only its own kind of first line. The second half feeds a request to a
    // response stream that has no request before it, and the answer is a refusal, not the
    // pass-through used for headers that cannot be parsed.
    EXPECT_EQ(x.Request("HTTP/1.1 200 OK\r\n\r\n"), WS_MALFORMED);
    EXPECT_EQ(x.request->GetHeaderState(), HS_BAD_REQUEST);
    Exchange y;
    EXPECT_EQ(y.Response("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), WS_MALFORMED);
    EXPECT_EQ(y.response->GetHeaderState(), HS_BAD_REQUEST);
}

TEST(HTTPRequestHeaderWriteStream, AddStripAndCaptureLists) {
    // Lengths are given apart from the texts and leave out the NUL. The cast is needed because the
    // value field is a pointer to writable characters, the same field that a capture fills in.
    HeaderRecord add[] = {{"X-Added", 7, const_cast<char*>("yes"), 3, nullptr}};
    HeaderRecord strip[] = {{"Cookie", 6, nullptr, 0, nullptr}, {"Accept", 6, const_cast<char*>("*/*"), 3, nullptr}};
    // Names are matched without regard to case, so "user-agent" finds "User-Agent". The null
    // values are filled in by the stream when a header is found.
    HeaderRecord capture[] = {{"user-agent", 10, nullptr, 0, nullptr}, {"Referer", 7, nullptr, 0, nullptr}};
    RequestHeaderStreamConfig rc = RequestConfig();
    rc.addList = add;
    rc.addCount = 1;
    rc.stripList = strip;
    rc.stripCount = 2;
    rc.captureList = capture;
    rc.captureCount = 2;
    Exchange x(rc, ResponseConfig());
    ASSERT_EQ(x.Request("GET / HTTP/1.1\r\nHost: h\r\nCookie: a\r\nAccept: */*\r\nAccept: text/html\r\n"
                        "User-Agent: curl/7\r\n\r\n"),
              WS_COMPLETE);
    // Added headers come after the stream's own Connection line and before the blank line. A
    // captured header is not removed; User-Agent still goes to the server.
    EXPECT_EQ(x.toServer->bytes,
              "GET / HTTP/1.1\r\nHost: h\r\nAccept: text/html\r\nUser-Agent: curl/7\r\nConnection: Keep-Alive\r\n"
              "X-Added: yes\r\n\r\n");
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(capture[0].value, nullptr);
    EXPECT_EQ(std::string(capture[0].value, capture[0].valueLength), "curl/7");
    // A header that does not occur leaves its record null, which is how the caller tells "absent".
    EXPECT_EQ(capture[1].value, nullptr);
    // The captured text belongs to the caller, who must give it back to the transient memory it
    // came from.
    TransientString::Free(capture[0].value);
}

TEST(HTTPRequestHeaderWriteStream, AnOpenHeaderIsLeftForTheLayerAbove) {
    RequestHeaderStreamConfig rc = RequestConfig();
    // Without the closing blank line another layer can still append its own header lines; it then
    // has to end the header itself.
    rc.terminatesHeader = 0;
    Exchange x(rc, ResponseConfig());
    ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
    EXPECT_EQ(x.toServer->bytes, "GET /a HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n");
    // The sink's last call is "batch" and not "commit", since the header is not finished yet.
    EXPECT_EQ(x.toServer->calls.back(), "batch");
}

// ---------------------------------------------------------------- responses

TEST(HTTPResponseHeaderWriteStream, InterimResponsePassesThenTheRealOneIsProcessed) {
    Exchange x;
    ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
    // Both responses arrive in one write, so the stream has to go on to the second header by
    // itself after the interim one.
    const std::string in = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    int32_t consumed = 0;
    EXPECT_EQ(x.Response(in, &consumed), WS_COMPLETE);
    EXPECT_EQ(consumed, static_cast<int32_t>(in.size()) - 2);
    // The interim header is copied as it is, with no Connection line added. The real one is
    // rewritten, and only its body "hi" is left over.
    EXPECT_EQ(x.toBrowser->bytes,
              "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\n");
    // An interim response alone is consumed and more is awaited.
    Exchange y;
    ASSERT_EQ(y.Request(kGet11), WS_COMPLETE);
    EXPECT_EQ(y.Response("HTTP/1.1 102 Processing\r\n\r\n", &consumed), WS_ACCEPTED);
    // The count covers the whole interim header, 23 characters and two line ends. So WS_ACCEPTED
    // does not always mean that nothing was taken: a caller must drop the consumed bytes before it
    // writes again, or the browser would get them twice.
    EXPECT_EQ(consumed, 27);
    EXPECT_EQ(y.toBrowser->bytes, "HTTP/1.1 102 Processing\r\n\r\n");
}

TEST(HTTPResponseHeaderWriteStream, ChunkedResponseToAnHTTP10Browser) {
    Exchange x;
    // The browser asks for keep-alive, but HTTP/1.0 has no chunked coding. The body can then end
    // only with the connection, which overrules the wish.
    ASSERT_EQ(x.Request("GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n"), WS_COMPLETE);
    ASSERT_EQ(x.Response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"),
              WS_COMPLETE);
    // The version is lowered to the browser's own, and the chunked line is removed because the
    // body will be sent without chunks.
    EXPECT_EQ(x.toBrowser->bytes, "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(x.response->GetReceivedBodyType(), BT_CHUNKED);
    EXPECT_EQ(x.response->GetSentBodyType(), BT_UNTIL_CLOSE);
    EXPECT_EQ(x.response->GetSendKeepAlive(), 0);
}

TEST(HTTPResponseHeaderWriteStream, ChunkedResponseToAnHTTP11Browser) {
    // Both ways round: chunks are sent to an HTTP/1.1 browser even when the connection closes
    // afterwards.
    for (const std::string& connection : {std::string(""), std::string("Connection: close\r\n")}) {
        Exchange x;
        ASSERT_EQ(x.Request("GET / HTTP/1.1\r\nHost: h\r\n" + connection + "\r\n"), WS_COMPLETE);
        // The protocol name is accepted in lower case and keeps its spelling; only the version
        // number is replaced by the browser's.
        ASSERT_EQ(x.Response("http/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"), WS_COMPLETE);
        const std::string keep = connection.empty() ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
        EXPECT_EQ(x.toBrowser->bytes, "http/1.1 200 OK\r\n" + keep + "Transfer-Encoding: chunked\r\n\r\n");
        EXPECT_EQ(x.response->GetSentBodyType(), BT_CHUNKED);
        // The two getters differ on purpose: one reports the version the server sent, the other
        // the version written to the browser.
        EXPECT_EQ(x.response->IsHTTP11(), 0);
        EXPECT_EQ(x.response->SentIsHTTP11(), 1);
    }
}

TEST(HTTPResponseHeaderWriteStream, BodyFramingTable) {
    // received is how the server ends the body and sent how the browser is told; where they
    // differ, the body has to be converted on its way.
    struct Case {
        std::string request, response;
        int32_t received, sent;
        std::string out;
    };
    // The statuses 204 and 304 have no body whatever their headers say. A body that runs until
    // close is chunked for an HTTP/1.1 browser, which lets that connection stay open, and stays
    // until close for HTTP/1.0. X-ForceNoChunked drops the length as well and is itself passed on.
    const Case cases[] = {
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", BT_NONE, BT_NONE,
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", BT_CONTENT_LENGTH, BT_CONTENT_LENGTH,
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 12\r\n\r\n"},
        {kGet11, "HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n", BT_NONE, BT_NONE,
         "HTTP/1.1 204 No Content\r\nConnection: Keep-Alive\r\n\r\n"},
        {kGet11, "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", BT_NONE, BT_NONE,
         "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"},
        {kGet11, "HTTP/1.0 200 OK\r\n\r\n", BT_UNTIL_CLOSE, BT_CHUNKED,
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {kGet10, "HTTP/1.0 200 OK\r\n\r\n", BT_UNTIL_CLOSE, BT_UNTIL_CLOSE,
         "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n"},
        // An invalid length in a response: the body runs until the server closes.
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", BT_UNTIL_CLOSE, BT_CHUNKED,
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
        // Codings other than chunked stay with the body; the framing is the stream's own.
        {kGet11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", BT_UNTIL_CLOSE, BT_CHUNKED,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {kGet11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", BT_CHUNKED, BT_CHUNKED,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {kGet10, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip , chunked\r\n\r\n", BT_CHUNKED, BT_UNTIL_CLOSE,
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n"},
        {kGet11, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", BT_CHUNKED, BT_CHUNKED,
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {kGet11, "HTTP/1.1 200 OK\r\nX-ForceNoChunked: 1\r\nContent-Length: 5\r\n\r\n", BT_CONTENT_LENGTH,
         BT_UNTIL_CLOSE, "HTTP/1.1 200 OK\r\nX-ForceNoChunked: 1\r\nConnection: Keep-Alive\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Exchange x;
        ASSERT_EQ(x.Request(c.request), WS_COMPLETE);
        ASSERT_EQ(x.Response(c.response), WS_COMPLETE) << c.response;
        EXPECT_EQ(x.response->GetReceivedBodyType(), c.received) << c.response;
        EXPECT_EQ(x.response->GetSentBodyType(), c.sent) << c.response;
        // Compares the whole header, which also fixes the order: kept lines first, then
        // Connection, then the framing line.
        EXPECT_EQ(x.toBrowser->bytes, c.out) << c.response;
    }
}

TEST(HTTPResponseHeaderWriteStream, InvalidLengthIsLoggedAndConflictingLengthsAreMalformed) {
    {
        // Must exist before the response is written, since the message is logged during that
        // write.
        LogCapture log;
        Exchange x;
        ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
        // The quotes make the value no number. A request with such a length is refused; a response
        // goes on without it and leaves a line in the log.
        ASSERT_EQ(x.Response("HTTP/1.1 200 OK\r\nContent-Length: \"5\"\r\n\r\n"), WS_COMPLETE);
        EXPECT_TRUE(log.Contains("Invalid Content-Length value: \"5\""));
    }
    Exchange x;
    ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
    // Two different lengths leave no way to tell where the body ends, so here the response side is
    // as strict as the request side.
    EXPECT_EQ(x.Response("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\n"), WS_MALFORMED);
    EXPECT_EQ(x.response->GetHeaderState(), HS_BAD_REQUEST);
}

TEST(HTTPResponseHeaderWriteStream, ReframeAndXContentLength) {
    // With both options on, a length from X-Content-Length can replace chunked framing toward the
    // browser.
    HeaderStreamConfig sc = ResponseConfig();
    sc.reframeBody = 1;
    sc.useXContentLength = 1;
    {
        Exchange x(RequestConfig(), sc);
        ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
        // The chunked body gets the announced length 77 as a real Content-Length, and the X- line
        // itself is not passed on.
        ASSERT_EQ(x.Response("HTTP/1.1 200 OK\r\nX-Content-Length: 77\r\nTransfer-Encoding: chunked\r\n\r\n"), WS_COMPLETE);
        EXPECT_EQ(x.response->GetReceivedBodyType(), BT_CHUNKED);
        EXPECT_EQ(x.response->GetSentBodyType(), BT_CONTENT_LENGTH);
        EXPECT_EQ(x.toBrowser->bytes, "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 77\r\n\r\n");
    }
    {
        Exchange x(RequestConfig(), sc);
        ASSERT_EQ(x.Request(kGet10), WS_COMPLETE);
        // No length is known and the browser speaks HTTP/1.0, so neither a length nor chunks can
        // mark the end; the connection has to.
        ASSERT_EQ(x.Response("HTTP/1.1 200 OK\r\n\r\n"), WS_COMPLETE);
        EXPECT_EQ(x.response->GetSentBodyType(), BT_UNTIL_CLOSE);
        EXPECT_EQ(x.response->GetSendKeepAlive(), 0);
    }
}

// A length read from the header is sent on only with a body that goes on as it
// came: a coding kept from the Transfer-Encoding takes the length's place for the
// browser, and a layer that decodes the body makes it another length. Such a body
// is re-framed: chunked toward HTTP/1.1, until close otherwise.
TEST(HTTPResponseHeaderWriteStream, AKeptCodingOrAChangingBodyIsNeverSentWithALength) {
    struct Case {
        const char* request;
        std::string response;
        bool bodyChanges;  // what the layers after the stream answer
        int32_t received, sent, contentLength;
        std::string out;
    };
    const std::string keep = "Connection: Keep-Alive\r\n", close = "Connection: close\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
    // contentLength keeps the number that was read even when no length is sent, as in the gzip
    // rows with 5 and 77. Chunked data with a kept gzip coding stays chunked for HTTP/1.1 instead
    // of getting the 77, unlike the plain chunked body in the test before.
    const Case cases[] = {
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, BT_CONTENT_LENGTH, BT_CONTENT_LENGTH, 5,
         "HTTP/1.1 200 OK\r\n" + keep + "Content-Length: 5\r\n\r\n"},
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: gzip\r\n\r\n", false, BT_UNTIL_CLOSE,
         BT_CHUNKED, 5, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n" + keep + chunked},
        {kGet11, "HTTP/1.1 200 OK\r\nX-Content-Length: 77\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
         BT_CHUNKED, BT_CHUNKED, 77, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n" + keep + chunked},
        {kGet10, "HTTP/1.1 200 OK\r\nX-Content-Length: 77\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
         BT_CHUNKED, BT_UNTIL_CLOSE, 77, "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\n" + close + "\r\n"},
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, BT_CONTENT_LENGTH, BT_CHUNKED, 5,
         "HTTP/1.1 200 OK\r\n" + keep + chunked},
        {kGet11, "HTTP/1.1 200 OK\r\nX-Content-Length: 9000\r\n\r\n", true, BT_UNTIL_CLOSE, BT_CHUNKED, 9000,
         "HTTP/1.1 200 OK\r\n" + keep + chunked},
        {kGet10, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Content-Length: 9000\r\n\r\n", true, BT_CONTENT_LENGTH,
         BT_UNTIL_CLOSE, 5, "HTTP/1.0 200 OK\r\n" + close + "\r\n"},
        // An empty body stays empty whatever the layers do.
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, BT_NONE, BT_NONE, 0,
         "HTTP/1.1 200 OK\r\n" + keep + "Content-Length: 0\r\n\r\n"},
        // Once a Content-Length line frames the body, a later X-Content-Length does not count.
        {kGet11, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Content-Length: 9000\r\n\r\n", false, BT_CONTENT_LENGTH,
         BT_CONTENT_LENGTH, 5, "HTTP/1.1 200 OK\r\n" + keep + "Content-Length: 5\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // Holds the answer to give and counts the questions. It is declared before the exchange in
        // each round, so it outlives the streams that hold its address.
        struct Probe {
            bool answer;
            int asked = 0;
        } probe{c.bodyChanges};
        HeaderStreamConfig sc = ResponseConfig();
        sc.reframeBody = 1;
        sc.useXContentLength = 1;
        // A lambda without captures, as a plain function pointer is expected; its state comes in
        // through the context pointer instead.
        sc.bodyLengthChanges = [](void* context, const HTTPHeaderWriteStream*) {
            auto* p = static_cast<Probe*>(context);
            ++p->asked;
            return p->answer ? 1 : 0;
        };
        sc.bodyLengthContext = &probe;
        Exchange x(RequestConfig(), sc);
        ASSERT_EQ(x.Request(c.request), WS_COMPLETE);
        ASSERT_EQ(x.Response(c.response), WS_COMPLETE) << c.response;
        EXPECT_EQ(x.response->GetReceivedBodyType(), c.received) << c.response;
        EXPECT_EQ(x.response->GetSentBodyType(), c.sent) << c.response;
        EXPECT_EQ(x.response->GetContentLength(), c.contentLength) << c.response;
        // Derives the expected flag from the expected text: the Keep-Alive line must be written
        // exactly when the stream reports that it keeps the connection.
        EXPECT_EQ(x.response->GetSendKeepAlive(), c.out.find(keep) != std::string::npos ? 1 : 0) << c.response;
        EXPECT_EQ(x.toBrowser->bytes, c.out) << c.response;
        // The layers are asked once per response, not once per header line. Rows with an empty
        // body or an unchanged one make no claim about the count.
        if (c.bodyChanges && c.received != BT_NONE) {
            EXPECT_EQ(probe.asked, 1) << c.response;
        }
    }
}

// ---------------------------------------------------------------- split at every offset

TEST(HTTPHeaderWriteStream, SplitAtEveryOffsetNeedsMoreThenMatchesTheWhole) {
    struct Message {
        bool request;
        std::string bytes;
    };
    // The messages vary in line ends, framing, an interim response and body bytes already present.
    // The last one has a folded Server line, which a request may not hold but a response may.
    const Message messages[] = {
        {true, "\r\nPOST http://h/f HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nX-A: b c\r\n\r\nabc"},
        {true, "GET / HTTP/1.0\nHost: h\nUser-Agent: t\n\n"},
        {true, "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
        {false, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
        {false, "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\nServer: x\r\n y\r\n\r\nno"},
    };
    for (const Message& m : messages) {
        std::string whole;
        int32_t wholeConsumed = 0;
        {
            Exchange x;
            // Every run starts with one plain request. Responses need it as their peer, and
            // request messages then also show that a stream can take a second header after its
            // first.
            ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
            ASSERT_EQ(m.request ? x.Request(m.bytes, &wholeConsumed) : x.Response(m.bytes, &wholeConsumed),
                      WS_COMPLETE);
            whole = m.request ? x.toServer->bytes : x.toBrowser->bytes;
            // Cuts off the output of that first request, which ends at the first blank line, so
            // that only the message under test is compared.
            if (m.request) whole = whole.substr(whole.find("\r\n\r\n") + 4);
        }
        // Runs from an empty first write, k = 0, to the unsplit message, where k equals the size.
        for (size_t k = 0; k <= m.bytes.size(); ++k) {
            Exchange x;
            ASSERT_EQ(x.Request(kGet11), WS_COMPLETE);
            const std::string before = x.toServer->bytes;
            // The proxy keeps what was not taken and writes it again with more.
            std::string pending = m.bytes.substr(0, k);
            int32_t taken = 0, total = 0;
            WriteStatus r = m.request ? x.Request(pending, &taken) : x.Response(pending, &taken);
            total += taken;
            // Matters for the interim response: a cut after its 25 bytes returns WS_ACCEPTED with
            // those bytes taken, and writing them again would send them to the browser twice.
            pending.erase(0, static_cast<size_t>(taken));
            // A cut behind the header completes in the first write. The rest is then body, which
            // this stream must not be given.
            if (r == WS_ACCEPTED) {
                pending += m.bytes.substr(k);
                r = m.request ? x.Request(pending, &taken) : x.Response(pending, &taken);
                total += taken;
            }
            ASSERT_EQ(r, WS_COMPLETE) << m.bytes << " at " << k;
            // The header must end at the same byte however the input was cut, so the counts of
            // both writes together equal that of the unsplit run.
            ASSERT_EQ(total, wholeConsumed) << m.bytes << " at " << k;
            std::string out = m.request ? x.toServer->bytes.substr(before.size()) : x.toBrowser->bytes;
            ASSERT_EQ(out, whole) << m.bytes << " at " << k;
        }
    }
}
