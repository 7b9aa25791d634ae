#include "client/solvane/DialerMode.h"

#include <cstdio>
#include <cstdlib>

#include "client/accelerator/FeatureStatus.h"
#include "client/hooks/ClientLog.h"
#include "client/params/PropertyKeys.h"
#include "common/engine/DWLCoreMessages.h"
#include "framework/AcceleratorMessages.h"
#include "framework/ConnectionState.h"

DialerMode::DialerMode(AcceleratorManager& manager, const SolvaneLinks& links)
    : m(manager), m_links(links), m_controller(*this, links.component, links.dialer, links.prefetch) {}

DialerMode::~DialerMode() = default;

ManagerModeMaker DialerMode::Maker(const SolvaneLinks& links, DialerMode** made) {
    return [links, made](AcceleratorManager& manager) {
        DialerMode* mode = new DialerMode(manager, links);
        if (made) *made = mode;
        return std::unique_ptr<ManagerMode>(mode);
    };
}

// The current state is not entered again.
bool DialerMode::Transition(int32_t state, const char* reason) {
    char line[1024] = {};
    std::snprintf(line, sizeof line, "solvane - state change from %d to %d => %s ", int(m.GetState()), int(state),
                  reason ? reason : "unknown reason");
    ClientLog(line);
    if (state == m.GetState()) return true;
    if (state < AS_ServiceDisabled || state > AS_Connecting) return false;
    bool ok = EnterState(state);
    m.Counters().UpdateTimeInState();
    ClientLog("Transition", ok ? "successful" : "failed");
    return ok;
}

bool DialerMode::EnterState(int32_t state) {
    ScopeLog log("EnterState");
    m.SetState(state);
    ManagerUi& ui = m.Ui();
    switch (state) {
    case AS_ServiceDisabled:
        return m.EnterServiceDisabled();
    case AS_ServiceEnabled: {
        m_controller.KeepTunnelOpen();
        m.Engine().SetCloseTunnel(false);
        ClientLog("solvane - changing the close tunnel status to FALSE ...");
        bool proxy = SetProxySettings(false);
        bool moved = m.Transition(AS_Connected, "user enabled Accelerator");
        return proxy && moved;
    }
    case AS_ExternalEnabled:
        return true;
    case AS_Authenticated: {
        m.EnterAuthenticated();
        ManagerComponent& component = m.Component();
        if (component.IsSAAMode() && component.IsConnectionValid() && m.IsDnsReachable()) ui.RestoreToolbar();
        bool proxy = SetProxySettings(false);
        component.NotifyAuthenticated();
        return proxy;
    }
    case AS_Connected: {
        ui.CreateToolbar();
        ui.CopySettingsToToolbar();
        ui.ShowConnected();
        ui.HideNotifier();
        const AcceleratorParams* p = m.Params();
        if (!p || p->m_AuthToken.empty() || p->m_ProxyAddresses.empty()) {
            ClientLog("solvane - don't have a valid auth token and qzip till now...");
            return true;
        }
        ClientLog("solvane - using the existing authtoken and qzip list...");
        return Enable();
    }
    case AS_Disconnected:
        return EnterDisconnected();
    case AS_Unavailable: {
        ui.ShowUnavailable();
        if (m.Component().IsSAAMode()) ui.HideToolbarIfOffline();
        bool ok = Disable();
        m.ReconnectLater();
        return ok;
    }
    case AS_Shutdown:
        return EnterShutdown();
    case AS_ForceDisplayUI:
        return false;
    case AS_Connecting:
        ui.CreateToolbar();
        ui.CopySettingsToToolbar();
        ui.ShowConnecting();
        return true;
    default:
        return false;
    }
}

