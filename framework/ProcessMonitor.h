// Watches one process: when it ends, a message goes to a thread or a window.
#pragma once

#include <windows.h>

#include "Shared/SimpleThread.h"

class ProcessMonitor : public SimpleThread {
public:
    ProcessMonitor();
    ~ProcessMonitor() override;

    // Restarts the watch; arguments that are not 0 replace the stored ones. A process,
    // a message and a thread id or a window are needed. True when the thread runs.
    bool Start(HANDLE process, UINT message, HWND window, DWORD threadId);
    void Stop() override;
    uint32_t Process(void* arg) override;

private:
    HANDLE m_stopEvent;
    DWORD m_threadId = 0;
    HWND m_window = nullptr;
    HANDLE m_process = nullptr;
    UINT m_message = 0;
};
