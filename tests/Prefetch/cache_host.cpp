// A program that drives the client cache for the Linux-side checks:
//   cache_host names FOLDER URL...      stores one small response per URL, with validators
//   cache_host churn FOLDER SEED [DIE]  stores, extends, serves and removes entries without
//                                       end, printing "op N" after each operation; with DIE it
//                                       kills itself halfway through its DIE-th file write
//   cache_host verify FOLDER            serves every entry of churn's URLs and checks each
//                                       body whole and correct; prints "served N bad M"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CacheConfig.h"
#include "Prefetch/CacheSystem.h"
#include "Prefetch/KTLClientCache.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

constexpr int kUrls = 64;

std::string UrlOf(int i) { return "http://site" + std::to_string(i % 4) + ".example/page" + std::to_string(i); }

// The body of one generation of one URL: anything but a repeated pattern.
std::string BodyOf(int i, uint32_t generation, uint32_t length) {
    std::string body(length, '\0');
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(i) * 16777619u ^ generation * 2654435761u;
    if (!x) x = 1;
    for (uint32_t k = 0; k < length; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        body[k] = static_cast<char>(x);
    }
    return body;
}

struct Random {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

uint64_t g_dieAt = 0;
uint64_t g_writes = 0;

[[noreturn]] void DieNow() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 9);
#else
    raise(SIGKILL);
#endif
    for (;;) {
    }
}

// Half of the chosen write reaches the file, then the process is gone: as abrupt as kill -9.
int32_t DyingWrite(int fd, const void* data, uint32_t length) {
    CacheSys::SetWriteCall(nullptr);
    if (++g_writes == g_dieAt) {
        CacheSys::FileWrite(fd, data, length / 2);
        DieNow();
    }
    const int32_t n = CacheSys::FileWrite(fd, data, length);
    CacheSys::SetWriteCall(DyingWrite);
    return n;
}

bool InitializeCache(KTLClientCache& cache, const char* folder) {
    return cache.Initialize(folder, CacheConfig(10000000, 20000000, 7200, 600, 1800, 250, 5, 300, 86400));
}

int Names(int argc, char** argv) {
    KTLClientCache cache;
    if (!InitializeCache(cache, argv[2])) return 2;
    // The validators a URL acknowledgement reports for a cached copy.
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nExpires: Thu, 01 Jan 2037 00:00:00 GMT\r\n"
        "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\nX-KTL-Signature: 0CC175B9C0F1B6A831C399E269772661\r\n\r\nx";
    for (int i = 3; i < argc; ++i) {
        KTLClientCacheHandle h = cache.Put(response.data(), static_cast<int>(response.size()), argv[i], true);
        if (!h) return 3;
        delete h;
    }
    return 0;
}

int Churn(const char* folder, uint64_t seed, uint64_t dieAt) {
    KTLClientCache cache;
    if (!InitializeCache(cache, folder)) return 2;
    g_dieAt = dieAt;
    if (dieAt) CacheSys::SetWriteCall(DyingWrite);
    Random random{seed * 7919 + 1};
    for (uint64_t op = 1;; ++op) {
        const int i = static_cast<int>(random.Next() % kUrls);
        const std::string url = UrlOf(i);
        const uint32_t what = random.Next() % 10;
        if (what == 0) {
            std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
            KTLClientCacheHandle raw = h.get();
            cache.Remove(&raw);
        } else if (what == 1) {
            cache.GetCollector().Rescan();
        } else if (what == 2) {
            std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
            KTLClientCacheHandle raw = h.get();
            int length = 0;
            free(cache.GetContent(&raw, &length));
        } else {
            const uint32_t generation = random.Next();
            const uint32_t length = random.Next() % 3 == 0 ? 0 : random.Next() % 200000;
            const std::string body = BodyOf(i, generation, length);
            std::string header = "HTTP/1.1 200 OK\r\nX-Test-Generation: " + std::to_string(generation) +
                                 "\r\nX-Test-Length: " + std::to_string(length) + "\r\n";
            if (random.Next() % 2) header += "Content-Length: " + std::to_string(length) + "\r\n";
            header += "\r\n";
            // Whole at once, or in pieces that may stop before the end.
            const uint32_t pieces = 1 + random.Next() % 6;
            const bool abandon = random.Next() % 5 == 0;
            const uint32_t first = pieces == 1 ? length : random.Next() % (length + 1);
            const std::string block = header + body.substr(0, first);
            KTLClientCacheHandle h = cache.Put(block.data(), static_cast<int>(block.size()), url.c_str(), first == length);
            uint32_t done = first;
            for (uint32_t p = 1; h && p < pieces && done < length; ++p) {
                const uint32_t n = p + 1 == pieces ? length - done : random.Next() % (length - done + 1);
                if (abandon && p + 1 == pieces) break;
                if (n && !cache.PutContent(&h, body.data() + done, static_cast<int>(n), done + n == length)) break;
                done += n;
            }
            if (h && !abandon && done == length && first != length) cache.MarkEntryAsComplete(&h, true);
            delete h;
        }
        printf("op %llu\n", static_cast<unsigned long long>(op));
        fflush(stdout);
    }
}

int Verify(const char* folder) {
    KTLClientCache cache;
    if (!InitializeCache(cache, folder)) return 2;
    // A collector scan first: it must leave no half-written header behind.
    cache.GetCollector().Rescan();
    int served = 0, bad = 0;
    for (int i = 0; i < kUrls; ++i) {
        const std::string url = UrlOf(i);
        std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
        KTLClientCacheHandle raw = h.get();
        std::unique_ptr<KTLClientCacheEntry> entry(cache.GetEntryForHandle(&raw));
        if (!entry) continue;
        const char* g = entry->GetHeaderValue("X-Test-Generation");
        const char* l = entry->GetHeaderValue("X-Test-Length");
        int length = 0;
        char* body = cache.GetContent(&raw, &length);
        if (!body && entry->GetHeaderValueAsInt(KTLHEADER_HEADER_ONLY) == 1 &&
            entry->GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) == 1) {
            // A whole response without body: served as its header alone.
            ++served;
            if (!l || strcmp(l, "0") != 0) {
                ++bad;
                printf("BAD %s: header-only but %s bytes were stored\n", url.c_str(), l ? l : "?");
            }
            continue;
        }
        if (!body) continue;
        ++served;
        const std::string expected =
            g && l ? BodyOf(i, static_cast<uint32_t>(strtoul(g, nullptr, 10)), static_cast<uint32_t>(strtoul(l, nullptr, 10)))
                   : std::string("<no generation>");
        if (std::string(body, static_cast<size_t>(length)) != expected) {
            ++bad;
            printf("BAD %s: %d bytes served, %zu expected\n", url.c_str(), length, expected.size());
        }
        free(body);
    }
    printf("served %d bad %d\n", served, bad);
    return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "names") == 0) return Names(argc, argv);
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "churn") == 0)
        return Churn(argv[2], strtoull(argv[3], nullptr, 10), argc == 5 ? strtoull(argv[4], nullptr, 10) : 0);
    if (argc == 3 && strcmp(argv[1], "verify") == 0) return Verify(argv[2]);
    fprintf(stderr, "usage: cache_host names FOLDER URL... | churn FOLDER SEED | verify FOLDER\n");
    return 2;
}
