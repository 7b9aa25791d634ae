/*
 * Subclasses dialog controls to draw and steer them: picture buttons, text buttons, a coloured tab
 * control and a list box that scrolls sideways. Buttons keep hover, pressed and focus flags, which
 * the mouse and focus messages change before invalidating the window; painting then turns the
 * flags into a frame number. Hover rests on mouse capture, taken on the first move over the button
 * and given up when the pointer leaves. A click reaches the parent as a posted WM_COMMAND.
 */
#include "ui/Buttons.h"

#include <commctrl.h>
#include <cstring>

#include "ui/DpiScaling.h"

namespace Ui {

namespace {

constexpr UINT kTextFormat = DT_CENTER | DT_VCENTER | DT_NOCLIP;  // 261
constexpr int kTextButtonClipPrecision = 32;
constexpr int kTextButtonPitchAndFamily = 6;
constexpr int kTabTextTop = 4;
constexpr size_t kTabTextLength = 63;

// The focused frames follow the three plain ones in the same order.
enum ButtonFrame { kFrameNormal = 0, kFrameHover = 1, kFramePressed = 2, kFocusFrames = 3 };

}  // namespace

bool C3StateButton::Attach(HWND parent, int id, int x, int y, int width, int height) {
    if (!SubclassWindow(GetDlgItem(parent, id))) return false;
    m_id = id;
    UINT flags = SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE;
    // Zero for both keeps the control's size until LoadGraphic fits it to the picture.
    if (width == 0 && height == 0) flags |= SWP_NOSIZE;
    SetWindowPos(m_hWnd, nullptr, x, y, width, height, flags);
    return true;
}

int C3StateButton::FrameState() const {
    // Without hover the normal frame is shown even if m_pressed is still set, as after dragging
    // off the button.
    if (!m_hover) return kFrameNormal;
    return m_pressed ? kFramePressed : kFrameHover;
}

// Loading waits for the first paint because it needs a device context. The window is resized only
// on that first load; with no graphic, or a failed load, nothing is drawn.
bool C3StateButton::LoadGraphic(HDC dc) {
    if (!m_graphic) return false;
    if (m_graphic->IsLoaded()) return true;
    if (!m_graphic->Load(dc)) return false;
    ResizeWindow(m_hWnd, m_graphic->FrameWidth(), m_graphic->FrameHeight());
    return true;
}

void C3StateButton::Paint(HDC dc, const RECT& client) {
    if (!LoadGraphic(dc)) return;
    int state = FrameState();
    // A graphic with fewer frames keeps the one it last had selected.
    if (state < m_graphic->States()) m_graphic->SelectState(state);
    m_graphic->Draw(dc, client);
}

void C3StateButton::OnMouseMove(LPARAM lParam) {
    if (!m_hover) {
        // Capture lets the button see moves outside its area, which is how it learns that the
        // pointer has left.
        SetCapture(m_hWnd);
        m_hover = true;
        // Read afresh, because the mouse button may have gone up or down while the pointer was
        // elsewhere.
        m_pressed = (GetKeyState(VK_LBUTTON) & 0x8000) != 0;
        InvalidateRect(m_hWnd, nullptr, FALSE);
        return;
    }
    POINT p = PointFromLParam(lParam);
    RECT client = ClientRect();
    POINT screen = p;
    ClientToScreen(m_hWnd, &screen);
    // Being inside the rectangle is not enough: if another window covers that point, the pointer
    // counts as gone.
    if (PtInRect(&client, p) && WindowFromPoint(screen) == m_hWnd) return;
    ReleaseCapture();  // WM_CAPTURECHANGED clears the hover
}

void C3StateButton::Press() {
    m_pressed = true;
    InvalidateRect(m_hWnd, nullptr, FALSE);
    // Paints the pressed frame at once instead of waiting for the queue to run empty.
    UpdateWindow(m_hWnd);
}

void C3StateButton::Release() {
    // A release without a press before it sends nothing. Posting rather than sending lets the
    // button finish its own update before the parent acts, which may take long or close the
    // dialog.
    if (m_pressed)
        PostMessageA(GetParent(m_hWnd), WM_COMMAND, CommandId(), reinterpret_cast<LPARAM>(m_hWnd));
    m_pressed = false;
    InvalidateRect(m_hWnd, nullptr, FALSE);
}

bool C3StateButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_PAINT: {
        PaintDC dc(m_hWnd);
        Paint(dc, ClientRect());
        result = 0;
        return true;
    }
    case WM_ERASEBKGND:
        // Claims the background is erased, so it does not flicker before the picture covers it.
        result = 1;
        return true;
    case WM_MOUSEMOVE:
        OnMouseMove(lParam);
        result = 0;
        return true;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; treating it as a press makes
    // both clicks count.
    case WM_LBUTTONDBLCLK:
        Press();
        result = 0;
        return true;
    case WM_LBUTTONUP:
        Release();
        result = 0;
        return true;
    case WM_CAPTURECHANGED:
        // lParam is the window gaining capture; the hover ends only when that is a different one.
        // m_pressed is left as it is and read again on the next entry.
        if (reinterpret_cast<HWND>(lParam) != m_hWnd) {
            m_hover = false;
            InvalidateRect(m_hWnd, nullptr, FALSE);
        }
        result = 0;
        return true;
    default:
        return false;
    }
}

