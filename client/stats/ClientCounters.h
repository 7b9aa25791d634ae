// The client's usage counters: the accelerator's byte counters by content class,
// the seconds spent on, off and in error, and the totals of download periods.
// The accelerator manager keeps them per reporting period and the statistics
// thread reports them. Portable.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreStatistics.h"

// Byte counters; uncompressed is what the browser received, compressed what the
// tunnel carried.
class ClientStatistics64 {
public:
    enum Counter {
        DownstreamCompressed,
        UpstreamCompressed,
        DownstreamUncompressed,
        UpstreamUncompressed,
        TextUncompressed,
        TextCompressed,
        GraphicsUncompressed,
        GraphicsCompressed,
        OtherUncompressed,
        OtherCompressed,
        kCounterCount
    };

    ClientStatistics64() = default;
    virtual ~ClientStatistics64() = default;
    ClientStatistics64(const ClientStatistics64&) = default;
    ClientStatistics64& operator=(const ClientStatistics64&) = default;

    // Counter k from the engine record's two-word pair at word 4 + 2k (words 0 to 3 unused).
    static ClientStatistics64 FromEngineRecord(const DWLCoreStatistics& record);
    // Field by field, wrapping.
    static ClientStatistics64 Subtract(const ClientStatistics64& a, const ClientStatistics64& b);
    static ClientStatistics64 Add(const ClientStatistics64& a, const ClientStatistics64& b);

    uint64_t Get(Counter c) const { return m_counters[c]; }
    void Set(Counter c, uint64_t value) { m_counters[c] = value; }
    bool operator==(const ClientStatistics64& other) const;

private:
    uint64_t m_counters[kCounterCount] = {};
};

class ClientTimes64 {
public:
    ClientTimes64() = default;
    virtual ~ClientTimes64() = default;
    ClientTimes64(const ClientTimes64&) = default;
    ClientTimes64& operator=(const ClientTimes64&) = default;

    uint64_t onSeconds = 0;
    uint64_t offSeconds = 0;
    uint64_t errorSeconds = 0;
};

struct DownloadTotals64 {
    uint64_t timeMs = 0;
    uint64_t bytes = 0;
    uint64_t compressedBytes = 0;
    uint64_t uncompressedBytes = 0;

    void Clear() { *this = DownloadTotals64(); }
    static DownloadTotals64 Subtract(const DownloadTotals64& a, const DownloadTotals64& b);
    static DownloadTotals64 Add(const DownloadTotals64& a, const DownloadTotals64& b);
};

// Measures active download periods (nested begin/end) and the activity inside them.
class DownloadTracker {
public:
    // True when this began the outermost period (its totals were cleared).
    bool BeginPeriod();
    // True when this ended the outermost period; also true when none was open.
    bool EndPeriod();
    void BeginActivity(uint32_t tick);
    void AddActivity(uint32_t tick, uint32_t bytes, uint32_t compressedDelta, uint32_t uncompressedDelta);
    // Never below 1.0 (a value that is not a number gives 1.0).
    void SetRatio(double value);
    double GetRatio() const { return m_ratio; }
    // While open, additions also go to the window totals.
    void SetWindowOpen(bool open) { m_windowOpen = open; }
    const DownloadTotals64& GetWindowTotals() const { return m_windowTotals; }
    const DownloadTotals64& GetPeriodTotals() const { return m_periodTotals; }

private:
    uint32_t m_periodDepth = 0;
    DownloadTotals64 m_periodTotals;
    uint32_t m_activityDepth = 0;
    uint32_t m_activityStart = 0;
    DownloadTotals64 m_windowTotals;
    double m_ratio = 1.0;
    bool m_windowOpen = false;
};
