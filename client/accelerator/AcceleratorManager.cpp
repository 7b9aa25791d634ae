/*
 * Receives engine events, component requests and user interface requests, and turns them into
 * state transitions, settings work or calls on the mode. State changes go through ManagerCore's
 * Transition with a reason text, while the mode decides how connections, log-ins and errors are
 * handled. Events are first sorted by owner, so the dialer's go straight to the mode. Shutting
 * down takes two steps: ExternalShutdown asks for the state, and the message loop is told to quit
 * only when the engine reports that its thread has ended.
 */
#include "client/accelerator/AcceleratorManager.h"

#include "client/accelerator/PlainMode.h"
#include "client/accelerator/ScopeLog.h"
#include "client/hooks/ClientLog.h"
#include "client/utils/K4Lists.h"

// The mode is made last, because its maker needs the finished core. m_mode owns it, and the core
// is handed only a plain pointer. The pages' callback holds the record by reference and reads the
// address when called, so it sees the record's contents at that moment.
AcceleratorManager::AcceleratorManager(const ManagerLinks& links, RecordInForce& record, IncomingParams& pending,
                                       const ManagerModeMaker& makeMode)
    : m_core(links, record, pending),
      m_pages(links.system, [&record](std::string AcceleratorParams::*field, std::string* address) {
          *address = (*record).*field;
          return true;
      }) {
    links.ui.ShowStarting();
    m_core.Settings().CopyParamsToUi();
    links.accelerator.GetVersion();
    links.ui.SetEngineVersion(links.accelerator.GetVersionNumbers());
    // An empty maker, the default argument, gives the plain mode, so m_mode is set before any
    // channel is used.
    m_mode = makeMode ? makeMode(m_core) : MakePlainMode(m_core);
    m_core.SetMode(m_mode.get());
}

AcceleratorManager::~AcceleratorManager() = default;

// An enable that goes ahead takes a log-in's record still waiting (its enable
// found no connection): the engine starts with it, not with the record before.
void AcceleratorManager::UserEnable() {
    ManagerComponent& component = m_core.Component();
    // Read once, so that the check and the reason text below agree on the mode.
    const bool saa = component.IsSAAMode();
    // A refused enable moves to AS_Unavailable and returns before the pending record is adopted,
    // so that record keeps waiting for a later enable. Outside SAA mode the connection is not
    // checked here.
    if (saa && !component.IsConnectionValid()) {
        m_core.Transition(AS_Unavailable, "SAA mode - user tries to turn accel ON but connection not valid");
        return;
    }
    m_core.AdoptPendingParams();
    m_core.Transition(AS_ServiceEnabled, saa ? "SAA mode - user tries to turn accel ON" : "User enabled accelerator");
}

void AcceleratorManager::UserDisable() { m_core.Transition(AS_ServiceDisabled, "User disabled accelerator"); }

// The user interface's part first: whether the toolbar may be hidden, and the toolbar shown.
void AcceleratorManager::ExternalEnable(bool reEnable) {
    m_core.Ui().PrepareExternalEnable();
    m_mode->Operations().ExternalEnable(reEnable);
}

// Goes to AS_Unavailable where the user's own disable goes to AS_ServiceDisabled. The difference
// shows in the usage times: ClientTimes64 counts the first as errorSeconds and the second as
// offSeconds.
void AcceleratorManager::ExternalDisable() { m_core.Transition(AS_Unavailable, "externally disabled"); }

void AcceleratorManager::ExternalShutdown() {
    m_core.Ui().HideToolbarAndTray();
    // This does not end the message loop. OnShuttingDown does so later, and only if it finds the
    // state set here, so a refused transition leaves the loop running.
    if (!m_core.Transition(AS_Shutdown, "shutdown requested"))
        ClientLog("AcceleratorManager error: Failed to ExternalShutdown.");
}

void AcceleratorManager::ReShowLastError() { m_core.Ui().DisplayError(); }

void AcceleratorManager::ReportStartUpError(int32_t row) { m_core.Ui().SetError(row, std::string()); }

void AcceleratorManager::ApplySettings() {
    m_core.Settings().ApplySettings();
    m_core.UpdateProxyExclusions();
}

void AcceleratorManager::ResetPopupCount() {
    m_core.Component().ResetPopupBlockCount();
    m_core.Ui().ToolbarStatus(Ui::StatusEvent::StatusRefresh);
    // The only place that sets the flag back to 1 after OnBrandNotice has cleared it. It is set
    // before the redraw, so anything reading GetToolbarFlag while drawing gets the new value.
    m_toolbarFlag = 1;
    m_core.Ui().RedrawToolbarStatus();
}

// Longer ids are cut, not refused: of 200 characters the first 127 are kept. An empty id passes
// through as empty.
void AcceleratorManager::SetLocalSessionId(const std::string& id) { m_core.Ui().SetLocalSessionId(id.substr(0, 127)); }

void AcceleratorManager::OnBrandNotice() {
    if (m_core.Settings().IsNotBrandMatch()) m_toolbarFlag = 0;
}

