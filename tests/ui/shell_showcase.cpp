// Shows the toolbar in each look, or the tray's menu, for screenshots. For each
// picture NAME it publishes the shown window's screen rectangle in
// FOLDER\NAME.rect and waits (at most 60 s) for FOLDER\NAME.done.
//   shell_showcase toolbar FOLDER   (pictures toolbar-authenticated ... toolbar-unavailable)
//   shell_showcase traymenu FOLDER  (picture traymenu)
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/TestSupport.h"
#include "tests/ui/RecordingUi.h"
#include "tests/ui/ShowcaseHandshake.h"
#include "ui/AppMenu.h"
#include "ui/ToolBarDlg.h"
#include "ui/UiServices.h"

namespace {

std::string g_folder;

std::string Path(const std::string& name, const char* ending) { return g_folder + "\\" + name + ending; }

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
    UiTest::RecordingUi ui;
    ui.placement.x = 100;
    ui.placement.y = 100;
    ui.placement.positionAdjusted = true;
    Ui::CAccToolBarDlg toolbar(&ui);
    toolbar.ShowForced();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: shell_showcase toolbar|traymenu FOLDER\n");
        return 2;
    }
    const std::string kind = argv[1];
    g_folder = argv[2];
    Ui::Services().resources = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
    if (!Ui::Services().resources) return 3;
    if (kind == "toolbar") return ShowToolbarLooks();
    if (kind == "traymenu") return ShowTrayMenu();
    return 2;
}
