/*
 * Holds a heap-allocated Win32Mutex for the object's whole life; if its allocation fails, Lock and
 * Unlock both use m_local instead, so they stay paired.
 */
#include "common/core/NamedMutex.h"

#include <new>

#include "Shared/Sync/Win32Mutex.h"

NamedMutex::NamedMutex(const char* name) : m_system(new (std::nothrow) Win32Mutex(name)) {}

NamedMutex::~NamedMutex() { delete static_cast<Win32Mutex*>(m_system); }

void NamedMutex::Lock() {
    if (m_system)
        static_cast<Win32Mutex*>(m_system)->Lock();
    else
        m_local.lock();
}

void NamedMutex::Unlock() {
    if (m_system)
        static_cast<Win32Mutex*>(m_system)->Unlock();
    else
        m_local.unlock();
}
