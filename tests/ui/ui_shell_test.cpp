// The tray window and icon on real Win32: who may reach the manager through
// the tray window, what is asked of the Shell, and the clicks on the icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "resources/appres_ids.h"
#include "support/TestSupport.h"
#include "tests/ui/RecordingShell.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/UiTestServices.h"
#include "ui/AppMenu.h"
#include "ui/TrayIcon.h"

using namespace Ui;
using UiTest::Drain;
using UiTest::PumpUntil;
using UiTest::ShellCall;

namespace {

// This stands in for the service that finds the host of a URL. It returns false when there is no
// "://", which the page URL test uses for a text without a host.
bool HostIsExample(const char* url, char* host, DWORD size) {
    const std::string u(url);
    const size_t start = u.find("://");
    if (start == std::string::npos) return false;
    const std::string h = u.substr(start + 3, u.find('/', start + 3) - start - 3);
    // lstrcpynA writes at most size - 1 characters and a terminating null, so a long host is cut
    // to the caller's buffer.
    lstrcpynA(host, h.c_str(), static_cast<int>(size));
    return true;
}

// The popup the menu would show: its ids in order ("-" a separator, "*" marks
// the default item), the texts of its items, the flags and the point.
struct Tracked {
    std::vector<std::string> items;
    // Separators have no entry here, so an index into texts is not an index into items.
    std::vector<std::string> texts;
    UINT flags = 0;
    POINT point{};
    // It grows with each popup and stays 0 when none was asked for, which is how the tests tell a
    // missing menu from an empty one.
    int count = 0;
};
// RecordTrack has no parameter for a test's own data, so what it saw and the choice it should
// return pass through these globals. SetUp resets both before each test.
Tracked g_tracked;
UINT g_choice = 0;
// It replaces the real popup, which would wait for a user. It reads the finished menu and returns
// g_choice at once; 0 acts like a menu closed without a choice.
UINT RecordTrack(HMENU popup, UINT flags, POINT point, HWND) {
    ++g_tracked.count;
    g_tracked.flags = flags;
    g_tracked.point = point;
    g_tracked.items.clear();
    g_tracked.texts.clear();
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
        char text[128] = {};
        // The structure is built anew for each item because GetMenuItemInfoA overwrites cch with
        // the length of the text it found. Reused, it would give the next item too small a buffer.
        MENUITEMINFOA info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = sizeof text;
        // TRUE asks by position. Looking up by id would not do, since separators and the title
        // items with id 0 have no id of their own.
        GetMenuItemInfoA(popup, i, TRUE, &info);
        if (info.fType & MFT_SEPARATOR) {
            g_tracked.items.push_back("-");
            continue;
        }
        g_tracked.items.push_back(std::string(info.fState & MFS_DEFAULT ? "*" : "") + std::to_string(info.wID));
        g_tracked.texts.push_back(text);
    }
    return g_choice;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The services have to be in place before the next lines replace single entries in them.
        ASSERT_NE(UiTest::UseTestServices(), nullptr);
        Services().urlHostName = &HostIsExample;
        // With no domain rule set, the exclusion test in this file uses a starred site, which is
        // matched as a substring and does not need one.
        Services().isHostInDomain = nullptr;
        shell = &UiTest::RecordingShell::Use();
        Tracker().track = &RecordTrack;
        g_tracked = {};
        g_choice = 0;
    }
    // The recorder is borrowed from RecordingShell::Use; the fixture does not own or delete it.
    UiTest::RecordingShell* shell = nullptr;
    // The tray windows receive the addresses of these two members. As fixture members they outlive
    // a tray that is local to a test body.
    UiTest::RecordingUi ui;
    UiTest::RecordingListener listener;
};

}  // namespace

TEST_F(TrayTest, TheProcessOwnMessagesReachTheManagerAndTheListener) {
    TrayRevAnimate tray(&ui, &listener);
    HWND window = tray.Window().GetWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowA(TrayWindow::kClassName, nullptr), window);

    // The component's requests to the accelerator thread (2259 to 2262) are its
    // accelerator window's: the tray window passes none of them on.
    TrayWindow::Post(window, 2259, 0, 1);
    TrayWindow::Post(window, 2260, 0, 0);
    TrayWindow::Send(window, 2261, 5, 0);
    TrayWindow::Send(window, 2262, 0, 0);
    // From here on each message has a letter in the mailbox, left by Post or PostText, so the
    // window accepts it when it arrives.
    TrayWindow::Post(window, kTrayPopupBlocked, 1, 0);
    TrayWindow::Post(window, kTrayActivityBegin, 42, 0);
    TrayWindow::PostText(window, kTrayPageReport, "3 pages");
    TrayWindow::PostText(window, kTrayPageUrl, "HTTP://News.Example.COM/Index");
    // Posted messages wait in the queue until they are pumped, so the checks below mean nothing
    // before this.
    Drain(window);

    EXPECT_TRUE(ui.calls.empty());
    // The calls come in the order of posting, and the four accelerator messages add none. The last
    // entry answers the page URL, since no excluded sites are set.
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"OnPopupBlocked(1)", "OnActivityBegin(42)",
                                                        "OnPageReport(3 pages)", "OnPageNotExcluded"}));
    // The stored URL is lower case throughout, host and path alike.
    EXPECT_EQ(tray.Window().LastPageUrl(), "http://news.example.com/index");
}

