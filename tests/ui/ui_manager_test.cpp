// The UI manager on real Win32 with the resource library: the error route from
// a row to the message the user sees, the component's messages through the
// tray window, the looks per accelerator state, the toolbar, the settings
// dialog and the notifier it keeps.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlguid.h>
#include <urlhist.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Shared/MessageWindow.h"
#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "tests/ui/RecordingShell.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/AccUIManager.h"
#include "ui/DpiScaling.h"
#include "ui/RecentSites.h"

using namespace Ui;
using UiTest::RecordingShell;
using Ui::Command;

namespace {

// A small error table: row -> show flag and message.
const std::map<int, std::pair<bool, unsigned>> kErrorRows = {
    {3, {true, IDS_ERR_NETWORK_DOWN}},
    {7, {false, IDS_ERR_GENERIC}},
    {16, {true, IDS_ERR_DATABASE}},
    {39, {true, IDS_ERR_BROWSER_PROXY}},
};

bool FixtureErrorRow(int row, bool* show, unsigned* messageId) {
    auto it = kErrorRows.find(row);
    if (it == kErrorRows.end()) return false;
    *show = it->second.first;
    *messageId = it->second.second;
    return true;
}

bool Dpi96(int* x, int* y) {
    *x = *y = 96;
    return true;
}

// The manager with its message dialogs written down instead of run.
class ShownManager : public AccUIManager {
public:
    using AccUIManager::AccUIManager;
    std::vector<std::pair<std::string, std::string>> shown;  // text, title

protected:
    INT_PTR RunMessageDialog(const std::string& text, const std::string& title, HWND) override {
        shown.emplace_back(text, title);
        return IDOK;
    }
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(UiTest::UseTestServices(), nullptr);
        Services().errorRow = &FixtureErrorRow;
        SetScreenDpiReader(&Dpi96);
        shell = &RecordingShell::Use();
    }
    void TearDown() override { Services().errorRow = nullptr; }

    RecordingShell* shell = nullptr;
    UiTest::RecordingData data;
    UiTest::RecordingListener listener;
};

std::string Title() { return UiTest::ResString(IDS_MESSAGE_TITLE); }

// The library's message with the argument where its "%s" stands.
std::string Filled(UINT id, const std::string& argument) {
    std::string text = UiTest::ResString(id);
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, argument);
}

}  // namespace

TEST_F(ManagerTest, AnErrorIsShownWhenItsRowSaysSoAndKeptForShowingAgain) {
    ASSERT_NE(UiTest::ResString(IDS_ERR_DATABASE).find("%s"), std::string::npos);  // the file's place
    struct Case {
        const char* what;
        int row;
        const char* argument;
        std::vector<std::string> shown;  // texts of the messages shown
        std::string kept;                // the last error's text
    } cases[] = {
        {"shown row", 3, nullptr, {UiTest::ResString(IDS_ERR_NETWORK_DOWN)}, UiTest::ResString(IDS_ERR_NETWORK_DOWN)},
        {"row the user is not shown", 7, nullptr, {}, UiTest::ResString(IDS_ERR_GENERIC)},
        {"row outside the table", 77, nullptr, {}, ""},
        {"argument without a place in the text", 39, "C:\\x", {UiTest::ResString(IDS_ERR_BROWSER_PROXY)},
         UiTest::ResString(IDS_ERR_BROWSER_PROXY)},
        {"argument in its place", 16, "C:\\data\\dwl.db", {Filled(IDS_ERR_DATABASE, "C:\\data\\dwl.db")},
         Filled(IDS_ERR_DATABASE, "C:\\data\\dwl.db")},
    };
    for (const Case& c : cases) {
        ShownManager ui(&data, &listener);
        ui.SetError(c.row, c.argument);
        std::vector<std::string> texts;
        for (const auto& s : ui.shown) {
            texts.push_back(s.first);
            EXPECT_EQ(s.second, Title()) << c.what;
        }
        EXPECT_EQ(texts, c.shown) << c.what;
        EXPECT_EQ(ui.LastErrorRow(), c.row) << c.what;
        EXPECT_EQ(ui.LastErrorText(), c.kept) << c.what;
    }
}

TEST_F(ManagerTest, TheMenusShowAgainCommandShowsAHiddenErrorThroughTheManager) {
    ShownManager ui(&data, &listener);
    data.onReShowLastError = [&] { ui.Display(); };
    ui.SetError(7);
    EXPECT_TRUE(ui.shown.empty());
    ui.Handle({Command::ReShowLastError});  // menu 1157, the tray's double click in the unavailable look
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, UiTest::ResString(IDS_ERR_GENERIC));
    EXPECT_EQ(data.calls, std::vector<std::string>{"ReShowLastError"});
}

