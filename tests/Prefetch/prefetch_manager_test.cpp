// The prefetch manager with fake proxies and sockets (known by address only) over a
// real client cache: classification of browser requests, CUPs offline, URL packets
// and their acknowledgements, writing responses, completion and reaping.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "Prefetch/PrefetchManager.h"
#include "Prefetch/Signature.h"
#include "common/log_capture.h"

using namespace CacheTest;

namespace {

// The common start time: the clock and the manager both begin here, and the tests express
// deadlines and ages as offsets from it.
constexpr int64_t kNow = 1700000000;

struct FakeProxy {
    char room[256];
    Proxy* get() { return reinterpret_cast<Proxy*>(this); }
};
// The cast pointer is turned back into a FakeSocket by ProbeFake, so a test closes the "browser"
// by setting open to false.
struct FakeSocket {
    bool open = true;
    Socket* get() { return reinterpret_cast<Socket*>(this); }
};
// Casts back without a check, so each socket the manager probes in these tests must be a
// FakeSocket.
bool ProbeFake(Socket* s) { return reinterpret_cast<FakeSocket*>(s)->open; }

// Builds a complete GET with an absolute URL. Header lines passed in more must each end in CRLF,
// because the blank line that closes the header follows directly.
std::string Get(const std::string& url, const std::string& more = "") {
    return "GET " + url + " HTTP/1.1\r\nHost: x\r\n" + more + "\r\n";
}

// Sets up a manager over a real cache with a fixed clock. Members are built in the order clock,
// cache, manager and destroyed in reverse, so the manager goes while the cache and the clock still
// exist.
class Manager : public ::testing::Test {
protected:
    Manager() {
        m.SetCurrentTime(kNow);
        PrefetchManager::SetSocketProbe(ProbeFake);
    }
    // The probe is static and would otherwise outlive this test and be used by managers elsewhere
    // in the process.
    ~Manager() override { PrefetchManager::SetSocketProbe(nullptr); }

    // True means the manager keeps the request, to wait for a prefetch or to be answered from the
    // cache; false sends it over the regular channel.
    bool Classify(FakeProxy& p, const std::string& request, uint32_t cid = 7) {
        return m.ClassifyRequest(p.get(), request.data(), int(request.size()), cid);
    }
    // Files a new record on channel 9. The manager owns it once AddProxy succeeds, so the returned
    // pointer is good only until the record is removed.
    ProxyRecord* File(FakeProxy& p, int kind, Socket* socket = nullptr) {
        ProxyRecord* r = new ProxyRecord(9, nullptr, socket);
        EXPECT_TRUE(m.AddProxy(p.get(), r, kind));
        return r;
    }
    // Puts a whole response into the cache and returns its key, from which HeaderPath finds the
    // file on disk. Lines in headers need their own CRLF.
    std::string Store(const std::string& url, const std::string& headers, const std::string& body, int status = 200) {
        const std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "\r\n" + body;
        return f.Put(r, url);
    }
    // The flag works both ways: the caller sets it for the last piece, and the manager may set it
    // when the headers alone end the response.
    int Write(FakeProxy& p, int kind, bool* final, const std::string& piece) {
        return m.WriteResponseToCache(p.get(), kind, final, piece.data(), int(piece.size()), nullptr);
    }

