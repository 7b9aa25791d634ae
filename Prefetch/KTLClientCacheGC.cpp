/*
 * Keeps the client cache's disk use between two water marks from a background thread that sleeps
 * on two named events. Initialize must succeed before the thread can start; after that each wake
 * asks the cache whether it changed, and only then rescans the directory tree. The scan rebuilds
 * the record list and the total size from the header files, and two passes consume them: the first
 * drops expired entries, the second drops the largest served ones. Files are examined and deleted
 * under the cache's own lock, taken for one file or entry at a time so that cache users can get in
 * between. The stop flag is polled between these steps, and a stop found there travels up as false
 * and ends the thread.
 */
#include "Prefetch/KTLClientCacheGC.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "Prefetch/CacheSystem.h"
#include "Prefetch/KTLClientCache.h"
#include "Prefetch/PrefetchLog.h"

namespace {

const char kSource[] = "Prefetch\\KTLClientCacheGC";

// A stop waits for the thread in short slices, signalling again each time: the named
// event may be taken by another process's collector.
constexpr uint32_t kJoinSliceMs = 100;
// 300 slices of 100 ms make a stop wait about 30 seconds at the longest before it gives up.
constexpr int kJoinSlices = 300;

struct Name {
    std::string text;
    bool isDirectory;
};

// Callback for DirList; context is the vector being filled. A bad_alloc from the push_back is
// caught by the scan around its DirList call.
void CollectName(const char* name, bool isDirectory, void* context) {
    static_cast<std::vector<Name>*>(context)->push_back(Name{name, isDirectory});
}

// The length test comes first because the subtraction is unsigned: a text shorter than the tail
// would otherwise wrap to a huge position.
bool EndsWith(const std::string& text, const char* tail) {
    const size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// "/c/ab" gives "ab"; a path without a slash is returned whole. The scan uses the result as the
// first part of an entry's key.
std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The thread waits on both events, so it is stopped before they are closed.
KTLClientCacheGC::~KTLClientCacheGC() {
    StopGarbageCollector();
    CacheSys::EventClose(m_terminateEvent);
    CacheSys::EventClose(m_startRunEvent);
    m_terminateEvent = m_startRunEvent = nullptr;
}

// May be called again: events that already exist are kept, while the cache, period, root and marks
// are replaced. If either event or the cache is missing, the object stays uninitialised and
// StartGarbageCollector refuses to run.
bool KTLClientCacheGC::Initialize(KTLClientCache* cache, uint32_t intervalSeconds, const std::string& root,
                                  int64_t lowWaterMark, int64_t highWaterMark) {
    if (!m_terminateEvent) {
        m_terminateEvent = CacheSys::EventCreate("GCThreadTerminate", false);
        if (!m_terminateEvent) PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::Initialize() failed to CreateEvent(GCThreadTerminate).");
    }
    if (!m_startRunEvent) {
        m_startRunEvent = CacheSys::EventCreate("GCThreadStartRun", true);
        if (!m_startRunEvent) PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::Initialize() failed to CreateEvent(GCThreadStartRun).");
    }
    m_cache = cache;
    // The product is formed in 64 bits and capped at 0xFFFFFFFE, so a long interval can't wrap to
    // a short one. 4294967 seconds still fits as 4294967000 ms; 4294968 seconds would exceed 32
    // bits and is capped.
    const uint64_t period = static_cast<uint64_t>(intervalSeconds) * 1000u;
    m_period = period >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<uint32_t>(period);
    m_root = root;
    m_lowWaterMark = lowWaterMark;
    m_highWaterMark = highWaterMark;
    m_initialized = cache && m_terminateEvent && m_startRunEvent;
    return m_initialized;
}

// The first call only creates the thread, which begins by waiting, so it does not by itself ask
// for a collection. Later calls, with the thread present, signal the start-run event and wake it
// early.
bool KTLClientCacheGC::StartGarbageCollector() {
    if (!m_initialized) return false;
    if (!m_thread) {
        // Cleared before the thread exists; a flag left over from an earlier stop would make the
        // new thread end at its first check.
        m_stopRequested.store(false);
        m_thread = CacheSys::ThreadStart(ThreadProc, this, &m_threadId);
        return m_thread != nullptr;
    }
    return CacheSys::EventSet(m_startRunEvent);
}

void KTLClientCacheGC::StopGarbageCollector() {
    if (!m_thread) return;
    // The flag must be set before the event. A thread woken with the flag still clear takes the
    // signal for another process's and carries on.
    m_stopRequested.store(true);
    if (!CacheSys::EventSet(m_terminateEvent)) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::StopGarbageCollector() SetEvent() failed. errno = %x",
                     static_cast<unsigned>(CacheSys::LastError()));
        return;
    }
    for (int i = 0; i < kJoinSlices; ++i) {
        // The handle is cleared only after a successful join. After a timeout it stays, so
        // IsRunning still reports true and a later call tries to stop the thread again.
        if (CacheSys::ThreadJoin(m_thread, kJoinSliceMs)) {
            m_thread = nullptr;
            m_threadId = 0;
            return;
        }
        CacheSys::EventSet(m_terminateEvent);
    }
    PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::StopGarbageCollector() - the collector thread did not end within %d seconds.",
                 static_cast<int>(kJoinSlices * kJoinSliceMs / 1000));
}

