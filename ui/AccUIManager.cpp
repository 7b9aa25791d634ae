/*
 * Turns accelerator states into looks of the tray and toolbar, and answers the windows' requests:
 * Handle carries out the user interface's own and forwards the others through m_data. Settings
 * live in m_settings and in the settings dialog's copy, and the toolbar's placement in m_placement
 * and in the toolbar itself, so several methods below keep these pairs in step. Dialogs run
 * modally on the same thread, so methods here can be entered again while ShowSettings, ShowAbout
 * or RunMessageDialog is still on the stack. CloseWindows ends such runs but leaves a dialog
 * object alive for as long as its run needs it.
 */
#include "ui/AccUIManager.h"

#include <urlhist.h>
#include <shlguid.h>

#include "resources/appres_ids.h"
#include "ui/ErrorText.h"
#include "ui/RecentSites.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

// The manager's states in which the accelerator is off line.
constexpr int kStateDisconnected = 5;
constexpr int kStateUnavailable = 6;
// The error table's row of the server turning the Brisk cache off.
constexpr int kRowBriskTurnedOff = 28;

// Handed to RecentSites as its way to reduce an address to a site. An empty string means no site:
// either the domainName service is not set or it refused the address.
std::string SiteOfUrl(const std::string& url) {
    std::string site;
    if (!Services().domainName || !Services().domainName(url.c_str(), site)) return std::string();
    return site;
}

