// A static control that draws simple HTML markup (see HtmlRender.h) word-wrapped,
// with links that open on a click, or on Space or Enter while it has the focus.
// Its dialog reflects the control's WM_COMMAND back to it (OCM_COMMAND).
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "ui/HtmlRender.h"
#include "ui/win/Window.h"

namespace Accel {

class CXHTMLStatic : public Ui::Window {
public:
    CXHTMLStatic();
    ~CXHTMLStatic() override;

    // Takes the static control over and makes it report clicks (SS_NOTIFY).
    bool SubclassWindow(HWND control);
    // Stores the markup, also as the control's window text; null leaves it as it is.
    void SetWindowText(const char* text);
    const std::string& Text() const { return m_text; }
    // Stores a string of the resource library when it is not empty.
    void SetTextFromId(UINT id);

    virtual COLORREF SetBkColorText(const char* color);
    virtual COLORREF SetBkColor(COLORREF color);
    virtual COLORREF SetTextColorText(const char* color);
    virtual COLORREF SetTextColor(COLORREF color);

    // Opens a link target: application commands ("APP:") do nothing; the rest goes to the launcher.
    void FollowLink(const std::string& target);

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // The link areas and targets of the last paint.
    const std::vector<Ui::HtmlLink>& Links() const { return m_links; }
    // How tall the markup is as drawn in the control's width, every line of it.
    int LaidOutHeight() const;

private:
    void ShareText();
    Ui::HtmlStyle BaseStyle() const;
    // The markup, or the control's own text when none was stored.
    std::string ShownText() const;
    void OnPaint();
    void OnMouseMove(POINT point);
    // The link whose area holds the client point; null when none.
    const Ui::HtmlLink* LinkAt(POINT point) const;
    POINT CursorInClient() const;

    COLORREF m_backColor;
    COLORREF m_textColor;
    std::vector<Ui::HtmlLink> m_links;
    bool m_hovering = false;
    HCURSOR m_handCursor = nullptr;
    HCURSOR m_previousCursor = nullptr;
    std::string m_text;
};

// A WM_COMMAND from one of a dialog's HTML statics handed back to it (OCM_COMMAND),
// so it follows the link under the cursor; false when none of them sent it.
bool ReflectCommandToStatic(CXHTMLStatic* statics, size_t count, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace Accel
