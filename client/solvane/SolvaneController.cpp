#include "client/solvane/SolvaneController.h"

#include <cstdio>
#include <cstdlib>

#include "client/accelerator/Accelerator.h"
#include "client/accelerator/FeatureStatus.h"
#include "client/accelerator/ScopeLog.h"
#include "client/errors/K4Error.h"
#include "client/hooks/ClientLog.h"
#include "client/params/AcceleratorParams.h"
#include "Shared/UrlForLog.h"
#include "client/prefetch/Nvmap.h"
#include "client/utils/K4Lists.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"
#include "framework/RComEvent.h"
#include "framework/PropertyNames.h"

namespace {

// The three flag words of an item's log lines: "ROOT", "REQUIRED", "OPTIONAL" or "".
struct FlagWords {
    explicit FlagWords(uint32_t flags)
        : root((flags & kItemRoot) ? "ROOT" : ""), required((flags & kItemRequired) ? "REQUIRED" : ""),
          optional((flags & kItemRequired) ? "" : "OPTIONAL") {}
    const char* root;
    const char* required;
    const char* optional;
};

const char* OutcomeText(uint32_t status) {
    switch (status) {
    case kPrefetchAllDone: return "All items downloaded successfully";
    case kPrefetchOptionalMissing: return "All ROOT/REQUIRED items successful, but some OPTIONAL items failed";
    case kPrefetchRequiredMissing: return "At least one ROOT or REQUIRED item failed to download";
    default: return "Unexpected prefetch status";
    }
}

}  // namespace

SolvaneController::SolvaneController(ModeHost& host, DialerBrowsers& browsers, const SolvaneLinks& links)
    : m_host(host),
      m_browsers(browsers),
      m_component(links.component),
      m_dialer(links.dialer),
      m_prefetch(links.prefetch),
      m_ui(links.ui),
      m_postToWindow(links.postToWindow),
      m_windowContext(links.context) {}

SolvaneController::~SolvaneController() { StopPrefetchEngine(); }

void SolvaneController::Handle(const char* scope, const std::function<void()>& body) {
    if (m_stoppingPrefetch) {
        m_deferred.push_back([this, scope, body] { Handle(scope, body); });
        return;
    }
    ++m_depth;
    if (scope) {
        ScopeLog log(scope);
        body();
    } else {
        body();
    }
    if (--m_depth > 0) return;
    // Events that came while the engine was being stopped, in their order.
    while (!m_deferred.empty() && !m_stoppingPrefetch) {
        std::function<void()> next = m_deferred.front();
        m_deferred.erase(m_deferred.begin());
        next();
    }
}

int32_t SolvaneController::BriskStatus() {
    const AcceleratorParams& p = *m_host.Record();
    return ComputeBriskStatus(p.m_BriskServerEnabled, p.m_BriskUserEnabled);
}

// ---- dialer events

void SolvaneController::OnDialRequest() {
    Handle("start dialing request", [this] {
        if (m_host.GetState() != AS_Disconnected) {
            ClientLog("solvane - not in disconnected state, so ignoring the request...");
            return;
        }
        if (m_component.IsAvailable() && m_component.IsSAAMode())
            ClientLog("Core requested to dial in SAA mode, do nothing...");
        else
            m_dialer.Send(kNoticeDodDial);
    });
}

void SolvaneController::OnRasStarted() {
    Handle("Ras started", [this] {
        if (m_component.IsAvailable() && m_component.PutInt(PropertyKey::kConnectionType, int32_t(kConnectedDialUp))) {
            std::string name;
            m_component.GetString(PropertyKey::kConnectionName, name);
            RecordInForce::Change(m_host.Record())->m_Connection = name;
        }
        m_host.Transition(AS_Connecting, "Ras connection started");
        m_browsers.SetProxySettings(false);
        m_dialer.Send(kNoticeRasStartedAck);
    });
}

void SolvaneController::OnRasUser() {
    Handle("Ras User", [this] {
        m_clockDialSession = false;
        if (!m_host.MeasureConnectionSpeed())
            ClientLog("Connection Speed: Could not get dialup baud rate. Using default rate.");
        m_host.Transition(AS_Connected, " Ras connection established");
        if (m_component.IsAvailable()) {
            m_component.SetDialUpConnected();
            m_component.SetSessionType(false);
            m_component.AnnounceStarted();
        }
    });
}

