// The manager's reaction to the engine's events, the report of an error row,
// and failover along the server list.
#include <windows.h>

#include "client/accelerator/AcceleratorManager.h"
#include "client/utils/K4Lists.h"

bool DispatchEngineMessage(AcceleratorEvents* events, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_DWL_CONNECTED:
    case WM_DWL_AUTHENTICATED:
    case WM_DWL_DISCONNECTED:
    case WM_DWL_ACTIVITY:
    case WM_DWL_ERROR:
    case WM_DWL_THREAD_ENDED:
    case WM_DWL_CONNECTING:
    case WM_DWL_MAIL_DESTINATION:
    case WM_DWL_PCONF_ACCEPTED:
    case WM_K4_MAIL_INSTALL_ENDED:
        break;
    default:
        return false;
    }
    if (!events) return true;
    switch (message) {
    case WM_DWL_CONNECTED: events->OnConnected(); break;
    case WM_DWL_AUTHENTICATED: events->OnAuthenticated(); break;
    case WM_DWL_DISCONNECTED: events->OnDisconnected(uint32_t(wParam), lParam); break;
    case WM_DWL_ACTIVITY: events->OnActivity(); break;
    case WM_DWL_ERROR: events->OnError(uint32_t(wParam)); break;
    case WM_DWL_THREAD_ENDED: events->OnShuttingDown(); break;
    case WM_DWL_CONNECTING: events->OnConnecting(uint32_t(wParam)); break;
    case WM_DWL_MAIL_DESTINATION: events->OnMailDestination(wParam, uint32_t(lParam)); break;
    case WM_DWL_PCONF_ACCEPTED: events->OnBriskEnabled(); break;
    case WM_K4_MAIL_INSTALL_ENDED: events->OnMailInstallEnded(); break;
    }
    return true;
}

void AcceleratorManager::OnConnected() {
    Log("<DWLCORE> Connection Established.");
    Transition(AS_Connected, "got connection established signal from core");
}

void AcceleratorManager::OnAuthenticated() {
    Log("<DWLCORE> Authenticated.");
    Transition(AS_Authenticated, "got authenticated signal from core");
}

void AcceleratorManager::OnDisconnected(uint32_t reason, intptr_t) {
    Log("<DWLCORE> Disconnected.");
    if (reason == DR_UpstreamProxy) {
        Transition(AS_Disconnected, "upstream proxy not responding");
    } else if (reason == DR_ConcurrentUsage) {
        Transition(AS_ServiceDisabled, "concurrent usage");
    } else {
        Log("<DWLCORE> OnDisconnected() called with unknown packet type.");
        Transition(AS_Disconnected, "may be a normal shutdown or unknown packet");
    }
    ReportError(K4Error(int32_t(reason)));
}

void AcceleratorManager::OnActivity() { m_ui.PulseNeedles(); }

void AcceleratorManager::OnError(uint32_t row) { ReportError(K4Error(int32_t(row))); }

void AcceleratorManager::OnRateExceeded() { ReportError(K4Error(kK4MaxRate)); }

void AcceleratorManager::OnShuttingDown() {
    Log("<DWLCORE> Shutting down.");
    if (GetState() == AS_Shutdown) PostQuitMessage(0);
    std::lock_guard<std::recursive_mutex> hold(m_statsPeriodLock);
    m_statsPeriod.Fold();
}

void AcceleratorManager::OnConnecting(uint32_t networkAddress) {
    std::string dotted;
    K4Utils::FormatIPv4(dotted, networkAddress);
    if (m_state == AS_Authenticated && m_lastError.GetRow() != kK4IdleDisconnect) {
        // The engine reconnects on its own.
        RecordError(K4Error(kK4CoreRetry), dotted.c_str());
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(m_serverNameLock);
        m_lastKnownIp = dotted;
    }
    Log("<DWLCORE> Connecting to: " + dotted);
}

void AcceleratorManager::OnMailDestination(uintptr_t ports, uint32_t address) {
    m_accelerator.PostMailDestination(uint32_t(ports), address);
}

void AcceleratorManager::OnBriskEnabled() {
    if (!m_errorCleared) m_ui.OnErrorCleared();
    m_errorCleared = true;
}