bool C3StateButtonEx::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // The right button runs the same Press and Release, so the parent gets the same command for
    // either button.
    if (message == WM_RBUTTONDOWN) message = WM_LBUTTONDOWN;
    else if (message == WM_RBUTTONUP) message = WM_LBUTTONUP;
    return C3StateButton::OnMessage(message, wParam, lParam, result);
}

bool CTextButton::Attach(HWND parent, int id, int x, int y, int textOffsetX, int textOffsetY, const char* face,
                         int pointSize, COLORREF textColor, int width, int height, bool bringToTop) {
    if (!SubclassWindow(GetDlgItem(parent, id))) return false;
    m_id = id;
    m_textOffsetX = textOffsetX;
    m_textOffsetY = textOffsetY;
    m_textColor = textColor;
    UINT flags = SWP_NOREDRAW | SWP_NOACTIVATE;
    // Only when both are negative does the control stay where the dialog template put it.
    if (x < 0 && y < 0) flags |= SWP_NOMOVE;
    if (width == 0 && height == 0) flags |= SWP_NOSIZE;
    if (!bringToTop) flags |= SWP_NOZORDER;
    SetWindowPos(m_hWnd, bringToTop ? HWND_TOP : nullptr, x, y, width, height, flags);

    // Read after SetWindowPos, so a width of 0 yields the control's actual client width.
    int buttonWidth = width ? width : int(ClientRect().right);
    if (m_graphic) {
        m_graphic->SetFrameWidth(buttonWidth);
        m_graphic->Inner().SetWidth(buttonWidth);
    }
    char text[kMaxText + 1] = {};
    GetWindowTextA(m_hWnd, text, sizeof text);
    m_text = text;
    m_font.Reset(CreateFontA(ScaleByFactor(pointSize), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_TT_PRECIS, kTextButtonClipPrecision, PROOF_QUALITY, kTextButtonPitchAndFamily,
                             face));
    return true;
}

int CTextButton::FrameState() const {
    int state = C3StateButton::FrameState();
    // Example: hovered with the focus gives 1 + 3 = 4, pressed with the focus 2 + 3 = 5.
    return m_focus ? state + kFocusFrames : state;
}

void CTextButton::Paint(HDC dc, const RECT& client) {
    if (!LoadGraphic(dc)) return;
    // Measured again because LoadGraphic may just have resized the window, which leaves the
    // rectangle passed in out of date.
    RECT area = ClientRect();
    int width = area.right, height = area.bottom;
    // Picture and text are put together in memory and copied in one step, so the button never
    // shows without its text. Keep the declaration order: destruction runs backwards, and the
    // selections must end before the bitmap and the context go.
    MemoryDC memory(dc);
    ScopedBitmap canvas(CreateCompatibleBitmap(dc, width, height));
    SelectIn selectCanvas(memory, canvas);
    int state = FrameState();
    if (state < m_graphic->States()) m_graphic->SelectState(state);
    m_graphic->Draw(memory, area);

    // A pressed button moves its text one pixel right and down. The offsets are subtracted, so
    // positive ones move it left and up: an offset of 3 gives -3, or -2 while pressed.
    int shift = m_hover && m_pressed ? 1 : 0;
    RECT textRect = area;
    OffsetRect(&textRect, shift - m_textOffsetX, shift - m_textOffsetY);
    SelectIn selectFont(memory, m_font.Get());
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, m_textColor);
    DrawTextA(memory, m_text.c_str(), -1, &textRect, kTextFormat);
    BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
}

bool CTextButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_SETTEXT: {
        const char* text = reinterpret_cast<const char*>(lParam);
        // Paint draws from m_text, not from the window text, so the copy must follow each change;
        // null becomes an empty text.
        m_text = text ? std::string(text).substr(0, kMaxText) : std::string();
        result = DefaultProc(message, wParam, lParam);
        return true;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
        bool focus = message == WM_SETFOCUS;
        if (focus != m_focus) {
            m_focus = focus;
            InvalidateRect(m_hWnd, nullptr, FALSE);
        }
        result = DefaultProc(message, wParam, lParam);
        return true;
    }
    default:
        return C3StateButton::OnMessage(message, wParam, lParam, result);
    }
}

bool CColorTab::Attach(HWND parent, int id) {
    if (!SubclassWindow(GetDlgItem(parent, id))) return false;
    m_id = id;
    return true;
}

LRESULT CColorTab::InsertItem(int index, const char* text) {
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<char*>(text);
    return SendMessageA(m_hWnd, TCM_INSERTITEMA, index, reinterpret_cast<LPARAM>(&item));
}