// The unforced form sleeps until an event or the period ends the wait; the forced form does not
// block and is called between files and entries during a run.
int KTLClientCacheGC::WaitForWork(bool forced) {
    if (m_stopRequested.load()) return 0;
    // During a collection the start-run event is set, so the forced wait would return at
    // once: the stop flag alone answers it.
    if (forced) return 1;
    // Which event fired, or whether the period ran out, makes no difference below: only a negative
    // result is treated apart. Even a run that was asked for is therefore skipped when the cache
    // reports no change.
    const int r = CacheSys::WaitEither(m_terminateEvent, m_startRunEvent, m_period);
    // Checked again because the stop request may have come during the wait.
    if (m_stopRequested.load()) return 0;
    if (r < 0) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::WaitForWork() - the wait failed (%x); the collector ends.",
                     static_cast<unsigned>(CacheSys::LastError()));
        return 0;
    }
    // A terminate signal that is not ours (another process shares the event's name) only woke us.
    return m_cache->IsDirtySince(&m_stamp) ? 1 : 2;
}

void KTLClientCacheGC::ThreadProc(void* self) { static_cast<KTLClientCacheGC*>(self)->Run(); }

// Every wake is counted, including the last one that ends the thread. The loop ends on a stop, a
// failed wait or a collection that was cancelled.
void KTLClientCacheGC::Run() {
    for (;;) {
        const int r = WaitForWork(false);
        m_wakes.fetch_add(1);
        PREFETCH_LOG(kLogError, kSource, "briskcache GC now awake...");
        if (r == 0) {
            PREFETCH_LOG(kLogError, kSource, "briskcache GC terminating");
            m_records.clear();
            return;
        }
        if (!m_enabled.load()) {
            PREFETCH_LOG(kLogError, kSource, "briskcache GC not enabled - going back to sleep");
            // A run asked for while disabled is not kept waiting in the signalled event.
            CacheSys::EventReset(m_startRunEvent);
            continue;
        }
        if (r == 2) {
            PREFETCH_LOG(kLogError, kSource, "briskcache GC has nothing to do - going back to sleep");
            // The event has to be reset by hand here; left set, it would end the next wait at once
            // and the thread would spin.
            CacheSys::EventReset(m_startRunEvent);
            continue;
        }
        // False means a stop was seen during the run. A run abandoned for another reason returns
        // true, and the thread goes back to waiting.
        if (!Collect()) {
            PREFETCH_LOG(kLogError, kSource, "briskcache GC terminating");
            return;
        }
    }
}

