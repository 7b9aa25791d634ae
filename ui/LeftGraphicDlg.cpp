/*
 * Paints a dialog with a bitmap down its left side and one plain colour over the rest. The work
 * waits for the first WM_PAINT: OnPaint loads the bitmap against the paint context, records its
 * width and has MakeRoomForGraphic widen the dialog and shift the controls. Until then the
 * recorded width is 0.
 */
#include "ui/LeftGraphicDlg.h"

#include <vector>

namespace Ui {

bool DrawDownTo(HDC dc, const Graphic& picture, int height) {
    if (!picture.Draw(dc, 0, 0, picture.Width(), picture.Height(), 0, 0)) return false;
    // For a picture 300 high and a height of 400, below is 100: row 299 is stretched over rows 300
    // to 399.
    const int below = height - picture.Height();
    if (below <= 0 || picture.Height() <= 0) return true;
    MemoryDC source(dc);
    SelectIn select(source, picture.Bitmap());
    return StretchBlt(dc, 0, picture.Height(), picture.Width(), below, source, 0, picture.Height() - 1,
                      picture.Width(), 1, SRCCOPY) != FALSE;
}

CLeftGraphicDlg::CLeftGraphicDlg(int templateId, HINSTANCE module, int bitmapId, COLORREF background)
    : Dialog(templateId), m_graphic(module, bitmapId), m_brush(CreateSolidBrush(background)) {}

void CLeftGraphicDlg::MakeRoomForGraphic() {
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left + m_graphicWidth, window.bottom - window.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    // Collected first, so moving a window cannot disturb the walk along its siblings.
    std::vector<HWND> children;
    for (HWND child = GetWindow(m_hWnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    for (HWND child : children) {
        RECT r = RectInParent(child);
        SetWindowPos(child, nullptr, r.left + m_graphicWidth, r.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CLeftGraphicDlg::OnPaint() {
    PaintDC dc(m_hWnd);
    // Makes room once, as a loaded picture skips this. After a failed load the width stays 0, the
    // fill below covers everything and the next paint tries again.
    if (!m_graphic.IsLoaded() && m_graphic.Load(dc)) {
        m_graphicWidth = m_graphic.Width();
        MakeRoomForGraphic();
    }
    // Read after the widening, or the fill would stop at the old right edge.
    RECT client = ClientRect();
    HBRUSH brush = m_brush ? m_brush.Get() : GetSysColorBrush(COLOR_BTNFACE);
    DrawDownTo(dc, m_graphic, client.bottom);
    RECT right{m_graphicWidth, 0, client.right, client.bottom};
    FillRect(dc, &right, brush);
}

bool CLeftGraphicDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_PAINT:
        if (GetUpdateRect(m_hWnd, nullptr, FALSE)) OnPaint();
        result = 0;
        return true;
    case WM_ERASEBKGND:
        result = 1;
        return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
        result = ColorControlOn(wParam, m_brush);
        return true;
    default:
        return false;
    }
}

}  // namespace Ui