    ScopedClock clock{kNow};
    Fixture f;
    PrefetchManager m;
};

// ---------------------------------------------------------------- containers

TEST_F(Manager, RecordsAreKeyedByTheWholeAddress) {
    // Two proxies closer than any object's size: a key cut from the address would merge them.
    alignas(16) char block[64];
    Proxy* a = reinterpret_cast<Proxy*>(block);
    // With the block aligned to 16, the two addresses differ only in bit 3; a key made by shifting
    // out the low four bits would be the same for both.
    Proxy* b = reinterpret_cast<Proxy*>(block + 8);
    EXPECT_TRUE(m.AddProxy(a, new ProxyRecord(1, nullptr, nullptr), PK_CPP));
    EXPECT_TRUE(m.AddProxy(b, new ProxyRecord(2, nullptr, nullptr), PK_CPP));
    EXPECT_EQ(m.GetProxyRecord(a, PK_CPP)->channelId, 1u);
    EXPECT_EQ(m.GetProxyRecord(b, PK_CPP)->channelId, 2u);
    ProxyRecord* again = new ProxyRecord(3, nullptr, nullptr);
    // A refused record stays with the caller, which is why it is deleted here and not left to the
    // manager.
    EXPECT_FALSE(m.AddProxy(a, again, PK_CPP));
    delete again;
    EXPECT_FALSE(m.AddProxy(a, nullptr, PK_CPP));
    // A record on the stack works only because both adds below are refused, one for the unknown
    // kind 9 and one for the null proxy; a filed record would belong to the manager.
    ProxyRecord unfiled(4, nullptr, nullptr);
    EXPECT_FALSE(m.AddProxy(a, &unfiled, 9));
    EXPECT_FALSE(m.AddProxy(nullptr, &unfiled, PK_CPP));
}

TEST_F(Manager, KindsAndSettings) {
    FakeProxy p;
    EXPECT_EQ(m.GetProxyKind(p.get()), PK_Regular);
    File(p, PK_CUP);
    // One proxy can be filed under two kinds at once. The lookup then has to pick, and OOP wins
    // over CUP here.
    File(p, PK_OOP);
    EXPECT_EQ(m.GetProxyKind(p.get()), PK_OOP);
    EXPECT_EQ(m.GetProxyKind(nullptr), PK_Regular);
    // Time does not run backwards: an earlier value is refused and the current one kept.
    EXPECT_FALSE(m.SetCurrentTime(kNow - 1));
    EXPECT_EQ(m.GetCurrentTime(), kNow);
    // Zero and negative timeouts are ignored, so the default of 15 seconds remains.
    m.SetPrefetchTimeout(0);
    m.SetPrefetchTimeout(-4);
    EXPECT_EQ(m.GetPrefetchTimeout(), 15);
}

// ---------------------------------------------------------------- classification

TEST_F(Manager, BriskOffAndNonGetRequestsAreRegular) {
    FakeProxy p;
    ScopedLogCapture log;
    m.SetBriskActive(false);
    // With Brisk off the decision comes before any parsing, so even text that is no request is
    // passed on, with its URL logged as Unknown.
    EXPECT_FALSE(Classify(p, "not even a request"));
    EXPECT_TRUE(log.Contains(0, "DEBUG: Brisk Turned off. REQUEST URL: Unknown NOT TO BE PREFETCHED. CID: 7"));
    m.SetBriskActive(true);
    // The URL is announced first so that the method, and not a missing entry, is what makes the
    // POST regular.
    m.MarkURLBeingPrefetched("http://a/form", "http://a/form", 0);
    EXPECT_FALSE(Classify(p, "POST http://a/form HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\n"));
    EXPECT_TRUE(log.Contains(0, "Letting a NON-GET request to go over REGULAR channel"));
    // On an OOP a POST goes on to the lookup, which gives the OOP its entry.
    FakeProxy oop;
    File(oop, PK_OOP);
    // The result is still false, but the record now points at the entry in the URL table, as the
    // last check compares.
    EXPECT_FALSE(Classify(oop, "POST http://a/form HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(log.Contains(0, "Setting URLInfo for OOP"));
    EXPECT_EQ(m.GetURLInfo(oop.get(), PK_OOP), m.FindURLInfo("http://a/form"));
}

TEST_F(Manager, AnUnreadableRequestIsLoggedByItsRequestLineOnly) {
    FakeProxy p;
    ScopedLogCapture log;
    // The header lacks its closing blank line, so the request counts as unreadable although its
    // first line is well formed.
    EXPECT_FALSE(Classify(p, "GET http://a/ HTTP/1.1\r\nCookie: session=SECRET\r\nAuthorization: Basic U0VDUkVU\r\n"));
    EXPECT_TRUE(log.Contains(4, "WARN: Failed to extract URL from: GET http://a/ HTTP/1.1"));
    // Looks through the whole capture, not just the warning, for the cookie and the credentials
    // that follow the request line.
    for (const CapturedLine& l : log.lines) {
        EXPECT_EQ(l.text.find("SECRET"), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("U0VDUkVU"), std::string::npos) << l.text;
    }
}

TEST_F(Manager, UnknownUrlsAreRecordedOnlyInAClockDialSession) {
    FakeProxy p;
    // Outside a clock dial session an unknown URL leaves no trace, hence the count of 0.
    EXPECT_FALSE(Classify(p, Get("http://a/1")));
    EXPECT_EQ(m.GetURLCount(), 0u);
    m.SetClockDialSession(true);
    EXPECT_FALSE(Classify(p, Get("http://a/1")));
    EXPECT_EQ(m.GetProxyKind(p.get()), PK_RCP);
    URLInfo* first = m.FindURLInfo("http://a/1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->browserRequest, 1);
    EXPECT_EQ(first->referenceCount, 1);
    ScopedLogCapture log;
    // The proxy already has an RCP record from the first request, so a second cannot be filed. The
    // new entry is left finished and without a reference, so that no later request waits for a
    // response nobody will record.
    EXPECT_FALSE(Classify(p, Get("http://a/2")));
    EXPECT_TRUE(log.Contains(4, "Failed to Add RCP"));
    URLInfo* second = m.FindURLInfo("http://a/2");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->timeStamp, URLInfo::kNeverWaited);
    EXPECT_EQ(second->status, URLI_DONE);
    EXPECT_EQ(second->referenceCount, 0);
}

TEST_F(Manager, AnnouncedUrlsHoldTheRequestUntilTheirWaitGivesUp) {
    FakeProxy first, second, third;
    URLInfo* e = m.MarkURLBeingPrefetched("http://a/p", "http://a/p", 0);
    // The first request becomes a PUP and starts the wait: the deadline is the current time plus
    // the default timeout, kNow + 15.
    ASSERT_TRUE(Classify(first, Get("http://a/p")));
    EXPECT_EQ(m.GetProxyKind(first.get()), PK_PUP);
    EXPECT_EQ(e->timeStamp, kNow + 15);
    EXPECT_FALSE(Classify(second, Get("http://a/p")));  // one waits already
    // Still not started once the wait has passed: the PUP becomes regular.
    m.SetCurrentTime(kNow + 16);
    // At kNow + 16 the deadline of kNow + 15 has passed with the fetch not started, so the PUP
    // record is dropped and the entry marked as given up.
    EXPECT_FALSE(m.PrefetchCompleted(first.get(), PK_PUP));
    EXPECT_EQ(m.GetProxyKind(first.get()), PK_Regular);
    EXPECT_EQ(e->timeStamp, URLInfo::kWaitGaveUp);
    // The given-up mark lets one request through and changes as it does so. With
    // kPassedAfterGiveUp in place the next request, the third proxy's, may wait again.
    EXPECT_FALSE(Classify(second, Get("http://a/p")));
    EXPECT_EQ(e->timeStamp, URLInfo::kPassedAfterGiveUp);
    EXPECT_TRUE(Classify(third, Get("http://a/p")));
}

TEST_F(Manager, AWaitOnAPrefetchInProgressDoesNotTimeOut) {
    FakeProxy p;
    URLInfo* e = m.MarkURLBeingPrefetched("http://a/p", "http://a/p", 0);
    ASSERT_TRUE(Classify(p, Get("http://a/p")));
    // Once the fetch has begun the deadline no longer counts: at kNow + 100, well past kNow + 15,
    // the proxy is still a PUP, and only URLI_DONE ends its wait.
    e->status = URL_IN_PROGRESS;
    m.SetCurrentTime(kNow + 100);
    EXPECT_FALSE(m.PrefetchCompleted(p.get(), PK_PUP));
    EXPECT_EQ(m.GetProxyKind(p.get()), PK_PUP);
    e->status = URLI_DONE;
    EXPECT_TRUE(m.PrefetchCompleted(p.get(), PK_PUP));
}

TEST_F(Manager, FinishedEntriesAreReusedOnlyWhenTheCacheAllows) {
    FakeProxy holder, a, b, c;
    URLInfo* e = m.MarkURLBeingPrefetched("http://a/p", "http://a/p", 0);
    e->status = URLI_DONE;
    e->timeStamp = kNow;
    EXPECT_TRUE(Classify(a, Get("http://a/p")));  // no references: no look at the cache
    m.RemoveProxy(a.get(), PK_PUP);
    e->timeStamp = kNow;
    // The SPP record gives the entry a reference, and from here on the cached response decides
    // whether it may be reused.
    ProxyRecord* r = File(holder, PK_SPP);
    r->SetURLInfo(e);
    // A cached error response is not reused, so the request goes out again over the regular
    // channel.
    Store("http://a/p", "", "gone", 404);
    EXPECT_FALSE(Classify(b, Get("http://a/p")));
    Store("http://a/p", "Cache-Control: private, no-cache\r\n", "x");
    ScopedLogCapture log;
    // The directive list holds no-cache as its second item, so it has to be searched and not just
    // compared as a whole.
    EXPECT_FALSE(Classify(b, Get("http://a/p")));
    EXPECT_TRUE(log.Contains(0, "NOT REUSING CACHE ENTRY for URL: http://a/p, Cache Directive:private, no-cache"));
    Store("http://a/p", "Cache-Control: max-age=60\r\n", "x");
    // A 200 with a positive max-age passes, and the same entry that was refused twice above now
    // holds the request.
    EXPECT_TRUE(Classify(c, Get("http://a/p")));
    // The last argument, 1, makes an entry that came from a browser request and not from an
    // announcement; a later request does not wait on it.
    URLInfo* browser = m.MarkURLBeingPrefetched("http://a/b", "http://a/b", 1);
    ASSERT_TRUE(browser);
    FakeProxy d;
    EXPECT_FALSE(Classify(d, Get("http://a/b")));
    EXPECT_TRUE(log.Contains(0, "Ignoring cached data"));
}

// ---------------------------------------------------------------- serving from the cache

const char kNotFound[] =
    "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    "<HTML>\r\n<HEAD><TITLE>404 Page Not Found</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n<H2>404 Not "
    "Found</H2>\r\n<P>The requested page was not found\r\n</P></BODY></HTML>";

// Peek may leave the pointer null for an empty buffer, and a std::string must not be built from
// null, so that case becomes an empty text.
std::string Text(Buffer& b) {
    const char* d = nullptr;
    int32_t n = 0;
    b.Peek(&d, &n);
    return std::string(d ? d : "", size_t(n));
}

TEST_F(Manager, WithoutARecordTheAnswerIsTheCanned404) {
    FakeProxy p;
    LinearBuffer header(16), body(16);
    // The return value counts header and body together, which is why it is compared with the
    // length of the whole page.
    EXPECT_EQ(m.GetDataFromCache(p.get(), &header, &body, PK_PUP), int(strlen(kNotFound)));
    EXPECT_EQ(Text(header) + Text(body), kNotFound);
}

TEST_F(Manager, ServesTheCachedResponseClosedAndDropsWhatMayNotBeReused) {
    FakeProxy p;
    // The stored headers ask for keep-alive and max-age=0: the first has to be replaced on the way
    // out, the second decides what happens to the entry afterwards.
    const std::string key = Store("http://a/p", "Set-Cookie: id=SECRET\r\nConnection: keep-alive\r\nCache-Control: max-age=0\r\n", "body!");
    URLInfo* e = m.MarkURLBeingPrefetched("http://a/p", "http://a/p", 0);
    e->status = URLI_DONE;
    ProxyRecord* r = File(p, PK_PUP);
    r->SetURLInfo(e);
    LinearBuffer header(16), body(16);
    ScopedLogCapture log;
    m.GetDataFromCache(p.get(), &header, &body, PK_PUP);
    // The answer goes out as HTTP/1.0 with Connection: close in place of keep-alive, and gains a
    // Content-Length of 5, the size of "body!".
    EXPECT_EQ(Text(header),
              "HTTP/1.0 200 X\r\nCache-Control: max-age=0\r\nConnection: close\r\nContent-Length: 5\r\nSet-Cookie: id=SECRET\r\n\r\n");
    EXPECT_EQ(Text(body), "body!");
    // "max-age=0": served once, then gone; the Set-Cookie value never reached the log.
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
    // With its cached copy gone the entry is marked as given up, so the next request for this URL
    // passes to the regular channel and does not wait for data that is no longer there.
    EXPECT_EQ(e->timeStamp, URLInfo::kWaitGaveUp);
    for (const CapturedLine& l : log.lines) EXPECT_EQ(l.text.find("SECRET"), std::string::npos) << l.text;
}

TEST_F(Manager, AClockDialSessionKeepsWhatItServes) {
    FakeProxy p;
    const std::string key = Store("http://a/p", "Pragma: no-cache\r\n", "x");
    URLInfo* e = m.MarkURLBeingPrefetched("http://a/p", "http://a/p", 0);
    File(p, PK_PUP)->SetURLInfo(e);
    // Without the session, a response marked no-cache would be a candidate for dropping after it
    // is served; here its header file must still exist.
    m.SetClockDialSession(true);
    LinearBuffer header(16), body(16);
    m.GetDataFromCache(p.get(), &header, &body, PK_PUP);
    EXPECT_EQ(Text(body), "x");
    EXPECT_TRUE(Exists(HeaderPath(f.Root(), key)));
}

TEST_F(Manager, AnIncompleteEntryIsNeverServed) {
    FakeProxy p;
    // The last argument leaves the entry unfinished: its header promises 5000 bytes and none have
    // arrived, so serving it would give the browser a cut-off page.
    f.Put("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", "http://a/p", false);
    URLInfo* e = m.MarkURLBeingPrefetched("http://a/p", "http://a/p", 0);
    File(p, PK_PUP)->SetURLInfo(e);
    LinearBuffer header(16), body(16);
    m.GetDataFromCache(p.get(), &header, &body, PK_PUP);
    EXPECT_EQ(Text(header) + Text(body), kNotFound);
}

// ---------------------------------------------------------------- offline

TEST_F(Manager, OfflineCachedPagesAreServedAndMissingOnesKept) {
    FakeProxy cached, missing;
    FakeSocket s1, s2;
    Store("http://a/cached", "", "here");
    File(cached, PK_CUP, s1.get());
    File(missing, PK_CUP, s2.get());
    // A CUP whose page is in the cache is complete at once: its entry is URLI_DONE and needs no
    // request buffer, since nothing has to be sent later.
    EXPECT_TRUE(Classify(cached, Get("http://a/cached")));
    URLInfo* e = m.GetURLInfo(cached.get(), PK_CUP);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, URLI_DONE);
    EXPECT_EQ(e->requestBuffer, nullptr);
    EXPECT_TRUE(m.PrefetchCompleted(cached.get(), PK_CUP));

    // A page not in the cache is still taken, but its entry stays at URL_NOT_STARTED and gets a
    // buffer to keep the request in. sharedBuffer records that the entry is not that buffer's only
    // user.
    EXPECT_TRUE(Classify(missing, Get("http://a/missing")));
    ProxyRecord* r = m.GetProxyRecord(missing.get(), PK_CUP);
    ASSERT_TRUE(r->urlInfo);
    EXPECT_EQ(r->urlInfo->status, URL_NOT_STARTED);
    EXPECT_EQ(r->sharedBuffer, 1);
    ASSERT_TRUE(r->urlInfo->requestBuffer);
    EXPECT_TRUE(m.FileOfflineRecord(r->urlInfo->requestBuffer));
    EXPECT_TRUE(m.IsOfflineRecordFiled(r->urlInfo->requestBuffer));
    EXPECT_EQ(m.GetOfflineRecordCount(), 1);
    // The record outlives the entry: the buffer is shared.
    r->urlInfo->requestBuffer->Append("GET x", 5);
    // Clear drops the URL entries but not the filed offline record, so the five bytes just
    // appended must still be readable below.
    m.Clear();
    // Taking the record out passes it to the caller, which must delete it.
    std::unique_ptr<OfflineRecord> kept(m.TakeOfflineRecord());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetBuffer()->GetLength(), 5);
}

TEST_F(Manager, ANonGetRequestMadeOfflineIsAnsweredAndNotKept) {
    FakeProxy p;
    FakeSocket s;
    File(p, PK_CUP, s.get());
    // A GET answer is cached under the very same URL, so a lookup by URL alone would wrongly find
    // a page for the POST.
    Store("http://a/form", "", "a cached GET answer");
    EXPECT_TRUE(Classify(p, "POST http://a/form HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n"));
    ProxyRecord* r = m.GetProxyRecord(p.get(), PK_CUP);
    // The entry made here belongs to the record alone: FindURLInfo does not see it, so other
    // requests for the URL cannot share the answer to a POST.
    ASSERT_TRUE(r->urlInfo);
    EXPECT_EQ(r->urlInfo->requestBuffer, nullptr);
    EXPECT_EQ(r->sharedBuffer, 0);
    EXPECT_EQ(m.FindURLInfo("http://a/form"), nullptr);
    EXPECT_TRUE(m.PrefetchCompleted(p.get(), PK_CUP));
    LinearBuffer header(16), body(16);
    m.GetDataFromCache(p.get(), &header, &body, PK_CUP);
    EXPECT_EQ(Text(header) + Text(body), kNotFound);  // not the cached GET's page
    EXPECT_EQ(m.GetOfflineRecordCount(), 0);
    EXPECT_TRUE(m.RemoveProxy(p.get(), PK_CUP));  // its own entry goes with it (no leak)
}

TEST_F(Manager, ACupGoesOnlyOnceItsBrowserHasClosed) {
    FakeProxy p;
    FakeSocket s;
    File(p, PK_CUP, s.get());
    // Without a request the CUP stays even if it looks idle, because its browser may still be
    // about to send one.
    EXPECT_FALSE(m.ReapCUP(p.get(), PK_CUP));  // no request yet
    Classify(p, Get("http://a/x"));
    EXPECT_FALSE(m.ReapCUP(p.get(), PK_CUP));
    // ProbeFake now reports the socket closed, the one thing that changed since the refusal above.
    s.open = false;
    EXPECT_TRUE(m.ReapCUP(p.get(), PK_CUP));
    EXPECT_EQ(m.GetProxyKind(p.get()), PK_Regular);
    // A null proxy, and one with no record under the given kind, count as already gone, so the
    // answer is true.
    EXPECT_TRUE(m.ReapCUP(nullptr, PK_CUP));
    EXPECT_TRUE(m.ReapCUP(p.get(), PK_PUP));
}

// ---------------------------------------------------------------- URL packets

std::string Packet(PrefetchManager& m, const std::string& text, bool* ok) {
    std::string ack;
    *ok = m.HandleURLPacket(text.data(), uint32_t(text.size()), &ack);
    return ack;
}

TEST_F(Manager, UrlPacketsMakeEntriesAndAnswerLineByLine) {
    bool ok = false;
    m.SetTextPrefetchingEnabled(true);
    // The value after the URL is the manager's answer, not an echo: 1 for a text URL queued for a
    // CPP and for a URL that is ignored or refused, 0 for one the server may push.
    EXPECT_EQ(Packet(m, "http://a/t\t1\nhttp://a/p\t0\n", &ok), "http://a/t\t1\t\t\t\t\nhttp://a/p\t0\t\t\t\t\n");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(m.FindURLInfo("http://a/t"));
    EXPECT_TRUE(m.FindURLInfo("http://a/p"));
    EXPECT_EQ(m.GetTextURLCount(), 1);
    // Hands over an array made with new[] and takes the URL off the queue, so the text count is
    // back at 0 further down.
    std::unique_ptr<char[]> next(m.GetNextTextURL());
    EXPECT_STREQ(next.get(), "http://a/t");

    ScopedLogCapture log;
    // The URL already has an entry, so the same line that was answered with 0 before is now
    // answered with 1.
    EXPECT_EQ(Packet(m, "http://a/p\t0\n", &ok), "http://a/p\t1\t\t\t\t\n");
    EXPECT_TRUE(log.Contains(4, "INFO: Ignoring URL: http://a/p "));

    m.SetTextPrefetchingEnabled(false);
    // With text prefetching off the 1 sent by the server comes back as 0, and nothing is queued.
    EXPECT_EQ(Packet(m, "http://a/t2\t1\n", &ok), "http://a/t2\t0\t\t\t\t\n");
    EXPECT_EQ(m.GetTextURLCount(), 0);

    // A last line without its value refuses the packet; earlier packets' entries stay.
    EXPECT_EQ(Packet(m, "http://a/n1\t0\nhttp://a/n2\t", &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(m.FindURLInfo("http://a/p"));
    // A URL that could not stand in a request line makes no entry.
    EXPECT_EQ(Packet(m, "http://a/x y\t0\nhttp://a/\x01\t1\n", &ok), "http://a/x y\t1\t\t\t\t\nhttp://a/\x01\t1\t\t\t\t\n");
    EXPECT_FALSE(m.FindURLInfo("http://a/x y"));
}

TEST_F(Manager, AcknowledgementsCarryTheValidatorsOfAGoodEnoughCopy) {
    bool ok = false;
    Store("http://a/low", "X-KTL-ImageQuality: 2\r\nX-KTL-Signature: S1\r\n", "x");
    Store("http://a/good", "X-KTL-ImageQuality: 3\r\nX-KTL-Signature: S2\r\nExpires: E\r\nLast-Modified: L\r\n", "x");
    // The copy at quality 2 is passed over and S1 is not sent. The copy at quality 3 fills the
    // fields in the order signature, Expires, Last-Modified; the fourth stays empty.
    EXPECT_EQ(Packet(m, "http://a/low\t0\nhttp://a/good\t0\n", &ok),
              "http://a/low\t0\t\t\t\t\nhttp://a/good\t0\tS2\tE\tL\t\n");
}

// ---------------------------------------------------------------- writing responses

TEST_F(Manager, APushedResponseIsStoredUnderItsOwnUrl) {
    FakeProxy spp;
    bool ok = false;
    Packet(m, "http://a/pushed\t0\n", &ok);
    File(spp, PK_SPP);
    bool final = false;
    const std::string header =
        "HTTP/1.1 200 OK\r\nX-KTL-URL: http://a/pushed\r\nX-KTL-URL-ALIAS: http://a/other\r\nContent-Length: 6\r\n\r\n";
    // Returns the number of bytes taken, header included, so the first three body bytes count on
    // top of the header's size.
    EXPECT_EQ(Write(spp, PK_SPP, &final, header + "abc"), int(header.size() + 3));
    EXPECT_EQ(m.FindURLInfo("http://a/pushed")->status, URL_IN_PROGRESS);
    final = true;
    // The second piece brings the body to 3 + 3 = 6 bytes, matching Content-Length, and final was
    // set beforehand to close the entry.
    Write(spp, PK_SPP, &final, "def");
    EXPECT_TRUE(m.MarkPrefetchOver(spp.get(), PK_SPP));
    EXPECT_EQ(f.Serve("http://a/pushed"), "abcdef");
    EXPECT_EQ(f.Serve("http://a/other"), "abcdef");  // the server's own alias
    // The record stays, without its entry.
    ASSERT_TRUE(m.GetProxyRecord(spp.get(), PK_SPP));
    EXPECT_EQ(m.GetURLInfo(spp.get(), PK_SPP), nullptr);
    EXPECT_EQ(m.FindURLInfo("http://a/pushed")->status, URLI_DONE);
}

TEST_F(Manager, APushNobodyAnnouncedIsDroppedAndItsRecordFreed) {
    FakeProxy spp;
    File(spp, PK_SPP);
    ScopedLogCapture log;
    bool final = true;
    // The response has no X-KTL-URL and the record has no entry, so there is no URL to store it
    // under. The write is only pretended, and the cache folder must stay empty.
    Write(spp, PK_SPP, &final, "HTTP/1.1 200 OK\r\nSet-Cookie: k=SECRET\r\nContent-Length: 1\r\n\r\nz");
    EXPECT_TRUE(log.Contains(0, "DEBUG: Faking Write"));
    EXPECT_TRUE(m.MarkPrefetchOver(spp.get(), PK_SPP));
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
    for (const CapturedLine& l : log.lines) EXPECT_EQ(l.text.find("SECRET"), std::string::npos) << l.text;
}

TEST_F(Manager, RecordedResponsesTakeNoAliases) {
    FakeProxy rcp;
    m.SetClockDialSession(true);
    Classify(rcp, Get("http://a/rec"));
    bool final = true;
    // The alias header that a pushed response may use is ignored on an RCP, so the page is found
    // under the requested URL and no file appears for the other one.
    Write(rcp, PK_RCP, &final, "HTTP/1.1 200 OK\r\nX-KTL-URL-ALIAS: http://a/elsewhere\r\nContent-Length: 1\r\n\r\nr");
    EXPECT_EQ(f.Serve("http://a/rec"), "r");
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), KeyOf("http://a/elsewhere"))));
}

