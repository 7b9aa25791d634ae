// The statistics thread's view of the accelerator thread: the manager's counters
// and state and the thread's parameter record, read under their locks; the
// component's answers come through a call table.
#pragma once

#include "client/params/AcceleratorParams.h"
#include "client/stats/StatisticsSource.h"

class AcceleratorManager;

struct StatisticsComponentCalls {
    bool (*isConnectionValid)();
    bool (*isSAAMode)();
    bool (*isSolvaneMode)();
    // The client error "no connection for ASTT" with the server address as detail.
    void (*reportNoConnection)(const char* serverAddress);
    void (*log)(const char* line);
};

class ManagerStatisticsSource : public StatisticsSource {
public:
    // manager and params may be null (the thread then reports what it lacks);
    // lock guards params.
    ManagerStatisticsSource(AcceleratorManager* manager, const AcceleratorParams* params, ParamsLock* lock,
                            const StatisticsComponentCalls& calls);

    void Read(AcceleratorReadings& out) override;
    void GetPeriodTotals(ClientStatistics64& bytes, ClientTimes64& times, DownloadTotals64& downloads) override;
    void StartNewPeriods() override;
    bool EngineStatisticsChanged() override;
    bool IsConnectionValid() override;
    bool IsSAAMode() override;
    bool IsSolvaneMode() override;
    void ReportNoConnection(const std::string& serverAddress) override;
    void Log(const std::string& line) override;

private:
    AcceleratorManager* m_manager;
    const AcceleratorParams* m_params;
    ParamsLock* m_lock;
    StatisticsComponentCalls m_calls;
};
