// Dialogs painted in one background colour, with their static controls on it.
#pragma once

#include <windows.h>

#include "ui/win/Handles.h"
#include "ui/win/Window.h"

namespace Ui {

constexpr COLORREF kDialogBackground = 0xEFEFEF;

class CColorDlg : public Dialog {
public:
    CColorDlg(int templateId, COLORREF background) : Dialog(templateId), m_brush(CreateSolidBrush(background)) {}

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        switch (message) {
        case WM_PAINT:
            // Without an update region there is nothing to paint, so no paint DC is opened. The
            // system's 3D face colour stands in when the brush could not be created.
            if (GetUpdateRect(m_hWnd, nullptr, FALSE)) {
                PaintDC dc(m_hWnd);
                RECT client = ClientRect();
                FillRect(dc, &client, m_brush ? m_brush.Get() : GetSysColorBrush(COLOR_3DFACE));
            }
            result = 0;
            return true;
        case WM_ERASEBKGND:
            // A nonzero result tells Windows that the background is already erased. The whole fill
            // is left to WM_PAINT, which avoids painting the area twice.
            result = 1;
            return true;
        case WM_CTLCOLORSTATIC:
            result = ColorControlOn(wParam, m_brush);
            return true;
        default:
            return false;
        }
    }

protected:
    ScopedBrush m_brush;
};

}  // namespace Ui
