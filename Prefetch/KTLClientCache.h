// The engine's one store of HTTP responses on disk: prefetched, pushed and recorded
// responses go in, browser requests are answered from it, also while offline. No
// entry stays in memory between calls: each operation reads the entry's header file
// and writes it back whole. One lock covers each public operation and each step of
// the collector on a file, so the HTTP thread, the client's thread and the collector
// never see each other's half-done work; a header file is always replaced whole, and
// an entry is marked complete only after its body is on disk and matches its length.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Prefetch/KTLClientCacheEntry.h"
#include "Prefetch/KTLClientCacheGC.h"
#include "Shared/SettingDecls.h"
#include "common/engine/DWLCoreConfig.h"

class NamedMutex;

// The address of one entry: a heap string holding its 32-digit key, owned by the caller.
typedef std::string* KTLClientCacheHandle;
#define BAD_HANDLE nullptr

class KTLClientCache {
public:
    // The offline maximum age is 1000 times the configured lifetime, kept to 31 bits.
    static constexpr int64_t kMaximumOfflineAge = 0x7FFFFFFF;
    // A user name is under 128 characters; so is what an entry may name.
    static constexpr size_t kMaximumUserName = 127;

    KTLClientCache();
    virtual ~KTLClientCache();
    KTLClientCache(const KTLClientCache&) = delete;
    KTLClientCache& operator=(const KTLClientCache&) = delete;

    // Takes its figures from the engine's configuration record (the cache fields and
    // the image quality), each held to its setting's declared range by its rule.
    bool Initialize(const char* rootDirectory, const DWLCoreConfig& settings);
    bool SetUserName(const std::string& userName);
    bool BeginOfflineMode();
    void EndOfflineMode();

    static KTLClientCacheHandle MakeHandle(const char* url);
    // A new entry (the caller deletes it), or null on a miss.
    KTLClientCacheEntry* GetEntryForHandle(KTLClientCacheHandle* h);
    bool Contains(KTLClientCacheHandle* h);
    bool IsEntryUsable(KTLClientCacheHandle* h) { return true; }
    int GetHTTPResponseCode(KTLClientCacheHandle* h);
    bool ContainsHeaderEntry(KTLClientCacheHandle* h, const char* headerName);
    bool IsContentComplete(KTLClientCacheHandle* h);
    bool ContainsHeaderOnly(KTLClientCacheHandle* h);
    bool Remove(KTLClientCacheHandle* h);
    void RemoveEntry(KTLClientCacheEntry* entry);
    void ClearAll();
    void ClearDirectory(const std::string& directory);
    void MarkDirty();
    bool IsDirtySince(int64_t* stamp);

    // Storing and serving. Put takes the response's alias lines only when acceptAliases is
    // set (the server's prefetch channels), and only for the entry's own scheme and host.
    KTLClientCacheHandle Put(const char* headerData, int length, const char* url, bool complete,
                             bool acceptAliases = false);
    bool PutContent(KTLClientCacheHandle* h, const char* content, int length, bool complete);
    void MarkEntryAsComplete(KTLClientCacheHandle* h, bool complete);
    bool UpdateHeader(KTLClientCacheHandle* h, const char* headerData, int length, const char* headerName);
    // Buffers from malloc; the caller frees them.
    char* GetHTTPHeader(KTLClientCacheHandle* h);
    char* GetContent(KTLClientCacheHandle* h, int* length);
    char* GetHeaderEntry(KTLClientCacheHandle* h, const char* headerName);
    static bool IsImageContentType(const std::string& contentType);

    bool IsInitialized() const { return m_initialized; }
    bool IsOffline() const { return m_offline.load(); }
    uint32_t GetImageQuality() const { return m_imageQuality.load(); }
    // The user's new setting: entries of a lower quality are no longer served.
    void SetImageQuality(uint32_t quality) { m_imageQuality.store(uint32_t(Setting::kImageQuality.Held(quality))); }
    int32_t GetMaximumAge() const { return m_maximumAge; }
    int32_t GetMaximumLifetimeForIncompleteEntry() const { return m_maximumLifetimeForIncompleteEntry; }
    int32_t GetMaximumAgeAtFirstHit() const { return m_maximumAgeAtFirstHit; }
    int32_t GetMaximumRequestsToServe() const { return m_maximumRequestsToServe; }
    int64_t GetOfflineMaximumAge() const { return m_offlineMaximumAge; }
    int64_t GetLowWaterMark() const { return m_lowWaterMark; }
    int64_t GetHighWaterMark() const { return m_highWaterMark; }
    int GetLastError() const { return m_lastError; }
    const std::string& GetRootDirectory() const { return m_rootDirectory; }
    KTLClientCacheGC& GetCollector() { return m_gc; }

    // The cache lock, re-entrant: the collector holds it for each step on a file.
    std::recursive_mutex& GetLock() { return m_lock; }

private:
    KTLClientCacheEntry* LoadEntry(const std::string& key);
    bool PassesOfflineOnlyTest(const KTLClientCacheEntry& entry);
    bool PassesQualityTest(const KTLClientCacheEntry& entry, const char* operation);
    void SanitizeResponseLines(KTLClientCacheEntry* entry, bool acceptAliases);
    void SetBookkeeping(KTLClientCacheEntry* entry, int64_t now);
    // What an entry's image quality is when its response names none.
    int64_t DefaultImageQuality(const KTLClientCacheEntry& entry) const;
    bool AppendBody(KTLClientCacheEntry* entry, const char* data, int length, bool complete);
    // Before an entry is marked complete: its body must be as long as its header says, and
    // a header without a length gets one. False when the body is not whole.
    bool SealComplete(KTLClientCacheEntry* entry);
    void SaveError();

    std::atomic<bool> m_offline{false};
    std::string m_userName;
    KTLClientCacheGC m_gc;
    int64_t m_dirtyTime = 0;
    bool m_initialized = false;
    int m_lastError = 0;
    std::string m_rootDirectory;
    int64_t m_highWaterMark = 0;
    int64_t m_lowWaterMark = 0;
    int32_t m_maximumLifetimeForIncompleteEntry = 0;
    int32_t m_maximumAge = 0;
    int32_t m_maximumAgeAtFirstHit = 0;
    int32_t m_maximumRequestsToServe = 0;
    std::atomic<uint32_t> m_imageQuality{0};
    int64_t m_offlineMaximumAge = 0;
    NamedMutex* m_dirtyLock = nullptr;
    std::recursive_mutex m_lock;
};

// The engine's cache, set by the tunnel handler; null means the engine runs without one.
extern KTLClientCache* g_pClientCache;
// The one process-wide cache object.
KTLClientCache* GetClientCacheInstance();
