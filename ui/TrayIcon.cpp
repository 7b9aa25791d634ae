/*
 * Keeps an animated icon in the notification area, with a window behind it that receives its
 * clicks and timer ticks. TrayRevAnimate holds the frames, tips and needle, and changes the icon
 * through Shell(); its timer runs on the TrayWindow, which calls back through TimerCallback.
 * Frames have to be added before AddIcon can show one. Messages from Post, Send and PostText leave
 * a letter in TrayMail first, and the window acts on a guarded message only when it can collect
 * the matching letter.
 */
#include "ui/TrayIcon.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ui/PageExclusion.h"
#include "ui/UiServices.h"

namespace Ui {

namespace {

BOOL ShellNotify(DWORD message, NOTIFYICONDATAA* data) { return Shell_NotifyIconA(message, data); }

constexpr size_t kTipBytes = 64;

// At most the first 64 bytes, a double-byte character kept whole.
std::string CutTip(const std::string& text) {
    // With 63 single-byte characters followed by a double-byte one, 63 + 2 exceeds 64 and the cut
    // falls at 63, before the pair.
    size_t end = 0;
    while (end < text.size()) {
        const size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[end])) ? 2 : 1;
        if (end + step > kTipBytes) break;
        end += step;
    }
    // A lead byte at the very end of the text counts as two and takes end one past the size, hence
    // the min.
    return text.substr(0, std::min(end, text.size()));
}

}  // namespace

// The icon calls go through this one shared table, so replacing its function pointer redirects
// them all.
TrayShell& Shell() {
    static TrayShell shell{&ShellNotify};
    return shell;
}

// ---------------------------------------------------------------- tray window

TrayWindow::TrayWindow(AccUIDlgInterface* ui, ByteTracEvents* listener)
    : m_menu(ui), m_ui(ui), m_listener(listener) {}

TrayWindow::~TrayWindow() {
    if (m_menuOwner) DestroyWindow(m_menuOwner);
    if (GetWindow()) {
        // Forget needs the window handle, so it comes before Destroy.
        TrayMail().Forget(GetWindow());
        Destroy();
    }
}

bool TrayWindow::Create() {
    // This window is not shown here; it serves as the owner of the menu in ShowTrayMenu. The
    // return value speaks for the message window alone.
    m_menuOwner = CreateWindowExA(0, "STATIC", nullptr, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    return MessageWindow::Create(Services().resources, kClassName);
}

bool TrayWindow::SetTimer(TimerCallback* callback, UINT interval) {
    const UINT_PTR id = ::SetTimer(GetWindow(), callback->TimerId(), interval, nullptr);
    if (!id) return false;
    // WM_TIMER brings the id in wParam, which makes it the key. The map does not own the callback,
    // which therefore has to live until its timer is killed. Setting a running timer again
    // restarts its wait.
    m_timers[id] = callback;
    callback->SetTimerId(id);
    return true;
}

bool TrayWindow::KillTimer(TimerCallback* callback) {
    if (!::KillTimer(GetWindow(), callback->TimerId())) return false;
    m_timers.erase(callback->TimerId());
    return true;
}

void TrayWindow::SetDisplayState(DisplayState state) {
    m_state = state;
    m_menu.SetDisplayState(state);
}

BOOL TrayWindow::Post(HWND tray, UINT message, WPARAM wParam, LPARAM lParam) {
    TrayLetter letter{tray, message, wParam, lParam, {}};
    // The letter is deposited before the message leaves, because the receiver may look for it
    // before the post returns. Send depends on this order even more: its message is handled inside
    // the SendMessageA call.
    TrayMail().Deposit(&letter);
    return PostMessageA(tray, message, wParam, lParam);
}

LRESULT TrayWindow::Send(HWND tray, UINT message, WPARAM wParam, LPARAM lParam) {
    TrayLetter letter{tray, message, wParam, lParam, {}};
    TrayMail().Deposit(&letter);
    return SendMessageA(tray, message, wParam, lParam);
}

BOOL TrayWindow::PostText(HWND tray, UINT message, const std::string& text) {
    TrayLetter letter{tray, message, 0, 0, text};
    TrayMail().Deposit(&letter);
    // The text travels in the letter, not in the message. wParam is read from the letter after
    // Deposit, which receives it by pointer, so a plain 0 is no substitute.
    return PostMessageA(tray, message, letter.wParam, 0);
}

LRESULT TrayWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        auto it = m_timers.find(wParam);
        // The callback may erase this entry, as the click timer does when it kills itself, so the
        // iterator is not touched afterwards. A tick that arrives after its timer was killed finds
        // no entry and is ignored.
        if (it != m_timers.end()) it->second->OnTimer();
        return 1;
    }
    if (message == kTrayIconCallback) {
        OnTrayNotify(static_cast<UINT>(lParam));
        return 0;
    }
    // Timer ticks and icon clicks come from Windows without a letter, so they have to be handled
    // before this point.
    if (!IsGuardedTrayMessage(message)) return 1;
    TrayLetter letter;
    if (!TrayMail().Collect(GetWindow(), message, wParam, lParam, &letter)) return 0;  // not from this process
    if (message == kTrayPageUrl)
        OnPageUrl(letter.text);
    else
        DeliverTrayLetter(letter, m_listener);
    return 0;
}

