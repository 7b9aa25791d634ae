/*
 * Stores HTTP responses on disk, one entry per URL, and serves them back until they expire or have
 * been served often enough. A URL becomes a handle, the hex signature of its normalised form;
 * GetEntryForHandle turns a handle into a fresh in-memory entry, and a change lasts only once
 * SaveHeaderFile has run. Put stores a header with any first piece of body, PutContent appends
 * more, and SealComplete must agree before an entry is marked complete. One recursive lock covers
 * these operations, so they can call each other; the dirty time has its own named mutex.
 * Initialize must come first.
 */
#include "Prefetch/KTLClientCache.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Prefetch/CacheSystem.h"
#include "Prefetch/PrefetchLog.h"
#include "Prefetch/Signature.h"
#include "common/core/NamedMutex.h"
#include "common/http/HTTPParserUtils.h"
#include "common/http/HttpText.h"
#include "common/http/LogRedaction.h"

namespace {

const char kSource[] = "Prefetch\\KTLClientCache";

// Searched for inside the Content-Type value, so parameters after the type do not matter. Types in
// this list get the configured image quality; other stated types get the highest.
const char* const kImageContentTypes[] = {"image/jpeg", "image/pjpeg", "image/gif", "image/png",
                                          "application/x-shockwave-flash"};

const char* Flag(bool value) { return value ? "true" : "false"; }
const char* Completeness(bool complete) { return complete ? "complete" : "incomplete"; }

// The copy comes from malloc, so whoever receives it releases it with free. Null means the
// allocation failed.
char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy) memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Scheme and host of a normalised URL: the text before the first "/" after "//".
std::string Origin(const std::string& normalisedUrl) {
    const size_t slashes = normalisedUrl.find("//");
    const size_t start = slashes == std::string::npos ? 0 : slashes + 2;
    return normalisedUrl.substr(0, normalisedUrl.find('/', start));
}

std::string URLOf(const KTLClientCacheEntry& entry) {
    const char* url = entry.GetHeaderValue(KTLHEADER_URL);
    return url ? url : "";
}

// For these statuses SealComplete accepts an entry without looking at the size of its content
// file.
bool HasNoBody(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

// The bookkeeping lines a response may set, each held as the configuration's
// value of its setting is.
struct ResponseFigure {
    // Compared with exact case in SanitizeResponseLines.
    const char* name;
    // Supplies the range and the Held rule, so a response's figure obeys the same limits as the
    // configured one.
    const Setting::Decl& setting;
};
const ResponseFigure kResponseFigures[] = {
    {KTLHEADER_MAXIMUM_AGE, Setting::kCacheMaxAge},
    {KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE, Setting::kCacheMaxReqToServ},
    {KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE, Setting::kCacheMaxLifeIncEntry},
    {KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT, Setting::kCacheAgeAtFirstHit},
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = strlen(prefix);
    return text.size() >= n && EqualsNoCase(text.data(), static_cast<uint32_t>(n), prefix, static_cast<uint32_t>(n));
}

}  // namespace

// Allocation failures of the standard containers end the operation like any failure.
#define CACHE_GUARD try {
// Closes the try block that CACHE_GUARD opens, so the two must stand in the same function. Locks
// and unique_ptr objects declared in between are released before the result is returned. Void
// functions pass an empty argument. Exceptions other than bad_alloc go on to the caller.
#define CACHE_GUARD_END(result)                                                            \
    }                                                                                      \
    catch (const std::bad_alloc&) {                                                        \
        PREFETCH_LOG(kLogOutOfMemory, kSource, "KTLClientCache ran out of memory. Are we out of memory?"); \
        return result;                                                                     \
    }

KTLClientCache* g_pClientCache = nullptr;

// Built on the first call, which C++ guarantees happens once even with several threads, and
// destroyed at program exit. It still needs Initialize before use.
KTLClientCache* GetClientCacheInstance() {
    static KTLClientCache instance;
    return &instance;
}

