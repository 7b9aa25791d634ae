#include "client/k4/AcceleratorSession.h"

#include <cstdio>

#include "client/accelerator/AcceleratorManager.h"
#include "client/accelerator/RealLinks.h"
#include "client/cache/BrowserCacheWriter.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/k4/AcceleratorWindow.h"
#include "client/k4/IspClientIpcClient.h"
#include "client/solvane/SolvaneAcceleratorManager.h"
#include "client/solvane/SolvaneAdapters.h"
#include "ui/AccUIManager.h"
#include "ui/UiServices.h"

namespace {

// What the manager and the user interface ask of the accelerator component.
class ComponentLink : public ManagerComponent, public Ui::AccUIComponent {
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

// The manager and the UI manager, each through the other's interface; both
// exist once the session is made.
class UiLink : public ManagerUi, public Ui::AccUIDataInterface, public Ui::ByteTracEvents {
public:
    AcceleratorManager* manager = nullptr;
    Ui::AccUIManager* ui = nullptr;

    // ---- ManagerUi: what the manager shows
    void ShowStarting() override { ui->ShowStarting(); }
    void ShowServiceDisabled() override { ui->ShowServiceDisabled(); }
    void ShowAuthenticated() override { ui->ShowAuthenticated(); }
    void ShowUnavailable() override { ui->ShowUnavailable(); }
    void HideToolbarIfOffline() override { ui->HideToolbarIfOffline(); }
    void HideToolbarAndTray() override { ui->HideToolbarAndTray(); }
    void ShowConnecting() override { ui->ShowConnecting(); }
    void ShowConnected() override { ui->ShowConnected(); }
    void CreateToolbar() override { ui->CreateToolbar(); }
    void CopySettingsToToolbar() override { ui->CopySettingsToToolbar(); }
    void RestoreToolbar() override { ui->RestoreToolbar(); }
    void HideNotifier() override { ui->HideNotifier(); }
    void SetError(int32_t row, const std::string& argument) override {
        char line[48];
        std::snprintf(line, sizeof line, "UI error row %d", int(row));
        K4LogLine(line);
        ui->SetError(row, argument.empty() ? nullptr : argument.c_str());
    }
    void DisplayError() override { ui->Display(); }
    void OnErrorReported(int32_t row) override { ui->OnErrorReported(row); }
    void OnErrorCleared() override { ui->OnErrorCleared(); }
    void PulseNeedles() override { ui->PulseNeedles(); }
    void ToolbarStatus(ToolbarStatusEvent event) override {
        switch (event) {
        case TSE_PageReport: ui->ToolbarStatusEvent5(); break;
        case TSE_PageExcluded: ui->ToolbarStatusEvent6(); break;
        case TSE_PageNotExcluded: ui->ToolbarStatusEvent7(); break;
        case TSE_PopupCountReset: ui->ToolbarStatusEvent13(); break;
        }
    }
    void RedrawToolbarStatus() override { ui->RedrawToolbarStatus(); }
    int32_t GetToolbarDisplayState() override { return ui->ToolbarDisplayState(); }
    void EnableBrisk() override { ui->EnableBrisk(); }
    void DisableBrisk() override { ui->DisableBrisk(); }
    void PutSettings(const UiSettingsRecord& r) override {
        Ui::AccUISettings& s = ui->Settings();
        s.imageQuality = r.imageQuality;
        s.videoAccel = r.videoAccel;
        s.audioAccel = r.audioAccel;
        s.userExclusions = r.userExclusions;
        s.pbcrsrsts = r.pbcrsrsts;
        s.pbplysts = r.pbplysts;
        s.adblkUserSelection = r.adblkUserSelection;
        s.userPopSmtpAccel = r.userPopSmtpAccel;
        s.adblk = r.adblk;
        s.briskServerEnabled = r.briskServerEnabled;
        s.briskUserEnabled = r.briskUserEnabled;
        s.servPopSmtpAccel = r.servPopSmtpAccel;
        s.defEnablePopSmtpAccel = r.defEnablePopSmtpAccel;
        s.removedPopSmtpAccel = r.removedPopSmtpAccel;
        s.popupIncludeList = r.popupIncludeList;
        s.lspRegFailure = r.lspRegFailure;
        s.popupBlockerUserOff = r.popupBlockerUserOff;
        Ui::ToolbarPosition& p = *ui->ToolbarPlacement();
        p.x = r.toolbarX;
        p.y = r.toolbarY;
        p.positionAdjusted = r.positionAdjusted != 0;
        p.userClosed = r.userClosed != 0;
        p.allowHide = r.allowHide != 0;
        ui->CopySettingsToToolbar();
    }
    UiSettingsRecord GetSettings() override {
        const Ui::AccUISettings& s = ui->Settings();
        const Ui::ToolbarPosition& p = *ui->ToolbarPlacement();
        UiSettingsRecord r;
        r.imageQuality = s.imageQuality;
        r.videoAccel = s.videoAccel;
        r.audioAccel = s.audioAccel;
        r.userExclusions = s.userExclusions;
        r.toolbarX = p.x;
        r.toolbarY = p.y;
        r.positionAdjusted = p.positionAdjusted ? 1 : 0;
        r.userClosed = p.userClosed ? 1 : 0;
        r.allowHide = p.allowHide ? 1 : 0;
        r.pbcrsrsts = s.pbcrsrsts;
        r.pbplysts = s.pbplysts;
        r.adblkUserSelection = s.adblkUserSelection;
        r.userPopSmtpAccel = s.userPopSmtpAccel;
        r.adblk = s.adblk;
        r.briskServerEnabled = s.briskServerEnabled;
        r.briskUserEnabled = s.briskUserEnabled;
        r.servPopSmtpAccel = s.servPopSmtpAccel;
        r.defEnablePopSmtpAccel = s.defEnablePopSmtpAccel;
        r.removedPopSmtpAccel = s.removedPopSmtpAccel;
        r.popupIncludeList = s.popupIncludeList;
        r.lspRegFailure = s.lspRegFailure;
        r.popupBlockerUserOff = s.popupBlockerUserOff;
        return r;
    }
    void SetEngineVersion(const uint32_t version[3]) override {
        for (int i = 0; i < 3; ++i) ui->About().engineVersion[i] = version[i];
    }
    void SetLocalSessionId(const std::string& id) override {
        std::snprintf(ui->About().sessionId, sizeof ui->About().sessionId, "%s", id.c_str());
    }

