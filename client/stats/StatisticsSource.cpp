#include "client/stats/StatisticsSource.h"

int32_t AsttBriskStatus(const AcceleratorReadings& r) {
    if (!r.hasManager) return -1;
    if (!r.hasManagerParams) return 0;
    if (r.briskServerEnabled == 1) return r.briskUserEnabled ? 3 : 2;
    return r.briskUserEnabled ? 1 : 3;
}

int32_t AsttAdBlockerStatus(const AcceleratorReadings& r) {
    if (!r.hasManager || !r.hasManagerParams) return -1;
    return (r.adblkUserSelection ? 1 : 0) + (r.adblk ? 2 : 0);
}
