/*
 * Does the arithmetic on usage counters and times downloads that may overlap. The tracker keeps
 * two nesting depths, one for periods and one for activities, so that only the outermost begin and
 * end count. Byte counts are added at once, but time is added when the last overlapping activity
 * ends, so parallel downloads are not timed twice.
 */
#include "client/stats/ClientCounters.h"

#include <initializer_list>

ClientStatistics64 ClientStatistics64::FromEngineRecord(const DWLCoreStatistics& record) {
    ClientStatistics64 out;
    // Counter 0 comes from words 4 and 5, counter 9 from words 22 and 23. The enum order therefore
    // has to follow the record's layout.
    for (int k = 0; k < kCounterCount; ++k)
        out.m_counters[k] = ByteStatistics::FromWords(record.words[4 + 2 * k], record.words[5 + 2 * k]);
    return out;
}

ClientStatistics64 ClientStatistics64::Subtract(const ClientStatistics64& a, const ClientStatistics64& b) {
    ClientStatistics64 out;
    for (int k = 0; k < kCounterCount; ++k) out.m_counters[k] = a.m_counters[k] - b.m_counters[k];
    return out;
}

ClientStatistics64 ClientStatistics64::Add(const ClientStatistics64& a, const ClientStatistics64& b) {
    ClientStatistics64 out;
    for (int k = 0; k < kCounterCount; ++k) out.m_counters[k] = a.m_counters[k] + b.m_counters[k];
    return out;
}

bool ClientStatistics64::operator==(const ClientStatistics64& other) const {
    for (int k = 0; k < kCounterCount; ++k)
        if (m_counters[k] != other.m_counters[k]) return false;
    return true;
}

DownloadTotals64 DownloadTotals64::Subtract(const DownloadTotals64& a, const DownloadTotals64& b) {
    return DownloadTotals64{a.timeMs - b.timeMs, a.bytes - b.bytes, a.compressedBytes - b.compressedBytes,
                            a.uncompressedBytes - b.uncompressedBytes};
}

DownloadTotals64 DownloadTotals64::Add(const DownloadTotals64& a, const DownloadTotals64& b) {
    return DownloadTotals64{a.timeMs + b.timeMs, a.bytes + b.bytes, a.compressedBytes + b.compressedBytes,
                            a.uncompressedBytes + b.uncompressedBytes};
}

bool DownloadTracker::BeginPeriod() {
    // A nested begin only raises the depth and keeps the totals gathered so far.
    if (m_periodDepth++ != 0) return false;
    m_periodTotals.Clear();
    return true;
}

bool DownloadTracker::EndPeriod() {
    // Keeps an unmatched end from wrapping the unsigned depth.
    if (m_periodDepth == 0) return true;
    return --m_periodDepth == 0;
}

void DownloadTracker::BeginActivity(uint32_t tick) {
    if (m_activityDepth++ == 0) m_activityStart = tick;
}

void DownloadTracker::AddActivity(uint32_t tick, uint32_t bytes, uint32_t compressedDelta,
                                  uint32_t uncompressedDelta) {
    for (DownloadTotals64* totals : {&m_periodTotals, &m_windowTotals}) {
        // The window totals are last in the list, so leaving the loop skips just them.
        if (totals == &m_windowTotals && !m_windowOpen) break;
        totals->bytes += bytes;
        totals->compressedBytes += compressedDelta;
        totals->uncompressedBytes += uncompressedDelta;
    }
    if (m_activityDepth > 1) {
        --m_activityDepth;
        return;
    }
    m_activityDepth = 0;
    // Unsigned subtraction survives one wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives
    // 32.
    uint32_t elapsed = tick - m_activityStart;
    m_periodTotals.timeMs += elapsed;
    if (m_windowOpen) m_windowTotals.timeMs += elapsed;
}

void DownloadTracker::SetRatio(double value) {
    // NaN fails the comparison.
    m_ratio = value >= 1.0 ? value : 1.0;
}
