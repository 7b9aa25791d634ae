// Shows one dialog of the user interface for a screenshot: "about" or "message".
// Once the dialog is painted it writes its client area's screen rectangle
// ("left top right bottom") to the rectangle file, then waits (at most 60 s)
// for the done file to appear and closes the dialog.
//   ui_showcase about|message RECTFILE DONEFILE
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "resources/appres_ids.h"
#include "support/DialogDriver.h"
#include "support/TestSupport.h"
#include "ui/AboutDlg.h"
#include "ui/MessageDialogs.h"
#include "ui/UiServices.h"

namespace {

const char kMessage[] =
    "The accelerator could not reach the service.<br><b>Your connection works as usual</b>, "
    "without acceleration.<br>See <a href=\"http://www.driftwell.example/help\">the help pages</a> "
    "for what you can do &bull; or try again later.";

std::string BuildId() { return "20120628A"; }
bool Version(const char*, DWORD* ms, DWORD* ls) {
    *ms = MAKELONG(0, 4);
    *ls = MAKELONG(1187, 2);
    return true;
}

void Present(const std::string& caption, const std::string& rectFile, const std::string& doneFile) {
    HWND window = TestSupport::WaitForDialog(caption, 20000);
    if (!window) return;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT client{};
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    {
        std::ofstream out(rectFile + ".tmp");
        out << client.left << " " << client.top << " " << client.right << " " << client.bottom << "\n";
    }
    MoveFileExA((rectFile + ".tmp").c_str(), rectFile.c_str(), MOVEFILE_REPLACE_EXISTING);
    for (ULONGLONG end = GetTickCount64() + 60000; GetTickCount64() < end;) {
        if (TestSupport::FileExists(doneFile)) break;
        Sleep(20);
    }
    PostMessageA(window, WM_COMMAND, IDOK, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: ui_showcase about|message RECTFILE DONEFILE\n");
        return 2;
    }
    std::string kind = argv[1], rectFile = argv[2], doneFile = argv[3];
    Ui::Services().resources = LoadLibraryA((TestSupport::ExeFolder() + "\\appres.dll").c_str());
    if (!Ui::Services().resources) return 3;
    Ui::Services().buildId = &BuildId;
    Ui::Services().fileVersion = &Version;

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
    return 2;
}
