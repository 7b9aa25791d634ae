#include "client/solvane/DialerMode.h"

#include "client/accelerator/FeatureStatus.h"
#include "client/accelerator/ScopeLog.h"
#include "client/hooks/ClientLog.h"
#include "framework/AcceleratorMessages.h"

DialerMode::DialerMode(ManagerCore& core, const SolvaneLinks& links)
    : m(core), m_links(links), m_proxy(core, links.component), m_controller(core, m_proxy, links) {}

DialerMode::~DialerMode() = default;

ManagerModeMaker DialerMode::Maker(const SolvaneLinks& links, DialerMode** made) {
    return [links, made](ManagerCore& core) {
        DialerMode* mode = new DialerMode(core, links);
        if (made) *made = mode;
        return std::unique_ptr<ManagerMode>(mode);
    };
}

bool DialerMode::Enter(int32_t state) {
    ScopeLog log("EnterState");
    return EnterState(state);
}

bool DialerMode::EnterState(int32_t state) {
    ManagerUi& ui = m.Ui();
    switch (state) {
    case AS_ServiceDisabled:
        return m.EnterServiceDisabled();
    case AS_ServiceEnabled: {
        m_controller.KeepTunnelOpen();
        m.Engine().SetCloseTunnel(false);
        ClientLog("solvane - changing the close tunnel status to FALSE ...");
        const bool proxy = m_proxy.SetProxySettings(false);
        const bool moved = m.Transition(AS_Connected, "user enabled Accelerator");
        return proxy && moved;
    }
    case AS_ExternalEnabled:
        return true;
    case AS_Authenticated: {
        m.EnterAuthenticated();
        ManagerComponent& component = m.Component();
        if (component.IsSAAMode() && component.IsConnectionValid() && m.IsDnsReachable()) ui.RestoreToolbar();
        const bool proxy = m_proxy.SetProxySettings(false);
        component.NotifyAuthenticated();
        return proxy;
    }
    case AS_Connected: {
        ui.CreateToolbar();
        ui.CopySettingsToToolbar();
        ui.ShowConnected();
        ui.HideNotifier();
        const AcceleratorParams& p = *m.Record();
        if (p.m_AuthToken.empty() || p.m_ProxyAddresses.empty()) {
            ClientLog("solvane - don't have a valid auth token and qzip till now...");
            return true;
        }
        ClientLog("solvane - using the existing authtoken and qzip list...");
        return m_controller.Enable();
    }
    case AS_Disconnected:
        return EnterDisconnected();
    case AS_Unavailable: {
        ui.ShowUnavailable();
        if (m.Component().IsSAAMode()) ui.HideToolbarIfOffline();
        const bool ok = m_controller.Disable();
        m.ReconnectLater();
        return ok;
    }
    case AS_Shutdown:
        return EnterShutdown();
    case AS_Connecting:
        ui.CreateToolbar();
        ui.CopySettingsToToolbar();
        ui.ShowConnecting();
        return true;
    default:  // ForceDisplayUI has none
        return false;
    }
}

bool DialerMode::EnterDisconnected() {
    bool ok = true;
    if (m.LastErrorRow() != kK4NoError) {
        m.Ui().HideToolbarAndTray();
    } else if (!m_coreStarted) {
        m_controller.InitializeParams();
        const bool started = m.StartAcceleration();
        const bool worker = m.Engine().StartWorkerThread();
        ok = started && worker;
        m_proxy.SetProxySettings(false);
        if (!m_controller.ShowPrefetchNotification()) m.Ui().HideToolbarAndTray();
    } else {
        m_proxy.SetProxySettings(false);
        m.Ui().HideToolbarAndTray();
    }
    if (!m_firstDisconnectSeen) {
        m_firstDisconnectSeen = true;
        if (m.Record()->m_BriskSts == BS_ServerOnUserOff && m.Session().clockDial) m.ForceBriskOn();
        // The accelerator window's first-disconnect notice (its handler does nothing).
        if (m_links.postToWindow) m_links.postToWindow(m_links.context, kAccMsgSelfNotice);
    }
    return ok;
}

// The engine's HTTP thread runs for the whole of this mode; the engine shuts
// down (closing the object store and the cache) only once it has ended.
bool DialerMode::EnterShutdown() {
    const bool off = m_controller.Disable();
    if (m.Engine().IsInitialised() && !m.Engine().Stop()) ClientLog("solvane - the engine's HTTP thread did not stop");
    return m.EnterShutdown() && off;
}

K4Error DialerMode::InitCore() {
    ScopeLog log("StartCProxy");
    SolvaneParameters flags;
    flags.dialOnDemand = m.Session().dialOnDemand ? 1 : 0;
    flags.clockDial = m.Session().clockDial ? 1 : 0;
    const DialerSession& session = m_controller.Session();
    flags.authStatus = uint32_t(session.authStatus);
    flags.connectionStatus = uint32_t(session.connectionStatus);
    flags.closeTunnel = session.closeTunnel;
    flags.clockDialSession = m_controller.IsClockDialSession() ? 1 : 0;
    const K4Error result = m.InitCoreWith(flags, true);
    m_coreStarted = result.GetRow() == kK4NoError;
    ClientLog("solvane - Cx start : ", m_coreStarted ? "successful" : "failed");
    m.Engine().SetUser(m.Record()->m_UserName);
    return result;
}

// The tunnel's and the log-in's reports and the errors are the controller's
// (the log-in within its own bracket); the rest is handled the plain way. The
// brackets of the engine's events in this mode's log:
const char* DialerMode::EventScope(EngineEvent::Kind kind) const {
    static const struct {
        EngineEvent::Kind kind;
        const char* scope;
    } kScopes[] = {
        {EngineEvent::Disconnected, "core disconnected"},  {EngineEvent::Error, "core error"},
        {EngineEvent::RateExceeded, "core rate exceeded"}, {EngineEvent::ShuttingDown, "core shutdown"},
        {EngineEvent::Connecting, "core connecting"},      {EngineEvent::MailDestination, "lsp message"},
        {EngineEvent::BriskEnabled, "brisklenabled success"},
    };
    for (const auto& s : kScopes)
        if (s.kind == kind) return s.scope;
    return nullptr;
}
