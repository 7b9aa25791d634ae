// The floating toolbar: a speedometer whose needle moves with the engine's
// activity, the status control, a menu button and a close button, dragged by
// a grip on its left edge and kept on the work area of its monitor.
#pragma once

#include <windows.h>
#include <memory>

#include "ui/AccLooks.h"
#include "ui/AccUIDlgInterface.h"
#include "ui/AccelStatus.h"
#include "ui/AppMenu.h"
#include "ui/Buttons.h"
#include "ui/Graphics.h"
#include "ui/NeedleAnimation.h"
#include "ui/WorkArea.h"
#include "ui/win/Window.h"

namespace Ui {

// The work area of the monitor nearest the rectangle.
Box WorkAreaNear(const Box& box);

class CAccToolBarDlg : public Dialog {
public:
    static constexpr UINT_PTR kNeedleTimer = 3;
    static constexpr UINT kNeedleInterval = 250;
    // Stored positions from before the adjusted mark are this far left of where they belong.
    static constexpr int kOldPositionShift = 132;

    explicit CAccToolBarDlg(AccUIDlgInterface* ui);
    ~CAccToolBarDlg() override;

    void Show();
    void ShowForced();
    void Hide();
    // The window's normal position into x and y (and the manager's placement); without a
    // window, or when it cannot be read, they stay as they are.
    void SavePosition();
    bool ShouldShow() const { return !(m_place.userClosed && m_place.allowHide); }
    bool IsShown() const { return m_shown; }

    void SetLook(DisplayState state);
    void SetNeedle(unsigned frame) { m_needle.Start(frame); }
    void Pulse() { m_needle.Pulse(); }
    void ForwardStatus(StatusEvent event);
    // Mouse moves over the buttons reach the tooltips; never consumes the message.
    bool PreTranslateMessage(const MSG& message);

    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // For the user's flags (the UI manager's placement keeps the same).
    ToolbarPosition& Placement() { return m_place; }
    const NeedleAnimation& Needle() const { return m_needle; }
    unsigned ShownFrame() const { return m_needle.Current(); }
    AccAppMenu& Menu() { return m_menu; }
    CAccelStatus& Status() { return *m_status; }
    SIZE Size() const { return {m_width, m_height}; }

private:
    bool CreateWindowIfNone();
    void OnInitDialog();
    void ComputeLayout(int w, int h);
    void KeepOnWorkArea();
    bool IsOnWorkArea() const;
    void OnTimer();
    void ShowNeedleFrame(unsigned frame);
    void OnPaint();
    void OnLButtonDown(POINT point);
    bool OnSetCursor();
    void AddTool(HWND tool);
    void RelayToolTip(const MSG& message, POINT screenPoint, UINT textId);
    void SetWindowRegion();

    AccUIDlgInterface* m_ui;
    ToolbarPosition m_place;
    int m_width = 0, m_height = 0;
    RECT m_client{}, m_grip{}, m_speedometer{}, m_menuOrigin{}, m_statusOrigin{}, m_closeOrigin{};
    C3StateButtonEx m_close;
    C3StateButtonEx m_menuButton;
    std::unique_ptr<CAccelStatus> m_status;
    HWND m_tooltip = nullptr;
    ResBmpGraphic m_background;
    NStateGraphic m_speedometerFrames;
    NeedleAnimation m_needle{kSpeedometerNeedleFrames};
    AccAppMenu m_menu;
    bool m_shown = false;
};

}  // namespace Ui
