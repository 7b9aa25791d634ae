// The manager's engine events (each handled the plain way or its mode's), the
// error record, and its position in the server list.
#include "client/accelerator/AcceleratorManager.h"
#include "client/hooks/ClientLog.h"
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
    case WM_K4_EXCLUSIONS_ASKED:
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
    case WM_K4_EXCLUSIONS_ASKED: events->OnExclusionsAsked(); break;
    }
    return true;
}

// Each event's plain handling, which the mode runs or replaces.

void AcceleratorManager::OnConnected() {
    m_mode->OnEngineEvent(EngineEvent::Connected, 0, [this] {
        ClientLog("<DWLCORE> Connection Established.");
        Transition(AS_Connected, "got connection established signal from core");
    });
}

void AcceleratorManager::OnAuthenticated() {
    m_mode->OnEngineEvent(EngineEvent::Authenticated, 0, [this] {
        ClientLog("<DWLCORE> Authenticated.");
        Transition(AS_Authenticated, "got authenticated signal from core");
    });
}

void AcceleratorManager::OnDisconnected(uint32_t reason, intptr_t) {
    m_mode->OnEngineEvent(EngineEvent::Disconnected, reason, [this, reason] {
        ClientLog("<DWLCORE> Disconnected.");
        if (reason == DR_UpstreamProxy) {
            Transition(AS_Disconnected, "upstream proxy not responding");
        } else if (reason == DR_ConcurrentUsage) {
            Transition(AS_ServiceDisabled, "concurrent usage");
        } else {
            ClientLog("<DWLCORE> OnDisconnected() called with unknown packet type.");
            Transition(AS_Disconnected, "may be a normal shutdown or unknown packet");
        }
        ReportError(K4Error(int32_t(reason)));
    });
}

void AcceleratorManager::OnActivity() {
    m_mode->OnEngineEvent(EngineEvent::Activity, 0, [this] { m_ui.PulseNeedles(); });
}

void AcceleratorManager::OnError(uint32_t row) {
    m_mode->OnEngineEvent(EngineEvent::Error, row, [this, row] { ReportError(K4Error(int32_t(row))); });
}

void AcceleratorManager::OnRateExceeded() {
    m_mode->OnEngineEvent(EngineEvent::RateExceeded, kK4MaxRate, [this] { ReportError(K4Error(kK4MaxRate)); });
}

void AcceleratorManager::OnShuttingDown() {
    m_mode->OnEngineEvent(EngineEvent::ShuttingDown, 0, [this] {
        ClientLog("<DWLCORE> Shutting down.");
        if (GetState() == AS_Shutdown) m_system.quitLoop(0);
        m_counters.FoldStatistics();
    });
}

void AcceleratorManager::OnConnecting(uint32_t networkAddress) {
    m_mode->OnEngineEvent(EngineEvent::Connecting, networkAddress, [this, networkAddress] {
        std::string dotted;
        K4Utils::FormatIPv4(dotted, networkAddress);
        if (m_state == AS_Authenticated && m_lastError.GetRow() != kK4IdleDisconnect) {
            // The engine reconnects on its own.
            RecordError(K4Error(kK4CoreRetry), dotted.c_str());
            return;
        }
        m_counters.SetLastKnownIp(dotted);
        ClientLog("<DWLCORE> Connecting to: " + dotted);
    });
}

void AcceleratorManager::OnMailDestination(uintptr_t ports, uint32_t address) {
    m_mode->OnEngineEvent(EngineEvent::MailDestination, 0, [this, ports, address] {
        m_accelerator.PostMailDestination(uint32_t(ports), address);
    });
}

void AcceleratorManager::OnBriskEnabled() {
    m_mode->OnEngineEvent(EngineEvent::BriskEnabled, 0, [this] {
        if (!m_errorCleared) m_ui.OnErrorCleared();
        m_errorCleared = true;
    });
}

void AcceleratorManager::ShowReportedError(int32_t row, int32_t previous) {
    if (row != previous)
        m_ui.SetError(row, row == kK4DatabaseCreateFailed ? m_accelerator.GetObjectStorePath() : std::string());
    // A rate notice does not replace the current error.
    if (row == kK4MaxRate) m_lastError = K4Error(previous);
}

void AcceleratorManager::LogError(const K4Error& error) {
    ClientLog(error.ToString());
    m_errorCleared = false;
    m_ui.OnErrorReported(error.GetRow());
}

void AcceleratorManager::TakeBriskTrouble(int32_t row) {
    switch (row) {
    case kK4BriskConfigFailed:
    case kK4BriskCacheInitFailed:
        LogError(K4Error(row));
        break;
    case kK4BriskNoSpace:
    case kK4BriskSocketFailed:
        LogError(K4Error(row));
        if (GetBriskStatus() == BS_On) m_accelerator.SetBriskEnabled(false);
        break;
    default:
        break;
    }
}

void AcceleratorManager::RecordError(const K4Error& error, const char* value) {
    const std::string text = value ? value : "";
    if (m_component.IsSAAMode() && (!m_component.IsConnectionValid() || !IsDnsReachable())) {
        ClientLog(error.ToString(), text);
        return;
    }
    ClientErrorReport report;
    report.transcode = error.GetSource() ? error.GetSource() : "";
    report.errnum = error.GetCode();
    report.errmsg = error.GetText() ? error.GetText() : "";
    report.url = GetCurrentServerName();
    report.ip = m_counters.GetLastKnownIp();
    report.accelserv = report.ip;
    report.port = int32_t(GetCurrentServerPort());
    m_component.ReportClientError(report);
    ClientLog(error.ToString(), text);
}

// ---- the server list

// The entry at the position (the first one when the position was never set);
// an empty entry at the end of the list or without a record.
ProxyAddress AcceleratorManager::CurrentServer() {
    if (!m_params) return ProxyAddress();
    if (!m_serverIteratorSet) {
        m_currentServer = 0;
        m_serverIteratorSet = true;
    }
    const auto& list = m_params->m_ProxyAddresses;
    return m_currentServer < list.size() ? list[m_currentServer] : ProxyAddress();
}

std::string AcceleratorManager::GetCurrentServerName() { return CurrentServer().host; }

uint32_t AcceleratorManager::GetCurrentServerPort() { return CurrentServer().port; }

void AcceleratorManager::UpdateCurrentServerName() { m_counters.SetServerName(GetCurrentServerName()); }

void AcceleratorManager::RewindServerList() {
    if (!m_params) return;
    m_currentServer = 0;
    m_serverIteratorSet = true;
    UpdateCurrentServerName();
}

bool AcceleratorManager::HasNextServer() {
    if (!m_params) return false;
    CurrentServer();  // places the position on the first entry when it was never set
    return m_currentServer < m_params->m_ProxyAddresses.size();
}

void AcceleratorManager::AdvanceServer() {
    ++m_currentServer;
    UpdateCurrentServerName();
}
