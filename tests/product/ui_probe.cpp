// Works the running program's windows from another process, as a user would:
//   ui_probe.exe toolbar
//       prints the screen rectangle of the toolbar's client area ("left top right bottom")
//   ui_probe.exe settings SLIDER SITE BRISK
//       opens the tray menu (a click on the tray icon), chooses "Settings...", prints
//       whether the video and audio sliders are enabled ("video 0 audio 1"), switches
//       to the advanced page and back with Ctrl+Tab and Ctrl+PgUp pressed, sets the
//       image quality slider to SLIDER (0 best to 2 fastest), adds SITE in the excluded
//       sites dialog and presses its OK, flips the Brisk cache check box when BRISK is 1,
//       and presses the settings dialog's OK.
//   ui_probe.exe menu KEY
//       opens the tray menu and chooses the item whose key is KEY ("d": disable
//       acceleration, "e": enable it), then waits for the menu to close.
//   ui_probe.exe about
//       opens the tray menu, chooses its last item ("About") with the arrow key and
//       Enter, prints the about box's version line ("version TEXT") and presses its OK.
// Every wait has a time-out; the exit code names the step that failed (0: all done).
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"

namespace {

constexpr UINT kTrayCallback = 2258;  // the tray icon's mouse messages
constexpr DWORD kTimeoutMs = 30000;

// Polls until found() gives a window; null at the time-out.
HWND WaitFor(const std::function<HWND()>& found) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND window = found()) return window;
        if (GetTickCount() - start > kTimeoutMs) return nullptr;
        Sleep(50);
    }
}

bool WaitGone(HWND window) {
    return WaitFor([&]() -> HWND { return IsWindow(window) ? nullptr : GetDesktopWindow(); }) != nullptr;
}

HWND VisibleWindow(const char* cls, const char* title) {
    HWND window = FindWindowA(cls, title);
    return window && IsWindowVisible(window) ? window : nullptr;
}

// The first top-level window of the class that holds a child with the id.
HWND TopLevelWithChild(const char* cls, int childId) {
    struct Search {
        const char* cls;
        int id;
        HWND found;
    } search{cls, childId, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            Search* s = reinterpret_cast<Search*>(data);
            char name[64] = "";
            GetClassNameA(window, name, sizeof name);
            if (std::strcmp(name, s->cls) != 0 || !IsWindowVisible(window) || !GetDlgItem(window, s->id))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The settings dialog's page that holds the control.
HWND PageWith(HWND dialog, int controlId) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetDlgItem(child, controlId)) return child;
    return nullptr;
}

