// The accelerator manager with the real user interface, joined as the
// accelerator thread joins them (the fake engine and the recording component,
// proxy and mail stand-ins behind the manager): what the user does to the
// toolbar survives the manager's own updates of the user interface.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "ManagerBench.h"
#include "client/k4/UiLink.h"
#include "client/solvane/DialerMode.h"
#include "client/solvane/SolvaneStandIns.h"
#include "resources/appres_ids.h"
#include "tests/ui/RecordingShell.h"
#include "tests/ui/UiTestServices.h"
#include "ui/AccUIManager.h"
#include "ui/AppMenuPlan.h"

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
    SolvaneTest::RecordingComponent component{trace};
    SolvaneTest::TestDialer dialer{trace};
    SolvaneTest::TestPrefetch prefetch{trace};
    SolvaneTest::TestSolvaneUi solvaneUi{trace};
    AcceleratorManager manager{{bench.facade, real.link, bench.component, bench.proxy, bench.mail,
                                ScriptedMachine::Calls()},
                               bench.record,
                               bench.pending,
                               DialerMode::Maker({component, dialer, prefetch, solvaneUi, nullptr, nullptr})};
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