void SolvaneController::OnLANStarted() {
    Handle("LAN mode started", [this] {
        if (!m_component.IsAvailable()) return;
        m_component.SetLanConnected();
        m_component.SetSessionType(false);
        m_component.AnnounceStarted();
    });
}

void SolvaneController::OnRasFailed() {
    Handle("Ras failed", [this] {
        {
            m_session.connectionStatus = 2;
            m_host.Engine().SetConnectionStatus(2);
        }
        m_host.Transition(AS_Disconnected, "Ras connection failed");
    });
}

void SolvaneController::OnRasDisconnect() {
    Handle("Ras disconnect", [this] {
        if (m_clockDialSession) {
            if (m_prefetchRunning && !m_prefetchCompleted) StopPrefetchEngine();
            if (m_component.IsAvailable())
                m_component.ReportClientError(kK4TooTechnical, "clockdial failed due to RAS Disconnect");
            NotifyClockDialComplete();
        } else {
            m_host.EndSessionQuality();
        }
        if (m_host.GetState() != AS_Disconnected) {
            m_session.closeTunnel = 1;
            m_host.Engine().SetCloseTunnel(true);
            m_session.connectionStatus = 0;
            m_host.Engine().SetConnectionStatus(0);
            m_host.Transition(AS_Disconnected, "Ras connection about to Disconnect");
        }
        m_dialer.Send(kNoticeRasDisconnected);
    });
}

void SolvaneController::OnDodOn() {
    Handle("dod on", [this] {
        m_host.Session().dialOnDemand = true;
        m_host.Engine().SetDod(true);
    });
}

void SolvaneController::OnDodOff() {
    Handle("dod off", [this] {
        m_host.Session().dialOnDemand = false;
        m_host.Engine().SetDod(false);
    });
}

void SolvaneController::OnISPshutDownRequest() {
    m_component.DebugOutput("SolvaneAcceleratorManager::OnISPshutDownRequest() has been deprecated. Send a shutdown "
                            "to the SolvaneK4Executive window instead!");
}

void SolvaneController::OnHijackMessage(uintptr_t, intptr_t lParam) {
    Handle("SolvaneAcceleratorManager::OnHijackMessage", [this, lParam] { m_dialer.SetHijacked(int32_t(lParam) > 0); });
}

void SolvaneController::OnUsernameAndPassword() {
    Handle("set username and password", [this] {
        std::string user, password;
        m_component.GetCredentials(user, password);
        const AcceleratorParams& p = *m_host.Record();
        if (user != p.m_UserName || password != p.m_Password) {
            m_component.StoreCredentials(user, password);
            m_host.Engine().SetUser(user);
            // A fresh record for the new user, collected outside the lock.
            ScopeLog log("get properties for new user");
            m_host.TakeCredentials(user, password);
        }
        m_browsers.SetProxySettings(false);
    });
}

void SolvaneController::OnNewToken() {
    Handle(nullptr, [this] {
        if (!m_component.IsAvailable()) return;
        if (m_initialAuthDone) {
            ClientLog("Cx requested for new token, so re-authenticating");
            m_component.ReAuth();
        } else {
            ClientLog("Cx requested for new token, but intial Auth is yet not done, so ignore the request");
        }
    });
}

// ---- the Solvane forms of the manager's operations

