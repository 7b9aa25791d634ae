/*
 * Makes a window that is never shown and passes its messages to the callback of the object that
 * made it. Create registers the class, makes the window and only then stores the object's address
 * in the window's user data, where WindowProc looks it up. Messages sent before that, or after the
 * destructor has cleared the slot, reach no callback.
 */
#include "client/prefetch/HiddenWindow.h"

namespace {
const char kClassName[] = "CWININETHIDDENWINDOWCLASS";

// The first attempt's outcome holds for the process.
bool ClassRegistered() {
    static const bool registered = RegisterModuleClass(kClassName, &CHiddenWindow::WindowProc);
    return registered;
}
}  // namespace

bool RegisterModuleClass(const char* name, WNDPROC procedure) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = name;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

CHiddenWindow::~CHiddenWindow() {
    if (!m_window) return;
    // The owner is being taken apart: no more messages for it.
    SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

bool CHiddenWindow::Create() {
    if (m_window) return true;
    if (!ClassRegistered()) return false;
    m_window = CreateWindowExA(0, kClassName, "", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (!m_window) return false;
    SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

LRESULT CALLBACK CHiddenWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CHiddenWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // CreateWindowExA sends WM_NCCREATE before Create can store the object, and an answer of zero
    // would make the creation fail.
    if (!self) return message == WM_NCCREATE ? TRUE : 0;
    if (self->m_window == window) self->HandleMessage(message, wParam, lParam);
    return 1;
}

void CHiddenWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_callback) m_callback->OnMessage(message, wParam, lParam);
}
