#include "client/solvane/DialerMode.h"

#include "client/accelerator/ScopeLog.h"
#include "client/hooks/ClientLog.h"
#include "client/utils/K4Lists.h"
#include "framework/AcceleratorMessages.h"

DialerMode::DialerMode(ManagerCore& core, const SolvaneLinks& links)
    : m(core),
      m_links(links),
      m_proxy(core, links.component),
      m_clockDial(core, links),
      m_controller(core, m_proxy, m_session, m_clockDial, links) {
    // The dialer's switches as the start-up record has them, until the dialer says otherwise.
    core.Session().dialOnDemand = core.Record()->m_Dod != 0;
    core.Session().clockDial = core.Record()->m_ClockDial != 0;
}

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
        m_session.closeTunnel = 0;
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
        return Enable();
    }
    case AS_Disconnected:
        return EnterDisconnected();
    case AS_Unavailable: {
        ui.ShowUnavailable();
        if (m.Component().IsSAAMode()) ui.HideToolbarIfOffline();
        const bool ok = Disable();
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
        InitializeParams();
        const bool started = m.StartAcceleration();
        const bool worker = m.Engine().StartWorkerThread();
        ok = started && worker;
        m_proxy.SetProxySettings(false);
        if (!m_clockDial.ShowNotification()) m.Ui().HideToolbarAndTray();
    } else {
        m_proxy.SetProxySettings(false);
        m.Ui().HideToolbarAndTray();
    }
    if (!m_firstDisconnectSeen) {
        m_firstDisconnectSeen = true;
        // The engine started with the Brisk that clock dial needs; the user hears of it once.
        if (m.Settings().BriskForClockDial()) m.ArmBriskNotice();
        // The accelerator window's first-disconnect notice (its handler does nothing).
        if (m_links.postToWindow) m_links.postToWindow(m_links.context, kAccMsgSelfNotice);
    }
    return ok;
}

// The engine's HTTP thread runs for the whole of this mode; the engine shuts
// down (closing the object store and the cache) only once it has ended.
bool DialerMode::EnterShutdown() {
    const bool off = Disable();
    if (m.Engine().IsInitialised() && !m.Engine().Stop()) ClientLog("solvane - the engine's HTTP thread did not stop");
    return m.EnterShutdown() && off;
}

void DialerMode::InitializeParams() {
    ScopeLog log("initializeparams");
    m_session = DialerSession();
}

K4Error DialerMode::InitCore() {
    ScopeLog log("StartCProxy");
    SolvaneParameters flags;
    flags.dialOnDemand = m.Session().dialOnDemand ? 1 : 0;
    flags.clockDial = m.Session().clockDial ? 1 : 0;
    flags.authStatus = uint32_t(m_session.authStatus);
    flags.connectionStatus = uint32_t(m_session.connectionStatus);
    flags.closeTunnel = m_session.closeTunnel;
    flags.clockDialSession = m_clockDial.IsActive() ? 1 : 0;
    const K4Error result = m.InitCoreWith(flags, true);
    m_coreStarted = result.GetRow() == kK4NoError;
    ClientLog("solvane - Cx start : ", m_coreStarted ? "successful" : "failed");
    m.Engine().SetUser(m.Record()->m_UserName);
    return result;
}

// ---- the mode's operations

// Logged in again for an idle session: the log-in is reported to the own window
// as the engine reports one, so that its prefetch takes its turn behind what
// came before it (a hang-up, the session's end, a disable, the exit).
void DialerMode::ExternalEnable(bool) {
    if (TakeLogIn() && m_links.postToWindow) m_links.postToWindow(m_links.context, WM_DWL_AUTHENTICATED);
}

bool DialerMode::TakeLogIn() {
    ScopeLog log("externally enabled");
    if (!m_links.component.IsConnectionValid()) {
        if (m.GetState() == AS_Unavailable)
            m.ReconnectLater();
        else
            m.Transition(AS_Unavailable, "tried to externally enable but not valid connection");
        return false;
    }
    // The log-in's record comes into force before its token and servers are used.
    if (m.ResumeAndAdopt()) ClientLog("solvane - took the log-in's settings");
    {
        RecordInForce::Change p(m.Record());
        Accelerator& engine = m.Engine();
        m_links.component.GetAuthToken(p->m_UserName, p->m_AuthToken);
        m_links.component.GetServerList(p->m_ServerList);
        K4Utils::ParseServerList(p->m_ServerList.c_str(), p->m_ProxyAddresses);
        m.RewindServerList();
        engine.SetServerHost(m.GetCurrentServerName());
        engine.SetServerPort(m.GetCurrentServerPort());
        m_session.connectionStatus = 1;
        m_session.authStatus = 1;
        engine.SetAuthStatus(1);
        engine.SetConnectionStatus(1);
        engine.SetPassword(p->m_AuthToken);
    }
    m_controller.SaveAuthData();
    m.Engine().SetClockDialSession(m_clockDial.IsActive());
    if (m_controller.IsInitialAuthDone() && m_clockDial.IsActive() && m.GetState() == AS_Authenticated) return true;
    m_controller.SetInitialAuthDone();
    if (m.GetState() == AS_Authenticated)
        ClientLog("solvane - optimisitic auth was successful,so no need to change state");
    else
        m.Transition(AS_Connected, "Auth transaction successfull");
    m_links.component.SaveProperties();
    return false;
}