bool CColorTab::DrawItem(const DRAWITEMSTRUCT& item) {
    FillRect(item.hDC, &item.rcItem, m_brush);
    SetBkColor(item.hDC, m_color);
    char text[kTabTextLength + 1] = {};
    TCITEMA tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = text;
    // The size includes the terminator, so at most 63 characters are drawn.
    tab.cchTextMax = int(sizeof text);
    SendMessageA(m_hWnd, TCM_GETITEMA, item.itemID, reinterpret_cast<LPARAM>(&tab));
    SIZE extent{};
    GetTextExtentPoint32A(item.hDC, text, int(strlen(text)), &extent);
    // Centres the text: a tab from 10 to 110 with a text 40 wide starts it at 10 + 50 - 20 = 40.
    int x = item.rcItem.left + (item.rcItem.right - item.rcItem.left) / 2 - extent.cx / 2;
    TextOutA(item.hDC, x, item.rcItem.top + kTabTextTop, text, int(strlen(text)));
    return true;
}

void CColorTab::NextTab() {
    int count = int(SendMessageA(m_hWnd, TCM_GETITEMCOUNT, 0, 0));
    if (count <= 0) return;
    int selected = int(SendMessageA(m_hWnd, TCM_GETCURSEL, 0, 0));
    // TCM_SETCURFOCUS, unlike TCM_SETCURSEL, makes the control notify its parent of the change, so
    // the page can follow. It wraps around: after index 2 of 3 tabs comes 0, and with no selection
    // (-1) it also goes to 0.
    SendMessageA(m_hWnd, TCM_SETCURFOCUS, selected + 1 >= count ? 0 : selected + 1, 0);
}

void CColorTab::PrevTab() {
    int count = int(SendMessageA(m_hWnd, TCM_GETITEMCOUNT, 0, 0));
    if (count <= 0) return;
    int selected = int(SendMessageA(m_hWnd, TCM_GETCURSEL, 0, 0));
    // The first tab, or no selection, wraps to the last one.
    SendMessageA(m_hWnd, TCM_SETCURFOCUS, selected <= 0 ? count - 1 : selected - 1, 0);
}

// True means the key was used up and the caller should not dispatch it. Ctrl+Tab and Ctrl+Page
// Down go forward, Ctrl+Shift+Tab and Ctrl+Page Up back.
bool CColorTab::PreTranslateMessage(const MSG& message) {
    if (message.message != WM_KEYDOWN || !(GetKeyState(VK_CONTROL) & 0x8000)) return false;
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    if ((message.wParam == VK_TAB && !shift) || message.wParam == VK_NEXT) {
        NextTab();
        return true;
    }
    if ((message.wParam == VK_TAB && shift) || message.wParam == VK_PRIOR) {
        PrevTab();
        return true;
    }
    return false;
}

bool CColorTab::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message != WM_ERASEBKGND) return false;
    RECT client = ClientRect();
    FillRect(reinterpret_cast<HDC>(wParam), &client, m_brush);
    result = 1;
    return true;
}

LRESULT CListBoxEx::AddString(const char* text) {
    // An empty text is refused with -1, the same value as LB_ERR.
    if (!text || !*text) return -1;
    LRESULT index = SendMessageA(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (index == LB_ERR || index == LB_ERRSPACE) return index;
    UpdateHorizontalExtent();
    return index;
}

void CListBoxEx::RemoveSelected() {
    // LB_GETSELCOUNT answers LB_ERR (-1) on a single-select list: only a count above 0 goes on.
    while (SendMessageA(m_hWnd, LB_GETSELCOUNT, 0, 0) > 0) {
        int first = -1;
        // Fetches just the first selected index each time, since deleting a string shifts those
        // after it. A failed query ends the loop, which could otherwise run forever.
        if (SendMessageA(m_hWnd, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(&first)) != 1 || first < 0) break;
        SendMessageA(m_hWnd, LB_DELETESTRING, first, 0);
    }
    UpdateHorizontalExtent();
}

// A list box does not work out its scroll width itself. All strings are measured anew, so the
// width also shrinks once the longest is removed.
void CListBoxEx::UpdateHorizontalExtent() {
    WindowDC dc(m_hWnd);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    // WM_GETFONT answers null when the control uses the system font, which is then selected for
    // measuring.
    SelectIn select(dc, font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    if (!select.Selected()) return;
    int widest = 0;
    int count = int(SendMessageA(m_hWnd, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        LRESULT length = SendMessageA(m_hWnd, LB_GETTEXTLEN, i, 0);
        if (length <= 0) continue;
        // One more than the length, as LB_GETTEXT also writes the terminator.
        std::string text(size_t(length) + 1, '\0');
        SendMessageA(m_hWnd, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&text[0]));
        SIZE extent{};
        GetTextExtentPoint32A(dc, text.c_str(), int(length), &extent);
        if (extent.cx > widest) widest = extent.cx;
    }
    // Leaves a small margin: with a widest text of 200 and borders of 1, the extent is 203.
    SendMessageA(m_hWnd, LB_SETHORIZONTALEXTENT, widest + 3 * GetSystemMetrics(SM_CXBORDER), 0);
    UpdateWindow(m_hWnd);
}

}  // namespace Ui
