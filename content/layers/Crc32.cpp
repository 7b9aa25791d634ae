#include "content/layers/Crc32.h"

#include <zlib.h>

// zlib's CRC-32 complements its register on the way in and out; ours keeps the
// register itself, so the two differ by a complement at each end.
uint32_t Crc32Update(uint32_t reg, const void* data, uint32_t length) {
    if (!data || length == 0) return reg;
    return ~uint32_t(crc32(~uLong(reg) & 0xFFFFFFFFu, static_cast<const Bytef*>(data), uInt(length)));
}

uint32_t Crc32(const void* data, uint32_t length) { return Crc32Update(0xFFFFFFFFu, data, length); }
