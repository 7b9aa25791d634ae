// The accelerator manager with the real user interface, joined as the
// accelerator thread joins them (the fake engine and the recording component,
// proxy and mail stand-ins behind the manager): what the user does to the
// toolbar survives the manager's own updates of the user interface; a start-up
// error of the component reaches the user through the accelerator window.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <thread>

#include "ManagerBench.h"
#include "client/component/ComponentLifecycle.h"
#include "client/errors/K4Error.h"
#include "client/k4/AcceleratorWindow.h"
#include "client/k4/UiLink.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"
#include "client/solvane/DialerMode.h"
#include "client/solvane/SolvaneStandIns.h"
#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "tests/ui/RecordingShell.h"
#include "tests/ui/UiTestServices.h"
#include "ui/AccUIManager.h"
#include "ui/AppMenuPlan.h"
#include "ui/HtmlStatic.h"

using namespace ManagerTest;
using Ui::Command;

namespace {

// The user interface and its link; made before the manager, which drives it from its constructor on.
struct RealUi {
    RealUi() {
        link.ui = &ui;
        ui.SetComponent(&component);
    }
    struct Component : Ui::AccUIComponent {
        bool IsSAAMode() override { return false; }
        bool IsConnectionValid() override { return true; }
    } component;
    UiLink link;
    Ui::AccUIManager ui{&link, &link};
};

struct Composed {
    Composed() { real.link.manager = &bench.manager; }
    RealUi real;
    Bench bench{real.link};
};

// The same with the manager in the dialer's mode.
struct ComposedDialerMode {
    ComposedDialerMode() { real.link.manager = &manager; }
    RealUi real;
    Bench bench{real.link};
    SolvaneTest::Trace trace;
    SolvaneTest::RecordingComponent component{trace, bench.component};
    SolvaneTest::TestDialer dialer{trace};
    SolvaneTest::TestPrefetch prefetch{trace};
    SolvaneTest::TestSolvaneUi solvaneUi{trace};
    DialerMode* mode = nullptr;
    AcceleratorManager manager{{bench.facade, real.link, bench.component, bench.proxy, bench.mail,
                                ScriptedMachine::Calls()},
                               bench.record,
                               bench.pending,
                               DialerMode::Maker({component, dialer, prefetch, solvaneUi, nullptr, nullptr}, &mode)};
};

}  // namespace

