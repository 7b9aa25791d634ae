// The engine's one registry of prefetching: which channels serve it (each proxy
// filed under its kind with a ProxyRecord), which URLs the server is prefetching
// or has prefetched into the client cache (URLInfo), what a browser request
// becomes, and how prefetched and recorded responses reach the cache. It runs on
// the engine's HTTP thread; the client's thread only reads the Brisk flag and
// asks for the cache to be cleared. Proxies and sockets are known by address.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "Prefetch/KTLClientCache.h"
#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/net/ProxyKind.h"

class Proxy;
class Socket;

enum URLStatus : uint32_t { URL_NOT_STARTED = 0, URL_IN_PROGRESS = 1, URLI_DONE = 2 };

// How many more CPPs may be opened (set by the tunnel handler from the server's
// configuration, one taken per CPP opened, one given back per CPP finished); the HTTP
// thread's alone.
extern int32_t g_NumOfCurrentlyAllowedCPP;

// A CUP's request bytes: held by its URL entry and by each offline record that files it.
class SharedRequestBuffer : public LinearBuffer {
public:
    SharedRequestBuffer() : LinearBuffer(1016) {}
    void AddReference() { ++m_references; }
    void Release() {
        if (--m_references == 0) delete this;
    }

private:
    ~SharedRequestBuffer() override = default;
    int32_t m_references = 1;
};

// A request that a CUP could not answer offline, waiting for an OOP.
class OfflineRecord : public Object {
public:
    explicit OfflineRecord(SharedRequestBuffer* buffer) : m_buffer(buffer) { m_buffer->AddReference(); }
    ~OfflineRecord() override { m_buffer->Release(); }
    OfflineRecord(const OfflineRecord&) = delete;
    OfflineRecord& operator=(const OfflineRecord&) = delete;
    SharedRequestBuffer* GetBuffer() const { return m_buffer; }

private:
    SharedRequestBuffer* m_buffer;
};

struct CacheBuffer {
    int32_t responseCode = 0;
    uint8_t dummy = 0;                  // writes for this entry are dropped
    KTLClientCacheHandle handle = nullptr;  // owned
    ~CacheBuffer() { delete handle; }
};

// One URL the manager knows.
class URLInfo : public Object {
public:
    URLInfo(const std::string& url, CacheBuffer* cacheBuffer, uint8_t browserRequest)
        : cacheBuffer(cacheBuffer), url(url), browserRequest(browserRequest) {}
    ~URLInfo() override {
        delete cacheBuffer;
        if (requestBuffer) requestBuffer->Release();
    }
    URLInfo(const URLInfo&) = delete;
    URLInfo& operator=(const URLInfo&) = delete;

    CacheBuffer* cacheBuffer;
    // Markers of timeStamp below any real time.
    static constexpr int64_t kNeverWaited = 0;        // no browser request waited on it
    static constexpr int64_t kPassedAfterGiveUp = 1;  // the request after a given-up wait passed
    static constexpr int64_t kWaitGaveUp = 2;         // a wait gave up: the next request goes to the server

    // URLI_DONE: when the prefetch ended; while a PUP waits: when the wait ends; else a marker.
    int64_t timeStamp = kNeverWaited;
    int64_t created = 0;  // when the entry was made (the manager's clock)
    uint32_t status = URL_NOT_STARTED;
    std::string url;
    int32_t referenceCount = 0;
    uint8_t browserRequest;
    SharedRequestBuffer* requestBuffer = nullptr;
    // No map holds it: the record that lets go of it last frees it.
    bool freedByRecords = false;
};

class ProxyRecord : public Object {
public:
    ProxyRecord(uint32_t channelId, URLInfo* info, Socket* socket);
    ~ProxyRecord() override {
        ReleaseURLInfo();
        delete offlineRecord;
    }
    ProxyRecord(const ProxyRecord&) = delete;
    ProxyRecord& operator=(const ProxyRecord&) = delete;

    // Takes a reference on the entry, only while the record holds none.
    void SetURLInfo(URLInfo* info);
    void ReleaseURLInfo();

    URLInfo* urlInfo = nullptr;
    uint32_t channelId;
    Socket* socket;
    uint8_t sharedBuffer = 0;  // the browser's request bytes go into the entry's request buffer
    uint8_t served = 0;        // a CUP that has been answered
    uint8_t holdsReference = 0;
    OfflineRecord* offlineRecord = nullptr;  // an OOP's kept request, taken from the list (owned)
};

// The records of one kind, keyed by the proxy's full address.
class ProxyContainer {
public:
    bool AddProxy(Proxy* proxy, ProxyRecord* record);
    ProxyRecord* Find(Proxy* proxy) const { return m_table.Find(Key(proxy)); }
    // Hands the record over; null when absent.
    ProxyRecord* Remove(Proxy* proxy) { return m_table.Remove(Key(proxy)); }
    void Clear() { m_table.RemoveAll(); }
    int32_t Count() const { return m_table.Count(); }

private:
    static uintptr_t Key(Proxy* proxy) { return reinterpret_cast<uintptr_t>(proxy); }
    HashTable<ProxyRecord, uintptr_t> m_table;
};

class PrefetchManager {
public:
    // What a server's announcements may make the manager hold: URLs known at once
    // (and the bytes of their text), and text URLs waiting for a CPP. Past a bound an
    // announced URL is refused (acknowledged with "1") once the expired entries are gone.
    static constexpr size_t kMaxURLEntries = 4096;
    static constexpr size_t kMaxURLBytes = 4 << 20;
    static constexpr int32_t kMaxTextURLs = 1024;

