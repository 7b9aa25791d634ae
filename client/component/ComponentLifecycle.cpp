/*
 * Turns connection and log-in events into calls on two owned objects, the accelerator thread and
 * the statistics thread. A successful log-in enables the first and starts the second; a failed one
 * is looked up in a table that gives the error to show and whether to try again later. The last
 * failure code is remembered, as it decides what a restored connection does. m_lock covers the
 * thread objects and m_timerLock the arming of timers; StopAll joins the timers before it takes
 * m_lock, because the reconnect callback needs that lock.
 */
#include "client/component/ComponentLifecycle.h"

#include <cstdlib>

#include "client/errors/K4Error.h"
#include "client/hooks/ClientLog.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"

namespace {

// The log-in failure codes: the error row shown and whether a retry is armed.
struct AuthFailureRow {
    int32_t code;
    int32_t row;
    bool retried;
};
// A code that is not listed shows kK4AuthUnknown without a retry, whereas 600 and 608 show the
// same row and do arm one.
const AuthFailureRow kAuthFailures[] = {
    {602, kK4AuthUserMismatch, false}, {603, kK4AuthOutdated, false},   {604, kK4AuthUserMismatch, false},
    {605, kK4AuthBooted, false},       {609, kK4AuthServiceDown, true}, {600, kK4AuthUnknown, true},
    {608, kK4AuthUnknown, true},
};

// Null for Started, which tells StartStatistics that there is nothing to log.
const char* StatisticsFailure(StatisticsStart why) {
    switch (why) {
    case StatisticsStart::NoAcceleratorThread: return "Failed to StartStatistics because AcceleratorThread not valid.";
    case StatisticsStart::NoProperties: return "Failed to StartStatistics because could not find PM.";
    case StatisticsStart::NoTransactions: return "Failed to StartStatistics because could not find TM.";
    case StatisticsStart::NotStarted: return "Failed to StartStatistics because StatisticsThread would not Start.";
    case StatisticsStart::Started: break;
    }
    return nullptr;
}

}  // namespace

// In Solvane mode the dialer's collector serves both the start and the enable;
// EnableAcceleratorThread makes the same choice, with AfterLogIn in place of StartUp.
ParamsCollector ComponentLifecycle::StartCollector() {
    return m_parts.IsSolvaneMode() ? ParamsCollector::Dialer : ParamsCollector::StartUp;
}

bool ComponentLifecycle::HasThread() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_thread != nullptr;
}

// Also called by EnableAcceleratorThread with m_lock already held, which is why the mutex is
// recursive. The object is created before the parameters are collected, so after a failed
// collection m_thread is set but not running, and the next call goes straight to collecting again.
void ComponentLifecycle::StartAcceleratorThread() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_stopping) return;
    if (m_thread) {
        // A thread whose parameters could not be collected is started on the next try.
        if (m_thread->IsRunning()) return;
    } else {
        ClientLog("Starting AcceleratorThread.");
        m_thread = m_parts.NewThread();
    }
    AcceleratorParams params;
    if (!m_parts.Collect(StartCollector(), params)) {
        ClientLog("Failed to start AcceleratorThread because could not collect accelerator parameters.");
        return;
    }
    // The thread's start announces the component, which lets the log-in go: the
    // machine's facts that its request carries are stored before that.
    m_parts.PublishClientInfo();
    // A late start is only logged: the thread object is kept, and the session id is passed on only
    // if the manager exists by then.
    if (!m_thread->StartWithParams(params)) ClientLog("AcceleratorThread did not start in time.");
    if (m_thread->HasManager()) m_thread->SetLocalSessionId(m_parts.LocalSessionId());
    CheckLanMode();
}

void ComponentLifecycle::EnableAcceleratorThread() {
    // Zero tells OnRasRestored that the log-in stands and that re-enabling the thread is enough.
    m_lastAuthFailure = 0;
    ClientLog("Enabling AcceleratorThread.");
    {
        // Each early return in this block also skips StartStatistics, so the statistics are
        // started here only after Enable was called.
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        if (m_stopping) return;
        // The start failed to collect its parameters: try again now.
        if (m_thread && !m_thread->IsRunning()) StartAcceleratorThread();
        if (!m_thread) {
            ClientLog("Failed to Enable AcceleratorThread because m_pAcceleratorThread == NULL.");
            return;
        }
        AcceleratorParams params;
        const ParamsCollector collector =
            m_parts.IsSolvaneMode() ? ParamsCollector::Dialer : ParamsCollector::AfterLogIn;
        // The record is collected afresh, because the one used at the start dates from before the
        // log-in.
        if (!m_parts.Collect(collector, params)) {
            ClientLog("Failed to enable AcceleratorThread because could not collect Accelerator parameters.");
            return;
        }
        m_thread->Enable(params);
    }
    StartStatistics();
}