KTLClientCache::KTLClientCache() { PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache is being created (CTOR)"); }

KTLClientCache::~KTLClientCache() {
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache is being destroyed (DTOR)");
    // The collector was given a pointer to this cache, so it is stopped before any member goes
    // away.
    m_gc.StopGarbageCollector();
    delete m_dirtyLock;
    m_dirtyLock = nullptr;
}

// Call it straight after the failing step: a later runtime call, logging included, may change
// errno.
void KTLClientCache::SaveError() { m_lastError = errno; }

// ---------------------------------------------------------------- initialisation

namespace {

// Limits instead of cutting off high bits. A plain cast would turn 4294970896 into 3600, which
// looks like a sensible age; here it becomes 2147483647 and the range check can catch it.
int32_t To32(int64_t value) {
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (value < -0x7FFFFFFF) return -0x7FFFFFFF;
    return static_cast<int32_t>(value);
}

// Negative input gives 0, where a plain cast would give a huge number: -1 would become 4294967295.
uint32_t ToU32(int64_t value) {
    if (value < 0) return 0;
    if (value > 0xFFFFFFFFll) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

// Millions, and a number with its thousands marked: 10000000 as "10" and "10,000,000".
long long Millions(int64_t value) { return static_cast<long long>(value / 1000000); }
std::string WithThousands(int64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three. With eight digits that is
        // before index 2 and index 5; index 0 is excluded so that six digits do not start with a
        // comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

long long Low(const Setting::Decl& setting) { return static_cast<long long>(setting.low); }
long long High(const Setting::Decl& setting) { return static_cast<long long>(setting.high); }

}  // namespace

// Copies the settings, forces each into range, makes the directory and starts the collector last,
// because the collector takes the corrected marks and the finished root. An out-of-range setting
// is logged and corrected, not refused. False comes from a second call, a null root, a directory
// that cannot be made or a lack of memory. Without a collector the cache still works and the
// answer is true.
bool KTLClientCache::Initialize(const char* rootDirectory, const DWLCoreConfig& settings) {
    CACHE_GUARD
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_initialized) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Initialize() can only be called once per instance.");
        return false;
    }
    if (!rootDirectory) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Initialize() - NULL passed as root directory path.");
        return false;
    }
    const std::string root = std::string(rootDirectory) + "/briskcache";

    m_lowWaterMark = settings.cacheLowWaterMark;
    m_highWaterMark = settings.cacheHighWaterMark;
    // Narrowed with limits before the range check below, so an oversized setting cannot wrap round
    // into the accepted range.
    m_maximumAge = To32(settings.cacheMaxAge);
    m_maximumLifetimeForIncompleteEntry = settings.cacheMaxLifeIncompleteEntry;
    m_maximumAgeAtFirstHit = settings.cacheMaxAgeAtFirstHit;
    m_maximumRequestsToServe = settings.cacheMaxRequestsToServe;
    m_imageQuality = settings.imageQuality;
    uint32_t collectorIntervalSeconds = ToU32(settings.cacheGcInterval);
    const int32_t offlineContentLifetime = To32(settings.offlineContentLifetime);
    // Each figure held to its setting's declared range by its rule, and logged with
    // the value given.
    const Setting::Decl& lowMark = Setting::kCacheLowWatermark;
    if (!lowMark.InRange(m_lowWaterMark)) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %lld as LowWaterMark. Minimum is %lldMB. "
                     "Defaulting to minimum.",
                     static_cast<long long>(m_lowWaterMark), Millions(lowMark.low));
        // Corrected before the high mark is looked at, since the high mark is measured from this
        // value.
        m_lowWaterMark = lowMark.Held(m_lowWaterMark);
    }
    // The high mark stays above the low one by at least the low mark's minimum.
    const int64_t gap = lowMark.low;
    // The order test comes first, so the subtraction runs only when the high mark is not below the
    // low one. With a gap of 10,000,000, marks of 50,000,000 and 55,000,000 lead to a high mark of
    // 60,000,000.
    if (m_highWaterMark < m_lowWaterMark || m_highWaterMark - m_lowWaterMark < gap) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %lld as LowWaterMark and %lld as HighWaterMark. "
                     "There must be at least at %lld MB difference in the marks. Setting HighWaterMark to LowWaterMark "
                     "+ %s.",
                     static_cast<long long>(m_lowWaterMark), static_cast<long long>(m_highWaterMark), Millions(gap),
                     WithThousands(gap).c_str());
        // A low mark near the top leaves the high mark at the top.
        m_highWaterMark = m_lowWaterMark > INT64_MAX - gap ? INT64_MAX : m_lowWaterMark + gap;
    }
    const Setting::Decl& age = Setting::kCacheMaxAge;
    if (!age.InRange(m_maximumAge)) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %ld as MaximumAge. Acceptable range is "
                     "%lld-%lld (1 hour - 24 hours). Defaulting to minimum range value.",
                     static_cast<long>(m_maximumAge), Low(age), High(age));
        m_maximumAge = static_cast<int32_t>(age.Held(m_maximumAge));
    }
    const Setting::Decl& incomplete = Setting::kCacheMaxLifeIncEntry;
    if (!incomplete.InRange(m_maximumLifetimeForIncompleteEntry)) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %ld as MaximumLifetimeForForIncompleteEntry. "
                     "Acceptable range is %lld-%lld (2 minutes - 1 hour). Defaulting to minimum.",
                     static_cast<long>(m_maximumLifetimeForIncompleteEntry), Low(incomplete), High(incomplete));
        m_maximumLifetimeForIncompleteEntry =
            static_cast<int32_t>(incomplete.Held(m_maximumLifetimeForIncompleteEntry));
    }
    const Setting::Decl& firstHit = Setting::kCacheAgeAtFirstHit;
    if (!firstHit.InRange(m_maximumAgeAtFirstHit)) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %ld as m_MaximumAgeAtFirstHit. Acceptable range "
                     "is %lld-%lld (2 minutes - 1 hour). Defaulting to minimum.",
                     static_cast<long>(m_maximumAgeAtFirstHit), Low(firstHit), High(firstHit));
        m_maximumAgeAtFirstHit = static_cast<int32_t>(firstHit.Held(m_maximumAgeAtFirstHit));
    }
    const Setting::Decl& requests = Setting::kCacheMaxReqToServ;
    if (!requests.InRange(m_maximumRequestsToServe)) {
        // Worked out before logging because the message names the value that will be used, which
        // need not be the minimum.
        const int32_t held = static_cast<int32_t>(requests.Held(m_maximumRequestsToServe));
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %ld as m_MaximumRequestsToServe. Acceptable "
                     "range is %lld-%lld. Defaulting to %ld.",
                     static_cast<long>(m_maximumRequestsToServe), Low(requests), High(requests),
                     static_cast<long>(held));
        m_maximumRequestsToServe = held;
    }
    const Setting::Decl& quality = Setting::kImageQuality;
    if (!quality.InRange(m_imageQuality)) {
        const uint32_t held = static_cast<uint32_t>(quality.Held(m_imageQuality));
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %ld as ImageQuality. This is unacceptable. "
                     "Defaulting to %ld.",
                     static_cast<long>(m_imageQuality), static_cast<long>(held));
        m_imageQuality = held;
    }
    const Setting::Decl& interval = Setting::kCacheGcInterval;
    // This figure is not kept in the cache; it is only passed to the collector further down.
    if (!interval.InRange(collectorIntervalSeconds)) {
        const uint32_t held = static_cast<uint32_t>(interval.Held(collectorIntervalSeconds));
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::Initialize() - was told to use %ld seconds as GarbageCollectionInterstitial. "
                     "This is unacceptable. Defaulting to %ld seconds.",
                     static_cast<long>(collectorIntervalSeconds), static_cast<long>(held));
        collectorIntervalSeconds = held;
    }
    // 1000 times the lifetime, as configured, but never past 31 bits nor below 0.
    int64_t offlineAge = static_cast<int64_t>(offlineContentLifetime) * 1000;
    // The product is formed in 64 bits because it can outgrow 32: a lifetime of 2592000 gives
    // 2592000000, which the cap then cuts down.
    if (offlineAge > kMaximumOfflineAge) offlineAge = kMaximumOfflineAge;
    if (offlineAge < 0) offlineAge = 0;
    m_offlineMaximumAge = offlineAge;

    // A directory left by an earlier run is accepted, and its entries stay usable. Only the last
    // level is created, so the given root directory must already exist.
    if (CacheSys::DirMake(root.c_str()) != 0 && errno != EEXIST) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Initialize()  - could not create root cache directory '%s' errno=%d.",
                     root.c_str(), m_lastError);
        return false;
    }
    m_rootDirectory = root;
    // Shared by all entries, because HeaderPathForKey is given a key and no directory.
    KTLClientCacheEntry::SetRootDirectory(root);
    // Until this exists, MarkDirty does nothing and IsDirtySince answers false.
    m_dirtyLock = new NamedMutex("KTLClientCache_DirtyCacheLock");
    // Set only after the directory exists, so a failed Initialize may be tried again.
    m_initialized = true;
    if (m_gc.Initialize(this, collectorIntervalSeconds, root, m_lowWaterMark, m_highWaterMark)) {
        if (!m_gc.StartGarbageCollector()) PREFETCH_LOG(kLogError, kSource, "Could not start briskcache garbage collector!");
    }
    return true;
    CACHE_GUARD_END(false)
}