TEST_F(Manager, A304UpdatesTheCookiesAndEndsTheResponse) {
    FakeProxy cpp;
    Store("http://a/p", "Set-Cookie: old=1\r\n", "cached");
    bool ok = false;
    m.SetTextPrefetchingEnabled(true);
    // The flag 1 makes this a text URL, the kind a CPP fetches; AttachURLInfoToCPP then ties its
    // entry to the channel.
    Packet(m, "http://a/p\t1\n", &ok);
    File(cpp, PK_CPP);
    ASSERT_TRUE(m.AttachURLInfoToCPP(cpp.get(), "http://a/p"));
    // The response code is set by hand, since this test feeds only the header text into the write.
    m.GetURLInfo(cpp.get(), PK_CPP)->cacheBuffer->responseCode = 304;
    bool final = false;
    // A 304 has no body, so final goes in as false and has to come back true; otherwise the
    // channel would wait for data that does not come.
    Write(cpp, PK_CPP, &final, "HTTP/1.1 304 Not Modified\r\nSet-Cookie: new=2\r\n\r\n");
    EXPECT_TRUE(final);
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle("http://a/p"));
    KTLClientCacheHandle raw = h.get();
    std::unique_ptr<KTLClientCacheEntry> e(f.Cache().GetEntryForHandle(&raw));
    // Only the header changes: the new cookie replaces the old one while the stored body is still
    // served.
    EXPECT_STREQ(e->GetHeaderValue("Set-Cookie"), "new=2");
    EXPECT_EQ(f.Serve("http://a/p"), "cached");
    // The counter is global and other tests may have moved it, so the check compares against its
    // value just before. Ending a CPP gives its slot back, and unlike an SPP its record is
    // removed.
    const int32_t before = g_NumOfCurrentlyAllowedCPP;
    EXPECT_TRUE(m.MarkPrefetchOver(cpp.get(), PK_CPP));
    EXPECT_EQ(g_NumOfCurrentlyAllowedCPP, before + 1);
    EXPECT_EQ(m.GetProxyKind(cpp.get()), PK_Regular);
}

