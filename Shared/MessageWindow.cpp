/*
 * Gives an object its own hidden window and routes that window's messages to its HandleMessage.
 * Windows share one window procedure, which finds the object through a table keyed by handle; a
 * second table counts the users of each class name, so the class is registered for the first and
 * unregistered after the last. Neither table has a lock, so calls must not overlap between
 * threads.
 */
#include "Shared/MessageWindow.h"

#include <map>

#include "Shared/Sys/SystemCalls.h"

namespace {

std::map<std::string, int>& ClassTable() {
    static std::map<std::string, int> table;
    return table;
}

std::map<HWND, MessageWindow*>& WindowTable() {
    static std::map<HWND, MessageWindow*> table;
    return table;
}

// Messages sent while the window is being created arrive before it is mapped: 1 lets creation go on.
LRESULT CALLBACK SharedWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto found = WindowTable().find(window);
    // WM_NCCREATE needs a nonzero answer and WM_CREATE anything but -1, so 1 satisfies both.
    if (found == WindowTable().end()) return 1;
    return found->second->HandleMessage(message, wParam, lParam);
}

}  // namespace

MessageWindow::~MessageWindow() {
    if (!m_window) return;
    // Unmapped before the window is destroyed, unlike in Destroy: a derived object's part is
    // already gone, so its handler must not be called.
    WindowTable().erase(m_window);
    Win32::DestroyWindow(m_window);
    ReleaseClassUse();
    m_window = nullptr;
}

bool MessageWindow::Create(HINSTANCE instance, const char* className) {
    if (m_window || !className) return false;
    m_instance = instance;
    m_className = className;
    RegisterClassUse();
    HWND window = Win32::CreateWindowExA(0, m_className.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr, m_instance,
                                         nullptr);
    if (!window) {
        // If registration was refused the count is already gone, and this call finds nothing to
        // release.
        ReleaseClassUse();
        return false;
    }
    m_window = window;
    WindowTable()[window] = this;
    return true;
}

BOOL MessageWindow::Destroy() {
    if (!m_window) return FALSE;
    // Mapped until the window is gone: WM_DESTROY and WM_NCDESTROY still reach the handler.
    BOOL result = Win32::DestroyWindow(m_window);
    // Comes after the window is destroyed, because a class cannot be unregistered while a window
    // of it exists.
    ReleaseClassUse();
    WindowTable().erase(m_window);
    m_window = nullptr;
    return result;
}

void MessageWindow::RegisterClassUse() {
    auto& table = ClassTable();
    auto found = table.find(m_className);
    if (found != table.end()) {
        ++found->second;
        return;
    }
    table[m_className] = 1;
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SharedWindowProc;
    wc.hInstance = m_instance;
    wc.lpszClassName = m_className.c_str();
    // A refused registration shows as the window creation that follows failing.
    if (!Win32::RegisterClassExA(&wc)) ReleaseClassUse();
}

void MessageWindow::ReleaseClassUse() {
    auto& table = ClassTable();
    auto found = table.find(m_className);
    if (found == table.end()) return;
    // Two windows of one class count 2; the first release leaves 1 and keeps the class, the second
    // reaches 0 and unregisters it.
    if (--found->second < 1) {
        table.erase(found);
        Win32::UnregisterClassA(m_className.c_str(), m_instance);
    }
}

int MessageWindow::ClassUseCount(const std::string& className) {
    // Looked up with find, because operator[] would insert a 0 entry that RegisterClassUse would
    // take for a registered class.
    auto found = ClassTable().find(className);
    return found == ClassTable().end() ? 0 : found->second;
}

MessageWindow* MessageWindow::FromHandle(HWND window) {
    auto found = WindowTable().find(window);
    return found == WindowTable().end() ? nullptr : found->second;
}
