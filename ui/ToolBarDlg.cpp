/*
 * Runs the floating toolbar window, which is created by the first Show or ShowForced and reused
 * afterwards. WM_INITDIALOG sizes it from its background bitmap, lays out the parts, attaches the
 * controls and starts the timer; KeepOnWorkArea then moves it to its stored place. Timer ticks
 * advance the needle and the status control and bring a stray window back to a work area. Clicks
 * and moves become commands for m_ui, and m_place holds the position and flags that are also kept
 * in the manager's placement.
 */
#include "ui/ToolBarDlg.h"

#include <commctrl.h>

#include "resources/appres_ids.h"
#include "ui/DpiScaling.h"
#include "ui/UiServices.h"
#include "ui/win/Handles.h"

namespace Ui {

namespace {

Box BoxOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
RECT RectOf(const Box& b) { return {b.left, b.top, b.right, b.bottom}; }

std::unique_ptr<NStateGraphic> Strip(int bitmap, int states) {
    return std::make_unique<NStateGraphic>(std::make_unique<ResBmpGraphic>(Services().resources, bitmap), true,
                                           states);
}

}  // namespace

Box WorkAreaNear(const Box& box) {
    const RECT rect = RectOf(box);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) return BoxOf(info.rcWork);
    // When the monitor cannot be read, the primary monitor's work area serves instead.
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    return BoxOf(work);
}

CAccToolBarDlg::CAccToolBarDlg(AccUIDlgInterface* ui)
    : Dialog(IDD_TOOLBAR),
      m_ui(ui),
      m_close(Strip(IDB_TOOLBAR_CLOSE, 3)),
      m_menuButton(Strip(IDB_TOOLBAR_MENU, 3)),
      m_status(std::make_unique<CAccelStatus>(Strip(IDB_STATUS_STATES, 5))),
      m_background(Services().resources, IDB_TOOLBAR_BACKGROUND),
      m_speedometerFrames(std::make_unique<ResBmpGraphic>(Services().resources, IDB_TOOLBAR_SPEEDOMETER), true,
                          kSpeedometerFrames),
      m_menu(ui) {
    CAdjustDpiForSpeedometer adjust(Services().resources, IDB_TOOLBAR_SPEEDOMETER, kSpeedometerFrames);
    // The flags are needed before there is a window, because ShouldShow reads them; OnInitDialog
    // reads the position again.
    if (m_ui && m_ui->ToolbarPlacement()) m_place = *m_ui->ToolbarPlacement();
}

CAccToolBarDlg::~CAccToolBarDlg() {
    // The window goes while the members still exist, because messages sent during its destruction
    // still reach OnMessage.
    if (IsWindow()) DestroyWindow(m_hWnd);
}

bool CAccToolBarDlg::CreateWindowIfNone() {
    if (IsWindow()) return true;
    return Create(Services().resources, nullptr) != nullptr;
}

// A new window is always moved to the stored place, an existing one only when it has left the work
// area, so a good position is not disturbed.
void CAccToolBarDlg::Show() {
    if (!IsWindow()) {
        if (!CreateWindowIfNone()) return;
        KeepOnWorkArea();
    } else if (!IsOnWorkArea()) {
        KeepOnWorkArea();
    }
    // KeepOnWorkArea makes the window visible as a side effect, so the ShowWindow call below is
    // also what hides it again when ShouldShow says no.
    m_shown = ShouldShow();
    ShowWindow(m_hWnd, m_shown ? SW_SHOWNOACTIVATE : SW_HIDE);
}

// Shows the toolbar whatever ShouldShow says, but leaves userClosed as it is: a later plain Show
// may hide the window again.
void CAccToolBarDlg::ShowForced() {
    // A new window has not been placed yet: it goes to the stored position as with Show.
    if (!IsWindow()) {
        if (!CreateWindowIfNone()) return;
        KeepOnWorkArea();
    } else if (!IsOnWorkArea()) {
        KeepOnWorkArea();
    }
    ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    m_shown = true;
}