TEST_F(Manager, TheEmptyBodySignatureEndsTheResponseOnlyWhenWhole) {
    bool ok = false;
    Packet(m, "http://a/e\t0\nhttp://a/prefix\t0\n", &ok);
    FakeProxy a, b;
    File(a, PK_SPP);
    File(b, PK_SPP);
    bool final = false;
    // There is neither a Content-Length nor a body here; the signature alone tells the manager
    // that nothing more follows, and it turns final to true.
    Write(a, PK_SPP, &final,
          std::string("HTTP/1.1 200 OK\r\nX-KTL-URL: http://a/e\r\nX-KTL-Signature: ") + kEmptyBodySignature + "\r\n\r\n");
    EXPECT_TRUE(final);
    EXPECT_TRUE(f.Cache().IsInitialized());
    final = false;
    // A value that is only part of the signature must not match, or a response whose body is still
    // to come would be closed as empty.
    Write(b, PK_SPP, &final, "HTTP/1.1 200 OK\r\nX-KTL-URL: http://a/prefix\r\nX-KTL-Signature: D41D8CD9\r\n\r\n");
    EXPECT_FALSE(final);
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle("http://a/e"));
    KTLClientCacheHandle raw = h.get();
    // The entry is already complete although no body byte was written and MarkPrefetchOver was not
    // called.
    EXPECT_TRUE(f.Cache().IsContentComplete(&raw));
}

