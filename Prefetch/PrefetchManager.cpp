/*
 * Tracks which URLs are being prefetched and ties proxies to them, so that a browser request can
 * be answered from the client cache. URL packets and requests create URLInfo entries in a map;
 * records, kept in one container per proxy kind, point to those entries with counted references.
 * WriteResponseToCache stores arriving bytes, MarkPrefetchOver closes the entry, and
 * GetDataFromCache hands the stored response to a proxy. An entry's status and timeStamp carry the
 * state between these steps. The reapers free map entries that no record refers to.
 */
#include "Prefetch/PrefetchManager.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "Prefetch/PrefetchLog.h"
#include "Prefetch/Signature.h"
#include "common/http/HTTPParserUtils.h"
#include "common/http/LogRedaction.h"
#include "common/tunnel/Obfuscator.h"

namespace {

const char kSource[] = "Prefetch\\PrefetchManager";

const char kNotFoundHeader[] = "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
const char kNotFoundBody[] =
    "<HTML>\r\n<HEAD><TITLE>404 Page Not Found</TITLE></HEAD>\r\n<BODY><FONT FACE=\"VERDANA\">\r\n<H2>404 Not "
    "Found</H2>\r\n<P>The requested page was not found\r\n</P></BODY></HTML>";

// Shared by the whole process and set through SetSocketProbe. While it is null, ReapCUP doesn't
// reap a CUP that has both an entry and a socket.
std::atomic<PrefetchManager::SocketProbe> g_socketProbe{nullptr};

// Index of a kind's container: CPP, SPP, PUP, RCP, CUP, OOP.
int ContainerIndex(int kind) {
    // The result indexes m_containers, so the numbers must stay distinct and within that array. A
    // kind without a container gives -1, which Container turns into a null pointer for its callers
    // to test.
    switch (kind) {
        case PK_CPP: return 0;
        case PK_SPP: return 1;
        case PK_PUP: return 2;
        case PK_RCP: return 3;
        case PK_CUP: return 4;
        case PK_OOP: return 5;
        default: return -1;
    }
}

// A value copied from the cache and freed with it.
struct CacheValue {
    // Owned here and released with free. Copying is deleted because two owners would free the same
    // text twice.
    char* text = nullptr;
    CacheValue(KTLClientCache* cache, KTLClientCacheHandle* h, const char* name)
        : text(cache ? cache->GetHeaderEntry(h, name) : nullptr) {}
    ~CacheValue() { free(text); }
    CacheValue(const CacheValue&) = delete;
    CacheValue& operator=(const CacheValue&) = delete;
};

bool Contains(const char* text, const char* part) { return text && strstr(text, part) != nullptr; }

// A kept copy below the image quality the user now wants would be refused when it is
// served (the browser would get the not-found page): such a request goes to the server.
bool BelowImageQuality(KTLClientCache* cache, KTLClientCacheHandle* h) {
    // Callers pass a null handle pointer when the entry has no buffer. A copy without a stored
    // quality doesn't count as below. With 60 wanted, a copy stored at 40 gives true and one
    // stored at 60 gives false.
    if (!cache || !h || !*h) return false;
    CacheValue have(cache, h, KTLHEADER_IMAGE_QUALITY);
    return have.text && strtoul(have.text, nullptr, 10) < cache->GetImageQuality();
}

// A plain substring test: "public, max-age=0" forbids reuse, while "max-age=600" doesn't contain
// any of the three parts.
bool DirectiveForbidsReuse(const char* cacheControl) {
    return Contains(cacheControl, "max-age=0") || Contains(cacheControl, "no-cache") || Contains(cacheControl, "no-store");
}

// A header value inside one field of the acknowledgement: no tab or line end of its own.
std::string AckField(const char* value) {
    std::string s = value ? value : "";
    for (char& c : s)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return s;
}

std::string Unsafe(const char* data, int length) { return RedactedForLog(data, length); }

}  // namespace

// Raised by one in MarkPrefetchOver each time a CPP finishes.
int32_t g_NumOfCurrentlyAllowedCPP = 0;

// ---------------------------------------------------------------- records

ProxyRecord::ProxyRecord(uint32_t channelId, URLInfo* info, Socket* socket) : channelId(channelId), socket(socket) {
    // Goes through SetURLInfo so that the reference is counted. A null info leaves the record
    // unattached, to be tied to an entry later.
    SetURLInfo(info);
}

// The first entry wins: once one is attached, further calls change nothing and report nothing. A
// caller that hands over an entry it would otherwise have to free must compare urlInfo with it
// afterwards, as HandleCUPRequest and SetURLAndBufferForSPP do.
void ProxyRecord::SetURLInfo(URLInfo* info) {
    if (urlInfo || !info) return;
    urlInfo = info;
    ++info->referenceCount;
    holdsReference = 1;
}

// holdsReference makes a second call harmless to the count. The record is detached before the
// entry may be deleted, so it isn't left pointing at freed memory. An unlisted entry goes with its
// last reference; one from the map stays there for the reapers. Callers must not touch an unlisted
// entry after this call.
void ProxyRecord::ReleaseURLInfo() {
    if (!holdsReference || !urlInfo) return;
    URLInfo* info = urlInfo;
    if (info->referenceCount > 0) --info->referenceCount;
    urlInfo = nullptr;
    holdsReference = 0;
    if (info->freedByRecords && info->referenceCount == 0) delete info;
}

// The container takes the record over on success alone. After false it still belongs to the
// caller, who deletes it. A proxy can have one record per container, so a second one is refused
// and the first stays in place.
bool ProxyContainer::AddProxy(Proxy* proxy, ProxyRecord* record) {
    if (m_table.Find(Key(proxy))) {
        PREFETCH_LOG(4, kSource, "ProxyContainer::AddProxy() - Proxy with CID: %d, already in the table",
                     static_cast<int>(record->channelId));
        return false;
    }
    m_table.Put(Key(proxy), record);
    // Looking the proxy up again is how an insertion that didn't take place is noticed.
    if (m_table.Find(Key(proxy)) != record) return false;
    PREFETCH_LOG(0, kSource, "ProxyContainer::AddProxy() - Added Proxy with CID:%d to the table", static_cast<int>(record->channelId));
    return true;
}

// ---------------------------------------------------------------- the manager

PrefetchManager* PrefetchManager::GetInstance() {
    static PrefetchManager instance;
    return &instance;
}

PrefetchManager::PrefetchManager() = default;

PrefetchManager::~PrefetchManager() { Clear(); }

void PrefetchManager::SetSocketProbe(SocketProbe probe) { g_socketProbe.store(probe); }

