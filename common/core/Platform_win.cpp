/*
 * Implements the platform services with direct Win32 calls. Both kinds of block are VirtualAlloc
 * mappings of their own, so releasing one returns its memory to the system at once.
 */
#include "common/core/Platform.h"

#include <windows.h>

namespace Platform {

// VirtualAlloc hands out whole allocation-granularity units (64 KB), so the block is aligned.
void* AllocateAlignedPages(uint32_t size) {
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void ReleaseAlignedPages(void* block) {
    // MEM_RELEASE requires size 0 and the base address VirtualAlloc returned; it frees the whole
    // reservation.
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

void* AllocateBlock(size_t size) { return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void ReleaseBlock(void* block) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

uint32_t ProcessId() { return GetCurrentProcessId(); }
uint32_t ThreadId() { return GetCurrentThreadId(); }
uint64_t MillisecondsSinceStart() { return GetTickCount64(); }

bool LocalTime(time_t t, struct tm* out) { return localtime_s(out, &t) == 0; }

}  // namespace Platform
