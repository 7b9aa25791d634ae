// The manager's usage counters: seconds per state, the engine's byte totals
// and the download totals, each kept as a reporting period for the statistics
// thread, and the byte-tracking events that feed the download tracker.
#include "client/accelerator/AcceleratorManager.h"

// Credits whole seconds only and moves the last tick by exactly those, so the
// remainder counts toward the next update instead of being lost.
void AcceleratorManager::UpdateTimeInState() {
    std::lock_guard<std::recursive_mutex> hold(m_timeLock);
    const uint32_t now = m_system.tickCount();
    const uint32_t elapsed = now - m_lastTick;  // unsigned: a wrap of the tick count is handled
    const uint32_t seconds = elapsed / 1000;
    if (!m_timePaused) {
        if (m_accountedState == AS_Authenticated)
            m_times.onSeconds += seconds;
        else if (m_accountedState == AS_ServiceDisabled)
            m_times.offSeconds += seconds;
        else if (m_accountedState == AS_Unavailable)
            m_times.errorSeconds += seconds;
        m_lastTick += seconds * 1000;
    } else {
        m_lastTick = now;
    }
    const int32_t state = m_state;
    if (state == AS_ServiceDisabled || state == AS_Authenticated || state == AS_Unavailable) m_accountedState = state;
}

void AcceleratorManager::PauseTimeInState() {
    UpdateTimeInState();
    std::lock_guard<std::recursive_mutex> hold(m_timeLock);
    m_timePaused = true;
}

void AcceleratorManager::ResumeTimeInState() {
    UpdateTimeInState();
    std::lock_guard<std::recursive_mutex> hold(m_timeLock);
    m_timePaused = false;
}

void AcceleratorManager::GetAccruedTimes(ClientTimes64& out) {
    UpdateTimeInState();
    std::lock_guard<std::recursive_mutex> hold(m_timeLock);
    m_timesPeriod.latest = m_times;
    out = m_timesPeriod.Accrued();
}

void AcceleratorManager::StartTimesPeriod() {
    std::lock_guard<std::recursive_mutex> hold(m_timeLock);
    m_timesPeriod.StartNew();
}

bool AcceleratorManager::FetchEngineStatistics(ClientStatistics64& out, bool force) {
    std::lock_guard<std::recursive_mutex> hold(m_statsLock);
    if (!m_accelerator.IsInitialised()) return false;
    if (!force && !m_accelerator.StatisticsChanged()) return false;
    DWLCoreStatistics record;
    if (!m_accelerator.FetchStatistics(record)) return false;
    out = ClientStatistics64::FromEngineRecord(record);
    return true;
}

bool AcceleratorManager::TakeEngineTotals(bool force) {
    std::lock_guard<std::recursive_mutex> hold(m_statsLock);
    if (!FetchEngineStatistics(m_engineTotals, force)) return false;
    std::lock_guard<std::recursive_mutex> period(m_statsPeriodLock);
    m_statsPeriod.latest = m_engineTotals;
    return true;
}

void AcceleratorManager::GetAccruedStatistics(ClientStatistics64& out, bool force) {
    if (!TakeEngineTotals(force)) return;
    std::lock_guard<std::recursive_mutex> period(m_statsPeriodLock);
    out = m_statsPeriod.Accrued();
}

void AcceleratorManager::StartStatisticsPeriod() {
    std::lock_guard<std::recursive_mutex> hold(m_statsPeriodLock);
    m_statsPeriod.StartNew();
}

void AcceleratorManager::GetAccruedDownloads(DownloadTotals64& out) {
    std::lock_guard<std::recursive_mutex> hold(m_downloadPeriodLock);
    out = m_downloadPeriod.Accrued();
}

void AcceleratorManager::StartDownloadPeriod() {
    std::lock_guard<std::recursive_mutex> hold(m_downloadPeriodLock);
    m_downloadPeriod.StartNew();
}

bool AcceleratorManager::StatisticsChanged() { return m_accelerator.StatisticsChanged(); }

// ---- byte tracking

void AcceleratorManager::OnPopupBlocked(bool) { ParamsHold hold(*m_lock); }

void AcceleratorManager::OnFeatureNotice() {}

void AcceleratorManager::OnBrandNotice() {
    if (IsNotBrandMatch()) m_toolbarFlag = 0;
}

void AcceleratorManager::OnPeriodEnd() {}

void AcceleratorManager::OnActivityBegin(uint32_t tick) { m_downloadTracker.BeginActivity(tick); }

void AcceleratorManager::OnActivityBytes(uint32_t tick, uint32_t bytes) {
    ClientStatistics64 fresh;
    FetchEngineStatistics(fresh, true);  // a failed fetch leaves it at zero
    const uint32_t compressed =
        uint32_t(fresh.counters[CSC_DownstreamCompressed] - m_trackTotals.counters[CSC_DownstreamCompressed]);
    const uint32_t uncompressed =
        uint32_t(fresh.counters[CSC_DownstreamUncompressed] - m_trackTotals.counters[CSC_DownstreamUncompressed]);
    m_downloadTracker.AddActivity(tick, bytes, compressed, uncompressed);
    m_trackTotals = fresh;
}

void AcceleratorManager::OnActivityEnd(uint32_t tick, uint32_t bytes) { OnActivityBytes(tick, bytes); }

void AcceleratorManager::OnPageNotExcluded() { m_ui.ToolbarStatus(Ui::StatusEvent::PageNotExcluded); }

void AcceleratorManager::OnPageExcluded() { m_ui.ToolbarStatus(Ui::StatusEvent::PageExcluded); }

void AcceleratorManager::OnPageReport() { m_ui.ToolbarStatus(Ui::StatusEvent::PageReport); }