void AcceleratorManager::ReportError(K4Error error) {
    const int32_t row = error.GetRow();
    if (row == kK4NoError) return;
    if (row == kK4BriskTurnedOff) {
        const int32_t last = m_lastError.GetRow();
        if (GetBriskStatus() != BS_On || last == kK4BriskNoSpace || last == kK4BriskSocketFailed) {
            m_lastError = error;
            return;
        }
    }
    const K4Error previous = m_lastError;
    m_lastError = error;
    TakeEngineTotals(true);
    switch (row) {
    case kK4InvalidUserOrPassword:
        if (m_accelerator.IsInitialised()) ShutdownCore("Invalid Auth");
        break;
    case kK4ServerUnreachable:
        if (!m_component.IsConnectionValid()) {
            Log(error.ToString(), ", however, there is no dialup connection so error will not be reported...will "
                                  "wait and retry connection later.");
            return;
        }
        break;
    case kK4BriskConfigFailed:
    case kK4BriskCacheInitFailed:
        LogError(error);
        break;
    case kK4BriskNoSpace:
    case kK4BriskSocketFailed:
        LogError(error);
        if (GetBriskStatus() == BS_On) m_accelerator.SetBriskEnabled(false);
        break;
    default:
        break;
    }
    RecordError(error, nullptr);
    m_component.NotifyError(row);
    if (row == kK4BriskTurnedOff) {
        LogError(error);
        if (m_briskNotice) {
            m_ui.SetError(row, std::string());
            m_briskNotice = false;
        }
        return;
    }
    if (row != previous.GetRow())
        m_ui.SetError(row, row == kK4DatabaseCreateFailed ? m_accelerator.GetObjectStorePath() : std::string());
    // A rate notice does not replace the current error.
    if (row == kK4MaxRate) m_lastError = previous;
}

void AcceleratorManager::LogError(const K4Error& error) {
    Log(error.ToString());
    m_errorCleared = false;
    m_ui.OnErrorReported(error.GetRow());
}

void AcceleratorManager::RecordError(const K4Error& error, const char* value) {
    const std::string text = value ? value : "";
    if (m_component.IsSAAMode() && (!m_component.IsConnectionValid() || !IsDnsReachable())) {
        Log(error.ToString(), text);
        return;
    }
    ClientErrorReport report;
    report.transcode = error.GetSource() ? error.GetSource() : "";
    report.errnum = error.GetCode();
    report.errmsg = error.GetText() ? error.GetText() : "";
    report.url = GetCurrentServerName();
    report.ip = m_lastKnownIp;
    report.accelserv = m_lastKnownIp;
    report.port = int32_t(GetCurrentServerPort());
    m_component.ReportClientError(report);
    Log(error.ToString(), text);
}

// ---- the server list

// The entry at the position (the first one when the position was never set);
// an empty entry at the end of the list or without a record.
ProxyAddress AcceleratorManager::CurrentServer() {
    if (!m_params) return ProxyAddress();
    ParamsHold hold(*m_lock);
    if (!m_serverIteratorSet) {
        m_currentServer = 0;
        m_serverIteratorSet = true;
    }
    const auto& list = m_params->m_ProxyAddresses;
    return m_currentServer < list.size() ? list[m_currentServer] : ProxyAddress();
}

std::string AcceleratorManager::GetCurrentServerName() { return CurrentServer().host; }

uint32_t AcceleratorManager::GetCurrentServerPort() { return CurrentServer().port; }

void AcceleratorManager::UpdateCurrentServerName() {
    std::string name = GetCurrentServerName();
    std::lock_guard<std::recursive_mutex> hold(m_serverNameLock);
    m_serverName = name;
}

std::string AcceleratorManager::GetServerNameText() {
    std::lock_guard<std::recursive_mutex> hold(m_serverNameLock);
    return m_serverName;
}

std::string AcceleratorManager::GetLastKnownIp() {
    std::lock_guard<std::recursive_mutex> hold(m_serverNameLock);
    return m_lastKnownIp;
}

void AcceleratorManager::RewindServerList() {
    if (!m_params) return;
    ParamsHold hold(*m_lock);
    m_currentServer = 0;
    m_serverIteratorSet = true;
    UpdateCurrentServerName();
}

bool AcceleratorManager::FailoverToNextServer() {
    if (!m_params) return false;
    ParamsHold hold(*m_lock);
    CurrentServer();  // places the position on the first entry when it was never set
    const size_t count = m_params->m_ProxyAddresses.size();
    if (m_lastError.GetRow() == kK4NoError || m_currentServer >= count) return false;
    ++m_currentServer;
    UpdateCurrentServerName();
    if (m_currentServer >= count) {
        RecordError(K4Error(kK4AllServersFailed), nullptr);
        return Transition(AS_Unavailable, "All QZ servers tried");
    }
    m_lastError = K4Error(kK4NoError);
    m_accelerator.Stop();
    RecordError(K4Error(kK4FailingOver), nullptr);
    return Enable();
}