void Click(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int Fail(int code, const char* what) {
    std::fprintf(stderr, "ui_probe: %s\n", what);
    return code;
}

int Toolbar() {
    HWND toolbar = WaitFor([] { return TopLevelWithChild("#32770", IDC_TOOLBAR_STATUS); });
    if (!toolbar) return Fail(2, "no toolbar shown");
    RECT client;
    GetClientRect(toolbar, &client);
    POINT corner{0, 0};
    ClientToScreen(toolbar, &corner);
    std::printf("%ld %ld %ld %ld\n", corner.x, corner.y, corner.x + client.right, corner.y + client.bottom);
    return 0;
}

int Settings(int slider, const char* site, bool flipBrisk) {
    HWND tray = WaitFor([] { return FindWindowA("TRWCN___Class", nullptr); });
    if (!tray) return Fail(2, "no tray window");
    // A single click: the menu opens one double-click time later; "&Settings..." by its key.
    PostMessageA(tray, kTrayCallback, 1, WM_LBUTTONDOWN);
    PostMessageA(tray, kTrayCallback, 1, WM_LBUTTONUP);
    if (!WaitFor([] { return VisibleWindow("#32768", nullptr); })) return Fail(3, "the tray menu did not open");
    PostMessageA(tray, WM_CHAR, 's', 0);
    HWND dialog = WaitFor([] { return TopLevelWithChild("#32770", IDC_SETTINGS_TAB); });
    if (!dialog) return Fail(4, "the settings dialog did not open");
    HWND imagePage = PageWith(dialog, IDC_QUALITY_IMAGE);
    HWND advanced = PageWith(dialog, IDC_ADV_SITES);
    if (!imagePage || !advanced) return Fail(5, "the settings dialog lacks a page");
    HWND video = GetDlgItem(imagePage, IDC_QUALITY_VIDEO);
    HWND audio = GetDlgItem(imagePage, IDC_QUALITY_AUDIO);
    if (!video || !audio) return Fail(5, "the image quality page lacks a slider");
    std::printf("video %d audio %d\n", IsWindowEnabled(video) ? 1 : 0, IsWindowEnabled(audio) ? 1 : 0);

    // The dialog runs modally: its pages switch by the keys all the same.
    const struct {
        WORD key;
        HWND page;
    } switches[] = {{VK_TAB, advanced}, {VK_PRIOR, imagePage}};
    for (const auto& step : switches) {
        if (!TestSupport::PressKeys(dialog, {VK_CONTROL, step.key}) ||
            !WaitFor([&]() -> HWND { return IsWindowVisible(step.page) ? step.page : nullptr; }))
            return Fail(11, "Ctrl+Tab and Ctrl+PgUp did not switch the settings pages");
    }

    SendMessageA(GetDlgItem(imagePage, IDC_QUALITY_IMAGE), TBM_SETPOS, TRUE, slider);

    Click(advanced, IDC_ADV_SITES);
    HWND sites = WaitFor([] { return TopLevelWithChild("#32770", IDC_EXCL_LIST); });
    if (!sites) return Fail(6, "the excluded sites dialog did not open");
    HWND list = GetDlgItem(sites, IDC_EXCL_LIST);
    const LRESULT before = SendMessageA(list, LB_GETCOUNT, 0, 0);
    HWND combo = GetDlgItem(sites, IDC_EXCL_SITE);
    SendMessageA(combo, CB_SETCURSEL, WPARAM(-1), 0);  // the typed text, not a recent site
    SendMessageA(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(site));
    Click(sites, IDC_EXCL_ADD);
    if (!WaitFor([&]() -> HWND { return SendMessageA(list, LB_GETCOUNT, 0, 0) > before ? list : nullptr; }))
        return Fail(7, "the site was not added");
    Click(sites, IDC_SETTINGS_OK);
    if (!WaitGone(sites)) return Fail(8, "the excluded sites dialog stayed");

    if (flipBrisk) {
        HWND check = GetDlgItem(advanced, IDC_ADV_BRISK);
        // Its page is hidden behind the first tab: the box's own style tells whether it is offered.
        if (!check || !(GetWindowLongA(check, GWL_STYLE) & WS_VISIBLE)) return Fail(9, "the Brisk check box is hidden");
        const bool checked = SendMessageA(check, BM_GETCHECK, 0, 0) == BST_CHECKED;
        SendMessageA(check, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
        Click(advanced, IDC_ADV_BRISK);
    }
    Click(dialog, IDC_SETTINGS_OK);
    if (!WaitGone(dialog)) return Fail(10, "the settings dialog stayed");
    return 0;
}

int Menu(char key) {
    HWND tray = WaitFor([] { return FindWindowA("TRWCN___Class", nullptr); });
    if (!tray) return Fail(2, "no tray window");
    PostMessageA(tray, kTrayCallback, 1, WM_LBUTTONDOWN);
    PostMessageA(tray, kTrayCallback, 1, WM_LBUTTONUP);
    HWND menu = WaitFor([] { return VisibleWindow("#32768", nullptr); });
    if (!menu) return Fail(3, "the tray menu did not open");
    PostMessageA(tray, WM_CHAR, static_cast<WPARAM>(key), 0);
    if (!WaitFor([] { return VisibleWindow("#32768", nullptr) ? nullptr : GetDesktopWindow(); }))
        return Fail(4, "the tray menu stayed open");
    return 0;
}

int About() {
    HWND tray = WaitFor([] { return FindWindowA("TRWCN___Class", nullptr); });
    if (!tray) return Fail(2, "no tray window");
    PostMessageA(tray, kTrayCallback, 1, WM_LBUTTONDOWN);
    PostMessageA(tray, kTrayCallback, 1, WM_LBUTTONUP);
    if (!WaitFor([] { return VisibleWindow("#32768", nullptr); })) return Fail(3, "the tray menu did not open");
    // With nothing chosen yet, the up arrow chooses the menu's last item.
    PostMessageA(tray, WM_KEYDOWN, VK_UP, 0);
    PostMessageA(tray, WM_KEYDOWN, VK_RETURN, 0);
    HWND about = WaitFor([] { return TopLevelWithChild("#32770", IDC_ABOUT_VERSION); });
    if (!about) return Fail(4, "the about box did not open");
    char text[256] = "";
    GetWindowTextA(GetDlgItem(about, IDC_ABOUT_VERSION), text, sizeof text);
    std::printf("version %s\n", text);
    std::fflush(stdout);
    Click(about, IDOK);
    if (!WaitGone(about)) return Fail(5, "the about box stayed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "toolbar") == 0) return Toolbar();
    if (argc == 5 && std::strcmp(argv[1], "settings") == 0)
        return Settings(std::atoi(argv[2]), argv[3], std::strcmp(argv[4], "1") == 0);
    if (argc == 3 && std::strcmp(argv[1], "menu") == 0 && argv[2][0]) return Menu(argv[2][0]);
    if (argc == 2 && std::strcmp(argv[1], "about") == 0) return About();
    std::fprintf(stderr, "usage: ui_probe.exe toolbar | settings SLIDER SITE BRISK | menu KEY\n");
    return 1;
}