    // ---- AccUIDataInterface: what the windows ask of the manager
    void ReShowLastError() override { manager->ReShowLastError(); }
    void UserEnable() override { manager->UserEnable(); }
    void UserDisable() override { manager->UserDisable(); }
    void ExternalEnable(bool reEnable) override { manager->ExternalEnable(reEnable); }
    void ExternalDisable() override { manager->ExternalDisable(); }
    void ExternalShutdown() override { manager->ExternalShutdown(); }
    void ReportStartUpError(int row) override { manager->ReportStartUpError(row); }
    void ApplySettings() override { manager->ApplySettings(); }
    void ApplyBriskOptions() override { manager->ApplyBriskOptions(); }
    void ApplyBriskEnabled() override { manager->ApplyBriskEnabled(); }
    int ClearBriskCache() override { return manager->ClearBriskCache() ? 1 : 0; }
    int SetEmailAcceleration(int mode) override { return manager->SetEmailAcceleration(mode) ? 1 : 0; }
    bool IsEmailAccelerationOn() override { return manager->IsEmailAccelerationOn(); }
    bool ApplyEmailAcceleration() override { return manager->ApplyEmailAcceleration(); }
    // Dial on demand is the dialer's: only the Solvane manager takes it.
    int EnableDialOnDemand() override { return manager->EnableDialOnDemand() ? 1 : 0; }
    void ArmBriskNotice() override { manager->ArmBriskNotice(); }
    void DisarmBriskNotice() override { manager->DisarmBriskNotice(); }
    void ShowHelp() override { manager->ShowHelp(); }
    void ShowPopupBlockerHelp() override { manager->ShowPopupBlockerHelp(); }
    void ShowSpeedPage() override { manager->ShowSpeedPage(); }
    void ShowReferralPage() override { manager->ShowReferralPage(); }
    void ShowPatPage() override { manager->ShowPatPage(); }
    void ShowLocalHelp(int topic) override { manager->ShowLocalHelp(topic); }
    void ShowHelpTopic(int topic) override { manager->ShowHelpTopic(topic); }
    void OpenUrl(const std::string& url) override { manager->OpenUrl(url); }
    bool IsNotBrandMatch() override { return manager->IsNotBrandMatch(); }
    bool IsBrandMatch() override { return manager->IsBrandMatch(); }
    bool IsFeatureAvailable() override { return manager->IsFeatureAvailable(); }
    bool IsMinToolbarAllowed() override { return manager->IsMinToolbarAllowed(); }
    bool IsDnsReachable() override { return manager->IsDnsReachable(); }
    int GetUiQuality() override { return manager->GetUiQuality(); }
    int GetState() override { return manager->GetState(); }
    std::vector<std::string> GetExclusionList() override {
        std::list<std::string> list = manager->GetExclusionList();
        return std::vector<std::string>(list.begin(), list.end());
    }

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
};

// The Solvane manager's notices to the dialer, through the process's IPC client.
class IspDialerLink : public DialerLink {
public:
    bool Send(uint16_t command) override { return IspClientIpcClient::Instance()->PostMessage(command) == 0; }
    void SetHijacked(bool hijacked) override { IspClientIpcClient::Instance()->SetHijacked(hijacked); }
};

// What the Solvane manager needs beyond the plain manager's links.
struct SolvaneParts : SolvaneUi {
    explicit SolvaneParts(Ui::AccUIManager& ui) : ui(ui) {}

