/*
 * Builds and runs the modal about dialog. The constructor does what needs no window: it makes the
 * button's graphic and reads the executable's version. Once DoModal has created the window,
 * WM_INITDIALOG attaches the button and the icon, subclasses the five text controls and fills
 * them. The session text is read at that moment, so SetAboutInfo has to come before DoModal. OK
 * and Cancel end the dialog, other commands go to the text controls, and the remaining messages go
 * to the base class.
 */
#include "ui/AboutDlg.h"

#include <cstdio>
#include <iterator>
#include <memory>

#include "resources/appres_ids.h"
#include "ui/ColorDlg.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

constexpr int kButtonMargin = 11;
constexpr int kButtonStates = 6;
constexpr int kButtonPointSize = 15;
constexpr COLORREF kButtonText = 0xFFFFFF;
constexpr size_t kMaxLine = 127;
const char kGap[] = "      ";
const char kExecutable[] = "k4exec.exe";

const int kStaticIds[5] = {IDC_ABOUT_TITLE, IDC_ABOUT_BUILD, IDC_ABOUT_VERSION, IDC_ABOUT_COPYRIGHT,
                           IDC_ABOUT_SESSION};

// Each layer takes ownership of the one inside it, so the returned graphic owns the whole chain.
std::unique_ptr<NStateGraphic> MakeButtonGraphic() {
    auto bitmap = std::make_unique<ResBmpGraphic>(Services().resources, IDB_TEXT_BUTTON);
    auto stretched = std::make_unique<StretchGraphic>(std::move(bitmap), kButtonMargin);
    return std::make_unique<NStateGraphic>(std::move(stretched), true, kButtonStates);
}

std::string ExecutablePath() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A return value equal to the buffer size means the path was cut, so it is dropped and the
    // bare file name is returned. Otherwise the running module's name is replaced: C:\App\x.exe
    // gives C:\App\k4exec.exe.
    std::string folder(path, n < sizeof path ? n : 0);
    size_t slash = folder.find_last_of('\\');
    return (slash == std::string::npos ? std::string() : folder.substr(0, slash + 1)) + kExecutable;
}

// The limit of 127 characters covers the label and the gap as well, so a long value loses its end.
std::string Line(UINT labelId, const std::string& value) {
    return (LoadResString(labelId) + kGap + value).substr(0, kMaxLine);
}

}  // namespace

std::string FormatVersionQuad(DWORD versionMS, DWORD versionLS) {
    char text[64];
    snprintf(text, sizeof text, "%hu.%hu.%hu.%hu", HIWORD(versionMS), LOWORD(versionMS), HIWORD(versionLS),
             LOWORD(versionLS));
    return text;
}

CAccAboutDlg::CAccAboutDlg()
    : CLeftGraphicDlg(IDD_ABOUT, Services().resources, IDB_LEFT_GRAPHIC, kDialogBackground),
      m_ok(MakeButtonGraphic()), m_icon(IDI_APP) {
    DWORD ms = 0, ls = 0;
    // The service may be absent or fail; m_version then stays empty and the version line shows
    // only its label.
    if (Services().fileVersion && Services().fileVersion(ExecutablePath().c_str(), &ms, &ls))
        m_version = FormatVersionQuad(ms, ls);
}

INT_PTR CAccAboutDlg::DoModal(HWND owner) {
    return Dialog::DoModal(Services().resources, owner);
}

void CAccAboutDlg::OnInitDialog() {
    m_ok.Attach(m_hWnd, IDOK, -1, -1, 0, 0, "Arial Bold", kButtonPointSize, kButtonText);

    m_icon.Apply(m_hWnd);

    for (int i = 0; i < 5; ++i) {
        // Subclassing comes first, since the colour and the texts below are set through these
        // objects.
        m_statics[i].SubclassWindow(GetItem(kStaticIds[i]));
        m_statics[i].SetBkColor(kDialogBackground);
    }
    m_statics[0].SetTextFromId(IDS_ABOUT_TITLE);
    m_statics[3].SetTextFromId(IDS_ABOUT_COPYRIGHT);
    std::string buildId = Services().buildId ? Services().buildId() : std::string();
    m_statics[1].SetWindowText(Line(IDS_ABOUT_BUILD, buildId).c_str());
    m_statics[2].SetWindowText(Line(IDS_ABOUT_VERSION, m_version).c_str());
    // Ends the fixed array by force, so that turning it into a string cannot read past it when the
    // session fills every byte.
    m_about.sessionId[sizeof m_about.sessionId - 1] = '\0';
    m_statics[4].SetWindowText(Line(IDS_ABOUT_SESSION, m_about.sessionId).c_str());
    CenterInWorkArea(m_hWnd);
}

bool CAccAboutDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        result = TRUE;
        return true;
    case WM_COMMAND:
        // IDCANCEL is also what the Esc key sends, so the dialog closes that way without a Cancel
        // button.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(0);
            result = 0;
            return true;
        }
        return Accel::ReflectCommandToStatic(m_statics, std::size(m_statics), wParam, lParam, result);
    default:
        return CLeftGraphicDlg::OnMessage(message, wParam, lParam, result);
    }
}

}  // namespace Ui