void TrayWindow::OnTrayNotify(UINT mouseMessage) {
    switch (mouseMessage) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            // The menu opens later, when the cursor may have moved on, so the place of the click
            // is kept.
            GetCursorPos(&m_clickPoint);
            // A single click acts only once no double click can follow: with a double-click time
            // of 500 ms the menu opens after 502 ms. Id 2 keeps this timer apart from the
            // animation, which uses 1 on the same window.
            m_clickTimer.SetTimerId(2);
            SetTimer(&m_clickTimer, GetDoubleClickTime() + 2);
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
            PostMessageA(GetWindow(), WM_CANCELMODE, 0, 0);
            break;
        case WM_LBUTTONDBLCLK:
            // Stops the menu that the first click of the pair has scheduled.
            KillTimer(&m_clickTimer);
            if (!m_ui) break;
            if (m_state == DisplayState::Unavailable || m_state == DisplayState::Starting)
                m_ui->Handle({Command::ReShowLastError});
            else if (m_ui->IsToolbarShown())
                m_ui->Handle({Command::ShowSettings, 0});
            else
                m_ui->Handle({Command::ShowToolbar});
            break;
        default:
            break;
    }
}

void TrayWindow::TrayTimer::OnTimer() {
    m_owner.KillTimer(this);  // it fires once
    m_owner.ShowTrayMenu();
}

void TrayWindow::ShowTrayMenu() {
    // If the manager takes this command, the click is used up and no menu opens.
    if (m_ui && m_ui->Handle({Command::RaiseMessageDialog})) return;
    m_menu.ShowAt(m_menuOwner, m_clickPoint.x, m_clickPoint.y);
}

void TrayWindow::OnPageUrl(const std::string& url) {
    m_lastPageUrl = url;
    // Going through unsigned char matters, because tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(m_lastPageUrl.begin(), m_lastPageUrl.end(), m_lastPageUrl.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Reset for each page, so an address without a host does not inherit the previous page's
    // result. With a listener, exactly one of the two events follows.
    m_excluded = false;
    char host[256] = {};
    const bool hasHost =
        Services().urlHostName && Services().urlHostName(m_lastPageUrl.c_str(), host, sizeof host) && host[0];
    // Without a host nothing can be excluded: the page is reported as accelerated.
    if (hasHost && m_ui &&
        FindExcludedSite(host, m_ui->GetExcludedSites(), Services().isHostInDomain) >= 0) {
        m_excluded = true;
        if (m_listener) m_listener->OnPageExcluded();
        return;
    }
    if (m_listener) m_listener->OnPageNotExcluded();
}

// ---------------------------------------------------------------- tray icon

TrayRevAnimate::TrayRevAnimate(AccUIDlgInterface* ui, ByteTracEvents* listener)
    : TimerCallback(1), m_window(ui, listener), m_ui(ui) {
    m_window.Create();
}

TrayRevAnimate::~TrayRevAnimate() {
    // The icon leaves the tray while its window and pictures still exist.
    DeleteIcon();
    for (HICON icon : m_frames) DestroyIcon(icon);
    if (m_special1) DestroyIcon(m_special1);
    if (m_special2) DestroyIcon(m_special2);
}

