// The engine's view of prefetching: the hooks over the prefetch manager and the
// one process-wide client cache, initialised from an engine configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "CacheTestSupport.h"
#include "Prefetch/PrefetchEngineHooks.h"
#include "Prefetch/PrefetchManager.h"
#include "common/engine/DWLCoreConfig.h"

using namespace CacheTest;

namespace {

// Serves only as a unique address: get() reinterprets the object itself as a Proxy, so the pointer
// may be stored and compared but not used to call or read a Proxy.
struct FakeProxy {
    char room[256];
    Proxy* get() { return reinterpret_cast<Proxy*>(this); }
};

// The configuration names no folder here. The second check relies on no other test having left the
// process-wide cache set up, which is why the next test resets the global at its end.
TEST(PrefetchHooks, RefuseACacheWithoutAFolder) {
    DWLCoreConfig config;
    EXPECT_FALSE(GetPrefetchEngineHooks()->InitializeClientCache(config));
    EXPECT_FALSE(GetPrefetchEngineHooks()->IsClientCacheInitialized());
}

TEST(PrefetchHooks, AnswerForTheManagerAndTheCache) {
    PrefetchHooks* hooks = GetPrefetchEngineHooks();
    PrefetchManager* m = PrefetchManager::GetInstance();
    // The manager is shared by the whole process, so whatever earlier tests filed has to go first.
    m->Clear();
    TempFolder folder;
    DWLCoreConfig config;
    strcpy(config.clientCacheFolder, folder.Path().c_str());
    config.cacheLowWaterMark = 0x100000000ll;  // 64-bit settings reach the cache and its collector whole
    config.cacheHighWaterMark = 0x200000000ll;
    config.cacheMaxRequestsToServe = 7;
    config.imageQuality = 4;
    ASSERT_TRUE(hooks->InitializeClientCache(config));
    EXPECT_TRUE(hooks->IsClientCacheInitialized());
    EXPECT_TRUE(hooks->HasClientCache());
    KTLClientCache* cache = GetClientCacheInstance();
    EXPECT_EQ(g_pClientCache, cache);
    // 0x100000000 is 2^32 and 0x200000000 is 2^33, so cutting either to 32 bits would leave 0.
    EXPECT_EQ(cache->GetLowWaterMark(), 0x100000000ll);
    EXPECT_EQ(cache->GetHighWaterMark(), 0x200000000ll);
    EXPECT_EQ(cache->GetCollector().GetHighWaterMark(), 0x200000000ll);
    EXPECT_EQ(cache->GetMaximumRequestsToServe(), 7);
    EXPECT_EQ(cache->GetImageQuality(), 4u);
    EXPECT_TRUE(Exists(folder.Path() + "/briskcache"));

    hooks->SetCacheUserName("alice");
    hooks->BeginOfflineMode();
    EXPECT_TRUE(cache->IsOffline());
    hooks->EndOfflineMode();
    EXPECT_FALSE(cache->IsOffline());

    FakeProxy cup, spp;
    char socket;
    ASSERT_TRUE(hooks->AddProxy(cup.get(), PK_CUP, 101, reinterpret_cast<Socket*>(&socket)));
    ASSERT_TRUE(hooks->AddProxy(spp.get(), PK_SPP, 102, reinterpret_cast<Socket*>(&socket)));
    // A second add of the same proxy and kind returns false but still acts on the record: the null
    // passed here replaces the earlier socket, as the check on the SPP record below shows.
    EXPECT_FALSE(hooks->AddProxy(spp.get(), PK_SPP, 102, nullptr));
    EXPECT_EQ(hooks->GetProxyKind(cup.get()), PK_CUP);
    EXPECT_EQ(m->GetProxyRecord(cup.get(), PK_CUP)->socket, reinterpret_cast<Socket*>(&socket));
    EXPECT_EQ(m->GetProxyRecord(spp.get(), PK_SPP)->socket, nullptr);
    EXPECT_FALSE(hooks->HasURLInfo(spp.get()));

    hooks->SetTextPrefetchingEnabled(true);
    char* ack = nullptr;
    int32_t ackLength = 0;
    const std::string packet = "http://a/t\t1\nhttp://a/p\t0\n";
    // The acknowledgement comes back as an array the caller owns and frees with delete[]; it has a
    // length and is not read as a terminated string.
    ASSERT_TRUE(hooks->HandleURLPacket(packet.data(), int32_t(packet.size()), &ack, &ackLength));
    EXPECT_EQ(std::string(ack, size_t(ackLength)), "http://a/t\t1\t\t\t\t\nhttp://a/p\t0\t\t\t\t\n");
    delete[] ack;
    EXPECT_EQ(hooks->GetMaxCPPs(), 1);
    // The refusal has to overwrite ack with null, since it still holds the address of the array
    // just deleted.
    EXPECT_FALSE(hooks->HandleURLPacket("x\t", 2, &ack, &ackLength));
    EXPECT_EQ(ack, nullptr);

    hooks->SetTime(1000);
    hooks->SetBriskActive(false);
    EXPECT_FALSE(hooks->IsBriskActive());
    hooks->SetBriskActive(true);
    hooks->RemoveProxy(cup.get());
    hooks->RemoveProxy(spp.get());
    EXPECT_EQ(hooks->GetProxyKind(cup.get()), PK_Regular);
    EXPECT_EQ(hooks->GetProxyKind(spp.get()), PK_Regular);
    hooks->Clear();
    EXPECT_EQ(m->GetURLCount(), 0u);
    // The collector must stop before the local TempFolder is destroyed at the end of the test.
    cache->GetCollector().StopGarbageCollector();  // its folder goes with the test
    // The global is cleared so that later tests in this process do not find this cache.
    g_pClientCache = nullptr;
}

}  // namespace
