/*
 * Runs a thread that waits for either the watched process to end or the stop event, and posts the
 * message only in the first case. Start ends a running watch before it changes the stored targets,
 * which the thread reads without a lock. Stop only signals; Join waits for the thread.
 */
#include "framework/ProcessMonitor.h"

ProcessMonitor::ProcessMonitor() : m_stopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

ProcessMonitor::~ProcessMonitor() {
    Stop();
    Join();
    // The thread waits on this handle, so it is closed only after Join.
    if (m_stopEvent) CloseHandle(m_stopEvent);
}

bool ProcessMonitor::Start(HANDLE process, UINT message, HWND window, DWORD threadId) {
    if (IsRunning()) {
        Stop();
        Join();
    }
    if (process) m_process = process;
    if (message) m_message = message;
    if (window) m_window = window;
    if (threadId) m_threadId = threadId;
    if (!m_stopEvent || !m_process || !m_message || (!m_window && !m_threadId)) return false;
    ResetEvent(m_stopEvent);
    return SimpleThreadBase::Start();
}

void ProcessMonitor::Stop() {
    if (m_stopEvent) SetEvent(m_stopEvent);
}

uint32_t ProcessMonitor::Process(void*) {
    HANDLE handles[2] = {m_process, m_stopEvent};
    // If both handles are signaled, the lower index wins, so a process that has ended is still
    // reported during a stop.
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
    if (m_threadId) PostThreadMessageA(m_threadId, m_message, 0, 0);
    if (m_window) PostMessageA(m_window, m_message, 0, 0);
    return 0;
}
