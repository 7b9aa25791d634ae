// The tray window and icon on real Win32: who may reach the manager through
// the tray window, what is asked of the Shell, and the clicks on the icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/AppMenu.h"
#include "ui/TrayIcon.h"

using namespace Ui;

namespace {

// Runs the thread's messages until done() holds or the time is up; done()'s last answer.
template <typename Done>
bool PumpUntil(Done done, unsigned timeoutMs = 3000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return true;
}

// Every queued message handled (a posted marker comes back last).
void Drain(HWND window) {
    bool back = false;
    static UINT marker = RegisterWindowMessageA("UiShellTestMarker");
    PostMessageA(window, marker, 0, 0);
    PumpUntil([&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == marker) back = true;
            DispatchMessageA(&msg);
        }
        return back;
    });
}


// What the Shell was asked: message, flags, icon, tip, structure size.
struct ShellCall {
    DWORD message;
    UINT flags;
    HICON icon;
    UINT callback;
    std::string tip;
    DWORD size;
    UINT id;
};
std::vector<ShellCall> g_shellCalls;
bool g_shellAccepts = true;
BOOL RecordShell(DWORD message, NOTIFYICONDATAA* data) {
    g_shellCalls.push_back({message, data->uFlags, data->hIcon, data->uCallbackMessage,
                            (data->uFlags & NIF_TIP) ? data->szTip : "", data->cbSize, data->uID});
    return g_shellAccepts;
}

bool HostIsExample(const char* url, char* host, DWORD size) {
    const std::string u(url);
    const size_t start = u.find("://");
    if (start == std::string::npos) return false;
    const std::string h = u.substr(start + 3, u.find('/', start + 3) - start - 3);
    lstrcpynA(host, h.c_str(), static_cast<int>(size));
    return true;
}

// The popup the menu would show: "id text" per item ("-" a separator, "*" the default), the flags and point.
struct Tracked {
    std::vector<std::string> items;
    UINT flags = 0;
    POINT point{};
    int count = 0;
};
Tracked g_tracked;
UINT g_choice = 0;
UINT RecordTrack(HMENU popup, UINT flags, POINT point, HWND) {
    ++g_tracked.count;
    g_tracked.flags = flags;
    g_tracked.point = point;
    g_tracked.items.clear();
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
        char text[64] = {};
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        GetMenuItemInfoA(popup, i, TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            g_tracked.items.push_back("-");
            continue;
        }
        g_tracked.items.push_back(std::string(info.fState & MFS_DEFAULT ? "*" : "") + std::to_string(info.wID) +
                                  " " + text);
    }
    return g_choice;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        Services().resources = GetModuleHandleA(nullptr);  // the fixture menus and texts
        Services().urlHostName = &HostIsExample;
        Services().isHostInDomain = nullptr;
        Shell().notify = &RecordShell;
        g_shellCalls.clear();
        g_shellAccepts = true;
        Tracker().track = &RecordTrack;
        g_tracked = {};
        g_choice = 0;
    }
    UiTest::RecordingUi ui;
    UiTest::RecordingListener listener;
};

}  // namespace

TEST_F(TrayTest, TheProcessOwnMessagesReachTheManagerAndTheListener) {
    TrayRevAnimate tray(&ui, &listener);
    HWND window = tray.Window().GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowA(TrayWindow::kClassName, nullptr), window);

    TrayWindow::Post(window, kTrayExternalEnable, 0, 1);
    TrayWindow::Post(window, kTrayExternalShutdown, 0, 0);
    EXPECT_EQ(TrayWindow::Send(window, kTrayStartupError, 5, 0), 0);
    TrayWindow::Send(window, kTrayExternalDisable, 0, 0);
    TrayWindow::Post(window, kTrayPopupBlocked, 1, 0);
    TrayWindow::Post(window, kTrayActivityBegin, 42, 0);
    TrayWindow::PostText(window, kTrayPageReport, "3 pages");
    TrayWindow::PostText(window, kTrayPageUrl, "HTTP://News.Example.COM/Index");
    Drain(window);

    EXPECT_EQ(ui.calls, (std::vector<std::string>{"OnStartupError(5)", "OnExternalDisable", "OnExternalEnable(1)",
                                                  "OnExternalShutdown"}));
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"OnPopupBlocked(1)", "OnActivityBegin(42)",
                                                        "OnPageReport(3 pages)", "OnPageNotExcluded"}));
    EXPECT_EQ(tray.Window().LastPageUrl(), "http://news.example.com/index");
}

TEST_F(TrayTest, ThePageUrlTestWalksTheExcludedSites) {
    TrayRevAnimate tray(&ui, &listener);
    HWND window = tray.Window().GetWindow();
    ui.excludedSites = {"*example"};
    TrayWindow::PostText(window, kTrayPageUrl, "http://www.example.com/");
    TrayWindow::PostText(window, kTrayPageUrl, "http://www.other.org/");
    TrayWindow::PostText(window, kTrayPageUrl, "no host at all");
    Drain(window);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"OnPageExcluded", "OnPageNotExcluded", "OnPageNotExcluded"}));
}

