#include "common/core/NamedMutex.h"

// The native build runs one process: the in-process lock is the whole mutex.
NamedMutex::NamedMutex(const char*) {}

NamedMutex::~NamedMutex() {}

void NamedMutex::Lock() { m_local.lock(); }

void NamedMutex::Unlock() { m_local.unlock(); }
