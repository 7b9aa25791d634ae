// Drives a modal dialog from a helper thread: the test thread runs the dialog,
// the helper finds it once it shows, looks at it and closes it.
#pragma once

#include <windows.h>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

namespace TestSupport {

// A shown dialog ("#32770") of this process with the caption; null after timeoutMs.
HWND WaitForDialog(const std::string& caption, unsigned timeoutMs = 10000);

// How many shown dialogs of this process have the caption (any caption when null).
int VisibleDialogs(const char* caption);

// Runs work on its own thread from construction; joined on destruction.
class DialogDriver {
public:
    explicit DialogDriver(std::function<void()> work) : m_thread(std::move(work)) {}
    ~DialogDriver() { m_thread.join(); }
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

private:
    std::thread m_thread;
};

// A desktop of the test's own. Each desktop has its own foreground window and input:
// windows made there and keys pressed there meet no window of another program of the
// prefix (the other tests running meanwhile).
class PrivateDesktop {
public:
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // Runs work on a new thread that is on the desktop; returns when the work has ended.
    void Run(const std::function<void()>& work);
    // Puts the calling thread on the desktop; it must own no window or hook yet.
    bool Enter();

private:
    HDESK m_desktop;
};

// Real key presses through the system's input: the keys go down in order and come up
// in reverse ({VK_CONTROL, VK_TAB} is Ctrl+Tab), to the focus window of the foreground
// window, which is made the given window first. False when the window did not come
// to the front or the input was refused.
bool PressKeys(HWND foreground, std::initializer_list<WORD> keys);

// A window's rectangle in its parent's client coordinates (screen coordinates for a top-level one).
RECT WindowRectIn(HWND window);

}  // namespace TestSupport
