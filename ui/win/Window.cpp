/*
 * Routes a window's messages to its C++ object and gives unhandled ones their standard treatment.
 * A subclassed window finds its object through a window property, a dialog through DWLP_USER,
 * which WM_INITDIALOG fills. Both procedures ask the virtual OnMessage first; the subclass path
 * then goes on to DefaultProc, while the dialog path reports back to the dialog manager. At
 * WM_NCDESTROY both forget the handle before calling OnFinalMessage. A notification that a dialog
 * reflects reaches a subclassed child's OnMessage and, if unanswered, its DefaultProc.
 */
#include "ui/win/Window.h"

namespace Ui {

namespace {

const char kOwnerProperty[] = "AccUiWindowObject";

// Messages a dialog procedure answers by its return value instead of DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
    switch (message) {
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM: case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
        return true;
    default:
        return false;
    }
}

// The notifications a parent hands back to its children.
bool IsReflected(UINT message) {
    switch (message) {
    case WM_COMMAND: case WM_NOTIFY: case WM_PARENTNOTIFY: case WM_DRAWITEM: case WM_MEASUREITEM:
    case WM_COMPAREITEM: case WM_DELETEITEM: case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_HSCROLL:
    case WM_VSCROLL: case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

Window::~Window() {
    UnsubclassWindow();
}

Window* Window::FromHandle(HWND window) {
    return static_cast<Window*>(GetPropA(window, kOwnerProperty));
}

bool Window::SubclassWindow(HWND window) {
    if (m_hWnd || !window || !::IsWindow(window) || FromHandle(window)) return false;
    // The property goes on before the procedure is swapped: SubclassProc without an object falls
    // back to DefWindowProcA and would bypass the control's own procedure.
    if (!SetPropA(window, kOwnerProperty, this)) return false;
    m_hWnd = window;
    m_ownProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Window::SubclassProc)));
    if (!m_ownProc) {
        RemovePropA(window, kOwnerProperty);
        m_hWnd = nullptr;
        return false;
    }
    return true;
}

HWND Window::UnsubclassWindow() {
    // Tests the saved procedure, not the handle, so for a dialog, which is not subclassed, this
    // does nothing and leaves m_hWnd alone.
    if (!m_ownProc) return nullptr;
    HWND window = m_hWnd;
    if (::IsWindow(window)) {
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_ownProc));
        RemovePropA(window, kOwnerProperty);
    }
    m_ownProc = nullptr;
    m_hWnd = nullptr;
    return window;
}

LRESULT Window::DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A reflected notification the control did not answer gets the answer of the original message.
    // (Common controls have messages of their own in the same range: those stay theirs.)
    if (message >= OCM_BASE && IsReflected(message - OCM_BASE))
        return DefWindowProcA(m_hWnd, message - OCM_BASE, wParam, lParam);
    if (m_ownProc) return CallWindowProcA(m_ownProc, m_hWnd, message, wParam, lParam);
    return DefWindowProcA(m_hWnd, message, wParam, lParam);
}

RECT Window::ClientRect() const {
    RECT r{};
    GetClientRect(m_hWnd, &r);
    return r;
}

LRESULT CALLBACK Window::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* self = FromHandle(window);
    if (!self) return DefWindowProcA(window, message, wParam, lParam);
    LRESULT result = 0;
    if (!self->OnMessage(message, wParam, lParam, result)) result = self->DefaultProc(message, wParam, lParam);
    // The default handling has already run, as it needs the saved procedure that UnsubclassWindow
    // clears. After OnFinalMessage only the local result is used, so an override may delete the
    // object.
    if (message == WM_NCDESTROY) {
        self->UnsubclassWindow();
        self->OnFinalMessage();
    }
    return result;
}

Dialog::~Dialog() {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        // Cleared before DestroyWindow, so the messages of the destruction find no object in
        // DialogProc and make no virtual calls into one that is half destroyed.
        SetWindowLongPtrA(m_hWnd, DWLP_USER, 0);
        if (!m_modal) DestroyWindow(m_hWnd);
    }
    m_hWnd = nullptr;
}