void ComponentLifecycle::OnAuthFailed(int32_t code) {
    m_lastAuthFailure = code;
    int32_t row = kK4AuthUnknown;
    bool retried = false;
    for (const AuthFailureRow& r : kAuthFailures) {
        if (r.code == code) {
            row = r.row;
            retried = r.retried;
        }
    }
    // For example, 609 arms a retry and shows kK4AuthServiceDown, while 602 only shows its error.
    // The retry is armed first, so its delay does not depend on how long the request to the
    // thread's window takes.
    if (retried) WaitRetryAUTH();
    SetStartUpError(row);
}

int ComponentLifecycle::GetRetryPeriod() {
    namespace K = PropertyKey;
    const bool saa = m_parts.IsSAAMode();
    // Without the properties, SAA mode draws from 10 to 60 seconds, and the plain mode gets 0 for
    // both bounds, which means no retry.
    const int32_t low = m_parts.GetInt(saa ? K::kLanRetryMin : K::kRetryMin, saa ? 10 : 0);
    const int32_t high = m_parts.GetInt(saa ? K::kLanRetryMax : K::kRetryMax, saa ? 60 : 0);
    // Seeded from the clock on each call, so calls within the same second and with the same bounds
    // give the same period.
    std::srand(m_parts.Now());
    // The remainder keeps r between 0 and 32767 whatever RAND_MAX is. With bounds 10 and 60, r = 0
    // gives 10, r = 16384 gives 25 + 10 = 35, and only r = 32767 gives 60.
    const double r = double(std::rand() % 32768);
    const int result = int(r / 32767.0 * double(high - low)) + low;
    return result > 0 ? result : 0;
}

void ComponentLifecycle::WaitRetryAUTH() {
    ClientLog("CK4Component::WaitRetryAUTH() - Waiting wait period, then will re-AUTH.");
    const int seconds = GetRetryPeriod();
    if (seconds <= 0) {
        ClientLog("CK4Component::WaitRetryAUTH() - Failed to WaitRetry because nTime <= 0.");
        return;
    }
    // The pending re-AUTH happens first.
    if (m_authTimer.IsRunning()) m_authTimer.Join();
    // Taken after the join, so a long wait does not keep StopAll from setting m_stopping. Because
    // the flag is tested under this lock, a timer is either armed before StopAll stops the timers
    // or not armed at all.
    std::lock_guard<std::mutex> hold(m_timerLock);
    if (m_stopping) return;
    m_authTimer.Start(uint32_t(seconds) * 1000u, [this] {
        ClientLog("Re-AUTHing.");
        m_parts.ReAuth();
    });
}

void ComponentLifecycle::K4WaitRetryConnection() {
    ClientLog("CK4Component::K4WaitRetryConnection() - Waiting wait period, then will reconnect.");
    const int seconds = GetRetryPeriod();
    if (seconds <= 0) {
        ClientLog("CK4Component::K4WaitRetryConnection() - Failed to WaitRetry because nTime <= 0.");
        return;
    }
    std::lock_guard<std::mutex> hold(m_timerLock);
    if (m_stopping) return;
    // Unlike WaitRetryAUTH, which waits for the pending timer, this keeps the running one with its
    // original delay and drops the new request.
    if (m_reconnectTimer.IsRunning()) {
        ClientLog("CK4Component::K4WaitRetryConnection() - m_ReconnectRetryTimer is ALREADY RUNNING!");
        return;
    }
    m_reconnectTimer.Start(uint32_t(seconds) * 1000u, [this] { ReEnableAcceleratorThread(); });
}

void ComponentLifecycle::ReEnableAcceleratorThread() {
    ClientLog("Re-enabling AcceleratorThread.");
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_stopping) return;
    if (!m_thread) {
        ClientLog("Failed to re-enable AcceleratorThread because m_pAcceleratorThread == NULL.");
        return;
    }
    m_thread->ReEnable();
}

