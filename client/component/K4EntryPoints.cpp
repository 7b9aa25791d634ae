/*
 * Free functions keep process-wide state that other client code reads back later. The mode flag,
 * window callback and proxy resetter are separate atomics, so a setter and a reader may run on
 * different threads without a lock. The credentials are two strings that belong together, so one
 * mutex guards them as a pair.
 */
#include "client/component/K4EntryPoints.h"

#include <atomic>

#include "client/component/K4Component.h"
#include "framework/IpcWire.h"

namespace {
std::atomic<bool> g_solvaneMode{false};
std::atomic<SolvaneWindowHandleCallback> g_windowCallback{nullptr};
std::atomic<void (*)()> g_proxyResetter{nullptr};
}  // namespace

void K4ResetBrowserProxy() {
    K4LogLine("K4: Resetting browser proxy.");
    // The pointer is loaded once into a local, so the one tested is the one called even if another
    // thread replaces the resetter in between.
    if (void (*reset)() = g_proxyResetter) reset();
}

void K4SetUsernameAndPassword(const char* userAndPassword) {
    K4LogLine("K4: Setting Username and Password");
    UsernameAndPassword::Instance().Set(userAndPassword);
}

void K4TurnOnSolvaneMode() {
    K4LogLine("K4: Turning on Solvane Mode");
    g_solvaneMode = true;
}

void SetCallbackToGetSolvaneAcceleratorWindowHandle(SolvaneWindowHandleCallback callback) {
    K4LogLine("K4: SetCallbackToGetSolvaneAcceleratorWindowHandle");
    g_windowCallback = callback;
}

bool IsSolvaneMode() { return g_solvaneMode; }
SolvaneWindowHandleCallback GetSolvaneWindowHandleCallback() { return g_windowCallback; }
void SetBrowserProxyResetter(void (*reset)()) { g_proxyResetter = reset; }

UsernameAndPassword& UsernameAndPassword::Instance() {
    static UsernameAndPassword holder;
    return holder;
}

void UsernameAndPassword::Set(const char* text) {
    std::string user, password;
    if (!SplitDialerCredentials(text ? text : "", &user, &password)) return;
    // Both strings change under one hold, so Get cannot pair a new user with an old password.
    Win32MutexLock hold(m_mutex);
    m_user = user;
    m_password = password;
}

void UsernameAndPassword::Get(std::string& user, std::string& password) {
    Win32MutexLock hold(m_mutex);
    user = m_user;
    password = m_password;
}
