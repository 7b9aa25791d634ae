/*
 * Folds bytes into a 32-bit XOR, each byte shifted to its place within a little-endian word, so
 * the result does not depend on the machine's byte order or the buffer's alignment. The file
 * version feeds blocks through the same XorBytes and joins their sums.
 */
#include "Shared/Xml/XorChecksum.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

// XOR of `length` bytes whose first byte stands at byte `phase` (0 to 3) of a word.
uint32_t XorBytes(const unsigned char* p, size_t length, uint32_t phase) {
    uint32_t sum = 0;
    // Bytes 01 02 03 04 05 give 0x04030201 ^ 0x00000005 = 0x04030204: the fifth byte returns to
    // shift 0.
    for (size_t i = 0; i < length; ++i) sum ^= uint32_t(p[i]) << (8 * ((phase + i) & 3));
    return sum;
}

bool FileSize(const char* path, uint64_t* size) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return false;
#else
    struct stat st;
    if (stat(path, &st) != 0) return false;
#endif
    if (!(st.st_mode & S_IFREG)) return false;
    *size = uint64_t(st.st_size);
    return true;
}

}  // namespace

uint32_t XorChecksum(const void* buffer, uint32_t length) {
    if (!buffer || length == 0) return 0;
    return XorBytes(static_cast<const unsigned char*>(buffer), length, 0);
}

bool FileXorChecksum(const char* path, uint32_t* out) {
    if (!path || !out) return false;
    uint64_t size = 0;
    if (!FileSize(path, &size) || size == 0) return false;
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    const size_t kBlock = 64 * 1024;   // a multiple of 4: every block starts on a word
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlock]);
    uint32_t sum = 0;
    uint64_t done = 0;
    // A failed allocation skips the loop but still reaches fclose.
    bool ok = block != nullptr;
    while (ok && done < size) {
        size_t want = size - done < kBlock ? size_t(size - done) : kBlock;
        size_t got = fread(block.get(), 1, want, file);
        sum ^= XorBytes(block.get(), got, 0);
        done += got;
        if (got < want) ok = false;   // the file ended before its size
    }
    fclose(file);
    // *out is written only after the whole file was read.
    if (!ok) return false;
    *out = sum;
    return true;
}