// ---------------------------------------------------------------- the engine log

// Announced, pushed, stored, aliased and served: no line the manager or the cache
// logs on the way holds a URL's query.
TEST_F(Manager, NoLogLineHoldsAUrlsQuery) {
    ScopedLogCapture log;
    bool ok = false;
    const std::string url = "http://a/page?session=SECRET8";
    Packet(m, url + "\t0\n", &ok);
    ASSERT_TRUE(ok);
    FakeProxy spp;
    File(spp, PK_SPP);
    bool final = false;
    // The URL with its query goes in as the target and as its own alias, so the log lines of both
    // paths are covered.
    Write(spp, PK_SPP, &final, "HTTP/1.1 200 OK\r\nX-KTL-URL: " + url + "\r\nX-KTL-URL-ALIAS: " + url +
                                   "\r\nContent-Length: 2\r\n\r\n");
    final = true;
    Write(spp, PK_SPP, &final, "ok");
    m.MarkPrefetchOver(spp.get(), PK_SPP);
    FakeProxy cup;
    FakeSocket socket;
    File(cup, PK_CUP, socket.get());
    // The page is stored by now, so this CUP is answered from the cache and the serving path logs
    // as well.
    Classify(cup, Get(url));
    LinearBuffer header(1016), body(1016);
    m.GetDataFromCache(cup.get(), &header, &body, PK_CUP);
    // Without this check an empty capture would let the next one pass without proving anything.
    EXPECT_FALSE(log.lines.empty());
    // The text after the stream operator is built only when the check fails, and then shows the
    // captured lines.
    EXPECT_FALSE(log.Mentions("SECRET8")) << [&] {
        std::string all;
        for (auto& l : log.lines) all += l.text + "\n";
        return all;
    }();
}