bool KTLClientCache::SetUserName(const std::string& userName) {
    CACHE_GUARD
    if (userName.empty()) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::SetUserName() called with blank Username.");
        return false;
    }
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // BeginOfflineMode needs this name, and PassesOfflineOnlyTest compares it with the name an
    // entry is reserved for.
    m_userName = userName;
    return true;
    CACHE_GUARD_END(false)
}

// While offline, new entries get the offline age, serves are not counted and entries reserved for
// another user are hidden. The collector is paused, but a lookup still removes an entry whose
// expiration date has passed.
bool KTLClientCache::BeginOfflineMode() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_userName.empty()) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::BeginOfflineMode() called while username is blank. Username must be set before "
                     "beginning offline session.");
        return false;
    }
    m_offline.store(true);
    m_gc.SetEnabled(false);
    return true;
}

// Called outside a session, it logs the mistake and still switches the collector on.
void KTLClientCache::EndOfflineMode() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_offline.load())
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::EndOfflineMode() called while we were not in an offline session.");
    m_offline.store(false);
    m_gc.SetEnabled(true);
}

// ---------------------------------------------------------------- handles and lookup

KTLClientCacheHandle KTLClientCache::MakeHandle(const char* url) {
    // Normalising first lets different spellings of one URL share a key. The handle is made with
    // new and belongs to the caller; having one does not mean that the cache holds the URL.
    CACHE_GUARD
    if (!url) return BAD_HANDLE;
    std::string copy(url);
    NormalizeURL(copy);
    return new std::string(Signature(copy.data(), copy.size()).ToHex());
    CACHE_GUARD_END(BAD_HANDLE)
}

// Reads one header file and nothing more: aliases and expiry are left to GetEntryForHandle. The
// caller owns the result; null means the file could not be loaded.
KTLClientCacheEntry* KTLClientCache::LoadEntry(const std::string& key) {
    std::unique_ptr<KTLClientCacheEntry> entry(new KTLClientCacheEntry);
    if (!entry->InitializeFromFileName(KTLClientCacheEntry::HeaderPathForKey(key))) return nullptr;
    return entry.release();
}

// The common way from a handle to an entry. It loads the header file, follows an alias if there is
// one and drops the entry when it has expired, so even a plain query can delete files. Each call
// gives a new object that the caller owns; two calls for one handle do not share changes. Through
// an alias the entry's own key differs from the handle.
KTLClientCacheEntry* KTLClientCache::GetEntryForHandle(KTLClientCacheHandle* h) {
    CACHE_GUARD
    if (!h || !*h) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::GetEntryForHandle() - 1st argument was BAD_HANDLE (which is an alias for 0).");
        return nullptr;
    }
    // A handle names a file: it must be a key and nothing else.
    if (!IsCacheKey((*h)->c_str())) return nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(LoadEntry(**h));
    if (!entry) return nullptr;
    const char* target = entry->GetHeaderValue(KTLHEADER_URL_IS_ALIAS_FOR);
    if (target && *target) {
        // Only an alias file leads elsewhere, and only to a key.
        if (entry->HasStatusLine() || !IsCacheKey(target)) return nullptr;
        // Copied before reset destroys the alias entry it was read from.
        std::string key(target);
        MakeUpperCase(key);
        entry.reset(LoadEntry(key));
        if (!entry) return nullptr;
        const char* further = entry->GetHeaderValue(KTLHEADER_URL_IS_ALIAS_FOR);
        // Refusing a second step means that two aliases naming each other cannot send the lookup
        // round in circles.
        if (further && *further) return nullptr;  // one level only
    }
    const int64_t expiry = entry->GetHeaderValueAsInt(KTLHEADER_MAXIMUM_EXPIRATION_DATE);
    // An entry without this line does not expire here. The comparison is strict: a date of 1000 is
    // still good at second 1000 and gone at 1001. After an alias, it is the target's date that
    // counts and the target that is removed.
    if (entry->ContainsHeader(KTLHEADER_MAXIMUM_EXPIRATION_DATE) && expiry < CacheSys::Now()) {
        entry->Remove(m_rootDirectory);
        return nullptr;
    }
    return entry.release();
    CACHE_GUARD_END(nullptr)
}

bool KTLClientCache::Contains(KTLClientCacheHandle* h) {
    // Loads and discards the whole header entry, so an expired one answers false and is deleted on
    // the way.
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    return entry != nullptr;
}

int KTLClientCache::GetHTTPResponseCode(KTLClientCacheHandle* h) {
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::GetHTTPResponseCode() '%s' not found in cache. Cache miss.", h && *h ? (*h)->c_str() : "");
        // 0 is no HTTP status, so callers can tell a miss from a stored answer.
        return 0;
    }
    return entry->GetResponseCode();
}

bool KTLClientCache::ContainsHeaderEntry(KTLClientCacheHandle* h, const char* headerName) {
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::ContainsHeaderEntry() could not resolve '%s' into a cache entry. Cache miss.",
                     h && *h ? (*h)->c_str() : "");
        return false;
    }
    if (!headerName) {
        PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::ContainsHeaderEntry() - 2nd argument (pHeaderName) was null.");
        return false;
    }
    return entry->ContainsHeader(headerName);
}

