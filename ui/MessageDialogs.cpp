/*
 * Shows messages in modal dialogs that grow to fit their text. On WM_INITDIALOG each dialog fills
 * its controls, measures the text in the control's width and passes the height to FitToText, and
 * only then is it centred and brought forward. CUserMsgDlg draws markup through an HTML static and
 * measures it by laying it out; CUserMsgDlgEx shows plain text beside a check box, whose state is
 * copied to m_check as the dialog ends.
 */
#include "ui/MessageDialogs.h"

#include "resources/appres_ids.h"
#include "ui/MessageFit.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

constexpr UINT kMeasureFormat = DT_CALCRECT | DT_WORDBREAK | DT_CENTER;  // 1041

// IDCANCEL also arrives for Escape and the title bar's close button, so those end the dialog as
// well.
bool EndsTheDialog(WPARAM wParam) {
    WORD id = LOWORD(wParam);
    return id == IDOK || id == IDCANCEL || id == IDCLOSE;
}

HtmlRect ToHtmlRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// How tall a plain text is as a static control draws it, word-wrapped in its width.
int PlainTextHeight(HWND control, const std::string& text) {
    RECT measured = {0, 0, 0, 0};
    GetClientRect(control, &measured);
    WindowDC dc(control);
    SelectIn font(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    // With DT_CALCRECT nothing is drawn: the client width sets where lines wrap, and the
    // rectangle's bottom moves to the end of the text.
    DrawTextA(dc, text.c_str(), -1, &measured, kMeasureFormat);
    return measured.bottom - measured.top;
}

// Grows the dialog to the message's height as drawn in the control (see FitMessage).
void FitToText(HWND dialog, HWND control, int textHeight, bool widen) {
    if (!control) return;
    RECT controlRect = RectInParent(control);
    HWND ok = GetDlgItem(dialog, IDOK);
    // A dialog without an OK button hands FitMessage an empty rectangle, and the button move
    // further down is skipped.
    RECT okRect = ok ? RectInParent(ok) : RECT{};
    RECT window{};
    GetWindowRect(dialog, &window);

    MessageLayout layout;
    layout.control = ToHtmlRect(controlRect);
    layout.okButton = ToHtmlRect(okRect);
    layout.dialogWidth = window.right - window.left;
    layout.dialogHeight = window.bottom - window.top;
    MessageLayout fitted = FitMessage(layout, textHeight, widen);
    // An unchanged height means the text already fits, so control, button and dialog all stay
    // where they are.
    if (fitted.dialogHeight == layout.dialogHeight) return;

    // No redraw for the control's move; it is shown once the layout is finished.
    const UINT quiet = SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE;
    SetWindowPos(control, nullptr, fitted.control.left, fitted.control.top,
                 fitted.control.right - fitted.control.left, fitted.control.bottom - fitted.control.top, quiet);
    if (ok) MoveWindowTo(ok, fitted.okButton.left, fitted.okButton.top);
    ResizeWindow(dialog, fitted.dialogWidth, fitted.dialogHeight);
}

// Runs after the fitting, since centring depends on the final size.
void BringToFront(HWND dialog) {
    CenterInWorkArea(dialog);
    SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(dialog);
}

}  // namespace

CUserMsgDlg::CUserMsgDlg(const std::string& message, const std::string& title)
    : CColorDlg(IDD_USER_MESSAGE, kDialogBackground), m_title(title), m_message(message) {}

CUserMsgDlg::CUserMsgDlg(const std::string& message, UINT titleId)
    : CUserMsgDlg(message, LoadResString(titleId)) {}

CUserMsgDlg::CUserMsgDlg(UINT messageId, UINT titleId)
    : CUserMsgDlg(LoadResString(messageId), LoadResString(titleId)) {}

INT_PTR CUserMsgDlg::DoModal(HWND owner) {
    return Dialog::DoModal(Services().resources, owner);
}