// The first call only measures. With a length of -1 the size includes the closing zero, so "abc"
// measures 4 and is cut back to 3 at the end. A size of 0 is a failed conversion and 1 an empty
// text; both give an empty string.
std::string Narrow(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- error handler

void AccUIErrorHandler::SetError(int row, const char* argument) {
    m_row = row;
    bool show = false;
    unsigned messageId = 0;
    // A missing service or a row the table does not know counts as silent and without a message.
    // The row number is still kept, and the text of the previous error is replaced.
    if (!Services().errorRow || !Services().errorRow(row, &show, &messageId)) show = false, messageId = 0;
    m_text = messageId ? LoadResString(messageId) : std::string();
    if (argument) m_text = FormatErrorText(m_text, argument);
    if (show) Display();
}

void AccUIErrorHandler::Display() {
    if (m_target) m_target->ShowError(m_text, LoadResString(IDS_MESSAGE_TITLE));
}

// ---------------------------------------------------------------- set-up and looks

AccUIManager::AccUIManager(AccUIDataInterface* data, ByteTracEvents* listener)
    : m_data(data), m_tray(this, listener) {
    // From here on a shown error travels from SetError through Display to ShowError of this same
    // object, and ends in a message dialog.
    SetTarget(this);
    SetUpTrayIcon();
}

// Closing must happen here, before the members are destroyed, because it still writes m_placement
// and m_toolbarDisplayState.
AccUIManager::~AccUIManager() { CloseWindows(); }

void AccUIManager::SetUpTrayIcon() {
    m_tray.SetSpecialIcons(IDI_TRAY_DISABLED, IDS_TRAY_DISABLED, IDI_TRAY_UNAVAILABLE, IDS_TRAY_UNAVAILABLE);
    // The last id is a frame too, hence the "<=".
    for (UINT icon = IDI_TRAY_FRAME_FIRST; icon <= IDI_TRAY_FRAME_LAST; ++icon) m_tray.AddFrame(icon);
    m_tray.SetFrameInterval(kTrayFrameInterval);
    m_tray.SetFirstTip(IDS_TRAY_ENABLED);
}

// The common path of the looks that concern both tray and toolbar. It never creates a toolbar:
// without one only the tray changes. With Keep the toolbar's visibility stays as it is, but its
// look still follows the state.
void AccUIManager::Look(DisplayState state, bool addIcon, ToolbarShow show) {
    if (addIcon) m_tray.AddIcon(0);  // the shell refuses when the icon is there already
    m_tray.SetDisplayState(state);
    if (!m_toolbar) return;
    if (show == ToolbarShow::ByRule) m_toolbar->Show();
    if (show == ToolbarShow::Always) m_toolbar->ShowForced();
    m_toolbar->SetLook(state);
    // The copy for other threads has to be refreshed after SetLook, or they would go on reading
    // the previous state.
    NoteToolbarState();
}

// The toolbar has no starting look: only the tray shows it.
void AccUIManager::ShowStarting() {
    m_tray.AddIcon(0);
    m_tray.SetDisplayState(DisplayState::Starting);
}

// The one look here that does not add the tray icon, so an icon removed by HideToolbarAndTray
// stays away.
void AccUIManager::ShowServiceDisabled() { Look(DisplayState::ServiceDisabled, false, ToolbarShow::Keep); }
void AccUIManager::ShowAuthenticated() { Look(DisplayState::Authenticated, true, ToolbarShow::ByRule); }
void AccUIManager::ShowConnected() { Look(DisplayState::Connected, true, ToolbarShow::ByRule); }
void AccUIManager::ShowUnavailable() { Look(DisplayState::Unavailable, true, ToolbarShow::Keep); }
void AccUIManager::ShowConnecting() { Look(DisplayState::Connecting, true, ToolbarShow::Always); }
void AccUIManager::ShowPrefetchNotice() { Look(DisplayState::PrefetchNotice, true, ToolbarShow::Always); }

void AccUIManager::PulseNeedles() {
    m_tray.Pulse();
    if (m_toolbar) m_toolbar->Pulse();
}

void AccUIManager::HideToolbarAndTray() {
    m_tray.DeleteIcon();
    ShowOrHideToolbar(false);
}

// ---------------------------------------------------------------- toolbar

void AccUIManager::NoteToolbarState() {
    // Other threads read this number instead of touching m_toolbar, which only the accelerator
    // thread may use. Call it after each change of the toolbar's look and after creating or
    // deleting the toolbar.
    m_toolbarDisplayState = m_toolbar ? int32_t(m_toolbar->Menu().GetDisplayState()) : 0;
}

void AccUIManager::CreateToolbar() {
    if (!m_toolbar) m_toolbar = std::make_unique<CAccToolBarDlg>(this);
    NoteToolbarState();
}

bool AccUIManager::CopySettingsToToolbar() {
    if (!m_toolbar) return false;
    // The whole record goes in, flags included. The way back in ShowOrHideToolbar takes only x, y
    // and userClosed, so allowHide and positionAdjusted in m_placement are not overwritten from
    // the toolbar.
    m_toolbar->Placement() = m_placement;
    return true;
}

void AccUIManager::ShowOrHideToolbar(bool show) {
    // Even a request to hide creates the toolbar. The new one must receive the kept placement
    // before the lines below read it back; otherwise its own starting values could replace the
    // position the user chose.
    if (!m_toolbar) {
        CreateToolbar();
        CopySettingsToToolbar();
        m_toolbar->SetLook(DisplayState::Unavailable);
        NoteToolbarState();
    }
    const ToolbarPosition& own = m_toolbar->Placement();
    m_placement.x = own.x;
    m_placement.y = own.y;
    m_placement.userClosed = own.userClosed;
    if (show)
        m_toolbar->Show();
    else
        m_toolbar->Hide();
}

void AccUIManager::ToolbarStatus(StatusEvent event) {
    if (m_toolbar) m_toolbar->ForwardStatus(event);
}

void AccUIManager::RedrawToolbarStatus() {
    if (m_toolbar && m_toolbar->Status().IsWindow()) m_toolbar->Status().Redraw();
}

HWND AccUIManager::ToolbarWindow() const {
    // Null also when the toolbar object exists but has no window, so callers need to test only the
    // handle.
    return m_toolbar && m_toolbar->IsWindow() ? m_toolbar->GetHwnd() : nullptr;
}

void AccUIManager::ShowToolbar(bool show) {
    // Both flags must be cleared. ShowOrHideToolbar copies the toolbar's flag over the kept one,
    // so clearing only m_placement would be undone there; and a toolbar that does not exist yet
    // takes its flag from m_placement. Hiding leaves both as they are.
    if (show && m_toolbar) m_toolbar->Placement().userClosed = false;
    if (show) m_placement.userClosed = false;
    ShowOrHideToolbar(show);
}

void AccUIManager::SaveToolbarPosition() {
    if (!m_toolbar) return;
    m_placement.x = m_toolbar->Placement().x;
    m_placement.y = m_toolbar->Placement().y;
}

bool AccUIManager::GetToolbarRect(Box* rect) {
    HWND window = ToolbarWindow();
    RECT r{};
    // On failure the caller's rectangle is left untouched.
    if (!window || !GetWindowRect(window, &r)) return false;
    *rect = {r.left, r.top, r.right, r.bottom};
    return true;
}

void AccUIManager::HideToolbarIfOffline() {
    if (!m_data) return;
    const int state = m_data->GetState();
    if (state == kStateDisconnected || state == kStateUnavailable) ShowOrHideToolbar(false);
}

void AccUIManager::RestoreToolbar() {
    // The toolbar's own rule decides, so this may hide it as well as show it. Without a toolbar
    // none is created.
    if (m_toolbar) ShowOrHideToolbar(m_toolbar->ShouldShow());
}

// ---------------------------------------------------------------- requests

int AccUIManager::Handle(const Request& request) {
    // Commands that open a dialog return only after it has closed, since its modal loop runs
    // inside this call. An answer of 0 therefore does not tell a finished command from one nobody
    // carried out.
    switch (request.command) {
        case Command::ShowToolbar: ShowToolbar(true); return 0;
        case Command::HideToolbar: ShowToolbar(false); return 0;
        case Command::ShowSettings: ShowSettings(request.value); return 0;
        case Command::ShowAbout: ShowAbout(); return 0;
        case Command::ShowNotice: return ShowMessage(IDS_NOTICE_TEXT, IDS_NOTICE_TITLE, nullptr);
        case Command::FeatureItem:
            return IsFeatureAvailable() ? 0 : ShowMessage(IDS_FEATURE_MENU_TEXT, IDS_FEATURE_MENU_TITLE, nullptr);
        // Answered here on purpose of the switch order: these two never reach the manager through
        // the default branch.
        case Command::StatusClick:
        case Command::InactiveItem: return 0;
        case Command::RaiseMessageDialog: return RaiseMessageDialog() ? 1 : 0;
        case Command::ApplySettings: ApplySettings(); return 0;
        case Command::EnableBrisk: EnableBrisk(); return 0;
        case Command::DisableBrisk: DisableBrisk(); return 0;
        // Not left to the default branch, because the settings dialog's copy has to be refreshed
        // after the manager has answered.
        case Command::SetEmailAcceleration: return SetEmailAcceleration(request);
        case Command::SaveToolbarPosition: SaveToolbarPosition(); return 0;
        case Command::HideToolbarIfOffline: HideToolbarIfOffline(); return 0;
        default: return Forward(request);  // the accelerator's, its pages and its settings
    }
}

void AccUIManager::PrepareExternalEnable() {
    // Set before the toolbar is shown, because a toolbar created by ShowOrHideToolbar takes the
    // flag from m_placement.
    if (m_data) m_placement.allowHide = m_data->IsMinToolbarAllowed();
    // In SAA mode the toolbar waits for a usable connection.
    const bool show =
        !IsSAAMode() || (m_component && m_component->IsConnectionValid() && m_data && m_data->IsDnsReachable());
    if (show) ShowOrHideToolbar(true);
}

void AccUIManager::SetBriskUserEnabled(int enabled) {
    m_settings.m_BriskUserEnabled = enabled;
    // The dialog's copy must change too, or a later ApplySettings would write the old value back
    // into m_settings. The request is forwarded directly rather than through ApplySettings(),
    // which would also take over edits the user has not applied yet.
    if (m_settingsDialog) m_settingsDialog->Settings().m_BriskUserEnabled = enabled;
    Forward({Command::ApplySettings});
}

// ---------------------------------------------------------------- settings dialog

void AccUIManager::ShowSettings(int page) {
    // A closed dialog's object stays until the next call and is deleted here, so each new opening
    // starts from the current m_settings. The running flag covers the moments when the modal run
    // is on the stack without a window; deleting the object then would pull it from under its own
    // run.
    if (m_settingsDialog && !m_settingsDialog->IsWindow() && !m_settingsRunning) m_settingsDialog.reset();
    if (!m_settingsDialog) {
        m_settingsDialog = std::make_unique<CAccSettingsDlg>(this);
        AccUISettings& copy = m_settingsDialog->Settings();
        copy = m_settings;
        m_settingsDialog->SetErrorFlags(m_errorShown, m_serverTurnedOffBrisk);
        std::string sites;
        // If the history cannot be read, the two lists keep what came with m_settings.
        if (CollectRecentSites(&sites)) copy.recentSitesA = copy.recentSitesB = sites;
    }
    if (m_settingsDialog->IsWindow() || m_settingsRunning) return;  // it is up already
    m_settingsDialog->SetInitialTab(page);
    // Raised before DoModal, because the modal loop dispatches messages that can lead back into
    // this method.
    m_settingsRunning = true;
    m_settingsDialog->DoModal(ToolbarWindow());
    m_settingsRunning = false;
}

void AccUIManager::ApplySettings() {
    // The dialog's record wins whenever the object exists, even after its window has closed. Code
    // that changes m_settings elsewhere must therefore keep that record in step, as
    // SetBriskUserEnabled and SetEmailAcceleration do.
    if (m_settingsDialog) m_settings = m_settingsDialog->Settings();
    Forward({Command::ApplySettings});
}

// The manager records the outcome in the settings; an open dialog takes them over.
int AccUIManager::SetEmailAcceleration(const Request& request) {
    const int result = Forward(request);
    // Has to follow Forward, which is where m_settings gets the outcome. The whole record is
    // replaced, not just the e-mail field.
    if (m_settingsDialog) m_settingsDialog->Settings() = m_settings;
    return result;
}

// ---------------------------------------------------------------- notifier

void AccUIManager::CreateNotifier(unsigned staySeconds) {
    // A second call keeps the existing notifier and its original seconds; the new value takes
    // effect only after CloseWindows has deleted the old one.
    if (!m_notifier) m_notifier = std::make_unique<CTaskBarNotifier>(this, staySeconds);
}

void AccUIManager::ShowNotifier() {
    if (m_notifier) m_notifier->Show();
}

void AccUIManager::HideNotifier() {
    if (m_notifier) m_notifier->Hide();
}

void AccUIManager::SetNotifierData(const PrefetchSummary& summary) {
    if (m_notifier) m_notifier->SetData(summary);
}

// ---------------------------------------------------------------- messages and errors

int AccUIManager::SetFeatureState(bool) {
    if (!IsFeatureAvailable()) {
        // The quality is tested before the brand: with quality 2 and a matching brand the plan
        // text is shown, and only other qualities get as far as IsBrandMatch. The answer is the id
        // that ended the dialog.
        const int quality = GetUiQuality();
        const UINT text = (quality == 1 || quality == 2) ? IDS_FEATURE_PLAN
                          : IsBrandMatch()               ? IDS_FEATURE_BRAND
                                                         : IDS_FEATURE_UNAVAILABLE;
        return static_cast<int>(ShowMessageById(text, IDS_FEATURE_TITLE, nullptr));
    }
    if (IsBusy()) ShowMessageById(IDS_BUSY_TEXT, IDS_MESSAGE_TITLE, nullptr);
    return 0;
}

int AccUIManager::ShowMessage(unsigned textId, unsigned titleId, HWND owner) {
    return ShowErrorMessage(LoadResString(textId), LoadResString(titleId), owner);
}

void AccUIManager::ShowError(const std::string& text, const std::string& title) {
    ShowErrorMessage(text, title, nullptr);
}

bool AccUIManager::RaiseMessageDialog() {
    // The object outlives its window, so the pointer alone does not prove that a message is up.
    if (!m_messageDialog || !m_messageDialog->IsWindow()) return false;
    HWND window = m_messageDialog->GetHwnd();
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    FlashWindow(window, TRUE);
    return true;
}

int AccUIManager::ShowErrorMessage(const std::string& text, const std::string& title, HWND owner) {
    if (RaiseMessageDialog()) return 0;  // not queued: the open one comes to the front
    // Returns only when the user has closed the message, so the 1 arrives after the dialog is
    // gone.
    RunMessageDialog(text, title, owner);
    return 1;
}

INT_PTR AccUIManager::ShowMessageById(UINT textId, UINT titleId, HWND owner) {
    return RunMessageDialog(LoadResString(textId), LoadResString(titleId), owner);
}

INT_PTR AccUIManager::RunMessageDialog(const std::string& text, const std::string& title, HWND owner) {
    // A dialog still running further up the stack is ended, not deleted: its run holds it.
    if (m_messageDialog && m_messageDialog->IsWindow()) m_messageDialog->EndDialog(IDCANCEL);
    std::shared_ptr<CUserMsgDlg> dialog = std::make_shared<CUserMsgDlg>(text, title);
    // Stored before DoModal so that RaiseMessageDialog and a replacing call can find the dialog
    // while it runs. The local pointer keeps it alive if this member is then given another one.
    m_messageDialog = dialog;
    if (!owner) owner = ToolbarWindow();
    return dialog->DoModal(owner ? owner : GetDesktopWindow());
}

void AccUIManager::OnErrorReported(int row) {
    m_errorShown = true;
    // The flag stays set until OnErrorCleared: after row 28 and then row 3, both flags are still
    // true.
    if (row == kRowBriskTurnedOff) m_serverTurnedOffBrisk = true;
    // ShowSettings passes the flags only when it creates the dialog, so an existing one has to be
    // told here.
    if (m_settingsDialog) m_settingsDialog->SetErrorFlags(m_errorShown, m_serverTurnedOffBrisk);
}

void AccUIManager::OnErrorCleared() {
    m_errorShown = false;
    m_serverTurnedOffBrisk = false;
    if (m_settingsDialog) m_settingsDialog->SetErrorFlags(false, false);
}

// ---------------------------------------------------------------- about dialog

void AccUIManager::ShowAbout() {
    if (m_aboutDialog && !m_aboutDialog->IsWindow() && !m_aboutRunning) m_aboutDialog.reset();
    if (m_aboutDialog && m_aboutDialog->IsWindow()) {
        // Asked again from inside its own modal run: bring it to the front.
        HWND window = m_aboutDialog->GetHwnd();
        ShowWindow(window, SW_RESTORE);
        // Going topmost and straight back lifts the window above the others without leaving it
        // permanently on top.
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(window);
        return;
    }
    // The object exists without a window only while its run is on the stack, since the first line
    // has already removed a finished one.
    if (m_aboutDialog) return;  // being set up
    m_aboutDialog = std::make_unique<CAccAboutDlg>();
    m_aboutDialog->SetAboutInfo(m_about);
    m_aboutRunning = true;
    m_aboutDialog->DoModal(GetActiveWindow());
    m_aboutRunning = false;
}

// ---------------------------------------------------------------- recently visited sites

bool AccUIManager::CollectRecentSites(std::string* out) {
    // The calling thread must have COM initialised, or the creation fails and the answer is false.
    // On every failure the caller's string is left unchanged.
    IUrlHistoryStg2* history = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CUrlHistory, nullptr, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg2,
                                reinterpret_cast<void**>(&history))))
        return false;
    IEnumSTATURL* urls = nullptr;
    if (FAILED(history->EnumUrls(&urls)) || !urls) {
        history->Release();
        return false;
    }
    urls->SetFilter(L"http://", STATURL_QUERYFLAG_NOTITLE);
    RecentSites sites(&SiteOfUrl);
    STATURL entry = {};
    entry.cbSize = sizeof entry;
    ULONG fetched = 0;
    bool more = true;
    // Ends with the history or as soon as Add returns false, so a long history need not be read to
    // its end.
    while (more && urls->Next(1, &entry, &fetched) == S_OK && fetched == 1) {
        if (entry.pwcsUrl) {
            // Joins the two halves of the file time into one comparable number: high 1 and low 2
            // give 4294967298, and a later visit gives a larger value.
            const uint64_t visit =
                (static_cast<uint64_t>(entry.ftLastVisited.dwHighDateTime) << 32) | entry.ftLastVisited.dwLowDateTime;
            more = sites.Add(Narrow(entry.pwcsUrl), visit);
        }
        CoTaskMemFree(entry.pwcsUrl);  // the entry's texts are ours to free
        CoTaskMemFree(entry.pwcsTitle);
        // Clears the freed pointers, so that none of them can be freed a second time in a later
        // round; the size has to be set again afterwards.
        entry = {};
        entry.cbSize = sizeof entry;
    }
    urls->Release();
    history->Release();
    *out = sites.List();
    return true;
}

