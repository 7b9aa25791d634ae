/*
 * Edits the list of excluded sites in a list box, with a combo box offering recent ones. SetSites
 * supplies both lists as joined text, OnInitDialog splits them into the controls, and while the
 * dialog is open the list box itself holds the current state. OnAdd validates a site before it
 * enters the list, and only OK joins the list back into m_excluded, so cancelling keeps the text
 * that was given.
 */
#include "ui/ProxyExclusionDlg.h"

#include <iterator>

#include "resources/appres_ids.h"
#include "ui/MessageDialogs.h"
#include "ui/SettingsLogic.h"
#include "ui/SiteValidator.h"
#include "ui/TextFormat.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

const char kEmptyAddText[] = "Please enter a site before clicking 'Add'.";
const char kEmptyAddTitle[] = "Add a site";
const int kStaticIds[3] = {IDC_EXCL_INTRO, IDC_EXCL_LISTED, IDC_EXCL_RECENT};

// The extra character is room for the terminating zero that GetWindowTextA writes. The text is
// then cut to the count really copied, and a failed or empty read gives an empty string.
std::string WindowText(HWND window) {
    int length = GetWindowTextLengthA(window);
    std::string text(size_t(length > 0 ? length : 0) + 1, '\0');
    int n = GetWindowTextA(window, &text[0], int(text.size()));
    text.resize(size_t(n > 0 ? n : 0));
    return text;
}

// Serves both the combo box and the list box, which differ only in their message numbers. Both
// report a bad index as -1, so that and an empty item give an empty string.
std::string ItemText(HWND window, UINT lengthMessage, UINT textMessage, WPARAM index) {
    LRESULT length = SendMessageA(window, lengthMessage, index, 0);
    if (length <= 0) return std::string();
    std::string text(size_t(length) + 1, '\0');
    SendMessageA(window, textMessage, index, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(size_t(length));
    return text;
}

// The message shows markup: outside text goes in as text.
std::string AsText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Plain char may be signed; bytes from 0x80 up would then be negative and be caught by the
        // test for control characters.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (byte < 0x20 || byte == 0x7F) {  // unprintable: its code
            // The high half of the byte comes first: a line feed, 0x0A, is written as \x0A.
            const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

UINT ReasonText(SiteFault fault) {
    switch (fault) {
    case SiteFault::TooLong: return IDS_SITE_WHY_TOO_LONG;
    case SiteFault::TwoPrefixes: return IDS_SITE_WHY_TWO_PREFIXES;
    case SiteFault::NoDot: return IDS_SITE_WHY_NO_DOT;
    case SiteFault::DotAtEdge: return IDS_SITE_WHY_DOT_AT_EDGE;
    case SiteFault::TwoDots: return IDS_SITE_WHY_TWO_DOTS;
    case SiteFault::Character: return IDS_SITE_WHY_CHARACTER;
    case SiteFault::Hyphen: return IDS_SITE_WHY_HYPHEN;
    case SiteFault::None:
    case SiteFault::NoName: break;
    }
    return IDS_SITE_WHY_NO_NAME;
}

// Why the site is refused, then what a site name is.
std::string RefusalMessage(const CURLValidator& validator) {
    const std::string limit = std::to_string(CURLValidator::kMaxLength);
    // For a text that is too long the message names the limit instead of the detail. Any other
    // detail goes through AsText, because the message box would read a '<' in it as markup.
    const std::string detail = validator.Fault() == SiteFault::TooLong ? limit : AsText(validator.Detail());
    const std::string example = LoadResString(IDS_SITE_EXAMPLE);
    return FillFormat(LoadResString(ReasonText(validator.Fault())), {detail}) + " " +
           FillFormat(LoadResString(IDS_SITE_INVALID_TEXT), {example, limit, example});
}

}  // namespace

CProxyExclusionDlg::CProxyExclusionDlg()
    : CColorDlg(IDD_EXCLUSIONS, kDialogBackground), m_helpUrl(LoadResString(IDS_EXCL_HELP_URL)), m_icon(IDI_APP) {}

// Only stores the texts; OnInitDialog reads them, so this has to be called before DoModal.
void CProxyExclusionDlg::SetSites(const std::string& excluded, const std::string& recent) {
    m_excluded = excluded;
    m_recent = recent;
}

INT_PTR CProxyExclusionDlg::DoModal(HWND owner) {
    return Dialog::DoModal(Services().resources, owner);
}