// The user shows the toolbar, moves it and closes it. Then the manager updates the
// user interface from its record: the toolbar stays closed where the user left it
// when the accelerator is next authenticated, and the record saved at the exit says so.
TEST(ManagerWithUi, TheToolbarTheUserClosedStaysClosedAfterTheManagerUpdatesTheUi) {
    ASSERT_NE(UiTest::UseTestServices(), nullptr);
    UiTest::RecordingShell::Use();
    struct Case {
        const char* what;
        std::function<void(Composed&)> update;
    } cases[] = {
        {"e-mail acceleration switched on", [](Composed& c) { c.real.ui.Handle({Command::SetEmailAcceleration, 2}); }},
        {"e-mail acceleration switched off", [](Composed& c) { c.real.ui.Handle({Command::SetEmailAcceleration, 0}); }},
        {"the engine starts", [](Composed& c) { c.real.ui.Handle({Command::Enable}); }},
        {"a slow interceptor installer ends",
         [](Composed& c) {
             c.bench.mail.install = InstallOutcome::Pending;
             c.real.ui.Handle({Command::SetEmailAcceleration, 2});
             c.bench.mail.settled = InstallOutcome::Done;
             c.bench.Event(EngineEvent::MailInstallEnded);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Composed composed;
        Ui::AccUIManager& ui = composed.real.ui;
        ui.ShowToolbar(true);  // the tray's double click
        ASSERT_TRUE(ui.IsToolbarShown());
        HWND toolbar = ui.Toolbar()->GetHwnd();
        SetWindowPos(toolbar, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageA(toolbar, WM_COMMAND, MAKEWPARAM(IDC_TOOLBAR_CLOSE, BN_CLICKED),
                     LPARAM(GetDlgItem(toolbar, IDC_TOOLBAR_CLOSE)));
        ASSERT_FALSE(ui.IsToolbarShown());

        c.update(composed);
        composed.bench.Event(EngineEvent::Authenticated);
        EXPECT_EQ(composed.bench.core.GetState(), AS_Authenticated);
        EXPECT_FALSE(ui.IsToolbarShown());

        composed.bench.core.Settings().SyncParams();  // what the exit saves
        EXPECT_EQ(composed.bench.Params().m_MinTbUser, 1);
        EXPECT_EQ(composed.bench.Params().m_ToolbarX, 150);
        EXPECT_EQ(composed.bench.Params().m_ToolbarY, 120);
    }
}

// A menu command goes from the menu's table through the UI manager to the
// manager, which does what the command stands for.
TEST(ManagerWithUi, MenuCommandsReachTheManagersOperations) {
    ASSERT_NE(UiTest::UseTestServices(), nullptr);
    UiTest::RecordingShell::Use();
    struct Case {
        unsigned command;
        std::string call;  // in the trace of the manager's parts
    } cases[] = {
        {IDC_MENU_HELP, "launch(http://help.example/)"},
        {IDC_MENU_SPEED, "launch(http://speed.example/)"},
        {IDC_MENU_REFERRAL, "launch(http://referral.example/)"},
        {IDC_MENU_PAT, "launch(http://pat.example/)"},
        {IDC_MENU_LOCAL_HELP, "launch(file://C:\\prog\\help3589.htm)"},
        {IDC_MENU_EMAIL_ON, "mail.TurnOn(1)"},  // the server offers e-mail acceleration
        {IDC_MENU_EMAIL_OFF, "mail.TurnOff"},
        {IDC_MENU_ENABLE, "engine.startHttpThreadAndConnect"},
        {IDC_MENU_DISABLE, "proxy.DisableBrowserProxy"},
    };
    for (const Case& c : cases) {
        Composed composed;
        {
            RecordInForce::Change p = composed.bench.Edit();
            p->m_HelpUrl = "http://help.example/";
            p->m_SpdUrl = "http://speed.example/";
            p->m_RfrdUrl = "http://referral.example/";
            p->m_PatUrl = "http://pat.example/";
        }
        composed.bench.Forget();
        EXPECT_TRUE(Ui::RunMenuCommand(c.command, &composed.real.ui)) << c.command;
        EXPECT_TRUE(Has(composed.bench.trace, c.call)) << c.command << " " << c.call;
    }
}

// The dialer's mode starts by hiding the toolbar and the tray before any toolbar
// window exists; the component's enable (message 2259) or the menu then shows the
// toolbar where the user left it, and the record saved at the exit keeps that place.
TEST(ManagerWithUi, InTheDialersModeTheToolbarShowsWhereTheUserLeftIt) {
    ASSERT_NE(UiTest::UseTestServices(), nullptr);
    UiTest::RecordingShell::Use();
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    struct Case {
        const char* what;
        std::function<void(ComposedDialerMode&)> show;
    } cases[] = {
        {"the component's enable",
         [](ComposedDialerMode& c) { c.manager.OnThreadRequest(ThreadRequest::Enable, 0); }},
        {"the menu's show toolbar", [](ComposedDialerMode& c) { c.real.ui.Handle({Command::ShowToolbar}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposedDialerMode composed;
        {
            RecordInForce::Change p(composed.bench.record);
            p->m_ToolbarX = work.left + 300;
            p->m_ToolbarY = work.top + 200;
            p->m_ToolbarAdjusted = 1;
        }
        ManagerCore& core = composed.manager.Core();
        core.Settings().CopyParamsToUi();  // the record the thread starts with
        core.Transition(AS_Disconnected, "startup sequence ");
        Ui::AccUIManager& ui = composed.real.ui;
        ASSERT_NE(ui.Toolbar(), nullptr);  // made hidden by the start
        EXPECT_FALSE(ui.IsToolbarShown());

        c.show(composed);
        ASSERT_TRUE(ui.IsToolbarShown());
        Ui::Box rect{};
        ASSERT_TRUE(ui.GetToolbarRect(&rect));
        EXPECT_EQ(rect.left, work.left + 300);
        EXPECT_EQ(rect.top, work.top + 200);

        ui.CloseWindows();
        core.Settings().SyncParams();  // what the exit saves
        EXPECT_EQ(composed.bench.Params().m_ToolbarX, work.left + 300);
        EXPECT_EQ(composed.bench.Params().m_ToolbarY, work.top + 200);
    }
}

// The server allows Brisk and the user turned it off. Clock dial needs Brisk: the
// engine runs with it, but the program never takes the user's way there. The
// settings the real user interface keeps, and the record, still hold the user's
// off; a log-in's record, the user's off again, leaves the engine's Brisk on
// while clock dial is on.
TEST(ManagerWithUi, ClockDialsBriskLeavesTheUsersSwitchInTheUserInterface) {
    ASSERT_NE(UiTest::UseTestServices(), nullptr);
    UiTest::RecordingShell::Use();
    struct Case {
        const char* what;
        bool clockDialAtTheStart;
    } cases[] = {
        {"clock dial on from the start", true},
        {"the dialer turns clock dial on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComposedDialerMode composed;
        composed.bench.Edit()->m_BriskUserEnabled = 0;
        ManagerCore& core = composed.manager.Core();
        core.Settings().CopyParamsToUi();  // the record the thread starts with
        core.Session().clockDial = c.clockDialAtTheStart;
        core.Transition(AS_Disconnected, "startup sequence ");
        if (!c.clockDialAtTheStart) composed.mode->Solvane().OnClockDialOn();
        EXPECT_TRUE(composed.bench.engine.brisk);
        EXPECT_TRUE(core.TakeBriskNotice()) << "the user hears of it once";
        EXPECT_EQ(composed.real.ui.Settings().m_BriskUserEnabled, 0) << "the settings";
        EXPECT_EQ(composed.bench.Params().m_BriskUserEnabled, 0) << "the record";

        AcceleratorParams fresh = composed.bench.Params();
        fresh.m_BriskUserEnabled = 0;  // as the store holds it
        composed.bench.pending.Put(fresh);
        ASSERT_TRUE(core.AdoptPendingParams());
        EXPECT_TRUE(composed.bench.engine.brisk) << "after a log-in's record";
        EXPECT_EQ(composed.real.ui.Settings().m_BriskUserEnabled, 0);
        composed.mode->Solvane().OnClockDialOff();
        EXPECT_FALSE(composed.bench.engine.brisk) << "clock dial off";
    }
}

namespace {

// The accelerator thread as the component sees it: running, its window the test's.
struct RunningThread : LifecycleThread {
    explicit RunningThread(HWND accelerator) : window(accelerator) {}
    bool StartWithParams(const AcceleratorParams&) override { return true; }
    bool IsRunning() override { return true; }
    bool HasManager() override { return true; }
    void SetLocalSessionId(const std::string&) override {}
    void Enable(const AcceleratorParams&) override {}
    void ReEnable() override {}
    void Stop() override {}
    bool Join(uint32_t) override { return true; }
    AcceleratorParams GetCurrentParams() override { return AcceleratorParams(); }
    std::string GetUserExclusionText() override { return std::string(); }
    void* Window() override { return window; }
    HWND window;
};

// The component's side of a start-up error: the real lifecycle, on a LAN or a
// dial-up connection, asking the accelerator window as the program asks it
// (AcceleratorThread::AskCall).
struct ComponentSide : LifecycleParts {
    explicit ComponentSide(HWND accelerator) : window(accelerator) {}
    std::unique_ptr<LifecycleThread> NewThread() override {
        return std::unique_ptr<LifecycleThread>(new RunningThread(window));
    }
    std::unique_ptr<LifecycleStatistics> NewStatistics() override { return nullptr; }
    bool Collect(ParamsCollector, AcceleratorParams&) override { return true; }
    void Save(const AcceleratorParams&) override {}
    bool IsSolvaneMode() override { return solvane; }
    bool IsSAAMode() override { return false; }
    int32_t GetInt(const char* name, int32_t fallback) override {
        return std::string(name) == PropertyKey::kConnectionType ? int32_t(lan ? kConnectedLan : kConnectedDialUp)
                                                                   : fallback;
    }
    bool GetBool(const char*, bool fallback) override { return fallback; }
    void PublishClientInfo() override {}
    std::string LocalSessionId() override { return "session"; }
    void ReAuth() override {}
    uint32_t Now() override { return 1; }

    HWND window;
    bool solvane = false;
    bool lan = false;
    struct NoTimer : RetryTimer {
        void Start(uint32_t, std::function<void()>) override {}
        void Stop() override {}
        void Join() override {}
        bool IsRunning() override { return false; }
    } authTimer, reconnectTimer;
    ComponentLifecycle lifecycle{*this, &AcceleratorWindow::Ask, authTimer, reconnectTimer};
};

// Runs the work on a thread of its own (the component's queue thread) while this
// thread, the accelerator window's, takes its messages; false when it did not end in time.
bool OnTheComponentsThread(const std::function<void()>& work) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread component([&] {
        work();
        SetEvent(done);
    });
    const DWORD end = GetTickCount() + 20000;
    bool ended = false;
    while (!ended && GetTickCount() < end) {
        DWORD woke = MsgWaitForMultipleObjects(1, &done, FALSE, end - GetTickCount(), QS_ALLINPUT);
        ended = woke == WAIT_OBJECT_0;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    component.join();
    CloseHandle(done);
    return ended;
}

// The text of the message dialog the call shows, closed once read.
std::string ShownMessage(const std::function<void()>& call) {
    std::string text = "(no message)";
    {
        TestSupport::DialogDriver driver([&] {
            HWND shown = TestSupport::WaitForDialog(UiTest::ResString(IDS_MESSAGE_TITLE), 10000);
            if (!shown) return;
            auto* field =
                dynamic_cast<Accel::CXHTMLStatic*>(Ui::Window::FromHandle(GetDlgItem(shown, IDC_USER_MESSAGE_TEXT)));
            if (field) text = field->Text();
            PostMessageA(shown, WM_COMMAND, IDOK, 0);
        });
        call();
    }
    return text;
}

}  // namespace

// The component's start-up error (a LAN connection without LAN mode, a refused
// log-in) goes through the accelerator window to the manager, which has the user
// interface keep it: the user who asks for the last error (the tray menu) reads it.
TEST(ManagerWithUi, AComponentsStartUpErrorReachesTheUser) {
    ASSERT_NE(UiTest::UseTestServices(), nullptr);
    UiTest::RecordingShell::Use();
    struct ErrorRoute {  // the program's, as its wiring sets it
        ErrorRoute() { Ui::Services().errorRow = &K4ErrorUserMessage; }
        ~ErrorRoute() { Ui::Services().errorRow = nullptr; }
    } route;
    struct Case {
        const char* what;
        bool lan;
        std::function<void(ComponentLifecycle&)> fail;
        unsigned message;
    } cases[] = {
        {"a LAN connection without LAN mode", true, [](ComponentLifecycle&) {}, IDS_ERR_LAN_MODE},
        {"a log-in refused: the account logged in elsewhere", false,
         [](ComponentLifecycle& l) { l.OnAuthFailed(605); }, IDS_ERR_BOOTED},
    };
    for (bool dialer : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(dialer ? "dialer's mode: " : "plain mode: ") + c.what);
            std::unique_ptr<Composed> plain(dialer ? nullptr : new Composed);
            std::unique_ptr<ComposedDialerMode> dialerMode(dialer ? new ComposedDialerMode : nullptr);
            AcceleratorManager& manager = dialer ? dialerMode->manager : plain->bench.manager;
            Ui::AccUIManager& ui = dialer ? dialerMode->real.ui : plain->real.ui;
            AcceleratorWindow window(&manager);
            ASSERT_TRUE(window.Create(GetModuleHandleA(nullptr)));
            ComponentSide component(window.GetWindow());
            component.solvane = dialer;
            component.lan = c.lan;
            ASSERT_TRUE(OnTheComponentsThread([&] {
                component.lifecycle.StartAcceleratorThread();
                c.fail(component.lifecycle);
            }));
            bool asked = false;
            const std::string shown = ShownMessage([&] { asked = Ui::RunMenuCommand(IDC_MENU_LAST_ERROR, &ui); });
            EXPECT_TRUE(asked) << "the tray menu's last error";
            EXPECT_EQ(shown, UiTest::ResString(c.message));
        }
    }
}
