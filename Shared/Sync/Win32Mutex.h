// A system mutex, unnamed or named (a named one excludes across processes),
// and its scoped guard. Re-entrant for the owning thread: each Lock needs one
// Unlock. Light on purpose (no <windows.h>, no exceptions), for engine code.
#pragma once

namespace Sync {
class CriticalSection;
}

class Win32Mutex {
public:
    // Creates the mutex (not owned); an existing name opens the existing mutex.
    // When the system refuses, the failure is logged and the object falls back
    // to a process-local lock, so Lock still excludes this process's threads.
    explicit Win32Mutex(const char* name = nullptr);
    ~Win32Mutex();
    Win32Mutex(const Win32Mutex&) = delete;
    Win32Mutex& operator=(const Win32Mutex&) = delete;

    // Waits without a time limit; a mutex abandoned by its previous owner counts as taken.
    void Lock();
    void Unlock();

    bool IsLocked() const { return m_locked != 0; }
    // False when the system mutex could not be made and the process-local fallback serves.
    bool IsSystemMutex() const { return m_mutex != nullptr; }

private:
    volatile long m_locked = 0;
    void* m_mutex = nullptr;
    Sync::CriticalSection* m_fallback = nullptr;
};

class Win32MutexLock {
public:
    explicit Win32MutexLock(Win32Mutex* mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    explicit Win32MutexLock(Win32Mutex& mutex) : Win32MutexLock(&mutex) {}
    ~Win32MutexLock() { m_mutex->Unlock(); }
    Win32MutexLock(const Win32MutexLock&) = delete;
    Win32MutexLock& operator=(const Win32MutexLock&) = delete;

private:
    Win32Mutex* m_mutex;
};
