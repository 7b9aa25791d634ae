// The pipeline's CRC-32: the reflected table of polynomial 0xEDB88320, register
// started at 0xFFFFFFFF and never complemented at the end, so every value is the
// bitwise complement of the usual CRC-32 ("abc" gives 0xCADBBE3D).
#pragma once

#include <cstdint>

// Continues a running register; null data or length 0 returns it unchanged.
uint32_t Crc32Update(uint32_t reg, const void* data, uint32_t length);
// A fresh register over one buffer.
uint32_t Crc32(const void* data, uint32_t length);