TEST_F(ManagerTest, MessagesOfTheMenuAndTheFeatureStateChooseTheirTexts) {
    struct Case {
        const char* what;
        int uiQuality;
        bool brand, featureAvailable;
        void (*act)(AccUIManager&);
        unsigned text, title;  // 0: nothing shown
    } cases[] = {
        {"notice", 5, false, false, [](AccUIManager& m) { m.Handle({Command::ShowNotice}); }, IDS_NOTICE_TEXT,
         IDS_NOTICE_TITLE},
        {"feature menu", 5, false, false, [](AccUIManager& m) { m.Handle({Command::FeatureItem}); },
         IDS_FEATURE_MENU_TEXT, IDS_FEATURE_MENU_TITLE},
        {"feature menu, available", 5, false, true, [](AccUIManager& m) { m.Handle({Command::FeatureItem}); }, 0, 0},
        {"feature state, plan", 2, true, false, [](AccUIManager& m) { m.SetFeatureState(true); }, IDS_FEATURE_PLAN,
         IDS_FEATURE_TITLE},
        {"feature state, brand", 5, true, false, [](AccUIManager& m) { m.SetFeatureState(true); },
         IDS_FEATURE_BRAND, IDS_FEATURE_TITLE},
        {"feature state", 3, false, false, [](AccUIManager& m) { m.SetFeatureState(true); },
         IDS_FEATURE_UNAVAILABLE, IDS_FEATURE_TITLE},
        {"feature state, available", 3, false, true, [](AccUIManager& m) { m.SetFeatureState(true); }, 0, 0},
    };
    for (const Case& c : cases) {
        UiTest::RecordingData asked;
        asked.uiQuality = c.uiQuality;
        asked.brandMatch = c.brand;
        asked.featureAvailable = c.featureAvailable;
        ShownManager ui(&asked, &listener);
        c.act(ui);
        if (!c.text) {
            EXPECT_TRUE(ui.shown.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(ui.shown.size(), 1u) << c.what;
        EXPECT_EQ(ui.shown[0].first, UiTest::ResString(c.text)) << c.what;
        EXPECT_EQ(ui.shown[0].second, UiTest::ResString(c.title)) << c.what;
    }
}

namespace {
// A window of the user interface's thread that runs its call for each message it
// takes, as the accelerator window hands the component's start-up error to the
// manager, which has the user interface show it.
class StartUpErrors : public MessageWindow {
public:
    static const UINT kError = 2261;
    explicit StartUpErrors(std::function<void(int)> call) : m_call(std::move(call)) {
        Create(GetModuleHandleA(nullptr), "UiTestStartUpErrors");
    }
    ~StartUpErrors() override { Destroy(); }
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM) override {
        if (message == kError) {
            ++taken;
            m_call(int(wParam));
        }
        return 1;
    }
    int taken = 0;

private:
    std::function<void(int)> m_call;
};
}  // namespace

TEST_F(ManagerTest, ASecondErrorWhileTheFirstIsOpenOnlyRaisesIt) {
    AccUIManager ui(&data, &listener);
    StartUpErrors errors([&](int row) { ui.SetError(row); });
    HWND tray = errors.GetWindow();
    int dialogs = 0;
    std::string text;
    {
        TestSupport::DialogDriver driver([&] {
            HWND first = TestSupport::WaitForDialog(Title(), 10000);
            if (!first) return;
            // The component's start-up error arrives while the first message is up.
            SendMessageA(tray, StartUpErrors::kError, 39, 0);
            dialogs = TestSupport::VisibleDialogs(nullptr);
            auto* shownText =
                dynamic_cast<Accel::CXHTMLStatic*>(Window::FromHandle(GetDlgItem(first, IDC_USER_MESSAGE_TEXT)));
            if (shownText) text = shownText->Text();
            PostMessageA(first, WM_COMMAND, IDOK, 0);
        });
        ui.SetError(3);
    }
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(text, UiTest::ResString(IDS_ERR_NETWORK_DOWN));
    EXPECT_EQ(errors.taken, 1);
    EXPECT_EQ(ui.LastErrorRow(), 39);  // kept for showing again
    EXPECT_FALSE(ui.RaiseMessageDialog());
}

TEST_F(ManagerTest, AMessageByIdReplacesAnOpenMessageWhoseRunIsStillOnTheStack) {
    AccUIManager ui(&data, &listener);
    StartUpErrors errors([&](int) { ui.SetFeatureState(true); });  // the feature is not available
    HWND tray = errors.GetWindow();
    bool firstGone = false, secondSeen = false;
    {
        TestSupport::DialogDriver driver([&] {
            HWND first = TestSupport::WaitForDialog(Title(), 10000);
            if (!first) return;
            PostMessageA(tray, StartUpErrors::kError, 3, 0);
            HWND second = TestSupport::WaitForDialog(UiTest::ResString(IDS_FEATURE_TITLE), 10000);
            secondSeen = second != nullptr;
            firstGone = !IsWindow(first) || !IsWindowVisible(first);
            if (second) PostMessageA(second, WM_COMMAND, IDOK, 0);
            if (IsWindow(first)) PostMessageA(first, WM_COMMAND, IDOK, 0);
        });
        ui.SetError(3);
    }
    EXPECT_TRUE(secondSeen);
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(ui.RaiseMessageDialog());
}

namespace {
const char kAboutCaption[] = "About Driftwell Accelerator";
AccUIManager* g_askedAgain = nullptr;
bool g_askedWhileOpen = false;
// The menu's About chosen again while the dialog is up (a timer of the thread stands in for the click).
void CALLBACK AskAboutAgain(HWND, UINT, UINT_PTR id, DWORD) {
    if (!TestSupport::WaitForDialog(kAboutCaption, 0)) return;
    KillTimer(nullptr, id);
    g_askedAgain->ShowAbout();
    g_askedWhileOpen = true;
}
}  // namespace

TEST_F(ManagerTest, AboutShowsTheManagersRecordAndASecondRequestRaisesTheOpenOne) {
    AccUIManager ui(&data, &listener);
    lstrcpynA(ui.About().sessionId, "5A5A-0001", sizeof ui.About().sessionId);
    g_askedAgain = &ui;
    g_askedWhileOpen = false;
    SetTimer(nullptr, 0, 50, &AskAboutAgain);
    int dialogs = 0;
    std::string session;
    {
        TestSupport::DialogDriver driver([&] {
            HWND about = TestSupport::WaitForDialog(kAboutCaption, 10000);
            if (!about) return;
            for (int i = 0; i < 200 && !g_askedWhileOpen; ++i) Sleep(20);
            dialogs = TestSupport::VisibleDialogs(kAboutCaption);
            auto* text = dynamic_cast<Accel::CXHTMLStatic*>(Window::FromHandle(GetDlgItem(about, IDC_ABOUT_SESSION)));
            if (text) session = text->Text();
            PostMessageA(about, WM_COMMAND, IDOK, 0);
        });
        ui.ShowAbout();
    }
    EXPECT_TRUE(g_askedWhileOpen);
    EXPECT_EQ(dialogs, 1);
    EXPECT_NE(session.find("5A5A-0001"), std::string::npos) << session;
}

// The component's requests go to the accelerator thread's own window
// (tests/client/k4_component_test.cpp): through the tray window none reaches the manager.
TEST_F(ManagerTest, TheComponentsRequestsDoNotReachTheManagerThroughTheTrayWindow) {
    AccUIManager ui(&data, &listener);
    data.saaMode = false;
    ui.SetComponent(&data);
    HWND tray = ui.GetTrayWindowHandle();
    ASSERT_NE(tray, nullptr);
    TrayWindow::Post(tray, 2259, 0, 1);
    TrayWindow::Post(tray, 2260, 0, 0);
    TrayWindow::Send(tray, 2261, 31, 0);
    TrayWindow::Send(tray, 2262, 0, 0);
    UiTest::Drain(tray);
    EXPECT_TRUE(data.calls.empty());
}

TEST_F(ManagerTest, MenuCommandsReachTheManagerThroughTheUiManager) {
    struct Case {
        unsigned command;
        std::vector<std::string> calls;  // on the accelerator manager
    } cases[] = {
        {IDC_MENU_ENABLE, {"Enable"}},
        {IDC_MENU_DISABLE, {"Disable"}},
        {IDC_MENU_LAST_ERROR, {"ReShowLastError"}},
        {IDC_MENU_HELP, {"ShowPage(Help)"}},
        {IDC_MENU_LOCAL_HELP, {"ShowPage(LocalHelp)"}},
        {IDC_MENU_REFERRAL, {"ShowPage(Referral)"}},
        {IDC_MENU_SPEED, {"ShowPage(Speed)"}},
        {IDC_MENU_PAT, {"ShowPage(Pat)"}},
        {IDC_MENU_EMAIL_ON, {"SetEmailAcceleration(2)"}},
        {IDC_MENU_EMAIL_OFF, {"SetEmailAcceleration(0)"}},
        {IDC_MENU_STATUS, {}},
        {IDC_MENU_INACTIVE, {}},
        {kMenuNoCommand, {}},
    };
    for (const Case& c : cases) {
        UiTest::RecordingData asked;
        AccUIManager ui(&asked, &listener);
        ui.Tray().Window().Menu().OnCommand(c.command);
        EXPECT_EQ(asked.calls, c.calls) << c.command;
    }
}

TEST_F(ManagerTest, AnExternalEnableShowsTheToolbarOutsideSaaModeOrWithAUsableConnection) {
    struct Case {
        bool saa, connectionValid, dnsReachable;
        bool toolbarShown;
    } cases[] = {
        {false, false, false, true},
        {true, true, true, true},
        {true, false, true, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        UiTest::RecordingData asked;
        asked.saaMode = c.saa;
        asked.connectionValid = c.connectionValid;
        asked.dnsReachable = c.dnsReachable;
        asked.minToolbarAllowed = true;
        AccUIManager ui(&asked, &listener);
        ui.SetComponent(&asked);
        ui.PrepareExternalEnable();
        EXPECT_EQ(ui.IsToolbarShown(), c.toolbarShown) << c.saa << c.connectionValid << c.dnsReachable;
        EXPECT_TRUE(ui.ToolbarPlacement()->allowHide);
        EXPECT_TRUE(asked.calls.empty()) << "the enable is the manager's: the user interface only prepares it";
    }
}

TEST_F(ManagerTest, EachLookSetsTheTrayAndTheToolbarItHas) {
    struct Case {
        const char* what;
        void (*look)(AccUIManager&);
        DisplayState tray;
        bool addsIcon;
        bool toolbarShown;  // with a toolbar made and hidden before
        NeedleMode toolbarNeedle;
    } cases[] = {
        {"service disabled", [](AccUIManager& m) { m.ShowServiceDisabled(); }, DisplayState::ServiceDisabled, false,
         false, NeedleMode::FrozenSpecial},
        {"authenticated", [](AccUIManager& m) { m.ShowAuthenticated(); }, DisplayState::Authenticated, true, true,
         NeedleMode::Falling},
        {"connected", [](AccUIManager& m) { m.ShowConnected(); }, DisplayState::Connected, true, true,
         NeedleMode::Falling},
        {"unavailable", [](AccUIManager& m) { m.ShowUnavailable(); }, DisplayState::Unavailable, true, false,
         NeedleMode::Frozen},
        {"connecting", [](AccUIManager& m) { m.ShowConnecting(); }, DisplayState::Connecting, true, true,
         NeedleMode::FrozenSpecial},
        {"prefetch notice", [](AccUIManager& m) { m.ShowPrefetchNotice(); }, DisplayState::PrefetchNotice, true,
         true, NeedleMode::FrozenSpecial},
    };
    for (const Case& c : cases) {
        AccUIManager ui(&data, &listener);
        c.look(ui);
        EXPECT_EQ(ui.Tray().Window().GetDisplayState(), c.tray) << c.what;
        EXPECT_EQ(shell->Count(NIM_ADD), c.addsIcon ? 1u : 0u) << c.what;
        EXPECT_EQ(ui.Toolbar(), nullptr) << c.what;  // the looks make no toolbar
        EXPECT_EQ(ui.ToolbarDisplayState(), 0) << c.what;

        ui.CreateToolbar();
        EXPECT_EQ(ui.ToolbarDisplayState(), int32_t(DisplayState::Unavailable)) << c.what;
        ASSERT_TRUE(ui.CopySettingsToToolbar());
        c.look(ui);
        EXPECT_EQ(ui.ToolbarDisplayState(), int32_t(c.tray)) << c.what;
        EXPECT_EQ(ui.IsToolbarShown(), c.toolbarShown) << c.what;
        EXPECT_EQ(ui.Toolbar()->Needle().Mode(), c.toolbarNeedle) << c.what;
        EXPECT_EQ(ui.Toolbar()->Menu().GetDisplayState(), c.tray) << c.what;
        shell->calls.clear();
    }
}

TEST_F(ManagerTest, TheStartingLookAddsTheIconAndHidingEverythingDeletesIt) {
    AccUIManager ui(&data, &listener);
    ui.ShowStarting();
    ASSERT_EQ(shell->Count(NIM_ADD), 1u);
    EXPECT_NE(shell->calls[0].icon, nullptr);  // the needle's rest frame
    EXPECT_EQ(ui.Tray().Window().GetDisplayState(), DisplayState::Starting);

    // Before any toolbar existed: one is made in the unavailable look and stays hidden.
    ui.HideToolbarAndTray();
    EXPECT_EQ(shell->Count(NIM_DELETE), 1u);
    ASSERT_NE(ui.Toolbar(), nullptr);
    EXPECT_FALSE(ui.IsToolbarShown());
    EXPECT_EQ(ui.Toolbar()->ShownFrame(), kSpeedometerUnavailableFrame);
}

TEST_F(ManagerTest, TheToolbarComesBackWhenTheUserAsksAfterClosingIt) {
    AccUIManager ui(&data, &listener);
    ui.ToolbarPlacement()->allowHide = true;
    ui.ShowToolbar(true);
    ASSERT_TRUE(ui.IsToolbarShown());
    SendMessageA(ui.Toolbar()->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_TOOLBAR_CLOSE, BN_CLICKED), 0);
    EXPECT_FALSE(ui.IsToolbarShown());
    EXPECT_TRUE(ui.ToolbarPlacement()->userClosed);
    ui.RestoreToolbar();  // by its own rule: closed by the user, hiding allowed
    EXPECT_FALSE(ui.IsToolbarShown());
    ui.ShowToolbar(true);  // menu 1158 or the tray's double click
    EXPECT_TRUE(ui.IsToolbarShown());
    EXPECT_FALSE(ui.ToolbarPlacement()->userClosed);

    Box rect{};
    ASSERT_TRUE(ui.GetToolbarRect(&rect));
    data.state = 5;  // off line
    ui.HideToolbarIfOffline();
    EXPECT_FALSE(ui.IsToolbarShown());
    EXPECT_EQ(ui.ToolbarPlacement()->x, rect.left);
    EXPECT_EQ(ui.ToolbarPlacement()->y, rect.top);
}

// The dialer's mode starts by hiding the toolbar and the tray before any toolbar
// window exists; a later show puts the toolbar where the user left it, and that
// place is what the manager saves.
TEST_F(ManagerTest, AToolbarHiddenBeforeItsWindowExistedShowsAtTheSavedPosition) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    struct Case {
        const char* what;
        void (*show)(AccUIManager&);
    } cases[] = {
        {"the component's enable (message 2259)", [](AccUIManager& m) { m.PrepareExternalEnable(); }},
        {"the menu's show toolbar", [](AccUIManager& m) { m.Handle({Command::ShowToolbar}); }},
    };
    for (const Case& c : cases) {
        AccUIManager ui(&data, &listener);
        ToolbarPosition& saved = *ui.ToolbarPlacement();
        saved.x = work.left + 300;
        saved.y = work.top + 200;
        saved.positionAdjusted = true;
        ui.ShowStarting();
        ui.HideToolbarAndTray();
        EXPECT_EQ(saved.x, work.left + 300) << c.what;
        EXPECT_EQ(saved.y, work.top + 200) << c.what;

        c.show(ui);
        ASSERT_TRUE(ui.IsToolbarShown()) << c.what;
        Box rect{};
        ASSERT_TRUE(ui.GetToolbarRect(&rect));
        EXPECT_EQ(rect.left, work.left + 300) << c.what;
        EXPECT_EQ(rect.top, work.top + 200) << c.what;
        ui.CloseWindows();  // the exit keeps where it stood
        EXPECT_EQ(saved.x, work.left + 300) << c.what;
        EXPECT_EQ(saved.y, work.top + 200) << c.what;
    }
}

