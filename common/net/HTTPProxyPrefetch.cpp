/*
 * Holds the one pointer through which proxies reach prefetching, together with the do-nothing
 * implementation it starts with. GetHTTPProxyPrefetch returns what SetHTTPProxyPrefetch last
 * installed, or the default, so callers need no null check. Under the default each channel is
 * PK_Regular and the other calls answer false, null or zero, which leaves a proxy on its ordinary
 * path.
 */
#include "common/net/HTTPProxyPrefetch.h"

namespace {

// Every channel regular: nothing is held, made up, replayed or kept.
class NoPrefetch : public HTTPProxyPrefetch {
public:
    int32_t GetProxyKind(Proxy*) override { return PK_Regular; }
    bool RemoveProxy(Proxy*, int32_t) override { return false; }
    bool ClassifyRequest(Proxy*, const char*, int32_t, uint32_t) override { return false; }
    // Returns a reference, so even this implementation needs a real string behind it.
    std::string& RequestFormat() override { return m_format; }
    bool PrepareRequestFormat(const char*, int32_t, std::string*) override { return false; }
    char* GetNextTextURL() override { return nullptr; }
    bool CreatePrefetchRequest(const char*, const char*, char*, int32_t) override { return false; }
    bool AttachURLInfoToCPP(Proxy*, const char*) override { return false; }
    LinearBuffer* ReplayedRequest(Proxy*) override { return nullptr; }
    LinearBuffer* SharedRequest(Proxy*, bool* sharing) override {
        *sharing = false;
        return nullptr;
    }
    bool FileOfflineRecord(Proxy*) override { return false; }
    Socket* OfflineSocket(Proxy*, bool*, bool*) override { return nullptr; }
    void MarkServed(Proxy*) override {}
    int32_t GetDataFromCache(Proxy*, Buffer*, Buffer*, int32_t) override { return 0; }
    int32_t WriteResponseToCache(Proxy*, int32_t, bool*, const char*, int32_t) override { return 0; }
    bool MarkPrefetchOver(Proxy*, int32_t) override { return false; }
    bool ResponseStarted(Proxy*, int32_t, bool*) override { return false; }
    void SetResponseCode(Proxy*, int32_t, int32_t) override {}
    LayeredWriteStream* NewCacheWriteStream(WriteStream*, Proxy*, uint32_t, bool) override { return nullptr; }
    LayeredWriteStream* NewCacheTap(WriteStream*, LayeredWriteStream*) override { return nullptr; }

private:
    std::string m_format;  // never learned
};

NoPrefetch g_noPrefetch;
HTTPProxyPrefetch* g_prefetch = &g_noPrefetch;

}  // namespace

HTTPProxyPrefetch* GetHTTPProxyPrefetch() { return g_prefetch; }
// Null brings the default back. The pointer is only stored, never deleted, so an installed object
// must outlive its use here.
void SetHTTPProxyPrefetch(HTTPProxyPrefetch* prefetch) { g_prefetch = prefetch ? prefetch : &g_noPrefetch; }