void AcceleratorManager::OnPageNotExcluded() { m_core.Ui().ToolbarStatus(Ui::StatusEvent::PageNotExcluded); }

void AcceleratorManager::OnPageExcluded() { m_core.Ui().ToolbarStatus(Ui::StatusEvent::PageExcluded); }

void AcceleratorManager::OnPageReport() { m_core.Ui().ToolbarStatus(Ui::StatusEvent::PageReport); }

// ---- the manager's three channels, each carried out in one place: the engine's
// events, the accelerator component's requests and the user interface's.

// The mode takes the tunnel's and the log-in's reports its own way and errors
// by its own rules; its log may bracket an event.
void AcceleratorManager::OnEngineEvent(const EngineEvent& event) {
    // Ownership is settled before the log scope opens, so events of the dialer or of nobody are
    // never bracketed in the log.
    switch (WhoseIs(event.kind)) {
    case EngineEvent::Nobody: return;
    case EngineEvent::Dialer: m_mode->OnDialerEvent(event.kind); return;
    case EngineEvent::Manager: break;
    }
    // Lives until the method returns, so its end comes after the handler chosen below has
    // finished.
    ScopeLog scope(m_mode->EventScope(event.kind));
    // Without a default branch, a compiler that warns about unhandled enumerators can point to a
    // newly added kind.
    switch (event.kind) {
    case EngineEvent::Connected: m_mode->OnConnected(); break;
    case EngineEvent::Authenticated: m_mode->Operations().OnAuthenticated(); break;
    case EngineEvent::Disconnected: OnDisconnected(uint32_t(event.wParam)); break;
    case EngineEvent::Activity: m_core.Ui().PulseNeedles(); break;
    case EngineEvent::Error: m_mode->Operations().ReportError(K4Error(int32_t(event.wParam))); break;
    // The event carries no error row that is used here; the fixed row kK4MaxRate is reported
    // instead.
    case EngineEvent::RateExceeded: m_mode->Operations().ReportError(K4Error(kK4MaxRate)); break;
    case EngineEvent::ShuttingDown: OnShuttingDown(); break;
    case EngineEvent::Connecting: OnConnecting(uint32_t(event.wParam)); break;
    case EngineEvent::MailDestination:
        m_core.Engine().PostMailDestination(uint32_t(event.wParam), uint32_t(event.lParam));
        break;
    case EngineEvent::BriskEnabled: m_core.ClearShownError(); break;
    case EngineEvent::MailInstallEnded: m_core.Settings().OnMailInstallEnded(); break;
    // Not the manager's: taken above.
    case EngineEvent::DialRequest:
    case EngineEvent::TokenRequest:
    case EngineEvent::PrefetchEnded:
    case EngineEvent::ServerText1:
    case EngineEvent::ServerText2:
    case EngineEvent::UpdateUrl:
    case EngineEvent::TunnelLost:
    case EngineEvent::LineFast:
    case EngineEvent::LineSlow: break;
    }
}

// The value is used for StartUpError alone and ignored for the other requests.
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

// Only commands with a yes or no answer return 1 for success. For the others 0 merely means there
// is no answer, so callers must not read it as a failure.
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
        // Reason 22 switches the service off as a user's disable would, whereas reason 18 and
        // unknown reasons lead to AS_Disconnected.
        m_core.Transition(AS_ServiceDisabled, "concurrent usage");
    } else {
        ClientLog("<DWLCORE> OnDisconnected() called with unknown packet type.");
        m_core.Transition(AS_Disconnected, "may be a normal shutdown or unknown packet");
    }
    // The reason number doubles as the error row, so reason 18 is reported as row 18. Reporting
    // follows the transition, so the mode's error rules run after the state change was requested.
    m_mode->Operations().ReportError(K4Error(int32_t(reason)));
}

void AcceleratorManager::OnShuttingDown() {
    ClientLog("<DWLCORE> Shutting down.");
    // The engine's thread can also end in other states, for instance when it is stopped for a
    // restart; the loop must then go on.
    if (m_core.GetState() == AS_Shutdown) m_core.System().quitLoop(0);
    // Folding keeps a period's value when the engine's counters begin again at zero: a
    // PeriodRecord with start 200, latest 500 and nothing carried ends with 300 carried and the
    // other two at zero.
    m_core.Counters().FoldStatistics();
}

void AcceleratorManager::OnConnecting(uint32_t networkAddress) {
    std::string dotted;
    K4Utils::FormatIPv4(dotted, networkAddress);
    // While authenticated, a new connection attempt is recorded as a retry and the last known
    // address stays as it was. After an idle disconnect the same event is taken as an ordinary
    // connection and updates the address.
    if (m_core.GetState() == AS_Authenticated && m_core.LastErrorRow() != kK4IdleDisconnect) {
        // The engine reconnects on its own.
        m_core.RecordError(kK4CoreRetry, dotted.c_str());
        return;
    }
    m_core.Counters().SetLastKnownIp(dotted);
    ClientLog("<DWLCORE> Connecting to: " + dotted);
}