// ---------------------------------------------------------------- reaping

TEST_F(Manager, FinishedUrlsAgeOutWhenNothingHoldsThem) {
    URLInfo* held = m.MarkURLBeingPrefetched("http://a/held", "http://a/held", 0);
    URLInfo* loose = m.MarkURLBeingPrefetched("http://a/loose", "http://a/loose", 0);
    URLInfo* busy = m.MarkURLBeingPrefetched("http://a/busy", "http://a/busy", 0);
    m.SetURLCacheTimeout(600);
    // Only these two are finished and dated; the third gets its in-progress status below, so that
    // each entry is kept or dropped for a different reason.
    for (URLInfo* e : {held, loose}) {
        e->status = URLI_DONE;
        e->timeStamp = kNow;
    }
    FakeProxy p, q;
    File(p, PK_SPP)->SetURLInfo(held);
    busy->status = URL_IN_PROGRESS;
    File(q, PK_CPP)->SetURLInfo(busy);
    // An age equal to the timeout is not yet too old: at 600 seconds all three stay, at 601 the
    // loose one goes.
    m.SetCurrentTime(kNow + 600);
    m.ReapStaleURLs();
    EXPECT_EQ(m.GetURLCount(), 3u);
    m.SetCurrentTime(kNow + 601);
    m.ReapStaleURLs();
    EXPECT_EQ(m.GetURLCount(), 2u);
    EXPECT_FALSE(m.FindURLInfo("http://a/loose"));
    // Removing the record releases the held entry, whose age of 601 seconds is already past the
    // timeout, so the next reaping takes it.
    m.RemoveProxy(p.get(), PK_SPP);
    m.ReapStaleURLs();
    EXPECT_EQ(m.GetURLCount(), 1u);  // the one its channel still fetches stays
    EXPECT_TRUE(m.FindURLInfo("http://a/busy"));
}