ProxyContainer* PrefetchManager::Container(int kind) {
    const int i = ContainerIndex(kind);
    return i < 0 ? nullptr : &m_containers[i];
}

bool PrefetchManager::AddProxy(Proxy* proxy, ProxyRecord* record, int kind) {
    ProxyContainer* c = Container(kind);
    if (!proxy || !record || !c) return false;
    return c->AddProxy(proxy, record);
}

// Deletes the record, so a pointer got earlier from GetProxyRecord is invalid after a true result.
// The entry it referred to may be gone as well, if it was unlisted and this was its last
// reference.
bool PrefetchManager::RemoveProxy(Proxy* proxy, int kind) {
    ProxyContainer* c = Container(kind);
    if (!proxy || !c) return false;
    ProxyRecord* record = c->Remove(proxy);
    if (!record) return false;
    if (kind != PK_SPP) record->ReleaseURLInfo();
    delete record;
    return true;
}

ProxyRecord* PrefetchManager::GetProxyRecord(Proxy* proxy, int kind) {
    ProxyContainer* c = Container(kind);
    return proxy && c ? c->Find(proxy) : nullptr;
}

URLInfo* PrefetchManager::GetURLInfo(Proxy* proxy, int kind) {
    ProxyRecord* r = GetProxyRecord(proxy, kind);
    return r ? r->urlInfo : nullptr;
}

// The search order decides when a proxy is listed under several kinds: one that is both PUP and
// CUP is reported as PUP. A proxy found in no container is regular.
int PrefetchManager::GetProxyKind(Proxy* proxy) {
    if (!proxy) return PK_Regular;
    for (int kind : {PK_SPP, PK_CPP, PK_PUP, PK_RCP, PK_OOP, PK_CUP})
        if (Container(kind)->Find(proxy)) return kind;
    return PK_Regular;
}

void PrefetchManager::SetPrefetchTimeout(int64_t seconds) {
    // Zero and negative values are ignored, so the wait used so far stays in force.
    if (seconds > 0) m_prefetchWait = seconds;
}

bool PrefetchManager::SetCurrentTime(int64_t seconds) {
    // The clock doesn't run backwards: an earlier time is refused and an equal one accepted. Wait
    // deadlines and the ages of entries are both compared with this value.
    if (seconds < m_currentTime) return false;
    m_currentTime = seconds;
    return true;
}

URLInfo* PrefetchManager::FindURLInfo(const std::string& url) {
    auto it = m_urlMap.find(url);
    return it == m_urlMap.end() ? nullptr : it->second;
}

