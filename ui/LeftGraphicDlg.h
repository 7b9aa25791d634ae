// A dialog with a picture down its left side: on the first paint it widens by the
// picture's width and moves its controls right by as much; the picture fills the
// side from top to bottom.
#pragma once

#include <windows.h>

#include "ui/Graphics.h"
#include "ui/win/Handles.h"
#include "ui/win/Window.h"

namespace Ui {

// The picture at the top-left, its last row drawn on down to the height, so it runs
// down the whole side of a dialog taller than itself; false when nothing is loaded.
bool DrawDownTo(HDC dc, const Graphic& picture, int height);

class CLeftGraphicDlg : public Dialog {
public:
    CLeftGraphicDlg(int templateId, HINSTANCE module, int bitmapId, COLORREF background);

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    int GraphicWidth() const { return m_graphicWidth; }

private:
    void OnPaint();
    void MakeRoomForGraphic();

    ResBmpGraphic m_graphic;
    int m_graphicWidth = 0;
    ScopedBrush m_brush;
};

}  // namespace Ui