void SolvaneController::ExternalEnable(bool) {
    ScopeLog log("externally enabled");
    if (!m_component.IsConnectionValid()) {
        if (m_host.GetState() == AS_Unavailable)
            m_host.ReconnectLater();
        else
            m_host.Transition(AS_Unavailable, "tried to externally enable but not valid connection");
        return;
    }
    // The log-in's record comes into force before its token and servers are used.
    if (m_host.ResumeAndAdopt()) ClientLog("solvane - took the log-in's settings");
    {
        RecordInForce::Change p(m_host.Record());
        Accelerator& engine = m_host.Engine();
        m_component.GetAuthToken(p->m_UserName, p->m_AuthToken);
        m_component.GetServerList(p->m_ServerList);
        K4Utils::ParseServerList(p->m_ServerList.c_str(), p->m_ProxyAddresses);
        m_host.RewindServerList();
        engine.SetServerHost(m_host.GetCurrentServerName());
        engine.SetServerPort(m_host.GetCurrentServerPort());
        m_session.connectionStatus = 1;
        m_session.authStatus = 1;
        engine.SetAuthStatus(1);
        engine.SetConnectionStatus(1);
        engine.SetPassword(p->m_AuthToken);
    }
    SaveAuthData();
    m_host.Engine().SetClockDialSession(m_clockDialSession);
    if (m_initialAuthDone && m_clockDialSession && m_host.GetState() == AS_Authenticated) {
        // Logged in again for an idle session: its prefetch starts as on the engine's report.
        if (m_postToWindow) m_postToWindow(m_windowContext, WM_DWL_AUTHENTICATED);
        return;
    }
    m_initialAuthDone = true;
    if (m_host.GetState() == AS_Authenticated)
        ClientLog("solvane - optimisitic auth was successful,so no need to change state");
    else
        m_host.Transition(AS_Connected, "Auth transaction successfull");
    m_component.SaveProperties();
}

bool SolvaneController::Enable() {
    ScopeLog log("Enable");
    Accelerator& engine = m_host.Engine();
    bool ok = engine.SetUser(m_host.Record()->m_UserName);
    std::string token;
    {
        RecordInForce::Change p(m_host.Record());
        m_component.GetAuthToken(p->m_UserName, p->m_AuthToken);
        token = p->m_AuthToken;
    }
    ok = engine.SetPassword(token) && ok;
    ClientLog("solvane - updated username & authtoken");
    const ProxyAddress server = m_host.ServerToEnable();
    ok = engine.SetServerHost(server.host) && ok;
    ok = engine.SetServerPort(server.port) && ok;
    ClientLog("solvane - updated the proxy address to " + server.host);
    m_session.connectionStatus = 1;
    ok = engine.SetConnectionStatus(1) && ok;
    m_session.closeTunnel = 0;
    ok = engine.SetCloseTunnel(false) && ok;
    m_host.SetLastEnableResult(ok);
    ClientLog("solvane - changed connection & auth status to success");
    return ok;
}

bool SolvaneController::Disable() {
    ScopeLog log("Disable");
    bool proxy = m_browsers.DisableProxySettings();
    m_session.closeTunnel = 1;
    bool tunnel = m_host.Engine().SetCloseTunnel(true);
    ClientLog("solvane - changed the close tunnel status to TRUE");
    return proxy && tunnel;
}

bool SolvaneController::EnableDialOnDemand() {
    OnDodOn();
    return m_browsers.SetProxySettings(true);
}

void SolvaneController::InitializeParams() {
    ScopeLog log("initializeparams");
    m_session = DialerSession();
}

void SolvaneController::SaveAuthData() {
    const AcceleratorParams& p = *m_host.Record();
    m_component.PutString(PerUserPropertyName("authtoken", p.m_UserName).c_str(), p.m_AuthToken);
    m_component.PutString(PerUserPropertyName("qzips", p.m_UserName).c_str(), p.m_ServerList);
}

// ---- errors and failover

void SolvaneController::ReportError(K4Error error) {
    const int32_t row = error.GetRow();
    if (row == kK4NoError) return;
    if (row == kK4BriskTurnedOff) {
        int32_t last = m_host.LastErrorRow();
        if (!(BriskStatus() == BS_On && last != kK4BriskSocketFailed && last != kK4BriskNoSpace)) {
            m_host.SetLastErrorRow(kK4BriskTurnedOff);
            HandleBriskOffInClockDial();
            return;
        }
    }
    const int32_t previous = m_host.TakeError(row);
    switch (row) {
    case kK4InvalidUserOrPassword:
        if (m_component.IsSAAMode()) m_component.ReAuth();
        if (uint32_t failure = m_component.ReleaseDelayedAuth())
            ClientLog("solvane - failed to set the auth event due to " + std::to_string(failure));
        m_host.Transition(AS_Unavailable, "Invalid Auth from core");
        break;
    case kK4ServerUnreachable:
    case kK4ServerFull:
    case kK4UpstreamProxySilent:
    case kK4AuthTimeout:
    case kK4SilentTunnel:
        if (m_component.IsConnectionValid() && m_host.IsDnsReachable()) {
            FailoverToNextServer();
            break;
        }
        m_host.Transition(AS_Unavailable, "connection not valid, so going to unavailabe instead of trying next server");
        ClientLog(K4Error(row).ToString() +
            ", however, there is no dialup connection so error will not be reported...will wait and retry connection "
            "later.");
        return;
    default:
        m_host.TakeBriskTrouble(row);
        break;
    }
    m_host.RecordError(row, nullptr);
    m_component.NotifyError(row);
    if (row == kK4BriskTurnedOff) {
        if (m_host.Engine().IsBriskActive()) {
            m_host.LogError(row);
            if (m_host.TakeBriskNotice()) m_host.SetUiError(row);
        }
        return;
    }
    m_host.ShowError(row, previous);
}

