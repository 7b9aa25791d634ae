#include "client/k4/AcceleratorSession.h"

#include <cstdio>

#include "client/accelerator/AcceleratorManager.h"
#include "client/cache/BrowserCacheWriter.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/k4/AcceleratorWindow.h"
#include "client/k4/BrowserProxy.h"
#include "client/utils/K4Lists.h"
#include "client/utils/K4Utils.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/ByteTracEvents.h"
#include "ui/TrayIcon.h"

namespace {

// The state machine's settings from the component's record.
ManagerParams ToManagerParams(const AcceleratorParams& p) {
    ManagerParams m;
    m.userName = p.m_UserName;
    m.authToken = p.m_AuthToken;
    for (const ProxyAddress& a : p.m_ProxyAddresses) m.servers.push_back(ServerAddress{a.host, a.port});
    EngineSettings& e = m.engine;
    e.localPort = p.m_LocalPort;
    e.objectStoreSizeKB = p.m_DatabaseSize;
    e.databaseFileName = p.m_DatabaseFileName;
    e.connectionRetries = uint32_t(p.m_MaxConnectionRetries);
    e.authenticationTimeout = p.m_AuthenticationTimeout;
    e.ratePeriod = p.m_MaxClConPerd;
    e.rateLimit = uint32_t(p.m_MaxClConPerPerd);
    e.requestTimeout = p.m_RequestTimeout;
    e.imageQuality = p.m_ImageQuality < 0 ? 0 : uint32_t(p.m_ImageQuality);
    e.popupBlocker = p.m_PbSts != 0;
    e.cacheLowWatermark = p.m_CacheLowWatermark;
    e.cacheHighWatermark = p.m_CacheHighWatermark;
    e.cacheMaxAge = p.m_CacheMaxAge;
    e.cacheMaxLifeIncEntry = p.m_CacheMaxLifeIncEntry;
    e.cacheAgeAtFirstHit = p.m_CacheAgeAtFirstHit;
    e.cacheMaxReqToServ = p.m_CacheMaxReqToServ;
    e.cacheGcInterval = p.m_CacheGcInterval;
    e.clockDialContentLifetime = p.m_ClockDialContentLifetime;
    e.briskOn = p.m_BriskUserEnabled && p.m_BriskServerEnabled;
    e.connectTimeout = p.m_CxSelectTimeout > 0 ? uint32_t(p.m_CxSelectTimeout) : 5;
    e.logLevel = p.m_LogSeverityLevel < 0 ? 4 : p.m_LogSeverityLevel;
    e.videoAccel = uint32_t(p.m_VideoAccel);
    e.audioAccel = uint32_t(p.m_AudioAccel);
    e.solvaneMode = IsSolvaneMode();
    return m;
}

// What the state machine asks of the component and the machine.
class ComponentLink : public ManagerComponent {
public:
    explicit ComponentLink(CK4Component* component) : m_component(component) {}
    void NotifyServiceDisabled() override { CK4Component::NotifyServiceDisabled(); }
    void NotifyAuthenticated() override { CK4Component::NotifyAuthenticated(); }
    void SetLastKnownIp(const std::string& ip) override { CK4Component::SetLastKnownIp(ip.c_str()); }
    void RequestReAuth() override { CK4Component::RequestReAuth(); }
    bool IsConnectionValid() override { return m_component && m_component->IsConnectionValid(); }
    bool IsSAAMode() override { return CK4Component::IsSAAMode(); }
    bool IsDnsReachable() override {
        std::string dns = K4Utils::GetPrimaryDnsServer();
        return dns.empty() || K4Utils::IsDestinationReachable(dns.c_str()) != K4Utils::kUnreachable;
    }
    void WaitRetryConnection() override {
        if (m_component) m_component->K4WaitRetryConnection();
    }
    void RecordError(int32_t row, const std::string& value) override {
        K4Error error(row);
        CK4Component::ReportClientError(error.GetSource(), error.GetCode(), error.GetText(), "", "", "", 0);
        K4LogLine(error.ToString().c_str(), value.empty() ? nullptr : value.c_str());
    }
    void Log(const std::string& line) override { K4LogLine(line.c_str()); }

private:
    CK4Component* m_component;
};

class ProxyLink : public ProxySwitch {
public:
    ProxyLink(const AcceleratorParams& params, Win32Mutex& lock) : m_params(params), m_lock(lock) {}
    bool Enable(uint32_t port) override {
        Win32MutexLock hold(m_lock);
        return m_proxy.Enable(m_params, port);
    }
    bool Disable() override { return m_proxy.Disable(); }

private:
    BrowserProxy m_proxy;
    const AcceleratorParams& m_params;
    Win32Mutex& m_lock;
};

}  // namespace