// Runs scan, threshold test and both passes in that order, since each relies on the records and
// total left by the one before. The records are cleared on the way out, so they take no memory
// between runs.
bool KTLClientCacheGC::Collect() {
    // The event stays set while the collection runs and is reset when it finishes or finds the
    // cache too small.
    if (!CacheSys::EventSet(m_startRunEvent)) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache GC thread was unable to SetEvent() on the StartRun Event. Abandoning GC run.");
        return true;
    }
    if (!Rescan()) {
        m_records.clear();
        return false;
    }
    // Below the high mark neither pass runs, so even expired entries stay on disk; the scan's own
    // cleanup has already happened. With a high mark of 100, a total of 99 goes back to sleep and
    // a total of 100 is collected.
    if (m_totalSize < m_highWaterMark) {
        m_records.clear();
        CacheSys::EventReset(m_startRunEvent);
        char text[256];
        snprintf(text, sizeof text,
                 "briskcache GC thinks cache too small(%lld - highwater is %lld) for collection - going back to sleep.",
                 static_cast<long long>(m_totalSize), static_cast<long long>(m_highWaterMark));
        PREFETCH_LOG(kLogError, kSource, "%s", text);
        return true;
    }
    // One time is taken for the whole first pass, so all entries are judged against the same
    // moment however long the deletions take.
    const int64_t now = CacheSys::Now();
    PREFETCH_LOG(kLogError, kSource,
                 "KTLClientCache is beginning garbage collection. There are now '%d' objects in the cache and its "
                 "total on-disk size is '%lld'. The current UTC time is [%lld] seconds.",
                 static_cast<int>(m_records.size()), static_cast<long long>(m_totalSize), static_cast<long long>(now));
    if (!Pass1(now) || !Pass2()) {
        m_records.clear();
        return false;
    }
    PREFETCH_LOG(kLogError, kSource,
                 "KTLClientCacheGC has completed garbage collection. There are now '%d' objects in the cache and its "
                 "total on-disk size is '%lld'. The current UTC time is [%lld] seconds.",
                 static_cast<int>(m_records.size()), static_cast<long long>(m_totalSize),
                 static_cast<long long>(CacheSys::Now()));
    m_records.clear();
    CacheSys::EventReset(m_startRunEvent);
    // Counts only runs that went through both passes, not those that ended at the high water test.
    m_collections.fetch_add(1);
    return true;
}

bool KTLClientCacheGC::Rescan() {
    m_totalSize = 0;
    m_records.clear();
    return ScanDirectoryForCachedFiles(m_root);
}

