// What the tray asked of the Shell's notification icons, and running the test
// thread's messages with a time-out, for the tests of the tray and the UI manager.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "ui/TrayIcon.h"

namespace UiTest {

// One call of Shell_NotifyIcon as the tray made it.
struct ShellCall {
    DWORD message;
    UINT flags;
    HICON icon;
    UINT callback;
    std::string tip;
    DWORD size;
    UINT id;
};

// Put in as Ui::Shell(); answers with accepts.
struct RecordingShell {
    std::vector<ShellCall> calls;
    bool accepts = true;

    static RecordingShell& Instance() {
        static RecordingShell shell;
        return shell;
    }
    static BOOL Notify(DWORD message, NOTIFYICONDATAA* data) {
        Instance().calls.push_back({message, data->uFlags, data->hIcon, data->uCallbackMessage,
                                    (data->uFlags & NIF_TIP) ? data->szTip : "", data->cbSize, data->uID});
        return Instance().accepts;
    }
    // Installs a fresh recorder and gives it.
    static RecordingShell& Use() {
        Instance() = RecordingShell();
        Ui::Shell().notify = &Notify;
        return Instance();
    }
    // How many calls were of the message.
    size_t Count(DWORD message) const {
        size_t n = 0;
        for (const ShellCall& call : calls) n += call.message == message ? 1 : 0;
        return n;
    }
};

// Runs the thread's messages until done() holds or the time is up; done()'s last answer.
template <typename Done>
bool PumpUntil(Done done, unsigned timeoutMs = 3000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs - spent, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return true;
}

// Every message queued for the thread handled (a posted marker comes back last).
inline void Drain(HWND window) {
    bool back = false;
    static UINT marker = RegisterWindowMessageA("UiTestDrainMarker");
    PostMessageA(window, marker, 0, 0);
    PumpUntil([&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == marker) back = true;
            DispatchMessageA(&msg);
        }
        return back;
    });
}

}  // namespace UiTest
