// Figures for the object store and the CRC-32: CRC throughput (zlib's for scale),
// key making, and inserts, lookups and loads on a store of the default size whose
// ring has wrapped several times; --quick: a tenth of the work (the ring still wraps).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"
#include "content/layers/Crc32.h"
#include "content/objstore/ObjectStore.h"
#include "support/BenchOptions.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint32_t g_seed = 12345;
uint32_t Next() { return g_seed = g_seed * 1103515245u + 12345u; }

std::string Url(uint32_t i) {
    char b[128];
    snprintf(b, sizeof b, "http://www%u.example.com/dir%u/sub%u/page%u.html", i % 40, (i / 40) % 7, i % 5, i);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = TakeQuickFlag(&argc, argv);
    TransientHeap::CreateInstance();
    TransientString::Initialize();

    const int megabytes = quick ? 8 : 64;
    std::vector<char> big(size_t(megabytes) << 20);
    for (auto& c : big) c = char(Next() >> 16);
    auto t = std::chrono::steady_clock::now();
    uint32_t crc = Crc32(big.data(), uint32_t(big.size()));
    double ours = Seconds(t);
    t = std::chrono::steady_clock::now();
    uLong z = crc32(0, reinterpret_cast<const Bytef*>(big.data()), uInt(big.size()));
    double theirs = Seconds(t);
    printf("crc32: %.0f MB/s (zlib %.0f MB/s)%s\n", megabytes / ours, megabytes / theirs, crc == (~uint32_t(z)) ? "" : " MISMATCH");

    const int keys = quick ? 20000 : 200000;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < keys; ++i) {
        std::string u = Url(uint32_t(i));
        TransientString::Free(MakeStoreKey(u.data(), int(u.size())));
    }
    printf("store keys: %.0f per second\n", keys / Seconds(t));

    const std::string path = "/tmp/objstore-bench-" + std::to_string(getpid()) + ".db";
    remove(path.c_str());
    const uint32_t storeKb = quick ? 1024 : 8192;
    if (!ObjectStore::OpenAtStart(path.c_str(), storeKb)) return 1;
    const int inserts = quick ? 300 : 3000;
    std::vector<char> body(40000);
    for (auto& c : body) c = char('a' + Next() % 16);
    uint64_t bytes = 0;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < inserts; ++i) {
        std::string u = Url(uint32_t(i));
        char* key = MakeStoreKey(u.data(), int(u.size()));
        uint32_t n = 2000 + Next() % 20000;
        ObjectStore::GetInstance()->Insert(key, TransientString::GetLength(key),
                                           reinterpret_cast<const uint8_t*>(body.data()), n, n, 0);
        bytes += n;
        TransientString::Free(key);
    }
    double insertTime = Seconds(t);
    printf("insert: %.0f per second, %.1f MB/s (%.1f MB into a ring of %u MB)\n", inserts / insertTime,
           bytes / 1e6 / insertTime, bytes / 1e6, storeKb / 1024);

    int hits = 0;
    const int lookups = quick ? 2000 : 20000;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i) {
        std::string u = Url(uint32_t(Next() % inserts));
        char* name = nullptr;
        uint64_t stamp = 0;
        LinearBuffer* b = ObjectStore::GetInstance()->Lookup(u.data(), int(u.size()), "html", 4, &name, &stamp);
        hits += b != nullptr;
        delete b;
        TransientString::Free(name);
    }
    printf("lookup: %.0f per second (%d of %d answered)\n", lookups / Seconds(t), hits, lookups);

    const uint32_t entries = ObjectStore::GetInstance()->GetEntryCount();
    ObjectStore::Shutdown();
    t = std::chrono::steady_clock::now();
    int status = ObjectStore::Open(path.c_str());
    printf("load: %.1f ms for %u records (status %d)\n", Seconds(t) * 1000, entries, status);
    ObjectStore::Shutdown();
    remove(path.c_str());
    return 0;
}
