// The cache write stream at the bottom of a client write chain, with the tap
// above the response's framing: what reaches the cache is the header without its
// transfer coding and the plain body, whole only when its end was seen.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CacheTestSupport.h"
#include "Prefetch/KRVACacheWriteStream.h"
#include "Prefetch/PrefetchManager.h"
#include "common/http/HTTPBodyWriteStreams.h"
#include "common/http/HttpTestSupport.h"

using namespace CacheTest;
using httptest::RecordingSink;

namespace {

struct FakeProxy {
    char room[256];
    Proxy* get() { return reinterpret_cast<Proxy*>(this); }
};

class CacheStream : public ::testing::Test {
protected:
    CacheStream() {
        m->Clear();
        m->SetBriskActive(true);
    }
    ~CacheStream() override { m->Clear(); }

    // A proxy of the kind, filed with the entry of the URL.
    void File(int kind) {
        URLInfo* e = m->MarkURLBeingPrefetched(kUrl, kUrl, kind == PK_RCP);
        ProxyRecord* r = new ProxyRecord(5, e, nullptr);
        ASSERT_TRUE(m->AddProxy(proxy.get(), r, kind));
    }
    // The header as a response header stream writes it: one batch, then the commit.
    static void WriteHeader(WriteStream* s, const std::string& header) {
        int32_t took = 0;
        s->StartBatchWrites();
        s->BatchWrite(header.data(), int32_t(header.size()), false, &took);
        s->CommitBatchWrites();
    }

    static constexpr const char* kUrl = "http://a.example/page";
    ScopedClock clock{1700000000};
    Fixture f;
    PrefetchManager* m = PrefetchManager::GetInstance();
    FakeProxy proxy;
};

TEST_F(CacheStream, ARecordedChunkedResponseIsStoredPlainWithItsLength) {
    File(PK_RCP);
    auto* sink = new RecordingSink;
    auto* cache = new KRVACacheWriteStream(sink, proxy.get(), PK_RCP, true);
    WriteHeader(cache, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n");
    HTTPChunkWriteStreamConfig config{0};
    auto* chunk = new HTTPChunkWriteStream(cache, &config);
    std::unique_ptr<KRVACacheTapWriteStream> tap(new KRVACacheTapWriteStream(chunk, cache));
    int32_t took = 0;
    tap->Write("hello ", 6, false, &took);
    tap->Flush();
    tap->Write("world", 5, true, &took);
    // The browser got the chunks, their sizes patched in.
    EXPECT_EQ(sink->bytes,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"
              "00000006\r\nhello \r\n00000005\r\nworld\r\n0\r\n\r\n");
    // The cache got the body itself, and a header that says so.
    EXPECT_EQ(f.Serve(kUrl), "hello world");
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrl));
    KTLClientCacheHandle raw = h.get();
    char* header = f.Cache().GetHTTPHeader(&raw);
    ASSERT_TRUE(header);
    EXPECT_STREQ(header,
                 "HTTP/1.1 200 OK\r\nConnection:Keep-Alive\r\nContent-Length:11\r\nContent-Type:text/plain\r\n\r\n");
    free(header);
    // Over once: the recording proxy is regular again.
    EXPECT_EQ(m->GetProxyKind(proxy.get()), PK_Regular);
    EXPECT_EQ(m->FindURLInfo(kUrl)->status, URLI_DONE);
}

TEST_F(CacheStream, TheHeadersOwnLastPieceIsNotTheEndOfTheBody) {
    File(PK_CPP);
    auto* cache = new KRVACacheWriteStream(new RecordingSink, proxy.get(), PK_CPP, false);
    // A header stream ends its header with the empty line written as the batch's final piece.
    int32_t took = 0;
    cache->StartBatchWrites();
    cache->BatchWrite("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", 43, false, &took);
    cache->BatchWrite("\r\n", 2, true, &took);
    cache->CommitBatchWrites();
    EXPECT_TRUE(cache->IsHeaderDone());
    EXPECT_FALSE(cache->IsFinal());
    HTTPCloseWriteStreamConfig config{1};
    std::unique_ptr<KRVACacheTapWriteStream> tap(new KRVACacheTapWriteStream(new HTTPCloseWriteStream(cache, &config), cache));
    tap->Write("until ", 6, false, &took);
    tap->Write("close", 5, true, &took);  // the framing closes its chain at the end
    EXPECT_EQ(f.Serve(kUrl), "until close");
}