// Works depth first and returns false only for a stop. A directory that can't be listed is skipped
// with true, so the rest of the tree is still scanned.
bool KTLClientCacheGC::ScanDirectoryForCachedFiles(const std::string& directory) {
    std::vector<Name> names;
    try {
        if (!CacheSys::DirList(directory.c_str(), CollectName, &names)) return true;
    } catch (const std::bad_alloc&) {
        PREFETCH_LOG(kLogOutOfMemory, kSource, "KTLClientCacheGC::ScanDirectoryForCachedFiles() ran out of memory listing '%s'.", directory.c_str());
        return true;
    }
    // The root itself is not removed. Any listed name without a leading dot clears this, even if
    // that file is deleted below, so a directory emptied by this scan is removed by a later one.
    bool removable = directory != m_root;
    const std::string subdirectory = LastComponent(directory);
    // Holds names seen once so far. Body "cd12" and header "cd12_h" both toggle "cd12", so a
    // complete pair cancels out in whichever order the listing gives them.
    std::set<std::string> unpaired;
    for (const Name& n : names) {
        CacheSys::CollectorStep();
        if (WaitForWork(true) == 0) return false;
        if (n.text.empty() || n.text[0] == '.') continue;
        removable = false;
        const std::string path = directory + "/" + n.text;
        if (n.isDirectory) {
            // The recursion comes before the lock is taken, so a whole subtree is not scanned
            // under one hold.
            if (!ScanDirectoryForCachedFiles(path)) return false;
            continue;
        }
        std::lock_guard<std::recursive_mutex> hold(m_cache->GetLock());
        if (EndsWith(n.text, ".tmp")) {
            // A header rewrite that a crash cut short; under the lock no rewrite is running.
            CacheSys::FileDelete(path.c_str());
            continue;
        }
        if (n.text.find("_h") == std::string::npos) {
            if (!unpaired.erase(n.text)) unpaired.insert(n.text);
            continue;
        }
        KTLClientCacheEntry entry;
        if (!entry.InitializeFromFileName(path)) {
            int64_t size = 0;
            // A header that vanished since the listing is no error; only one still present is
            // deleted. Its body, if listed, remains in the unpaired set and is deleted after the
            // loop, once the header is gone.
            if (CacheSys::PathStat(path.c_str(), &size, nullptr) == 0) {
                CacheSys::FileDelete(path.c_str());
                PREFETCH_LOG(kLogError, kSource, "KTLClientCache::ScanDirectoryForCachedFiles() - Failed to initialize '%s' from the disk.",
                             path.c_str());
            }
            continue;
        }
        const std::string base = EndsWith(n.text, "_h") ? n.text.substr(0, n.text.size() - 2) : n.text;
        GCCacheEntry record;
        memset(&record, 0, sizeof record);
        // Below the root the key is put together from the place on disk: directory "ab" and file
        // "cdef_h" give "abcdef". RemoveEntryFiles splits it the same way to find the files again.
        const std::string key = directory == m_root ? entry.GetKey() : subdirectory + base;
        snprintf(record.name, sizeof record.name, "%s", key.c_str());
        record.headerSize = StatFileSize(path);
        // A missing body counts as 0 bytes, so an entry with only a header still gets a record
        // with the header's size.
        record.contentSize = StatFileSize(directory + "/" + base);
        record.firstHitExpirationDate = entry.GetHeaderValueAsInt(KTLHEADER_FIRST_HIT_EXPIRATION_DATE);
        record.maximumAgeBeforeNextAppend = entry.GetHeaderValueAsInt(KTLHEADER_MAXIMUM_AGE_BEFORE_NEXT_APPEND);
        record.numberOfTimesServed = entry.GetHeaderValueAsInt(KTLHEADER_NUMBER_OF_TIMES_SERVED);
        record.maximumExpirationDate = entry.GetHeaderValueAsInt(KTLHEADER_MAXIMUM_EXPIRATION_DATE);
        // An absent line reads as -1 and so counts as incomplete, which puts the entry under the
        // append deadline in Pass1.
        record.complete = entry.GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) == 1;
        const char* owner = entry.GetHeaderValue(KTLHEADER_OFFLINE_ONLY);
        record.offlineOnly = owner && *owner;
        m_totalSize += record.Size();
        try {
            m_records.push_back(record);
            if (!unpaired.erase(base)) unpaired.insert(base);
        } catch (const std::bad_alloc&) {
            PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::ScanDirectoryForCachedFiles() failed to allocate space for a GCCacheEntry. Are we out of memory?");
            return true;
        }
    }
    // Leftovers are of two kinds, bodies without a header and headers without a body. The stat of
    // the "_h" file tells them apart, and the header-only entries are kept.
    for (const std::string& name : unpaired) {
        std::lock_guard<std::recursive_mutex> hold(m_cache->GetLock());
        const std::string path = directory + "/" + name;
        // Only a body whose header is gone goes: an entry written since the listing keeps its body.
        int64_t size = 0;
        if (CacheSys::PathStat((path + "_h").c_str(), &size, nullptr) == 0) continue;
        // A file that is already gone is the wanted result, so ENOENT is not reported.
        if (CacheSys::FileDelete(path.c_str()) != 0 && errno != ENOENT) {
            m_lastError = errno;
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::ScanDirectoryForCachedFiles(%s) was unable to delete '%s' from the disk. errno=%d.",
                         directory.c_str(), path.c_str(), m_lastError);
        }
    }
    if (removable) {
        std::lock_guard<std::recursive_mutex> hold(m_cache->GetLock());
        PREFETCH_LOG(kLogTrace, kSource, "Trying to remove the dir: %s", directory.c_str());
        if (CacheSys::DirRemove(directory.c_str()) != 0) {
            m_lastError = errno;
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::ScanDirectoryForCachedFiles was unable to rmdir '%s'  from the disk. errno=%d.",
                         directory.c_str(), m_lastError);
        }
    }
    return true;
}

