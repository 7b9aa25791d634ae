// The toolbar's status area: one frame of the status bitmap with a short text
// over it, chosen by AccelStatusMachine from the events it is sent.
#pragma once

#include <windows.h>
#include <memory>
#include <string>

#include "Shared/Sync/Win32Mutex.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/AccelStatusMachine.h"
#include "ui/Graphics.h"
#include "ui/win/Handles.h"
#include "ui/win/Window.h"

namespace Ui {

class CAccelStatus : public Window, private StatusLookSink {
public:
    explicit CAccelStatus(std::unique_ptr<NStateGraphic> graphic);
    ~CAccelStatus() override;

    // Subclasses the dialog's control and places it on top of its siblings (sized only when
    // width or height is not 0); makes its font and tooltip. False when it cannot be subclassed.
    bool Attach(AccUIDlgInterface* ui, HWND parent, int id, int x, int y, int width = 0, int height = 0);
    // One event at a time, under the control's lock.
    void OnEvent(StatusEvent event);
    void Redraw();

    void SetDisplay(const std::string& text, unsigned imageState, const RECT& textRect, UINT format);
    void SetFont(const char* face, int pointSize, int weight, COLORREF color);

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    StatusState State() const { return m_machine.State(); }
    const std::string& DisplayedText() const { return m_text; }
    unsigned ImageState() const { return m_imageState; }
    COLORREF TextColor() const { return m_textColor; }
    HFONT Font() const { return m_font; }
    bool TipMark() const { return m_tipMark; }

private:
    void ShowLook(const StatusLook& look) override;
    void OnPaint();
    void OnMouseMove(UINT message, WPARAM wParam, LPARAM lParam);
    void OnClick();
    const std::string& TextOf(unsigned id) const;

    int m_id = 0;
    std::unique_ptr<NStateGraphic> m_graphic;
    RECT m_textRect{};
    ScopedFont m_font;
    COLORREF m_textColor = 0xFFFFFF;
    bool m_tipMark = false;
    UINT m_format;
    std::string m_texts[7];
    HWND m_tooltip = nullptr;
    std::string m_text;
    AccUIDlgInterface* m_ui = nullptr;
    unsigned m_imageState = 4;
    AccelStatusMachine m_machine;
    Win32Mutex m_lock;
};

}  // namespace Ui
