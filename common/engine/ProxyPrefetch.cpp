/*
 * Answers the HTTP/1.1 proxy's prefetch questions by looking up the proxy's record or URL entry in
 * the prefetch manager and reading or marking it there. The adapter keeps no state of its own;
 * what one call leaves for a later one, such as the served mark or the offline record taken, lives
 * in the manager's records. Record lookups name the kind they expect, PK_OOP for replayed requests
 * and PK_CUP for shared and offline ones, and a proxy without such a record gets null, false or no
 * effect.
 */
#include "common/engine/ProxyPrefetch.h"

#include <new>

#include "Prefetch/KRVACacheWriteStream.h"
#include "Prefetch/PrefetchManager.h"
#include "Prefetch/PrefetchRequest.h"
#include "common/core/LogRouter.h"
#include "common/http/HTTPParserUtils.h"
#include "common/net/HTTPProxyPrefetch.h"
#include "common/net/Socket.h"

namespace {

class ManagerPrefetch : public HTTPProxyPrefetch {
public:
    int32_t GetProxyKind(Proxy* proxy) override { return Manager()->GetProxyKind(proxy); }
    bool RemoveProxy(Proxy* proxy, int32_t kind) override { return Manager()->RemoveProxy(proxy, kind); }
    bool ClassifyRequest(Proxy* proxy, const char* request, int32_t length, uint32_t channelId) override {
        return Manager()->ClassifyRequest(proxy, request, length, channelId);
    }

    std::string& RequestFormat() override { return Manager()->RequestFormat(); }
    // The leading :: in the body picks the free function; without it the method would call itself
    // without end. CreatePrefetchRequest below does the same.
    bool PrepareRequestFormat(const char* request, int32_t length, std::string* format) override {
        return ::PrepareRequestFormat(request, length, format);
    }
    char* GetNextTextURL() override { return Manager()->GetNextTextURL(); }
    bool CreatePrefetchRequest(const char* format, const char* url, char* out, int32_t outSize) override {
        return ::CreatePrefetchRequest(format, url, out, outSize);
    }
    bool AttachURLInfoToCPP(Proxy* proxy, const char* url) override { return Manager()->AttachURLInfoToCPP(proxy, url); }

    // A URL entry's request wins, and no offline record is taken then. Otherwise the first call
    // takes one and later calls return the same buffer; when none was to be had, the next call
    // asks again.
    LinearBuffer* ReplayedRequest(Proxy* proxy) override {
        ProxyRecord* record = Manager()->GetProxyRecord(proxy, PK_OOP);
        if (!record) return nullptr;
        if (record->urlInfo) return record->urlInfo->requestBuffer;
        // One kept request per OOP: the record keeps the one it took.
        if (!record->offlineRecord) {
            record->offlineRecord = Manager()->TakeOfflineRecord();
            if (record->offlineRecord) ENGINE_LOG(kLogTrace, "OOP starting it's work");
        }
        return record->offlineRecord ? record->offlineRecord->GetBuffer() : nullptr;
    }
    // A returned request need not be a shared one: sharing also depends on the record's
    // sharedBuffer.
    LinearBuffer* SharedRequest(Proxy* proxy, bool* sharing) override {
        ProxyRecord* record = Manager()->GetProxyRecord(proxy, PK_CUP);
        *sharing = record && record->urlInfo && record->sharedBuffer;
        return record && record->urlInfo ? record->urlInfo->requestBuffer : nullptr;
    }
    bool FileOfflineRecord(Proxy* proxy) override {
        ProxyRecord* record = Manager()->GetProxyRecord(proxy, PK_CUP);
        SharedRequestBuffer* shared = record && record->urlInfo ? record->urlInfo->requestBuffer : nullptr;
        // A buffer already filed is not filed again; that case and a missing buffer both give
        // false.
        if (!shared || Manager()->IsOfflineRecordFiled(shared)) return false;
        Manager()->FileOfflineRecord(shared);
        return true;
    }
    Socket* OfflineSocket(Proxy* proxy, bool* served, bool* fetched) override {
        ProxyRecord* record = Manager()->GetProxyRecord(proxy, PK_CUP);
        // Without a record, served and fetched stay unwritten, so the caller must not rely on them
        // unless it set them itself.
        if (!record) return nullptr;
        *served = record->served != 0;
        *fetched = record->urlInfo && record->urlInfo->status == URLI_DONE;
        return record->socket;
    }
    void MarkServed(Proxy* proxy) override {
        if (ProxyRecord* record = Manager()->GetProxyRecord(proxy, PK_CUP)) record->served = 1;
    }

    int32_t GetDataFromCache(Proxy* proxy, Buffer* header, Buffer* body, int32_t kind) override {
        return Manager()->GetDataFromCache(proxy, header, body, kind);
    }
    int32_t WriteResponseToCache(Proxy* proxy, int32_t kind, bool* final, const char* data, int32_t length) override {
        return Manager()->WriteResponseToCache(proxy, kind, final, data, length, nullptr);
    }
    bool MarkPrefetchOver(Proxy* proxy, int32_t kind) override { return Manager()->MarkPrefetchOver(proxy, kind); }
    // The return value tells whether there is an entry; started is written only then, and any
    // status but URL_NOT_STARTED counts as started.
    bool ResponseStarted(Proxy* proxy, int32_t kind, bool* started) override {
        URLInfo* entry = Manager()->GetURLInfo(proxy, kind);
        if (!entry) return false;
        *started = entry->status != URL_NOT_STARTED;
        return true;
    }
    void SetResponseCode(Proxy* proxy, int32_t kind, int32_t status) override {
        URLInfo* entry = Manager()->GetURLInfo(proxy, kind);
        if (entry && entry->cacheBuffer) entry->cacheBuffer->responseCode = status;
    }
    LayeredWriteStream* NewCacheWriteStream(WriteStream* next, Proxy* proxy, uint32_t kind, bool passThrough) override {
        return new (std::nothrow) KRVACacheWriteStream(next, proxy, kind, passThrough);
    }
    LayeredWriteStream* NewCacheTap(WriteStream* next, LayeredWriteStream* cache) override {
        // The cache stream is always one NewCacheWriteStream made.
        return new (std::nothrow) KRVACacheTapWriteStream(next, static_cast<KRVACacheWriteStream*>(cache));
    }

private:
    // Fetched at each call, so the global object below holds no manager pointer that could go
    // stale.
    static PrefetchManager* Manager() { return PrefetchManager::GetInstance(); }
};

ManagerPrefetch g_managerPrefetch;

}  // namespace

void InstallProxyPrefetch() {
    // The probe calls through its argument unchecked, so the manager must pass a socket that still
    // exists.
    PrefetchManager::SetSocketProbe([](Socket* s) { return s->IsOpen(); });
    SetHTTPProxyPrefetch(&g_managerPrefetch);
}
