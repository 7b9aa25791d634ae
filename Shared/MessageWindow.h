// A hidden window of an object's own: other threads and the system reach the
// object by window messages, and every message for the window goes to the
// object's HandleMessage. No default window procedure runs for it.
//
// Two process-wide tables (use count per class name, owner per window handle)
// carry no lock: message windows are created, served and destroyed on the one
// thread that runs their message loop.
#pragma once

#include <windows.h>
#include <string>

class MessageWindow {
public:
    MessageWindow() = default;
    // Owners call Destroy first; a window still held here is unmapped and destroyed,
    // so no message can reach a deleted object.
    virtual ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Registers the class on its first use and creates the hidden window. False when the
    // system refuses the window (the class use is given back) or a window is already held.
    bool Create(HINSTANCE instance, const char* className);
    // Destroys the window, gives back the class use and unmaps the handle; the system's
    // result of destroying it. FALSE, with nothing given back, when no window is held.
    BOOL Destroy();

    // Answers every message of the window; the result is the window procedure's.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    HWND GetWindow() const { return m_window; }
    HINSTANCE GetInstance() const { return m_instance; }
    const std::string& GetWindowClassName() const { return m_className; }

    // How many live objects use the class name (0 when none).
    static int ClassUseCount(const std::string& className);
    // The object that owns the window handle; null when none does.
    static MessageWindow* FromHandle(HWND window);

private:
    void RegisterClassUse();
    void ReleaseClassUse();

    HINSTANCE m_instance = nullptr;
    HWND m_window = nullptr;
    std::string m_className;
};
