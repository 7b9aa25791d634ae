// The engine's call interface as one plain call table, so that the facade can
// be driven against a recording engine in tests. RealEngineCalls() holds the
// engine's own entries.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreConfig.h"
#include "common/engine/DWLCoreStatistics.h"

struct EngineCalls {
    uint32_t (*initialize)(const DWLCoreConfig* config);
    uint32_t (*shutdown)();
    uint32_t (*startHttpThread)();
    uint32_t (*startHttpThreadAndConnect)();
    uint32_t (*stopHttpThread)();
    uint32_t (*getHttpThreadId)(uint32_t* threadId);
    uint32_t (*getVersion)(uint32_t version[3]);
    uint32_t (*getLocalPort)(uint32_t* port);
    uint32_t (*setUserName)(const char* userName);
    uint32_t (*setPassword)(const char* password);
    uint32_t (*setServerHost)(const char* host);
    uint32_t (*setServerPort)(int32_t port);
    uint32_t (*setImageQuality)(uint32_t quality);
    uint32_t (*getImageQuality)(uint32_t* quality);
    uint32_t (*setEmailAcceleration)(uint32_t enabled);
    uint32_t (*setRequestSetting)(int32_t row, const void* value);
    uint32_t (*setBriskEnabled)(uint32_t enabled);
    uint32_t (*setBriskOptions)(const BriskOptions* options);
    uint32_t (*setV5Settings)(uint32_t first, uint32_t second);
    uint32_t (*setSolvaneParameters)(const SolvaneParameters* parameters);
    uint32_t (*beginOfflineMode)();
    uint32_t (*endOfflineMode)();
    uint32_t (*setCacheUserName)(const char* userName);
    uint32_t (*isBriskActive)(uint8_t* active);
    uint32_t (*clearBriskCache)();
    uint32_t (*getStatistics)(DWLCoreStatistics* record);
    uint32_t (*getAndClearStatisticsChanged)(uint32_t* changed);
    // A message to the engine's HTTP thread (by its id): how a mail destination reaches it.
    uint32_t (*postThreadMessage)(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
};

const EngineCalls& RealEngineCalls();
