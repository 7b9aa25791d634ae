/*
 * Runs the advanced settings page. Setup stores the flags, and OnInitDialog lets PlanAdvancedPage
 * turn them into the controls to show, so Setup has to come before the dialog is initialised. The
 * two switches differ in timing: a Brisk check mark is only noted until ApplyBriskChange sends it,
 * while the e-mail button and clearing the cache act as soon as the user confirms. Requests go to
 * the UI manager through m_ui, and without one nothing is sent.
 */
#include "ui/AdvancedSettingsDlg.h"

#include "Shared/OsVersion.h"
#include "resources/appres_ids.h"
#include "ui/SettingsLogic.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {
const int kBriskControls[] = {IDC_ADV_BRISK_GROUP, IDC_ADV_BRISK, IDC_ADV_BRISK_TEXT, IDC_ADV_CLEAR_BRISK};
}

CAdvancedSettingsDlg::CAdvancedSettingsDlg() : CColorDlg(IDD_ADVANCED, kDialogBackground) {}

void CAdvancedSettingsDlg::Setup(AccUIDlgInterface* ui, const AccUISettings& settings, bool errorShown,
                                 bool serverTurnedOffBrisk) {
    m_ui = ui;
    m_exclusions.SetUi(ui);
    // Any one of the three reasons is enough to hide the Brisk controls.
    m_briskHidden = settings.m_BriskServerEnabled == 0 || errorShown || serverTurnedOffBrisk;
    m_briskUserOff = settings.m_BriskUserEnabled == 0;
    m_emailOffered = settings.m_ServPopSmtpAccel != 0;
    m_emailRemoved = settings.m_RemovedPopSmtpAccel != 0;
}

HWND CAdvancedSettingsDlg::Create(HWND parent) {
    return Dialog::Create(Services().resources, parent);
}

void CAdvancedSettingsDlg::Show(int id, bool show) {
    ShowWindow(GetItem(id), show ? SW_SHOW : SW_HIDE);
}

void CAdvancedSettingsDlg::OnInitDialog() {
    AdvancedPageInput in;
    in.briskHidden = m_briskHidden;
    in.briskUserOff = m_briskUserOff;
    in.emailOffered = m_emailOffered;
    in.emailRemoved = m_emailRemoved;
    // When no isAdmin callback is set, the user counts as not being an administrator.
    in.isAdmin = Services().isAdmin && Services().isAdmin();
    in.vistaOrLater = IsVistaOrLater();
    AdvancedPageLook look = PlanAdvancedPage(in);

    m_briskCheck = GetItem(IDC_ADV_BRISK);
    // The baseline that OnBriskCheck compares the check mark with.
    m_briskState = look.briskChecked;
    m_briskChanged = false;  // a change the last Cancel dropped is not applied later
    SendMessageA(m_briskCheck, BM_SETCHECK, look.briskChecked ? BST_CHECKED : BST_UNCHECKED, 0);
    for (int id : kBriskControls) Show(id, look.briskControls);
    Show(IDC_ADV_EMAIL_GROUP, look.emailGroup);
    if (look.emailInstalledTexts) ShowEmailTexts();
    Show(IDC_ADV_EMAIL, look.emailButton);
    Show(IDC_ADV_EMAIL_TEXT, look.emailText);
    Show(IDC_ADV_NOT_ADMIN, look.notAdminText);
}

// The button offers the opposite of the present state: with m_emailRemoved set it offers to
// install, otherwise to remove.
void CAdvancedSettingsDlg::ShowEmailTexts() {
    SetDlgItemTextA(m_hWnd, IDC_ADV_EMAIL,
                    LoadResString(m_emailRemoved ? IDS_EMAIL_INSTALL_BUTTON : IDS_EMAIL_REMOVE_BUTTON).c_str());
    SetDlgItemTextA(m_hWnd, IDC_ADV_EMAIL_TEXT,
                    LoadResString(m_emailRemoved ? IDS_EMAIL_REMOVED_TEXT : IDS_EMAIL_INSTALLED_TEXT).c_str());
}

void CAdvancedSettingsDlg::OnBriskCheck() {
    bool checked = SendMessageA(m_briskCheck, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // Compared with the baseline rather than toggled, so clearing the mark and setting it again
    // counts as no change and ApplyBriskChange sends nothing.
    m_briskChanged = checked != m_briskState;
}

void CAdvancedSettingsDlg::OnClearBriskCache() {
    LogLine("CAdvancedSettingsDlg::OnClearBriskCache - prompting user");
    if (AskYesNo(m_confirm, IDS_CLEAR_BRISK_TITLE, IDS_CLEAR_BRISK_QUESTION) && m_ui) m_ui->Handle({Command::ClearBriskCache});
}

void CAdvancedSettingsDlg::OnEmailAcceleration() {
    bool yes = m_emailRemoved ? AskYesNo(m_confirm, IDS_EMAIL_INSTALL_TITLE, IDS_EMAIL_INSTALL_QUESTION)
                              : AskYesNo(m_confirm, IDS_EMAIL_REMOVE_TITLE, IDS_EMAIL_REMOVE_QUESTION);
    if (!yes || !m_ui) return;
    // 1 asks for installing and -1 for removing. On an answer of 0 the flag and texts stay as they
    // are, so the next click asks the same question again.
    if (m_ui->Handle({Command::SetEmailAcceleration, m_emailRemoved ? 1 : -1}) == 0) return;
    m_emailRemoved = !m_emailRemoved;
    ShowEmailTexts();
}

void CAdvancedSettingsDlg::ApplyBriskChange() {
    if (!m_briskChanged) return;
    // m_briskState still holds the value before the change: true here means the user has cleared
    // the mark, so Brisk is switched off.
    if (m_briskState) {
        Show(IDC_ADV_BRISK_GROUP, false);
        if (m_ui) m_ui->Handle({Command::DisableBrisk});
        LogLine("CAdvancedSettingsDlg::OnEnableBrisk - Brisk DISABLED");
    } else {
        Show(IDC_ADV_BRISK_GROUP, true);
        if (m_ui) m_ui->Handle({Command::EnableBrisk});
        LogLine("CAdvancedSettingsDlg::OnEnableBrisk - Brisk ENABLED");
    }
    // The applied value becomes the new baseline, and a second call without another click returns
    // at once.
    m_briskState = !m_briskState;
    m_briskChanged = false;
}

bool CAdvancedSettingsDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        result = TRUE;
        return true;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_ADV_BRISK:
            OnBriskCheck();
            return true;
        case IDC_ADV_CLEAR_BRISK:
            OnClearBriskCache();
            return true;
        case IDC_ADV_EMAIL:
            OnEmailAcceleration();
            return true;
        case IDC_ADV_SITES:
            m_exclusions.DoModal(GetActiveWindow());
            return true;
        case IDCANCEL:
            EndDialog(IDCANCEL);
            return true;
        // Other commands are reported as unhandled here without going to CColorDlg; it gets only
        // the other messages.
        default:
            return false;
        }
    default:
        return CColorDlg::OnMessage(message, wParam, lParam, result);
    }
}

}  // namespace Ui
