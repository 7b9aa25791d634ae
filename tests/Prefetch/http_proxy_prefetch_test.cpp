// The HTTP/1.1 proxy's prefetch kinds against scripted sides and a real client
// cache: recording (RCP), the client's own prefetch requests (CPP), pushed
// responses (SPP), a browser request held for a prefetch (PUP), offline answers
// (CUP) straight to a browser socket, and the replay of kept requests (OOP).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "CacheTestSupport.h"
#include "Prefetch/PrefetchManager.h"
#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/engine/ProxyPrefetch.h"
#include "common/http/HttpProxyRig.h"
#include "common/http/HttpTestSupport.h"
#include "common/log_capture.h"
#include "common/net/HTTP1p1Proxy.h"
#include "common/net/HTTPProxyPrefetch.h"
#include "common/net/NetTestSupport.h"

using namespace CacheTest;
using httptest::HttpProxyRig;
using httptest::RecordingSink;

namespace {

// Every channel of these tests has the same id.
struct Rig : HttpProxyRig<> {
    Rig() : HttpProxyRig<>(true, 101) {}
};

class ProxyKinds : public ::testing::Test {
protected:
    // The manager is a process-wide singleton, so its URLs, offline records and switches are reset
    // before each test. The default member initializers below run before this body, which is why m
    // can be used here.
    ProxyKinds() {
        InstallProxyPrefetch();
        m->Clear();
        m->ClearOfflineRecords();
        m->SetBriskActive(true);
        m->SetClockDialSession(false);
        m->SetTextPrefetchingEnabled(false);
    }
    // This body runs before the members are destroyed, so the manager is emptied while the cache
    // fixture still exists.
    ~ProxyKinds() override {
        m->Clear();
        m->ClearOfflineRecords();
        SetHTTPProxyPrefetch(nullptr);
    }
    // A failed ASSERT here or in Announce leaves just the helper, not the test that called it. A
    // socket is passed for the CUP kind, whose answers go straight to the browser.
    void File(Rig& rig, int kind, Socket* socket = nullptr) {
        ASSERT_TRUE(m->AddProxy(rig.get(), new ProxyRecord(101, nullptr, socket), kind));
    }
    // A line is a URL, a tab, a digit and a newline. The tests use 1 for URLs that the client
    // fetches itself and 0 for those that are pushed.
    void Announce(const std::string& line) {
        std::string ack;
        ASSERT_TRUE(m->HandleURLPacket(line.data(), uint32_t(line.size()), &ack));
    }
    std::string StoredHeader(const std::string& url) {
        std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
        KTLClientCacheHandle raw = h.get();
        char* header = f.Cache().GetHTTPHeader(&raw);
        // The header may be null, which std::string cannot be built from, so a readable marker
        // replaces it. The buffer is the caller's to release with free, which accepts null.
        std::string s = header ? header : "<none>";
        free(header);
        return s;
    }