void CAccToolBarDlg::SavePosition() {
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    if (!IsWindow() || !GetWindowPlacement(m_hWnd, &placement)) return;
    // Without a manager's placement m_place is not updated here either; WM_MOVE is what keeps it
    // current then.
    if (m_ui && m_ui->ToolbarPlacement()) {
        m_place.x = placement.rcNormalPosition.left;
        m_place.y = placement.rcNormalPosition.top;
        m_ui->ToolbarPlacement()->x = m_place.x;
        m_ui->ToolbarPlacement()->y = m_place.y;
    }
}

// Without a window (hidden before it was ever shown) the position stays as kept: the
// next window opens where the user left the last one.
void CAccToolBarDlg::Hide() {
    SavePosition();
    // The window is hidden, not destroyed, so its timer keeps running and the next Show reuses it.
    m_shown = false;
    if (IsWindow()) ShowWindow(m_hWnd, SW_HIDE);
}

// Carries one display state to the needle, its picture, the status control and the menu. SetNeedle
// draws nothing; the repaint comes from ShowNeedleFrame with the look's own frame. It may be
// called before there is a window: the repaint is then skipped and the status event is dropped,
// not queued.
void CAccToolBarDlg::SetLook(DisplayState state) {
    SetNeedle(0);
    const ToolbarLook look = ToolbarLookOf(state);
    m_needle.SetMode(look.mode);
    ShowNeedleFrame(look.frame);
    ForwardStatus(look.statusEvent);
    m_menu.SetDisplayState(state);
}

void CAccToolBarDlg::ForwardStatus(StatusEvent event) {
    if (m_status->IsWindow()) m_status->OnEvent(event);
}

// ---------------------------------------------------------------- set-up

void CAccToolBarDlg::OnInitDialog() {
    {
        // This copy of the bitmap is loaded just to read its size and is released at the end of
        // the block. If it cannot be read, width and height keep their earlier values.
        ScopedBitmap background(LoadBitmapA(Services().resources, MAKEINTRESOURCEA(IDB_TOOLBAR_BACKGROUND)));
        BITMAP info{};
        if (background && GetObjectA(background, sizeof info, &info)) {
            m_width = ScaleByDpi(info.bmWidth);
            m_height = ScaleByFactor(info.bmHeight);
        }
    }
    // Size and topmost order are set here without moving; the position follows in KeepOnWorkArea,
    // once m_place has been filled below.
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, m_width, m_height, SWP_NOMOVE | SWP_NOACTIVATE);
    ComputeLayout(m_width, m_height);

    if (m_ui && m_ui->ToolbarPlacement()) {
        ToolbarPosition& kept = *m_ui->ToolbarPlacement();
        m_place.x = kept.x;
        m_place.y = kept.y;
        // An unmarked position is shifted once: a kept x of 500 becomes 632 in m_place. The mark
        // is set in the manager's placement too, so creating the window again does not add the 132
        // a second time.
        if (!kept.positionAdjusted) {
            m_place.x += kOldPositionShift;
            kept.positionAdjusted = true;
        }
        m_place.positionAdjusted = true;
    } else {
        m_place.x = m_place.y = 0;
    }

    // The origins come from ComputeLayout, which therefore has to run first. The controls take
    // just the left and top corner; the full status rectangle is used again for the click test in
    // OnLButtonDown.
    m_close.Attach(m_hWnd, IDC_TOOLBAR_CLOSE, m_closeOrigin.left, m_closeOrigin.top);
    m_menuButton.Attach(m_hWnd, IDC_TOOLBAR_MENU, m_menuOrigin.left, m_menuOrigin.top);
    m_status->Attach(m_ui, m_hWnd, IDC_TOOLBAR_STATUS, m_statusOrigin.left, m_statusOrigin.top);

    SetWindowRegion();
    SetNeedle(0);
    ::SetTimer(m_hWnd, kNeedleTimer, kNeedleInterval, nullptr);

    // The tooltip is owned by the toolbar window, so Windows destroys it together with the
    // toolbar. TTS_ALWAYSTIP matters because the toolbar is shown without being activated, and
    // tips would otherwise stay away over an inactive window.
    m_tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, nullptr, nullptr);
    if (m_tooltip) {
        SendMessageA(m_tooltip, TTM_ACTIVATE, TRUE, 0);
        AddTool(m_hWnd);
        AddTool(m_close.GetHwnd());
        AddTool(m_menuButton.GetHwnd());
    }
}