// The outer lock keeps the lookup and a possible removal in one step; the lookup locks again,
// which the recursive mutex allows. A miss and an incomplete entry both answer false.
bool KTLClientCache::IsContentComplete(KTLClientCacheHandle* h) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::IsContentComplete() could not resolve '%s' into a cache entry. Cache miss.",
                     h && *h ? (*h)->c_str() : "");
        return false;
    }
    if (!entry->ContainsHeader(KTLHEADER_ENTRY_COMPLETE)) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::IsContentComplete() could not find X-KTL-CacheEntryComplete in header for '%s'. "
                     "ALL cache entries MUST contain this header. How did this get into the cache? Removing it.",
                     (*h)->c_str());
        entry->Remove(m_rootDirectory);
        return false;
    }
    return entry->GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) == 1;
}

// Tells an entry whose body has not arrived from one that has content. Put sets the mark from the
// data it gets, and AppendBody clears it.
bool KTLClientCache::ContainsHeaderOnly(KTLClientCacheHandle* h) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::ContainsHeaderOnly() could not resolve '%s' into a cache entry. Cache miss.",
                     h && *h ? (*h)->c_str() : "");
        return false;
    }
    if (!entry->ContainsHeader(KTLHEADER_HEADER_ONLY)) {
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::ContainsHeaderOnly() could not find X-KTL-HeaderOnly in header for '%s'. ALL "
                     "cache entries MUST contain this header. How did this get into the cache? Removing it.",
                     (*h)->c_str());
        entry->Remove(m_rootDirectory);
        return false;
    }
    return entry->GetHeaderValueAsInt(KTLHEADER_HEADER_ONLY) == 1;
}

// ---------------------------------------------------------------- removing and clearing

bool KTLClientCache::Remove(KTLClientCacheHandle* h) {
    // Held across lookup and removal, so no other operation under this lock can rewrite the entry
    // in between.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::Remove(h = '%s') was unable to convert the handle to a cache entry.",
                     h && *h ? (*h)->c_str() : "");
        return false;
    }
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache removing entry '%s' from cache.", (*h)->c_str());
    // When the handle names an alias, this is the target entry. An entry that had already expired
    // was removed by the lookup, and the caller gets false for it.
    entry->Remove(m_rootDirectory);
    MarkDirty();
    return true;
}

void KTLClientCache::RemoveEntry(KTLClientCacheEntry* entry) {
    CACHE_GUARD
    if (!entry) return;
    // Only the key is taken from the given object. Remove looks the entry up again on disk, and
    // the caller's object remains the caller's to delete.
    std::string key = entry->GetKey();
    KTLClientCacheHandle h = &key;
    Remove(&h);
    CACHE_GUARD_END()
}

void KTLClientCache::ClearAll() {
    CACHE_GUARD
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache is clearing the entire cache. The current UTC time is [%ld] seconds.",
                 static_cast<long>(CacheSys::Now()));
    // The root is empty until Initialize has run, and then nothing is touched. Its contents go,
    // but the root directory itself stays for later entries.
    if (!m_rootDirectory.empty()) ClearDirectory(m_rootDirectory);
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache has completed clearing the entire cache. The current UTC time is [%ld] seconds.",
                 static_cast<long>(CacheSys::Now()));
    CACHE_GUARD_END()
}

namespace {
// Holds the names of one directory, because DirList does not allow changes during its walk;
// deleting starts when the list is complete.
struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> directories;
};
void Collect(const char* name, bool isDirectory, void* context) {
    Listing* l = static_cast<Listing*>(context);
    // Skips "." and "..", without which the recursion would loop or climb out of the cache. Other
    // names that begin with a dot are left in place as well.
    if (name[0] == '.') return;
    (isDirectory ? l->directories : l->files).emplace_back(name);
}
}  // namespace

// Deletes the files first, then empties each subdirectory by calling itself before removing it,
// since a directory must be empty to go. A failure is logged and the rest still proceeds. A
// directory that cannot be listed is passed over without a message.
void KTLClientCache::ClearDirectory(const std::string& directory) {
    CACHE_GUARD
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    Listing listing;
    if (!CacheSys::DirList(directory.c_str(), Collect, &listing)) return;
    for (const std::string& name : listing.files) {
        const std::string path = directory + "/" + name;
        // A file that is already gone counts as deleted.
        if (CacheSys::FileDelete(path.c_str()) != 0 && errno != ENOENT) {
            SaveError();
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::ClearDirectory(%s) was unable to remove file '%s' from the disk. errno=%d.",
                         directory.c_str(), path.c_str(), m_lastError);
        }
    }
    for (const std::string& name : listing.directories) {
        const std::string path = directory + "/" + name;
        ClearDirectory(path);
        if (CacheSys::DirRemove(path.c_str()) != 0 && errno != ENOENT) {
            SaveError();
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::ClearDirectory(%s) was unable to remove file '%s' from the disk. errno=%d.",
                         directory.c_str(), path.c_str(), m_lastError);
        }
    }
    CACHE_GUARD_END()
}

// ---------------------------------------------------------------- the dirty time

void KTLClientCache::MarkDirty() {
    if (!m_dirtyLock) return;
    // The dirty time is guarded by this mutex alone, so asking for it does not have to wait for a
    // long operation under the cache lock.
    NamedMutexLock hold(m_dirtyLock);
    m_dirtyTime = CacheSys::Now();
}