void CUserMsgDlg::OnInitDialog() {
    SetWindowTextA(m_hWnd, m_title.c_str());
    HWND control = GetItem(IDC_USER_MESSAGE_TEXT);
    // Subclassing comes first: without a window SetWindowText could not share the text and
    // LaidOutHeight would answer 0.
    m_text.SubclassWindow(control);
    m_text.SetBkColor(kDialogBackground);
    m_text.SetWindowText(m_message.c_str());
    // Measured as the markup is drawn: its tags take no room and "<br>" starts a line.
    FitToText(m_hWnd, control, m_text.LaidOutHeight(), true);
    BringToFront(m_hWnd);
    ShowWindow(control, SW_SHOW);
}

bool CUserMsgDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_INITDIALOG) {
        OnInitDialog();
        // TRUE leaves setting the initial focus to the dialog manager.
        result = TRUE;
        return true;
    }
    if (message == WM_COMMAND && EndsTheDialog(wParam)) {
        // The control is released while its window still exists, before the dialog is torn down.
        m_text.UnsubclassWindow();
        EndDialog(LOWORD(wParam));
        result = 0;
        return true;
    }
    if (CColorDlg::OnMessage(message, wParam, lParam, result)) return true;
    // Hands the control's click notification back to it, which is what makes links open; the base
    // class gets its turn first.
    return ReflectNotification(message, wParam, lParam, result);
}

CUserMsgDlgEx::CUserMsgDlgEx(UINT messageId, UINT titleId)
    : CColorDlg(IDD_USER_MESSAGE_CHECK, kDialogBackground), m_title(LoadResString(titleId)),
      m_message(LoadResString(messageId)) {}

INT_PTR CUserMsgDlgEx::DoModal(HWND owner) {
    return Dialog::DoModal(Services().resources, owner);
}

// While the dialog is up the box itself answers; before and after, the stored state does.
int CUserMsgDlgEx::GetCheck() const {
    if (m_checkBox && ::IsWindow(m_checkBox)) return int(SendMessageA(m_checkBox, BM_GETCHECK, 0, 0));
    return m_check;
}

void CUserMsgDlgEx::OnInitDialog() {
    m_checkBox = GetItem(IDC_USER_MESSAGE_CHECK_BOX);
    // Starts from the stored state, so showing the same object again keeps the last choice.
    SendMessageA(m_checkBox, BM_SETCHECK, m_check, 0);
    SetWindowTextA(m_hWnd, m_title.c_str());
    HWND text = GetItem(IDC_USER_MESSAGE_CHECK_TEXT);
    SetWindowTextA(text, m_message.c_str());
    if (text) FitToText(m_hWnd, text, PlainTextHeight(text, m_message), false);
    BringToFront(m_hWnd);
    ShowWindow(text, SW_SHOW);
}

bool CUserMsgDlgEx::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_INITDIALOG) {
        OnInitDialog();
        result = TRUE;
        return true;
    }
    if (message == WM_COMMAND && EndsTheDialog(wParam)) {
        // Read before EndDialog, while the box still exists. Clearing the handle then turns
        // GetCheck over to the stored value.
        m_check = int(SendMessageA(m_checkBox, BM_GETCHECK, 0, 0));
        m_checkBox = nullptr;
        EndDialog(LOWORD(wParam));
        result = 0;
        return true;
    }
    return CColorDlg::OnMessage(message, wParam, lParam, result);
}

// Blocks until the dialog ends; a button's answer is its id: IDOK, IDCANCEL or IDCLOSE.
INT_PTR ShowUserMessage(UINT messageId, UINT titleId, HWND owner) {
    CUserMsgDlg dialog(messageId, titleId);
    return dialog.DoModal(owner ? owner : GetDesktopWindow());
}

INT_PTR ShowUserMessage(const std::string& message, UINT titleId, HWND owner) {
    CUserMsgDlg dialog(message, titleId);
    return dialog.DoModal(owner ? owner : GetDesktopWindow());
}

}  // namespace Ui
