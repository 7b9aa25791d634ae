// 32-bit XOR checksums with which the executive, the configuration check and the
// dialer IPC check files, window titles and records. Portable: no <windows.h>.
#pragma once

#include <cstdint>

// XOR of the buffer read as successive 32-bit little-endian words; a last 1 to 3
// bytes fill the low-order bytes of a zeroed word. 0 for a null buffer or length 0.
uint32_t XorChecksum(const void* buffer, uint32_t length);

// XorChecksum of a whole file into *out. False when the file cannot be opened or
// read to the size the file system reports, or when that size is 0. Reads in
// bounded blocks, so any size of file is checked in little memory.
bool FileXorChecksum(const char* path, uint32_t* out);