// Rebuilds both paths from the key: "abcdef" becomes "ab/cdef" and "ab/cdef_h" under the root. The
// total falls by the sizes recorded in the scan, separately for each file, so a file that could
// not be deleted still counts.
void KTLClientCacheGC::RemoveEntryFiles(const GCCacheEntry& record) {
    const std::string key = record.name;
    // The length test matters for a key shorter than two characters, where substr(2) would throw.
    const std::string content = m_root + "/" + key.substr(0, 2) + "/" + (key.size() > 2 ? key.substr(2) : "");
    const std::string header = content + "_h";
    // Both files in one step: nobody sees a header whose body is gone.
    std::lock_guard<std::recursive_mutex> hold(m_cache->GetLock());
    // A file someone else already removed also frees its share of the total, hence ENOENT is
    // treated as success.
    if (CacheSys::FileDelete(content.c_str()) == 0 || errno == ENOENT) {
        m_totalSize -= record.contentSize;
    } else {
        m_lastError = errno;
        PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::RunThread() was unable to remove content file '%s' from the disk. errno=%d.",
                     content.c_str(), m_lastError);
    }
    if (CacheSys::FileDelete(header.c_str()) == 0 || errno == ENOENT) {
        m_totalSize -= record.headerSize;
    } else {
        m_lastError = errno;
        PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::RunThread() was unable to remove header file '%s' from the disk. errno=%d.",
                     header.c_str(), m_lastError);
    }
}

// An entry goes at the first rule it fails: offline-only, past its final expiry, not yet served
// and past its first-hit expiry, or incomplete and past its append deadline. Survivors are copied
// to a new list that replaces the records at the end; on a stop the old list remains and Collect
// clears it.
bool KTLClientCacheGC::Pass1(int64_t now) {
    std::vector<GCCacheEntry> kept;
    kept.reserve(m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i) {
        const GCCacheEntry& r = m_records[i];
        bool remove = r.offlineOnly;
        if (!remove) {
            if (r.maximumExpirationDate == -1)
                PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::Run() - entry ('%s') has no X-KTL-MaximumExpirationDate header and all entries should.", r.name);
            // The comparison is strict: with now at 1000, an expiry of 900 is removed and one of
            // 1000 is kept. An absent expiry is -1 and counts as long past, so such an entry is
            // removed as well as logged.
            remove = r.maximumExpirationDate < now;
        }
        if (!remove) {
            if (r.firstHitExpirationDate == -1)
                PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::Run() - entry ('%s') has no X-KTL-FirstHitExpirationDate header and all entries should.", r.name);
            if (r.numberOfTimesServed == -1)
                PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::Run() - entry ('%s') has no X-KTL-NumberOfTimesServed header and all entries should.", r.name);
            // Both 0 and the -1 of an absent line count as not served. One recorded hit is enough
            // to exempt the entry from this rule.
            remove = r.numberOfTimesServed < 1 && r.firstHitExpirationDate < now;
        }
        if (!remove && !r.complete) {
            if (r.maximumAgeBeforeNextAppend == -1)
                PREFETCH_LOG(kLogError, kSource, "KTLClientCacheGC::Run() - entry ('%s') has no KTLHEADER_MAXIMUM_AGE_BEFORE_NEXT_APPEND header and all entries should.", r.name);
            // The stored value is compared with the current time, so it acts as a deadline in
            // seconds and not as a duration.
            remove = r.maximumAgeBeforeNextAppend < now;
        }
        if (remove)
            RemoveEntryFiles(r);
        else
            kept.push_back(r);
        // Asked after the entry is dealt with, so a stop falls between entries and not between a
        // body and its header.
        if (WaitForWork(true) == 0) return false;
    }
    m_records.swap(kept);
    PREFETCH_LOG(kLogError, kSource,
                 "Pass #1 Complete. There are now '%d' objects in the cache and its total on-disk size is '%lld'. The "
                 "current UTC time is [%lld] seconds.",
                 static_cast<int>(m_records.size()), static_cast<long long>(m_totalSize), static_cast<long long>(now));
    return true;
}

