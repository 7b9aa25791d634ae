// The engine's configuration record carrying the client cache's figures, in the
// order the cache's ranges are checked. Header only.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreConfig.h"

inline DWLCoreConfig CacheConfig(int64_t low, int64_t high, int64_t maximumAge, int32_t incompleteLifetime,
                                 int32_t firstHitAge, int32_t requestsToServe, uint32_t imageQuality,
                                 int64_t interval, int64_t offlineLifetime) {
    DWLCoreConfig c;
    c.cacheLowWaterMark = low;
    c.cacheHighWaterMark = high;
    c.cacheMaxAge = maximumAge;
    c.cacheMaxLifeIncompleteEntry = incompleteLifetime;
    c.cacheMaxAgeAtFirstHit = firstHitAge;
    c.cacheMaxRequestsToServe = requestsToServe;
    c.imageQuality = imageQuality;
    c.cacheGcInterval = interval;
    c.offlineContentLifetime = offlineLifetime;
    return c;
}
