#include "support/DialogDriver.h"

namespace TestSupport {

namespace {

struct Search {
    std::string caption;
    HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM lParam) {
    Search* search = reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    char className[64] = {}, caption[512] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    if (std::string(className) == "#32770" && search->caption == caption) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND WaitForDialog(const std::string& caption, unsigned timeoutMs) {
    ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        Search search{caption};
        EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(10);
    } while (GetTickCount64() < end);
    return nullptr;
}

RECT WindowRectIn(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    HWND parent = GetParent(window);
    if (parent && (GetWindowLongA(window, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace TestSupport