INT_PTR Dialog::DoModal(HINSTANCE module, HWND owner) {
    if (m_hWnd) return -1;
    m_modal = true;
    INT_PTR result = DialogBoxParamA(module, MAKEINTRESOURCEA(m_templateId), owner, &Dialog::DialogProc,
                                     reinterpret_cast<LPARAM>(this));
    m_hWnd = nullptr;
    return result;
}

HWND Dialog::Create(HINSTANCE module, HWND parent) {
    if (m_hWnd) return nullptr;
    m_modal = false;
    // The object travels as the init parameter; m_hWnd is set in WM_INITDIALOG, before this call
    // returns.
    return CreateDialogParamA(module, MAKEINTRESOURCEA(m_templateId), parent, &Dialog::DialogProc,
                              reinterpret_cast<LPARAM>(this));
}

void Dialog::EndDialog(INT_PTR result) {
    if (!m_hWnd) return;
    if (m_modal)
        ::EndDialog(m_hWnd, result);
    else
        DestroyWindow(m_hWnd);
}

INT_PTR CALLBACK Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        self->m_hWnd = window;
    } else {
        self = reinterpret_cast<Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
    }
    // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find DWLP_USER still zero and get
    // the dialog manager's default handling.
    if (!self) return FALSE;

    LRESULT result = 0;
    bool handled = self->OnMessage(message, wParam, lParam, result);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, DWLP_USER, 0);
        self->m_hWnd = nullptr;
        self->OnFinalMessage();
        return FALSE;
    }
    // TRUE lets the dialog manager set the default focus; an OnMessage that sets the focus itself
    // answers with result 0.
    if (message == WM_INITDIALOG) return handled ? result : TRUE;
    if (!handled) return FALSE;
    // A brush for WM_CTLCOLORSTATIC has to be the return value itself, whereas a WM_NOTIFY answer
    // is stored in DWLP_MSGRESULT and TRUE only says that there is one.
    if (AnswersDirectly(message)) return static_cast<INT_PTR>(result);
    SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
    return TRUE;
}

bool Dialog::ReflectNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    HWND child = nullptr;
    switch (message) {
    case WM_COMMAND:
        // Null for menu and accelerator commands, which are therefore not reflected.
        child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_NOTIFY:
        child = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
        break;
    case WM_PARENTNOTIFY:
        // Only for these two events is lParam a child's handle; for mouse buttons it holds the
        // cursor position.
        if (LOWORD(wParam) == WM_CREATE || LOWORD(wParam) == WM_DESTROY) child = reinterpret_cast<HWND>(lParam);
        break;
    case WM_DRAWITEM:
        // wParam is the control's id, and zero means a menu item, which has no child window to
        // ask.
        if (wParam) child = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_MEASUREITEM:
        // This structure carries no window handle, so the child is looked up by its id.
        if (wParam) child = GetDlgItem(m_hWnd, reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->CtlID);
        break;
    case WM_COMPAREITEM:
        if (wParam) child = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_DELETEITEM:
        if (wParam) child = reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->hwndItem;
        break;
    case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_HSCROLL: case WM_VSCROLL:
    case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC:
        child = reinterpret_cast<HWND>(lParam);
        break;
    default:
        break;
    }
    if (!IsReflected(message) || !child || !::IsWindow(child)) return false;
    // Counts as handled even when the child ignores it: a subclassed child's DefaultProc then
    // supplies the default answer to the original message.
    result = SendMessageA(child, OCM_BASE + message, wParam, lParam);
    return true;
}

void CenterInWorkArea(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) return;
    const RECT& area = info.rcWork;
    // With a work area from 0 to 1920 and a window 400 wide, x is (1920 - 400) / 2 = 760. Adding
    // area.left keeps it right on monitors that do not start at 0.
    int x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MoveWindowTo(HWND window, int x, int y) {
    // SWP_NOREDRAW also leaves the uncovered part of the parent unpainted, so the caller has to
    // repaint after a visible move.
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

void ResizeWindow(HWND window, int width, int height) {
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

RECT RectInParent(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // The RECT is mapped as two points, from the screen to the parent. Without a parent both
    // handles are null and it stays in screen coordinates.
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace Ui
