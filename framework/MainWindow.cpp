/*
 * Creates the main window and turns its messages into calls on the executive. The executive's
 * pointer travels through the creation parameters into the window's user data, where each later
 * message finds it. Events and server texts are checked with the executive before use, and a
 * one-shot timer bounds the shutdown.
 */
#include "framework/MainWindow.h"

#include <string>

#include "framework/Executive.h"

namespace {

const char* const kClassName = "CK4Window";
const UINT_PTR kShutdownTimer = 1;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // The message then goes on to the default handling below, whose result lets creation
        // proceed.
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* executive = reinterpret_cast<CK4Executive*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE, when no pointer is stored yet.
    if (!executive) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case kMsgBroadcastEvent:
        // Another process may post this too: only the events this one posted are relayed.
        if (executive->TakePostedEvent(intptr_t(lParam))) executive->BroadcastFromKernel(uint32_t(lParam));
        return 0;
    case kMsgLauncherGone:
        executive->RequestShutdown();
        return 0;
    case kMsgEndMessageLoop:
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case kMsgShowServerText: {
        std::string text;
        // wParam is only a number to look up, so an unknown one shows nothing.
        if (executive->TakeServerText(uintptr_t(wParam), &text))
            MessageBoxA(nullptr, text.c_str(), executive->GetProductName(), MB_OK);
        return 0;
    }
    case kMsgShutdownStarted:
        SetTimer(window, kShutdownTimer, executive->GetShutdownBound(), nullptr);
        return 0;
    case WM_TIMER:
        if (wParam != kShutdownTimer) break;
        // Windows timers repeat, so this one is stopped before the overdue call.
        KillTimer(window, kShutdownTimer);
        executive->OnShutdownOverdue();
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND CreateK4Window(CK4Executive* executive, HINSTANCE instance, const std::string& title) {
    WNDCLASSEXA windowClass{};
    // A second window finds the class registered and skips this block.
    if (!GetClassInfoExA(instance, kClassName, &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kClassName;
        if (!RegisterClassExA(&windowClass)) return nullptr;
    }
    int width = GetSystemMetrics(SM_CXSCREEN);
    DWORD style = WS_OVERLAPPEDWINDOW & ~(WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    // On a screen 1920 wide, x is 1540 and the right edge 1910. The executive must outlive the
    // window.
    return CreateWindowExA(0, kClassName, title.c_str(), style, width - 380, 70, 370, 160, nullptr, nullptr, instance,
                           executive);
}
