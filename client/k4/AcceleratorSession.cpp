#include "client/k4/AcceleratorSession.h"

#include <cstdio>

#include "client/accelerator/AcceleratorManager.h"
#include "client/accelerator/RealLinks.h"
#include "client/cache/BrowserCacheWriter.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/k4/AcceleratorWindow.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/ByteTracEvents.h"
#include "ui/TrayIcon.h"

namespace {

// What the manager and the user interface ask of the accelerator component.
class ComponentLink : public ManagerComponent {
public:
    explicit ComponentLink(CK4Component* component) : m_component(component) {}
    void NotifyServiceDisabled() override { CK4Component::NotifyServiceDisabled(); }
    void NotifyAuthenticated() override { CK4Component::NotifyAuthenticated(); }
    void NotifyError(int32_t row) override { CK4Component::NotifyError(K4Error(row)); }
    void SetLastKnownIp(const std::string& ip) override { CK4Component::SetLastKnownIp(ip.c_str()); }
    void RequestReAuth() override { CK4Component::RequestReAuth(); }
    bool IsConnectionValid() override { return m_component && m_component->IsConnectionValid(); }
    bool IsSAAMode() override { return CK4Component::IsSAAMode(); }
    void WaitRetryConnection() override {
        if (m_component) m_component->K4WaitRetryConnection();
    }
    void ReportClientError(const ClientErrorReport& r) override {
        CK4Component::ReportClientError(r.transcode.c_str(), r.errnum, r.errmsg.c_str(), r.url.c_str(), r.ip.c_str(),
                                        r.accelserv.c_str(), r.port);
    }
    void ResetPopupBlockCount() override { CK4Component::ResetPopupBlockCount(); }
    void Log(const std::string& text, const std::string& value) override {
        K4LogLine(text.c_str(), value.empty() ? nullptr : value.c_str());
    }

private:
    CK4Component* m_component;
};

// The user interface until the UI manager drives it: the tray window that the
// component's messages reach, forwarding them to the manager, and the settings
// record the manager keeps there.
class UiLink : public ManagerUi, public Ui::AccUIDlgInterface, public Ui::ByteTracEvents {
public:
    AcceleratorManager* manager = nullptr;

    UiLink() : m_tray(this, this) { m_tray.Create(); }
    HWND TrayWindow() const { return m_tray.GetWindow(); }

    // ---- ManagerUi
    void ShowStarting() override {}
    void ShowServiceDisabled() override {}
    void ShowAuthenticated() override {}
    void ShowUnavailable() override {}
    void HideToolbarIfOffline() override {}
    void HideToolbarAndTray() override {}
    void ShowConnecting() override {}
    void ShowConnected() override {}
    void CreateToolbar() override {}
    void CopySettingsToToolbar() override {}
    void RestoreToolbar() override {}
    void HideNotifier() override {}
    void SetError(int32_t row, const std::string& argument) override {
        char line[48];
        std::snprintf(line, sizeof line, "UI error row %d", int(row));
        K4LogLine(line, argument.empty() ? nullptr : argument.c_str());
    }
    void DisplayError() override {}
    void OnErrorReported(int32_t) override {}
    void OnErrorCleared() override {}
    void PulseNeedles() override {}
    void ToolbarStatus(ToolbarStatusEvent) override {}
    void RedrawToolbarStatus() override {}
    void EnableBrisk() override { m_settings.briskUserEnabled = 1; }
    void DisableBrisk() override { m_settings.briskUserEnabled = 0; }
    void PutSettings(const UiSettingsRecord& settings) override { m_settings = settings; }
    UiSettingsRecord GetSettings() override { return m_settings; }
    void SetEngineVersion(const uint32_t*) override {}
    void SetLocalSessionId(const std::string&) override {}

    // ---- AccUIDlgInterface: the component's messages and the menu's commands
    void OnExternalEnable(bool reEnable) override { manager->ExternalEnable(reEnable); }
    void OnExternalShutdown() override { manager->ExternalShutdown(); }
    void OnStartupError(unsigned errorRow) override { manager->ReportStartUpError(int32_t(errorRow)); }
    void OnExternalDisable() override { manager->ExternalDisable(); }
    void OnStatusClick() override {}
    bool IsBrandMatch() override { return manager->IsBrandMatch(); }
    void UserEnable() override { manager->UserEnable(); }
    void UserDisable() override { manager->UserDisable(); }
    void ReShowLastError() override { manager->ReShowLastError(); }
    void ShowToolbar(bool) override {}
    void ShowAbout() override {}
    void ShowHelp() override { manager->ShowHelp(); }
    void ShowLocalHelp(int topic) override { manager->ShowLocalHelp(topic); }
    void ShowSettings(int) override {}
    void ShowReferralPage() override { manager->ShowReferralPage(); }
    void ShowSpeedPage() override { manager->ShowSpeedPage(); }
    void OnFeatureMenuCommand() override {}
    void ShowNotice() override {}
    void OnInactiveMenuCommand() override {}
    void ShowPatPage() override { manager->ShowPatPage(); }
    int SetEmailAcceleration(int mode) override { return manager->SetEmailAcceleration(mode) ? 1 : 0; }
    void ApplySettings() override { manager->ApplySettings(); }
    void ShowHelpTopic(int topic) override { manager->ShowHelpTopic(topic); }
    void OpenUrl(const std::string& url) override { manager->OpenUrl(url); }
    int ClearBriskCache() override { return manager->ClearBriskCache() ? 1 : 0; }
    int EnableDialOnDemand() override { return 0; }
    bool GetToolbarRect(Ui::Box*) override { return false; }
    bool IsToolbarShown() override { return false; }
    bool IsSAAMode() override { return CK4Component::IsSAAMode(); }
    bool RaiseMessageDialog() override { return false; }
    std::vector<std::string> GetExcludedSites() override {
        std::list<std::string> list = manager->GetExclusionList();
        return std::vector<std::string>(list.begin(), list.end());
    }
    Ui::ToolbarPosition* ToolbarPlacement() override { return &m_placement; }
    void SaveToolbarPosition() override {}
    void OnSystemSettingChange() override {}

