// A mutex by name, for the engine's process-wide tables. On Windows it is the
// foundation's Win32Mutex (a named one excludes across processes; re-entrant for
// its owner); the native build runs one process and uses an in-process lock.
#pragma once

#include <mutex>

class NamedMutex {
public:
    explicit NamedMutex(const char* name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits without a time limit; each Lock needs one Unlock.
    void Lock();
    void Unlock();

private:
    [[maybe_unused]] void* m_system = nullptr;  // the Win32Mutex on Windows
    std::recursive_mutex m_local;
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