TEST_F(TrayTest, ThePageUrlTestWalksTheExcludedSites) {
    TrayRevAnimate tray(&ui, &listener);
    HWND window = tray.Window().GetWindow();
    // The list is filled after the tray was created, so it must be read when a URL arrives and not
    // copied at construction.
    ui.excludedSites = {"*example"};
    TrayWindow::PostText(window, kTrayPageUrl, "http://www.example.com/");
    TrayWindow::PostText(window, kTrayPageUrl, "http://www.other.org/");
    // HostIsExample finds no host in this text, and a page without a host counts as not excluded.
    TrayWindow::PostText(window, kTrayPageUrl, "no host at all");
    Drain(window);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"OnPageExcluded", "OnPageNotExcluded", "OnPageNotExcluded"}));
}

TEST_F(TrayTest, TheSameMessagesFromThisProcessWithoutALetterOrFromAnotherProcessAreIgnored) {
    TrayRevAnimate tray(&ui, &listener);
    HWND window = tray.Window().GetWindow();
    // Plain PostMessageA and SendMessageA bypass TrayWindow::Post and Send, so no letter is left.
    // The loop below uses parameters 1 and 0, the very values that gave OnPopupBlocked(1) when a
    // letter came with them.
    for (UINT message = 2259; message <= 2262; ++message) PostMessageA(window, message, 0, 1);
    for (UINT message = kTrayPopupBlocked; message <= kTrayPageUrl; ++message) SendMessageA(window, message, 1, 0);

    char handle[32];
    // The child process gets the window handle as hexadecimal text on its command line. Window
    // handles are valid across processes, so it can post to this window directly.
    snprintf(handle, sizeof handle, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    TestSupport::ChildProcess poster(TestSupport::ExeFolder() + "\\tray_poster.exe", handle);
    ASSERT_TRUE(poster.Started());
    // Waiting for the child's exit before the drain ensures that its messages are already queued.
    // Otherwise the lists could be empty merely because nothing had arrived yet.
    ASSERT_TRUE(poster.WaitForExit(10000));
    EXPECT_EQ(poster.ExitCode(), 17u);  // it found the window and every post went through
    Drain(window);

    EXPECT_TRUE(ui.calls.empty());
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(TrayTest, TheIconAsksTheShellWithItsOwnSizeAndCutsLongTips) {
    TrayRevAnimate tray(&ui, &listener);
    for (UINT id = IDI_TRAY_FRAME_FIRST; id <= IDI_TRAY_FRAME_LAST; ++id) tray.AddFrame(id);
    tray.SetFrameInterval(250);
    ASSERT_TRUE(tray.AddIcon(0));
    ASSERT_FALSE(shell->calls.empty());
    // The entry is copied because the list it comes from is cleared further down.
    const ShellCall add = shell->calls.back();
    EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(add.size, sizeof(NOTIFYICONDATAA));
    EXPECT_EQ(add.id, 1u);
    // Adding the icon asks for the callback and the picture only; the tip travels in a separate
    // NIM_MODIFY.
    EXPECT_EQ(add.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
    EXPECT_EQ(add.callback, 2258u);

    shell->calls.clear();
    // Seventy characters are cut to 64. The empty tip after it sends nothing to the Shell, which
    // is why two calls to SetTip leave one entry.
    tray.SetTip(std::string(70, 'a'));
    tray.SetTip("");
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(shell->calls[0].tip, std::string(64, 'a'));

    shell->calls.clear();
    tray.DeleteIcon();
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].message, static_cast<DWORD>(NIM_DELETE));
}

TEST_F(TrayTest, WithoutATrayHostNoTimerRunsAndTheLooksStillApply) {
    // The recorder now refuses every request, as when no taskbar is running, and so AddIcon
    // returns false.
    shell->accepts = false;
    TrayRevAnimate tray(&ui, &listener);
    EXPECT_FALSE(tray.AddIcon(0));
    tray.SetDisplayState(DisplayState::Authenticated);
    tray.Pulse();
    // The pulse above would lift the needle on its next tick. Frame 0 afterwards shows that a
    // timer message arriving here does not tick it.
    SendMessageA(tray.Window().GetWindow(), WM_TIMER, 1, 0);  // no callback registered under it
    EXPECT_EQ(tray.Needle().Current(), 0u);
    // The state is kept by both the window and its menu, and both must follow even though the
    // Shell took no icon.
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
    // The tips are set before the loop because the states choose among them. The icon is not added
    // to the Shell in this test, yet changes of state still send their requests.
    tray.SetFirstTip(IDS_TRAY_ENABLED);
    ASSERT_TRUE(tray.SetSpecialIcons(IDI_TRAY_DISABLED, IDS_TRAY_DISABLED, IDI_TRAY_UNAVAILABLE, IDS_TRAY_UNAVAILABLE));
    for (const Case& c : cases) {
        // Clearing the list for each row keeps a tip sent for one state from counting for the
        // next.
        shell->calls.clear();
        tray.SetDisplayState(c.state);
        EXPECT_EQ(tray.Needle().Mode(), c.mode) << static_cast<int>(c.state);
        ASSERT_FALSE(shell->calls.empty());
        // The picture goes first and alone, and a tip follows in a call of its own. Connecting
        // changes the picture but sends no tip, so the scan below looks through the whole list.
        EXPECT_EQ(shell->calls[0].flags, static_cast<UINT>(NIF_ICON));
        bool tip = false;
        for (const ShellCall& call : shell->calls) tip = tip || (call.flags & NIF_TIP);
        EXPECT_EQ(tip, c.tipSent) << static_cast<int>(c.state);
    }
}

// In Unavailable and Starting a double click shows the last error again, whether or not the
// toolbar is shown. In the other two rows the toolbar decides: hidden, it is brought up; shown,
// the settings open.
TEST_F(TrayTest, ADoubleClickNeverOpensTheMenuAndActsByState) {
    struct Case {
        DisplayState state;
        bool toolbarShown;
        const char* call;
    } cases[] = {
        {DisplayState::Unavailable, false, "ReShowLastError"},
        {DisplayState::Starting, true, "ReShowLastError"},
        {DisplayState::Authenticated, true, "ShowSettings(0)"},
        {DisplayState::ServiceDisabled, false, "ShowToolbar"},
    };
    for (const Case& c : cases) {
        // The recorder is declared before the tray, so the tray that holds its address is
        // destroyed first.
        UiTest::RecordingUi clicked;
        clicked.toolbarShown = c.toolbarShown;
        TrayRevAnimate tray(&clicked, &listener);
        tray.SetDisplayState(c.state);
        HWND window = tray.Window().GetWindow();
        // Windows reports a double click as down, up, then double click. The first press starts
        // the click timer, and the third message has to stop it before it fires.
        SendMessageA(window, kTrayIconCallback, 1, WM_LBUTTONDOWN);
        SendMessageA(window, kTrayIconCallback, 1, WM_LBUTTONUP);
        SendMessageA(window, kTrayIconCallback, 1, WM_LBUTTONDBLCLK);
        // Past the double-click time: the click timer was stopped, so no menu is asked for.
        const DWORD until = GetTickCount() + GetDoubleClickTime() + 100;
        // The wait ends 100 ms after the double-click time and has another 100 ms to spare. A
        // click timer still running would have added RaiseMessageDialog to the calls by then.
        PumpUntil([&] { return GetTickCount() >= until; }, GetDoubleClickTime() + 200);
        EXPECT_EQ(clicked.calls, std::vector<std::string>{c.call}) << static_cast<int>(c.state);
    }
}

// The right button starts the same delayed click as the left. When the timer fires, the ui is
// first asked to raise its dialog; because one is open, that single call is all that happens.
TEST_F(TrayTest, ASingleClickWhileAMessageDialogIsOpenRaisesItInstead) {
    ui.dialogOpen = true;
    TrayRevAnimate tray(&ui, &listener);
    tray.SetDisplayState(DisplayState::Authenticated);
    SendMessageA(tray.Window().GetWindow(), kTrayIconCallback, 1, WM_RBUTTONDOWN);
    const DWORD pressed = GetTickCount();
    ASSERT_TRUE(PumpUntil([&] { return !ui.calls.empty(); }));
    // The 20 ms allow for the coarse steps of GetTickCount. With a double-click time of 500, a
    // measured wait of 484 still passes because 484 + 20 is 504.
    EXPECT_GE(GetTickCount() - pressed + 20, GetDoubleClickTime());  // not before the double-click time
    EXPECT_EQ(ui.calls, std::vector<std::string>{"RaiseMessageDialog"});
}

TEST_F(TrayTest, ASingleClickOpensTheMenuAfterTheDoubleClickTimeWherePressed) {
    TrayRevAnimate tray(&ui, &listener);
    tray.SetDisplayState(DisplayState::Authenticated);
    // The recorded popup will return this command as if the user had picked it, which leads to
    // ShowSettings(0) below.
    g_choice = IDC_MENU_SETTINGS;
    POINT pressedAt{};
    // The menu must open where the button went down, so the position is read right before the
    // press. The pointer has to stay still between the two lines.
    GetCursorPos(&pressedAt);
    SendMessageA(tray.Window().GetWindow(), kTrayIconCallback, 1, WM_LBUTTONDOWN);
    SendMessageA(tray.Window().GetWindow(), kTrayIconCallback, 1, WM_LBUTTONUP);
    ASSERT_TRUE(PumpUntil([&] { return g_tracked.count > 0; }));
    EXPECT_EQ(g_tracked.point.x, pressedAt.x);
    EXPECT_EQ(g_tracked.point.y, pressedAt.y);
    EXPECT_EQ(g_tracked.flags,
              static_cast<UINT>(TPM_RIGHTALIGN | TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON));
    // The dialog is asked for first on every single click. As none is open here, the menu follows
    // and its choice is carried out.
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"RaiseMessageDialog", "ShowSettings(0)"}));
    Drain(tray.Window().GetWindow());
    EXPECT_EQ(g_tracked.count, 1);  // the click timer fired once
}

