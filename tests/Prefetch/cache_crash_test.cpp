// A crash at every file write of a sequence of cache operations: the write is cut
// in half and the process's work stops there, the files staying exactly as they
// are. Whatever the cache serves afterwards must be whole and match its header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "CacheTestSupport.h"
#include "Prefetch/KTLClientCache.h"

using namespace CacheTest;

namespace {

// Not derived from std::exception, so a handler for that type on the way up cannot swallow the
// simulated crash.
struct Crash {};

// Number of the write to cut, counted from 1. With 0 no write matches, because g_writes is raised
// before the comparison, and the hook merely counts.
int g_crashAt = 0;
int g_writes = 0;

int32_t CrashingWrite(int fd, const void* data, uint32_t length) {
    // The hook takes itself out before calling FileWrite, which would otherwise come straight back
    // here. After a normal write it is put in again; after a crash it stays out.
    CacheSys::SetWriteCall(nullptr);
    if (++g_writes == g_crashAt) {
        // The halving rounds down, so a cut one-byte write leaves nothing at all. The descriptor
        // is closed here because the throw skips the caller's remaining work.
        CacheSys::FileWrite(fd, data, length / 2);
        CacheSys::FileClose(fd);
        throw Crash();
    }
    const int32_t n = CacheSys::FileWrite(fd, data, length);
    CacheSys::SetWriteCall(CrashingWrite);
    return n;
}

// Since 13k mod 26 is either 0 or 13, a body alternates between two letters picked by its id: 1
// gives "huhu", 2 gives "obob". The ids 1 to 7 used below all have different pairs, so bytes of
// one response inside another show up.
std::string BodyOf(int id, size_t length) {
    std::string body(length, '\0');
    for (size_t k = 0; k < length; ++k) body[k] = char('a' + (id * 7 + k * 13) % 26);
    return body;
}

// A response that describes its own body; `stated` adds a Content-Length.
std::string Header(int id, size_t length, bool stated, const std::string& more = "") {
    // The id and full length travel in the header, so ServeAll can rebuild the expected body from
    // whichever response survived, without knowing where the crash came.
    return "HTTP/1.1 200 OK\r\nX-Test-Body: " + std::to_string(id) + "\r\nX-Test-Length: " + std::to_string(length) +
           "\r\n" + (stated ? "Content-Length: " + std::to_string(length) + "\r\n" : "") + more + "\r\n";
}

const char* const kUrls[] = {"http://a.example/0", "http://a.example/1", "http://a.example/2", "http://a.example/3",
                             "http://a.example/4", "http://a.example/5", "http://a.example/alias"};

class Sequence {
public:
    explicit Sequence(KTLClientCache& cache) : m_cache(cache) {}

    // The order matters: later steps work on entries stored by earlier ones, and each response has
    // its own id. In the blocks, the unique_ptr owns the handle and also frees it when a Crash
    // unwinds, while `raw` is a working copy the cache may set to null.
    void Run() {
        Put(0, 1, 3000, true, true);
        {
            // Stored as 1000 + 1500 + 2500 = 5000 bytes without a Content-Length, so only the last
            // append tells the cache that the body is whole.
            std::unique_ptr<std::string> h(PutPart(1, 2, 5000, 1000, false));
            KTLClientCacheHandle raw = h.get();
            Append(&raw, 2, 5000, 1000, 1500, false);
            Append(&raw, 2, 5000, 2500, 2500, true);
        }
        Put(2, 3, 0, true, true);
        Serve(0);
        {
            // Replaces response 1 under the same URL. A crash in here may leave the old response,
            // the new one or neither, but never a mixture.
            std::unique_ptr<std::string> h(PutPart(0, 4, 4000, 100, true));
            KTLClientCacheHandle raw = h.get();
            Append(&raw, 4, 4000, 100, 3900, true);
        }
        {
            std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrls[1]));
            KTLClientCacheHandle raw = h.get();
            // The entry is already complete at this point. The extra bytes must not reach a
            // reader, as ServeAll still expects exactly the 5000 bytes of response 2.
            m_cache.PutContent(&raw, "tail", 4, true);
        }
        {
            const std::string r = Header(5, 600, true, "X-KTL-URL-ALIAS: http://a.example/alias\r\n") + BodyOf(5, 600);
            delete m_cache.Put(r.data(), int(r.size()), kUrls[3], true, true);
        }
        {
            std::unique_ptr<std::string> h(PutPart(4, 6, 2000, 1999, false));
            KTLClientCacheHandle raw = h.get();
            // The last byte arrives without the final flag, so completion rests on the separate
            // MarkEntryAsComplete call, which gives a crash point between full content and
            // complete header.
            Append(&raw, 6, 2000, 1999, 1, false);
            if (raw) m_cache.MarkEntryAsComplete(&raw, true);
        }
        {
            std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrls[0]));
            KTLClientCacheHandle raw = h.get();
            const std::string update = "HTTP/1.1 304 Not Modified\r\nSet-Cookie: c=1\r\n\r\n";
            m_cache.UpdateHeader(&raw, update.data(), int(update.size()), "Set-Cookie");
        }
        {
            std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrls[2]));
            KTLClientCacheHandle raw = h.get();
            m_cache.Remove(&raw);
        }
        delete PutPart(5, 7, 9000, 3000, false);  // never finished
        // Reads belong to the sequence too, so that any file write made while serving is also a
        // place to crash.
        Serve(3);
        Serve(6);
    }

