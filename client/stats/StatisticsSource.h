// What the statistics thread reads from the accelerator thread, its manager and
// the accelerator component. The component implements it over those; the
// thread calls it on its own thread, so every operation takes the locks its
// owner needs. Portable.
#pragma once

#include <cstdint>
#include <string>

#include "client/accelerator/ClientCounters.h"

// The values of one report that do not come from the property store.
struct AcceleratorReadings {
    // The accelerator thread and its parameter record.
    bool hasThread = false;
    std::string exclusionList;  // the user's excluded sites joined with ";", read under the parameter lock
    int32_t imageQuality = 0;
    bool bhoDisabled = false;
    bool lspRegFailure = false;
    bool removedPopSmtpAccel = false;
    int32_t userPopSmtpAccel = -1;  // "userpopsmtpaccel" as the record holds it
    bool dod = false;
    bool clockDial = false;
    // Its accelerator manager.
    bool hasManager = false;
    int32_t state = 0;
    std::string serverIp;
    std::string serverAddress;
    double connectionSpeed = 0;
    int32_t toolbarState = 0;  // 0 without a toolbar
    // The manager's own parameter record.
    bool hasManagerParams = false;
    bool adblkUserSelection = false;
    bool adblk = false;
    int32_t briskServerEnabled = 0;
    bool briskUserEnabled = false;
};

class StatisticsSource {
public:
    virtual ~StatisticsSource() = default;
    virtual void Read(AcceleratorReadings& out) = 0;
    // The manager's counters accrued since the current reporting period began.
    virtual void GetPeriodTotals(ClientStatistics64& bytes, ClientTimes64& times, DownloadTotals64& downloads) = 0;
    // A new reporting period for all three.
    virtual void StartNewPeriods() = 0;
    // The engine's changed flag, read and cleared.
    virtual bool EngineStatisticsChanged() = 0;
    virtual bool IsConnectionValid() = 0;
    virtual bool IsSAAMode() = 0;
    virtual bool IsSolvaneMode() = 0;
    // The client error "no connection for ASTT" with the server address as detail.
    virtual void ReportNoConnection(const std::string& serverAddress) = 0;
};

// The Brisk code of the report, as the manager works it out (BriskStatus);
// -1 without a manager.
int32_t AsttBriskStatus(const AcceleratorReadings& readings);
// 1 when the user's ad-blocker choice is set, plus 2 when the ad-blocker is on;
// -1 without a manager or its parameter record.
int32_t AsttAdBlockerStatus(const AcceleratorReadings& readings);
