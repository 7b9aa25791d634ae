#include "content/layers/Crc32.h"

namespace {

struct Crc32Table {
    uint32_t v[256];
    constexpr Crc32Table() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            v[i] = c;
        }
    }
};

constexpr Crc32Table kTable;

}  // namespace

uint32_t Crc32Update(uint32_t reg, const void* data, uint32_t length) {
    if (!data || length == 0) return reg;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < length; ++i) reg = (reg >> 8) ^ kTable.v[(reg ^ p[i]) & 0xFF];
    return reg;
}

uint32_t Crc32(const void* data, uint32_t length) { return Crc32Update(0xFFFFFFFFu, data, length); }
