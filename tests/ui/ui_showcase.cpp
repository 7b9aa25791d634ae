// Shows windows of the user interface for screenshots, one after the other:
// "about", "message", the settings dialog on its "settings" or "advanced" page,
// the "notifier". Once a window is painted it writes its client area's screen
// rectangle ("left top right bottom") to FOLDER\KIND.rect, then waits (at most
// 60 s) for FOLDER\KIND.done to appear and closes the window.
//   ui_showcase FOLDER KIND...
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "support/TestSupport.h"
#include "tests/ui/RecordingUi.h"
#include "ui/AboutDlg.h"
#include "ui/MessageDialogs.h"
#include "ui/SettingsDlg.h"
#include "ui/TaskBarNotifier.h"
#include "ui/UiServices.h"

namespace {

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
    {
        std::ofstream out(rectFile + ".tmp");
        out << client.left << " " << client.top << " " << client.right << " " << client.bottom << "\n";
    }
    MoveFileExA((rectFile + ".tmp").c_str(), rectFile.c_str(), MOVEFILE_REPLACE_EXISTING);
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
    s.imageQuality = 2;
    s.videoAccel = 1;
    s.audioAccel = 2;
    s.briskServerEnabled = 1;
    s.briskUserEnabled = 1;
    TestSupport::DialogDriver driver([&] {
        Present("Driftwell Accelerator Settings", rectFile, doneFile, IDC_SETTINGS_CANCEL,
                tab == Ui::kTabAdvanced ? &PrepareAdvanced : &PrepareSettings);
    });
    return dialog.DoModal(nullptr) == 0 ? 0 : 1;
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

// One window; its exit code (0 when it showed and closed as asked).
int ShowOne(const std::string& kind, const std::string& rectFile, const std::string& doneFile) {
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
    if (kind == "settings") return ShowSettings(Ui::kTabImageQuality, rectFile, doneFile);
    if (kind == "advanced") return ShowSettings(Ui::kTabAdvanced, rectFile, doneFile);
    if (kind == "notifier") return ShowNotifier(rectFile, doneFile);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: ui_showcase FOLDER about|message|settings|advanced|notifier...\n");
        return 2;
    }
    Ui::Services().resources = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
    if (!Ui::Services().resources) return 3;
    Ui::Services().buildId = &BuildId;
    Ui::Services().fileVersion = &Version;
    const std::string folder = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string kind = argv[i];
        if (int rc = ShowOne(kind, folder + "\\" + kind + ".rect", folder + "\\" + kind + ".done")) return rc;
    }
    return 0;
}
