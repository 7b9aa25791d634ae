/*
 * Compares two snapshots field by field and replaces the held one only when they differ, so one
 * call tells whether anything changed and the next comparison starts from the newer values.
 */
#include "client/stats/StatisticsSnapshot.h"

bool StatisticsSnapshot::operator==(const StatisticsSnapshot& o) const {
    return exclusionListFlag == o.exclusionListFlag && exclusionList == o.exclusionList &&
           imageQuality == o.imageQuality && status == o.status && downloadedBytesLow == o.downloadedBytesLow &&
           downloadedBytesHigh == o.downloadedBytesHigh && downloadTimeLow == o.downloadTimeLow &&
           downloadTimeHigh == o.downloadTimeHigh && bhoDisabled == o.bhoDisabled && briskStatus == o.briskStatus;
}

bool StatisticsSnapshot::UpdateIfDifferent(const StatisticsSnapshot& newer) {
    if (*this == newer) return false;
    *this = newer;
    return true;
}
