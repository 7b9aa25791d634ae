/*
 * Asks a modal yes-or-no question and turns each way of leaving the dialog into 1 or 0. The texts
 * are stored first and reach the controls only in WM_INITDIALOG, so SetTexts has to come before
 * Ask. Painting messages fall through to the base dialog.
 */
#include "ui/ConfirmDialog.h"

#include "resources/appres_ids.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {
constexpr int kYes = 1;
constexpr int kNo = 0;
}  // namespace

ConfirmDialog::ConfirmDialog() : CColorDlg(IDD_CONFIRM, kDialogBackground), m_icon(IDI_APP) {}

void ConfirmDialog::SetTexts(const std::string& title, const std::string& question) {
    m_title = title;
    m_question = question;
}

int ConfirmDialog::Ask(HWND owner) {
    // Any result but kYes counts as no, so a DoModal that fails cannot be taken for consent.
    return DoModal(Services().resources, owner) == kYes ? kYes : kNo;
}

bool ConfirmDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        m_icon.Apply(m_hWnd);
        SetWindowTextA(m_hWnd, m_title.c_str());
        SetDlgItemTextA(m_hWnd, IDC_CONFIRM_QUESTION, m_question.c_str());
        // TRUE lets the dialog manager set the default keyboard focus.
        result = TRUE;
        return true;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_CONFIRM_YES:
            EndDialog(kYes);
            return true;
        case IDC_CONFIRM_NO:
        case IDCANCEL:  // Esc and the close box
            EndDialog(kNo);
            return true;
        default:
            return false;
        }
    case WM_CLOSE:
        EndDialog(kNo);
        return true;
    default:
        return CColorDlg::OnMessage(message, wParam, lParam, result);
    }
}

int AskYesNo(ConfirmDialog& dialog, UINT titleId, UINT questionId) {
    dialog.SetTexts(LoadResString(titleId), LoadResString(questionId));
    return dialog.Ask(GetActiveWindow());
}

}  // namespace Ui