// The numbers are unscaled pixels: the speedometer, for example, runs from 16 to 38 across and 4
// to 26 down, so 22 by 22. Horizontal values go through ScaleByDpi and vertical ones through
// ScaleByFactor, just like the window's size, which keeps the parts in line with the background.
void CAccToolBarDlg::ComputeLayout(int w, int h) {
    m_client = {0, 0, w, h};
    m_grip = {0, 0, ScaleByDpi(12), ScaleByFactor(29)};
    m_speedometer = {ScaleByDpi(16), ScaleByFactor(4), ScaleByDpi(38), ScaleByFactor(26)};
    m_menuOrigin = {ScaleByDpi(40), ScaleByFactor(3), ScaleByDpi(128), ScaleByFactor(27)};
    m_statusOrigin = {ScaleByDpi(131), ScaleByFactor(1), ScaleByDpi(183), ScaleByFactor(29)};
    m_closeOrigin = {ScaleByDpi(189), ScaleByFactor(6), ScaleByDpi(208), ScaleByFactor(24)};
}

void CAccToolBarDlg::SetWindowRegion() {
    const int w = m_width, h = m_height;
    // Clockwise from the left edge, with the corners cut off. A window of 210 by 30 gives (0,2),
    // (2,0), (208,0), (210,2), (210,27), (207,30), (2,30) and (0,27).
    const POINT corners[] = {{0, 2}, {2, 0}, {w - 2, 0}, {w, 2}, {w, h - 3}, {w - 3, h}, {2, h}, {0, h - 3}};
    SetWindowRgn(m_hWnd, nullptr, FALSE);
    HRGN region = CreatePolygonRgn(corners, 8, ALTERNATE);
    if (region && !SetWindowRgn(m_hWnd, region, FALSE)) DeleteObject(region);  // the window owns it once set
}

