#include "Shared/Sync/Win32Mutex.h"

#include "Shared/Ex/Exception.h"
#include "Shared/Sync/Lockable.h"
#include "Shared/Sys/SystemCalls.h"

Win32Mutex::Win32Mutex(const char* name) {
    m_mutex = Win32::CreateMutexA(nullptr, FALSE, name);
    if (m_mutex) return;
    // A lock that excludes nothing would be worse than one that only excludes
    // this process's threads: keep working with a critical section and say so.
    DWORD error = Win32::GetLastError();
    std::string call = std::string("CreateMutexA(\"") + (name ? name : "") + "\")";
    Win32::Win32Exception(call, error, nullptr).LogNoThrow("Win32Mutex::Win32Mutex");
    m_fallback = new Sync::CriticalSection;
}

Win32Mutex::~Win32Mutex() {
    if (m_mutex) Win32::CloseHandle(m_mutex);
    delete m_fallback;
}

void Win32Mutex::Lock() {
    if (m_mutex)
        Win32::WaitForSingleObject(m_mutex, INFINITE);   // WAIT_ABANDONED also hands us the mutex
    else
        m_fallback->Lock();
    m_locked = 1;
}

void Win32Mutex::Unlock() {
    m_locked = 0;
    if (m_mutex)
        Win32::ReleaseMutex(m_mutex);
    else
        m_fallback->Unlock();
}
