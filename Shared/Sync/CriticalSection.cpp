/*
 * Keeps a CRITICAL_SECTION in the object's own bytes and forwards each lock operation through the
 * system-call table.
 */
#include <new>

#include "Shared/Sync/Lockable.h"
#include "Shared/Sys/SystemCalls.h"

namespace Sync {

static_assert(sizeof(CRITICAL_SECTION) <= 40, "CriticalSection storage too small");

static CRITICAL_SECTION* Section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

// Placement new starts the structure's lifetime in m_section without allocating; later calls reach
// it through Section().
CriticalSection::CriticalSection() { Win32::InitializeCriticalSection(new (m_section) CRITICAL_SECTION); }
CriticalSection::~CriticalSection() { Win32::DeleteCriticalSection(Section(m_section)); }
void CriticalSection::Lock() { Win32::EnterCriticalSection(Section(m_section)); }
void CriticalSection::Unlock() { Win32::LeaveCriticalSection(Section(m_section)); }

}  // namespace Sync
