// The statistics record of DWLCore_GetStatistics: 24 words, each counter as a
// 31-bit low word followed by its high word (value = high x 2^31 + low). The
// client reads words 4 to 23.
#pragma once

#include <cstdint>

#include "common/core/ByteStatistics.h"

using DWLCoreStatistics = ByteStatisticsRecord;

// Index of each counter's low word.
enum DWLCoreStatisticsWord : uint32_t {
    DSW_ClientSideTotal = 0,
    DSW_ServerSideTotal = 2,
    DSW_FromServer = 4,
    DSW_ToServer = 6,
    DSW_ToClient = 8,
    DSW_FromClient = 10,
    DSW_UnacceleratedClient = 12,
    DSW_UnacceleratedServer = 14,
    DSW_AcceleratedOriginal = 16,
    DSW_AcceleratedCompressed = 18,
    DSW_ClientDifference = 20,
    DSW_ServerDifference = 22,
};
static_assert(sizeof(DWLCoreStatistics) == 24 * 4, "the statistics record is 24 words");
static_assert(DSW_FromServer == 2 * ByteStatistics::FromServer && DSW_ServerDifference == 2 * ByteStatistics::ServerDifference,
              "record words follow the counters");