    // ---- ByteTracEvents: the tray window's relays
    void OnPopupBlocked(bool flag) override { manager->OnPopupBlocked(flag); }
    void OnFeatureNotice() override { manager->OnFeatureNotice(); }
    void OnBrandNotice() override { manager->OnBrandNotice(); }
    void OnPeriodEnd() override { manager->OnPeriodEnd(); }
    void OnActivityBegin(uint32_t tick) override { manager->OnActivityBegin(tick); }
    void OnActivityBytes(uint32_t tick, uint32_t bytes) override { manager->OnActivityBytes(tick, bytes); }
    void OnActivityEnd(uint32_t tick, uint32_t bytes) override { manager->OnActivityEnd(tick, bytes); }
    void OnPageReport(const std::string&) override { manager->OnPageReport(); }
    void OnPageExcluded() override { manager->OnPageExcluded(); }
    void OnPageNotExcluded() override { manager->OnPageNotExcluded(); }

private:
    Ui::TrayWindow m_tray;
    UiSettingsRecord m_settings;
    Ui::ToolbarPosition m_placement;
};

}  // namespace

struct AcceleratorSession::Parts {
    Parts(HINSTANCE instance, AcceleratorParams& current, AcceleratorParams& pending, Win32Mutex& lock,
          CK4Component* component)
        : link(component),
          // In Solvane mode the dialer's commands arrive here too; they reach no
          // manager until a Solvane manager takes them.
          window(IsSolvaneMode() ? new SolvaneAcceleratorWindow(nullptr, nullptr) : new AcceleratorWindow(nullptr)) {
        window->Create(instance);
        facade.reset(new Accelerator(RealEngineCalls(), window->GetWindow(), &cacheWriters,
                                     [](const std::string& line) { K4LogLine(line.c_str()); }));
        const ManagerLinks links{*facade, uiLink, link, proxy, mail, RealSystemCalls()};
        manager.reset(new AcceleratorManager(links, &current, &pending, &lock));
        uiLink.manager = manager.get();
        window->SetEvents(manager.get());
    }
    // The window hears nothing once the manager is gone.
    ~Parts() {
        window->SetEvents(nullptr);
        manager.reset();
        facade.reset();
    }

    ComponentLink link;
    BrowserProxySwitch proxy;
    EMailInterceptor mail;
    WinInetBrowserCacheWriterFactory cacheWriters;
    UiLink uiLink;
    std::unique_ptr<AcceleratorWindow> window;
    std::unique_ptr<Accelerator> facade;
    std::unique_ptr<AcceleratorManager> manager;
};

AcceleratorSession::AcceleratorSession(HINSTANCE instance, HMODULE, AcceleratorParams& current,
                                       AcceleratorParams& pending, Win32Mutex& lock, CK4Component* component)
    : m_parts(new Parts(instance, current, pending, lock, component)) {}

AcceleratorSession::~AcceleratorSession() = default;

void AcceleratorSession::Start() { m_parts->manager->Transition(AS_Disconnected, "startup sequence "); }

HWND AcceleratorSession::GetTrayWindow() const { return m_parts->uiLink.TrayWindow(); }

HWND AcceleratorSession::GetAcceleratorWindow() const { return m_parts->window->GetWindow(); }

const uint32_t* AcceleratorSession::GetEngineVersion() {
    m_parts->facade->GetVersion();
    return m_parts->facade->GetVersionNumbers();
}

bool AcceleratorSession::PreTranslateMessage(MSG*) { return false; }

void AcceleratorSession::SyncParams() { m_parts->manager->SyncParams(); }

void AcceleratorSession::UpdateProxyExclusions() { m_parts->manager->UpdateProxyExclusions(); }

void AcceleratorSession::SetLocalSessionId(const std::string& id) { m_parts->manager->SetLocalSessionId(id); }
