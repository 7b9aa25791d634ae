// The statistics thread's view of the accelerator thread: the manager's counters
// and state, read under their locks, and the record in force as last published
// (a copy that the manager's changes leave alone); the component's answers come
// through a call table.
#pragma once

#include "client/params/PublishedParams.h"
#include "client/stats/StatisticsSource.h"

class AcceleratorManager;

struct StatisticsComponentCalls {
    bool (*isConnectionValid)();
    bool (*isSAAMode)();
    bool (*isSolvaneMode)();
    // The client error "no connection for ASTT" with the server address as detail.
    void (*reportNoConnection)(const char* serverAddress);
};

class ManagerStatisticsSource : public StatisticsSource {
public:
    // manager and params may be null (the thread then reports what it lacks).
    ManagerStatisticsSource(AcceleratorManager* manager, const PublishedParams* params,
                            const StatisticsComponentCalls& calls);

    void Read(AcceleratorReadings& out) override;
    void GetPeriodTotals(ClientStatistics64& bytes, ClientTimes64& times, DownloadTotals64& downloads) override;
    void StartNewPeriods() override;
    bool EngineStatisticsChanged() override;
    bool IsConnectionValid() override;
    bool IsSAAMode() override;
    bool IsSolvaneMode() override;
    void ReportNoConnection(const std::string& serverAddress) override;

private:
    AcceleratorManager* m_manager;
    const PublishedParams* m_params;
    StatisticsComponentCalls m_calls;
};
