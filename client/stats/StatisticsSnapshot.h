// What decides whether an ASTT report is due: the few values whose change is
// worth a report even when the engine's byte counters stood still. Portable.
#pragma once

#include <cstdint>
#include <string>

struct StatisticsSnapshot {
    // 1 in every snapshot the statistics thread takes, 0 in the initial record.
    int32_t exclusionListFlag = 0;
    std::string exclusionList;  // joined with ";"
    int32_t imageQuality = 0;
    int32_t status = 0;
    uint32_t downloadedBytesLow = 0;
    uint32_t downloadedBytesHigh = 0;
    uint32_t downloadTimeLow = 0;
    uint32_t downloadTimeHigh = 0;
    int32_t bhoDisabled = 0;
    int32_t briskStatus = 3;

    bool operator==(const StatisticsSnapshot& other) const;
    // Takes the newer record when any field differs; true when it did.
    bool UpdateIfDifferent(const StatisticsSnapshot& newer);
};
