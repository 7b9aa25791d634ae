#include "ui/win/MessageFilter.h"

#include <utility>

namespace Ui {

namespace {

thread_local MessageFilterHook* t_hook = nullptr;  // the newest of the thread
thread_local bool t_passingOn = false;             // a message goes on down the thread's hook chain

// The dialog calls hand the message on as a copy (IsDialogMessageA as its wide form).
bool SameMessage(const MSG& a, const MSG& b) {
    return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam &&
           a.time == b.time && a.pt.x == b.pt.x && a.pt.y == b.pt.y;
}

}  // namespace

MessageFilterHook::MessageFilterHook(std::function<bool(MSG*)> filter)
    : m_filter(std::move(filter)), m_previous(t_hook) {
    m_hook = SetWindowsHookExA(WH_MSGFILTER, &MessageFilterHook::HookProc, nullptr, GetCurrentThreadId());
    t_hook = this;
}

MessageFilterHook::~MessageFilterHook() {
    if (m_hook) UnhookWindowsHookEx(m_hook);
    t_hook = m_previous;
}

bool MessageFilterHook::Filter(MSG* message) {
    if (!m_filter || (m_filtering && SameMessage(*m_filtering, *message))) return false;
    const MSG* outer = m_filtering;
    const MSG copy = *message;
    m_filtering = &copy;
    const bool taken = m_filter(message);
    m_filtering = outer;
    return taken;
}

LRESULT CALLBACK MessageFilterHook::HookProc(int code, WPARAM wParam, LPARAM lParam) {
    // Only the dialog manager's loops: menus track their own keys. With two hooks on
    // the thread the message comes here twice; the filter sees it once.
    if (code != MSGF_DIALOGBOX || !t_hook || t_passingOn) return CallNextHookEx(nullptr, code, wParam, lParam);
    if (t_hook->Filter(reinterpret_cast<MSG*>(lParam))) return 1;
    t_passingOn = true;
    const LRESULT result = CallNextHookEx(nullptr, code, wParam, lParam);
    t_passingOn = false;
    return result;
}

}  // namespace Ui
