/*
 * Finds the third slash, checksums part of the URL and joins prefix and checksum into a new
 * TransientString that the caller owns.
 */
#include "content/layers/CacheEntryUrl.h"

#include <cstdio>
#include <cstring>

#include "common/core/TransientMemory.h"
#include "content/layers/Crc32.h"

char* MakeCacheEntryUrl(const char* url, int length) {
    if (!url || length < 0) return nullptr;
    int third = -1;
    for (int i = 0, slashes = 0; i < length; ++i)
        if (url[i] == '/' && ++slashes == 3) {
            third = i;
            break;
        }
    int summed = length;
    if (third >= 0)
        for (int i = third + 1; i < length; ++i)
            if (url[i] == '?') {
                summed = i;
                break;
            }
    char tail[16];
    int tailLength = snprintf(tail, sizeof tail, "%x.ext", Crc32(url, uint32_t(summed)));
    int prefix = third + 1;
    char* result = TransientString::Allocate(prefix + tailLength);
    if (!result) return nullptr;
    memcpy(result, url, size_t(prefix));
    memcpy(result + prefix, tail, size_t(tailLength) + 1);
    return result;
}
