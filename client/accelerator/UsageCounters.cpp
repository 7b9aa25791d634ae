/*
 * Keeps time, traffic and download counts that several threads share. Public methods take the lock
 * and leave the common work to UpdateTimeLocked and FetchLocked, which expect it to be held
 * already. The mutex is not recursive, so a method that holds it must not call another that locks.
 * Time is credited at each update to the state accounted until then, while engine totals feed both
 * the reporting period and, through a baseline of their own, the download tracker.
 */
#include "client/accelerator/UsageCounters.h"

namespace {

// The states whose time is counted.
const int32_t kServiceDisabled = 0;
const int32_t kAuthenticated = 3;
const int32_t kUnavailable = 6;

bool IsAccounted(int32_t state) {
    return state == kServiceDisabled || state == kAuthenticated || state == kUnavailable;
}

}  // namespace

// Time starts running here and counts as Unavailable until an update finds the manager in one of
// the accounted states.
UsageCounters::UsageCounters(Accelerator& engine, const std::atomic<int32_t>& state, uint32_t (*tickCount)())
    : m_engine(engine), m_state(state), m_tickCount(tickCount), m_lastTick(tickCount()), m_accountedState(kUnavailable) {}

// Credits whole seconds only and moves the last tick by exactly those, so the
// remainder counts toward the next update instead of being lost.
void UsageCounters::UpdateTimeLocked() {
    const uint32_t now = m_tickCount();
    const uint32_t elapsed = now - m_lastTick;  // unsigned: a wrap of the tick count is handled
    // With the last tick at 10000 and now at 12700, 2 seconds are credited and the last tick moves
    // to 12000, leaving 700 ms for the next update.
    const uint32_t seconds = elapsed / 1000;
    if (!m_timePaused) {
        if (m_accountedState == kAuthenticated)
            m_times.onSeconds += seconds;
        else if (m_accountedState == kServiceDisabled)
            m_times.offSeconds += seconds;
        else if (m_accountedState == kUnavailable)
            m_times.errorSeconds += seconds;
        m_lastTick += seconds * 1000;
    } else {
        // While paused the last tick jumps to now, so the paused time is dropped, fractions
        // included.
        m_lastTick = now;
    }
    // Read after the crediting, so the elapsed time goes to the state that was in force before. A
    // state outside the three changes nothing: its time goes on counting for the last accounted
    // one.
    const int32_t state = m_state;
    if (IsAccounted(state)) m_accountedState = state;
}

void UsageCounters::UpdateTimeInState() {
    std::lock_guard<std::mutex> hold(m_lock);
    UpdateTimeLocked();
}

void UsageCounters::PauseTimeInState() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Must come before the flag is set, so that the seconds up to the pause are still credited.
    UpdateTimeLocked();
    m_timePaused = true;
}

void UsageCounters::ResumeTimeInState() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Runs while the flag is still set, which discards the pause; clearing the flag first would
    // credit the whole pause to the current state.
    UpdateTimeLocked();
    m_timePaused = false;
}

void UsageCounters::AccountTo(int32_t state) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Lasts until an update finds the manager in an accounted state, which then takes its place.
    m_accountedState = state;
}

uint64_t UsageCounters::OnSeconds() {
    std::lock_guard<std::mutex> hold(m_lock);
    // The value as of the last update; unlike GetAccruedTimes, this does not bring the time up to
    // date.
    return m_times.onSeconds;
}

void UsageCounters::GetAccruedTimes(ClientTimes64& out) {
    std::lock_guard<std::mutex> hold(m_lock);
    UpdateTimeLocked();
    m_timesPeriod.latest = m_times;
    out = m_timesPeriod.Accrued();
}

void UsageCounters::StartTimesPeriod() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_timesPeriod.StartNew();
}

bool UsageCounters::FetchLocked(ClientStatistics64& out, bool force) {
    if (!m_engine.IsInitialised()) return false;
    // Force skips only this check; an engine that is not initialised still gives false. out is
    // written only after a successful fetch.
    if (!force && !m_engine.StatisticsChanged()) return false;
    DWLCoreStatistics record;
    if (!m_engine.FetchStatistics(record)) return false;
    out = ClientStatistics64::FromEngineRecord(record);
    return true;
}

bool UsageCounters::FetchEngineStatistics(ClientStatistics64& out, bool force) {
    std::lock_guard<std::mutex> hold(m_lock);
    return FetchLocked(out, force);
}

bool UsageCounters::TakeEngineTotals(bool force) {
    std::lock_guard<std::mutex> hold(m_lock);
    // On failure the period's latest value stays at the last totals that were taken.
    if (!FetchLocked(m_engineTotals, force)) return false;
    m_statsPeriod.latest = m_engineTotals;
    return true;
}

void UsageCounters::GetAccruedStatistics(ClientStatistics64& out, bool force) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!FetchLocked(m_engineTotals, force)) return;
    m_statsPeriod.latest = m_engineTotals;
    out = m_statsPeriod.Accrued();
}

void UsageCounters::StartStatisticsPeriod() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statsPeriod.StartNew();
}

void UsageCounters::FoldStatistics() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_statsPeriod.Fold();
}

// Takes no lock, since it reads none of the members the lock guards.
bool UsageCounters::StatisticsChanged() { return m_engine.StatisticsChanged(); }

void UsageCounters::GetAccruedDownloads(DownloadTotals64& out) {
    std::lock_guard<std::mutex> hold(m_lock);
    out = m_downloadPeriod.Accrued();
}

void UsageCounters::StartDownloadPeriod() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_downloadPeriod.StartNew();
}

void UsageCounters::OnActivityBegin(uint32_t tick) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_downloadTracker.BeginActivity(tick);
}

void UsageCounters::OnActivityBytes(uint32_t tick, uint32_t bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    ClientStatistics64 fresh;
    // Forced, because an unforced fetch returns false when nothing has changed and would leave
    // fresh at zero instead of at the current totals.
    FetchLocked(fresh, true);  // a failed fetch leaves it at zero
    const uint32_t compressed =
        uint32_t(fresh.counters[CSC_DownstreamCompressed] - m_trackTotals.counters[CSC_DownstreamCompressed]);
    const uint32_t uncompressed =
        uint32_t(fresh.counters[CSC_DownstreamUncompressed] - m_trackTotals.counters[CSC_DownstreamUncompressed]);
    m_downloadTracker.AddActivity(tick, bytes, compressed, uncompressed);
    // The tracker has its own baseline, so fetches for the reporting period do not eat into its
    // deltas. With a baseline of 5000 and a fresh total of 8000 the delta is 3000, and the next
    // one counts from 8000.
    m_trackTotals = fresh;
}

DownloadTotals64 UsageCounters::GetTrackedTotals() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_downloadTracker.GetPeriodTotals();
}

void UsageCounters::SetCompressionRatio(double ratio) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_downloadTracker.SetRatio(ratio);
}

double UsageCounters::GetCompressionRatio() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_downloadTracker.GetRatio();
}

void UsageCounters::SetServerName(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_serverName = name;
}

std::string UsageCounters::GetServerName() {
    std::lock_guard<std::mutex> hold(m_lock);
    // The copy is made under the lock, so the caller never holds a reference to a string that
    // another thread may replace.
    return m_serverName;
}

void UsageCounters::SetLastKnownIp(const std::string& ip) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastKnownIp = ip;
}

std::string UsageCounters::GetLastKnownIp() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lastKnownIp;
}

void UsageCounters::SetConnectionSpeed(double kbps) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_connectionSpeed = kbps;
}

double UsageCounters::GetConnectionSpeed() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_connectionSpeed;
}