bool DialerMode::Enable() {
    ScopeLog log("Enable");
    Accelerator& engine = m.Engine();
    bool ok = engine.SetUser(m.Record()->m_UserName);
    std::string token;
    {
        RecordInForce::Change p(m.Record());
        m_links.component.GetAuthToken(p->m_UserName, p->m_AuthToken);
        token = p->m_AuthToken;
    }
    ok = engine.SetPassword(token) && ok;
    ClientLog("solvane - updated username & authtoken");
    const ProxyAddress server = m.ServerToEnable();
    ok = engine.SetServerHost(server.host) && ok;
    ok = engine.SetServerPort(server.port) && ok;
    ClientLog("solvane - updated the proxy address to " + server.host);
    m_session.connectionStatus = 1;
    ok = engine.SetConnectionStatus(1) && ok;
    m_session.closeTunnel = 0;
    ok = engine.SetCloseTunnel(false) && ok;
    m.SetLastEnableResult(ok);
    ClientLog("solvane - changed connection & auth status to success");
    return ok;
}

bool DialerMode::Disable() {
    ScopeLog log("Disable");
    bool proxy = m_proxy.DisableProxySettings();
    m_session.closeTunnel = 1;
    bool tunnel = m.Engine().SetCloseTunnel(true);
    ClientLog("solvane - changed the close tunnel status to TRUE");
    return proxy && tunnel;
}

bool DialerMode::EnableDialOnDemand() {
    m_controller.OnDodOn();
    return m_proxy.SetProxySettings(true);
}

// ---- errors and failover

void DialerMode::ReportError(K4Error error) { m.ReportError(error); }

// ---- where the errors and the failover differ from the plain mode's

void DialerMode::BriskOffKept() { m_clockDial.EndForBriskOff(); }

ModeErrorSteps::Row DialerMode::TakeRow(K4Error error) {
    const int32_t row = error.GetRow();
    switch (row) {
    case kK4InvalidUserOrPassword:
        if (m_links.component.IsSAAMode()) m_links.component.ReAuth();
        if (uint32_t failure = m_links.component.ReleaseDelayedAuth())
            ClientLog("solvane - failed to set the auth event due to " + std::to_string(failure));
        m.Transition(AS_Unavailable, "Invalid Auth from core");
        return Row::Report;
    case kK4ServerUnreachable:
    case kK4ServerFull:
    case kK4UpstreamProxySilent:
    case kK4AuthTimeout:
    case kK4SilentTunnel:
        // The tunnel's failure reported after we closed it (the hang-up, the user's
        // disable) is over: no other server is tried and the state stays.
        if (m_session.closeTunnel != 0) {
            ClientLog("solvane - the tunnel was closed meanwhile, so ignoring " + K4Error(row).ToString());
            return Row::Unreported;
        }
        if (m_links.component.IsConnectionValid() && m.IsDnsReachable()) {
            ScopeLog log("trying next server");
            m.FailoverToNextServer();
            return Row::Report;
        }
        m.Transition(AS_Unavailable, "connection not valid, so going to unavailabe instead of trying next server");
        ClientLog(K4Error(row).ToString() +
            ", however, there is no dialup connection so error will not be reported...will wait and retry connection "
            "later.");
        return Row::Unreported;
    default:
        return Row::Others;
    }
}

// Brisk's switch-off is shown while the engine still uses it.
bool DialerMode::ShowsBriskOff() { return m.Engine().IsBriskActive(); }

void DialerMode::LeaveServer() { m.Engine().SetFailoverFlag(false); }

bool DialerMode::AllServersFailed() {
    m.ProbeFirewallIfNeverLoggedIn();
    return Disable();
}

void DialerMode::OnAuthenticated() {
    ScopeLog log("core authenticated");
    // A log-in the engine finished just before we closed the tunnel (the user's
    // disable, an error, the hang-up) is reported after the close: it is over.
    if (m_session.closeTunnel != 0) {
        ClientLog("solvane - the tunnel was closed meanwhile, so ignoring the authenticated signal");
        return;
    }
    m.Transition(AS_Authenticated, "got authenticated signal from core");
    if (!m_clockDial.IsActive()) {
        m.Engine().EndOfflineMode();
        return;
    }
    m_clockDial.OnLoggedIn();
}

// The engine asks the dialer for a line, or the component for a new token; a
// session's prefetch engine has ended.
void DialerMode::OnDialerEvent(EngineEvent::Kind kind) {
    switch (kind) {
    case EngineEvent::DialRequest: m_controller.OnDialRequest(); break;
    case EngineEvent::TokenRequest: m_controller.OnNewToken(); break;
    case EngineEvent::PrefetchEnded: m_clockDial.OnEngineEnded(); break;
    default: break;
    }
}

// The brackets of the engine's events in this mode's log (the log-in's report
// opens its own, OnAuthenticated):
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
