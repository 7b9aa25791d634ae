// What the executive calls in the accelerator client during start-up and from the
// dialer IPC handler, and the process-wide flags those calls set.
#pragma once

#include <windows.h>

#include <string>

#include "Shared/Sync/Win32Mutex.h"

typedef void (*SolvaneWindowHandleCallback)(HWND window);

// Logs and restores the browser proxy settings an earlier run left behind.
void K4ResetBrowserProxy();
// Logs and hands "user;password" to the credential holder.
void K4SetUsernameAndPassword(const char* userAndPassword);
// Logs and sets the Solvane-mode flag.
void K4TurnOnSolvaneMode();
// Logs and keeps the callback that receives the Solvane accelerator window.
void SetCallbackToGetSolvaneAcceleratorWindowHandle(SolvaneWindowHandleCallback callback);

bool IsSolvaneMode();
SolvaneWindowHandleCallback GetSolvaneWindowHandleCallback();
// The restore of the browser proxy code, wired in by the program; nothing until then.
void SetBrowserProxyResetter(void (*reset)());

// The log-in data the dialer hands over, read by the Solvane manager. Guarded by the
// named mutex "_UsernameAndPassword_", shared with the executive's thread.
class UsernameAndPassword {
public:
    static UsernameAndPassword& Instance();
    // "user;password"; a text without ";" changes nothing; null counts as empty.
    void Set(const char* text);
    void Get(std::string& user, std::string& password);

private:
    UsernameAndPassword() : m_mutex("_UsernameAndPassword_") {}
    std::string m_user;
    std::string m_password;
    Win32Mutex m_mutex;
};