TEST_F(TrayTest, MenusPerDisplayState) {
    // The resource's own items below the inserted ones: the main menu without its status item, the start-up menu.
    const std::vector<std::string> mainTail = {"40026", "40044", "40046", "-", "40032", "40042", "40033", "40030",
                                           "40034", "-", "40023", "40024", "40022"};
    const std::vector<std::string> startup = {"40041", "-", "40023", "40022"};
    // The head is passed by value, so the function can append the tail to its own copy and return
    // it.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The items read top to bottom, the reverse of PlanMenu's order. For PrefetchNotice the plan
    // inserts the disabled title and then the last error, so 1157 stands above 0, each with its
    // own separator. The SAA row is written out in full because 40032 is missing from the middle
    // of the tail.
    struct Case {
        DisplayState state;
        bool extended, toolbarShown, saa;
        std::vector<std::string> items;  // empty: no menu at all
    } cases[] = {
        {DisplayState::Authenticated, true, false, false, with({"*0", "-", "1156", "-", "1158", "-"}, mainTail)},
        {DisplayState::ServiceDisabled, true, true, false, with({"*0", "-", "1155", "-"}, mainTail)},
        {DisplayState::PrefetchNotice, true, true, false, with({"*1157", "-", "*0", "-"}, mainTail)},
        {DisplayState::Connecting, true, false, false, with({"*1157", "-"}, mainTail)},
        {DisplayState::Starting, true, false, false, with({"*1157", "-"}, startup)},
        {DisplayState::Unavailable, true, false, false, {}},
        {DisplayState::Connected, false, true, false, with({"1156", "-"}, mainTail)},
        {DisplayState::Connected, false, true, true,
         {"1156", "-", "40026", "40044", "40046", "-", "40042", "40033", "40030", "40034", "-", "40023", "40024",
          "40022"}},
    };
    for (const Case& c : cases) {
        UiTest::RecordingUi menuUi;
        menuUi.toolbarShown = c.toolbarShown;
        menuUi.saaMode = c.saa;
        AccAppMenu menu(&menuUi);
        menu.SetDisplayState(c.state);
        // The record is cleared for each row because its count adds up, and because a state
        // without a menu would otherwise show the items of the row before.
        g_tracked = {};
        menu.ShowMenu(nullptr, {10, 20}, c.extended, 0);
        EXPECT_EQ(g_tracked.count, c.items.empty() ? 0 : 1) << static_cast<int>(c.state);
        EXPECT_EQ(g_tracked.items, c.items) << static_cast<int>(c.state);
    }
}

TEST_F(TrayTest, TheInsertedItemsCarryTheLibrarysTexts) {
    AccAppMenu menu(&ui);
    menu.SetDisplayState(DisplayState::Authenticated);
    menu.ShowMenu(nullptr, {10, 20}, true, 0);
    // The size is checked with ASSERT because a shorter list would make the indexing below read
    // past its end.
    ASSERT_GE(g_tracked.texts.size(), 4u);
    EXPECT_EQ(g_tracked.texts[0], UiTest::ResString(IDS_TRAY_ENABLED));
    EXPECT_EQ(g_tracked.texts[1], UiTest::ResString(IDS_MENU_DISABLE));
    EXPECT_EQ(g_tracked.texts[2], UiTest::ResString(IDS_MENU_SHOW_TOOLBAR));
    // Index 3 in the texts is index 6 in the items, where the three separators of the inserted
    // part are counted too.
    EXPECT_EQ(g_tracked.texts[3], "&Settings...");  // the resource's first item after the status item
}
