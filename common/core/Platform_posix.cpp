/*
 * Implements the platform services with the C heap, POSIX clocks and a raw Linux thread-id call;
 * both kinds of block go back through free.
 */
#include "common/core/Platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Platform {

void* AllocateAlignedPages(uint32_t size) {
    // Size serves as alignment too, so it must be a power of two; aligned_alloc leaves the bytes
    // unset, hence the memset.
    void* block = std::aligned_alloc(size, size);
    if (block) std::memset(block, 0, size);
    return block;
}

void ReleaseAlignedPages(void* block) { std::free(block); }

// Large blocks come from their own mapping here already.
void* AllocateBlock(size_t size) { return std::malloc(size); }

void ReleaseBlock(void* block) { std::free(block); }

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }
uint32_t ThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

uint64_t MillisecondsSinceStart() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 5 s and 250000000 ns give 5000 + 250 = 5250.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

bool LocalTime(time_t t, struct tm* out) { return localtime_r(&t, out) != nullptr; }

}  // namespace Platform