    void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) override {
        ui.CreateToolbar();
        ui.CopySettingsToToolbar();
        ui.ShowPrefetchNotice();
        ui.CreateNotifier(seconds);
        ui.SetNotifierData(summary);
        ui.ShowNotifier();
    }
    static void PostToWindow(void* window, unsigned message) { PostMessageA(HWND(window), message, 0, 0); }

    Ui::AccUIManager& ui;
    K4SolvaneComponent component{[] { return CK4Component::Instance().IsConnectionValid() != 0; },
                                 [] { return CK4Component::IsSAAMode(); }};
    IspDialerLink dialer;
    PrefetchEngineSession prefetch;
};

}  // namespace

struct AcceleratorSession::Parts {
    Parts(HINSTANCE instance, HMODULE resources, AcceleratorParams& current, AcceleratorParams& pending,
          Win32Mutex& lock, CK4Component* component)
        : link(component) {
        // In Solvane mode the window also takes the dialer's commands.
        SolvaneAcceleratorWindow* solvaneWindow = nullptr;
        if (IsSolvaneMode())
            window.reset(solvaneWindow = new SolvaneAcceleratorWindow(nullptr, nullptr));
        else
            window.reset(new AcceleratorWindow(nullptr));
        window->Create(instance);
        // The user interface's table was filled at process start, before the
        // executive loaded the resource library: without it no window, menu or icon loads.
        if (resources) Ui::Services().resources = resources;
        facade.reset(new Accelerator(RealEngineCalls(), window->GetWindow(), &cacheWriters,
                                     [](const std::string& line) { K4LogLine(line.c_str()); }));
        ui.reset(new Ui::AccUIManager(&uiLink, &uiLink));
        ui->SetComponent(&link);
        uiLink.ui = ui.get();
        const ManagerLinks links{*facade, uiLink, link, proxy, mail, RealSystemCalls()};
        if (solvaneWindow) {
            solvane.reset(new SolvaneParts(*ui));
            SolvaneAcceleratorManager* m = new SolvaneAcceleratorManager(
                links,
                {solvane->component, solvane->dialer, solvane->prefetch, *solvane, &SolvaneParts::PostToWindow,
                 window->GetWindow()},
                &current, &pending, &lock);
            manager.reset(m);
            solvaneWindow->SetSolvaneEvents(&m->Solvane());
        } else {
            manager.reset(new AcceleratorManager(links, &current, &pending, &lock));
        }
        uiLink.manager = manager.get();
        window->SetEvents(manager.get());
    }
    // The window hears nothing once the manager is gone; the user interface goes first.
    ~Parts() {
        window->SetEvents(nullptr);
        if (SolvaneAcceleratorWindow* w = dynamic_cast<SolvaneAcceleratorWindow*>(window.get()))
            w->SetSolvaneEvents(nullptr);
        ui.reset();
        manager.reset();
        solvane.reset();
        facade.reset();
    }

    ComponentLink link;
    BrowserProxySwitch proxy;
    EMailInterceptor mail;
    WinInetBrowserCacheWriterFactory cacheWriters;
    UiLink uiLink;
    std::unique_ptr<AcceleratorWindow> window;
    std::unique_ptr<Accelerator> facade;
    std::unique_ptr<Ui::AccUIManager> ui;
    std::unique_ptr<SolvaneParts> solvane;   // Solvane mode only
    std::unique_ptr<AcceleratorManager> manager;
};

AcceleratorSession::AcceleratorSession(HINSTANCE instance, HMODULE resources, AcceleratorParams& current,
                                       AcceleratorParams& pending, Win32Mutex& lock, CK4Component* component)
    : m_parts(new Parts(instance, resources, current, pending, lock, component)) {}

AcceleratorSession::~AcceleratorSession() = default;

void AcceleratorSession::Start() { m_parts->manager->Transition(AS_Disconnected, "startup sequence "); }

HWND AcceleratorSession::GetTrayWindow() const { return m_parts->ui->GetTrayWindowHandle(); }

HWND AcceleratorSession::GetAcceleratorWindow() const { return m_parts->window->GetWindow(); }

AcceleratorManager* AcceleratorSession::GetManager() const { return m_parts->manager.get(); }

const uint32_t* AcceleratorSession::GetEngineVersion() {
    m_parts->facade->GetVersion();
    return m_parts->facade->GetVersionNumbers();
}

bool AcceleratorSession::PreTranslateMessage(MSG* msg) { return m_parts->ui->PreTranslateMessage(msg); }

void AcceleratorSession::SyncParams() { m_parts->manager->SyncParams(); }

void AcceleratorSession::UpdateProxyExclusions() { m_parts->manager->UpdateProxyExclusions(); }

void AcceleratorSession::SetLocalSessionId(const std::string& id) { m_parts->manager->SetLocalSessionId(id); }
