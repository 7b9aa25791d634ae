// Helpers of the client cache's tests: a temporary folder, whole-file reads and
// writes, a settable clock, and a cache made and torn down per test.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CacheConfig.h"
#include "Prefetch/CacheSystem.h"
#include "Prefetch/KTLClientCache.h"
#include "support/TestFiles.h"

namespace CacheTest {

// A temporary folder named with '/' separators (the cache builds its paths the same way).
class TempFolder {
public:
    TempFolder();
    const std::string& Path() const { return m_path; }

private:
    TestSupport::TempDir m_dir;
    std::string m_path;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Makes a file of that size without writing its bytes (sparse where the file system allows).
bool MakeSizedFile(const std::string& path, int64_t size);
// Every regular file below the folder, relative, '/'-separated, sorted.
std::vector<std::string> ListFiles(const std::string& folder);

// The clock the cache reads while a ScopedClock lives.
class ScopedClock {
public:
    explicit ScopedClock(int64_t now);
    ~ScopedClock();
    void Set(int64_t now);
    void Advance(int64_t seconds);
    int64_t Now() const;
};

// The MD5 key of a URL as the cache names its files.
std::string KeyOf(const std::string& url);
std::string HeaderPath(const std::string& root, const std::string& key);
std::string ContentPath(const std::string& root, const std::string& key);

struct Settings {
    int64_t low = 10000000;
    int64_t high = 20000000;
    int32_t maximumAge = 7200;
    int32_t incompleteLifetime = 600;
    int32_t firstHitAge = 1800;
    int32_t requestsToServe = 5;
    uint32_t imageQuality = 3;
    uint32_t interval = 300;
    int32_t offlineLifetime = 86400;
};

// A cache over a fresh folder, initialised with the settings.
class Fixture {
public:
    explicit Fixture(const Settings& settings = Settings());
    ~Fixture();
    KTLClientCache& Cache() { return *m_cache; }
    const std::string& Root() const { return m_cache->GetRootDirectory(); }
    const std::string& Folder() const { return m_folder.Path(); }

    // Put of a whole response for the URL; the handle's key, empty on failure.
    std::string Put(const std::string& response, const std::string& url, bool complete = true,
                    bool acceptAliases = false);
    // GetContent's bytes, or "<miss>".
    std::string Serve(const std::string& url);
    // The entry's bookkeeping value, -1 when absent or missing.
    int64_t Value(const std::string& url, const char* name);

private:
    TempFolder m_folder;
    KTLClientCache* m_cache;
};

}  // namespace CacheTest