    // The clock is declared before the cache fixture, so it is set up first and destroyed last.
    ScopedClock clock{1700000000};
    Fixture f;
    PrefetchManager* m = PrefetchManager::GetInstance();
};

TEST_F(ProxyKinds, ARecordedResponseIsStoredPlainAndTheBrowserStillGetsIt) {
    // With this switch on, a browser request is recorded (RCP); it must be set before the request
    // arrives.
    m->SetClockDialSession(true);
    Rig rig;
    rig.Browser("GET http://h/page HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(m->GetProxyKind(rig.get()), PK_RCP);
    const std::string sent = Rig::Take(rig.toServer);
    // The browser sends the full URL to a proxy, but the server gets only the path.
    EXPECT_NE(sent.find("GET /page HTTP/1.1\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos) << sent;
    rig.Server("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    // The browser's header carries no length, since the chunked total is not known when it starts;
    // closing the connection marks the end. The stored copy is written with the whole body at
    // hand, 5 + 6 = 11 bytes, and gets a Content-Length.
    EXPECT_EQ(Rig::Take(rig.toBrowser), "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nhello world");
    EXPECT_EQ(f.Serve("http://h/page"), "hello world");
    EXPECT_EQ(StoredHeader("http://h/page"), "HTTP/1.0 200 OK\r\nConnection:close\r\nContent-Length:11\r\nContent-Type:text/plain\r\n\r\n");
    EXPECT_EQ(m->GetProxyKind(rig.get()), PK_Regular);
}

TEST_F(ProxyKinds, TheClientsOwnPrefetchUsesTheBrowsersTemplate) {
    // The template lives in the singleton, so one learned in an earlier test must go before this
    // browser can teach its own.
    m->RequestFormat().clear();
    Rig browser;  // the first browser request teaches the template
    browser.Browser("GET http://h/first HTTP/1.1\r\nHost: h\r\nUser-Agent: Browser/9\r\nCookie: no=1\r\n\r\n");
    m->SetTextPrefetchingEnabled(true);
    Announce("http://h/text\t1\n");
    Rig cpp;
    File(cpp, PK_CPP);
    // The counter is global, so the test compares it with its value before the fetch: a finished
    // CPP raises it by one.
    const int32_t allowed = g_NumOfCurrentlyAllowedCPP;
    // No browser data is waiting: the read event makes the CPP take the announced URL and build
    // its own request from the template.
    cpp.proxy.HandleClientReadEvent();
    const std::string sent = Rig::Take(cpp.toServer);
    EXPECT_NE(sent.find("GET /text HTTP/1.1\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("User-Agent: Browser/9\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("X-KTL-Prefetch: Enabled\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Cookie"), std::string::npos) << sent;
    // An interim answer first, then the response, chunked: stored whole and plain.
    cpp.Server("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(f.Serve("http://h/text"), "abc");
    EXPECT_EQ(Rig::Take(cpp.toBrowser), "");  // nobody reads a CPP
    EXPECT_EQ(g_NumOfCurrentlyAllowedCPP, allowed + 1);
    EXPECT_EQ(m->FindURLInfo("http://h/text")->status, URLI_DONE);
}

TEST_F(ProxyKinds, AHeldRequestIsAnsweredFromThePushedResponse) {
    Announce("http://h/pushed\t0\n");
    Rig browser;
    browser.Browser("GET http://h/pushed HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(m->GetProxyKind(browser.get()), PK_PUP);
    EXPECT_EQ(Rig::Take(browser.toServer), "");  // held
    // False means keep waiting; the browser's request stays held and nothing has gone to the
    // server.
    EXPECT_FALSE(m->PrefetchCompleted(browser.get(), PK_PUP));

    Rig spp;
    File(spp, PK_SPP);
    // The X-KTL-URL line ties the push to the announced URL, and so to the held request. The body
    // is split into "pus" and "hed" to show that it is put together across reads.
    spp.Server("HTTP/1.1 200 OK\r\nX-KTL-URL: http://h/pushed\r\nContent-Length: 6\r\n\r\npus");
    spp.Server("hed", true);
    EXPECT_TRUE(m->GetProxyRecord(spp.get(), PK_SPP));
    EXPECT_EQ(Rig::Take(spp.toBrowser), "");

    // The completed check comes before the write event; the write event then delivers the stored
    // response to the browser.
    ASSERT_TRUE(m->PrefetchCompleted(browser.get(), PK_PUP));
    browser.proxy.HandleClientWriteEvent();
    const std::string answer = Rig::Take(browser.toBrowser);
    EXPECT_NE(answer.find("Content-Length: 6\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 6), "pushed");
    EXPECT_EQ(m->GetProxyKind(browser.get()), PK_Regular);
}

// The engine's pushed, prefetching and replaying channels have no browser: their
// client side is closed from the start.
TEST_F(ProxyKinds, APushedResponseEndsWithItsLengthWithoutItsChannelClosing) {
    Announce("http://h/long\t0\n");
    Rig spp;
    // With no browser side open, only the pending prefetch can keep CheckAlive true.
    spp.toBrowser->open = false;
    File(spp, PK_SPP);
    EXPECT_TRUE(spp.proxy.CheckAlive());  // waiting for its response
    spp.Server("HTTP/1.1 200 OK\r\nX-KTL-URL: http://h/long\r\nContent-Length: 10\r\n\r\n01234");
    // Five of the ten announced bytes have arrived, so the URL is not done yet; the next five
    // complete it without the channel being closed.
    EXPECT_EQ(m->FindURLInfo("http://h/long")->status, URL_IN_PROGRESS);
    EXPECT_TRUE(spp.proxy.CheckAlive());
    spp.Server("56789");
    EXPECT_EQ(m->FindURLInfo("http://h/long")->status, URLI_DONE);
    EXPECT_EQ(f.Serve("http://h/long"), "0123456789");
    // The channel has had its response, so this one for the same URL must not replace the stored
    // body.
    spp.Server("HTTP/1.1 200 OK\r\nX-KTL-URL: http://h/long\r\nContent-Length: 3\r\n\r\nbad");
    EXPECT_EQ(f.Serve("http://h/long"), "0123456789");  // one response per pushed channel
    EXPECT_FALSE(spp.proxy.CheckAlive());
}

TEST_F(ProxyKinds, ChannelsWithoutABrowserLiveWhileTheirPrefetchRuns) {
    Rig browser;  // the first browser request teaches the template
    browser.Browser("GET http://h/first HTTP/1.1\r\nHost: h\r\n\r\n");
    m->SetTextPrefetchingEnabled(true);
    Announce("http://h/text2\t1\n");
    Rig cpp;
    cpp.toBrowser->open = false;
    File(cpp, PK_CPP);
    EXPECT_TRUE(cpp.proxy.CheckAlive());
    cpp.proxy.HandleClientReadEvent();
    EXPECT_NE(Rig::Take(cpp.toServer).find("GET /text2 HTTP/1.1\r\n"), std::string::npos);
    EXPECT_TRUE(cpp.proxy.CheckAlive());  // its response is still to come
    cpp.Server("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ntext");
    EXPECT_EQ(f.Serve("http://h/text2"), "text");
    EXPECT_FALSE(cpp.proxy.CheckAlive());

    NetTest::LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    Rig cup;
    File(cup, PK_CUP, pair.server.get());
    // This request misses the cache and is kept as an offline record, which gives the OOP below
    // something to replay.
    cup.Browser("GET http://h/kept HTTP/1.1\r\nHost: h\r\n\r\n");
    Rig oop;
    oop.toBrowser->open = false;
    File(oop, PK_OOP);
    EXPECT_TRUE(oop.proxy.CheckAlive());
    oop.proxy.HandleClientReadEvent();
    EXPECT_NE(Rig::Take(oop.toServer).find("GET /kept HTTP/1.1\r\n"), std::string::npos);
    EXPECT_TRUE(oop.proxy.CheckAlive());
    oop.Server("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept");
    EXPECT_EQ(f.Serve("http://h/kept"), "kept");
    // Once the response is stored nothing is left to wait for, and the closed browser side lets
    // the channel end.
    EXPECT_FALSE(oop.proxy.CheckAlive());
}

TEST_F(ProxyKinds, APushCutOffBeforeItsEndIsDroppedAndTheHeldRequestGoesOn) {
    Announce("http://h/cut\t0\n");
    Rig browser;
    browser.Browser("GET http://h/cut HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(m->GetProxyKind(browser.get()), PK_PUP);
    Rig spp;
    spp.toBrowser->open = false;
    File(spp, PK_SPP);
    spp.Server("HTTP/1.1 200 OK\r\nX-KTL-URL: http://h/cut\r\nContent-Length: 10\r\n\r\n01234");
    ASSERT_EQ(m->FindURLInfo("http://h/cut")->status, URL_IN_PROGRESS);
    // The engine reaps the channel once the server closes it.
    EXPECT_TRUE(m->AbandonPrefetch(spp.get(), PK_SPP));
    EXPECT_FALSE(m->AbandonPrefetch(spp.get(), PK_SPP));
    // The URL goes back to its starting state and the partial body is not served; a truncated page
    // must never look like a cache hit.
    EXPECT_EQ(m->FindURLInfo("http://h/cut")->status, URL_NOT_STARTED);
    EXPECT_EQ(f.Serve("http://h/cut"), "<miss>");
    clock.Advance(1);
    // The manager is handed the time separately, so moving the test clock is followed by passing
    // the new value on.
    m->SetCurrentTime(clock.Now());
    // False alone does not tell waiting from giving up; the kind does. Here it has become Regular,
    // so the request is no longer held.
    EXPECT_FALSE(m->PrefetchCompleted(browser.get(), PK_PUP));
    EXPECT_EQ(m->GetProxyKind(browser.get()), PK_Regular);  // its request goes to the server
}

TEST_F(ProxyKinds, OfflineTheCacheAnswersStraightToTheBrowserSocket) {
    NetTest::LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    f.Put("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>offline</p>", "http://h/cached");
    Rig cup;
    File(cup, PK_CUP, pair.server.get());
    cup.Browser("GET http://h/cached HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(m->PrefetchCompleted(cup.get(), PK_CUP));
    // One write event need not send everything. The loop ends when the proxy closes the socket or
    // a call reports no progress, so a stalled answer fails the checks below instead of hanging
    // the test.
    while (pair.server->IsOpen() && cup.proxy.HandleClientWriteEvent() > 0) {
    }
    const std::string got = NetTest::ReceiveAll(pair.client.get(), 1 << 16, 2000);
    // The length was not in the stored input: "<p>offline</p>" is 3 + 7 + 4 = 14 bytes.
    EXPECT_EQ(got, "HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\n<p>offline</p>");
    EXPECT_FALSE(pair.server->IsOpen());
    EXPECT_EQ(Rig::Take(cup.toServer), "");
}

TEST_F(ProxyKinds, AMissingPageIsKeptAndReplayedOnceOnline) {
    NetTest::LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    Rig cup;
    File(cup, PK_CUP, pair.server.get());
    cup.Browser("GET http://h/later HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n");
    EXPECT_FALSE(m->PrefetchCompleted(cup.get(), PK_CUP));
    EXPECT_EQ(m->GetOfflineRecordCount(), 1);

    Rig oop;
    File(oop, PK_OOP);
    oop.proxy.HandleClientReadEvent();
    const std::string sent = Rig::Take(oop.toServer);
    EXPECT_NE(sent.find("GET /later HTTP/1.1\r\n"), std::string::npos) << sent;
    // The record leaves the list as soon as the OOP takes it, before any response is there.
    EXPECT_EQ(m->GetOfflineRecordCount(), 0);
    oop.proxy.HandleClientReadEvent();  // one kept request per OOP
    EXPECT_EQ(Rig::Take(oop.toServer), "");
    oop.Server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlater");
    EXPECT_EQ(f.Serve("http://h/later"), "later");

    // The CUP that missed earlier is still on file, so it can now be answered from the page that
    // the replay stored.
    ASSERT_TRUE(m->PrefetchCompleted(cup.get(), PK_CUP));
    while (pair.server->IsOpen() && cup.proxy.HandleClientWriteEvent() > 0) {
    }
    const std::string got = NetTest::ReceiveAll(pair.client.get(), 1 << 16, 2000);
    EXPECT_EQ(got.substr(got.size() - 5), "later") << got;
}

TEST_F(ProxyKinds, APostMadeOfflineIsAnsweredAtOnceAndNeverReplayed) {
    NetTest::LoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    Rig cup;
    File(cup, PK_CUP, pair.server.get());
    cup.Browser("POST http://h/order HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nbuy=1000\n");
    EXPECT_EQ(m->GetOfflineRecordCount(), 0);
    // A repeated POST could place an order twice, so it is not kept; it completes at once with a
    // 404 instead of waiting.
    ASSERT_TRUE(m->PrefetchCompleted(cup.get(), PK_CUP));
    while (pair.server->IsOpen() && cup.proxy.HandleClientWriteEvent() > 0) {
    }
    const std::string got = NetTest::ReceiveAll(pair.client.get(), 1 << 16, 2000);
    EXPECT_EQ(got.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << got;
}

std::string Replay(PrefetchManager* m, const std::string& request) {
    auto* kept = new SharedRequestBuffer;
    kept->Append(request.data(), int32_t(request.size()));
    m->FileOfflineRecord(kept);
    // This drops the reference held here after filing, so the replay depends on the manager
    // holding its own.
    kept->Release();
    Rig oop;
    // ASSERT macros need a function returning void, so this helper has to use EXPECT.
    EXPECT_TRUE(m->AddProxy(oop.get(), new ProxyRecord(101, nullptr, nullptr), PK_OOP));
    oop.proxy.HandleClientReadEvent();
    // The rig is a local object; leaving it on file would leave the manager with a pointer to a
    // destroyed proxy.
    m->RemoveProxy(oop.get(), PK_OOP);  // as the engine does when it deletes the channel
    return Rig::Take(oop.toServer);
}

TEST_F(ProxyKinds, AReplayedBodyLosesOnlyWhatLiesBeyondItsLength) {
    // "ab" and its line end make exactly the four bytes announced, so the line end belongs to the
    // body and stays. With a length of 2 in the second request the same line end is surplus and is
    // cut.
    const std::string whole = Replay(m, "GET http://h/a HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nab\r\n");
    EXPECT_EQ(whole.substr(whole.size() - 8), "\r\n\r\nab\r\n") << whole;
    const std::string cut = Replay(m, "GET http://h/b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab\r\n");
    EXPECT_EQ(cut.substr(cut.size() - 6), "\r\n\r\nab") << cut;
}

TEST_F(ProxyKinds, BrowserRequestsReachTheLogWithoutSecrets) {
    // Capturing starts before the request so that the lines written while it is read are covered.
    ScopedLogCapture log;
    m->SetClockDialSession(true);
    Rig rig;
    rig.Browser("POST http://h/login?sid=QUERYTOKEN HTTP/1.1\r\nHost: h\r\nCookie: session=COOKIEVALUE\r\n"
                "Referer: http://h/form?sid=REFERERTOKEN\r\n"
                "Authorization: Basic QUxBRERJTg==\r\nContent-Length: 17\r\n\r\npassword=PWVALUE1");
    rig.Browser("");
    // Without this check the loop would pass when nothing was logged at all.
    ASSERT_FALSE(log.lines.empty());
    for (const CapturedLine& l : log.lines) {
        EXPECT_EQ(l.text.find("COOKIEVALUE"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("QUxBRERJTg"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("PWVALUE1"), std::string::npos) << l.text;
        // One search covers both the query of the request line and that of the Referer, as both
        // values end in this word.
        EXPECT_EQ(l.text.find("TOKEN"), std::string::npos) << l.text;
    }
}

}  // namespace
