/*
 * Gives the cache tests their disk helpers, a clock they can move and a cache per test. The
 * fixture opens a cache over its own temporary folder and publishes it through g_pClientCache
 * until it is destroyed, so two live fixtures would overwrite each other's pointer. The clock is
 * shared by the whole process in the same way.
 */
#include "CacheTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "Prefetch/Signature.h"
#include "common/http/HTTPParserUtils.h"

namespace fs = std::filesystem;

namespace CacheTest {

namespace {
std::atomic<int64_t> g_now{0};
int64_t FixedNow() { return g_now.load(); }

std::string Slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}
}  // namespace

TempFolder::TempFolder() : m_path(Slashes(m_dir.Path())) {}

std::string ReadFile(const std::string& path) { return TestSupport::ReadFileBytes(path); }

// Replaces an existing file. An error from creating the parent folder is ignored here, since the
// stream then fails to open and the result is false.
bool WriteFile(const std::string& path, const std::string& bytes) {
    std::error_code e;
    fs::create_directories(fs::path(path).parent_path(), e);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(f);
}

bool Exists(const std::string& path) { return TestSupport::FileExists(path); }

bool MakeSizedFile(const std::string& path, int64_t size) {
    std::error_code e;
    fs::create_directories(fs::path(path).parent_path(), e);
    { std::ofstream f(path, std::ios::binary | std::ios::trunc); }
    // resize_file needs an existing file, so the block above creates it empty and closes it first.
    fs::resize_file(path, static_cast<uintmax_t>(size), e);
    return !e;
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code e;
    // A missing folder yields the end iterator at once, so the result is an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, e); it != fs::recursive_directory_iterator(); it.increment(e)) {
        if (e) break;
        if (it->is_regular_file()) files.push_back(Slashes(fs::relative(it->path(), folder).string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

ScopedClock::ScopedClock(int64_t now) {
    g_now.store(now);
    // The time is stored before the function is installed, so the cache cannot read an earlier
    // test's value.
    CacheSys::SetClock(FixedNow);
}
// Scopes do not nest: the end of an inner one removes the clock from the outer one too.
ScopedClock::~ScopedClock() { CacheSys::SetClock(nullptr); }
void ScopedClock::Set(int64_t now) { g_now.store(now); }
void ScopedClock::Advance(int64_t seconds) { g_now.fetch_add(seconds); }
int64_t ScopedClock::Now() const { return g_now.load(); }

std::string KeyOf(const std::string& url) {
    std::string u = url;
    NormalizeURL(u);
    return Signature(u.data(), u.size()).ToHex();
}

std::string ContentPath(const std::string& root, const std::string& key) {
    // The first two characters of the key name a subfolder: "ab12" gives root/ab/12, and its
    // header file is root/ab/12_h.
    return root + "/" + key.substr(0, 2) + "/" + key.substr(2);
}
std::string HeaderPath(const std::string& root, const std::string& key) { return ContentPath(root, key) + "_h"; }

Fixture::Fixture(const Settings& s) : m_cache(new KTLClientCache) {
    m_cache->Initialize(m_folder.Path().c_str(),
                        CacheConfig(s.low, s.high, s.maximumAge, s.incompleteLifetime, s.firstHitAge, s.requestsToServe,
                                    s.imageQuality, s.interval, s.offlineLifetime));
    g_pClientCache = m_cache;
}

Fixture::~Fixture() {
    g_pClientCache = nullptr;
    // Deleted in the body, before the member m_folder removes the directory beneath it.
    delete m_cache;
}

std::string Fixture::Put(const std::string& response, const std::string& url, bool complete, bool acceptAliases) {
    // An empty URL is passed as null. The returned handle is a heap string owned by the caller,
    // hence the copy and the delete.
    KTLClientCacheHandle h = m_cache->Put(response.data(), static_cast<int>(response.size()),
                                          url.empty() ? nullptr : url.c_str(), complete, acceptAliases);
    if (!h) return "";
    std::string key = *h;
    delete h;
    return key;
}

std::string Fixture::Serve(const std::string& url) {
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
    KTLClientCacheHandle raw = h.get();
    int length = 0;
    char* body = m_cache->GetContent(&raw, &length);
    if (!body) return "<miss>";
    // Built from the length, so zero bytes in a body survive.
    std::string s(body, static_cast<size_t>(length));
    free(body);
    return s;
}

int64_t Fixture::Value(const std::string& url, const char* name) {
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle(url.c_str()));
    KTLClientCacheHandle raw = h.get();
    std::unique_ptr<KTLClientCacheEntry> entry(m_cache->GetEntryForHandle(&raw));
    return entry ? entry->GetHeaderValueAsInt(name) : -1;
}

}  // namespace CacheTest
