// The accelerator manager's usage counters: seconds per state, the engine's byte
// totals and the download totals, each kept as a reporting period for the
// statistics thread, the download tracker the byte-tracking events feed, and the
// readings of the server in use and the line speed. The accelerator thread
// writes them and the statistics thread reads them: one lock guards them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/accelerator/Accelerator.h"
#include "client/accelerator/ClientCounters.h"

class UsageCounters {
public:
    // engine: the facade the byte totals are fetched from; state: the manager's
    // state, whose time is accounted; tickCount: the system's millisecond ticks.
    UsageCounters(Accelerator& engine, const std::atomic<int32_t>& state, uint32_t (*tickCount)());
    UsageCounters(const UsageCounters&) = delete;
    UsageCounters& operator=(const UsageCounters&) = delete;

    // ---- time in state: on (Authenticated), off (ServiceDisabled), error (Unavailable)
    // Adds the whole seconds since the last update to the state being accounted,
    // which then follows the manager's state when that is one of the three.
    void UpdateTimeInState();
    void PauseTimeInState();
    void ResumeTimeInState();
    // Accounts the time from now on to this state, whatever the manager's.
    void AccountTo(int32_t state);
    uint64_t OnSeconds();
    void GetAccruedTimes(ClientTimes64& out);
    void StartTimesPeriod();

    // ---- the engine's byte totals
    // The engine's totals when they changed (or when forced); false otherwise.
    bool FetchEngineStatistics(ClientStatistics64& out, bool force);
    // The engine's totals into the latest of the period; false when they could not be had.
    bool TakeEngineTotals(bool force);
    // The period's value after taking the totals; out unchanged when they could not be had.
    void GetAccruedStatistics(ClientStatistics64& out, bool force);
    void StartStatisticsPeriod();
    // The engine shut down: its totals begin again at zero.
    void FoldStatistics();
    bool StatisticsChanged();

    // ---- downloads
    void GetAccruedDownloads(DownloadTotals64& out);
    void StartDownloadPeriod();
    void OnActivityBegin(uint32_t tick);
    // The bytes of an activity, with the tunnel's deltas since the last one.
    void OnActivityBytes(uint32_t tick, uint32_t bytes);
    // What the tracker measured in its periods.
    DownloadTotals64 GetTrackedTotals();
    void SetCompressionRatio(double ratio);
    double GetCompressionRatio();

    // ---- readings
    void SetServerName(const std::string& name);
    std::string GetServerName();
    void SetLastKnownIp(const std::string& ip);
    std::string GetLastKnownIp();
    // kbit/s, 28.8 until measured.
    void SetConnectionSpeed(double kbps);
    double GetConnectionSpeed();

private:
    void UpdateTimeLocked();
    bool FetchLocked(ClientStatistics64& out, bool force);

    Accelerator& m_engine;
    const std::atomic<int32_t>& m_state;
    uint32_t (*m_tickCount)();
    std::mutex m_lock;

    bool m_timePaused = false;
    uint32_t m_lastTick;
    int32_t m_accountedState;
    ClientTimes64 m_times;
    PeriodRecord<ClientTimes64> m_timesPeriod;

    ClientStatistics64 m_engineTotals;
    ClientStatistics64 m_trackTotals;
    PeriodRecord<ClientStatistics64> m_statsPeriod;

    PeriodRecord<DownloadTotals64> m_downloadPeriod;
    DownloadTracker m_downloadTracker;

    std::string m_serverName;
    std::string m_lastKnownIp;
    double m_connectionSpeed = 28.8;
};
