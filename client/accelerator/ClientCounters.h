// The client's usage counters: the engine's byte totals as ten 64-bit values,
// the seconds spent on, off and in error, the download totals and the tracker
// that measures active downloads, each kept by the manager as a reporting
// period. Portable.
#pragma once

#include <cstdint>

#include "common/engine/DWLCoreStatistics.h"

// The ten byte counters; uncompressed is what the browser received, compressed
// what the tunnel carried.
enum ClientStatisticsCounter : int {
    CSC_DownstreamCompressed = 0,
    CSC_UpstreamCompressed,
    CSC_DownstreamUncompressed,
    CSC_UpstreamUncompressed,
    CSC_TextUncompressed,
    CSC_TextCompressed,
    CSC_GraphicsUncompressed,
    CSC_GraphicsCompressed,
    CSC_OtherUncompressed,
    CSC_OtherCompressed,
    CSC_Count
};

class ClientStatistics64 {
public:
    virtual ~ClientStatistics64() = default;
    // Counter k from the engine record's words 4+2k (low) and 5+2k (high).
    static ClientStatistics64 FromEngineRecord(const DWLCoreStatistics& record);
    ClientStatistics64 Add(const ClientStatistics64& other) const;
    ClientStatistics64 Subtract(const ClientStatistics64& other) const;
    bool operator==(const ClientStatistics64& other) const;

    uint64_t counters[CSC_Count] = {};
};

class ClientTimes64 {
public:
    virtual ~ClientTimes64() = default;
    ClientTimes64 Add(const ClientTimes64& other) const;
    ClientTimes64 Subtract(const ClientTimes64& other) const;
    bool operator==(const ClientTimes64& other) const;

    uint64_t onSeconds = 0;     // Authenticated
    uint64_t offSeconds = 0;    // ServiceDisabled
    uint64_t errorSeconds = 0;  // Unavailable
};

struct DownloadTotals64 {
    DownloadTotals64 Add(const DownloadTotals64& other) const;
    DownloadTotals64 Subtract(const DownloadTotals64& other) const;
    void Clear() { *this = DownloadTotals64(); }
    bool operator==(const DownloadTotals64& other) const;

    uint64_t timeMs = 0;
    uint64_t bytes = 0;
    uint64_t compressedBytes = 0;
    uint64_t uncompressedBytes = 0;
};

// Start, latest and carried totals of one kind. The period's value is
// latest + carried - start; folding keeps that value across an engine restart,
// whose own counters begin again at zero.
template <class Totals>
struct PeriodRecord {
    Totals start;
    Totals latest;
    Totals carried;

    Totals Accrued() const { return latest.Add(carried).Subtract(start); }
    void StartNew() {
        start = latest;
        carried = Totals();
    }
    void Fold() {
        carried = Accrued();
        start = Totals();
        latest = Totals();
    }
};

// Measures the periods in which the browser downloads: nested begin and end of
// periods and of activities, the bytes and tunnel deltas added meanwhile.
class DownloadTracker {
public:
    bool BeginPeriod();
    bool EndPeriod();
    void BeginActivity(uint32_t tick);
    void AddActivity(uint32_t tick, uint32_t bytes, uint32_t compressedDelta, uint32_t uncompressedDelta);
    // Never below 1.0 (a value that is not a number gives 1.0).
    void SetRatio(double value);
    double GetRatio() const { return m_ratio; }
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
