/*
 * Answers the engine's prefetch hooks by passing them on to the single PrefetchManager or to the
 * client cache. The cache setters work through g_pClientCache, which InitializeClientCache sets on
 * success, so that call has to come first; while the pointer is null they do nothing. Proxy
 * queries first ask the manager for the proxy's kind and then use it to find the right record.
 */
#include "Prefetch/PrefetchEngineHooks.h"

#include <cstring>
#include <new>
#include <string>

#include "Prefetch/CacheSystem.h"
#include "Prefetch/KTLClientCache.h"
#include "Prefetch/PrefetchLog.h"
#include "Prefetch/PrefetchManager.h"
#include "common/engine/DWLCoreConfig.h"

namespace {

const char kSource[] = "Prefetch\\PrefetchEngineHooks";

class EngineHooks : public PrefetchHooks {
public:
    bool IsClientCacheInitialized() override { return GetClientCacheInstance()->IsInitialized(); }

    bool InitializeClientCache(const DWLCoreConfig& config) override {
        KTLClientCache* cache = GetClientCacheInstance();
        CacheSys::SetNotificationWindow(config.notifyWindow);
        // A result equal to the array size means that no terminator lies inside the array, so such
        // a folder name is refused just like an empty one.
        const size_t n = strnlen(config.clientCacheFolder, sizeof config.clientCacheFolder);
        if (n == 0 || n == sizeof config.clientCacheFolder) {
            // No folder: the cache would land at the top of the drive.
            PREFETCH_LOG(kLogError, kSource, "No client cache folder is configured.");
            return false;
        }
        const std::string folder(config.clientCacheFolder, n);
        // The global pointer is set after Initialize has succeeded, so the setters below and the
        // manager don't get a cache from a failed start through it.
        if (!cache->Initialize(folder.c_str(), config)) return false;
        g_pClientCache = cache;
        return true;
    }

    bool HasClientCache() override { return g_pClientCache && g_pClientCache->IsInitialized(); }

    void SetCacheUserName(const char* userName) override {
        if (g_pClientCache) g_pClientCache->SetUserName(userName ? userName : "");
    }
    void BeginOfflineMode() override {
        if (g_pClientCache) g_pClientCache->BeginOfflineMode();
    }
    void EndOfflineMode() override {
        if (g_pClientCache) g_pClientCache->EndOfflineMode();
    }
    void SetCacheImageQuality(uint32_t quality) override {
        if (g_pClientCache) g_pClientCache->SetImageQuality(quality);
    }

    int32_t GetProxyKind(Proxy* proxy) override { return Manager()->GetProxyKind(proxy); }

    bool AddProxy(Proxy* proxy, int32_t kind, uint32_t channelId, Socket* socket) override {
        // Only a CUP keeps its browser's socket: it answers straight to it.
        ProxyRecord* record = new (std::nothrow) ProxyRecord(channelId, nullptr, kind == PK_CUP ? socket : nullptr);
        if (!record) return false;
        // On success the manager's container holds the record until RemoveProxy deletes it. A
        // refusal, for instance of a proxy already listed under this kind, leaves the record here
        // to be deleted.
        if (Manager()->AddProxy(proxy, record, kind)) return true;
        delete record;
        return false;
    }

    void RemoveProxy(Proxy* proxy) override {
        // A response cut off with its channel must not leave its entry in progress:
        // a browser request waiting for it would wait for ever.
        for (int kind : {PK_SPP, PK_CPP, PK_RCP, PK_OOP}) Manager()->AbandonPrefetch(proxy, kind);
        // Removal comes after abandoning, because AbandonPrefetch finds the unfinished entry
        // through the proxy's record. A kind under which the proxy isn't listed just returns
        // false.
        for (int kind = PK_SPP; kind <= PK_OOP; ++kind) Manager()->RemoveProxy(proxy, kind);
    }

    bool HasURLInfo(Proxy* proxy) override {
        PrefetchManager* m = Manager();
        return m->GetURLInfo(proxy, m->GetProxyKind(proxy)) != nullptr;
    }
    bool PrefetchCompleted(Proxy* proxy) override {
        PrefetchManager* m = Manager();
        return m->PrefetchCompleted(proxy, m->GetProxyKind(proxy));
    }
    // A true answer can mean that the CUP's record is already gone: ReapCUP removes it when the
    // socket probe answers false.
    bool MayReapCUP(Proxy* proxy) override { return Manager()->ReapCUP(proxy, PK_CUP); }

    bool HandleURLPacket(const char* text, int32_t length, char** ack, int32_t* ackLength) override {
        *ack = nullptr;
        *ackLength = 0;
        // The acknowledgement is copied into a new[] array that passes to the caller. The reported
        // length leaves out the terminating zero: 20 bytes of text take 21 bytes and report 20. On
        // failure the outputs stay null and zero.
        std::string lines;
        if (length <= 0 || !Manager()->HandleURLPacket(text, static_cast<uint32_t>(length), &lines)) return false;
        char* copy = new (std::nothrow) char[lines.size() + 1];
        if (!copy) return false;
        memcpy(copy, lines.c_str(), lines.size() + 1);
        *ack = copy;
        *ackLength = static_cast<int32_t>(lines.size());
        return true;
    }

    void SetPrefetchTimeout(int32_t seconds) override { Manager()->SetPrefetchTimeout(seconds); }
    void SetURLCacheTimeout(int32_t seconds) override { Manager()->SetURLCacheTimeout(seconds); }
    void Clear() override { Manager()->Clear(); }
    bool IsTextPrefetchingEnabled() override { return Manager()->IsTextPrefetchingEnabled(); }
    void SetTextPrefetchingEnabled(bool enabled) override { Manager()->SetTextPrefetchingEnabled(enabled); }
    // As many CPPs as text URLs wait for one.
    int32_t GetMaxCPPs() override { return Manager()->GetTextURLCount(); }
    bool IsBriskActive() override { return Manager()->GetBriskActive() != 0; }
    void SetBriskActive(bool active) override { Manager()->SetBriskActive(active); }
    void SetClockDialSession(bool on) override { Manager()->SetClockDialSession(on); }
    void TimeoutTask() override { Manager()->ReapStaleURLs(); }
    void SetTime(int64_t now) override { Manager()->SetCurrentTime(now); }
    int32_t PendingOfflineCount() override { return Manager()->GetOfflineRecordCount(); }
    void ClearOfflineRecords() override { Manager()->ClearOfflineRecords(); }

private:
    static PrefetchManager* Manager() { return PrefetchManager::GetInstance(); }
};

}  // namespace

PrefetchHooks* GetPrefetchEngineHooks() {
    // Built on the first call and kept until the program ends, so callers must not delete it.
    static EngineHooks hooks;
    return &hooks;
}
