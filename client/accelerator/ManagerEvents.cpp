// The manager's three channels, each carried out in one place: the engine's
// events, the accelerator component's requests and the user interface's.
#include "client/accelerator/AcceleratorManager.h"
#include "client/accelerator/ScopeLog.h"
#include "client/hooks/ClientLog.h"
#include "client/utils/K4Lists.h"

// The mode takes the tunnel's and the log-in's reports its own way and errors
// by its own rules; its log may bracket an event.
void AcceleratorManager::OnEngineEvent(const EngineEvent& event) {
    // The owner is settled before anything else: a kind that is nobody's is dropped and the
    // dialer's go to the mode, and both return here, so neither opens the log bracket nor reaches
    // the second switch.
    switch (WhoseIs(event.kind)) {
    case EngineEvent::Nobody: return;
    case EngineEvent::Dialer: m_mode->OnDialerRequest(event.kind); return;
    case EngineEvent::Manager: break;
    }
    // Null stands for no bracket. The object lives until the function returns, so it spans
    // whichever handler runs below.
    ScopeLog scope(m_mode->EventScope(event.kind));
    // With no default label, a compiler that checks switches over enumerations can point out a
    // kind added later and left without a case.
    switch (event.kind) {
    case EngineEvent::Connected: m_mode->OnConnected(); break;
    case EngineEvent::Authenticated: m_mode->Operations().OnAuthenticated(); break;
    case EngineEvent::Disconnected: OnDisconnected(uint32_t(event.wParam)); break;
    case EngineEvent::Activity: m_core.Ui().PulseNeedles(); break;
    case EngineEvent::Error: m_mode->Operations().ReportError(K4Error(int32_t(event.wParam))); break;
    // This event's own values are not read: the fixed row kK4MaxRate stands in for them, and from
    // there it takes the same path as Error.
    case EngineEvent::RateExceeded: m_mode->Operations().ReportError(K4Error(kK4MaxRate)); break;
    case EngineEvent::ShuttingDown: OnShuttingDown(); break;
    case EngineEvent::Connecting: OnConnecting(uint32_t(event.wParam)); break;
    case EngineEvent::MailDestination:
        m_core.Engine().PostMailDestination(uint32_t(event.wParam), uint32_t(event.lParam));
        break;
    case EngineEvent::BriskEnabled: m_core.ClearShownError(); break;
    // An installer that outlasts the wait leaves its outcome at InstallOutcome::Pending until this
    // notice.
    case EngineEvent::MailInstallEnded: m_core.Settings().OnMailInstallEnded(); break;
    // Not the manager's: taken above.
    case EngineEvent::DialRequest:
    case EngineEvent::TokenRequest:
    case EngineEvent::ServerText1:
    case EngineEvent::ServerText2:
    case EngineEvent::UpdateUrl:
    case EngineEvent::TunnelLost:
    case EngineEvent::LineFast:
    case EngineEvent::LineSlow: break;
    }
}

// The value is read for StartUpError alone, as the row to report. Enable and ReEnable share one
// path and differ in the flag, true asking for automatic connection.
void AcceleratorManager::OnThreadRequest(ThreadRequest request, int32_t value) {
    switch (request) {
    case ThreadRequest::Enable: ExternalEnable(false); break;
    case ThreadRequest::ReEnable: ExternalEnable(true); break;
    case ThreadRequest::Stop: ExternalShutdown(); break;
    case ThreadRequest::StartUpError: ReportStartUpError(value); break;
    case ThreadRequest::Disable: ExternalDisable(); break;
    case ThreadRequest::ExclusionsAsked: m_core.UpdateProxyExclusions(); break;
    }
}

// Three commands answer with their outcome, 1 for success and 0 for failure: clearing the cache,
// e-mail acceleration and dial on demand. For the others 0 says nothing about success.
int AcceleratorManager::HandleRequest(const Ui::Request& request) {
    using Ui::Command;
    SettingsInForce& settings = m_core.Settings();
    switch (request.command) {
    case Command::Enable: UserEnable(); return 0;
    case Command::Disable: UserDisable(); return 0;
    case Command::ReShowLastError: ReShowLastError(); return 0;
    case Command::ShowPage: m_pages.Show(request.page); return 0;
    case Command::OpenUrl: m_pages.Open(request.text); return 0;
    case Command::ApplySettings: ApplySettings(); return 0;
    case Command::ClearBriskCache: return settings.ClearBriskCache() ? 1 : 0;
    case Command::SetEmailAcceleration: return settings.SetEmailAcceleration(request.value) ? 1 : 0;
    case Command::SystemSettingChange: settings.ApplyBriskOptions(); return 0;
    case Command::EnableDialOnDemand: return m_mode->Operations().EnableDialOnDemand() ? 1 : 0;
    default: return 0;  // the user interface's own
    }
}

// ---- the plain handling of the engine's reports

void AcceleratorManager::OnDisconnected(uint32_t reason) {
    ClientLog("<DWLCORE> Disconnected.");
    if (reason == DR_UpstreamProxy) {
        m_core.Transition(AS_Disconnected, "upstream proxy not responding");
    } else if (reason == DR_ConcurrentUsage) {
        m_core.Transition(AS_ServiceDisabled, "concurrent usage");
    } else {
        ClientLog("<DWLCORE> OnDisconnected() called with unknown packet type.");
        m_core.Transition(AS_Disconnected, "may be a normal shutdown or unknown packet");
    }
    // The reason serves twice, choosing the state above and then naming the error row. The move
    // comes first, so the mode's error handling sees the new state; its answer is not looked at,
    // so a refused move still has its error reported.
    m_mode->Operations().ReportError(K4Error(int32_t(reason)));
}

void AcceleratorManager::OnShuttingDown() {
    ClientLog("<DWLCORE> Shutting down.");
    // The loop ends only once the manager itself is in shutdown; after any other stop of the
    // engine the thread goes on serving requests. The counters are folded in both cases.
    if (m_core.GetState() == AS_Shutdown) m_core.System().quitLoop(0);
    m_core.Counters().FoldStatistics();
}

void AcceleratorManager::OnConnecting(uint32_t networkAddress) {
    std::string dotted;
    K4Utils::FormatIPv4(dotted, networkAddress);
    if (m_core.GetState() == AS_Authenticated && m_core.GetLastError() != kK4IdleDisconnect) {
        // The engine reconnects on its own.
        m_core.RecordError(kK4CoreRetry, dotted.c_str());
        return;
    }
    // Reached when not authenticated, or after an idle disconnect. A retry while authenticated has
    // returned above, leaving the last known address as it was.
    m_core.Counters().SetLastKnownIp(dotted);
    ClientLog("<DWLCORE> Connecting to: " + dotted);
}