TEST_F(ManagerTest, ThePulseMovesBothNeedles) {
    AccUIManager ui(&data, &listener);
    ui.ShowStarting();
    ui.CreateToolbar();
    ui.CopySettingsToToolbar();
    ui.ShowConnected();
    ui.PulseNeedles();
    EXPECT_EQ(ui.Tray().Needle().Mode(), NeedleMode::PulseDue);
    EXPECT_EQ(ui.Toolbar()->Needle().Mode(), NeedleMode::PulseDue);
}

TEST_F(ManagerTest, ErrorsReportedAndClearedSetTheFlagsTheSettingsDialogShows) {
    AccUIManager ui(&data, &listener);
    ui.OnErrorReported(3);
    EXPECT_TRUE(ui.ErrorShown());
    EXPECT_FALSE(ui.ServerTurnedOffBrisk());
    ui.OnErrorReported(28);
    EXPECT_TRUE(ui.ServerTurnedOffBrisk());
    ui.OnErrorCleared();
    EXPECT_FALSE(ui.ErrorShown());
    EXPECT_FALSE(ui.ServerTurnedOffBrisk());
}

TEST_F(ManagerTest, TheMessageFilterGivesTheToolbarItsKeysAndLeavesOtherWindowsAlone) {
    AccUIManager ui(&data, &listener);
    MSG other{ui.GetTrayWindowHandle(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_FALSE(ui.PreTranslateMessage(&other));  // no toolbar, no dialog
    ui.ShowToolbar(true);
    HWND toolbar = ui.Toolbar()->GetHwnd();
    MSG tab{toolbar, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(ui.PreTranslateMessage(&tab));
    EXPECT_FALSE(ui.PreTranslateMessage(&other));
}

TEST_F(ManagerTest, ClosingTheWindowsKeepsWhereTheToolbarWas) {
    AccUIManager ui(&data, &listener);
    ui.ShowToolbar(true);
    ASSERT_TRUE(ui.IsToolbarShown());
    SetWindowPos(ui.Toolbar()->GetHwnd(), nullptr, 140, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ui.CloseWindows();
    EXPECT_EQ(ui.Toolbar(), nullptr);
    EXPECT_EQ(ui.ToolbarDisplayState(), 0);
    EXPECT_EQ(ui.ToolbarPlacement()->x, 140);
    EXPECT_EQ(ui.ToolbarPlacement()->y, 90);
}

namespace {

// A URL history in place of the system's, registered in the process for the history's
// class: its entries, what the reader asked of it, and a way to fail the enumeration.
class StandInHistory : public IUrlHistoryStg2, public IEnumSTATURL, public IClassFactory {
public:
    struct Entry {
        std::wstring url;  // empty: an entry without one
        uint64_t visit;
    };
    std::vector<Entry> entries;
    bool failEnum = false;
    size_t fetched = 0;      // entries handed out
    std::wstring filter;     // what SetFilter was given
    DWORD filterFlags = 0;

    StandInHistory() {
        CoInitialize(nullptr);
        m_registered = SUCCEEDED(CoRegisterClassObject(CLSID_CUrlHistory, static_cast<IClassFactory*>(this),
                                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie));
    }
    ~StandInHistory() {
        if (m_registered) CoRevokeClassObject(m_cookie);
        CoUninitialize();
    }
    bool Registered() const { return m_registered; }

    // IUnknown, for all three.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) *out = static_cast<IClassFactory*>(this);
        else if (iid == IID_IUrlHistoryStg || iid == IID_IUrlHistoryStg2) *out = static_cast<IUrlHistoryStg2*>(this);
        else if (iid == IID_IEnumSTATURL) *out = static_cast<IEnumSTATURL*>(this);
        else return *out = nullptr, E_NOINTERFACE;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IClassFactory
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return outer ? CLASS_E_NOAGGREGATION : QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // IUrlHistoryStg2
    HRESULT STDMETHODCALLTYPE AddUrl(LPCOLESTR, LPCOLESTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteUrl(LPCOLESTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryUrl(LPCOLESTR, DWORD, LPSTATURL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BindToObject(LPCOLESTR, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumUrls(IEnumSTATURL** out) override {
        *out = failEnum ? nullptr : static_cast<IEnumSTATURL*>(this);
        m_next = 0;
        return failEnum ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddUrlAndNotify(LPCOLESTR, LPCOLESTR, DWORD, WINBOOL, IOleCommandTarget*,
                                              IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ClearHistory() override { return E_NOTIMPL; }

    // IEnumSTATURL: one entry at a time, its texts the caller's to free.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, LPSTATURL entry, ULONG* got) override {
        if (got) *got = 0;
        if (count != 1 || m_next >= entries.size()) return S_FALSE;
        const Entry& e = entries[m_next++];
        entry->pwcsUrl = e.url.empty() ? nullptr : Copy(e.url);
        entry->pwcsTitle = Copy(L"title");
        entry->ftLastVisited.dwHighDateTime = DWORD(e.visit >> 32);
        entry->ftLastVisited.dwLowDateTime = DWORD(e.visit);
        ++fetched;
        if (got) *got = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return m_next = 0, S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumSTATURL**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFilter(LPCOLESTR prefix, DWORD flags) override {
        filter = prefix ? prefix : L"";
        filterFlags = flags;
        return S_OK;
    }

private:
    static wchar_t* Copy(const std::wstring& text) {
        auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        wcscpy(copy, text.c_str());
        return copy;
    }
    bool m_registered = false;
    DWORD m_cookie = 0;
    size_t m_next = 0;
};

// The site of an http URL: its host without "www.".
bool HostWithoutWww(const char* url, std::string& site) {
    std::string text = url;
    if (text.compare(0, 7, "http://") != 0) return false;
    site = text.substr(7, text.find('/', 7) - 7);
    if (site.compare(0, 4, "www.") == 0) site = site.substr(4);
    return !site.empty();
}

}  // namespace

TEST_F(ManagerTest, TheRecentSitesAreReadFromTheUrlHistoryEachSiteOnceNewestFirst) {
    Services().domainName = &HostWithoutWww;
    {
        StandInHistory history;
        ASSERT_TRUE(history.Registered());
        history.entries = {{L"http://www.a.com/1", 10}, {L"http://b.org/", 20}, {L"", 25},
                           {L"http://a.com/2", 30},     {L"http://c.net/x", 5}};
        std::string sites = "kept;";
        ASSERT_TRUE(AccUIManager::CollectRecentSites(&sites));
        EXPECT_EQ(sites, "a.com;b.org;c.net;");
        EXPECT_EQ(history.fetched, 5u);
        EXPECT_TRUE(history.filter == L"http://");
        EXPECT_EQ(history.filterFlags, DWORD(STATURL_QUERYFLAG_NOTITLE));

        // A long history is read only until enough entries are recorded.
        history.entries.clear();
        for (uint64_t i = 1; i <= 300; ++i)
            history.entries.push_back({L"http://s" + std::to_wstring(i) + L".com/", i});
        history.fetched = 0;
        ASSERT_TRUE(AccUIManager::CollectRecentSites(&sites));
        EXPECT_EQ(history.fetched, Ui::RecentSites::kMaxRecorded);
        std::string newest;
        for (int i = 201; i > 191; --i) newest += "s" + std::to_string(i) + ".com;";
        EXPECT_EQ(sites, newest);

        // An enumeration that fails changes nothing.
        history.failEnum = true;
        sites = "kept;";
        EXPECT_FALSE(AccUIManager::CollectRecentSites(&sites));
        EXPECT_EQ(sites, "kept;");
    }
    Services().domainName = nullptr;
}

// The system's own history in the test prefix: Wine makes the history object but
// does not enumerate it, so the real read fails there and leaves the list alone.
TEST_F(ManagerTest, TheSystemsHistoryInThePrefixIsNotEnumeratedAndTheReadChangesNothing) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IUrlHistoryStg2* history = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_CUrlHistory, nullptr, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg2,
                                           reinterpret_cast<void**>(&history))));
    history->Release();
    std::string sites = "kept;";
    EXPECT_FALSE(AccUIManager::CollectRecentSites(&sites));
    EXPECT_EQ(sites, "kept;");
    CoUninitialize();
}

namespace {
const char kSettingsCaption[] = "Driftwell Accelerator Settings";
// What happens on the accelerator thread while the settings dialog is up; a timer of
// the thread stands in for the requests that come from the dialog's modal loop.
std::function<void(HWND)> g_whileSettingsOpen;
bool g_settingsDone = false;
void CALLBACK WhileSettingsOpen(HWND, UINT, UINT_PTR id, DWORD) {
    HWND settings = TestSupport::WaitForDialog(kSettingsCaption, 0);
    if (!settings) return;
    KillTimer(nullptr, id);
    g_whileSettingsOpen(settings);
    g_settingsDone = true;
}

// Runs the manager's settings dialog on a page; `open` runs while it is up, then OK ends it.
// With a desktop, the calling thread is on it.
void RunSettings(AccUIManager& ui, int page, std::function<void(HWND)> open,
                 TestSupport::PrivateDesktop* desktop = nullptr) {
    g_whileSettingsOpen = std::move(open);
    g_settingsDone = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &WhileSettingsOpen);
    {
        TestSupport::DialogDriver driver([desktop] {
            if (desktop && !desktop->Enter()) return;
            HWND settings = TestSupport::WaitForDialog(kSettingsCaption, 10000);
            if (!settings) return;
            for (int i = 0; i < 500 && !g_settingsDone; ++i) Sleep(20);
            PostMessageA(settings, WM_COMMAND, IDC_SETTINGS_OK, 0);
        });
        ui.ShowSettings(page);
    }
    KillTimer(nullptr, timer);  // still set when the dialog never showed
}

// Runs a UI manager's settings dialog on a page, on a desktop of its own; `user` plays the
// user from another thread of that desktop once the dialog shows, and ends it.
void UseSettingsOnOwnDesktop(AccUIDataInterface* data, ByteTracEvents* listener, int page,
                             const std::function<void(AccUIManager&, HWND)>& user) {
    TestSupport::PrivateDesktop desktop;
    desktop.Run([&] {
        AccUIManager ui(data, listener);
        TestSupport::DialogDriver driver([&] {
            HWND settings = desktop.Enter() ? TestSupport::WaitForDialog(kSettingsCaption, 10000) : nullptr;
            if (settings) user(ui, settings);
        });
        ui.ShowSettings(page);
    });
}

}  // namespace

TEST_F(ManagerTest, SettingsOpenOnTheManagersRecordOnceAndOkHandsTheRecordBack) {
    AccUIManager ui(&data, &listener);
    ui.Settings().m_ImageQuality = 4;  // the slider's position 0, which reads back as 5
    ui.Settings().m_UserExclusionList = {"kept.example.com"};
    ui.Settings().m_BriskServerEnabled = 1;
    ui.Settings().m_BriskUserEnabled = 1;
    ui.OnErrorReported(28);
    int dialogs = 0, tab = -1;
    bool briskHidden = false;
    std::vector<std::string> exclusions;
    RunSettings(ui, kTabAdvanced, [&](HWND) {
        ui.ShowSettings(kTabImageQuality);  // asked again while it is up: returns at once
        dialogs = TestSupport::VisibleDialogs(kSettingsCaption);
        tab = ui.SettingsDialog()->CurrentTab();
        briskHidden = ui.SettingsDialog()->AdvancedPage().BriskHidden();
        exclusions = ui.SettingsDialog()->Settings().m_UserExclusionList;
    });
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(tab, kTabAdvanced);
    EXPECT_TRUE(briskHidden);  // the server turned Brisk off
    EXPECT_EQ(exclusions, (std::vector<std::string>{"kept.example.com"}));
    EXPECT_EQ(ui.Settings().m_ImageQuality, 5);
    EXPECT_EQ(ui.Settings().m_UserExclusionList, (std::vector<std::string>{"kept.example.com"}));
    EXPECT_EQ(std::count(data.calls.begin(), data.calls.end(), "ApplySettings"), 1);

    // A new request makes a new dialog: the old one's window is gone.
    RunSettings(ui, kTabImageQuality, [&](HWND) { tab = ui.SettingsDialog()->CurrentTab(); });
    EXPECT_EQ(tab, kTabImageQuality);
}

TEST_F(ManagerTest, ChangesMadeWhileTheSettingsDialogIsUpReachItsCopy) {
    struct Case {
        const char* what;
        void (*change)(AccUIManager&);
        int AccUISettings::*field;
        int inDialog;                      // the field in the dialog's copy afterwards
        std::vector<std::string> calls;    // on the accelerator manager
    } cases[] = {
        {"Brisk off", [](AccUIManager& m) { m.DisableBrisk(); }, &AccUISettings::m_BriskUserEnabled, 0,
         {"ApplySettings"}},
        {"Brisk on", [](AccUIManager& m) { m.EnableBrisk(); }, &AccUISettings::m_BriskUserEnabled, 1,
         {"ApplySettings"}},
        // The manager records the switch in the UI manager's record; the dialog takes it over.
        {"e-mail interceptor removed",
         [](AccUIManager& m) {
             m.Settings().m_RemovedPopSmtpAccel = 1;
             m.Handle({Command::SetEmailAcceleration, -1});
         },
         &AccUISettings::m_RemovedPopSmtpAccel, 1, {"SetEmailAcceleration(-1)"}},
    };
    for (const Case& c : cases) {
        UiTest::RecordingData asked;
        AccUIManager ui(&asked, &listener);
        ui.Settings().m_BriskUserEnabled = 1 - c.inDialog;
        int inDialog = -1;
        std::vector<std::string> calls;
        RunSettings(ui, kTabAdvanced, [&](HWND) {
            asked.calls.clear();
            c.change(ui);
            inDialog = ui.SettingsDialog()->Settings().*c.field;
            calls = asked.calls;
        });
        EXPECT_EQ(inDialog, c.inDialog) << c.what;
        EXPECT_EQ(ui.Settings().*c.field, c.inDialog) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }

    // Without a settings dialog the request only goes to the manager.
    UiTest::RecordingData asked;
    AccUIManager ui(&asked, &listener);
    EXPECT_EQ(ui.Handle({Command::SetEmailAcceleration, 2}), 1);
    EXPECT_EQ(ui.SettingsDialog(), nullptr);
    EXPECT_EQ(asked.calls, std::vector<std::string>{"SetEmailAcceleration(2)"});
}

// On a desktop of its own: a window of another program coming to the front meanwhile
// would take the key state set here.
TEST_F(ManagerTest, TheMessageFilterGivesTheSettingsDialogItsKeysAndClicksAPagesButtonOnReturn) {
    bool tabTaken = false, switched = false, returnTaken = true, clickPosted = false;
    TestSupport::PrivateDesktop desktop;
    desktop.Run([&] {
        AccUIManager ui(&data, &listener);
        RunSettings(ui, kTabAdvanced, [&](HWND settings) {
            HWND ok = GetDlgItem(settings, IDC_SETTINGS_OK);
            MSG tab{ok, WM_KEYDOWN, VK_TAB, 0, 0, {}};
            tabTaken = ui.PreTranslateMessage(&tab);

            // A button of the advanced page: a grandchild of the dialog.
            HWND clear = nullptr;
            for (HWND child = FindWindowExA(settings, nullptr, "#32770", nullptr); child && !clear;
                 child = FindWindowExA(settings, child, "#32770", nullptr))
                clear = GetDlgItem(child, IDC_ADV_CLEAR_BRISK);
            if (clear) {
                MSG enter{clear, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
                returnTaken = ui.PreTranslateMessage(&enter);
                MSG posted;
                clickPosted = PeekMessageA(&posted, clear, BM_CLICK, BM_CLICK, PM_REMOVE) != FALSE;
            }

            // Ctrl+Tab switches the pages through the dialog's own pre-translation.
            MSG ctrlTab{ok, WM_KEYDOWN, VK_TAB, 0, 0, {}};
            BYTE keys[256] = {};
            GetKeyboardState(keys);
            keys[VK_CONTROL] = 0x80;
            SetKeyboardState(keys);
            const bool taken = ui.PreTranslateMessage(&ctrlTab);
            keys[VK_CONTROL] = 0;
            SetKeyboardState(keys);
            switched = taken && ui.SettingsDialog()->CurrentTab() == kTabImageQuality;
        }, &desktop);
    });
    EXPECT_TRUE(tabTaken);
    EXPECT_FALSE(returnTaken);  // the click is posted; the message goes on to be dispatched
    EXPECT_TRUE(clickPosted);
    EXPECT_TRUE(switched);
}

// The dialog runs modally, in the dialog manager's loop: keys pressed there reach the
// filter all the same. On a desktop of the test's own, so that the keys go nowhere else.
TEST_F(ManagerTest, CtrlTabAndCtrlPageKeysPressedInTheModalSettingsDialogSwitchItsPages) {
    struct Step {
        std::initializer_list<WORD> keys;
        int tab;  // the page shown after them
    };
    const Step steps[] = {
        {{VK_CONTROL, VK_TAB}, kTabAdvanced},
        {{VK_CONTROL, VK_PRIOR}, kTabImageQuality},
        {{VK_CONTROL, VK_NEXT}, kTabAdvanced},
        {{VK_TAB}, kTabAdvanced},                  // the dialog's own Tab moves the focus only...
        {{VK_CONTROL, VK_TAB}, kTabImageQuality},  // ...as the next switch shows
    };
    std::vector<int> tabs, visible;
    UseSettingsOnOwnDesktop(&data, &listener, kTabImageQuality, [&](AccUIManager& ui, HWND settings) {
        HWND tab = GetDlgItem(settings, IDC_SETTINGS_TAB);
        auto current = [&] { return int(SendMessageA(tab, TCM_GETCURSEL, 0, 0)); };
        for (const Step& step : steps) {
            if (!TestSupport::PressKeys(settings, step.keys)) break;
            // Keys that switch are waited for; a key that must not is checked by the next switch.
            for (ULONGLONG end = GetTickCount64() + 5000; current() != step.tab && GetTickCount64() < end;)
                Sleep(10);
            tabs.push_back(current());
            HWND advanced = ui.SettingsDialog()->AdvancedPage().GetHwnd();
            visible.push_back(IsWindowVisible(advanced) ? kTabAdvanced : kTabImageQuality);
        }
        PostMessageA(settings, WM_COMMAND, IDC_SETTINGS_CANCEL, 0);
    });
    std::vector<int> expected;
    for (const Step& step : steps) expected.push_back(step.tab);
    EXPECT_EQ(tabs, expected);
    EXPECT_EQ(visible, expected);
}

// Return on a button of a dialog that a page opened is that dialog's own: the filter
// clicks only the pages' buttons, so the button is pressed once.
TEST_F(ManagerTest, ReturnOnAButtonOfTheExclusionDialogPressesItOnce) {
    int entries = -1;
    bool emptyAddMessage = false;
    UseSettingsOnOwnDesktop(&data, &listener, kTabAdvanced, [&](AccUIManager& ui, HWND settings) {
        PostMessageA(ui.SettingsDialog()->AdvancedPage().GetHwnd(), WM_COMMAND, IDC_ADV_SITES, 0);
        HWND exclusions = TestSupport::WaitForDialog(UiTest::ResString(IDS_EXCL_TITLE), 10000);
        if (exclusions) {
            SetDlgItemTextA(exclusions, IDC_EXCL_SITE, "typed.example.com");
            PostMessageA(exclusions, WM_NEXTDLGCTL, WPARAM(GetDlgItem(exclusions, IDC_EXCL_ADD)), TRUE);
            HWND list = GetDlgItem(exclusions, IDC_EXCL_LIST);
            if (TestSupport::PressKeys(exclusions, {VK_RETURN}))
                for (ULONGLONG end = GetTickCount64() + 5000;
                     SendMessageA(list, LB_GETCOUNT, 0, 0) < 1 && GetTickCount64() < end;)
                    Sleep(10);
            entries = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
            // A second press would come before the OK: it finds the field empty and says so.
            PostMessageA(exclusions, WM_COMMAND, IDC_SETTINGS_OK, 0);
            for (ULONGLONG end = GetTickCount64() + 5000; IsWindow(exclusions) && GetTickCount64() < end;) {
                if (HWND box = TestSupport::WaitForDialog("Add a site", 0)) {
                    emptyAddMessage = true;
                    PostMessageA(box, WM_COMMAND, IDOK, 0);
                }
                Sleep(10);
            }
        }
        PostMessageA(settings, WM_COMMAND, IDC_SETTINGS_CANCEL, 0);
    });
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(emptyAddMessage);
}

TEST_F(ManagerTest, TheNotifierIsMadeOnceAndSlidesWhenAskedAndOnlyWhenItExists) {
    AccUIManager ui(&data, &listener);
    PrefetchSummary summary;
    summary.user = "Ann";
    summary.newMailCount = 2;
    ui.SetNotifierData(summary);  // nothing to hand it to yet
    ui.ShowNotifier();
    ui.HideNotifier();
    EXPECT_EQ(ui.Notifier(), nullptr);

    ui.CreateNotifier(5);
    CTaskBarNotifier* notifier = ui.Notifier();
    ASSERT_NE(notifier, nullptr);
    ui.CreateNotifier(9);
    EXPECT_EQ(ui.Notifier(), notifier);
    ui.SetNotifierData(summary);
    ui.ShowNotifier();
    ASSERT_TRUE(notifier->IsWindow());
    SendMessageA(notifier->GetHwnd(), WM_TIMER, kTimerSlideIn, 0);  // its timers are ticked by hand
    EXPECT_EQ(notifier->State(), SlideState::SlidingIn);
    EXPECT_NE(notifier->Texts().header.find("Ann"), std::string::npos) << notifier->Texts().header;
    data.calls.clear();
    data.state = 5;  // off line: the toolbar goes with the notifier
    ui.ShowToolbar(true);
    ui.HideNotifier();
    SendMessageA(notifier->GetHwnd(), WM_TIMER, kTimerSlideOut, 0);
    EXPECT_EQ(notifier->State(), SlideState::SlidingOut);
    EXPECT_FALSE(ui.IsToolbarShown());
    ui.CloseWindows();
    EXPECT_EQ(ui.Notifier(), nullptr);
}