void CAccToolBarDlg::AddTool(HWND tool) {
    TOOLINFOA info = {};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND;
    info.hwnd = m_hWnd;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    // No text is fixed at this point; RelayToolTip stores the right one just before it relays a
    // mouse move.
    info.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(m_tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
}

// ---------------------------------------------------------------- work area

void CAccToolBarDlg::KeepOnWorkArea() {
    // The box is built from m_place and not from the window's rectangle, because a new window is
    // not at its stored place yet. The clamped corner is written back, so m_place matches what is
    // on screen.
    Box box{m_place.x, m_place.y, m_place.x + m_width, m_place.y + m_height};
    ClampToWorkArea(&box, WorkAreaNear(box));
    m_place.x = box.left;
    m_place.y = box.top;
    SetWindowPos(m_hWnd, HWND_TOPMOST, box.left, box.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

bool CAccToolBarDlg::IsOnWorkArea() const {
    RECT rect{};
    GetWindowRect(m_hWnd, &rect);
    // Ui:: selects the free function; without it the name would resolve to this member.
    return Ui::IsOnWorkArea(BoxOf(rect), WorkAreaNear(BoxOf(rect)));
}

// ---------------------------------------------------------------- needle and painting

void CAccToolBarDlg::OnTimer() {
    // Catches a work area that changed under a resting window, for instance after a monitor was
    // removed. The timer also runs while the toolbar is hidden, so this SetWindowPos, unlike the
    // one in KeepOnWorkArea, does not show the window.
    if (!IsOnWorkArea()) {
        RECT rect{};
        GetWindowRect(m_hWnd, &rect);
        Box box = BoxOf(rect);
        ClampToWorkArea(&box, WorkAreaNear(box));
        SetWindowPos(m_hWnd, HWND_TOPMOST, box.left, box.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }
    unsigned frame = 0;
    if (m_needle.Tick(&frame)) ShowNeedleFrame(frame);
    ForwardStatus(StatusEvent::NeedleTick);
}

void CAccToolBarDlg::ShowNeedleFrame(unsigned frame) {
    m_needle.SetCurrent(frame);
    // A frame outside the strip leaves the old picture selected, although the needle has already
    // recorded the number.
    if (frame < kSpeedometerFrames) m_speedometerFrames.SelectState(static_cast<int>(frame));
    if (IsWindow()) InvalidateRect(m_hWnd, &m_speedometer, FALSE);
}

void CAccToolBarDlg::OnPaint() {
    if (!GetUpdateRect(m_hWnd, nullptr, FALSE)) return;
    PaintDC paint(m_hWnd);
    MemoryDC memory(paint);
    // Everything is drawn into this bitmap and copied to the window in one step, so the needle
    // does not flicker. The graphics are loaded on the first paint, when a device context is at
    // hand.
    ScopedBitmap canvas(CreateCompatibleBitmap(paint, m_width, m_height));
    SelectIn select(memory, canvas);
    if (m_background.IsLoaded() || m_background.Load(paint))
        m_background.Draw(memory, 0, 0, m_width, m_height, 0, 0);
    if (m_speedometerFrames.IsLoaded() || m_speedometerFrames.Load(paint))
        m_speedometerFrames.Draw(memory, m_speedometer);
    BitBlt(paint, 0, 0, m_width, m_height, memory, 0, 0, SRCCOPY);
}

// ---------------------------------------------------------------- mouse and tips

void CAccToolBarDlg::OnLButtonDown(POINT point) {
    if (PtInRect(&m_speedometer, point)) {
        // A click on the needle brings back the last error just in the frozen mode; in other modes
        // it does nothing.
        if (m_needle.Mode() == NeedleMode::Frozen && m_ui) m_ui->Handle({Command::ReShowLastError});
    } else if (PtInRect(&m_statusOrigin, point)) {
        if (m_ui) m_ui->Handle({Command::StatusClick});
    } else if (m_tooltip) {
        SendMessageA(m_tooltip, TTM_POP, 0, 0);
    }
}

bool CAccToolBarDlg::OnSetCursor() {
    // WM_SETCURSOR carries no coordinates, so the cursor is asked for its position.
    POINT cursor{};
    GetCursorPos(&cursor);
    POINT client = cursor;
    ScreenToClient(m_hWnd, &client);
    if (!PtInRect(&m_grip, client)) return false;
    SetCursor(LoadCursorA(Services().resources, MAKEINTRESOURCEA(IDCUR_TOOLBAR_GRIP)));
    // The grip reports itself as a caption, so client mouse moves do not arrive over it. A
    // WM_MOUSEMOVE is made up here to let the tooltip work there too.
    MSG move{m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y), static_cast<DWORD>(GetMessageTime()), cursor};
    RelayToolTip(move, cursor, IDS_TIP_GRIP);
    return true;
}

void CAccToolBarDlg::RelayToolTip(const MSG& message, POINT screenPoint, UINT textId) {
    if (!m_tooltip) return;
    TTHITTESTINFOA hit = {};
    hit.hwnd = message.hwnd;
    hit.pt = screenPoint;
    ScreenToClient(message.hwnd, &hit.pt);
    hit.ti.cbSize = sizeof hit.ti;
    // The hit test fills hit.ti with the tool under the point, and the text update below needs
    // that to address the same tool. Over no tool there is nothing to relay.
    if (!SendMessageA(m_tooltip, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&hit))) return;
    const std::string text = LoadResString(textId);
    if (text.empty()) return;
    hit.ti.lpszText = const_cast<char*>(text.c_str());
    SendMessageA(m_tooltip, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&hit.ti));
    SendMessageA(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&message));
}