bool SolvaneController::FailoverToNextServer() {
    ScopeLog log("trying next server");
    if (m_host.LastErrorRow() == kK4NoError || !m_host.HasNextServer()) return false;
    m_host.AdvanceServer();
    if (!m_host.HasNextServer()) {
        m_host.RecordError(kK4AllServersFailed, nullptr);
        bool moved = m_host.Transition(AS_Unavailable, "All QZ servers tried");
        m_host.ProbeFirewallIfNeverLoggedIn();
        bool disabled = Disable();
        return moved && disabled;
    }
    m_host.SetLastErrorRow(kK4NoError);
    m_host.Engine().SetFailoverFlag(false);
    m_host.RecordError(kK4FailingOver, nullptr);
    return Enable();
}

// ---- clock-dial sessions

void SolvaneController::OnRasClock() {
    Handle("Ras clock", [this] {
        if (!m_component.IsAvailable()) {
            ClientLog("No K4 available to SolvaneAcceleratorManager::OnRasClock(). Prefetch session fails.");
            return;
        }
        // An engine left from the last session (its thread done) makes way for this one.
        if (m_prefetchRunning) StopPrefetchEngine();
        {
            // Each session reports its own completion and keeps its own results.
            std::lock_guard<std::mutex> hold(m_prefetchLock);
            m_clockDialSession = true;
            m_prefetchCompleted = false;
            m_clockDialCompleteSent = false;
            m_homePageOk = true;
            m_homePageKnown = false;
            m_homePage.clear();
        }
        m_component.SetLastPrefetchStatus(false);
        m_host.BeginSessionQuality();
        m_component.SetDialUpConnected();
        m_component.SetSessionType(true);
        if (m_initialAuthDone) {
            m_component.ReAuth();
            ClientLog("starting idle prefetch session");
        } else {
            m_component.AnnounceStarted();
            ClientLog("starting normal clockdial session");
        }
    });
}

void SolvaneController::OnClockDialOn() {
    Handle("clockdial on", [this] {
        SessionState& session = m_host.Session();
        if (!session.clockDial && BriskStatus() == BS_ServerOnUserOff) m_host.ForceBriskOn();
        session.clockDial = true;
        m_host.Engine().SetClockDial(true);
    });
}

void SolvaneController::OnClockDialOff() {
    Handle("clockdial off", [this] {
        m_host.Session().clockDial = false;
        m_host.Engine().SetClockDial(false);
    });
}

void SolvaneController::OnAuthenticated() {
    Handle("core authenticated", [this] {
        // A log-in the engine finished just before we closed the tunnel (the user's
        // disable, an error, the hang-up) is reported after the close: it is over.
        if (m_session.closeTunnel != 0) {
            ClientLog("solvane - the tunnel was closed meanwhile, so ignoring the authenticated signal");
            return;
        }
        m_host.Transition(AS_Authenticated, "got authenticated signal from core");
        if (!m_clockDialSession) {
            m_host.Engine().EndOfflineMode();
            return;
        }
        if (m_component.IsClockDialAllowed()) {
            ClientLog("solvane - starting the prefetch Engine...");
            StartPrefetchEngine();
        } else {
            ClientLog("solvane - prefetching is not allowed by the server");
            m_component.ReportClientError(kK4PrefetchSessionFailed, "clockdial disabled by server");
            NotifyClockDialComplete();
        }
    });
}

