// The call interface's prefetch calls, and the prefetching that a configuration
// with a client cache folder switches on.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "Prefetch/PrefetchEngineHooks.h"
#include "Prefetch/PrefetchManager.h"
#include "common/engine/DWLCore.h"
#include "common/engine/EngineState.h"

namespace {

// Only the address of this byte is used, cast to a factory pointer, so no test here may reach code
// that calls through it.
char g_factory;

DWLCoreConfig ValidConfig() {
    DWLCoreConfig c;
    strcpy(c.objectStorePath, "C:\\nowhere\\dwl.db");
    c.objectStoreSizeKB = 64;
    c.browserCacheWriterFactory = reinterpret_cast<BrowserCacheWriterFactory*>(&g_factory);
    c.logLevel = 8;
    return c;
}

TEST(EnginePrefetchCalls, BriskFlagAndCacheClearing) {
    uint8_t active = 7;
    // Starting at 7 shows that the refused call, made before initialization, still writes 0.
    EXPECT_EQ(DWLCore_IsBriskActive(&active), 0u);
    EXPECT_EQ(active, 0);

    DWLCoreConfig plain = ValidConfig();
    ASSERT_EQ(DWLCore_Initialize(&plain), 1u);
    EXPECT_NE(GetPrefetchHooks(), GetPrefetchEngineHooks());  // no cache folder: no prefetching
    EXPECT_EQ(DWLCore_Shutdown(), 1u);

    DWLCoreConfig withCache = ValidConfig();
    strcpy(withCache.clientCacheFolder, "C:\\cachefolder");
    ASSERT_EQ(DWLCore_Initialize(&withCache), 1u);
    EXPECT_EQ(GetPrefetchHooks(), GetPrefetchEngineHooks());
    EXPECT_EQ(DWLCore_IsBriskActive(&active), 1u);
    EXPECT_EQ(active, 1);
    // The return value tells whether the engine answers, the out parameter what the flag is, so
    // switching the flag off leaves the result at 1.
    PrefetchManager::GetInstance()->SetBriskActive(false);
    EXPECT_EQ(DWLCore_IsBriskActive(&active), 1u);
    EXPECT_EQ(active, 0);
    PrefetchManager::GetInstance()->SetBriskActive(true);

    EXPECT_EQ(DWLCore_ClearBriskCache(), 1u);
    EXPECT_TRUE(PrefetchManager::GetInstance()->IsCacheCleared());
    {
        EngineState& e = EngineState::Instance();
        // The inner block drops the lock before the calls below; std::mutex is not recursive, so a
        // callee locking it on this thread could hang.
        std::lock_guard<std::mutex> hold(e.Lock());
        EXPECT_EQ(e.Config().clearCacheForV5, 1);
        EXPECT_EQ(e.Config().v5Pending, 1);
    }
    EXPECT_TRUE(EngineState::Instance().TakeClearCacheFlag());
    // The manager's mark outlives TakeClearCacheFlag and is gone after this call.
    PrefetchManager::GetInstance()->ReapStaleURLs();
    EXPECT_FALSE(PrefetchManager::GetInstance()->IsCacheCleared());
    EXPECT_EQ(DWLCore_Shutdown(), 1u);
    // The hooks are process-wide, so they are reset for later tests.
    SetPrefetchHooks(nullptr);
}

}  // namespace