bool CAccToolBarDlg::PreTranslateMessage(const MSG& message) {
    // The buttons are windows of their own, so their mouse moves do not pass through OnMessage;
    // the message loop has to hand them in here. message.pt is in screen coordinates, as
    // RelayToolTip expects.
    if (message.message != WM_MOUSEMOVE || !IsWindow()) return false;
    if (message.hwnd == m_close.GetHwnd()) RelayToolTip(message, message.pt, IDS_TIP_CLOSE);
    else if (message.hwnd == m_menuButton.GetHwnd()) RelayToolTip(message, message.pt, IDS_TIP_MENU);
    return false;
}

// ---------------------------------------------------------------- message map

bool CAccToolBarDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            result = FALSE;  // no focus wanted
            return true;
        case WM_PAINT:
            OnPaint();
            result = 0;
            return true;
        case WM_ERASEBKGND:
            // Reports the background as erased, because OnPaint covers the whole window; erasing
            // first would flicker.
            result = 1;
            return true;
        case WM_TIMER:
            if (wParam != kNeedleTimer) return false;
            OnTimer();
            result = 0;
            return true;
        case WM_MOVE:
            // The casts keep the sign for monitors left of or above the primary one: 0xFFF6
            // becomes -10, not 65526.
            m_place.x = static_cast<short>(LOWORD(lParam));
            m_place.y = static_cast<short>(HIWORD(lParam));
            if (m_ui) m_ui->Handle({Command::SaveToolbarPosition});
            return false;
        case WM_MOVING: {
            RECT* proposed = reinterpret_cast<RECT*>(lParam);
            Box box = BoxOf(*proposed);
            // Changing the proposed rectangle stops the drag at the edge of the work area, before
            // the window moves there.
            ClampToWorkArea(&box, WorkAreaNear(box));
            *proposed = RectOf(box);
            result = TRUE;
            return true;
        }
        case WM_LBUTTONDOWN:
            OnLButtonDown({LOWORD(lParam), HIWORD(lParam)});
            result = 0;
            return true;
        case WM_NCHITTEST: {
            POINT point = PointFromLParam(lParam);
            ScreenToClient(m_hWnd, &point);
            if (!PtInRect(&m_grip, point)) return false;
            // Calling the grip a caption leaves the dragging to Windows.
            result = HTCAPTION;
            return true;
        }
        case WM_SETCURSOR:
            if (!OnSetCursor()) return false;
            result = TRUE;
            return true;
        case WM_NCLBUTTONDOWN:
            if (wParam == HTCAPTION) SetCursor(LoadCursorA(Services().resources, MAKEINTRESOURCEA(IDCUR_TOOLBAR_DRAG)));
            return false;
        case WM_SETTINGCHANGE:
            if (m_ui) m_ui->Handle({Command::SystemSettingChange});
            return false;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_TOOLBAR_CLOSE) {
                // Both copies get the flag before the command goes out: ShouldShow reads m_place,
                // while a toolbar built later starts from the manager's placement. The hiding
                // itself is left to m_ui.
                m_place.userClosed = true;
                if (m_ui && m_ui->ToolbarPlacement()) m_ui->ToolbarPlacement()->userClosed = true;
                if (m_ui) m_ui->Handle({Command::HideToolbar});
                result = 0;
                return true;
            }
            if (LOWORD(wParam) == IDC_TOOLBAR_MENU) {
                RECT button{};
                GetWindowRect(m_menuButton.GetHwnd(), &button);
                m_menu.ShowMenu(m_hWnd, {button.left, button.bottom}, false, 0);
                result = 0;
                return true;
            }
            return false;
        default:
            return ReflectNotification(message, wParam, lParam, result);
    }
}

}  // namespace Ui