// The stamp is the caller's memory of the last change it saw. With a dirty time of 500, a stamp of
// 400 answers true and becomes 500; the next call answers false until a later time is marked.
bool KTLClientCache::IsDirtySince(int64_t* stamp) {
    if (!m_dirtyLock || !stamp) return false;
    NamedMutexLock hold(m_dirtyLock);
    if (m_dirtyTime > *stamp) {
        *stamp = m_dirtyTime;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- storing

bool KTLClientCache::IsImageContentType(const std::string& contentType) {
    // A search rather than a comparison: "image/png; name=a" still counts as an image.
    for (const char* type : kImageContentTypes)
        if (FindNoCase(contentType, type) != std::string::npos) return true;
    return false;
}

// Put calls this after parsing and before SetBookkeeping. The order matters: SetBookkeeping keeps
// most figures it finds in the entry, so what a response may influence has to be settled here.
void KTLClientCache::SanitizeResponseLines(KTLClientCacheEntry* entry, bool acceptAliases) {
    // Only alias files lead to another entry; a response never makes itself one.
    entry->RemoveHeader(KTLHEADER_URL_IS_ALIAS_FOR);

    if (entry->ContainsHeader(KTLHEADER_URL_ALIAS)) {
        std::string kept;
        if (acceptAliases) {
            const std::string origin = Origin(entry->GetHeaderValue(KTLHEADER_URL));
            for (const std::string& alias : entry->GetMultiValuedHeader(KTLHEADER_URL_ALIAS)) {
                std::string normalised = alias;
                NormalizeURL(normalised);
                if (Origin(normalised) != origin ||
                    Signature(normalised.data(), normalised.size()).ToHex() == entry->GetKey()) {
                    const std::string shown = UrlForLog(alias);
                    PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - ignoring alias '%s' of '%s': another site.",
                                 LogText(shown.data(), static_cast<int64_t>(shown.size())).c_str(), entry->GetKey().c_str());
                    continue;
                }
                // Several values of one header line are held in a single string, separated by line
                // ends.
                if (!kept.empty()) kept += "\r\n";
                kept += alias;
            }
        } else {
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - aliases are taken only from the server's prefetch channels; ignored for %s.",
                         entry->GetKey().c_str());
        }
        // With no alias left the line is removed rather than kept empty.
        if (kept.empty())
            entry->RemoveHeader(KTLHEADER_URL_ALIAS);
        else
            entry->SetHeaderValue(KTLHEADER_URL_ALIAS, kept);
    }

    // Bookkeeping is the cache's own: a response sets only the lines of the table, each
    // held to its range, and the image quality no higher than the cache would give it.
    for (const std::string& name : entry->GetHeaderNames()) {
        if (!StartsWithNoCase(name, "X-KTL-ClientCache-") &&
            !EqualsNoCase(name.data(), static_cast<uint32_t>(name.size()), KTLHEADER_IMAGE_QUALITY))
            continue;
        const ResponseFigure* figure = nullptr;
        // The filter above ignores case but this comparison does not, so a bookkeeping name in
        // another spelling finds no row and is removed as unknown.
        for (const ResponseFigure& f : kResponseFigures)
            if (name == f.name) figure = &f;
        const bool quality = name == KTLHEADER_IMAGE_QUALITY;
        if (!figure && !quality) {
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - ignoring the response's %s line for %s.",
                         LogText(name.data(), static_cast<int64_t>(name.size())).c_str(), entry->GetKey().c_str());
            entry->RemoveHeader(name);
            continue;
        }
        const int64_t asked = entry->GetHeaderValueAsInt(name.c_str());
        const char* const lineName = quality ? KTLHEADER_IMAGE_QUALITY : figure->name;
        const int64_t low = quality ? 0 : figure->setting.low;
        // The ceiling is what the cache would assign itself: the configured quality for an image,
        // the top of the range for other stated types. A response can therefore lower its quality
        // but not claim a better one.
        const int64_t high = quality ? DefaultImageQuality(*entry) : figure->setting.high;
        // With a ceiling of 50, a response asking for 80 gets 50, one asking for -3 gets 0 and 30
        // stays 30. The table's figures follow their setting's own rule.
        const int64_t value = quality ? (asked < low ? low : asked > high ? high : asked) : figure->setting.Held(asked);
        if (value != asked)
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - the response asked for %lld as %s. Acceptable range is %lld-%lld. Using %lld.",
                         static_cast<long long>(asked), lineName, static_cast<long long>(low),
                         static_cast<long long>(high), static_cast<long long>(value));
        entry->nSetHeaderValue(lineName, value);  // one clean number, whatever the response wrote
    }
    if (const char* owner = entry->GetHeaderValue(KTLHEADER_OFFLINE_ONLY)) {
        std::string name = owner;
        // Only the first line of the value is used, cut to the longest name allowed, since it is
        // later compared with one user name.
        const size_t lineEnd = name.find_first_of("\r\n");
        if (lineEnd != std::string::npos) name.resize(lineEnd);
        if (name.size() > kMaximumUserName) name.resize(kMaximumUserName);
        entry->SetHeaderValue(KTLHEADER_OFFLINE_ONLY, name);
    }
}

// Turns lifetimes into dates counted from now. Figures already in the entry win over the
// configured ones, except offline, where the offline age replaces any other. With now at 1000000,
// an age of 3600, an incomplete lifetime of 120 and a first-hit limit of 600, the dates are
// 1000120 for the next append, 1000600 for the first hit and 1003600 for expiry.
void KTLClientCache::SetBookkeeping(KTLClientCacheEntry* entry, int64_t now) {
    entry->nSetHeaderValue(KTLHEADER_ENTRY_LAST_APPEND, now);
    int64_t age;
    if (m_offline.load()) {
        age = m_offlineMaximumAge;
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_AGE, age);
    } else if (entry->ContainsHeader(KTLHEADER_MAXIMUM_AGE)) {
        age = entry->GetHeaderValueAsInt(KTLHEADER_MAXIMUM_AGE);
    } else {
        age = m_maximumAge;
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_AGE, age);
    }
    int64_t incomplete = m_maximumLifetimeForIncompleteEntry;
    if (entry->ContainsHeader(KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE))
        incomplete = entry->GetHeaderValueAsInt(KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE);
    else
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE, incomplete);
    int64_t firstHit = m_maximumAgeAtFirstHit;
    if (entry->ContainsHeader(KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT))
        firstHit = entry->GetHeaderValueAsInt(KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT);
    else
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT, firstHit);
    if (!entry->ContainsHeader(KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE))
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE, m_maximumRequestsToServe);
    // Neither shorter limit may outlast the entry. An offline age of 1000 with a first-hit limit
    // of 3600 brings that limit down to 999; the incomplete lifetime below is treated alike. Both
    // must be settled before the dates are computed.
    if (firstHit > age) {
        firstHit = age - 1;
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT, firstHit);
    }
    if (incomplete > age) {
        incomplete = age - 1;
        entry->nSetHeaderValue(KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE, incomplete);
    }
    entry->nSetHeaderValue(KTLHEADER_MAXIMUM_AGE_BEFORE_NEXT_APPEND, now + incomplete);
    // Complete only once the body is on disk (Put's last write says so).
    entry->nSetHeaderValue(KTLHEADER_ENTRY_COMPLETE, 0);
    entry->nSetHeaderValue(KTLHEADER_FIRST_HIT_EXPIRATION_DATE, now + firstHit);
    entry->nSetHeaderValue(KTLHEADER_MAXIMUM_EXPIRATION_DATE, now + age);
    entry->nSetHeaderValue(KTLHEADER_NUMBER_OF_TIMES_SERVED, 0);
    // A figure still present here has already been limited by SanitizeResponseLines.
    if (!entry->ContainsHeader(KTLHEADER_IMAGE_QUALITY)) entry->nSetHeaderValue(KTLHEADER_IMAGE_QUALITY, DefaultImageQuality(*entry));
}