// The user interface's side: the tray window that the component's messages
// reach, and what the state machine shows.
class SessionUi : public ManagerUi, public Ui::AccUIDlgInterface, public Ui::ByteTracEvents {
public:
    explicit SessionUi(AcceleratorSession::Parts& parts) : m_parts(parts), m_tray(this, this) { m_tray.Create(); }
    HWND TrayWindow() const { return m_tray.GetWindow(); }

    // ManagerUi
    void ShowServiceDisabled() override { K4LogLine("UI: service disabled"); }
    void ShowAuthenticated() override { K4LogLine("UI: authenticated"); }
    void ShowUnavailable() override { K4LogLine("UI: unavailable"); }
    void HideToolbarIfOffline() override {}
    void HideToolbarAndTray() override {}
    void SetError(int32_t row) override;

    // AccUIDlgInterface: the component's messages.
    void OnExternalEnable(bool reEnable) override;
    void OnExternalShutdown() override;
    void OnStartupError(unsigned errorRow) override;
    void OnExternalDisable() override;
    // Menu commands and questions.
    void OnStatusClick() override {}
    bool IsBrandMatch() override { return false; }
    void UserEnable() override;
    void UserDisable() override;
    void ReShowLastError() override {}
    void ShowToolbar(bool) override {}
    void ShowAbout() override {}
    void ShowHelp() override {}
    void ShowLocalHelp(int) override {}
    void ShowSettings(int) override {}
    void ShowReferralPage() override {}
    void ShowSpeedPage() override {}
    void OnFeatureMenuCommand() override {}
    void ShowNotice() override {}
    void OnInactiveMenuCommand() override {}
    void ShowPatPage() override {}
    void SetEmailAcceleration(int) override {}
    bool IsToolbarShown() override { return false; }
    bool IsSAAMode() override { return CK4Component::IsSAAMode(); }
    bool RaiseMessageDialog() override { return false; }
    std::vector<std::string> GetExcludedSites() override { return {}; }
    Ui::ToolbarPosition* ToolbarPlacement() override { return &m_placement; }
    void SaveToolbarPosition() override {}
    void OnSystemSettingChange() override {}

    // ByteTracEvents
    void OnPopupBlocked(bool) override {}
    void OnFeatureNotice() override {}
    void OnBrandNotice() override {}
    void OnPeriodEnd() override {}
    void OnActivityBegin(uint32_t) override {}
    void OnActivityBytes(uint32_t, uint32_t) override {}
    void OnActivityEnd(uint32_t, uint32_t) override {}
    void OnPageReport(const std::string&) override {}
    void OnPageExcluded() override {}
    void OnPageNotExcluded() override {}

private:
    AcceleratorSession::Parts& m_parts;
    Ui::TrayWindow m_tray;
    Ui::ToolbarPosition m_placement;
};

// The engine's reports as state changes of the manager.
class EngineEvents : public AcceleratorEvents {
public:
    explicit EngineEvents(AcceleratorSession::Parts& parts) : m_parts(parts) {}
    void OnConnected() override;
    void OnAuthenticated() override;
    void OnDisconnected(uint32_t reason, intptr_t) override;
    void OnActivity() override {}
    void OnError(uint32_t row) override;
    void OnRateExceeded() override { OnError(kK4MaxRate); }
    void OnShuttingDown() override;
    void OnConnecting(uint32_t address) override;
    void OnMailDestination(uintptr_t port, intptr_t address) override;
    void OnBriskEnabled() override {}

private:
    AcceleratorSession::Parts& m_parts;
};

struct AcceleratorSession::Parts {
    Parts(HINSTANCE instance, AcceleratorParams& current, AcceleratorParams& pending, Win32Mutex& lock,
          CK4Component* component)
        : current(current),
          pending(pending),
          lock(lock),
          component(component),
          proxy(current, lock),
          events(*this),
          // In Solvane mode the dialer's commands arrive here too; they reach no
          // manager until the Solvane manager takes them.
          window(IsSolvaneMode() ? new SolvaneAcceleratorWindow(nullptr, &events) : new AcceleratorWindow(&events)),
          ui(*this) {
        window->Create(instance);
        facade.reset(new Accelerator(RealEngineCalls(), window->GetWindow(), &cacheWriters,
                                     [](const std::string& line) { K4LogLine(line.c_str()); }));
        MakeManager(current);
    }
    ~Parts() {
        manager.reset();
        facade.reset();
    }
    // The manager works from a record of its own; a new one is adopted while
    // the engine is not running.
    void MakeManager(const AcceleratorParams& record) {
        manager.reset(new AcceleratorManager(*facade, ui, link, proxy, ToManagerParams(record)));
    }

