// The few operating-system services the portable engine core needs, one function
// each. Platform_win.cpp implements them with Win32 calls, Platform_posix.cpp for
// the native build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace Platform {

// A committed, zero-filled block of `size` bytes aligned to `size` (a power of two); null on failure.
void* AllocateAlignedPages(uint32_t size);
void ReleaseAlignedPages(void* block);
// A block of `size` bytes (not initialised) whose memory goes back to the system when it is
// released, as a C heap's arena may not give it back; null on failure.
void* AllocateBlock(size_t size);
void ReleaseBlock(void* block);

uint32_t ProcessId();
uint32_t ThreadId();
// Milliseconds since the system started (wraps only after centuries).
uint64_t MillisecondsSinceStart();
// Local time of t; false when it cannot be converted.
bool LocalTime(time_t t, struct tm* out);

}  // namespace Platform
