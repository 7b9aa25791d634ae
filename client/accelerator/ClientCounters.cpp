/*
 * Does the arithmetic behind the usage counters and measures download activity. Add and Subtract
 * return new totals and leave their operands alone, which lets PeriodRecord combine them into a
 * period's value. DownloadTracker counts nested periods and activities: bytes are added on every
 * report, but time only when the outermost activity ends.
 */
#include "client/accelerator/ClientCounters.h"

#include "common/core/ByteStatistics.h"

ClientStatistics64 ClientStatistics64::FromEngineRecord(const DWLCoreStatistics& record) {
    ClientStatistics64 out;
    // Each counter takes two neighbouring 32-bit words, low first: k = 2 reads words 8 and 9, and
    // the last, k = 9, reads 22 and 23. A low word of 5 with a high word of 1 gives 4294967301.
    for (int k = 0; k < CSC_Count; ++k)
        out.counters[k] = ByteStatistics::FromWords(record.words[4 + 2 * k], record.words[5 + 2 * k]);
    return out;
}

ClientStatistics64 ClientStatistics64::Add(const ClientStatistics64& other) const {
    ClientStatistics64 out;
    for (int k = 0; k < CSC_Count; ++k) out.counters[k] = counters[k] + other.counters[k];
    return out;
}

ClientStatistics64 ClientStatistics64::Subtract(const ClientStatistics64& other) const {
    ClientStatistics64 out;
    // The values are unsigned, so subtracting a larger one wraps: 3 - 5 gives 2^64 - 2.
    for (int k = 0; k < CSC_Count; ++k) out.counters[k] = counters[k] - other.counters[k];
    return out;
}

bool ClientStatistics64::operator==(const ClientStatistics64& other) const {
    for (int k = 0; k < CSC_Count; ++k)
        if (counters[k] != other.counters[k]) return false;
    return true;
}

ClientTimes64 ClientTimes64::Add(const ClientTimes64& o) const {
    ClientTimes64 out;
    out.onSeconds = onSeconds + o.onSeconds;
    out.offSeconds = offSeconds + o.offSeconds;
    out.errorSeconds = errorSeconds + o.errorSeconds;
    return out;
}

ClientTimes64 ClientTimes64::Subtract(const ClientTimes64& o) const {
    ClientTimes64 out;
    out.onSeconds = onSeconds - o.onSeconds;
    out.offSeconds = offSeconds - o.offSeconds;
    out.errorSeconds = errorSeconds - o.errorSeconds;
    return out;
}

bool ClientTimes64::operator==(const ClientTimes64& o) const {
    return onSeconds == o.onSeconds && offSeconds == o.offSeconds && errorSeconds == o.errorSeconds;
}

DownloadTotals64 DownloadTotals64::Add(const DownloadTotals64& o) const {
    DownloadTotals64 out;
    out.timeMs = timeMs + o.timeMs;
    out.bytes = bytes + o.bytes;
    out.compressedBytes = compressedBytes + o.compressedBytes;
    out.uncompressedBytes = uncompressedBytes + o.uncompressedBytes;
    return out;
}

DownloadTotals64 DownloadTotals64::Subtract(const DownloadTotals64& o) const {
    DownloadTotals64 out;
    out.timeMs = timeMs - o.timeMs;
    out.bytes = bytes - o.bytes;
    out.compressedBytes = compressedBytes - o.compressedBytes;
    out.uncompressedBytes = uncompressedBytes - o.uncompressedBytes;
    return out;
}

bool DownloadTotals64::operator==(const DownloadTotals64& o) const {
    return timeMs == o.timeMs && bytes == o.bytes && compressedBytes == o.compressedBytes &&
           uncompressedBytes == o.uncompressedBytes;
}

bool DownloadTracker::BeginPeriod() {
    // Only the outermost begin clears the totals and returns true; a nested one just deepens the
    // count.
    if (m_periodDepth++ != 0) return false;
    m_periodTotals.Clear();
    return true;
}

bool DownloadTracker::EndPeriod() {
    // An end without a begin returns true and leaves the depth at 0, where a decrement would wrap
    // it to a huge count.
    if (m_periodDepth == 0) return true;
    return --m_periodDepth == 0;
}

void DownloadTracker::BeginActivity(uint32_t tick) {
    // Nested activities keep the first start, so overlapping downloads are timed once.
    if (m_activityDepth++ == 0) m_activityStart = tick;
}

void DownloadTracker::AddActivity(uint32_t tick, uint32_t bytes, uint32_t compressedDelta, uint32_t uncompressedDelta) {
    DownloadTotals64 added;
    added.bytes = bytes;
    added.compressedBytes = compressedDelta;
    added.uncompressedBytes = uncompressedDelta;
    m_periodTotals = m_periodTotals.Add(added);
    if (m_windowOpen) m_windowTotals = m_windowTotals.Add(added);
    // Each call also closes one activity. At depth 2 the bytes are already counted, the depth
    // drops to 1 and the time waits for the last one.
    if (m_activityDepth > 1) {
        --m_activityDepth;
        return;
    }
    m_activityDepth = 0;
    // With a start of 0xFFFFFFF0 and a tick of 0x10 the difference is still 32.
    const uint32_t elapsed = tick - m_activityStart;  // wraps with the tick count
    m_periodTotals.timeMs += elapsed;
    if (m_windowOpen) m_windowTotals.timeMs += elapsed;
}

void DownloadTracker::SetRatio(double value) { m_ratio = value >= 1.0 ? value : 1.0; }
