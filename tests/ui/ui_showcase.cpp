// Shows windows of the user interface for screenshots, one after the other:
// "about", "message", the status control's help while the service is
// "unavailable", the settings dialog on its "settings" or "advanced" page,
// the excluded-sites dialog ("exclusions") and its "refusal" of an entry, the
// "notifier", the "toolbar" in each look (pictures toolbar-authenticated ...
// toolbar-connected) and with its status's tip ("statustip"), the "traymenu". Once a window is painted it writes the
// screen rectangle of its picture ("left top right bottom") to FOLDER\NAME.rect,
// then waits (at most 60 s) for FOLDER\NAME.done to appear and closes the window.
//   ui_showcase FOLDER KIND...
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "support/TestSupport.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/ShowcaseHandshake.h"
#include "ui/AboutDlg.h"
#include "ui/AppMenu.h"
#include "ui/MessageDialogs.h"
#include "ui/ProxyExclusionDlg.h"
#include "ui/SettingsDlg.h"
#include "ui/TaskBarNotifier.h"
#include "ui/ToolBarDlg.h"
#include "ui/UiServices.h"

namespace {

std::string g_folder;  // where the pictures' rectangles and done marks go

std::string Path(const std::string& name, const char* ending) { return g_folder + "\\" + name + ending; }

const char kMessage[] =
    "The accelerator could not reach the service.<br><b>Your connection works as usual</b>, "
    "without acceleration.<br>See <a href=\"http://www.driftwell.example/help\">the help pages</a> "
    "for what you can do &bull; or try again later.";

constexpr LONG kSettingsTemplateWidth = 330;  // dialog units, resources/settings.rc

std::string BuildId() { return "20120628A"; }
bool Version(const char*, DWORD* ms, DWORD* ls) {
    *ms = MAKELONG(0, 4);
    *ls = MAKELONG(1187, 2);
    return true;
}

void WriteClientRect(HWND window, const std::string& rectFile) {
    RECT client{};
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    UiTest::PublishRect(rectFile, client);
}

// Waits (bounded) until the dialog's client area is wider than its template: a dialog
// with a picture at the left makes room for it on its first paint, on its own thread.
void WaitForWidening(HWND window, LONG templateWidthUnits) {
    RECT units{0, 0, templateWidthUnits, 0};
    MapDialogRect(window, &units);
    RECT client{};
    for (ULONGLONG end = GetTickCount64() + 10000; GetTickCount64() < end; Sleep(10)) {
        GetClientRect(window, &client);
        if (client.right > units.right) return;
    }
}

// prepare: run on the dialog before it is photographed (null: nothing).
void Present(const std::string& caption, const std::string& rectFile, const std::string& doneFile,
             int closeCommand = IDOK, void (*prepare)(HWND) = nullptr) {
    HWND window = TestSupport::WaitForDialog(caption, 20000);
    if (!window) return;
    if (prepare) prepare(window);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    WriteClientRect(window, rectFile);
    for (ULONGLONG end = GetTickCount64() + 60000; GetTickCount64() < end;) {
        if (TestSupport::FileExists(doneFile)) break;
        Sleep(20);
    }
    PostMessageA(window, WM_COMMAND, closeCommand, 0);
}

void PrepareSettings(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    WaitForWidening(window, kSettingsTemplateWidth);
}

void PrepareAdvanced(HWND window) {
    PrepareSettings(window);
    SendMessageA(GetDlgItem(window, IDC_SETTINGS_TAB), TCM_SETCURFOCUS, Ui::kTabAdvanced, 0);
}

int ShowSettings(Ui::SettingsTab tab, const std::string& rectFile, const std::string& doneFile) {
    UiTest::RecordingUi ui;
    Ui::CAccSettingsDlg dialog(&ui);
    Ui::AccUISettings& s = dialog.Settings();
    s.m_ImageQuality = 2;
    s.m_VideoAccel = 1;
    s.m_AudioAccel = 2;
    s.m_BriskServerEnabled = 1;
    s.m_BriskUserEnabled = 1;
    TestSupport::DialogDriver driver([&] {
        Present("Driftwell Accelerator Settings", rectFile, doneFile, IDC_SETTINGS_CANCEL,
                tab == Ui::kTabAdvanced ? &PrepareAdvanced : &PrepareSettings);
    });
    return dialog.DoModal(nullptr) == 0 ? 0 : 1;
}

// The excluded-sites dialog: a page's address pasted and added, and (for "refusal")
// the message a refused entry gets, over the dialog.
void Type(HWND dialog, const char* text) { SetWindowTextA(GetDlgItem(dialog, IDC_EXCL_SITE), text); }

int ShowExclusions(bool refusal, const std::string& rectFile, const std::string& doneFile) {
    Ui::CProxyExclusionDlg dialog;
    dialog.SetSites("news.example.org;", "recent.example.net;");
    TestSupport::DialogDriver driver([&] {
        HWND window = TestSupport::WaitForDialog(Ui::LoadResString(IDS_EXCL_TITLE), 20000);
        if (!window) return;
        Type(window, "http://www.example.com/news/today.html?page=2");
        SendMessageA(window, WM_COMMAND, IDC_EXCL_ADD, 0);  // added: nothing modal
        if (!refusal) {
            Present(Ui::LoadResString(IDS_EXCL_TITLE), rectFile, doneFile, IDC_SETTINGS_OK);
            return;
        }
        Type(window, "my_site.example.com");
        PostMessageA(window, WM_COMMAND, IDC_EXCL_ADD, 0);  // the refusal runs modally
        const std::string title = Ui::LoadResString(IDS_SITE_INVALID_TITLE);
        Present(title, rectFile, doneFile);
        for (ULONGLONG end = GetTickCount64() + 10000; GetTickCount64() < end && FindWindowA(nullptr, title.c_str());)
            Sleep(20);
        PostMessageA(window, WM_COMMAND, IDC_SETTINGS_OK, 0);
    });
    return dialog.DoModal(nullptr) == IDC_SETTINGS_OK ? 0 : 1;
}

// The tooltip window that shows, or null.
HWND ShownTooltip() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            char name[64] = "";
            GetClassNameA(window, name, sizeof name);
            if (lstrcmpiA(name, TOOLTIPS_CLASSA) != 0 || !IsWindowVisible(window)) return TRUE;
            *reinterpret_cast<HWND*>(data) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The toolbar shown at 100, 100 for a UI manager that writes down what it is asked.
UiTest::RecordingUi PlacedUi() {
    UiTest::RecordingUi ui;
    ui.placement.x = 100;
    ui.placement.y = 100;
    ui.placement.positionAdjusted = true;
    return ui;
}

struct ShownToolbar {
    ShownToolbar() { toolbar.ShowForced(); }
    UiTest::RecordingUi ui = PlacedUi();
    Ui::CAccToolBarDlg toolbar{&ui};
};

// The toolbar in the authenticated look with the mouse resting on its status: the
// status's tip shows below it. The picture is the toolbar and the tip together.
int ShowStatusTip(const std::string& rectFile, const std::string& doneFile) {
    ShownToolbar placed;
    Ui::CAccToolBarDlg& toolbar = placed.toolbar;
    if (!toolbar.IsWindow()) return 4;
    toolbar.SetLook(Ui::DisplayState::Authenticated);
    RECT status{};
    GetWindowRect(toolbar.Status().GetHwnd(), &status);
    SetCursorPos((status.left + status.right) / 2, (status.top + status.bottom) / 2);
    HWND tip = nullptr;
    for (ULONGLONG end = GetTickCount64() + 20000; !tip && GetTickCount64() < end;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        tip = ShownTooltip();
    }
    if (!tip) return 7;
    RedrawWindow(toolbar.GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RedrawWindow(tip, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT bar{}, shown{}, both{};
    GetWindowRect(toolbar.GetHwnd(), &bar);
    GetWindowRect(tip, &shown);
    UnionRect(&both, &bar, &shown);
    UiTest::PublishRect(rectFile, both);
    return UiTest::WaitForFile(doneFile) ? 0 : 5;
}

// The notifier slides on its own timers: the messages are pumped here until it is out.
int ShowNotifier(const std::string& rectFile, const std::string& doneFile) {
    UiTest::RecordingUi ui;
    Ui::CTaskBarNotifier notifier(&ui, 600);
    PrefetchSummary summary;
    summary.user = "Ann Example";
    summary.date = "June 28, 2012";
    summary.newMailCount = 3;
    summary.eow = "http://mail.example.com/";
    summary.startPage = "http://start.example.com/";
    summary.homePage = "http://www.example.com/";
    notifier.SetData(summary);
    notifier.Show();
    bool written = false;
    for (ULONGLONG end = GetTickCount64() + 60000; GetTickCount64() < end;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (!written && notifier.State() == Ui::SlideState::Shown) {
            RedrawWindow(notifier.GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            WriteClientRect(notifier.GetHwnd(), rectFile);
            written = true;
        }
        if (written && TestSupport::FileExists(doneFile)) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    DestroyWindow(notifier.GetHwnd());
    return written ? 0 : 1;
}

int ShowToolbarLooks() {
    const struct {
        const char* name;
        Ui::DisplayState state;
    } looks[] = {
        // In an order the status area follows, so each look shows its own status.
        {"toolbar-authenticated", Ui::DisplayState::Authenticated},
        {"toolbar-disabled", Ui::DisplayState::ServiceDisabled},
        {"toolbar-unavailable", Ui::DisplayState::Unavailable},
        {"toolbar-connecting", Ui::DisplayState::Connecting},
        {"toolbar-prefetch", Ui::DisplayState::PrefetchNotice},
        {"toolbar-connected", Ui::DisplayState::Connected},
    };
    ShownToolbar shown;
    Ui::CAccToolBarDlg& toolbar = shown.toolbar;
    if (!toolbar.IsWindow()) return 4;
    for (const auto& look : looks) {
        toolbar.SetLook(look.state);
        RedrawWindow(toolbar.GetHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        RECT rect{};
        GetWindowRect(toolbar.GetHwnd(), &rect);
        UiTest::PublishRect(Path(look.name, ".rect"), rect);
        if (!UiTest::WaitForFile(Path(look.name, ".done"))) return 5;
    }
    return 0;
}

// The menu's own loop runs while it is open: a timer of this thread publishes
// the menu once it shows and ends it when the screen is taken.
bool g_published = false;
ULONGLONG g_menuDeadline = 0;

void CALLBACK WatchMenu(HWND, UINT, UINT_PTR, DWORD) {
    HWND menu = FindWindowA("#32768", nullptr);
    if (!g_published && menu && IsWindowVisible(menu)) {
        RedrawWindow(menu, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT rect{};
        GetWindowRect(menu, &rect);
        UiTest::PublishRect(Path("traymenu", ".rect"), rect);
        g_published = true;
    }
    if ((g_published && TestSupport::FileExists(Path("traymenu", ".done"))) || GetTickCount64() > g_menuDeadline)
        EndMenu();
}

int ShowTrayMenu() {
    UiTest::RecordingUi ui;  // the toolbar is not shown: the menu offers it
    Ui::AccAppMenu menu(&ui);
    menu.SetDisplayState(Ui::DisplayState::Connected);
    HWND owner = CreateWindowExA(0, "STATIC", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    g_menuDeadline = GetTickCount64() + 60000;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &WatchMenu);
    menu.ShowAt(owner, 600, 200);  // the tray's way: extended items, right-aligned at the point
    KillTimer(nullptr, timer);
    DestroyWindow(owner);
    return g_published ? 0 : 6;
}

// One window; its exit code (0 when it showed and closed as asked).
int ShowOne(const std::string& kind) {
    const std::string rectFile = Path(kind, ".rect"), doneFile = Path(kind, ".done");
    if (kind == "about") {
        Ui::CAccAboutDlg dialog;
        Ui::AccUIAboutInfo about;
        lstrcpynA(about.sessionId, "7F3A-22C1", sizeof about.sessionId);
        dialog.SetAboutInfo(about);
        TestSupport::DialogDriver driver([&] { Present("About Driftwell Accelerator", rectFile, doneFile); });
        return dialog.DoModal(nullptr) == 0 ? 0 : 1;
    }
    if (kind == "message") {
        Ui::CUserMsgDlg dialog(kMessage, IDS_MESSAGE_TITLE);
        TestSupport::DialogDriver driver([&] { Present(Ui::LoadResString(IDS_MESSAGE_TITLE), rectFile, doneFile); });
        return dialog.DoModal(nullptr) == IDOK ? 0 : 1;
    }
    if (kind == "unavailable") {
        Ui::CUserMsgDlg dialog(IDS_STATUS_UNAVAILABLE_HELP, IDS_MESSAGE_TITLE);
        TestSupport::DialogDriver driver([&] { Present(Ui::LoadResString(IDS_MESSAGE_TITLE), rectFile, doneFile); });
        return dialog.DoModal(nullptr) == IDOK ? 0 : 1;
    }
    if (kind == "settings") return ShowSettings(Ui::kTabImageQuality, rectFile, doneFile);
    if (kind == "advanced") return ShowSettings(Ui::kTabAdvanced, rectFile, doneFile);
    if (kind == "notifier") return ShowNotifier(rectFile, doneFile);
    if (kind == "toolbar") return ShowToolbarLooks();
    if (kind == "traymenu") return ShowTrayMenu();
    if (kind == "exclusions") return ShowExclusions(false, rectFile, doneFile);
    if (kind == "refusal") return ShowExclusions(true, rectFile, doneFile);
    if (kind == "statustip") return ShowStatusTip(rectFile, doneFile);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: ui_showcase FOLDER about|message|unavailable|settings|advanced|exclusions|refusal|"
                        "notifier|toolbar|statustip|traymenu...\n");
        return 2;
    }
    Ui::Services().resources = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
    if (!Ui::Services().resources) return 3;
    Ui::Services().buildId = &BuildId;
    Ui::Services().fileVersion = &Version;
    g_folder = argv[1];
    for (int i = 2; i < argc; ++i)
        if (int rc = ShowOne(argv[i])) return rc;
    return 0;
}
