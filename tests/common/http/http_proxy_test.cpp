// The HTTP/1.1 proxy's state machine against scripted sockets: pipelining,
// bodies, pass-through, canned pages and closing.
#include <gtest/gtest.h>

#include <string>

#include "HttpProxyRig.h"
#include "HttpTestSupport.h"
#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/net/HTTP1p1Proxy.h"

using namespace httptest;

namespace {

// Opens up the proxy's own queue of unanswered requests. Outstanding steps from the head, where
// each Next yields one stream and moves the cursor on, so i = 0 takes one step. The index must be
// below GetOutstandingCount().
class TestProxy : public HTTP1p1Proxy {
public:
    HTTPRequestHeaderWriteStream* Outstanding(int i) {
        auto* node = m_outstanding.Begin();
        HTTPRequestHeaderWriteStream* s = nullptr;
        for (int k = 0; k <= i; ++k) s = m_outstanding.Next(node);
        return s;
    }
};

using Rig = HttpProxyRig<TestProxy>;

// A request as a browser sends it to a proxy, with an absolute URI. Header lines in extra must
// bring their own CRLF, because the blank line is put straight after them.
std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET http://h" + path + " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
}

// What the server should receive for Get(path): the URI cut down to its path, and a Connection
// header added after Host. Get("/a") arrives as "GET /a HTTP/1.1".
std::string Forwarded(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n";
}

std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the browser should receive for Ok(body). The Connection header comes before Content-Length,
// so the server's header is not passed on unchanged.
std::string OkToBrowser(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace

TEST(HTTP1p1Proxy, PipelinedRequestsAreAnsweredInOrder) {
    Rig rig;
    // Both requests arrive in one piece and must go out before an answer has come, which leaves
    // two outstanding.
    rig.Browser(Get("/a") + Get("/b"));
    EXPECT_EQ(rig.TakeToServer(), Forwarded("/a") + Forwarded("/b"));
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 2);
    EXPECT_TRUE(rig.proxy.IsAwaitingResponse());
    rig.Browser(Get("/c"));  // read while both answers are pending
    EXPECT_EQ(rig.TakeToServer(), Forwarded("/c"));
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 3);
    rig.Server(Ok("A"));
    EXPECT_EQ(rig.TakeToBrowser(), OkToBrowser("A"));
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 2);
    // Two answers in one piece: the Content-Length of 2 tells the proxy where the first ends and
    // the second begins, and each takes one request off the queue.
    rig.Server(Ok("BB") + Ok("CCC"));
    EXPECT_EQ(rig.TakeToBrowser(), OkToBrowser("BB") + OkToBrowser("CCC"));
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 0);
    EXPECT_EQ(rig.toBrowser->closes, 0);
    EXPECT_TRUE(rig.proxy.CheckAlive());
}

TEST(HTTP1p1Proxy, WithoutPipeliningTheNextRequestWaitsForTheAnswer) {
    Rig rig(false);
    rig.Browser(Get("/a") + Get("/b"));
    EXPECT_EQ(rig.TakeToServer(), Forwarded("/a"));
    // The second request is already in the proxy's buffer, but is hidden while the first answer is
    // due. Both checks matter: a select loop that saw pending data here would spin without
    // waiting.
    EXPECT_FALSE(rig.proxy.WantClientRead());
    EXPECT_FALSE(rig.proxy.HasPendingClientData());
    rig.Server(Ok("A"));
    EXPECT_TRUE(rig.proxy.WantClientRead());
    EXPECT_TRUE(rig.proxy.HasPendingClientData());
    // No socket event announces bytes that were read earlier, so the test has to make this call
    // itself, as a select loop does when HasPendingClientData() is true.
    rig.proxy.HandleClientReadEvent();
    EXPECT_EQ(rig.TakeToServer(), Forwarded("/b"));
}