int64_t KTLClientCache::DefaultImageQuality(const KTLClientCacheEntry& entry) const {
    // An entry with no Content-Type falls on the image side and gets the configured quality, not
    // the highest.
    const char* type = entry.GetHeaderValue("Content-Type");
    // Text may claim the best quality there is.
    return type && !IsImageContentType(type) ? Setting::kImageQuality.high : static_cast<int64_t>(m_imageQuality.load());
}

// Decides whether an entry may be called complete by comparing its content file with the length
// its header states. The body must be on disk before the call. It may add a line to the entry in
// memory, so callers that store the result save the header afterwards; GetContent uses it purely
// as a check.
bool KTLClientCache::SealComplete(KTLClientCacheEntry* entry) {
    if (HasNoBody(entry->GetResponseCode())) return true;
    // A body kept in its transfer coding carries its own end.
    if (entry->FindHeaderValueNoCase("Transfer-Encoding")) return true;
    const int64_t size = entry->GetContentFileSize();
    if (const char* stated = entry->FindHeaderValueNoCase("Content-Length")) {
        // A repeated Content-Length has several values and each must match: 5 and 5 fit a file of
        // 5 bytes, 5 and 6 do not. A value with no number at its start fails as well.
        for (const std::string& value : SplitString(stated, "\r\n")) {
            char* end = nullptr;
            const long long length = strtoll(value.c_str(), &end, 10);
            if (end == value.c_str() || length != size) {
                PREFETCH_LOG(kLogError, kSource, "KTLClientCache - entry '%s' holds %ld of the %s bytes its header states; it is not complete.",
                             entry->GetKey().c_str(), static_cast<long>(size), value.c_str());
                return false;
            }
        }
        return true;
    }
    // The response gave no length, so the size found becomes the stated one. Once saved, it lets
    // later serves notice a content file that has changed size.
    entry->nSetHeaderValue("Content-Length", size);
    return true;
}

// Sets the marks in memory and then writes the bytes; the header file is left to the caller. Until
// that save, the disk still holds the earlier marks, so a break in between does not leave an entry
// that claims completeness too soon.
bool KTLClientCache::AppendBody(KTLClientCacheEntry* entry, const char* data, int length, bool complete) {
    const int64_t now = CacheSys::Now();
    // Each piece moves the deadline for the next one: at second 1000 with a lifetime of 120 it
    // becomes 1120. The lifetime is the one stored in the entry, not the current setting.
    entry->nSetHeaderValue(KTLHEADER_MAXIMUM_AGE_BEFORE_NEXT_APPEND,
                           now + entry->GetHeaderValueAsInt(KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE));
    entry->nSetHeaderValue(KTLHEADER_ENTRY_LAST_APPEND, now);
    entry->nSetHeaderValue(KTLHEADER_ENTRY_COMPLETE, complete ? 1 : 0);
    entry->nSetHeaderValue(KTLHEADER_HEADER_ONLY, 0);
    return entry->WriteContentToDisk(data, length);
}

KTLClientCacheHandle KTLClientCache::Put(const char* headerData, int length, const char* url, bool complete,
                                         bool acceptAliases) {
    CACHE_GUARD
    if (!headerData) {
        PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::Put(pHeaderData='NULL', IsComplete='%s') - pHeaderData should not be NULL!",
                     Flag(complete));
        return BAD_HANDLE;
    }
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache is putting a header in to the cache. It has been marked as '%s'.",
                 Completeness(complete));
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A bounded copy: the caller's bytes carry no terminator and may hold a body.
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    // A length of zero or less gives empty data, and it is then up to InitializeFromData to accept
    // or refuse it.
    const std::string data(headerData, size);
    std::unique_ptr<KTLClientCacheEntry> entry(new KTLClientCacheEntry);
    if (!entry->InitializeFromData(data.data(), data.size(), url)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() failed to initialize the new KTLClientCacheEntryObject.");
        return BAD_HANDLE;
    }
    SanitizeResponseLines(entry.get(), acceptAliases);
    // For "HTTP/1.1 200 OK", a blank line and "abc", the break is found at 15, the body starts at
    // 19 and 3 of the 22 bytes are body. Without a blank line everything counts as header.
    const size_t blank = data.find("\r\n\r\n");
    const size_t bodyStart = blank == std::string::npos ? data.size() : blank + 4;
    const bool hasBody = bodyStart < data.size();
    SetBookkeeping(entry.get(), CacheSys::Now());
    entry->nSetHeaderValue(KTLHEADER_HEADER_ONLY, hasBody ? 0 : 1);

    // The first save goes out marked incomplete and removes any older content, so a new header is
    // not paired with the body of the previous response. If the work stops after this point,
    // GetContent refuses the entry.
    if (!entry->SaveHeaderFile(KTLClientCacheEntry::kDeleteContentFirst)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - was unable to write entry %s to cache. errno = %d.",
                     entry->GetKey().c_str(), m_lastError);
        return BAD_HANDLE;
    }
    // The caller's handle; unique_ptr frees it on the failure returns below, and release passes it
    // on at the end.
    std::unique_ptr<std::string> handle(new std::string(entry->GetKey()));
    // Stored as incomplete even when the caller says complete, because that claim has not been
    // checked yet.
    if (hasBody && !AppendBody(entry.get(), data.data() + bodyStart, static_cast<int>(data.size() - bodyStart), false)) {
        SaveError();
        entry->Remove(m_rootDirectory);
        return BAD_HANDLE;
    }
    entry->nSetHeaderValue(KTLHEADER_ENTRY_COMPLETE, complete ? 1 : 0);
    entry->nSetHeaderValue(KTLHEADER_HEADER_ONLY, hasBody ? 0 : 1);
    // Seal before save, as sealing may add the length line. A response called complete that states
    // 10 bytes but brings 3 fails here: the entry is removed and the caller gets BAD_HANDLE. An
    // incomplete one skips the check and waits for PutContent.
    if ((complete && !SealComplete(entry.get())) || !entry->SaveHeaderFile(0)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - failed to update headers for '%s' into the cache. Removing entry.",
                     entry->GetKey().c_str());
        entry->Remove(m_rootDirectory);
        return BAD_HANDLE;
    }
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::Put() has put URL %s into the cache with handle %s.",
                 UrlForLog(URLOf(*entry)).c_str(), entry->GetKey().c_str());
    MarkDirty();
    return handle.release();
    CACHE_GUARD_END(BAD_HANDLE)
}

