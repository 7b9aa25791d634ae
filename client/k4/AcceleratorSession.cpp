/*
 * Builds and tears down what the accelerator thread works with: the window, the facade over the
 * engine, the user interface and the manager, joined by small adapters. The user interface and the
 * manager need each other, so both are given uiLink, whose two pointers are filled in as each
 * object comes to exist. The window is created first because the facade and the mail interceptor
 * need its handle, and it gets its receivers last. In the dialer's mode a further set of parts is
 * made and the manager is built with a DialerMode. Start comes after construction and puts the
 * manager into its first state.
 */
#include "client/k4/AcceleratorSession.h"

#include <cstdio>

#include "client/accelerator/AcceleratorManager.h"
#include "Shared/DataFolder.h"
#include "client/accelerator/RealLinks.h"
#include "client/cache/BrowserCacheWriter.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/hooks/ClientLog.h"
#include "client/k4/AcceleratorWindow.h"
#include "client/k4/IspClientIpcClient.h"
#include "client/k4/UiLink.h"
#include "client/solvane/DialerMode.h"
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
    // Without a component the connection counts as invalid.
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
    bool CollectDialerParams(AcceleratorParams& params) override {
        return CK4Component::CollectSolvaneParams(params) != 0;
    }

private:
    CK4Component* m_component;
};

// The Solvane manager's notices to the dialer, through the process's IPC client.
class IspDialerLink : public DialerLink {
public:
    // PostMessage answers 0 on success, which becomes true here.
    bool Send(uint16_t command) override { return IspClientIpcClient::Instance()->PostMessage(command) == 0; }
    void SetHijacked(bool hijacked) override { IspClientIpcClient::Instance()->SetHijacked(hijacked); }
};

// What the dialer's mode needs beyond the plain manager's links.
struct SolvaneParts : SolvaneUi {
    explicit SolvaneParts(Ui::AccUIManager& ui) : ui(ui) {}

    void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) override {
        // The toolbar gets its settings before the notice is shown, and the notifier gets its
        // summary before it becomes visible.
        ui.CreateToolbar();
        ui.CopySettingsToToolbar();
        ui.ShowPrefetchNotice();
        ui.CreateNotifier(seconds);
        ui.SetNotifierData(summary);
        ui.ShowNotifier();
    }
    // Posting returns at once, so the caller never waits for the window's handler.
    static void PostToWindow(void* window, unsigned message) { PostMessageA(HWND(window), message, 0, 0); }

    Ui::AccUIManager& ui;
    // The lambdas ask the component when they are called, so the answers are not fixed at
    // construction.
    K4SolvaneComponent component{[] { return CK4Component::Instance().IsConnectionValid() != 0; },
                                 [] { return CK4Component::IsSAAMode(); }};
    IspDialerLink dialer;
    PrefetchEngineSession prefetch;
};

}  // namespace

struct AcceleratorSession::Parts {
    Parts(HINSTANCE instance, HMODULE resources, RecordInForce& current, IncomingParams& pending,
          CK4Component* component)
        : link(component) {
        // The window starts without channels: a message that arrives while the rest is being built
        // is answered but reaches no manager.
        window.reset(new AcceleratorWindow(nullptr));
        window->Create(instance);
        HWND accelWindow = window->GetWindow();
        // The handle is captured by value and the notice is posted, so it is handled on the
        // window's thread whichever thread runs this callback.
        mail.SetInstallEnded([accelWindow] { PostMessageA(accelWindow, WM_K4_MAIL_INSTALL_ENDED, 0, 0); });
        // The user interface's table was filled at process start, before the
        // executive loaded the resource library: without it no window, menu or icon loads.
        if (resources) Ui::Services().resources = resources;
        facade.reset(new Accelerator(RealEngineCalls(), accelWindow, &cacheWriters, GetDataFolder()));
        ui.reset(new Ui::AccUIManager(&uiLink, &uiLink));
        ui->SetComponent(&link);
        uiLink.ui = ui.get();
        const ManagerLinks links{*facade, uiLink, link, proxy, mail, RealSystemCalls()};
        if (IsSolvaneMode()) {
            // The window also takes the dialer's commands.
            solvane.reset(new SolvaneParts(*ui));
            // The Maker fills this in while the manager is being constructed, so it may be read
            // only after the reset below.
            DialerMode* mode = nullptr;
            manager.reset(new AcceleratorManager(links, current, pending,
                                                 DialerMode::Maker({solvane->component, solvane->dialer,
                                                                    solvane->prefetch, *solvane,
                                                                    &SolvaneParts::PostToWindow, accelWindow},
                                                                   &mode)));
            window->SetDialer(&mode->Solvane());
        } else {
            manager.reset(new AcceleratorManager(links, current, pending));
        }
        uiLink.manager = manager.get();
        // This comes last because requests and engine events reach the manager from here on, and
        // by then it must be fully built and linked.
        window->SetChannels(manager.get());
    }
    // The window hears nothing once the manager is gone; the user interface goes first.
    ~Parts() {
        // The window holds plain pointers to both receivers, so they are cleared before those
        // objects go. The window itself is destroyed after this body, once the facade that was
        // given its handle is gone.
        window->SetChannels(nullptr);
        window->SetDialer(nullptr);
        ui.reset();
        // The manager was built on the solvane parts and the facade, so it must go before them.
        manager.reset();
        solvane.reset();
        facade.reset();
    }

    // These plain members stand above the owning pointers so that they are constructed before them
    // and destroyed after them: the user interface is given the addresses of link and uiLink, and
    // the facade that of cacheWriters.
    ComponentLink link;
    BrowserProxySwitch proxy;
    EMailInterceptor mail;
    WinInetBrowserCacheWriterFactory cacheWriters;
    UiLink uiLink;
    std::unique_ptr<AcceleratorWindow> window;
    std::unique_ptr<Accelerator> facade;
    std::unique_ptr<Ui::AccUIManager> ui;
    std::unique_ptr<SolvaneParts> solvane;   // the dialer's mode only
    std::unique_ptr<AcceleratorManager> manager;
};

AcceleratorSession::AcceleratorSession(HINSTANCE instance, HMODULE resources, RecordInForce& current,
                                       IncomingParams& pending, CK4Component* component)
    : m_parts(new Parts(instance, resources, current, pending, component)) {}

// Defaulted here, where Parts is complete, because the unique_ptr needs the full type to delete
// it.
AcceleratorSession::~AcceleratorSession() = default;

void AcceleratorSession::Start() { m_parts->manager->Core().Transition(AS_Disconnected, "startup sequence "); }

HWND AcceleratorSession::GetAcceleratorWindow() const { return m_parts->window->GetWindow(); }

// The session keeps ownership, so the pointer must not be used after the session is destroyed.
AcceleratorManager* AcceleratorSession::GetManager() const { return m_parts->manager.get(); }

const uint32_t* AcceleratorSession::GetEngineVersion() {
    // Called ahead of reading the numbers, with its own answer ignored.
    m_parts->facade->GetVersion();
    return m_parts->facade->GetVersionNumbers();
}

bool AcceleratorSession::PreTranslateMessage(MSG* msg) { return m_parts->ui->PreTranslateMessage(msg); }

void AcceleratorSession::SyncParams() { m_parts->manager->Core().Settings().SyncParams(); }

void AcceleratorSession::SetLocalSessionId(const std::string& id) { m_parts->manager->SetLocalSessionId(id); }