// ---------------------------------------------------------------- message filter and the end

bool AccUIManager::FilterMessage(MSG* message) {
    // The toolbar is asked first, then the settings dialog, then the about dialog. True means that
    // IsDialogMessageA or the dialog has already dealt with the message, so it must not be
    // dispatched again.
    if (HWND toolbar = ToolbarWindow()) {
        m_toolbar->PreTranslateMessage(*message);
        if (IsDialogMessageA(toolbar, message)) return true;
    }
    if (m_settingsDialog && m_settingsDialog->IsWindow()) {
        HWND settings = m_settingsDialog->GetHwnd();
        // Return on a button of a page (inside the dialog, not a direct child of it) clicks
        // that button; a dialog the page opened takes its own Return.
        if (message->message == WM_KEYDOWN && message->wParam == VK_RETURN && message->hwnd &&
            IsChild(settings, message->hwnd) && GetParent(message->hwnd) != settings &&
            (SendMessageA(message->hwnd, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            // Posted, so the click runs after the filter has returned. IsDialogMessageA is skipped
            // for this key, as it would press the dialog's default button instead. The key message
            // itself is not consumed here.
            PostMessageA(message->hwnd, BM_CLICK, 0, 0);
        } else if (m_settingsDialog->PreTranslateMessage(*message) || IsDialogMessageA(settings, message)) {
            return true;
        }
    }
    if (m_aboutDialog && m_aboutDialog->IsWindow()) return IsDialogMessageA(m_aboutDialog->GetHwnd(), message) != FALSE;
    return false;
}

void AccUIManager::CloseWindows() {
    if (m_messageDialog && m_messageDialog->IsWindow()) m_messageDialog->EndDialog(IDCANCEL);
    // Drops only this reference; a run still on the stack holds its own.
    m_messageDialog.reset();
    if (m_toolbar) {
        m_toolbar->SavePosition();
        // The position must reach m_placement before the toolbar is deleted, as the next toolbar
        // is placed from there.
        SaveToolbarPosition();
        m_toolbar.reset();
        NoteToolbarState();
    }
    m_notifier.reset();
    if (m_settingsDialog && m_settingsDialog->IsWindow()) m_settingsDialog->EndDialog(IDCANCEL);
    // EndDialog only asks the modal loop to finish. While the run is on the stack the object must
    // stay; a later ShowSettings or CloseWindows deletes it. The about dialog below follows the
    // same rule.
    if (!m_settingsRunning) m_settingsDialog.reset();
    if (m_aboutDialog && m_aboutDialog->IsWindow()) m_aboutDialog->EndDialog(IDCANCEL);
    if (!m_aboutRunning) m_aboutDialog.reset();
}

}  // namespace Ui