void CProxyExclusionDlg::OnInitDialog() {
    SetWindowTextA(m_hWnd, LoadResString(IDS_EXCL_TITLE).c_str());
    m_icon.Apply(m_hWnd);
    for (int i = 0; i < 3; ++i) {
        HWND control = GetItem(kStaticIds[i]);
        // The template's text is read while the control is still a plain static, then given back
        // through the subclass.
        std::string own = WindowText(control);
        m_statics[i].SubclassWindow(control);
        m_statics[i].SetBkColor(kDialogBackground);
        m_statics[i].SetWindowText(own.c_str());
    }
    // Replaces the text the loop has just given the first static, so it must follow the loop.
    m_statics[0].SetTextFromId(IDS_EXCL_INTRO);

    m_combo = GetItem(IDC_EXCL_SITE);
    m_list.SubclassWindow(GetItem(IDC_EXCL_LIST));
    // Empty pieces are skipped: a list saved with ";" after each site reads back unchanged.
    std::vector<std::string> recent = SplitSites(m_recent);
    for (const std::string& site : recent)
        SendMessageA(m_combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(site.c_str()));
    for (const std::string& site : SplitSites(m_excluded)) m_list.AddString(site.c_str());
    // Puts the first recent site in the edit field without selecting an item, ready for Add.
    if (!recent.empty()) SetWindowTextA(m_combo, recent.front().c_str());
}

// A selected item wins over the edit field, which is why OnAdd clears the selection as well as the
// text.
std::string CProxyExclusionDlg::TextToAdd() const {
    LRESULT selected = SendMessageA(m_combo, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR) return ItemText(m_combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, WPARAM(selected));
    return WindowText(m_combo);
}

// Compares exactly, letter case included.
bool CProxyExclusionDlg::IsListed(const std::string& site) const {
    for (const std::string& listed : ListedSites())
        if (listed == site) return true;
    return false;
}

// Asks the list box each time, so sites added or removed since the dialog opened are accounted
// for.
std::vector<std::string> CProxyExclusionDlg::ListedSites() const {
    std::vector<std::string> sites;
    HWND list = m_list.GetHwnd();
    int count = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) sites.push_back(ItemText(list, LB_GETTEXTLEN, LB_GETTEXT, WPARAM(i)));
    return sites;
}

void CProxyExclusionDlg::OnAdd() {
    std::string text = TextToAdd();
    if (text.empty()) {
        MessageBoxA(m_hWnd, kEmptyAddText, kEmptyAddTitle, MB_OK);
        return;
    }
    CURLValidator validator(text, LoadResString(IDS_SITE_PREFIXES));
    // Check runs before RefusalMessage, which reads the fault and detail from the same validator.
    if (validator.Check()) {
        // A site already listed is not added twice, but the field is still emptied as after an
        // add.
        if (!IsListed(text)) m_list.AddString(text.c_str());
        SendMessageA(m_combo, CB_SETCURSEL, WPARAM(-1), 0);
        SetWindowTextA(m_combo, "");
    } else {
        ShowUserMessage(RefusalMessage(validator), IDS_SITE_INVALID_TITLE, m_hWnd);
    }
    // Reached after success and refusal alike, so the user can type on at once; a refused text
    // stays in the field for correction.
    SetFocus(m_combo);
}

bool CProxyExclusionDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog();
        result = TRUE;
        return true;
    case WM_VKEYTOITEM:
        // The low word is the key pressed in the list box. Returning false leaves other keys to
        // their default handling.
        if (LOWORD(wParam) != VK_DELETE) return false;
        m_list.RemoveSelected();
        result = -2;  // handled, no default action
        return true;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_EXCL_ADD:
            OnAdd();
            return true;
        case IDC_EXCL_REMOVE:
            m_list.RemoveSelected();
            return true;
        case IDC_SETTINGS_OK:
            // The one place where the edited list is stored.
            m_excluded = JoinSites(ListedSites());
            EndDialog(IDC_SETTINGS_OK);
            return true;
        case IDC_SETTINGS_CANCEL:
        // IDCANCEL is what Windows sends for the Esc key, so it ends the dialog like the Cancel
        // button, though DoModal's result differs.
        case IDCANCEL:
            EndDialog(LOWORD(wParam));
            return true;
        case IDC_SETTINGS_HELP:
            // Without a command handler or a help address the button does nothing.
            if (m_ui && !m_helpUrl.empty()) m_ui->Handle({Command::OpenUrl, 0, Page::Help, m_helpUrl});
            return true;
        default:
            // Other commands may be notifications from the three statics, which Windows sends to
            // the parent; this offers them back to those controls.
            return Accel::ReflectCommandToStatic(m_statics, std::size(m_statics), wParam, lParam, result);
        }
    default:
        return CColorDlg::OnMessage(message, wParam, lParam, result);
    }
}

}  // namespace Ui
