/*
 * Runs the settings dialog and its image-quality page over a private copy of the settings record.
 * The caller fills Settings() first, then sets the error flags and runs DoModal; OnInitDialog
 * hands the values to both pages before their windows are created. OnOk gathers the pages' values
 * back into the record, while OnCancel takes only the exclusion list. Both then send ApplySettings
 * through m_ui and close the dialog, so the receiver reads the result from the record.
 */
#include "ui/SettingsDlg.h"

#include <commctrl.h>

#include "resources/appres_ids.h"
#include "ui/SettingsLogic.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

constexpr int kSliderMax = 2;
// Position reported for a slider that does not exist: the middle one, which ReadBack turns into
// image quality 2.
constexpr int kMissingSlider = 1;

void SetSlider(HWND slider, int position) {
    // The range goes first because a track bar clamps a new position to the range it has at that
    // moment.
    SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELONG(0, kSliderMax));
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
}

}  // namespace

CImageQualityDlg::CImageQualityDlg(int imageQuality, int videoLevel, int audioLevel, bool videoLocked,
                                   bool audioLocked)
    : CColorDlg(IDD_IMAGE_QUALITY, kDialogBackground),
      m_imageQuality(unsigned(imageQuality)),
      m_videoLevel(unsigned(videoLevel)),
      m_audioLevel(unsigned(audioLevel)),
      m_videoLocked(videoLocked),
      m_audioLocked(audioLocked) {}

HWND CImageQualityDlg::Create(HWND parent) {
    return Dialog::Create(Services().resources, parent);
}

void CImageQualityDlg::OnInitDialog() {
    // Image quality needs converting to a slider position; the video and audio levels are used as
    // positions directly.
    SetSlider(GetItem(IDC_QUALITY_IMAGE), ImageQualityToSlider(int(m_imageQuality)));
    SetSlider(GetItem(IDC_QUALITY_VIDEO), int(m_videoLevel));
    SetSlider(GetItem(IDC_QUALITY_AUDIO), int(m_audioLevel));
    // Locking greys the slider and its two labels but leaves them visible, and ReadBack still
    // reads the position.
    if (m_videoLocked)
        for (int id : {IDC_QUALITY_VIDEO, IDC_QUALITY_VIDEO_LOW, IDC_QUALITY_VIDEO_HIGH}) EnableWindow(GetItem(id), FALSE);
    if (m_audioLocked)
        for (int id : {IDC_QUALITY_AUDIO, IDC_QUALITY_AUDIO_LOW, IDC_QUALITY_AUDIO_HIGH}) EnableWindow(GetItem(id), FALSE);
}

int CImageQualityDlg::Position(int id) const {
    HWND slider = GetItem(id);
    return slider ? int(SendMessageA(slider, TBM_GETPOS, 0, 0)) : kMissingSlider;
}

void CImageQualityDlg::ReadBack(AccUISettings& settings) const {
    settings.m_ImageQuality = SliderToImageQuality(Position(IDC_QUALITY_IMAGE));
    settings.m_VideoAccel = Position(IDC_QUALITY_VIDEO);
    settings.m_AudioAccel = Position(IDC_QUALITY_AUDIO);
}

bool CImageQualityDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_INITDIALOG) {
        OnInitDialog();
        result = TRUE;
        return true;
    }
    return CColorDlg::OnMessage(message, wParam, lParam, result);
}

CAccSettingsDlg::CAccSettingsDlg(AccUIDlgInterface* ui)
    : CLeftGraphicDlg(IDD_SETTINGS, Services().resources, IDB_LEFT_GRAPHIC, kDialogBackground),
      m_ui(ui),
      m_tab(kDialogBackground),
      m_icon(IDI_APP) {}

void CAccSettingsDlg::SetErrorFlags(bool errorShown, bool serverTurnedOffBrisk) {
    m_errorShown = errorShown;
    m_serverTurnedOffBrisk = serverTurnedOffBrisk;
    // Reads m_settings, so the record must be filled before this is called; any one of the three
    // conditions hides the Brisk controls.
    m_advanced.SetBriskHidden(m_settings.m_BriskServerEnabled == 0 || errorShown || serverTurnedOffBrisk);
}

INT_PTR CAccSettingsDlg::DoModal(HWND owner) {
    return Dialog::DoModal(Services().resources, owner);
}

int CAccSettingsDlg::CurrentTab() const {
    // Before the tab control exists, the answer is the tab the dialog would start with.
    return m_tab.GetHwnd() ? int(SendMessageA(m_tab.GetHwnd(), TCM_GETCURSEL, 0, 0)) : m_initialTab;
}