TEST_F(CacheStream, ATerminalStreamEndsItsChainAtTheFinalWrite) {
    File(PK_CPP);
    const int32_t allowed = g_NumOfCurrentlyAllowedCPP;
    {
        std::unique_ptr<KRVACacheWriteStream> cache(new KRVACacheWriteStream(new RecordingSink, proxy.get(), PK_CPP, false));
        WriteHeader(cache.get(), "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n");
        EXPECT_TRUE(cache->IsOpen());
        EXPECT_FALSE(cache->IsClosing());
        int32_t took = 0;
        EXPECT_EQ(cache->Write("body", 4, true, &took), WS_ACCEPTED);  // no tap: the framing here is the body's own
        EXPECT_EQ(took, 4);
        EXPECT_FALSE(cache->IsOpen());
        EXPECT_TRUE(cache->IsClosing());
    }
    EXPECT_EQ(f.Serve(kUrl), "body");
    EXPECT_EQ(g_NumOfCurrentlyAllowedCPP, allowed + 1);  // told once, not again when destroyed
}

TEST_F(CacheStream, InterimAnswersAreNotTheResponse) {
    File(PK_CPP);
    std::unique_ptr<KRVACacheWriteStream> cache(new KRVACacheWriteStream(new RecordingSink, proxy.get(), PK_CPP, false));
    WriteHeader(cache.get(), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_FALSE(cache->IsHeaderDone());
    EXPECT_EQ(m->FindURLInfo(kUrl)->status, URL_NOT_STARTED);
    WriteHeader(cache.get(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
    int32_t took = 0;
    cache->Write("ok", 2, true, &took);
    EXPECT_EQ(f.Serve(kUrl), "ok");
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrl));
    KTLClientCacheHandle raw = h.get();
    EXPECT_EQ(f.Cache().GetHTTPResponseCode(&raw), 200);
}

TEST_F(CacheStream, AConnectionThatClosesEarlyLeavesNothingWhole) {
    File(PK_CPP);
    const int32_t allowed = g_NumOfCurrentlyAllowedCPP;
    {
        auto* cache = new KRVACacheWriteStream(new RecordingSink, proxy.get(), PK_CPP, false);
        WriteHeader(cache, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        HTTPChunkWriteStreamConfig config{0};
        std::unique_ptr<KRVACacheTapWriteStream> tap(
            new KRVACacheTapWriteStream(new HTTPChunkWriteStream(cache, &config), cache));
        int32_t took = 0;
        tap->Write("only the beginning", 18, false, &took);
        EXPECT_TRUE(cache->Close(0));
        EXPECT_TRUE(cache->IsFinal());
    }
    EXPECT_EQ(g_NumOfCurrentlyAllowedCPP, allowed + 1);
    EXPECT_EQ(f.Serve(kUrl), "<miss>");
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrl));
    KTLClientCacheHandle raw = h.get();
    EXPECT_FALSE(f.Cache().IsContentComplete(&raw));
}

TEST_F(CacheStream, PassThroughForwardsEveryWriteAndKeepsOnlyWhatWentOn) {
    File(PK_RCP);
    auto* sink = new RecordingSink;
    std::unique_ptr<KRVACacheWriteStream> cache(new KRVACacheWriteStream(sink, proxy.get(), PK_RCP, true));
    // The browser's side takes a few bytes at a time; the rest comes again.
    sink->takeLimit = 7;
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    size_t done = 0;
    while (done < response.size()) {
        int32_t took = 0;
        const bool last = response.size() - done <= 7;
        EXPECT_EQ(cache->Write(response.data() + done, int32_t(response.size() - done), last, &took), WS_ACCEPTED);
        ASSERT_GT(took, 0);
        done += size_t(took);
    }
    EXPECT_EQ(sink->bytes, response);
    EXPECT_EQ(f.Serve(kUrl), "0123456789");
    sink->answer = WS_FATAL;
    int32_t took = 0;
    EXPECT_EQ(cache->Write("abc", 3, false, &took), WS_FATAL);
    sink->open = false;
    EXPECT_FALSE(cache->IsOpen());
    EXPECT_EQ(cache->GetBufferedLength(), sink->GetBufferedLength());
}

TEST_F(CacheStream, AResponseWithoutBodyIsWholeWithItsHeader) {
    File(PK_CPP);
    std::unique_ptr<KRVACacheWriteStream> cache(new KRVACacheWriteStream(new RecordingSink, proxy.get(), PK_CPP, false));
    WriteHeader(cache.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-A: b\r\n\r\n");
    EXPECT_TRUE(cache->IsFinal());
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrl));
    KTLClientCacheHandle raw = h.get();
    EXPECT_TRUE(f.Cache().IsContentComplete(&raw));
    EXPECT_TRUE(f.Cache().ContainsHeaderOnly(&raw));
}

}  // namespace