TEST_F(TrayTest, TheSameMessagesFromThisProcessWithoutALetterOrFromAnotherProcessAreIgnored) {
    TrayRevAnimate tray(&ui, &listener);
    HWND window = tray.Window().GetWindow();
    for (UINT message = kTrayExternalEnable; message <= kTrayExternalDisable; ++message)
        PostMessageA(window, message, 0, 1);
    for (UINT message = kTrayPopupBlocked; message <= kTrayPageUrl; ++message) SendMessageA(window, message, 1, 0);

    char handle[32];
    snprintf(handle, sizeof handle, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    TestSupport::ChildProcess poster(TestSupport::ExeFolder() + "\\tray_poster.exe", handle);
    ASSERT_TRUE(poster.Started());
    ASSERT_TRUE(poster.WaitForExit(10000));
    EXPECT_EQ(poster.ExitCode(), 17u);  // it found the window and every post went through
    Drain(window);

    EXPECT_TRUE(ui.calls.empty());
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(TrayTest, TheIconAsksTheShellWithItsOwnSizeAndCutsLongTips) {
    TrayRevAnimate tray(&ui, &listener);
    for (UINT id = 120; id <= 130; ++id) tray.AddFrame(id);
    tray.SetFrameInterval(250);
    ASSERT_TRUE(tray.AddIcon(0));
    ASSERT_FALSE(g_shellCalls.empty());
    const ShellCall add = g_shellCalls.back();
    EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(add.size, sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(add.id, 1u);
    EXPECT_EQ(add.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
    EXPECT_EQ(add.callback, 2258u);

    g_shellCalls.clear();
    tray.SetTip(std::string(70, 'a'));
    tray.SetTip("");
    ASSERT_EQ(g_shellCalls.size(), 1u);
    EXPECT_EQ(g_shellCalls[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(g_shellCalls[0].tip, std::string(64, 'a'));

    g_shellCalls.clear();
    tray.DeleteIcon();
    ASSERT_EQ(g_shellCalls.size(), 1u);
    EXPECT_EQ(g_shellCalls[0].message, static_cast<DWORD>(NIM_DELETE));
}

TEST_F(TrayTest, WithoutATrayHostNoTimerRunsAndTheLooksStillApply) {
    g_shellAccepts = false;
    TrayRevAnimate tray(&ui, &listener);
    EXPECT_FALSE(tray.AddIcon(0));
    tray.SetDisplayState(DisplayState::Authenticated);
    tray.Pulse();
    SendMessageA(tray.Window().GetWindow(), WM_TIMER, 1, 0);  // no callback registered under it
    EXPECT_EQ(tray.Needle().Current(), 0u);
    EXPECT_EQ(tray.Window().GetDisplayState(), DisplayState::Authenticated);
    EXPECT_EQ(tray.Window().Menu().GetDisplayState(), DisplayState::Authenticated);
}

TEST_F(TrayTest, DisplayStatesSetIconTipAndNeedle) {
    TrayRevAnimate tray(&ui, &listener);
    struct Case {
        DisplayState state;
        NeedleMode mode;
        bool tipSent;
    } cases[] = {
        {DisplayState::Authenticated, NeedleMode::Falling, true},
        {DisplayState::ServiceDisabled, NeedleMode::FrozenSpecial, true},
        {DisplayState::Unavailable, NeedleMode::Frozen, true},
        {DisplayState::Connecting, NeedleMode::FrozenConnecting, false},
        {DisplayState::PrefetchNotice, NeedleMode::FrozenPrefetch, true},
    };
    tray.SetFirstTip(3536);
    tray.SetSpecialIcons(119, 3534, 131, 3535);
    for (const Case& c : cases) {
        g_shellCalls.clear();
        tray.SetDisplayState(c.state);
        EXPECT_EQ(tray.Needle().Mode(), c.mode) << static_cast<int>(c.state);
        ASSERT_FALSE(g_shellCalls.empty());
        EXPECT_EQ(g_shellCalls[0].flags, static_cast<UINT>(NIF_ICON));
        bool tip = false;
        for (const ShellCall& call : g_shellCalls) tip = tip || (call.flags & NIF_TIP);
        // Tips come from the resource library; without its texts none is sent.
        if (!UiTest::ResString(3536).empty()) {
            EXPECT_EQ(tip, c.tipSent) << static_cast<int>(c.state);
        }
    }
}

TEST_F(TrayTest, ADoubleClickNeverOpensTheMenuAndActsByState) {
    struct Case {
        DisplayState state;
        bool toolbarShown;
        const char* call;
    } cases[] = {
        {DisplayState::Unavailable, false, "ReShowLastError"},
        {DisplayState::Starting, true, "ReShowLastError"},
        {DisplayState::Authenticated, true, "ShowSettings(0)"},
        {DisplayState::ServiceDisabled, false, "ShowToolbar(1)"},
    };
    for (const Case& c : cases) {
        UiTest::RecordingUi clicked;
        clicked.toolbarShown = c.toolbarShown;
        TrayRevAnimate tray(&clicked, &listener);
        tray.SetDisplayState(c.state);
        HWND window = tray.Window().GetWindow();
        SendMessageA(window, kTrayIconCallback, 1, WM_LBUTTONDOWN);
        SendMessageA(window, kTrayIconCallback, 1, WM_LBUTTONUP);
        SendMessageA(window, kTrayIconCallback, 1, WM_LBUTTONDBLCLK);
        // Past the double-click time: the click timer was stopped, so no menu is asked for.
        const DWORD until = GetTickCount() + GetDoubleClickTime() + 100;
        PumpUntil([&] { return GetTickCount() >= until; }, GetDoubleClickTime() + 200);
        EXPECT_EQ(clicked.calls, std::vector<std::string>{c.call}) << static_cast<int>(c.state);
    }
}

TEST_F(TrayTest, ASingleClickWhileAMessageDialogIsOpenRaisesItInstead) {
    ui.dialogOpen = true;
    TrayRevAnimate tray(&ui, &listener);
    tray.SetDisplayState(DisplayState::Authenticated);
    SendMessageA(tray.Window().GetWindow(), kTrayIconCallback, 1, WM_RBUTTONDOWN);
    const DWORD pressed = GetTickCount();
    ASSERT_TRUE(PumpUntil([&] { return !ui.calls.empty(); }));
    EXPECT_GE(GetTickCount() - pressed + 20, GetDoubleClickTime());  // not before the double-click time
    EXPECT_EQ(ui.calls, std::vector<std::string>{"RaiseMessageDialog"});
}

TEST_F(TrayTest, ASingleClickOpensTheMenuAfterTheDoubleClickTimeWherePressed) {
    TrayRevAnimate tray(&ui, &listener);
    tray.SetDisplayState(DisplayState::Authenticated);
    g_choice = 40026;
    POINT pressedAt{};
    GetCursorPos(&pressedAt);
    SendMessageA(tray.Window().GetWindow(), kTrayIconCallback, 1, WM_LBUTTONDOWN);
    SendMessageA(tray.Window().GetWindow(), kTrayIconCallback, 1, WM_LBUTTONUP);
    ASSERT_TRUE(PumpUntil([&] { return g_tracked.count > 0; }));
    EXPECT_EQ(g_tracked.point.x, pressedAt.x);
    EXPECT_EQ(g_tracked.point.y, pressedAt.y);
    EXPECT_EQ(g_tracked.flags,
              static_cast<UINT>(TPM_RIGHTALIGN | TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON));
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"RaiseMessageDialog", "ShowSettings(0)"}));
    Drain(tray.Window().GetWindow());
    EXPECT_EQ(g_tracked.count, 1);  // the click timer fired once
}

TEST_F(TrayTest, MenusPerDisplayState) {
    struct Case {
        DisplayState state;
        bool extended, toolbarShown;
        std::vector<std::string> items;  // empty: no menu at all
    } cases[] = {
        {DisplayState::Authenticated, true, false,
         {"*0 enabled", "-", "1156 disable", "-", "1158 show toolbar", "-", "40026 Settings", "40032 Speed",
          "40022 About"}},
        {DisplayState::ServiceDisabled, true, true, {"*0 disabled", "-", "1155 enable", "-", "40026 Settings",
                                                     "40032 Speed", "40022 About"}},
        {DisplayState::PrefetchNotice, true, true, {"*1157 unavailable", "-", "*0 disabled", "-", "40026 Settings",
                                                    "40032 Speed", "40022 About"}},
        {DisplayState::Connecting, true, false, {"*1157 unavailable", "-", "40026 Settings", "40032 Speed",
                                                 "40022 About"}},
        {DisplayState::Starting, true, false, {"*1157 unavailable", "-", "40041 Starting", "40022 About"}},
        {DisplayState::Unavailable, true, false, {}},
        {DisplayState::Connected, false, true, {"1156 disable", "-", "40026 Settings", "40032 Speed",
                                                "40022 About"}},
    };
    for (const Case& c : cases) {
        UiTest::RecordingUi menuUi;
        menuUi.toolbarShown = c.toolbarShown;
        AccAppMenu menu(&menuUi);
        menu.SetDisplayState(c.state);
        g_tracked = {};
        menu.ShowMenu(nullptr, {10, 20}, c.extended, 0);
        EXPECT_EQ(g_tracked.count, c.items.empty() ? 0 : 1) << static_cast<int>(c.state);
        EXPECT_EQ(g_tracked.items, c.items) << static_cast<int>(c.state);
    }
}