void SolvaneController::StartPrefetchEngine() {
    ScopeLog log("SolvaneAcceleratorManager::StartPrefetchEngine");
    if (m_prefetchRunning) {
        ClientLog("solvane - prefetch engine already running...");
        return;
    }
    if (!m_component.IsAvailable()) return;
    std::string manifest;
    if (!m_component.GetPrefetchData(manifest) || manifest.empty()) {
        ClientLog("solvane - does not have the auth manifest for clockdial session");
        m_component.ReportClientError(kK4PrefetchSessionFailed, "does not have the authmanifest");
        NotifyClockDialComplete();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_prefetchLock);
        m_prefetchData = manifest;
    }
    int32_t seconds = 0;
    if (!m_component.GetClockDialTimeout(seconds)) {
        ClientLog(
            "solvane - does not have the session duration value for clockdial session, so using the default value");
        seconds = int32_t(kDefaultClockDialSeconds);
    }
    uint32_t minutes = seconds > 0 ? uint32_t(seconds) / 60 : 0;
    // A page that never ends must not hold the paid line: one item's time is bounded.
    std::string itemTimeout;
    int32_t itemSeconds = m_component.GetString(PropertyKey::kPrefetchItemTimeout, itemTimeout) ? std::atoi(itemTimeout.c_str()) : 0;
    if (itemSeconds > 0) {
        if (itemSeconds < kMinItemTimeoutSeconds) itemSeconds = kMinItemTimeoutSeconds;
        if (itemSeconds > kMaxItemTimeoutSeconds) itemSeconds = kMaxItemTimeoutSeconds;
    }
    m_prefetch.SetItemTimeout(itemSeconds > 0 ? uint32_t(itemSeconds) : 0);
    if (m_prefetch.Start(this, manifest, minutes, m_component.GetShowIE())) m_prefetch.Run();
}

void SolvaneController::StopPrefetchEngine() {
    ScopeLog log("SolvaneAcceleratorManager::StopPrefetchEngine");
    // The wait lets window messages through: the handlers they reach wait their turn.
    bool outer = !m_stoppingPrefetch;
    m_stoppingPrefetch = true;
    m_prefetch.StopAndWait();
    if (outer) m_stoppingPrefetch = false;
    m_prefetchRunning = false;
    ClientLog("solvane - stopped the prefetch engine...");
}

// The accelerator thread and the prefetch engine's both end sessions: the
// dialer hears of each one once.
void SolvaneController::NotifyClockDialComplete() {
    {
        std::lock_guard<std::mutex> hold(m_prefetchLock);
        if (m_clockDialCompleteSent) return;
        m_clockDialCompleteSent = true;
    }
    ScopeLog log("SolvaneAcceleratorManager::NotifyClockDialComplete");
    m_host.EndSessionQuality();
    m_dialer.Send(kNoticeClockDialComplete);
}

void SolvaneController::OnClockDialComplete() {
    Handle("clockdial complete", [this] {
        m_host.EndSessionQuality();
        m_clockDialSession = false;
        m_host.Engine().SetClockDialSession(false);
        if (!m_prefetchCompleted) StopPrefetchEngine();
    });
}

void SolvaneController::OnClockDialTimeout() {
    Handle("clockdial session times out", [this] {
        m_host.EndSessionQuality();
        if (m_prefetchCompleted) return;
        PrefetchStatus counts = {};
        uint32_t status = m_prefetch.GetStatus(counts);
        int32_t newMail = m_prefetch.GetNewMessageCount();
        StopPrefetchEngine();
        UpdatePrefetchSummary(status, counts, newMail);
    });
}

void SolvaneController::HandleBriskOffInClockDial() {
    ScopeLog log("handle brisk off in clockdial session");
    if (!m_clockDialSession) return;
    ClientLog("stopping the clockdial session due to brisk error");
    m_component.ReportClientError(kK4PrefetchSessionFailed, "clockdial failed due to brisk error");
    StopPrefetchEngine();
    NotifyClockDialComplete();
}

// ---- the summary

