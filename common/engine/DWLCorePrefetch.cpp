// The call interface's two prefetch calls, from the client's thread: they read or
// set single flags of the prefetch manager, which the HTTP thread picks up at its
// next idle second, and the client cache guards its own files.
#include <mutex>

#include "Prefetch/PrefetchManager.h"
#include "common/engine/DWLCore.h"
#include "common/engine/EngineState.h"

uint32_t DWLCore_IsBriskActive(uint8_t* active) {
    EngineState& engine = EngineState::Instance();
    bool initialised;
    {
        std::lock_guard<std::mutex> hold(engine.Lock());
        initialised = engine.initialised;
    }
    if (active) *active = initialised ? PrefetchManager::GetInstance()->GetBriskActive() : 0;
    return initialised ? 1 : 0;
}

uint32_t DWLCore_ClearBriskCache() {
    PrefetchManager::GetInstance()->ClearBriskCache();
    EngineState& engine = EngineState::Instance();
    std::lock_guard<std::mutex> hold(engine.Lock());
    engine.Config().clearCacheForV5 = 1;  // the server hears it with the next V5 settings
    engine.Config().v5Pending = true;
    return 1;
}
