// Owner-drawn buttons over dialog controls: three frames (normal, hover,
// pressed) from a strip, and a text button with three more frames for the
// focus. A click (press and release over the button) posts WM_COMMAND to the parent.
#pragma once

#include <windows.h>
#include <memory>
#include <string>

#include "ui/Graphics.h"
#include "ui/win/Handles.h"
#include "ui/win/Window.h"

namespace Ui {

class C3StateButton : public Window {
public:
    explicit C3StateButton(std::unique_ptr<NStateGraphic> graphic) : m_graphic(std::move(graphic)) {}

    // Subclasses the parent's control and moves it (sized only when width or height is not 0).
    bool Attach(HWND parent, int id, int x, int y, int width = 0, int height = 0);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    bool IsHovering() const { return m_hover; }
    bool IsPressed() const { return m_pressed; }

protected:
    // Frame for the current flags.
    virtual int FrameState() const;
    virtual void Paint(HDC dc, const RECT& client);
    // Loads the graphic on the first paint and sizes the button to one frame.
    bool LoadGraphic(HDC dc);
    void OnMouseMove(LPARAM lParam);
    void Press();
    void Release();
    // wParam of the WM_COMMAND the button posts.
    virtual WPARAM CommandId() const { return LOWORD(m_id); }

    bool m_hover = false;
    bool m_pressed = false;
    std::unique_ptr<NStateGraphic> m_graphic;
    int m_id = 0;
};

// Also pressed by the right button.
class C3StateButtonEx : public C3StateButton {
public:
    using C3StateButton::C3StateButton;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
};

class CTextButton : public C3StateButton {
public:
    static constexpr size_t kMaxText = 255;
    explicit CTextButton(std::unique_ptr<NStateGraphic> graphic) : C3StateButton(std::move(graphic)) {}

    // x and y both below 0: not moved; width and height 0: not sized.
    bool Attach(HWND parent, int id, int x, int y, int textOffsetX, int textOffsetY, const char* face,
                int pointSize, COLORREF textColor, int width = 0, int height = 0, bool bringToTop = false);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    const std::string& Text() const { return m_text; }
    bool HasFocus() const { return m_focus; }

protected:
    int FrameState() const override;
    void Paint(HDC dc, const RECT& client) override;
    WPARAM CommandId() const override { return WPARAM(m_id); }

private:
    bool m_focus = false;
    std::string m_text;
    int m_textOffsetX = 0;
    int m_textOffsetY = 0;
    COLORREF m_textColor = 0;
    ScopedFont m_font;
};

// A tab control whose tabs and background are painted in one colour.
class CColorTab : public Window {
public:
    explicit CColorTab(COLORREF color) : m_color(color), m_brush(CreateSolidBrush(color)) {}

    bool Attach(HWND parent, int id);
    LRESULT InsertItem(int index, const char* text);
    // Paints one tab (the parent passes on its WM_DRAWITEM).
    bool DrawItem(const DRAWITEMSTRUCT& item);
    void NextTab();
    void PrevTab();
    // Ctrl+Tab / Ctrl+PageDown next, Ctrl+Shift+Tab / Ctrl+PageUp previous; true when handled.
    bool PreTranslateMessage(const MSG& message);
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    int m_id = 0;
    COLORREF m_color;
    ScopedBrush m_brush;
};

// A list box that keeps its horizontal scroll extent fitting its widest item.
class CListBoxEx : public Window {
public:
    // -1 for an empty text (nothing added); LB_ERR or LB_ERRSPACE as the list answers; else the index.
    LRESULT AddString(const char* text);
    // Deletes every selected item (a multi-select list).
    void RemoveSelected();
    void UpdateHorizontalExtent();
};

}  // namespace Ui
