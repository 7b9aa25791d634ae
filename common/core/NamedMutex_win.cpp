#include "common/core/NamedMutex.h"

#include <windows.h>

NamedMutex::NamedMutex(const char* name) : m_handle(CreateMutexA(nullptr, FALSE, name)) {}

NamedMutex::~NamedMutex() {
    if (m_handle) CloseHandle(m_handle);
}

void NamedMutex::Lock() {
    if (m_handle)
        WaitForSingleObject(m_handle, INFINITE);
    else
        m_fallback.lock();
}

void NamedMutex::Unlock() {
    if (m_handle)
        ReleaseMutex(m_handle);
    else
        m_fallback.unlock();
}