bool KTLClientCache::PutContent(KTLClientCacheHandle* h, const char* content, int length, bool complete) {
    CACHE_GUARD
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The entry is read anew for each piece, so its marks and figures carry over from one call to
    // the next through the header file alone.
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::PutContent() could not locate the header corresponding to the handle '%s'. Cache miss?",
                     h && *h ? (*h)->c_str() : "");
        return false;
    }
    // Neither of these two cases ends the call: the marks are still updated, and
    // WriteContentToDisk decides what a piece without data means.
    if (!content) PREFETCH_LOG(kLogError, kSource, "KTLClientCache::PutContent() - 2nd argument(pContent) is NULL. No data to add? Why are we here?");
    if (length <= 0)
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::PutContent() - 3rd argument(ContentLength) <= 0. No data to add? Why are we here?");
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache is putting content for handle '%s' in to the cache. It is '%d' bytes long and has been marked as '%s'.",
                 (*h)->c_str(), length, Completeness(complete));
    // Bytes added to an entry that says it is complete would be served before they are
    // whole: it says incomplete first.
    if (entry->GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) != 0) {
        entry->nSetHeaderValue(KTLHEADER_ENTRY_COMPLETE, 0);
        // Saved before any byte is added, so the disk does not show a complete entry with a
        // growing body.
        if (!entry->SaveHeaderFile(0)) {
            SaveError();
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::PutContent() - could not update the on-disk entry for '%s'. Removing entry.",
                         (*h)->c_str());
            entry->Remove(m_rootDirectory);
            return false;
        }
    }
    if (!AppendBody(entry.get(), content, length, complete)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::PutContent() could not write content to disk for '%s'. Removing entry.",
                     (*h)->c_str());
        // A body with a failed piece has a gap that later pieces could not fill, so the entry goes
        // as a whole.
        entry->Remove(m_rootDirectory);
        return false;
    }
    // With a stated length of 10 and pieces of 6 and 4, the first call passes complete as false
    // and saves; the second finds 10 bytes in the file and may be marked complete. Had the last
    // piece held 3 bytes, the entry would be removed.
    if ((complete && !SealComplete(entry.get())) || !entry->SaveHeaderFile(0)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::PutContent() - could not update the on-disk entry for '%s'. Removing entry.",
                     (*h)->c_str());
        entry->Remove(m_rootDirectory);
        return false;
    }
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::Put() has put content for URL %s into the cache with handle %s.",
                 UrlForLog(URLOf(*entry)).c_str(), (*h)->c_str());
    MarkDirty();
    return true;
    CACHE_GUARD_END(false)
}

// Changes the mark without adding data. Setting it has to pass SealComplete, and an entry that
// fails is removed; clearing it only needs the save.
void KTLClientCache::MarkEntryAsComplete(KTLClientCacheHandle* h, bool complete) {
    CACHE_GUARD
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::MarkEntryAsComplete() '%s' not found in cache. Cache miss.",
                     h && *h ? (*h)->c_str() : "");
        return;
    }
    entry->nSetHeaderValue(KTLHEADER_ENTRY_COMPLETE, complete ? 1 : 0);
    if ((complete && !SealComplete(entry.get())) || !entry->SaveHeaderFile(0)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::Put() - failed to update headers for '%s' into the cache. Removing entry.",
                     (*h)->c_str());
        entry->Remove(m_rootDirectory);
    }
    // Reached after a removal as well, since that changes the cache too.
    MarkDirty();
    CACHE_GUARD_END()
}

bool KTLClientCache::UpdateHeader(KTLClientCacheHandle* h, const char* headerData, int length, const char* headerName) {
    CACHE_GUARD
    bool refused = false;
    if (!h || !*h) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::UpdateHeader() - argument 'h' cannot be NULL.");
        refused = true;
    }
    if (!headerData) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::UpdateHeader() - argument 'pData' cannot be NULL.");
        refused = true;
    }
    if (length < 1) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::UpdateHeader() - argument 'len' must be > 0.");
        refused = true;
    }
    if (refused) return false;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::UpdateHeader() could not locate entry for handle '%s'", (*h)->c_str());
        return false;
    }
    // The length bounds the text, so the caller's data needs no terminator. Unlike PutContent, a
    // failure here does not remove the entry.
    if (!entry->UpdateFromData(std::string(headerData, static_cast<size_t>(length)), headerName) ||
        !entry->SaveHeaderFile(0)) {
        SaveError();
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::UpdateHeader() - was unable to write entry %s to cache. errno = %d.",
                     (*h)->c_str(), m_lastError);
        return false;
    }
    MarkDirty();
    return true;
    CACHE_GUARD_END(false)
}

// ---------------------------------------------------------------- serving

bool KTLClientCache::PassesOfflineOnlyTest(const KTLClientCacheEntry& entry) {
    // Outside an offline session the reservation has no effect. Within one, an entry without the
    // line is open to any user, and a reserved one needs the same name, ignoring case.
    if (!m_offline.load()) return true;
    const char* owner = entry.GetHeaderValue(KTLHEADER_OFFLINE_ONLY);
    if (!owner) return true;
    return EqualsNoCase(std::string(owner), m_userName);
}

