/*
 * Derives two report codes from readings already taken, testing the presence flags first because
 * the fields behind them may otherwise hold only their defaults.
 */
#include "client/stats/StatisticsSource.h"

#include "client/accelerator/FeatureStatus.h"

int32_t AsttBriskStatus(const AcceleratorReadings& r) {
    if (!r.hasManager) return -1;
    if (!r.hasManagerParams) return BS_NoRecord;
    return ComputeBriskStatus(r.briskServerEnabled, r.briskUserEnabled);
}

int32_t AsttAdBlockerStatus(const AcceleratorReadings& r) {
    if (!r.hasManager || !r.hasManagerParams) return -1;
    return ComputePopupBlockerStatus(r.adblk, r.adblkUserSelection);
}