bool DialerMode::EnterDisconnected() {
    bool ok = true;
    if (m.GetLastError() != kK4NoError) {
        m.Ui().HideToolbarAndTray();
    } else if (!m_coreStarted) {
        m_controller.InitializeParams();
        bool started = m.StartAcceleration();
        bool worker = m.Engine().StartWorkerThread();
        ok = started && worker;
        SetProxySettings(false);
        if (!m_controller.ShowPrefetchNotification()) m.Ui().HideToolbarAndTray();
    } else {
        SetProxySettings(false);
        m.Ui().HideToolbarAndTray();
    }
    if (!m_firstDisconnectSeen) {
        m_firstDisconnectSeen = true;
        const AcceleratorParams* p = m.Params();
        if (p && p->m_BriskSts == BS_ServerOnUserOff && p->m_ClockDial) m.ForceBriskOn();
        // The accelerator window's first-disconnect notice (its handler does nothing).
        if (m_links.postToWindow) m_links.postToWindow(m_links.context, kAccMsgSelfNotice);
    }
    return ok;
}

// The engine's HTTP thread runs for the whole of this mode; the engine shuts
// down (closing the object store and the cache) only once it has ended.
bool DialerMode::EnterShutdown() {
    bool off = Disable();
    if (m.Engine().IsInitialised() && !m.Engine().Stop()) ClientLog("solvane - the engine's HTTP thread did not stop");
    return m.EnterShutdown() && off;
}

void DialerMode::ExternalEnable(bool) { m_controller.ExternalEnable(); }

bool DialerMode::Enable() { return m_controller.Enable(); }

bool DialerMode::Disable() { return m_controller.Disable(); }

K4Error DialerMode::InitCore() {
    ScopeLog log("StartCProxy");
    SolvaneParameters flags;
    if (const AcceleratorParams* p = m.Params()) {
        flags.dialOnDemand = p->m_Dod;
        flags.clockDial = p->m_ClockDial;
        const DialerSession& session = m_controller.Session();
        flags.authStatus = uint32_t(session.authStatus);
        flags.connectionStatus = uint32_t(session.connectionStatus);
        flags.closeTunnel = session.closeTunnel;
        flags.clockDialSession = m_controller.IsClockDialSession() ? 1 : 0;
    }
    K4Error result = m.InitCoreWith(flags, true);
    m_coreStarted = result.GetRow() == kK4NoError;
    ClientLog("solvane - Cx start : ", m_coreStarted ? "successful" : "failed");
    if (const AcceleratorParams* p = m.Params()) m.Engine().SetUser(p->m_UserName);
    return result;
}

void DialerMode::ReportError(K4Error error) { m_controller.HandleError(error.GetRow()); }

bool DialerMode::FailoverToNextServer() { return m_controller.FailoverToNextServer(); }

bool DialerMode::EnableDialOnDemand() {
    m_controller.OnDodOn();
    return SetProxySettings(true);
}

void DialerMode::WithdrawProxy(const char* line) {
    if (m_proxyApplied) DisableProxySettings();
    ClientLog(line);
    m_proxyApplied = false;
}

// Undone in the reverse order of SetProxySettings: the connection's copy, then the LAN's.
bool DialerMode::DisableProxySettings() {
    if (!m_proxyApplied) return true;
    std::string connection;
    if (const AcceleratorParams* p = m.Params()) connection = p->m_Connection;
    const bool lan = !m.Component().IsSAAMode();
    bool ok = true;
    // Without a dial-up connection the LAN's copy was the connection's as well.
    if (!lan || !connection.empty()) ok = m.Proxy().DisableBrowserProxy();
    if (lan) ok = m.Proxy().DisableLanProxy() && ok;
    ok = m.Proxy().RemoveImageContextMenu() && ok;
    m_proxyApplied = false;
    return ok;
}