// A server can announce URLs and never send them: an announcement nothing waits on
// ages out as a finished entry would, with the text URL no CPP has taken yet.
TEST_F(Manager, AnnouncedUrlsThatNeverCameAgeOut) {
    bool ok = false;
    m.SetTextPrefetchingEnabled(true);
    m.SetURLCacheTimeout(600);
    Packet(m, "http://a/pushed\t0\nhttp://a/text\t1\nhttp://a/waited\t0\n", &ok);
    ASSERT_TRUE(ok);
    FakeProxy pup;
    // The PUP's reference is the only difference between this URL and the other two, which nothing
    // waits on.
    File(pup, PK_PUP)->SetURLInfo(m.FindURLInfo("http://a/waited"));
    m.SetCurrentTime(kNow + 600);
    m.ReapStaleURLs();
    EXPECT_EQ(m.GetURLCount(), 3u);
    m.SetCurrentTime(kNow + 601);
    m.ReapStaleURLs();
    EXPECT_EQ(m.GetURLCount(), 1u);
    EXPECT_TRUE(m.FindURLInfo("http://a/waited"));  // a browser request still waits on it
    // The queue must lose the text URL together with its entry, or a CPP would later be given a
    // URL the manager no longer knows.
    EXPECT_EQ(m.GetTextURLCount(), 0);
}