int TrayRevAnimate::AddFrame(UINT iconId) {
    HICON icon = LoadIconA(Services().resources, MAKEINTRESOURCEA(iconId));
    if (!icon) return -1;
    m_frames.push_back(icon);
    // The needle's frame count follows the vector, so it does not run past the loaded icons. The
    // third frame added returns index 2.
    m_needle.SetFrames(static_cast<unsigned>(m_frames.size()));
    return static_cast<int>(m_frames.size()) - 1;
}

bool TrayRevAnimate::SetSpecialIcons(UINT icon1, UINT tip1, UINT icon2, UINT tip2) {
    // SetDisplayState uses the TrayTip value as the index into m_tips; SetFirstTip fills entry 0.
    m_tips[1] = LoadResString(tip1);
    m_tips[2] = LoadResString(tip2);
    m_special1 = LoadIconA(Services().resources, MAKEINTRESOURCEA(icon1));
    m_special2 = LoadIconA(Services().resources, MAKEINTRESOURCEA(icon2));
    return m_special1 && m_special2;
}

void TrayRevAnimate::SetFirstTip(UINT tip) { m_tips[0] = LoadResString(tip); }

NOTIFYICONDATAA TrayRevAnimate::IconData(UINT flags) const {
    // The window and kIconId together identify the icon to the shell, so they are the same in
    // every call; the flags say which other fields count.
    NOTIFYICONDATAA data = {};
    data.cbSize = sizeof data;
    data.hWnd = const_cast<TrayWindow&>(m_window).GetWindow();
    data.uID = kIconId;
    data.uFlags = flags;
    return data;
}

bool TrayRevAnimate::AddIcon(unsigned frame) {
    NOTIFYICONDATAA data = IconData(NIF_MESSAGE | NIF_ICON);
    data.uCallbackMessage = kTrayIconCallback;
    data.hIcon = FrameIcon(frame);
    if (!Shell().notify(NIM_ADD, &data)) return false;
    // The timer and needle start after the shell has accepted the icon, so a failed add leaves no
    // ticks behind.
    m_window.SetTimer(this, m_interval);
    m_needle.Start(frame);
    return true;
}

void TrayRevAnimate::DeleteIcon() {
    // The timer stops first, so no further tick tries to change an icon that is being removed.
    m_window.KillTimer(this);
    m_needle.SetMode(NeedleMode::FrozenSpecial);
    NOTIFYICONDATAA data = IconData(0);
    Shell().notify(NIM_DELETE, &data);
}

bool TrayRevAnimate::SetIcon(HICON icon) {
    NOTIFYICONDATAA data = IconData(NIF_ICON);
    data.hIcon = icon;
    return Shell().notify(NIM_MODIFY, &data) != FALSE;
}

bool TrayRevAnimate::ShowFrame(unsigned n) {
    if (!SetIcon(FrameIcon(n))) return false;
    // Recorded only after the shell took the picture, so the needle's current frame is the one on
    // view.
    m_needle.SetCurrent(n);
    return true;
}

void TrayRevAnimate::SetTip(const std::string& text) {
    if (text.empty()) return;
    NOTIFYICONDATAA data = IconData(NIF_TIP);
    const std::string tip = CutTip(text);
    memcpy(data.szTip, tip.c_str(), tip.size() + 1);
    Shell().notify(NIM_MODIFY, &data);
}

// Special icons go straight to SetIcon, since they are not frames of the needle. The window
// receives the state as well, because it decides what a double click does.
void TrayRevAnimate::SetDisplayState(DisplayState state) {
    m_needle.Start(0);
    const TrayLook look = TrayLookOf(state);
    switch (look.icon) {
        case TrayIconKind::NeedleFrame: SetIcon(FrameIcon(0)); break;
        case TrayIconKind::Special1: SetIcon(m_special1); break;
        case TrayIconKind::Special2: SetIcon(m_special2); break;
    }
    if (look.tip != TrayTip::Unchanged) SetTip(m_tips[static_cast<int>(look.tip)]);
    m_needle.SetMode(look.mode);
    m_window.SetDisplayState(state);
}

void TrayRevAnimate::OnTimer() {
    unsigned frame = 0;
    // Between frame changes the shell is not called at all.
    if (m_needle.Tick(&frame)) ShowFrame(frame);
}

}  // namespace Ui
