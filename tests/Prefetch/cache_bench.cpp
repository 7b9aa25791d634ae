// Client cache figures: storing and serving with 10,000 entries (operations per
// second and serve latency), and a collector scan over 10,000 and 50,000 entries;
// --quick: 300 entries, scans of 300 and 1,000.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CacheConfig.h"
#include "Prefetch/KTLClientCache.h"
#include "support/BenchCheck.h"
#include "support/BenchOptions.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Url(int i) { return "http://site" + std::to_string(i % 50) + ".example/page/" + std::to_string(i) + ".html"; }

// The random number keeps the folders of separate runs apart. Callers declare it before the cache,
// so the cache is destroyed first and the files are removed after it.
struct Folder {
    std::string path;
    Folder() {
        path = (std::filesystem::temp_directory_path() / ("cache-bench-" + std::to_string(std::random_device()()))).string();
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code e;
        std::filesystem::remove_all(path, e);
    }
};

bool Init(KTLClientCache& cache, const std::string& folder) {
    // High marks so the collector's own figures are a scan; serving 250 times keeps entries.
    return cache.Initialize(folder.c_str(), CacheConfig(10000000, 20000000, 86400, 3600, 3600, 250, 5, 300, 86400));
}

const char kHeader[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n";

// Entry i's body: `body` with i in its first eight places, so that a serve shows whose it is.
void Mark(char* body, int i) {
    // Eight digits and the terminator. Only the digits are copied, so 42 writes "00000042" and the
    // text after it stays intact; the body must hold at least eight bytes.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08d", i);
    std::memcpy(body, digits, 8);
}

// Stores entries 0 to count - 1, patching one response buffer in place so that building bodies
// adds little to the timed loop. A refused Put is counted and the loop goes on; the check follows
// once the time is taken. Pass null for seconds when the time is not wanted.
void Fill(KTLClientCache& cache, int count, const std::string& body, double* seconds) {
    std::string response = kHeader + body;
    // sizeof counts the terminator of the literal, so one less is the offset of the first body
    // byte.
    char* marked = &response[sizeof kHeader - 1];
    int refused = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string url = Url(i);
        Mark(marked, i);
        KTLClientCacheHandle h = cache.Put(response.data(), static_cast<int>(response.size()), url.c_str(), true);
        refused += h == nullptr;
        delete h;
    }
    if (seconds) *seconds = Seconds(Clock::now() - start);
    BenchCheck(refused == 0, "%d of %d Puts refused", refused, count);
}

bool StoreAndServe(int kEntries, int kServes) {
    Folder folder;
    KTLClientCache cache;
    if (!Init(cache, folder.path)) return false;
    const std::string body(4096, 'b');
    double putSeconds = 0;
    Fill(cache, kEntries, body, &putSeconds);
    printf("store      %6d entries of 4 KB:   %8.0f Put/s   (%.1f us each)\n", kEntries, kEntries / putSeconds,
           putSeconds / kEntries * 1e6);

    // The fixed seed draws the same sequence of entries in every run, which keeps runs comparable.
    std::mt19937 random(1);
    std::vector<double> latency;
    latency.reserve(kServes);
    int missed = 0, wrong = 0;
    std::string expected = body;
    const auto start = Clock::now();
    for (int n = 0; n < kServes; ++n) {
        const int i = static_cast<int>(random() % kEntries);
        const std::string url = Url(i);
        // The URL is built before this point, so a latency covers making the handle and reading
        // header and body, but not the comparison below.
        const auto t = Clock::now();
        std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
        KTLClientCacheHandle raw = h.get();
        char* header = cache.GetHTTPHeader(&raw);
        int length = 0;
        char* content = cache.GetContent(&raw, &length);
        latency.push_back(Seconds(Clock::now() - t) * 1e6);
        missed += !header || !content;
        // Restamps the shared copy with this entry's number, so another entry's body counts as
        // wrong even though the rest is identical.
        Mark(&expected[0], i);
        // A miss is not counted again as wrong. 17 is the length of the status line with its line
        // end, and the sizes are compared first so that memcmp stays inside the content.
        wrong += header && content &&
                 (std::strncmp(header, "HTTP/1.1 200 OK\r\n", 17) != 0 || size_t(length) != expected.size() ||
                  std::memcmp(content, expected.data(), expected.size()) != 0);
        free(header);
        free(content);
    }
    // Includes the comparisons and frees, so the rate is lower than the latencies alone suggest.
    const double total = Seconds(Clock::now() - start);
    // The percentiles are read by index from the sorted list: with 20,000 serves the median is
    // element 10,000 and p99 element 19,800.
    std::sort(latency.begin(), latency.end());
    printf("serve      %6d header+body serves: %8.0f serves/s  latency median %.1f us, p99 %.1f us, max %.1f us (%d misses)\n",
           kServes, kServes / total, latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back(), missed);

    const auto lookupStart = Clock::now();
    int found = 0;
    for (int n = 0; n < kServes; ++n) {
        // Here the URL is built inside the timed loop, so its cost is part of the lookup figure.
        std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(Url(static_cast<int>(random() % kEntries)).c_str()));
        KTLClientCacheHandle raw = h.get();
        found += cache.GetHTTPResponseCode(&raw) == 200;
    }
    const double lookups = Seconds(Clock::now() - lookupStart);
    printf("lookup     %6d status lookups:     %8.0f lookups/s (%d found)\n", kServes, kServes / lookups, found);
    // Checked after printing, so the figures appear even when a serve went wrong.
    BenchCheck(missed == 0 && wrong == 0, "serve: %d of %d missed, %d not the entry's own response", missed, kServes,
               wrong);
    BenchCheck(found == kServes, "status lookups: %d of %d found", found, kServes);
    return true;
}

// The scan must find every entry and count the bytes its files hold on disk.
bool Scan(int entries) {
    Folder folder;
    KTLClientCache cache;
    if (!Init(cache, folder.path)) return false;
    Fill(cache, entries, std::string(512, 'c'), nullptr);
    KTLClientCacheGC& gc = cache.GetCollector();
    const auto start = Clock::now();
    // Only the rescan is timed; filling the cache before it and walking the folder after it are
    // left out.
    const bool scanned = gc.Rescan();
    const double seconds = Seconds(Clock::now() - start);
    printf("collector  scan of %6d entries:   %8.2f s   (%.1f us per entry, %lld bytes counted)\n", entries, seconds,
           seconds / entries * 1e6, static_cast<long long>(gc.GetTotalSize()));
    // An independent total of every regular file below the folder, which the collector's count
    // must equal exactly.
    int64_t onDisk = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(folder.path))
        if (f.is_regular_file()) onDisk += static_cast<int64_t>(f.file_size());
    BenchCheck(scanned && gc.GetRecordCount() == size_t(entries) && gc.GetTotalSize() == onDisk,
               "scan of %d entries: %s, %zu records, %lld bytes counted of %lld on disk", entries,
               scanned ? "done" : "stopped", gc.GetRecordCount(), static_cast<long long>(gc.GetTotalSize()),
               static_cast<long long>(onDisk));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = TakeQuickFlag(&argc, argv);
    // A run that could not do its work is a failure, whatever its figures.
    bool ran = StoreAndServe(quick ? 300 : 10000, quick ? 600 : 20000);
    // Scan stands to the left of && so that it runs even after an earlier step failed, while the
    // failure is still kept in ran.
    ran = Scan(quick ? 300 : 10000) && ran;
    ran = Scan(quick ? 1000 : 50000) && ran;
    BenchCheck(ran, "a cache did not initialise");
    return BenchExitCode();
}
