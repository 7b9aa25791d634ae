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
#include "support/BenchCheck.h"
#include "support/BenchOptions.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A fixed seed and unsigned wrap-around give the same sizes and lookups in each run, so figures
// can be compared between builds.
uint32_t g_seed = 12345;
uint32_t Next() { return g_seed = g_seed * 1103515245u + 12345u; }

// The URL depends on the index alone, so a later check can rebuild it. Index 95 gives www15, dir2,
// sub0 and page95; the page number keeps URLs distinct while hosts and directories are shared.
std::string Url(uint32_t i) {
    char b[128];
    snprintf(b, sizeof b, "http://www%u.example.com/dir%u/sub%u/page%u.html", i % 40, (i / 40) % 7, i % 5, i);
    return b;
}

// The newest objects are in the store whatever it evicted: each lookup of one answers
// its own bytes (every body is a prefix of `body`; its stamp is its length).
void CheckNewest(const std::vector<char>& body, const std::vector<uint32_t>& sizes, const char* when) {
    const int newest = 10;
    // sizes is indexed by insert number, so its last ten entries belong to the last ten objects.
    // It must hold at least ten.
    for (int i = int(sizes.size()) - newest; i < int(sizes.size()); ++i) {
        std::string u = Url(uint32_t(i));
        char* name = nullptr;
        uint64_t stamp = 0;
        LinearBuffer* b = ObjectStore::GetInstance()->Lookup(u.data(), int(u.size()), "html", 4, &name, &stamp);
        const char* data = nullptr;
        int32_t n = 0;
        if (b) b->Peek(&data, &n);
        // The tests run left to right: a null buffer stops them before the data is compared, and
        // the length is settled before memcmp reads that many bytes.
        BenchCheck(b && stamp == sizes[size_t(i)] && uint32_t(n) == sizes[size_t(i)] &&
                       std::memcmp(data, body.data(), size_t(n)) == 0,
                   "%s: the lookup of object %d (%u bytes) answered %s%d bytes, stamp %llu", when, i,
                   sizes[size_t(i)], b ? "" : "nothing, ", int(n), (unsigned long long)stamp);
        // Both the buffer and the name belong to the caller, also when the check failed.
        delete b;
        TransientString::Free(name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = TakeQuickFlag(&argc, argv);
    TransientHeap::CreateInstance();
    TransientString::Initialize();

    const int megabytes = quick ? 8 : 64;
    std::vector<char> big(size_t(megabytes) << 20);
    // The upper bits are taken because the low byte of such a generator repeats after 256 steps.
    for (auto& c : big) c = char(Next() >> 16);
    auto t = std::chrono::steady_clock::now();
    uint32_t crc = Crc32(big.data(), uint32_t(big.size()));
    double ours = Seconds(t);
    t = std::chrono::steady_clock::now();
    uLong z = crc32(0, reinterpret_cast<const Bytef*>(big.data()), uInt(big.size()));
    double theirs = Seconds(t);
    printf("crc32: %.0f MB/s (zlib %.0f MB/s)\n", megabytes / ours, megabytes / theirs);
    // Crc32 leaves out the final inversion that zlib makes, hence the complement.
    BenchCheck(crc == ~uint32_t(z), "crc32 %08x, zlib's %08lx", crc, z);

    const int keys = quick ? 20000 : 200000;
    int made = 0;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < keys; ++i) {
        std::string u = Url(uint32_t(i));
        char* key = MakeStoreKey(u.data(), int(u.size()));
        // Counting the keys both checks them and keeps the results in use inside the timed loop.
        made += key != nullptr;
        TransientString::Free(key);
    }
    printf("store keys: %.0f per second\n", keys / Seconds(t));
    BenchCheck(made == keys, "%d of %d store keys made", made, keys);

    // The process id keeps benches that run at the same time off each other's file.
    const std::string path = "/tmp/objstore-bench-" + std::to_string(getpid()) + ".db";
    // A file left under this name would be loaded, and the bench would not start from an empty
    // store.
    remove(path.c_str());
    const uint32_t storeKb = quick ? 1024 : 8192;
    if (!BenchCheck(ObjectStore::OpenAtStart(path.c_str(), storeKb), "the store %s did not open", path.c_str()))
        return BenchExitCode();
    // Bodies average about 12000 bytes: 300 make some 3.6 MB for a 1 MB ring, 3000 some 36 MB for
    // 8 MB, so the ring wraps in both modes.
    const int inserts = quick ? 300 : 3000;
    // Must be longer than the largest body, 2000 + 19999 = 21999 bytes, since each body is a
    // prefix of it.
    std::vector<char> body(40000);
    for (auto& c : body) c = char('a' + Next() % 16);
    std::vector<uint32_t> sizes;
    uint64_t bytes = 0;
    int refused = 0;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < inserts; ++i) {
        std::string u = Url(uint32_t(i));
        char* key = MakeStoreKey(u.data(), int(u.size()));
        uint32_t n = 2000 + Next() % 20000;
        // The length is passed a second time as the stamp, which lets lookups check an answer
        // without knowing which object it is.
        refused += ObjectStore::GetInstance()->Insert(key, TransientString::GetLength(key),
                                                      reinterpret_cast<const uint8_t*>(body.data()), n, n, 0) != OS_OK;
        sizes.push_back(n);
        bytes += n;
        TransientString::Free(key);
    }
    double insertTime = Seconds(t);
    BenchCheck(refused == 0, "%d of %d inserts refused", refused, inserts);
    printf("insert: %.0f per second, %.1f MB/s (%.1f MB into a ring of %u MB)\n", inserts / insertTime,
           bytes / 1e6 / insertTime, bytes / 1e6, storeKb / 1024);

    // A lookup answers the nearest object it holds, evicted or not: an answer is any
    // body, whole (its length is its stamp).
    int hits = 0, torn = 0;
    const int lookups = quick ? 2000 : 20000;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < lookups; ++i) {
        // Picks among all the URLs inserted, including those evicted long ago, so misses are
        // allowed below.
        std::string u = Url(uint32_t(Next() % inserts));
        char* name = nullptr;
        uint64_t stamp = 0;
        LinearBuffer* b = ObjectStore::GetInstance()->Lookup(u.data(), int(u.size()), "html", 4, &name, &stamp);
        hits += b != nullptr;
        torn += b && uint64_t(b->GetLength()) != stamp;
        delete b;
        TransientString::Free(name);
    }
    printf("lookup: %.0f per second (%d of %d answered)\n", lookups / Seconds(t), hits, lookups);
    BenchCheck(hits > 0 && torn == 0, "%d of %d lookups answered, %d of them not the length stored", hits, lookups,
               torn);
    CheckNewest(body, sizes, "before the reload");

    // Taken before the shutdown, because the instance is gone afterwards; the reload has to find
    // the same number of records.
    const uint32_t entries = ObjectStore::GetInstance()->GetEntryCount();
    ObjectStore::Shutdown();
    t = std::chrono::steady_clock::now();
    int status = ObjectStore::Open(path.c_str());
    printf("load: %.1f ms for %u records (status %d)\n", Seconds(t) * 1000, entries, status);
    // The store's contents are examined only if it loaded and is enabled, as the calls below need
    // a live instance.
    if (BenchCheck(status == OS_OK && ObjectStore::GetInstance() && !ObjectStore::GetInstance()->IsDisabled(),
                   "the reload answered %d", status)) {
        const uint32_t loaded = ObjectStore::GetInstance()->GetEntryCount();
        BenchCheck(loaded == entries, "the reload holds %u records of %u", loaded, entries);
        CheckNewest(body, sizes, "after the reload");
    }
    // The store lets go of its file before the file is removed.
    ObjectStore::Shutdown();
    remove(path.c_str());
    return BenchExitCode();
}