void CAccSettingsDlg::OnInitDialog() {
    m_tab.Attach(m_hWnd, IDC_SETTINGS_TAB);
    m_icon.Apply(m_hWnd);

    bool videoLocked = false, audioLocked = false;
    // The lock query is optional; without it both levels stay editable.
    if (Services().mediaLocks) Services().mediaLocks(&videoLocked, &audioLocked);
    m_imagePage = std::make_unique<CImageQualityDlg>(m_settings.m_ImageQuality, m_settings.m_VideoAccel,
                                                     m_settings.m_AudioAccel, videoLocked, audioLocked);
    // Values go in before Create below, so the advanced page has them when its window starts up.
    m_advanced.Setup(m_ui, m_settings, m_errorShown, m_serverTurnedOffBrisk);
    m_advanced.Exclusions().SetSites(JoinSites(m_settings.m_UserExclusionList), m_settings.recentSitesA);

    m_tabTitles[kTabImageQuality] = LoadResString(IDS_TAB_IMAGE_QUALITY);
    m_tabTitles[kTabAdvanced] = LoadResString(IDS_TAB_ADVANCED);
    m_tab.InsertItem(kTabImageQuality, m_tabTitles[kTabImageQuality].c_str());
    m_tab.InsertItem(kTabAdvanced, m_tabTitles[kTabAdvanced].c_str());

    RECT area = RectInParent(m_tab.GetHwnd());
    // Shrinks the tab control's rectangle to the area inside its border and below the tabs, which
    // is where the pages go.
    SendMessageA(m_tab.GetHwnd(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    for (HWND page : {m_advanced.Create(m_hWnd), m_imagePage->Create(m_hWnd)}) {
        if (!page) continue;
        // Each page is raised above the tab control it overlaps and stays hidden until ShowTab
        // picks one.
        SetWindowPos(page, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_NOACTIVATE | SWP_HIDEWINDOW);
    }
    // Any initial value other than kTabAdvanced opens the image-quality page.
    int tab = m_initialTab == kTabAdvanced ? kTabAdvanced : kTabImageQuality;
    SendMessageA(m_tab.GetHwnd(), TCM_SETCURSEL, tab, 0);
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the page has to be shown by hand.
    ShowTab(tab);
    CenterInWorkArea(m_hWnd);
}

void CAccSettingsDlg::ShowTab(int tab) {
    HWND image = m_imagePage ? m_imagePage->GetHwnd() : nullptr;
    HWND advanced = m_advanced.GetHwnd();
    if (image) ShowWindow(image, tab == kTabImageQuality ? SW_SHOW : SW_HIDE);
    if (advanced) ShowWindow(advanced, tab == kTabAdvanced ? SW_SHOW : SW_HIDE);
}

void CAccSettingsDlg::TakeExclusions() {
    m_settings.m_UserExclusionList = SplitSites(m_advanced.Exclusions().ExcludedSites());
}

void CAccSettingsDlg::OnOk() {
    // Without a page window the record keeps the levels it came with, instead of the middle
    // positions ReadBack would report.
    if (m_imagePage && m_imagePage->GetHwnd()) m_imagePage->ReadBack(m_settings);
    TakeExclusions();
    m_advanced.ApplyBriskChange();
    // Comes after the steps above because the handler should find the finished values, and before
    // EndDialog, while the dialog is still up.
    if (m_ui) m_ui->Handle({Command::ApplySettings});
    EndDialog(0);
}

void CAccSettingsDlg::OnCancel() {
    // An exclusion list committed by its own OK stays; the other changes are dropped.
    TakeExclusions();
    if (m_ui) m_ui->Handle({Command::ApplySettings});
    EndDialog(0);
}

bool CAccSettingsDlg::PreTranslateMessage(const MSG& message) {
    if (!IsWindow() || !m_tab.GetHwnd()) return false;
    // Messages for windows outside this dialog are left to the caller's loop.
    if (message.hwnd != m_hWnd && !IsChild(m_hWnd, message.hwnd)) return false;
    return m_tab.PreTranslateMessage(message);
}

bool CAccSettingsDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        result = TRUE;
        return true;
    case WM_DRAWITEM:
        if (wParam != IDC_SETTINGS_TAB) return false;
        result = m_tab.DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return true;
    case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom != IDC_SETTINGS_TAB || header->code != TCN_SELCHANGE) return false;
        // TCN_SELCHANGE arrives after the selection has moved, so CurrentTab already gives the new
        // page.
        ShowTab(CurrentTab());
        return true;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_SETTINGS_OK:
            OnOk();
            return true;
        case IDC_SETTINGS_CANCEL:
        // Escape and the close box arrive as IDCANCEL and so take the same path as the Cancel
        // button.
        case IDCANCEL:
            OnCancel();
            return true;
        case IDC_SETTINGS_HELP:
            // The tab index doubles as the help topic: 0 opens the image help and 1 the exclusion
            // help.
            if (m_ui) m_ui->Handle({Command::ShowPage, 0, HelpTopicPage(CurrentTab())});
            return true;
        default:
            return false;
        }
    default:
        return CLeftGraphicDlg::OnMessage(message, wParam, lParam, result);
    }
}

}  // namespace Ui