// Creates the entry for a URL and lists it in the map, which owns it from then on. Null means that
// nothing was listed: the table is full, no handle could be made, memory ran out, or the key is
// already present. Callers look the key up first, since a duplicate isn't returned to them.
URLInfo* PrefetchManager::MarkURLBeingPrefetched(const std::string& key, const std::string& url, uint8_t browserRequest) {
    // The byte limit counts the keys in the map plus the one about to be added, so the total can't
    // pass kMaxURLBytes. The entry count is tested before the insertion, which is why reaching
    // kMaxURLEntries already means full.
    auto full = [&] { return m_urlMap.size() >= kMaxURLEntries || m_urlBytes + key.size() > kMaxURLBytes; };
    if (full()) ReapExpiredURLs();  // a server that never stops announcing leaves no idle second for it
    if (full()) {
        PREFETCH_LOG(4, kSource, "ERROR: Already %d URLs (%d bytes) known; refusing URL: %s", int(m_urlMap.size()),
                     int(m_urlBytes), UrlForLog(url).c_str());
        return nullptr;
    }
    KTLClientCacheHandle handle = KTLClientCache::MakeHandle(url.c_str());
    if (!handle) {
        PREFETCH_LOG(4, kSource, "ERROR: Got BAD_HANDLE for URL: %s", UrlForLog(url).c_str());
        return nullptr;
    }
    PREFETCH_LOG(0, kSource, "DEBUG: Created handle: %s for URL: '%s'", handle->c_str(), UrlForLog(url).c_str());
    CacheBuffer* buffer = new (std::nothrow) CacheBuffer;
    if (!buffer) {
        PREFETCH_LOG(4, kSource, "ERROR: new failed for CacheBuffer");
        delete handle;
        return nullptr;
    }
    // From here on the handle travels with the buffer, and the buffer with the URLInfo. That is
    // why each failure path below deletes just the outermost object built so far.
    buffer->handle = handle;
    URLInfo* info = nullptr;
    try {
        info = new URLInfo(url, buffer, browserRequest);
    } catch (const std::bad_alloc&) {
        PREFETCH_LOG(4, kSource, "ERROR: New Failed for URLInfo");
        delete buffer;
        return nullptr;
    }
    try {
        if (!m_urlMap.emplace(key, info).second) {
            PREFETCH_LOG(4, kSource, "ERROR: Failed to Insert URL: %s", UrlForLog(url).c_str());
            delete info;
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        PREFETCH_LOG(4, kSource, "ERROR: Failed to Insert URL: %s", UrlForLog(url).c_str());
        delete info;
        return nullptr;
    }
    // Counted after the insertion has succeeded, so that the sum matches the keys in the map.
    // EraseURL subtracts the same size again.
    m_urlBytes += key.size();
    info->created = m_currentTime;
    PREFETCH_LOG(0, kSource, "DEBUG: Created Entry for URL: %s, URLInfo:%p", UrlForLog(url).c_str(), static_cast<void*>(info));
    return info;
}

// Builds an entry that isn't in the map, so FindURLInfo can't return it and the reapers don't see
// it. It is freed when the last record lets go of it; if no record takes it, the caller has to
// delete it.
URLInfo* PrefetchManager::MakeUnlistedEntry(const std::string& url, bool withHandle, uint8_t browserRequest) {
    CacheBuffer* buffer = new (std::nothrow) CacheBuffer;
    if (!buffer) return nullptr;
    if (withHandle) buffer->handle = KTLClientCache::MakeHandle(url.c_str());
    URLInfo* info = nullptr;
    try {
        info = new URLInfo(url, buffer, browserRequest);
    } catch (const std::bad_alloc&) {
        delete buffer;
        return nullptr;
    }
    info->freedByRecords = true;
    return info;
}

// ---------------------------------------------------------------- classification

bool PrefetchManager::ClassifyRequest(Proxy* proxy, const char* request, int length, uint32_t channelId) {
    // Decides how a browser request is answered. True means that the proxy now has a record, as
    // PUP or CUP, through which the answer will come from the cache or from a running prefetch.
    // False sends the request over the regular channel, which is also the outcome of the failures
    // along the way.
    if (!m_briskActive.load()) {
        PREFETCH_LOG(0, kSource, "DEBUG: Brisk Turned off. REQUEST URL: Unknown NOT TO BE PREFETCHED. CID: %d",
                     static_cast<int>(channelId));
        return false;
    }
    if (!proxy || !request || length < 1) return false;
    std::string url;
    bool isGet = true;
    if (!GetURLFromReq(request, length, &url, &isGet)) {
        // The request line alone: the rest may carry cookies and credentials.
        PREFETCH_LOG(4, kSource, "WARN: Failed to extract URL from: %s", FirstLineForLog(request, length).c_str());
        return false;
    }
    // CUPs branch off before the GET test, because HandleCUPRequest has its own answer for other
    // methods.
    if (Container(PK_CUP)->Find(proxy)) return HandleCUPRequest(proxy, url, isGet);
    const bool isOOP = Container(PK_OOP)->Find(proxy) != nullptr;
    if (!isGet && !isOOP) {
        PREFETCH_LOG(0, kSource, "Letting a NON-GET request to go over REGULAR channel");
        return false;
    }
    URLInfo* entry = FindURLInfo(url);
    if (!entry) {
        // An unknown URL goes the regular way in any case. During such a session an entry and an
        // RCP record are made as well, so that WriteResponseToCache can store the response while
        // it passes through.
        if (!m_clockDialSession) {
            PREFETCH_LOG(0, kSource, "Not a Clock dial session ");
        } else if (URLInfo* made = MarkURLBeingPrefetched(url, url, 1)) {
            ProxyRecord* record = new (std::nothrow) ProxyRecord(channelId, made, nullptr);
            if (!record || !AddProxy(proxy, record, PK_RCP)) {
                delete record;
                // With no record listed for the proxy, no response would ever finish this entry.
                // Marking it done here makes the reapers measure its age from timeStamp.
                made->timeStamp = URLInfo::kNeverWaited;
                made->status = URLI_DONE;
                PREFETCH_LOG(4, kSource, "Failed to Add RCP");
            }
        }
        PREFETCH_LOG(0, kSource, "DEBUG: REQUEST URL: %s NOT TO BE PREFETCHED. CID: %d", UrlForLog(url).c_str(), static_cast<int>(channelId));
        return false;
    }
    if (isOOP) {
        if (ProxyRecord* record = GetProxyRecord(proxy, PK_OOP)) {
            record->SetURLInfo(entry);
            PREFETCH_LOG(0, kSource, "Setting URLInfo for OOP");
        } else {
            PREFETCH_LOG(4, kSource, "Invalid NULL pProxyRecord. Removing OOP");
            RemoveProxy(proxy, PK_OOP);
        }
        return false;
    }
    // Entries made from the browser's own requests aren't used to answer further requests on this
    // path.
    if (entry->browserRequest) {
        PREFETCH_LOG(0, kSource, "Ignoring cached data");
        return false;
    }
    // The first request after an abandoned wait goes out regular. Changing the stamp keeps this
    // branch from catching the following requests too.
    if (entry->timeStamp == URLInfo::kWaitGaveUp) {
        entry->timeStamp = URLInfo::kPassedAfterGiveUp;
        return false;
    }
    // A stamp above kWaitGaveUp is a real time, either the deadline of a wait or the end of a
    // prefetch. If the response isn't done yet, another request has already claimed the wait, and
    // this one goes regular.
    if (entry->timeStamp > URLInfo::kWaitGaveUp) {
        if (entry->status != URLI_DONE) return false;
        if (entry->referenceCount != 0) {
            KTLClientCache* cache = g_pClientCache;
            KTLClientCacheHandle* h = entry->cacheBuffer ? &entry->cacheBuffer->handle : nullptr;
            if (!cache || !h || cache->GetHTTPResponseCode(h) != 200) return false;
            CacheValue control(cache, h, "Cache-Control");
            if (control.text && (cache->ContainsHeaderEntry(h, "Pragma") || DirectiveForbidsReuse(control.text))) {
                PREFETCH_LOG(0, kSource, "NOT REUSING CACHE ENTRY for URL: %s, Cache Directive:%s", UrlForLog(url).c_str(), control.text);
                return false;
            }
        }
    }
    if (entry->status == URLI_DONE && BelowImageQuality(g_pClientCache, entry->cacheBuffer ? &entry->cacheBuffer->handle : nullptr)) {
        PREFETCH_LOG(0, kSource, "The kept copy of %s is below the image quality asked for: a regular request", url.c_str());
        return false;
    }
    // Set first as the failure value: if the record can't be made or listed below, the next
    // request for this URL goes out regular. Success replaces it with the deadline.
    entry->timeStamp = URLInfo::kWaitGaveUp;
    ProxyRecord* record = new (std::nothrow) ProxyRecord(channelId, entry, nullptr);
    if (!record) {
        PREFETCH_LOG(6, kSource, "new failed for pProxyRecord");
        return false;
    }
    if (!AddProxy(proxy, record, PK_PUP)) {
        delete record;
        return false;
    }
    // The deadline for a response that hasn't begun. At time 1000 with a wait of 30 it is 1030,
    // and PrefetchCompleted gives up from 1031 on.
    entry->timeStamp = m_currentTime + m_prefetchWait;
    PREFETCH_LOG(0, kSource, "DEBUG: REQUEST URL: %s TO BE PREFETCHED. Cache Entry:%s CID: %d", UrlForLog(url).c_str(),
                 entry->cacheBuffer && entry->cacheBuffer->handle ? entry->cacheBuffer->handle->c_str() : "",
                 static_cast<int>(channelId));
    return true;
}

// Ties a CUP to the entry it will be answered from. Content complete in the cache is used as it
// stands. Otherwise the entry is prepared for a fetch, with a request buffer if no other record
// uses it. False means that the CUP got no entry.
bool PrefetchManager::HandleCUPRequest(Proxy* proxy, const std::string& url, bool isGet) {
    ProxyRecord* record = GetProxyRecord(proxy, PK_CUP);
    if (!record) {
        PREFETCH_LOG(4, kSource, "ERROR: This method should be called only for CUPs");
        return false;
    }
    URLInfo* entry = FindURLInfo(url);
    if (!isGet) {
        PREFETCH_LOG(0, kSource, "Processing a non-GET request");
        // Sending it later could repeat an order or a payment: it is answered at once as
        // not available, and not kept for replay.
        URLInfo* answer = MakeUnlistedEntry(url, false, 1);
        if (!answer) {
            PREFETCH_LOG(4, kSource, "Failed to create URLInfo object");
            return false;
        }
        // Done from the start and made without a cache handle, so GetDataFromCache answers it with
        // the built-in not-found page.
        answer->status = URLI_DONE;
        record->SetURLInfo(answer);
        // SetURLInfo keeps an entry attached earlier. In that case no record holds this one, so
        // nothing else would free it.
        if (record->urlInfo != answer) delete answer;
        PREFETCH_LOG(0, kSource, "A non-GET request made offline is not kept for replay");
        return true;
    }
    bool cached = false;
    {
        // A temporary handle for the lookup alone, freed at the end of this block. An entry made
        // further down gets its own.
        std::unique_ptr<std::string> handle(KTLClientCache::MakeHandle(url.c_str()));
        KTLClientCacheHandle raw = handle.get();
        KTLClientCache* cache = g_pClientCache;
        cached = cache && raw && cache->IsContentComplete(&raw);
        if (!cached) PREFETCH_LOG(1, kSource, "Incomplete Entry for handle %s in cache, Ignoring", raw ? raw->c_str() : "");
    }
    if (entry) {
        if (cached) {
            record->SetURLInfo(entry);
            PREFETCH_LOG(0, kSource, "Setting the URLInfo for CUP");
            return true;
        }
        PREFETCH_LOG(4, kSource, "No cached data corresponding to this entry");
    } else {
        entry = MarkURLBeingPrefetched(url, url, 1);
        if (!entry) {
            PREFETCH_LOG(4, kSource, "Failed to create URLInfo object");
            return false;
        }
        // The content is already whole, so the new entry counts as finished and PrefetchCompleted
        // returns true without any fetch.
        if (cached) {
            entry->status = URLI_DONE;
            record->SetURLInfo(entry);
            PREFETCH_LOG(0, kSource, "Setting Prefetch Status to URLI_DONE");
            return true;
        }
    }
    // An entry that no record uses starts over: its status goes back, and this record is flagged
    // as sharing the request buffer. While another record refers to the entry, its status and
    // buffer are left alone and this CUP simply joins it below.
    if (entry->referenceCount == 0) {
        PREFETCH_LOG(0, kSource, "Resetting URLInfo status to URL_NOT_STARTED");
        entry->status = URL_NOT_STARTED;
        record->sharedBuffer = 1;
        if (!entry->requestBuffer) {
            entry->requestBuffer = new (std::nothrow) SharedRequestBuffer;
            PREFETCH_LOG(0, kSource, "Setting new Buffer");
        } else {
            const int32_t n = entry->requestBuffer->GetLength();
            entry->requestBuffer->Truncate(n);
            PREFETCH_LOG(0, kSource, "Truncating the existing %d bytes", static_cast<int>(n));
        }
    }
    record->SetURLInfo(entry);
    PREFETCH_LOG(0, kSource, "Setting up a CUP");
    return true;
}

// Fills header and body with the response for the proxy's entry and returns a byte count. The
// not-found page goes in first, so that each early return leaves a complete answer. The stored
// parts replace it once they have been read.
int PrefetchManager::GetDataFromCache(Proxy* proxy, Buffer* header, Buffer* body, int kind) {
    const int32_t headerLength = static_cast<int32_t>(sizeof kNotFoundHeader - 1);
    const int32_t bodyLength = static_cast<int32_t>(sizeof kNotFoundBody - 1);
    header->Append(kNotFoundHeader, headerLength);
    body->Append(kNotFoundBody, bodyLength);
    int count = headerLength + bodyLength;
    if (!proxy) return count;
    ProxyRecord* record = GetProxyRecord(proxy, kind);
    if (!record) {
        PREFETCH_LOG(4, kSource, "pProxyRecord Can't be NULL here");
        return count;
    }
    URLInfo* entry = record->urlInfo;
    if (!entry) {
        PREFETCH_LOG(4, kSource, "pURLInfo can't be NULL here");
        return count;
    }
    CacheBuffer* buffer = entry->cacheBuffer;
    if (!buffer) {
        PREFETCH_LOG(4, kSource, "pCacheBuffer Can't be NULL here....pURLInfo entry seems to be invalid");
        return count;
    }
    KTLClientCacheHandle* h = &buffer->handle;
    KTLClientCache* cache = g_pClientCache;
    if (!*h || !cache) {
        PREFETCH_LOG(4, kSource, "Unexpected Bad Handle");
        return count;
    }
    char* stored = cache->GetHTTPHeader(h);
    // A stored response that is not whole is never served, not even its header.
    if (stored && !cache->IsContentComplete(h)) {
        PREFETCH_LOG(4, kSource, "The cached response for %s is not complete", (*h)->c_str());
        free(stored);
        stored = nullptr;
    }
    if (!stored) {
        PREFETCH_LOG(4, kSource, "ERROR: Failed to Read Header from Cache for entry: %s", (*h)->c_str());
        // What can't be served is removed from the cache, and the entry is stamped as never waited
        // on. The browser gets the not-found page put in at the start.
        cache->Remove(h);
        entry->timeStamp = URLInfo::kNeverWaited;
        return count;
    }
    const int storedLength = static_cast<int>(strlen(stored));
    PREFETCH_LOG(0, kSource, "GetDataFromCache [URL: %s] Headers: %s", UrlForLog(entry->url).c_str(), Unsafe(stored, storedLength).c_str());
    // Counts the header as stored, not as rewritten for closing the connection. A stored header of
    // 180 bytes with a body of 5000 gives 5180.
    count = storedLength;
    std::string rewritten;
    MakeConnectionClose(stored, storedLength, &rewritten, nullptr);
    free(stored);
    header->Clear();
    header->Append(rewritten.data(), static_cast<int32_t>(rewritten.size()));
    const int code = cache->GetHTTPResponseCode(h);
    if (!cache->ContainsHeaderOnly(h)) {
        // A CUP gets just the header of a response other than 200; its stored body isn't read.
        if (kind == PK_CUP && code != 200) {
            PREFETCH_LOG(0, kSource, "Avoiding body for response code: %d", code);
            body->Clear();
        } else {
            int length = 0;
            char* content = cache->GetContent(h, &length);
            // The body buffer still holds the not-found text here, because it is cleared after the
            // content has been read. Putting the matching header back is therefore enough to
            // restore the whole page.
            if (!content) {
                PREFETCH_LOG(0, kSource, "The response has header ONLY");
                header->Clear();
                header->Append(kNotFoundHeader, headerLength);
                PREFETCH_LOG(0, kSource, "ERROR RESPONSE: Len: %d", headerLength + bodyLength);
                cache->Remove(h);
                entry->timeStamp = URLInfo::kNeverWaited;
                PREFETCH_LOG(4, kSource, "Failed to read Response Body for handle: %s", (*h)->c_str());
                return headerLength + bodyLength;
            }
            body->Clear();
            if (length > 0) body->Append(content, length);
            count += length;
            free(content);
        }
    } else {
        body->Clear();
    }
    PREFETCH_LOG(0, kSource, "DEBUG: Served URL: %s from Cache. CacheEntry: %s, CID: %d, length:%d", UrlForLog(entry->url).c_str(),
                 (*h)->c_str(), static_cast<int>(record->channelId), count);
    CacheValue control(cache, h, "Cache-Control");
    const bool pragma = cache->ContainsHeaderEntry(h, "Pragma");
    const bool stays = code == 200 && !pragma && !(control.text && DirectiveForbidsReuse(control.text));
    const bool cupFromCache = kind == PK_CUP && !entry->requestBuffer;
    if (!stays && !cupFromCache && !m_clockDialSession) {
        PREFETCH_LOG(0, kSource, "INFO: resCode: %d, Proxy Type: %d Removing the response Cache, Cache Directive: %s", code, kind,
                     control.text ? control.text : "Pragma: no-cache");
        cache->Remove(h);
        entry->timeStamp = URLInfo::kWaitGaveUp;
    }
    return count;
}

bool PrefetchManager::AttachURLInfoToCPP(Proxy* proxy, const char* url) {
    if (!proxy) return false;
    if (!url) {
        PREFETCH_LOG(4, kSource, "ERROR: pURL is NULL");
        return false;
    }
    // The URL must be in the map and the proxy already listed as a CPP. The link lets
    // WriteResponseToCache find the entry from the proxy alone. A record that already has an entry
    // keeps it, and the result is still true.
    URLInfo* entry = FindURLInfo(url);
    ProxyRecord* record = GetProxyRecord(proxy, PK_CPP);
    if (!entry || !record) return false;
    record->SetURLInfo(entry);
    return true;
}

// ---------------------------------------------------------------- URL packets

namespace {

void AppendURLAck(std::string* ack, const std::string& url, bool text, uint32_t quality, bool accepted) {
    // The caller has already written the URL. Each branch completes the line with five tabs, so
    // the fields keep their places even when empty: flag, signature, Expires, Last-Modified and an
    // empty last one. The flag is 1 for a text URL or a refused one, and 0 otherwise.
    if (text || !accepted) {
        *ack += "\t1\t\t\t\t\n";
        return;
    }
    *ack += "\t0\t";
    KTLClientCache* cache = g_pClientCache;
    std::unique_ptr<std::string> handle(KTLClientCache::MakeHandle(url.c_str()));
    KTLClientCacheHandle h = handle.get();
    std::unique_ptr<KTLClientCacheEntry> entry(cache && h ? cache->GetEntryForHandle(&h) : nullptr);
    bool usable = false;
    if (entry && cache->GetHTTPResponseCode(&h) == 200) {
        CacheValue have(cache, &h, KTLHEADER_IMAGE_QUALITY);
        // A copy needs a recorded quality to be reported at all. With 50 recorded, a wanted
        // quality of 40 passes and one of 60 doesn't; a wanted quality of 0 accepts any recorded
        // value.
        usable = have.text && (static_cast<int32_t>(quality) <= 0 || strtol(have.text, nullptr, 10) >= static_cast<long>(quality));
    }
    if (!usable) {
        *ack += "\t\t\t\n";
        return;
    }
    CacheValue signature(cache, &h, KTLHEADER_SIGNATURE);
    CacheValue expires(cache, &h, "Expires");
    CacheValue modified(cache, &h, "Last-Modified");
    *ack += AckField(signature.text) + "\t" + AckField(expires.text) + "\t" + AckField(modified.text) + "\t\n";
}

}  // namespace

// Reads one URL per line, with a tab before a number that is nonzero for a text URL. Each URL read
// gets one acknowledgement line, in the same order, whether it is taken or not. False is kept for
// bad arguments and a payload that can't be parsed; refused URLs still give true.
bool PrefetchManager::HandleURLPacket(const char* text, uint32_t length, std::string* ack) {
    if (!text || length == 0 || !ack) {
        PREFETCH_LOG(4, kSource, "ERROR: PrefetchManager::HandleURLPacket() - 2nd argumnent (lLength) was <= 0.");
        return false;
    }
    // The parser takes a signed length, so larger values are cut to the largest one it can
    // express.
    const int32_t size = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
    LinkedList<NVPair> pairs;
    if (!ParseNameValueLines(text, size, '\t', '\n', &pairs)) {
        PREFETCH_LOG(4, kSource, "ERROR: Failed to parse URLPacket Payload of %d bytes", static_cast<int>(size));
        return false;
    }
    const uint32_t quality = g_pClientCache ? g_pClientCache->GetImageQuality() : 0;
    LinkedList<NVPair>::Node* cursor = pairs.Begin();
    while (NVPair* pair = pairs.Next(cursor)) {
        const std::string url = pair->Name() ? pair->Name() : "";
        bool accepted = true;
        bool isText = pair->Value() && strtol(pair->Value(), nullptr, 10) != 0;
        PREFETCH_LOG(0, kSource, "DEBUG: PrefetchManager::HandleURLPacket() -  URL:%s Flag:%d ", UrlForLog(url).c_str(), isText ? 1 : 0);
        *ack += url;
        // A URL already in the map is refused, which also covers one that comes twice in the same
        // packet: the second finds the entry made for the first.
        if (FindURLInfo(url)) {
            PREFETCH_LOG(4, kSource, "INFO: Ignoring URL: %s ", UrlForLog(url).c_str());
            accepted = false;
        } else if (!IsSafeRequestURL(url.data(), url.size())) {
            // Such a URL could never be asked for in a request line.
            PREFETCH_LOG(4, kSource, "INFO: Refusing a URL with blanks or control bytes: %s", UrlForLog(url).c_str());
            accepted = false;
        } else {
            bool listed = false;
            if (isText && m_textPrefetchingEnabled && m_textURLs.Count() >= kMaxTextURLs) {
                PREFETCH_LOG(4, kSource, "INFO: %d text URLs wait already; refusing: %s", int(m_textURLs.Count()),
                             UrlForLog(url).c_str());
                accepted = false;
            } else if (isText && m_textPrefetchingEnabled) {
                // The queue holds its own new[] copies, because the string made for this line ends
                // with the loop pass.
                char* copy = new (std::nothrow) char[url.size() + 1];
                if (copy) memcpy(copy, url.c_str(), url.size() + 1);
                if (copy && m_textURLs.Append(copy)) {
                    listed = true;
                    PREFETCH_LOG(0, kSource, "DEBUG: Got A Text URL: %s", UrlForLog(url).c_str());
                } else {
                    delete[] copy;
                    accepted = false;
                }
            } else {
                // With text prefetching switched off, a text URL is handled like any other: it
                // gets an entry but no place in the queue, and it is acknowledged with flag 0.
                isText = false;
            }
            if (accepted && !MarkURLBeingPrefetched(url, url, 0)) {
                PREFETCH_LOG(4, kSource, "ERROR: MarkURLBeingPrefetched Failed for URL: %s", UrlForLog(url).c_str());
                accepted = false;
                // Takes back the copy queued above, so that no URL waits in the queue without an
                // entry. It is still the last one: making the entry may reap old URLs and drop
                // their queued copies, but this URL wasn't in the map yet.
                if (listed) {
                    char* last = m_textURLs.Back();
                    m_textURLs.Remove(last);
                    delete[] last;
                }
            }
        }
        AppendURLAck(ack, url, isText, quality, accepted);
    }
    PREFETCH_LOG(0, kSource, "DEBUG: PrefetchManager::HandleURLPacket() - URL ACK of %d bytes", static_cast<int>(ack->size()));
    return true;
}

// Hands over the URL that has waited longest. It leaves the queue, so the caller has to release it
// with delete[].
char* PrefetchManager::GetNextTextURL() { return m_textURLs.PopFront(); }

// ---------------------------------------------------------------- writing responses

CacheBuffer* PrefetchManager::SetURLAndBufferForSPP(ProxyRecord* record, const char* header, int length) {
    // A pushed response names its own URL in its header. This finds the matching entry and ties
    // the SPP's record to it. The status code is left in the buffer, where WriteResponseToCache
    // reads it.
    if (!record) return nullptr;
    if (!header || length < 1) {
        PREFETCH_LOG(4, kSource, "Invalid Parameters");
        return nullptr;
    }
    int status = 0;
    std::string url;
    if (!GetXurlAndResCode(header, length, &status, &url)) {
        ++m_namelessResponses;
        char name[32];
        // The counter gives each nameless response a name of its own, such as NO_URL-1 and then
        // NO_URL-2.
        snprintf(name, sizeof name, "NO_URL-%u", m_namelessResponses);
        url = name;
        PREFETCH_LOG(4, kSource, "ERROR: X-KTL-URL Missing in Header \n'%s'", Unsafe(header, length).c_str());
    } else if (status == 0) {
        PREFETCH_LOG(4, kSource, "ERROR: Response Code is 0 for '%s'", Unsafe(header, length).c_str());
    }
    CacheBuffer* buffer = nullptr;
    if (URLInfo* entry = FindURLInfo(url)) {
        record->SetURLInfo(entry);
        buffer = entry->cacheBuffer;
    } else {
        URLInfo* dummy = MakeUnlistedEntry(url, true, 0);
        if (!dummy) return nullptr;
        // Nobody announced this URL, so its bytes must not reach the cache. The dummy flag makes
        // WriteResponseToCache skip them, while the SPP's record still has an entry to follow the
        // response with.
        dummy->cacheBuffer->dummy = 1;
        PREFETCH_LOG(4, kSource, "ERROR: URL: %s NOT in prefetch URL list. Creating dummy buffer: %s", UrlForLog(url).c_str(),
                     dummy->cacheBuffer->handle ? dummy->cacheBuffer->handle->c_str() : "");
        record->SetURLInfo(dummy);
        // The record kept an entry it already had, so the dummy belongs to no record and is
        // deleted here.
        if (record->urlInfo != dummy) {
            delete dummy;
            return nullptr;
        }
        buffer = dummy->cacheBuffer;
    }
    if (buffer) buffer->responseCode = status;
    return buffer;
}

int PrefetchManager::WriteResponseToCache(Proxy* proxy, int kind, bool* final, const char* data, int length,
                                          int* responseCode) {
    // Stores one piece of a response. It returns the given length on every path, so a failure in
    // the cache doesn't show in the result. "final" works both ways: the caller sets it with the
    // last piece, and it is set here when the response turns out to have no body to wait for.
    const bool last = final && *final;
    if (!proxy || kind == PK_Regular || kind == PK_PUP) return length;
    // An empty piece matters only as the end mark of a response.
    if ((!data || length <= 0) && !last) return length;
    ProxyRecord* record = GetProxyRecord(proxy, kind);
    if (!record) {
        if (kind != PK_RCP) PREFETCH_LOG(4, kSource, "WARN: pProxyRecord Can't be NULL here: Type:%d", kind);
        return length;
    }
    URLInfo* entry = record->urlInfo;
    if (!entry || !entry->cacheBuffer) {
        // Only an SPP finds its entry from the data itself. Other kinds must have been tied to one
        // beforehand.
        if (kind != PK_SPP) {
            if (entry) entry->timeStamp = URLInfo::kWaitGaveUp;
            PREFETCH_LOG(4, kSource, "Invalid NULL pCacheBuffer for type:%d", kind);
            return length;
        }
        PREFETCH_LOG(0, kSource, "DEBUG: Setting the URL and Buffer for the SPP");
        if (!data || length <= 0) return length;
        if (!SetURLAndBufferForSPP(record, data, length)) {
            PREFETCH_LOG(4, kSource, "ERROR: pCacheBuffer Must NOT be NULL here");
            return length;
        }
        entry = record->urlInfo;
    }
    if (!entry) {
        PREFETCH_LOG(4, kSource, "ERROR: Unexpected NULL pURLInfo");
        return length;
    }
    CacheBuffer* buffer = entry->cacheBuffer;
    // The status tells the pieces apart: the first goes to Put with its header, later ones to
    // PutContent. It moves on before the dummy test, so AbandonPrefetch also recognises a skipped
    // response as begun.
    const bool firstPiece = entry->status == URL_NOT_STARTED;
    if (firstPiece) entry->status = URL_IN_PROGRESS;
    if (buffer->dummy) {
        PREFETCH_LOG(0, kSource, "DEBUG: Faking Write");
        return length;
    }
    if (responseCode) *responseCode = buffer->responseCode;
    KTLClientCache* cache = g_pClientCache;
    const int code = buffer->responseCode;
    // Neither status carries a body in HTTP, so the end of the header is the end of the response.
    if (code == 304 || code == 204) {
        if (FindHeaderEnd(data, length) != 0) {
            PREFETCH_LOG(0, kSource, "DEBUG: Forcing bfinal");
            if (final) *final = true;
        }
        // The copy in the cache is still valid: its header is brought up to date and its content
        // isn't overwritten.
        if (code == 304) {
            PREFETCH_LOG(0, kSource, "DEBUG: 304 response, not overwriting");
            if (cache && data && length > 0) cache->UpdateHeader(&buffer->handle, data, length, "Set-Cookie");
            return length;
        }
    }
    PREFETCH_LOG(0, kSource, "DEBUG: Trying to write: %d bytes", length);
    // Read again, because a 204 may have set the flag just above.
    const bool complete = final && *final;
    if (firstPiece) {
        // Aliases are taken only from the server's own prefetch channels.
        const bool aliases = kind == PK_SPP || kind == PK_CPP;
        KTLClientCacheHandle put =
            cache && data ? cache->Put(data, length, kind == PK_SPP ? nullptr : entry->url.c_str(), complete, aliases)
                          : BAD_HANDLE;
        // Marking the buffer as dummy makes the later pieces of this response go by unstored, and
        // MarkPrefetchOver then removes what the cache holds for it.
        if (!put) {
            PREFETCH_LOG(4, kSource, "ERROR: Failed to Put Header:'%s'", Unsafe(data, length).c_str());
            buffer->dummy = 1;
            entry->timeStamp = URLInfo::kWaitGaveUp;
            return length;
        }
        // The pushed response names its own URL: its entry is where the cache put it.
        if (*put != *buffer->handle) {
            // Either way one handle is kept and the other freed: the new one replaces a different
            // old one, or is dropped as a duplicate.
            delete buffer->handle;
            buffer->handle = put;
        } else {
            delete put;
        }
        CacheValue signature(cache, &buffer->handle, KTLHEADER_SIGNATURE);
        // This signature stands for an empty body, so no further piece would come to end the
        // response. It is finished now; the cache is told separately unless Put already received
        // the end flag.
        if (signature.text && strlen(signature.text) == Signature::kHexLength &&
            EqualsNoCase(std::string(signature.text), std::string(kEmptyBodySignature))) {
            PREFETCH_LOG(0, kSource, "HTTP 200 response with Content-Length: 0");
            if (final) *final = true;
            if (!complete) cache->MarkEntryAsComplete(&buffer->handle, true);
        }
        return length;
    }
    if (!cache) return length;
    // An empty piece gets this far just with the end flag set, so the entry is marked complete
    // without adding content.
    if (!data || length < 1) {
        PREFETCH_LOG(0, kSource, "DEBUG: Marking Entry as complete");
        cache->MarkEntryAsComplete(&buffer->handle, complete);
        return length;
    }
    if (cache->PutContent(&buffer->handle, data, length, complete)) {
        PREFETCH_LOG(0, kSource, "DEBUG: Wrote %d bytes to Cache, bfinal:%d", length, complete ? 1 : 0);
    } else {
        PREFETCH_LOG(4, kSource, "ERROR: Failed to write to cache");
        buffer->dummy = 1;
        entry->timeStamp = URLInfo::kWaitGaveUp;
    }
    return length;
}

// Closes the entry behind a proxy's finished response. A proxy without a record or an entry also
// gives true, as there is nothing left to close. For kinds other than SPP the record is deleted,
// so a pointer to it must not be used afterwards.
bool PrefetchManager::MarkPrefetchOver(Proxy* proxy, int kind) {
    if (!proxy) return false;
    ProxyRecord* record = GetProxyRecord(proxy, kind);
    if (!record) return true;
    URLInfo* entry = record->urlInfo;
    if (!entry) {
        if (kind != PK_RCP) PREFETCH_LOG(4, kSource, "pURLInfo can't be NULL here");
        return true;
    }
    PREFETCH_LOG(0, kSource, "DEBUG: Marking Prefetch Over - for CID: %d Proxy Type:%d URL: %s", static_cast<int>(record->channelId),
                 kind, UrlForLog(entry->url).c_str());
    entry->status = URLI_DONE;
    if (entry->cacheBuffer && entry->cacheBuffer->dummy) {
        PREFETCH_LOG(0, kSource, "DEBUG: PrefetchManager::MarkPrefetchOver() - Clearing URLInfo with Malformed Buffer");
        // A response that wasn't stored counts as not begun, and its remains leave the cache. A
        // PUP waiting for it turns regular in PrefetchCompleted as soon as the clock passes the
        // stamp set below.
        entry->status = URL_NOT_STARTED;
        if (KTLClientCache* cache = g_pClientCache) cache->Remove(&entry->cacheBuffer->handle);
    }
    entry->timeStamp = entry->browserRequest ? URLInfo::kNeverWaited : m_currentTime;
    if (kind == PK_CPP) {
        const int32_t allowed = ++g_NumOfCurrentlyAllowedCPP;
        PREFETCH_LOG(0, kSource, "CPP Done: %d", static_cast<int>(allowed));
    }
    // An SPP can carry one response after another, so its record stays listed and just lets go of
    // the entry. The next response then finds the record free and ties it to its own URL.
    if (kind == PK_SPP)
        record->ReleaseURLInfo();
    else
        RemoveProxy(proxy, kind);
    return true;
}

// Ends a response that was cut off. An entry not yet begun or already done is left alone, and the
// result is false. The dummy flag makes MarkPrefetchOver throw the partial copy away: the status
// goes from in progress through done back to not started.
bool PrefetchManager::AbandonPrefetch(Proxy* proxy, int kind) {
    ProxyRecord* record = proxy ? GetProxyRecord(proxy, kind) : nullptr;
    URLInfo* entry = record ? record->urlInfo : nullptr;
    if (!entry || entry->status != URL_IN_PROGRESS) return false;
    PREFETCH_LOG(1, kSource, "Channel CID: %d, Type: %d ended before its response for URL: %s",
                 static_cast<int>(record->channelId), kind, UrlForLog(entry->url).c_str());
    if (entry->cacheBuffer) entry->cacheBuffer->dummy = 1;
    return MarkPrefetchOver(proxy, kind);
}

bool PrefetchManager::PrefetchCompleted(Proxy* proxy, int kind) {
    if (!proxy) return false;
    ProxyRecord* record = GetProxyRecord(proxy, kind);
    URLInfo* entry = record ? record->urlInfo : nullptr;
    if (!entry) {
        if (kind != PK_CUP) PREFETCH_LOG(4, kSource, "ERROR: IsPrefetchCompleted invoked type: %d", kind);
        return false;
    }
    // Read before the removal below, which may release the entry.
    const uint32_t status = entry->status;
    // The wait is given up only while no byte has arrived; a response in progress is waited for
    // beyond its deadline. The proxy loses its PUP record here and the result is false, so the
    // change shows in what GetProxyKind returns next.
    if (kind == PK_PUP && status == URL_NOT_STARTED && entry->timeStamp < m_currentTime) {
        PREFETCH_LOG(4, kSource, "PrefetchCompleted() - Becoming REGULAR CID: %d URL:%s", static_cast<int>(record->channelId),
                     UrlForLog(entry->url).c_str());
        entry->timeStamp = URLInfo::kWaitGaveUp;
        if (!RemoveProxy(proxy, PK_PUP)) PREFETCH_LOG(4, kSource, "ERROR: Failed to Remove Proxy Entry");
    }
    return status == URLI_DONE;
}

// True means that the caller may reap the proxy. This includes the cases where it is null, of
// another kind, not listed, or has an entry but no socket. A CUP that hasn't been given an entry
// yet is kept.
bool PrefetchManager::ReapCUP(Proxy* proxy, int kind) {
    if (!proxy) {
        PREFETCH_LOG(0, kSource, "Invalid Null pProxy");
        return true;
    }
    if (kind != PK_CUP) {
        PREFETCH_LOG(0, kSource, "Proxy Type :%d NOT Supported", kind);
        return true;
    }
    ProxyRecord* record = GetProxyRecord(proxy, PK_CUP);
    if (!record) {
        PREFETCH_LOG(0, kSource, "Supplied pProxy is NOT of type:%d", PK_CUP);
        return true;
    }
    if (!record->urlInfo) return false;
    if (!record->socket) {
        PREFETCH_LOG(4, kSource, "pSocket can't be NULL here");
        return true;
    }
    const SocketProbe probe = g_socketProbe.load();
    // The probe answers true while the socket is to be kept. Without a probe nothing can be told,
    // so the CUP stays.
    if (!probe || probe(record->socket)) return false;
    PREFETCH_LOG(0, kSource, "Signal Reap for CUP");
    RemoveProxy(proxy, PK_CUP);
    return true;
}

// The size is taken off before the erase, since the key lives in the erased node. Erasing from a
// map invalidates just that iterator, which is why the loops below fetch the next one first.
void PrefetchManager::EraseURL(std::map<std::string, URLInfo*>::iterator it) {
    m_urlBytes -= it->first.size();
    delete it->second;
    m_urlMap.erase(it);
}

void PrefetchManager::DropTextURL(const std::string& url) {
    LinkedList<char>::Node* cursor = m_textURLs.Begin();
    while (char* queued = m_textURLs.Next(cursor)) {
        // Removes the first match and returns at once, as the cursor's node has just been
        // unlinked.
        if (url != queued) continue;
        m_textURLs.Unlink(cursor);
        delete[] queued;
        return;
    }
}

void PrefetchManager::ReapStaleURLs() {
    // After ClearBriskCache the finished entries stand for responses that are gone, so they are
    // dropped whatever their age. Those still referred to stay, and are left to the normal expiry
    // once released.
    if (m_cacheCleared.load()) {
        for (auto it = m_urlMap.begin(); it != m_urlMap.end();) {
            auto next = std::next(it);
            if (it->second->status == URLI_DONE && it->second->referenceCount == 0) EraseURL(it);
            it = next;
        }
        m_cacheCleared.store(0);
        return;
    }
    ReapExpiredURLs();
}

void PrefetchManager::ReapExpiredURLs() {
    for (auto it = m_urlMap.begin(); it != m_urlMap.end();) {
        auto next = std::next(it);
        URLInfo* e = it->second;
        // A finished entry ages from its end; one announced and never finished (its
        // response never came, or its channel went) from its announcement.
        const int64_t since = e->status == URLI_DONE ? e->timeStamp : e->created;
        // With a timeout of 300, an entry finished at 1000 is still kept at 1300 and goes at 1301.
        // One that a record refers to isn't removed at any age.
        if (e->referenceCount == 0 && since + m_urlCacheTimeout < m_currentTime) {
            PREFETCH_LOG(0, kSource, "INFO: Reaping URL: %s", UrlForLog(it->first).c_str());
            // An unfinished URL may still wait in the text queue. Its copy goes too, so that
            // GetNextTextURL doesn't hand out a URL without an entry.
            if (e->status != URLI_DONE) DropTextURL(it->first);
            EraseURL(it);
        }
        it = next;
    }
}

void PrefetchManager::Clear() {
    PREFETCH_LOG(0, kSource, "PrefetchManager::Clear Entering");
    // The containers are emptied before the entries are deleted, because their records point to
    // those entries. Offline records aren't touched here.
    for (int kind : {PK_SPP, PK_PUP, PK_CPP, PK_RCP, PK_CUP, PK_OOP}) Container(kind)->Clear();
    m_textURLs.Clear();
    for (auto& e : m_urlMap) {
        PREFETCH_LOG(0, kSource, "Clearing URL Info:%p, URL: %s", static_cast<void*>(e.second), UrlForLog(e.second->url).c_str());
        delete e.second;
    }
    m_urlMap.clear();
    m_urlBytes = 0;
}

void PrefetchManager::ClearBriskCache() {
    if (KTLClientCache* cache = g_pClientCache) cache->ClearAll();
    // Only the flag is set here, after the cache has been emptied. The map is cleaned up by the
    // next ReapStaleURLs.
    m_cacheCleared.store(1);
}

// ---------------------------------------------------------------- offline records

bool PrefetchManager::FileOfflineRecord(SharedRequestBuffer* buffer) {
    // False means that nothing was filed: there was no buffer, or memory or the list failed.
    if (!buffer) return false;
    OfflineRecord* record = new (std::nothrow) OfflineRecord(buffer);
    if (!record) return false;
    if (!m_offlineRecords.Append(record)) {
        delete record;
        return false;
    }
    return true;
}

// Compares the buffer's address, not its bytes, so an equal request in another buffer isn't found.
bool PrefetchManager::IsOfflineRecordFiled(SharedRequestBuffer* buffer) {
    LinkedList<OfflineRecord>::Node* cursor = m_offlineRecords.Begin();
    while (OfflineRecord* r = m_offlineRecords.Next(cursor))
        if (r->GetBuffer() == buffer) return true;
    return false;
}

// Gives out the record filed first and takes it off the list, so it can't be taken twice.
OfflineRecord* PrefetchManager::TakeOfflineRecord() { return m_offlineRecords.PopFront(); }