TEST(HTTP1p1Proxy, RequestBodiesWithALengthAndChunked) {
    Rig rig;
    // Three of the five announced body bytes come with the header, so the proxy must remain in
    // kBody until two more arrive.
    rig.Browser("POST http://h/f HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhel");
    EXPECT_EQ(rig.proxy.GetRequestState(), HTTP1p1Proxy::kBody);
    EXPECT_TRUE(rig.proxy.IsSendingRequestBody());
    // The piece ends one body and begins the next request. After "lo" the count of five is
    // reached, and the rest must be parsed as a header instead of being sent on as body.
    rig.Browser("lo" + Get("/next"));
    EXPECT_EQ(rig.proxy.GetRequestState(), HTTP1p1Proxy::kHeaders);
    EXPECT_EQ(rig.TakeToServer(),
              "POST /f HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: 5\r\n\r\nhello" +
                  Forwarded("/next"));
    rig.Browser("POST http://h/g HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    // Chunks are framed anew on the way to the server, with the size as eight hex digits: "3"
    // becomes "00000003".
    EXPECT_EQ(rig.TakeToServer(),
              "POST /g HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"
              "00000003\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(rig.proxy.GetRequestState(), HTTP1p1Proxy::kHeaders);
    // Requests /f, /next and /g are still without an answer.
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 3);
}

// Nothing of a request we cannot read goes to the server: the browser gets the 400 page
// at once and the connection closes.
TEST(HTTP1p1Proxy, AnUnreadableRequestGetsThe400PageAndTheConnectionCloses) {
    // Among the cases are a header continued on a folded line, a chunk size of twenty F digits,
    // which is 80 bits and fits no 64-bit count, and a control byte inside a header name. In that
    // last literal the escape ends after 01, because N is not a hex digit. The bad chunk size
    // comes in the same piece as its header, and still nothing may reach the server.
    const std::string unreadable[] = {
        "GET / HTTP/2.0\r\nHost: h\r\n\r\n",
        "GET http://h/\r\n\r\n",
        "GET http://h/" + std::string(40000, 'a') + " HTTP/1.1\r\n",
        "GET http://h/\r\n",  // one line without a version: no blank line will follow it
        "GET http://h/ HTTP/1.1\r\nHost: h\r\nX-A: b\r\n c\r\n\r\n",
        "POST http://h/ HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nabc\r\n",
        "GET http://h/ HTTP/1.1\r\nHost: h\r\nBad\x01Name: x\r\n\r\n",
    };
    for (const std::string& request : unreadable) {
        Rig rig;
        rig.Browser(request);
        EXPECT_EQ(rig.TakeToServer(), "");
        rig.proxy.HandleServerReadEvent();  // the page waits in the server read buffer
        const std::string out = rig.TakeToBrowser();
        // rfind with position 0 can match at the start alone, so a result of 0 means that the
        // output begins with this text.
        EXPECT_EQ(out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << out;
        EXPECT_NE(out.find("</HTML>\r\n"), std::string::npos) << out;
        EXPECT_EQ(rig.toBrowser->closes, 1) << request.substr(0, 40);
    }
}

// A header left unfinished holds the connection and its channel: after the time
// limit the browser gets the 400 page; a header that ends in time, or a whole request
// waiting its turn, is not affected.
TEST(HTTP1p1Proxy, AnUnfinishedRequestHeaderGetsThe400PageAfterTheTimeLimit) {
    // The proxy's clock is set by hand through SetTimeBase, so the limit can be tested to the
    // exact tick without waiting.
    const int64_t t = 1000, limit = HTTP1p1Proxy::kRequestHeaderTimeLimit;
    {
        Rig rig;
        Proxy::SetTimeBase(t);
        rig.Browser("GET http://h/ HTTP/1.1\r\nHost: h\r\n");
        // One tick before the limit the connection is still alive, and a server read event must
        // bring nothing for the browser.
        Proxy::SetTimeBase(t + limit - 1);
        EXPECT_TRUE(rig.proxy.CheckAlive());
        rig.proxy.HandleServerReadEvent();
        EXPECT_EQ(rig.TakeToBrowser(), "");
        // The limit itself already counts as too late: at t + limit the page is due.
        Proxy::SetTimeBase(t + limit);
        // CheckAlive is what notices that the time is up; no bytes arrive to trigger it. The
        // server read event after it then moves the page to the browser, so the order of these two
        // calls matters.
        rig.proxy.CheckAlive();
        rig.proxy.HandleServerReadEvent();
        const std::string out = rig.TakeToBrowser();
        EXPECT_EQ(out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << out;
        EXPECT_NE(out.find("The request header did not arrive within 20 seconds."), std::string::npos) << out;
        EXPECT_EQ(rig.TakeToServer(), "");
        EXPECT_EQ(rig.toBrowser->closes, 1);
    }
    {
        Rig rig;
        Proxy::SetTimeBase(t);
        rig.Browser("GET http://h/a HTTP/1.1\r\n");
        // The header is completed on the last tick allowed. After that the limit must not apply,
        // so a wait of three limits for the answer leaves the proxy alive.
        Proxy::SetTimeBase(t + limit - 1);
        rig.Browser("Host: h\r\n\r\n");
        EXPECT_EQ(rig.TakeToServer(), Forwarded("/a"));
        Proxy::SetTimeBase(t + 3 * limit);
        EXPECT_TRUE(rig.proxy.CheckAlive());
        rig.Server(Ok("A"));
        EXPECT_EQ(rig.TakeToBrowser(), OkToBrowser("A"));
    }
    {
        Rig rig(false);  // without pipelining the second request waits, whole, for the first answer
        Proxy::SetTimeBase(t);
        rig.Browser(Get("/a") + Get("/b"));
        // The header of /b is complete but not yet forwarded. Time spent waiting behind /a must
        // not count against it.
        Proxy::SetTimeBase(t + 3 * limit);
        EXPECT_TRUE(rig.proxy.CheckAlive());
        rig.Server(Ok("A"));
        rig.proxy.HandleClientReadEvent();
        EXPECT_EQ(rig.TakeToServer(), Forwarded("/a") + Forwarded("/b"));
        EXPECT_EQ(rig.TakeToBrowser(), OkToBrowser("A"));
    }
    // SetTimeBase is called on the class and not on a rig, so the value would outlast this test
    // and reach the ones that follow.
    Proxy::SetTimeBase(0);
}

// A chunk size that cannot be read after the header went: the browser gets the 400
// page when nothing of an answer has come, nothing more is read from it, and the
// proxy (and with it the channel) ends once the page is out.
TEST(HTTP1p1Proxy, ABadChunkSizeInARequestBodyGetsThe400Page) {
    const std::string head = "POST http://h/up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The first size is too large for a 64-bit count, the second is not hexadecimal.
    for (const std::string bad : {"FFFFFFFFFFFFFFFFFFFF\r\n", "zz\r\n"}) {
        Rig rig;
        // A good chunk goes ahead of the bad one, so the header and "abc" have been forwarded by
        // the time the fault shows. The page then comes as an HTTP/1.1 response, unlike the
        // HTTP/1.0 page for a request of which nothing was sent.
        rig.Browser(head + "3\r\nabc\r\n" + bad);
        EXPECT_FALSE(rig.proxy.WantClientRead());
        rig.proxy.HandleServerReadEvent();
        const std::string out = rig.TakeToBrowser();
        EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
        EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("The request&#39;s chunked body is malformed."), std::string::npos) << out;
        EXPECT_EQ(rig.toBrowser->closes, 1) << bad;
        EXPECT_NE(rig.TakeToServer().find("abc"), std::string::npos);  // what went before the fault
        // A false result tells the owner to delete the proxy, which is how the connection and its
        // channel end.
        EXPECT_FALSE(rig.proxy.CheckAlive()) << bad;
    }
    // An answer that began first is not replaced: both sides close.
    Rig rig;
    rig.Browser(head + "3\r\nabc\r\n");
    // Five of the ten announced bytes have gone to the browser, so a 400 page now would land in
    // the middle of that body.
    rig.Server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
    // Empties what the browser has received, so the last check looks only at what comes after the
    // fault.
    rig.TakeToBrowser();
    rig.Browser("zz\r\n");
    EXPECT_EQ(rig.toServer->closes, 1);
    EXPECT_EQ(rig.toBrowser->closes, 1);
    EXPECT_EQ(rig.TakeToBrowser().find("400 Bad Request"), std::string::npos);
}

TEST(HTTP1p1Proxy, AnUnsupportedMethodGetsThe405PageAndTheConnectionCloses) {
    Rig rig;
    rig.Browser("FOO http://h/ HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(rig.TakeToServer(), "");
    rig.proxy.HandleServerReadEvent();  // the page waits in the server read buffer
    const std::string html =
        "<HTML>\r\n<HEAD><TITLE>405 Method Not Allowed</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n"
        "<H2>405 Method Not Allowed</H2>\r\n<P>The specified HTTP request method is not supported.</P>\r\n<P>"
        "Unsupported HTTP request method: FOO</P>\r\n</FONT></BODY></HTML>\r\n";
    // The page is compared byte for byte, including the order of the Allow list. It carries no
    // Content-Length, so the close that follows is what marks its end for the browser.
    EXPECT_EQ(rig.TakeToBrowser(),
              "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD, POST, PUT, BDELETE, BMOVE, BPROPFIND, BPROPPATCH, "
              "COPY, DELETE, LOCK, MKCOL, MOVE, NOTIFY, POLL, PROPFIND, PROPPATCH, SEARCH, SUBSCRIBE, UNLOCK, "
              "UNSUBSCRIBE\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" +
                  html);
    EXPECT_EQ(rig.toBrowser->closes, 1);
}

TEST(HTTP1p1Proxy, ABadRequestHeaderGetsThe400PageWithItsReasonEscaped) {
    Rig rig;
    // The header parses as a line but its value is not a number. The reason given in the page
    // holds quotation marks around the header name, which must come out as &quot; in the HTML.
    rig.Browser("POST http://h/ HTTP/1.1\r\nHost: h\r\nContent-Length: <b>\r\n\r\n");
    rig.proxy.HandleServerReadEvent();
    const std::string out = rig.TakeToBrowser();
    EXPECT_EQ(out.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("<P>The request holds an invalid &quot;Content-Length&quot; header.</P>"), std::string::npos);
    EXPECT_EQ(rig.toBrowser->closes, 1);
}

TEST(HTTP1p1Proxy, ABadResponseWithOneRequestInFlightBecomesThe502Page) {
    Rig rig;
    rig.Browser(Get("/a"));
    rig.TakeToServer();
    // Two lengths that differ leave the end of the body undefined. The header is refused as a
    // whole, and "XY" must not reach the browser.
    rig.Server("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nXY");
    const std::string reason = "The message holds conflicting &quot;Content-Length&quot; headers.";
    char size[16];
    // The page goes out as three chunks, and the middle one is the escaped reason. Its 65
    // characters give the size "00000041". The other two sizes are fixed by the texts around it:
    // 0x13c is 316 and 0x1d is 29.
    snprintf(size, sizeof size, "%08zx", reason.size());
    const std::string first =
        "<HTML><HEAD><TITLE>502 Bad Gateway</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n<H2>502 Bad "
        "Gateway</H2>\r\n<P>An invalid or malformed response was received from the remote web server. Try again "
        "later, or if possible, contact the administrator of the web site you were trying to access and report the "
        "problem.</P>\r\n<P>";
    EXPECT_EQ(rig.TakeToBrowser(),
              "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nConnection: close\r\n"
              "Transfer-Encoding: chunked\r\n\r\n0000013c\r\n" +
                  first + "\r\n" + size + "\r\n" + reason + "\r\n0000001d\r\n</P>\r\n</FONT></BODY></HTML>\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(rig.toBrowser->closes, 1);
}

TEST(HTTP1p1Proxy, ABadResponseWithTwoRequestsInFlightClosesWithoutAPage) {
    Rig rig;
    rig.Browser(Get("/a") + Get("/b"));
    // The same bad header as in the test before, but with a second request waiting behind the
    // first. Here no page is made and the browser's connection just closes.
    rig.Server("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nXY");
    EXPECT_EQ(rig.TakeToBrowser(), "");
    EXPECT_EQ(rig.toBrowser->closes, 1);
    // The first request has been taken off the queue and the second remains, marked as not to be
    // kept alive. ASSERT is used because Outstanding(0) needs an entry to return.
    ASSERT_EQ(rig.proxy.GetOutstandingCount(), 1);
    EXPECT_EQ(rig.proxy.Outstanding(0)->GetKeepAlive(), 0);  // the second request's
}

TEST(HTTP1p1Proxy, NoBodyAndNotKeptClosesAtOnce) {
    Rig rig;
    rig.Browser(Get("/a", "Connection: close\r\n"));
    // A 204 has no body, so no later body end could trigger the close. It has to happen as soon as
    // the header is out.
    rig.Server("HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_EQ(rig.TakeToBrowser(), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(rig.toBrowser->closes, 1);
}

TEST(HTTP1p1Proxy, InterimResponsesHeadAnd304) {
    Rig rig;
    rig.Browser(Get("/a"));
    // An interim response passes through unchanged and does not use up the request, so the count
    // stays at 1 until the final 304 arrives.
    rig.Server("HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(rig.TakeToBrowser(), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 1);
    rig.Server("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n");
    EXPECT_EQ(rig.TakeToBrowser(), "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(rig.proxy.GetOutstandingCount(), 0);
    EXPECT_EQ(rig.toBrowser->closes, 0);
    rig.Browser("HEAD http://h/a HTTP/1.1\r\nHost: h\r\n\r\n");
    // The length in an answer to HEAD describes a body that is not sent. The proxy must return to
    // kHeaders at once instead of waiting for five bytes. The header it passes on has no length
    // and says close.
    rig.Server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(rig.TakeToBrowser(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(rig.proxy.GetResponseState(), HTTP1p1Proxy::kHeaders);
    EXPECT_EQ(rig.toBrowser->closes, 1);
}

TEST(HTTP1p1Proxy, ResponseBodiesAreReframedForTheBrowser) {
    Rig rig;
    rig.Browser(Get("/a"));
    // The chunk is complete but the closing zero chunk has not come, so the response remains in
    // kBody.
    rig.Server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    EXPECT_EQ(rig.proxy.GetResponseState(), HTTP1p1Proxy::kBody);
    rig.Server("0\r\n\r\n");
    EXPECT_EQ(rig.TakeToBrowser(),
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"
              "00000005\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(rig.proxy.GetResponseState(), HTTP1p1Proxy::kHeaders);
    // A body that runs until the server closes reaches an HTTP/1.0 browser unframed, and the browser's
    // connection closes after it.
    rig.Browser("GET http://h/b HTTP/1.0\r\n\r\n");
    // Without a length or chunks, the end of the server's connection is the sole mark of the
    // body's end. An HTTP/1.0 browser cannot be sent chunks either, so its own connection must
    // close to show the end.
    rig.Server("HTTP/1.0 200 OK\r\n\r\nuntil ");
    // The server side is marked closed before the last piece is handed over, so the end of the
    // connection follows directly on "the end".
    rig.server->closed = true;
    rig.Server("the end");
    EXPECT_EQ(rig.TakeToBrowser(), "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nuntil the end");
    EXPECT_EQ(rig.toBrowser->closes, 1);
}
