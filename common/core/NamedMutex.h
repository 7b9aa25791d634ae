// A mutex by name. On Windows a system mutex (a named one excludes across processes),
// with the shape of the foundation's Win32Mutex; in the native build an in-process lock.
#pragma once

#include <mutex>

class NamedMutex {
public:
    explicit NamedMutex(const char* name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // False when the system refused the mutex and a process-local lock serves instead.
    bool IsSystemMutex() const { return m_handle != nullptr; }
    // Waits without a time limit; a mutex abandoned by its owner counts as taken.
    // Re-entrant for the owning thread, like the system's mutex.
    void Lock();
    void Unlock();

private:
    void* m_handle = nullptr;
    std::recursive_mutex m_fallback;
};

class NamedMutexLock {
public:
    explicit NamedMutexLock(NamedMutex* mutex) : m_mutex(mutex) {
        if (m_mutex) m_mutex->Lock();
    }
    ~NamedMutexLock() {
        if (m_mutex) m_mutex->Unlock();
    }
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;

private:
    NamedMutex* m_mutex;
};
