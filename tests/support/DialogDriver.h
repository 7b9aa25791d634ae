// Drives a modal dialog from a helper thread: the test thread runs the dialog,
// the helper finds it once it shows, looks at it and closes it.
#pragma once

#include <windows.h>
#include <functional>
#include <string>
#include <thread>

namespace TestSupport {

// A shown dialog ("#32770") of this process with the caption; null after timeoutMs.
HWND WaitForDialog(const std::string& caption, unsigned timeoutMs = 10000);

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

// A window's rectangle in its parent's client coordinates (screen coordinates for a top-level one).
RECT WindowRectIn(HWND window);

}  // namespace TestSupport