// What announcements can make the manager hold is bounded: past the bounds a URL is
// refused; once expired entries can go, announcing works again even without an idle
// second (a server that never stops announcing leaves none).
TEST_F(Manager, AnnouncementsStopAtTheBoundsAndGoOnOnceOldOnesExpire) {
    bool ok = false;
    m.SetTextPrefetchingEnabled(true);
    m.SetURLCacheTimeout(600);
    // Announces count URLs numbered upwards from from in a single packet, all with the same flag,
    // and returns the acknowledgement.
    auto announce = [&](const std::string& prefix, size_t from, size_t count, int flag) {
        std::string text;
        for (size_t i = from; i < from + count; ++i) text += prefix + std::to_string(i) + "\t" + std::to_string(flag) + "\n";
        return Packet(m, text, &ok);
    };
    // Two more than the bound are sent. Numbers 0 to kMaxTextURLs - 1 fit, so kMaxTextURLs is the
    // first one refused.
    std::string ack = announce("http://t/", 0, size_t(PrefetchManager::kMaxTextURLs) + 2, 1);
    EXPECT_EQ(m.GetTextURLCount(), PrefetchManager::kMaxTextURLs);
    EXPECT_NE(ack.find("http://t/" + std::to_string(PrefetchManager::kMaxTextURLs) + "\t1\t"), std::string::npos);
    // Accepted text URLs are also answered with 1, so the acknowledgement alone does not show the
    // refusal; the missing entry does.
    EXPECT_FALSE(m.FindURLInfo("http://t/" + std::to_string(PrefetchManager::kMaxTextURLs)));

    // Text URLs take up entries too, so this is the room left under the overall bound. The number
    // equal to pushed is the first of three that no longer fit.
    const size_t pushed = PrefetchManager::kMaxURLEntries - size_t(PrefetchManager::kMaxTextURLs);
    announce("http://p/", 0, pushed + 3, 0);
    EXPECT_EQ(m.GetURLCount(), PrefetchManager::kMaxURLEntries);
    EXPECT_FALSE(m.FindURLInfo("http://p/" + std::to_string(pushed)));
    ack = announce("http://late/", 0, 1, 0);
    EXPECT_EQ(ack, "http://late/0\t1\t\t\t\t\n");

    // Long URLs meet the byte bound first.
    PrefetchManager n;
    n.SetCurrentTime(kNow);
    // A hundred URLs of about 60000 characters come to some 6 million, so the byte bound has to
    // stop the loop before the count of entries could.
    const std::string path(60000, 'x');
    size_t taken = 0;
    for (size_t i = 0; i < 100; ++i)
        if (n.MarkURLBeingPrefetched("http://l/" + std::to_string(i) + path, "http://l/" + std::to_string(i) + path, 0))
            ++taken;
    EXPECT_LT(taken, 100u);
    // Refusals must not begin too early either: the total taken has to lie within about one more
    // URL of the bound.
    EXPECT_GE(taken * path.size(), PrefetchManager::kMaxURLBytes - path.size() - 100);

    // ReapStaleURLs is not called here; the announcement itself has to clear out the expired
    // entries to make room, which leaves just the new one.
    m.SetCurrentTime(kNow + 601);
    ack = announce("http://later/", 0, 1, 0);
    EXPECT_EQ(ack, "http://later/0\t0\t\t\t\t\n");
    EXPECT_EQ(m.GetURLCount(), 1u);
    EXPECT_EQ(m.GetTextURLCount(), 0);
}

TEST_F(Manager, ClearingTheCacheDropsFinishedEntriesAtTheNextIdleSecond) {
    URLInfo* done = m.MarkURLBeingPrefetched("http://a/d", "http://a/d", 0);
    m.MarkURLBeingPrefetched("http://a/n", "http://a/n", 0);
    done->status = URLI_DONE;
    done->timeStamp = kNow;
    Store("http://a/d", "", "x");
    // The cached files go at once, while the URL entries are only marked for removal through the
    // cleared flag.
    m.ClearBriskCache();
    EXPECT_TRUE(m.IsCacheCleared());
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
    // The clock has not moved, so the finished entry is 0 seconds old and goes because of the
    // flag, not its age. The unstarted one stays, as its fetch may still come, and the flag is
    // reset.
    m.ReapStaleURLs();
    EXPECT_FALSE(m.IsCacheCleared());
    EXPECT_FALSE(m.FindURLInfo("http://a/d"));
    EXPECT_TRUE(m.FindURLInfo("http://a/n"));
}

}  // namespace