bool DialerMode::SetProxySettings(bool force) {
    ScopeLog log("enable proxy");
    if (!m_controller.HasValidAuthData()) {
        WithdrawProxy("solvane - probably not an accel user or first time login, do not set proxy settings");
        return false;
    }
    const bool disconnected = m.GetState() == AS_Disconnected;
    if (disconnected && m.Component().IsConnectionValid() && !force) {
        WithdrawProxy("solvane - disconnected state and have valid connection, do not set proxy settings");
        return false;
    }
    if (disconnected) {
        std::string type;
        int32_t connType = m_links.component.GetString(PropertyKey::kConnectionType, type)
                               ? std::atoi(type.c_str())
                               : int32_t(kNotConnected);
        if (connType == int32_t(kConnectedLan)) {
            WithdrawProxy("solvane - disconnected state and lan connection type, do not set proxy settings");
            return false;
        }
        if (m.Params() && m.Params()->m_Dod == 0) {
            WithdrawProxy("solvane - disconnected state and dod disabled, do not set proxy settings");
            return false;
        }
    }
    if (m_proxyApplied) return true;
    // The LAN first: where the system keeps one set of values for every connection
    // (as Wine does), its copy is then still the user's own, and it is put back last.
    bool ok = true;
    if (!m.Component().IsSAAMode()) {
        m.PrepareProxySettings();
        ok = m.Proxy().EnableLanProxy();
    }
    ok = m.EnableProxySettings() && ok;
    if (!ok) {
        m.Ui().SetError(kK4BrowserProxyFailed, std::string());
        m.RecordError(K4Error(kK4BrowserProxyFailed), nullptr);
        return false;
    }
    ClientLog("enabled", " proxy settings");
    m_proxyApplied = true;
    return true;
}

// Each engine event inside its scope; the connection is the dialer's to report,
// the log-in starts a clock-dial session's prefetch, and errors are handled the
// dialer's way.
void DialerMode::OnEngineEvent(EngineEvent event, uint32_t value, const std::function<void()>& plain) {
    const char* scope = nullptr;
    switch (event) {
    case EngineEvent::Connected: return;
    case EngineEvent::Authenticated: m_controller.OnAuthenticated(); return;
    case EngineEvent::Activity: plain(); return;
    case EngineEvent::Error: {
        ScopeLog log("core error");
        m_controller.HandleError(int32_t(value));
        return;
    }
    case EngineEvent::RateExceeded: {
        ScopeLog log("core rate exceeded");
        m_controller.HandleError(kK4MaxRate);
        return;
    }
    case EngineEvent::Disconnected: scope = "core disconnected"; break;
    case EngineEvent::ShuttingDown: scope = "core shutdown"; break;
    case EngineEvent::Connecting: scope = "core connecting"; break;
    case EngineEvent::MailDestination: scope = "lsp message"; break;
    case EngineEvent::BriskEnabled: scope = "brisklenabled success"; break;
    }
    ScopeLog log(scope);
    plain();
}

void DialerMode::TakeNewUserParams(const AcceleratorParams& fresh, const std::string& previousUser) {
    {
        AcceleratorManager::RecordChange change(m);
        AcceleratorParams before = *m.Params();
        before.m_UserName = previousUser;
        *m.Params() = MergeIntoRecordInForce(fresh, before);
    }
    m.CopyParamsToUi();
}

bool DialerMode::CollectSolvaneParams(AcceleratorParams& params) { return m_links.component.CollectParams(params); }

void DialerMode::PostAuthenticated() {
    if (m_links.postToWindow) m_links.postToWindow(m_links.context, WM_DWL_AUTHENTICATED);
}

void DialerMode::GetFirstServer(std::string& host, uint32_t& port) {
    host.clear();
    port = 0;
    const AcceleratorParams* p = m.Params();
    if (!p || p->m_ProxyAddresses.empty()) return;
    host = p->m_ProxyAddresses.front().host;
    port = p->m_ProxyAddresses.front().port;
}

void DialerMode::RunFirewallProbe(const std::string& host, uint32_t port) {
    if (m.System().probeFirewall) m.System().probeFirewall(host.c_str(), uint16_t(port));
}