// Fills the space below the low mark with the smallest served entries and deletes the rest. With a
// low mark of 100, 30 bytes not yet served and served sizes 10, 20, 50 and 60, the level goes 40,
// 60, 110; the 50 and 60 are deleted and 60 bytes remain.
bool KTLClientCacheGC::Pass2() {
    int64_t level = 0;
    std::vector<GCCacheEntry> candidates;
    for (const GCCacheEntry& r : m_records) {
        // Entries without a hit are not candidates, but their size is counted first. If they alone
        // exceed the low mark, all served entries are deleted and the cache still ends above it.
        if (r.numberOfTimesServed <= 0)
            level += r.Size();
        else
            candidates.push_back(r);
    }
    int objects = static_cast<int>(m_records.size());
    if (WaitForWork(true) == 0) return false;
    PREFETCH_LOG(kLogError, kSource,
                 "Pass #2 has selected candidates and is about to sort. There are now '%d' objects in the cache and "
                 "its total on-disk size is '%lld'. The current UTC time is [%lld] seconds.",
                 objects, static_cast<long long>(m_totalSize), static_cast<long long>(CacheSys::Now()));
    // Ascending order is what lets the loop below stop at the first entry that doesn't fit: those
    // after it are at least as large and would not fit either.
    std::sort(candidates.begin(), candidates.end(), CompareBySize);
    PREFETCH_LOG(kLogError, kSource,
                 "Pass #2 has sorted and the water level is being raised. There are now '%d' objects in the cache and "
                 "its total on-disk size is '%lld'. The current UTC time is [%lld] seconds.",
                 objects, static_cast<long long>(m_totalSize), static_cast<long long>(CacheSys::Now()));
    size_t first = 0;
    for (; first < candidates.size(); ++first) {
        level += candidates[first].Size();
        // Reaching the mark exactly is allowed; the entry that takes the level past it is the
        // first to be deleted.
        if (level > m_lowWaterMark) break;
        if (WaitForWork(true) == 0) return false;
    }
    PREFETCH_LOG(kLogError, kSource,
                 "Pass #2 low water mark has been reached and removal is beginning. There are now '%d' objects in the "
                 "cache and its total on-disk size is '%lld'. The current UTC time is [%lld] seconds.",
                 objects, static_cast<long long>(m_totalSize), static_cast<long long>(CacheSys::Now()));
    // Names are gathered so that the records, which are still in scan order, can be purged in one
    // sweep after the deletions.
    std::set<std::string> removed;
    for (size_t i = first; i < candidates.size(); ++i) {
        --objects;
        RemoveEntryFiles(candidates[i]);
        removed.insert(candidates[i].name);
        if (WaitForWork(true) == 0) return false;
    }
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(),
                                   [&](const GCCacheEntry& r) { return removed.count(r.name) != 0; }),
                    m_records.end());
    return true;
}
