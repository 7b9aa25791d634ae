// A never-shown window whose messages all go to one callback object; the
// downloader's WinInet notifications are posted to it so that they are
// handled on the thread that made it.
#pragma once

#include <windows.h>

// Registers a window class of this module; a class that exists already counts as registered.
bool RegisterModuleClass(const char* name, WNDPROC procedure);

class IHiddenWindowCallback {
public:
    virtual void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual ~IHiddenWindowCallback() = default;
};

class CHiddenWindow {
public:
    explicit CHiddenWindow(IHiddenWindowCallback* callback) : m_callback(callback) {}
    ~CHiddenWindow();
    CHiddenWindow(const CHiddenWindow&) = delete;
    CHiddenWindow& operator=(const CHiddenWindow&) = delete;

    // False when the class or the window could not be made.
    bool Create();
    HWND GetHandle() const { return m_window; }

    // Hands the window's messages to its object once the object is in the user data.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    IHiddenWindowCallback* m_callback;
};