private:
    void Put(int url, int id, size_t length, bool stated, bool complete) {
        const std::string r = Header(id, length, stated) + BodyOf(id, length);
        delete m_cache.Put(r.data(), int(r.size()), kUrls[url], complete);
    }
    KTLClientCacheHandle PutPart(int url, int id, size_t length, size_t first, bool stated) {
        const std::string r = Header(id, length, stated) + BodyOf(id, length).substr(0, first);
        return m_cache.Put(r.data(), int(r.size()), kUrls[url], first == length);
    }
    void Append(KTLClientCacheHandle* h, int id, size_t length, size_t from, size_t n, bool last) {
        // An earlier call may have dropped the entry and cleared the handle; the remaining pieces
        // are then skipped.
        if (!*h) return;
        const std::string body = BodyOf(id, length);
        m_cache.PutContent(h, body.data() + from, int(n), last);
    }
    void Serve(int url) {
        std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(kUrls[url]));
        KTLClientCacheHandle raw = h.get();
        int length = 0;
        free(m_cache.GetContent(&raw, &length));
    }

    KTLClientCache& m_cache;
};

// Serves every URL; the number served, and a message for each wrong one.
int ServeAll(KTLClientCache& cache, std::string* wrong) {
    int served = 0;
    for (const char* url : kUrls) {
        std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url));
        KTLClientCacheHandle raw = h.get();
        std::unique_ptr<KTLClientCacheEntry> entry(cache.GetEntryForHandle(&raw));
        // A missing entry is no error: losing a response in a crash is allowed, serving a damaged
        // one is not.
        if (!entry) continue;
        const int id = int(entry->GetHeaderValueAsInt("X-Test-Body"));
        const int64_t length = entry->GetHeaderValueAsInt("X-Test-Length");
        int got = 0;
        char* body = cache.GetContent(&raw, &got);
        if (body) {
            ++served;
            if (std::string(body, size_t(got)) != BodyOf(id, size_t(length))) *wrong += std::string(url) + " served wrong bytes; ";
            free(body);
        } else if (entry->GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) == 1 &&
                   entry->GetHeaderValueAsInt(KTLHEADER_HEADER_ONLY) == 1) {
            // A complete header-only entry is a valid answer with no body to compare, but only if
            // the response was stored with length 0, as response 3 is.
            ++served;
            if (length != 0) *wrong += std::string(url) + " is complete without its body; ";
        }
    }
    return served;
}

TEST(CrashAtEveryWrite, NothingPartialIsServedAfterwards) {
    ScopedClock clock(1700000000);
    Fixture f;
    // A run without a crash: how many writes the sequence makes.
    g_crashAt = 0;
    g_writes = 0;
    CacheSys::SetWriteCall(CrashingWrite);
    Sequence(f.Cache()).Run();
    CacheSys::SetWriteCall(nullptr);
    const int total = g_writes;
    // Guards against a hook that is never reached: with a total of 0 the loop below would pass
    // without testing anything.
    ASSERT_GT(total, 30);
    std::string wrong;
    EXPECT_GT(ServeAll(f.Cache(), &wrong), 2);
    EXPECT_EQ(wrong, "");

    int servedAfterCrashes = 0;
    for (int k = 1; k <= total; ++k) {
        // Runs while the hook is out, so its own work is not counted. Starting empty under the
        // same fixed clock makes each run repeat the same writes, which is why write k is sure to
        // be reached.
        f.Cache().ClearAll();
        g_crashAt = k;
        g_writes = 0;
        CacheSys::SetWriteCall(CrashingWrite);
        bool crashed = false;
        try {
            Sequence(f.Cache()).Run();
        } catch (const Crash&) {
            crashed = true;
        }
        CacheSys::SetWriteCall(nullptr);
        ASSERT_TRUE(crashed) << "write " << k;
        // What a restart finds: the collector's scan, then every URL served.
        ASSERT_TRUE(f.Cache().GetCollector().Rescan());
        for (const std::string& name : ListFiles(f.Root())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << k << " " << name;
        std::string wrongHere;
        servedAfterCrashes += ServeAll(f.Cache(), &wrongHere);
        EXPECT_EQ(wrongHere, "") << "crash in write " << k << " of " << total;
    }
    // A cache that lost everything at each crash would pass the checks above. This asks for more
    // than one served URL per crash on average.
    EXPECT_GT(servedAfterCrashes, total);
}

}  // namespace