    AcceleratorParams& current;
    AcceleratorParams& pending;
    Win32Mutex& lock;
    CK4Component* component;
    ComponentLink link{component};
    ProxyLink proxy;
    WinInetBrowserCacheWriterFactory cacheWriters;
    EngineEvents events;
    std::unique_ptr<AcceleratorWindow> window;
    SessionUi ui;
    std::unique_ptr<Accelerator> facade;
    std::unique_ptr<AcceleratorManager> manager;
};

void SessionUi::SetError(int32_t row) { K4LogLine(K4Error(row).ToString().c_str()); }

void SessionUi::OnExternalEnable(bool reEnable) {
    if (!m_parts.facade->IsInitialised()) {
        Win32MutexLock hold(m_parts.lock);
        m_parts.current = m_parts.pending;
        m_parts.MakeManager(m_parts.current);
    }
    m_parts.manager->ExternalEnable(reEnable);
}

void SessionUi::OnExternalShutdown() { m_parts.manager->ExternalShutdown(); }
void SessionUi::OnExternalDisable() { m_parts.manager->ExternalDisable(); }

void SessionUi::OnStartupError(unsigned errorRow) {
    K4Error error{int32_t(errorRow)};
    m_parts.manager->SetLastError(error.GetRow());
    char line[64];
    std::snprintf(line, sizeof line, "Start-up error row %d: ", int(error.GetRow()));
    K4LogLine(line, error.ToString().c_str());
}

void SessionUi::UserEnable() { m_parts.manager->UserEnable(); }
void SessionUi::UserDisable() { m_parts.manager->UserDisable(); }

// After shutdown began, the engine's last reports change nothing but the end of the loop.
bool Stopping(AcceleratorSession::Parts& parts) { return parts.manager->GetState() == AS_Shutdown; }

void EngineEvents::OnConnected() {
    if (Stopping(m_parts)) return;
    K4LogLine("<DWLCORE> Connection Established.");
    m_parts.manager->Transition(AS_Connected, "got connection established signal from core");
}

void EngineEvents::OnAuthenticated() {
    if (Stopping(m_parts)) return;
    K4LogLine("<DWLCORE> Authenticated.");
    m_parts.manager->Transition(AS_Authenticated, "got authenticated signal from core");
}

void EngineEvents::OnDisconnected(uint32_t reason, intptr_t) {
    if (Stopping(m_parts)) return;
    K4LogLine("<DWLCORE> Disconnected.");
    if (reason == 22) {
        m_parts.manager->Transition(AS_ServiceDisabled, "concurrent usage");
    } else {
        m_parts.manager->Transition(AS_Disconnected, reason == 18 ? "upstream proxy not responding"
                                                                  : "may be a normal shutdown or unknown packet");
    }
}

void EngineEvents::OnError(uint32_t row) {
    K4Error error{int32_t(row)};
    if (error.GetRow() == kK4NoError || Stopping(m_parts)) return;
    m_parts.manager->SetLastError(error.GetRow());
    m_parts.link.RecordError(error.GetRow(), std::string());
    m_parts.ui.SetError(error.GetRow());
}

void EngineEvents::OnShuttingDown() {
    K4LogLine("<DWLCORE> Shutting down.");
    if (m_parts.manager->GetState() == AS_Shutdown) PostQuitMessage(0);
}

void EngineEvents::OnConnecting(uint32_t address) {
    std::string dotted;
    K4Utils::FormatIPv4(dotted, address);
    m_parts.manager->SetLastKnownIp(dotted);
    K4LogLine("<DWLCORE> Connecting to: ", dotted.c_str());
}

void EngineEvents::OnMailDestination(uintptr_t port, intptr_t address) {
    m_parts.facade->PostMailDestination(uint32_t(port), uint32_t(address));
}

AcceleratorSession::AcceleratorSession(HINSTANCE instance, HMODULE, AcceleratorParams& current,
                                       AcceleratorParams& pending, Win32Mutex& lock, CK4Component* component)
    : m_parts(new Parts(instance, current, pending, lock, component)) {}

AcceleratorSession::~AcceleratorSession() = default;

void AcceleratorSession::Start() { m_parts->manager->Transition(AS_Disconnected, "startup sequence "); }

HWND AcceleratorSession::GetTrayWindow() const { return m_parts->ui.TrayWindow(); }

HWND AcceleratorSession::GetAcceleratorWindow() const { return m_parts->window->GetWindow(); }

const uint32_t* AcceleratorSession::GetEngineVersion() {
    m_parts->facade->GetVersion();
    return m_parts->facade->GetVersionNumbers();
}

bool AcceleratorSession::PreTranslateMessage(MSG*) { return false; }

void AcceleratorSession::SyncParams(AcceleratorParams&) {}

void AcceleratorSession::UpdateProxyExclusions() {}