    static PrefetchManager* GetInstance();
    PrefetchManager();
    ~PrefetchManager();
    PrefetchManager(const PrefetchManager&) = delete;
    PrefetchManager& operator=(const PrefetchManager&) = delete;

    // ---- containers and classification
    bool AddProxy(Proxy* proxy, ProxyRecord* record, int kind);
    bool RemoveProxy(Proxy* proxy, int kind);
    ProxyRecord* GetProxyRecord(Proxy* proxy, int kind);
    URLInfo* GetURLInfo(Proxy* proxy, int kind);
    int GetProxyKind(Proxy* proxy);
    void SetPrefetchTimeout(int64_t seconds);
    bool SetCurrentTime(int64_t seconds);
    URLInfo* FindURLInfo(const std::string& url);
    URLInfo* MarkURLBeingPrefetched(const std::string& key, const std::string& url, uint8_t browserRequest);
    bool ClassifyRequest(Proxy* proxy, const char* request, int length, uint32_t channelId);
    bool HandleCUPRequest(Proxy* proxy, const std::string& url, bool isGet);
    int GetDataFromCache(Proxy* proxy, Buffer* header, Buffer* body, int kind);
    bool AttachURLInfoToCPP(Proxy* proxy, const char* url);

    // ---- URL packets, writing, completion, reaping
    bool HandleURLPacket(const char* text, uint32_t length, std::string* ack);
    int WriteResponseToCache(Proxy* proxy, int kind, bool* final, const char* data, int length, int* responseCode);
    CacheBuffer* SetURLAndBufferForSPP(ProxyRecord* record, const char* header, int length);
    bool MarkPrefetchOver(Proxy* proxy, int kind);
    // A prefetch channel that goes before its response ended: what it stored is dropped
    // and browser requests waiting for the URL go to the server. False when nothing ran.
    bool AbandonPrefetch(Proxy* proxy, int kind);
    bool PrefetchCompleted(Proxy* proxy, int kind);
    bool ReapCUP(Proxy* proxy, int kind);
    void ReapStaleURLs();
    void Clear();

    // The oldest text URL a CPP is to fetch (new[]; the caller frees it), or null.
    char* GetNextTextURL();
    int32_t GetTextURLCount() const { return m_textURLs.Count(); }

    // The template of the client's prefetch requests, learned from the first browser request
    // (HTTP/1.1 proxy); emptied when a request cannot be built from it.
    std::string& RequestFormat() { return m_requestFormat; }

    // ---- the offline records
    bool FileOfflineRecord(SharedRequestBuffer* buffer);
    bool IsOfflineRecordFiled(SharedRequestBuffer* buffer);
    // The oldest record (the caller deletes it), or null.
    OfflineRecord* TakeOfflineRecord();
    int32_t GetOfflineRecordCount() const { return m_offlineRecords.Count(); }
    void ClearOfflineRecords() { m_offlineRecords.Clear(); }

    // ---- settings and flags
    int64_t GetPrefetchTimeout() const { return m_prefetchWait; }
    int64_t GetCurrentTime() const { return m_currentTime; }
    void SetURLCacheTimeout(int64_t seconds) { m_urlCacheTimeout = seconds; }
    int64_t GetURLCacheTimeout() const { return m_urlCacheTimeout; }
    void SetTextPrefetchingEnabled(bool on) { m_textPrefetchingEnabled = on ? 1 : 0; }
    bool IsTextPrefetchingEnabled() const { return m_textPrefetchingEnabled != 0; }
    void SetClockDialSession(bool on) { m_clockDialSession = on ? 1 : 0; }
    bool IsClockDialSession() const { return m_clockDialSession != 0; }
    void SetBriskActive(bool on) { m_briskActive.store(on ? 1 : 0); }
    uint8_t GetBriskActive() const { return m_briskActive.load(); }
    // The client's "clear the cache": every cache file goes now (under the cache lock),
    // and the finished entries at the next idle second.
    void ClearBriskCache();
    bool IsCacheCleared() const { return m_cacheCleared.load() != 0; }
    size_t GetURLCount() const { return m_urlMap.size(); }

    // Whether a CUP's browser socket is still open. The engine installs the real test;
    // until then every socket counts as open.
    typedef bool (*SocketProbe)(Socket* socket);
    static void SetSocketProbe(SocketProbe probe);

private:
    ProxyContainer* Container(int kind);
    // A URL entry that no map holds, freed with the last record that holds it.
    URLInfo* MakeUnlistedEntry(const std::string& url, bool withHandle, uint8_t browserRequest);
    // Drops the entries nothing holds that finished, or never finished, longer than the
    // URL cache timeout ago (with the text URL a CPP has not taken yet).
    void ReapExpiredURLs();
    void EraseURL(std::map<std::string, URLInfo*>::iterator it);
    void DropTextURL(const std::string& url);

    ProxyContainer m_containers[6];  // CPP, SPP, PUP, RCP, CUP, OOP
    LinkedList<char> m_textURLs;
    std::map<std::string, URLInfo*> m_urlMap;
    size_t m_urlBytes = 0;  // of the map's keys
    int64_t m_prefetchWait = 15;
    int64_t m_currentTime = 0;
    int64_t m_urlCacheTimeout = 120;
    uint8_t m_textPrefetchingEnabled = 0;
    uint8_t m_clockDialSession = 0;
    std::atomic<uint8_t> m_briskActive{1};
    std::atomic<uint8_t> m_cacheCleared{0};
    uint32_t m_namelessResponses = 0;
    LinkedList<OfflineRecord> m_offlineRecords;
    std::string m_requestFormat;
};