bool KTLClientCache::PassesQualityTest(const KTLClientCacheEntry& entry, const char* operation) {
    const uint32_t have = static_cast<uint32_t>(entry.GetHeaderValueAsInt(KTLHEADER_IMAGE_QUALITY));
    // Equal quality is enough. A lower one counts as a miss, but the entry is kept. The operation
    // name serves only the log line.
    if (have >= m_imageQuality) return true;
    PREFETCH_LOG(kLogInfo, kSource,
                 "KTLClientCache::%s() was not able to locate a cache entry of sufficient quality(need %ld - have %ld) "
                 "for handle '%s'. Cache miss.",
                 operation, static_cast<long>(m_imageQuality), static_cast<long>(have), entry.GetKey().c_str());
    return false;
}

// Gives the header even while the body is incomplete, and does not count as a serve. The text is a
// malloc copy that the caller frees; null stands for a miss, a failed test or a lack of memory.
char* KTLClientCache::GetHTTPHeader(KTLClientCacheHandle* h) {
    CACHE_GUARD
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache header requested for '%s'.", h && *h ? (*h)->c_str() : "");
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::GetHTTPHeader() was not able to locate a cache entry for handle '%s'. Cache miss.",
                     h && *h ? (*h)->c_str() : "");
        return nullptr;
    }
    if (!PassesOfflineOnlyTest(*entry) || !PassesQualityTest(*entry, "GetHTTPHeader")) return nullptr;
    std::string text;
    entry->GetHeaderText(text, nullptr, KTLClientCacheEntry::kCookies);
    char* copy = CopyText(text);
    if (!copy) {
        PREFETCH_LOG(kLogError, kSource, "KTLClientCache::GetHTTPHeader() failed allocation of response buffer. Are we out of memory?");
        return nullptr;
    }
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::GetHTTPHeader() is returning the header for URL %s (handle %s).",
                 UrlForLog(URLOf(*entry)).c_str(), (*h)->c_str());
    MarkDirty();
    return copy;
    CACHE_GUARD_END(nullptr)
}

char* KTLClientCache::GetContent(KTLClientCacheHandle* h, int* length) {
    CACHE_GUARD
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache content requested for '%s'.", h && *h ? (*h)->c_str() : "");
    // Cleared first, so each failure return leaves the caller with a length of 0.
    if (length) *length = 0;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::GetContent() was not able to locate a cache entry for handle '%s'. Cache miss.",
                     h && *h ? (*h)->c_str() : "");
        return nullptr;
    }
    // The tests that refuse an entry come before the counter, so a refused request does not use up
    // one of its serves.
    if (!PassesOfflineOnlyTest(*entry)) return nullptr;
    if (entry->GetHeaderValueAsInt(KTLHEADER_ENTRY_COMPLETE) == 0) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::GetContent() '%s' was requested, but entry is not complete.", (*h)->c_str());
        return nullptr;
    }
    if (!PassesQualityTest(*entry, "GetContent")) return nullptr;
    int64_t served = entry->GetHeaderValueAsInt(KTLHEADER_NUMBER_OF_TIMES_SERVED);
    if (!m_offline.load()) {
        ++served;
        entry->nSetHeaderValue(KTLHEADER_NUMBER_OF_TIMES_SERVED, served);
        // The new count is saved before the body is read. If it cannot be saved, the entry is
        // dropped and nothing is served, because otherwise the limit on serves would not hold.
        if (!entry->SaveHeaderFile(0)) {
            SaveError();
            PREFETCH_LOG(kLogError, kSource, "KTLClientCache::GetContent() - was unable to update headers for entry '%s'. Removing entry.",
                         (*h)->c_str());
            entry->Remove(m_rootDirectory);
            return nullptr;
        }
    }
    int size = 0;
    char* body = entry->GetContent(&size);
    if (!body) return nullptr;
    // Served bytes are whole: a body that is not as long as its header says is dropped.
    if (!SealComplete(entry.get())) {
        // The body was allocated for the caller, who frees it with free; on this path it is not
        // handed over and has to be released here.
        free(body);
        entry->Remove(m_rootDirectory);
        return nullptr;
    }
    const int64_t maximum = entry->GetHeaderValueAsInt(KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE);
    // A maximum below 1 means no limit. With a maximum of 1, the first serve raises the count to 1
    // and the entry is removed at once; the body is already in memory and is still returned.
    if (maximum >= 1 && served >= maximum) {
        PREFETCH_LOG(kLogTrace, kSource,
                     "KTLClientCache::GetContent() has served %s back %d times which is its maximum # of times to "
                     "serve. Removing it from the cache.",
                     (*h)->c_str(), static_cast<int>(served));
        entry->Remove(m_rootDirectory);
    }
    PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::GetContent() is returning the content for URL %s (handle %s).",
                 UrlForLog(URLOf(*entry)).c_str(), (*h)->c_str());
    MarkDirty();
    if (length) *length = size;
    return body;
    CACHE_GUARD_END(nullptr)
}

// Needs neither a complete body nor a sufficient quality, only the offline test. A missing line,
// like a miss, gives null.
char* KTLClientCache::GetHeaderEntry(KTLClientCacheHandle* h, const char* headerName) {
    CACHE_GUARD
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    std::unique_ptr<KTLClientCacheEntry> entry(GetEntryForHandle(h));
    if (!entry) {
        PREFETCH_LOG(kLogInfo, kSource, "KTLClientCache::GetHeaderEntry(h = '%s') was unable to convert the handle to a cache entry. Cache miss?",
                     h && *h ? (*h)->c_str() : "");
        return nullptr;
    }
    if (!headerName) {
        PREFETCH_LOG(kLogTrace, kSource, "KTLClientCache::GetHeaderEntry(h = '%s', pHeaderName=NULL) - 2nd argument was null.",
                     (*h)->c_str());
        return nullptr;
    }
    if (!PassesOfflineOnlyTest(*entry)) return nullptr;
    const char* value = entry->GetHeaderValue(headerName);
    if (!value) return nullptr;
    // The value belongs to the entry, which is destroyed on return, so the caller gets a malloc
    // copy to free.
    char* copy = CopyText(value);
    if (!copy)
        PREFETCH_LOG(kLogError, kSource,
                     "KTLClientCache::GetHeaderEntry(h = '%s', pHeaderName='%s') failed allocation of new return "
                     "buffer. Are we out of memory?",
                     (*h)->c_str(), headerName);
    return copy;
    CACHE_GUARD_END(nullptr)
}
