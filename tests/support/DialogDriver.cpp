/*
 * Finds this process's visible dialogs by enumerating top-level windows, and sends key presses to
 * a chosen window. WaitForDialog and VisibleDialogs share the callback Match and differ in whether
 * it stops at the first hit. Enumeration covers the calling thread's desktop, so a dialog on a
 * PrivateDesktop is found only from a thread that has entered it.
 */
#include "support/DialogDriver.h"

#include <iterator>
#include <string>
#include <vector>

namespace TestSupport {

namespace {

struct Search {
    const char* caption;  // any when null
    bool all = false;     // count them instead of stopping at the first
    HWND found = nullptr;
    int count = 0;
};

// TRUE continues the enumeration and FALSE ends it. With all set, count ends as the total and
// found as the last match.
BOOL CALLBACK Match(HWND window, LPARAM lParam) {
    Search* search = reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    char className[64] = {}, caption[512] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    if (std::string(className) != "#32770" || (search->caption && std::string(search->caption) != caption))
        return TRUE;
    search->found = window;
    ++search->count;
    return search->all ? TRUE : FALSE;
}

}  // namespace

HWND WaitForDialog(const std::string& caption, unsigned timeoutMs) {
    ULONGLONG end = GetTickCount64() + timeoutMs;
    // The look comes before the clock test, so even a zero time-out searches once.
    do {
        Search search{caption.c_str()};
        EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(10);
    } while (GetTickCount64() < end);
    return nullptr;
}

PrivateDesktop::PrivateDesktop() {
    static LONG made = 0;
    // The process id and a counter keep names apart; CreateDesktopA would open an existing desktop
    // of the same name.
    const std::string name =
        "AccTest" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(InterlockedIncrement(&made));
    m_desktop = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
}

PrivateDesktop::~PrivateDesktop() {
    if (m_desktop) CloseDesktop(m_desktop);
}

bool PrivateDesktop::Enter() { return m_desktop && SetThreadDesktop(m_desktop); }

void PrivateDesktop::Run(const std::function<void()>& work) {
    // A new thread owns no windows or hooks, as SetThreadDesktop requires. Work is skipped when
    // entering fails.
    std::thread([&] {
        if (Enter()) work();
    }).join();
}

int VisibleDialogs(const char* caption) {
    Search search{caption, true};
    EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

bool PressKeys(HWND foreground, std::initializer_list<WORD> keys) {
    for (ULONGLONG end = GetTickCount64() + 5000; GetForegroundWindow() != foreground; Sleep(10)) {
        if (GetTickCount64() >= end) return false;
        SetForegroundWindow(foreground);
    }
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        inputs.push_back(down);
    }
    // Ctrl+Tab becomes four inputs: Ctrl down, Tab down, Tab up, Ctrl up.
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *key;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(up);
    }
    return SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

RECT WindowRectIn(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    HWND parent = GetParent(window);
    // GetParent also returns the owner of a popup, so the WS_CHILD style decides whether to
    // convert.
    if (parent && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace TestSupport