void SolvaneController::UpdatePrefetchSummary(uint32_t status, const PrefetchStatus& c, int32_t newMailCount) {
    ScopeLog log("updating prefetched summary data");
    if (!m_component.IsAvailable()) return;
    ClientLog("prefetch overall status" + std::to_string(status));
    if (status == kPrefetchAllDone || status == kPrefetchOptionalMissing) {
        if (newMailCount >= 0) {
            PrefetchSummary summary;
            summary.newMailCount = newMailCount;
            std::string manifest;
            {
                std::lock_guard<std::mutex> hold(m_prefetchLock);
                manifest = m_prefetchData;
            }
            CAuthManifestParser parser;
            parser.Parse(manifest);
            summary.eow = parser.GetValue(CAuthManifestParser::kEmail);
            summary.startPage = parser.GetValue(CAuthManifestParser::kStartPage);
            summary.homePage = m_homePageOk ? parser.GetValue(CAuthManifestParser::kHomePage) : std::string();
            m_component.SavePrefetchSummary(summary);
        } else {
            ClientLog("solvane - new mail count is negative, the prefetch notification window will not be shown. The "
                "prefetch session fails.");
            status = kPrefetchRequiredMissing;
        }
    }
    m_component.SetLastPrefetchStatus(status == kPrefetchAllDone || status == kPrefetchOptionalMissing);
    ClientLog(std::string("solvane - prefetch completed") + OutcomeText(status));
    char counts[512];
    std::snprintf(counts, sizeof counts,
                  "Total %u items\r\n\tROOT items : %u\r\n\tREQUIRED items : %u\r\n\tOPTIONAL items : %u\r\n\t"
                  "successful ROOT items : %u\r\n\t successful REQUIRED items: %u\r\n\t successful OPTIONAL items : "
                  "%u\r\n",
                  c.all, c.root, c.required, c.optional, c.rootDone, c.requiredDone, c.optionalDone);
    ClientLog(counts);
}

bool SolvaneController::ShowPrefetchNotification() {
    ScopeLog log("SolvaneAcceleratorManager::ShowPrefetchNotification");
    if (!m_component.IsAvailable() || !m_component.GetLastPrefetchStatus()) return false;
    PrefetchSummary summary;
    m_component.LoadPrefetchSummary(summary);
    m_ui.ShowPrefetchNotifier(uint32_t(m_host.Record()->m_ClockDialContentLifetime), summary);
    m_component.SetLastPrefetchStatus(false);
    return true;
}

// ---- prefetch notifications

void SolvaneController::OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) {
    ScopeLog log("SolvaneAcceleratorManager::OnPrefetchComplete");
    UpdatePrefetchSummary(status, counts, m_prefetch.GetNewMessageCount());
    NotifyClockDialComplete();
    m_prefetchCompleted = true;
}

void SolvaneController::OnItemStarted(const PrefetchItem& item) {
    char line[1200];
    FlagWords words(item.flags);
    std::snprintf(line, sizeof line, "Prefetching [%u] [%s %s %s] URL %.1000s\r\n", item.id, words.root,
                  words.required, words.optional, UrlForLog(item.url).c_str());
    ClientLog(line);
    m_prefetchRunning = true;
}

bool SolvaneController::IsHomePage(const std::string& url) {
    std::lock_guard<std::mutex> hold(m_prefetchLock);
    if (!m_homePageKnown) {
        CAuthManifestParser parser;
        parser.Parse(m_prefetchData);
        m_homePage = parser.GetValue(CAuthManifestParser::kHomePage);
        m_homePageKnown = true;
    }
    return !m_homePage.empty() && url == m_homePage;
}

void SolvaneController::OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) {
    char line[1600];
    FlagWords words(item.flags);
    std::string shown = TextForLog(text);
    std::snprintf(line, sizeof line, "Error[%u] downloading %s %s %s item[%u], URL(%.1000s) - %.400s\r\n", code,
                  words.root, words.required, words.optional, item.id, UrlForLog(item.url).c_str(), shown.c_str());
    m_component.ReportClientError(kK4PrefetchError, shown);
    ClientLog(std::string(K4Error(kK4PrefetchError).GetSource()) + line);
    if (IsHomePage(item.url)) {
        m_homePageOk = false;
        ClientLog("solvane - failed to download the homepage url");
    }
}

void SolvaneController::OnError(uint32_t code, const std::string& context, const std::string& message) {
    char line[1200];
    std::snprintf(line, sizeof line, "Error %u, %.500s - %.600s\r\n", code, TextForLog(context).c_str(),
                  TextForLog(message).c_str());
    m_component.ReportClientError(kK4PrefetchError, line);
    ClientLog(line);
}
