// The window that slides out of the task bar's edge after a clock-dial prefetch
// (dialog 274): a header with the user and the date and up to three links (new
// mail, the start page, the home page). It slides one pixel per tick, stays for
// its time, then slides back.
#pragma once

#include <windows.h>
#include <string>

#include "framework/PrefetchSummary.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/Buttons.h"
#include "ui/Graphics.h"
#include "ui/NotifierLogic.h"
#include "ui/win/Handles.h"
#include "ui/win/Window.h"

namespace Ui {

class CTaskBarNotifier : public Dialog {
public:
    CTaskBarNotifier(AccUIDlgInterface* ui, unsigned staySeconds);
    ~CTaskBarNotifier() override;

    void SetData(PrefetchSummary summary);
    void Show();
    void Hide();
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    SlideState State() const { return m_slide.State(); }
    int VisibleHeight() const { return m_slide.VisibleHeight(); }
    const NotifierPlacement& Placement() const { return m_placement; }
    const NotifierTexts& Texts() const { return m_texts; }
    // Whether a row's link text fits its rectangle (rows 0 to 2).
    bool RowFits(int row) const { return m_rowFits[row]; }
    bool HeaderFits() const { return m_headerFits; }
    // A row's link text rectangle (narrowed to the text when it fits).
    const RECT& RowTextRect(int row) const { return m_rowText[row]; }

private:
    void OnInitDialog();
    void OnPaint();
    void OnTimer(unsigned timer);
    void OnMouseMove(POINT point);
    bool OnSetCursor();
    void Apply(const SlideStep& step);
    void PlaceAtHeight();
    void Place();
    void MeasureTexts();
    void OpenRow(int row);
    // The existing row whose link text holds the point; -1 when none.
    int RowAt(POINT point) const;
    HFONT MakeFont(HDC dc, int points, bool bold, bool underline) const;
    HWND MakeTooltip(UINT toolId);
    void ShowTooltip(HWND tooltip, UINT toolId, const std::string& text, POINT at, HFONT font);

    C3StateButton m_buttons[4];
    RECT m_rowText[3];  // narrowed to the text when it fits
    NotifierTexts m_texts;
    bool m_rowFits[3] = {true, true, true};
    bool m_headerFits = true;
    ResBmpGraphic m_background;
    ResBmpGraphic m_rowBitmap;
    ScopedFont m_tipFont;
    HWND m_rowTip = nullptr;
    HWND m_headerTip = nullptr;
    int m_width = 0;
    int m_height = 0;
    NotifierSlide m_slide;
    HCURSOR m_hand = nullptr;
    PrefetchSummary m_summary;
    NotifierPlacement m_placement;
    AccUIDlgInterface* m_ui;
};

}  // namespace Ui