void ComponentLifecycle::OnRasRestored() {
    // Both timers are ended first, so a pending retry cannot add a second re-enable or log-in to
    // the one made below. The joins must be done without m_lock, since the reconnect callback
    // takes it.
    m_reconnectTimer.Stop();
    m_reconnectTimer.Join();
    m_authTimer.Stop();
    m_authTimer.Join();
    // A remembered failure code means the last log-in did not succeed, so a new one is requested
    // instead of enabling the thread.
    if (m_lastAuthFailure == 0) {
        ReEnableAcceleratorThread();
        StartStatistics();
    } else {
        ClientLog("Re-AUTHing.");
        m_parts.ReAuth();
    }
}

void ComponentLifecycle::OnRasLost() {
    ClientLog("Disabling AcceleratorThread.");
    bool found = false;
    void* window = WindowOrLog("Failed to Disable AcceleratorThread because m_pAcceleratorThread == NULL.", found);
    // Without a thread the statistics are left alone too; with a thread that has no window yet,
    // only the request is skipped and the statistics still stop.
    if (!found) return;
    // Sent without the lock: the accelerator thread may be busy with the user meanwhile.
    if (window) m_ask(window, ThreadRequest::Disable, 0);
    StopStatistics();
}

// The error is dropped when there is no thread or its window does not exist; it is not kept for
// later.
void ComponentLifecycle::SetStartUpError(int32_t row) {
    bool found = false;
    void* window = WindowOrLog("Failed to set StartUpError because pAcceleratorThread == NULL.", found);
    if (window) m_ask(window, ThreadRequest::StartUpError, row);
}

// Only the window handle leaves the lock, not the thread pointer, so the caller can send its
// request unlocked.
void* ComponentLifecycle::WindowOrLog(const char* missing, bool& found) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    found = m_thread != nullptr;
    if (!found) ClientLog(missing);
    return found ? m_thread->Window() : nullptr;
}

// Missing properties count as dial-up and as not allowed: an unknown connection type raises no
// error, but a LAN connection without the permission property does.
void ComponentLifecycle::CheckLanMode() {
    namespace K = PropertyKey;
    if (m_parts.GetInt(K::kConnectionType, int32_t(kConnectedDialUp)) == int32_t(kConnectedLan) &&
        !m_parts.GetBool(K::kLanModeAllowed, false))
        SetStartUpError(kK4LanModeNotAllowed);
}

void ComponentLifecycle::StopAll() {
    {
        std::lock_guard<std::mutex> hold(m_timerLock);
        m_stopping = true;
    }
    // Timer callbacks take the thread lock: join them before holding it.
    m_reconnectTimer.Stop();
    m_reconnectTimer.Join();
    m_authTimer.Stop();
    m_authTimer.Join();
    // Queue handlers hold the lock while they use the thread objects.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Comes before the accelerator thread is ended, because the statistics thread was given a raw
    // pointer to it.
    StopStatistics();
    if (!m_thread) return;
    // Moving it out leaves m_thread null, so later calls find no thread.
    std::unique_ptr<LifecycleThread> thread = std::move(m_thread);
    // A thread that never ran counts as ended, so its parameters are still saved.
    bool ended = true;
    if (thread->IsRunning()) {
        thread->Stop();
        ended = thread->Join(kThreadStopTimeoutMs);
    }
    if (!ended) {
        // Never freed under a running thread: left to the process.
        ClientLog("AcceleratorThread did not end; its parameters are not saved.");
        thread.release();
        return;
    }
    // The thread synchronised the manager's settings into its record before it ended.
    m_parts.Save(thread->GetCurrentParams());
}

void ComponentLifecycle::StartStatistics() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_stopping) return;
    // The object stays until StopStatistics removes it, so after a failed start a new attempt is
    // made only once that has run.
    if (m_statistics) {
        m_statistics->ClearOfflinePending();
        return;
    }
    ClientLog("Starting StatisticsThread.");
    // Kept even when it cannot start: a later call then only clears its flag.
    m_statistics = m_parts.NewStatistics();
    if (const char* failure = StatisticsFailure(m_statistics->Start(m_thread.get()))) ClientLog(failure);
}

void ComponentLifecycle::StopStatistics() {
    ClientLog("Stopping StatisticsThread.");
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_statistics) return;
    // Stop waits for the thread, so the object is destroyed only after its thread has ended.
    m_statistics->Stop();
    m_statistics.reset();
}

// The text is fetched under the lock, so StopAll cannot take the thread away meanwhile. Without a
// thread out keeps its old value.
bool ComponentLifecycle::GetUserExclusionText(std::string& out) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_thread) return false;
    out = m_thread->GetUserExclusionText();
    return true;
}
