// Worker thread classes. A SimpleThreadBase object owns its thread's handle,
// runs the derived class's Process on its own entry, logs what escapes it, and
// offers a join whose wait the derived class chooses. Light: no <windows.h>.
//
// A class that implements Process (or OnStart/OnInterval) stops and joins its
// thread in its own destructor: by the time a base destructor runs, the
// derived part the thread calls into is gone.
#pragma once

#include <cstdint>

class SimpleThreadBase {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr uint32_t kWaitTimeout = 258;      // WAIT_TIMEOUT
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;  // WAIT_FAILED

    SimpleThreadBase() = default;
    virtual ~SimpleThreadBase();
    SimpleThreadBase(const SimpleThreadBase&) = delete;
    SimpleThreadBase& operator=(const SimpleThreadBase&) = delete;

    // The thread's work; its result is the thread's exit code.
    virtual uint32_t Process(void* arg) = 0;
    // Asks the thread to end; callable from any thread.
    virtual void Stop() = 0;
    // Waits for the thread handle at most timeoutMs; the system's wait result
    // (kWaitTimeout when the time ran out, kWaitFailed when the wait failed).
    virtual uint32_t Wait(void* thread, uint32_t timeoutMs) = 0;

    // Starts the thread unless it runs already (then nothing changes). True when a thread is held.
    bool Start(void* arg = nullptr);
    // True while the thread has not ended.
    bool IsRunning() const;
    // Waits for the thread to end and lets its handle go. 0 at once when it does not run or when
    // the caller is the thread itself; a failed wait keeps the handle and returns the system error,
    // a wait that ran out of time keeps the handle and returns kWaitTimeout.
    uint32_t Join(uint32_t timeoutMs = kInfinite);

    uint32_t GetThreadId() const { return m_threadId; }
    void* GetHandle() const { return m_thread; }
    uint32_t GetLastErrorCode() const { return m_lastError; }

protected:
    // Runs Process; an exception that leaves it is logged with the context
    // "SimpleThreadBase::InternalThreadProc" and passed on out of the thread.
    static unsigned __stdcall InternalThreadProc(void* object);

    uint32_t m_threadId = 0;
    void* m_thread = nullptr;
    void* m_arg = nullptr;
    uint32_t m_lastError = 0;
};

// Join blocks on the thread handle.
class SimpleThread : public SimpleThreadBase {
public:
    uint32_t Wait(void* thread, uint32_t timeoutMs) override;
};

// Join keeps dispatching the joining thread's window messages; a WM_QUIT seen
// meanwhile is not dispatched but posted again (exit code 0) when the wait ends.
// Wait returns 1 when the thread ended, 0 when the wait failed.
class SimpleMsgThread : public SimpleThreadBase {
public:
    uint32_t Wait(void* thread, uint32_t timeoutMs) override;
};

// Runs one delayed callback unless stopped first.
class OneTimeThread : public SimpleThread {
public:
    typedef void (*Callback)(void* arg);

    OneTimeThread();
    ~OneTimeThread() override;

    // Stores delay and callback and starts; a running thread keeps what it has.
    bool Start(uint32_t delayMs, Callback callback, void* arg);
    uint32_t Process(void* arg) override;
    void Stop() override;

private:
    void* m_stopEvent;
    uint32_t m_delay = 0;
    Callback m_callback = nullptr;
};

// Calls OnInterval(false) once per period until stopped, then OnInterval(true) once.
class IntervalThread : public SimpleThread {
public:
    IntervalThread();
    ~IntervalThread() override;

    // Stores the interval and starts; a running thread keeps its interval.
    bool Start(uint32_t intervalMs);
    uint32_t Process(void* arg) override;
    void Stop() override;

    virtual void OnStart() = 0;
    virtual void OnInterval(bool stopping) = 0;

private:
    void* m_stopEvent;
    uint32_t m_interval = kInfinite;
};
