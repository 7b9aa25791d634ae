// Our window and dialog layer: plain classes over the Win32 calls.
//
// Window: an object that answers the messages of one window handle. Its
// OnMessage is the message map: it answers true with a result for what it
// handles; the rest goes to the window's own procedure (for a subclassed
// control) or to the dialog manager (for a dialog).
// Dialog: a dialog from a template of a resource module, modal or modeless.
// Reflection: a parent hands its children's notifications back to them as
// message + OCM_BASE, so a control can answer its own notifications.
#pragma once

#include <windows.h>
#include <string>

namespace Ui {

// Notifications handed back to the control they come from arrive as message + OCM_BASE.
constexpr UINT OCM_BASE = WM_USER + 0x1C00;
constexpr UINT OCM_COMMAND = OCM_BASE + WM_COMMAND;
constexpr UINT OCM_NOTIFY = OCM_BASE + WM_NOTIFY;
constexpr UINT OCM_DRAWITEM = OCM_BASE + WM_DRAWITEM;
constexpr UINT OCM_CTLCOLORSTATIC = OCM_BASE + WM_CTLCOLORSTATIC;

class Window {
public:
    Window() = default;
    // The window must be gone (or released) by now; a still subclassed one is released.
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The message map. True when handled; result is then the answer.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) { return false; }
    // After the window's last message (WM_NCDESTROY); the handle is already forgotten.
    virtual void OnFinalMessage() {}

    // Takes over an existing window: its messages come to OnMessage first and the rest
    // to its own procedure. False when the window does not exist or is taken already.
    bool SubclassWindow(HWND window);
    // Gives the window its own procedure back; the handle, or null when none is held.
    HWND UnsubclassWindow();
    bool IsSubclassed() const { return m_ownProc != nullptr; }

    // The window's own procedure (or the default one) for a message.
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND GetHwnd() const { return m_hWnd; }
    bool IsWindow() const { return m_hWnd != nullptr && ::IsWindow(m_hWnd); }
    HWND GetItem(int id) const { return GetDlgItem(m_hWnd, id); }
    RECT ClientRect() const;

    // Which object answers a subclassed window; null when none.
    static Window* FromHandle(HWND window);

protected:
    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC m_ownProc = nullptr;
};

class Dialog : public Window {
public:
    explicit Dialog(int templateId) : m_templateId(templateId) {}
    ~Dialog() override;

    // Runs the dialog of the module's template; the id that ended it, -1 when it could not be set up.
    INT_PTR DoModal(HINSTANCE module, HWND owner);
    // Creates it modeless (a child page when the template says so); null on failure.
    HWND Create(HINSTANCE module, HWND parent);
    // Modal: ends the run with the result. Modeless: destroys the window.
    void EndDialog(INT_PTR result);

    int TemplateId() const { return m_templateId; }

protected:
    // Messages of children handed back to them (see OCM_BASE); true when one was reflected.
    bool ReflectNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    int m_templateId;
    bool m_modal = false;
};

// Centres a window in the work area of the monitor it is on (no size change).
void CenterInWorkArea(HWND window);
// Moves or sizes a window without activation, redraw or z-order change.
void MoveWindowTo(HWND window, int x, int y);
void ResizeWindow(HWND window, int width, int height);
// A window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND window);
// The client point a mouse message carries (signed 16-bit halves).
inline POINT PointFromLParam(LPARAM lParam) {
    return {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}
// A WM_CTLCOLOR answer that paints the control on the dialog's brush: transparent text background.
inline LRESULT ColorControlOn(WPARAM dc, HBRUSH brush) {
    SelectObject(reinterpret_cast<HDC>(dc), brush);
    SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
    return reinterpret_cast<LRESULT>(brush);
}

}  // namespace Ui
