/*
 * Gathers the figures for a usage report from two places: the published parameters and the live
 * manager. Either may be absent, and flags in the readings tell which parts were filled. The
 * period calls pass straight to the manager's counters, and the mode questions go to optional
 * callbacks.
 */
#include "client/stats/ManagerStatisticsSource.h"

#include "client/accelerator/AcceleratorManager.h"
#include "client/params/AcceleratorParams.h"

ManagerStatisticsSource::ManagerStatisticsSource(AcceleratorManager* manager, const PublishedParams* params,
                                                 const StatisticsComponentCalls& calls)
    : m_manager(manager), m_params(params), m_calls(calls) {}

void ManagerStatisticsSource::Read(AcceleratorReadings& r) {
    // Clears what an earlier read left, so that a missing source shows as defaults and not as old
    // values.
    r = AcceleratorReadings();
    // The snapshot is taken once and held for the whole block, so the settings read from it belong
    // together.
    const PublishedParams::Snapshot snapshot = m_params ? m_params->Get() : nullptr;
    if (snapshot) {
        const AcceleratorParams& p = *snapshot;
        r.hasThread = true;
        // Joins the entries with semicolons: "a" and "b" become "a;b", with none at either end.
        for (const std::string& entry : p.m_UserExclusionList)
            r.exclusionList += (r.exclusionList.empty() ? "" : ";") + entry;
        r.imageQuality = p.m_ImageQuality;
        r.bhoDisabled = p.m_BhoDisabled != 0;
        r.lspRegFailure = p.m_LspRegFailure != 0;
        r.removedPopSmtpAccel = p.m_RemovedPopSmtpAccel != 0;
        r.userPopSmtpAccel = p.m_UserPopSmtpAccel;
        r.dod = p.m_Dod != 0;
        r.clockDial = p.m_ClockDial != 0;
        r.hasManagerParams = true;
        r.adblkUserSelection = p.m_AdBlkUserSelection != 0;
        r.adblk = p.m_AdBlk != 0;
        r.briskServerEnabled = p.m_BriskServerEnabled;
        r.briskUserEnabled = p.m_BriskUserEnabled != 0;
    }
    if (!m_manager) {
        // The parameters block may have set this already; without a manager it has to read false
        // even though those fields are filled.
        r.hasManagerParams = false;
        return;
    }
    r.hasManager = true;
    ManagerCore& core = m_manager->Core();
    r.state = core.GetState();
    // The dialer's switches are the session's.
    r.dod = core.Session().dialOnDemand;
    r.clockDial = core.Session().clockDial;
    UsageCounters& counters = core.Counters();
    r.serverIp = counters.GetLastKnownIp();
    r.serverAddress = counters.GetServerName();
    r.connectionSpeed = counters.GetConnectionSpeed();
    r.toolbarState = core.Ui().GetToolbarDisplayState();
}

void ManagerStatisticsSource::GetPeriodTotals(ClientStatistics64& bytes, ClientTimes64& times,
                                              DownloadTotals64& downloads) {
    // Without a manager the caller's totals keep whatever they held, so the caller should pass
    // them in initialised.
    if (!m_manager) return;
    UsageCounters& counters = m_manager->Core().Counters();
    counters.GetAccruedStatistics(bytes, true);
    counters.GetAccruedTimes(times);
    counters.GetAccruedDownloads(downloads);
}

void ManagerStatisticsSource::StartNewPeriods() {
    if (!m_manager) return;
    UsageCounters& counters = m_manager->Core().Counters();
    // The three kinds of counters restart together, so that bytes, times and downloads cover the
    // same stretch.
    counters.StartStatisticsPeriod();
    counters.StartTimesPeriod();
    counters.StartDownloadPeriod();
}

bool ManagerStatisticsSource::EngineStatisticsChanged() {
    return m_manager && m_manager->Core().Counters().StatisticsChanged();
}
// A callback that was not supplied counts as false, here and in the two mode questions below.
bool ManagerStatisticsSource::IsConnectionValid() { return m_calls.isConnectionValid && m_calls.isConnectionValid(); }
bool ManagerStatisticsSource::IsSAAMode() { return m_calls.isSAAMode && m_calls.isSAAMode(); }
bool ManagerStatisticsSource::IsSolvaneMode() { return m_calls.isSolvaneMode && m_calls.isSolvaneMode(); }

void ManagerStatisticsSource::ReportNoConnection(const std::string& serverAddress) {
    if (m_calls.reportNoConnection) m_calls.reportNoConnection(serverAddress.c_str());
}
