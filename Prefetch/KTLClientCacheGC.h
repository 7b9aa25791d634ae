// The client cache's garbage collector: a thread that wakes at a fixed period or
// when asked and, when the cache was touched since it last looked and has reached
// its high water mark, deletes expired entries and then the largest served ones
// until the cache is back under its low water mark. It also deletes content files
// without a header, header files that cannot be read and empty subdirectories.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class KTLClientCache;

// One header file found by a scan.
struct GCCacheEntry {
    char name[35];  // the entry's 32-digit key, from its file's place
    int64_t headerSize;
    int64_t contentSize;
    int64_t firstHitExpirationDate;      // -1 when the line is absent
    int64_t maximumAgeBeforeNextAppend;  // -1 when absent
    int64_t numberOfTimesServed;         // -1 when absent
    int64_t maximumExpirationDate;       // -1 when absent
    bool complete;
    bool offlineOnly;

    int64_t Size() const { return headerSize + contentSize; }
};

class KTLClientCacheGC {
public:
    KTLClientCacheGC() = default;
    ~KTLClientCacheGC();
    KTLClientCacheGC(const KTLClientCacheGC&) = delete;
    KTLClientCacheGC& operator=(const KTLClientCacheGC&) = delete;

    bool Initialize(KTLClientCache* cache, uint32_t intervalSeconds, const std::string& root, int64_t lowWaterMark,
                    int64_t highWaterMark);
    bool StartGarbageCollector();
    void StopGarbageCollector();
    // 0 stop, 1 work to do, 2 nothing changed. The forced form is the cancellation check.
    int WaitForWork(bool forced);

    void SetEnabled(bool enabled) { m_enabled.store(enabled); }
    bool IsEnabled() const { return m_enabled.load(); }
    bool IsInitialized() const { return m_initialized; }
    bool IsRunning() const { return m_thread != nullptr; }
    uint32_t GetPeriodMs() const { return m_period; }
    int64_t GetLowWaterMark() const { return m_lowWaterMark; }
    int64_t GetHighWaterMark() const { return m_highWaterMark; }
    int64_t GetTotalSize() const { return m_totalSize; }
    // Completed collections, for tests and the benchmark.
    uint32_t GetCollectionCount() const { return m_collections.load(); }
    uint32_t GetWakeCount() const { return m_wakes.load(); }

    // One collection as the thread runs it (tests and the benchmark call it directly).
    // False when a stop request ended it.
    bool Collect();
    // The scan alone: the records and the total size.
    bool Rescan();
    size_t GetRecordCount() const { return m_records.size(); }

private:
    static void ThreadProc(void* self);
    void Run();
    bool ScanDirectoryForCachedFiles(const std::string& directory);
    void RemoveEntryFiles(const GCCacheEntry& record);
    bool Pass1(int64_t now);
    bool Pass2();
    static bool CompareBySize(const GCCacheEntry& a, const GCCacheEntry& b) { return a.Size() < b.Size(); }

    std::atomic<bool> m_enabled{false};
    bool m_initialized = false;
    int64_t m_totalSize = 0;
    KTLClientCache* m_cache = nullptr;
    uint32_t m_period = 120000;
    std::vector<GCCacheEntry> m_records;
    int64_t m_stamp = 0;
    int m_lastError = 0;
    std::string m_root;
    int64_t m_highWaterMark = 0;
    int64_t m_lowWaterMark = 0;
    void* m_terminateEvent = nullptr;
    void* m_startRunEvent = nullptr;
    void* m_thread = nullptr;
    uint32_t m_threadId = 0;
    // The named terminate event wakes the thread; this flag says the stop is ours.
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint32_t> m_collections{0};
    std::atomic<uint32_t> m_wakes{0};
};
