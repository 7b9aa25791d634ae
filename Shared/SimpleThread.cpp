/*
 * Runs work on a thread of its own and controls its start, stop and join. Start passes the object
 * to InternalThreadProc, which calls the derived Process with the stored argument. Join leaves the
 * actual waiting to the virtual Wait, which either blocks or keeps window messages moving. The
 * one-shot and periodic classes sleep on an event, so Stop wakes them early. Their settings are
 * written before the thread starts and left alone while it runs.
 */
#include "Shared/SimpleThread.h"

#include <exception>

#include "Shared/Ex/Exception.h"
#include "Shared/Sys/SystemCalls.h"

SimpleThreadBase::~SimpleThreadBase() {
    if (m_thread) Win32::CloseHandle(m_thread);
}

bool SimpleThreadBase::Start(void* arg) {
    if (IsRunning()) return true;
    if (m_thread) {   // an earlier thread that ended without a join
        Win32::CloseHandle(m_thread);
        m_thread = nullptr;
    }
    // Set before the thread is created, because the new thread may read it at once.
    m_arg = arg;
    unsigned id = 0;
    m_thread = reinterpret_cast<void*>(Crt::BeginThreadEx(nullptr, 0, &InternalThreadProc, this, 0, &id));
    m_threadId = id;
    m_lastError = Win32::GetLastError();
    return m_thread != nullptr;
}

bool SimpleThreadBase::IsRunning() const {
    // Not the exit code: a thread may well end with 259 (STILL_ACTIVE).
    return m_thread && Win32::WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT;
}

uint32_t SimpleThreadBase::Join(uint32_t timeoutMs) {
    // A thread waiting for its own handle would never return. For a thread that has already ended
    // the handle stays, and the next Start or the destructor closes it.
    if (!IsRunning() || GetCurrentThreadId() == m_threadId) return 0;
    uint32_t result = Wait(m_thread, timeoutMs);
    if (result == kWaitFailed) {
        m_lastError = Win32::GetLastError();
        return m_lastError;
    }
    if (result == kWaitTimeout) {
        m_lastError = kWaitTimeout;
        return kWaitTimeout;
    }
    // Reached for any wait result other than the two above, so the 0 from SimpleThread::Wait and
    // the 1 from SimpleMsgThread::Wait both count as ended.
    Win32::CloseHandle(m_thread);
    m_thread = nullptr;
    return 0;
}

unsigned __stdcall SimpleThreadBase::InternalThreadProc(void* object) {
    SimpleThreadBase* self = static_cast<SimpleThreadBase*>(object);
    try {
        return self->Process(self->m_arg);
    } catch (Ex::Exception& e) {
        // Logged here, before it leaves the thread: what follows may end the process.
        e.LogNoThrow("SimpleThreadBase::InternalThreadProc");
        throw;
    } catch (std::exception& e) {
        // A standard exception leaves the thread as an Ex::StlException carrying its what() text.
        Ex::StlException wrapped(e.what(), nullptr);
        wrapped.LogNoThrow("SimpleThreadBase::InternalThreadProc");
        throw wrapped;
    }
}

uint32_t SimpleThread::Wait(void* thread, uint32_t timeoutMs) { return Win32::WaitForSingleObject(thread, timeoutMs); }

uint32_t SimpleMsgThread::Wait(void* thread, uint32_t timeoutMs) {
    HANDLE handle = thread;
    bool quit = false;
    uint32_t result = 0;
    // A fixed end time keeps messages from stretching the wait: with a timeout of 1000 ms and a
    // message handled at 300 ms, the next wait lasts at most 700 ms.
    ULONGLONG deadline = timeoutMs == kInfinite ? 0 : GetTickCount64() + timeoutMs;
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs != kInfinite) {
            ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : DWORD(deadline - now);
        }
        DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, wait, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            result = 1;
            break;
        }
        if (r == WAIT_TIMEOUT) {
            result = kWaitTimeout;
            break;
        }
        // With one handle, WAIT_OBJECT_0 + 1 means that message input has arrived; anything else
        // left at this point ends the wait.
        if (r != WAIT_OBJECT_0 + 1) {
            result = 0;
            break;
        }
        bool ended = false;
        MSG msg;
        // The first peek leaves the message queued to learn its window's character set. It is then
        // removed and dispatched with the matching A or W calls, so character messages reach the
        // window in the form it expects.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            bool unicode = msg.hwnd && IsWindowUnicode(msg.hwnd);
            BOOL taken = unicode ? PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) : PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
            if (taken) {
                if (msg.message == WM_QUIT) {
                    OutputDebugStringA("Setting ourselves into the QUIT mode");
                    quit = true;
                } else {
                    TranslateMessage(&msg);
                    if (unicode)
                        DispatchMessageW(&msg);
                    else
                        DispatchMessageA(&msg);
                }
            }
            // Checked after each message, so a steady stream of them cannot hide the end of the
            // thread.
            if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) {
                ended = true;
                break;
            }
        }
        if (ended) {
            result = 1;
            break;
        }
    }
    if (quit) {
        // Reposted only after the loop; posted inside, it would be picked up again by the next
        // peek.
        OutputDebugStringA("Reposting the WM_QUIT message....");
        PostQuitMessage(0);
    }
    return result;
}

OneTimeThread::OneTimeThread() : m_stopEvent(Win32::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

OneTimeThread::~OneTimeThread() {
    // The order matters: Stop cuts the delay short, Join waits until Process has returned, and
    // only then may the event it waits on be closed.
    Stop();
    Join();
    if (m_stopEvent) Win32::CloseHandle(m_stopEvent);
}

bool OneTimeThread::Start(uint32_t delayMs, Callback callback, void* arg) {
    if (IsRunning()) return true;   // the running thread reads delay and callback: leave them alone
    m_delay = delayMs;
    m_callback = callback;
    return SimpleThreadBase::Start(arg);
}

uint32_t OneTimeThread::Process(void* arg) {
    // Only a full timeout runs the callback; a set event or a failed wait skips it.
    if (Win32::WaitForSingleObject(m_stopEvent, m_delay) == WAIT_TIMEOUT && m_callback) m_callback(arg);
    return 0;
}

void OneTimeThread::Stop() { Win32::SetEvent(m_stopEvent); }

IntervalThread::IntervalThread() : m_stopEvent(Win32::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

IntervalThread::~IntervalThread() {
    Stop();
    Join();
    if (m_stopEvent) Win32::CloseHandle(m_stopEvent);
}

bool IntervalThread::Start(uint32_t intervalMs) {
    if (IsRunning()) return true;
    m_interval = intervalMs;
    return SimpleThreadBase::Start(nullptr);
}

uint32_t IntervalThread::Process(void*) {
    OnStart();
    for (;;) {
        // Anything but a timeout counts as stopping, so a failed wait ends the loop instead of
        // spinning. A Stop during OnInterval stays recorded in the event and ends the next wait at
        // once. The interval runs between calls: 1000 ms with 200 ms of work gives a period of
        // about 1200 ms.
        bool stopping = Win32::WaitForSingleObject(m_stopEvent, m_interval) != WAIT_TIMEOUT;
        OnInterval(stopping);
        if (stopping) break;
    }
    return 0;
}

void IntervalThread::Stop() { Win32::SetEvent(m_stopEvent); }
