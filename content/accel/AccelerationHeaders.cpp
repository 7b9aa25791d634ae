/*
 * Writes the query lines of a request header and checks the names and records behind them. Both
 * query writers send their pieces through one helper that picks direct or batched writing; the
 * other functions only read their arguments and constant tables.
 */
#include "content/accel/AccelerationHeaders.h"

#include <cstdio>
#include <cstring>

#include "common/core/Stream.h"

namespace {

WriteStatus Put(WriteStream* stream, const char* data, int32_t length, bool direct) {
    int32_t written = 0;
    return direct ? stream->DirectWrite(data, length, false, &written)
                  : stream->BatchWrite(data, length, false, &written);
}

// The worse of two write answers.
WriteStatus Worse(WriteStatus a, WriteStatus b) { return a >= WS_MALFORMED ? a : b; }

// Indexed by the quality setting; the seventh entry is empty.
const char* const kImageOptimizerValues[7] = {"5,4", "10,8", "20,16", "30,32", "50,64", "69,69", ""};

}  // namespace

WriteStatus WriteQueryNewHeader(WriteStream* stream, bool direct) {
    static const char kLine[] = "X-RQ-1.0: Query New\r\n";
    return Put(stream, kLine, int32_t(sizeof kLine - 1), direct);
}

WriteStatus WriteQueryUpdateHeader(WriteStream* stream, const char* key, int32_t keyLength, int64_t number,
                                   bool direct) {
    static const char kPrefix[] = "X-RQ-1.0: Query Update\t";
    char digits[64];
    // The casts keep the low 32 bits and their sign, so 4294967295 prints as -1.
    const int n = snprintf(digits, sizeof digits, "\t%ld\r\n", long(int32_t(uint32_t(uint64_t(number)))));
    // Later pieces are written even after a failure; the first status at or above WS_MALFORMED is
    // the one returned.
    WriteStatus s = Put(stream, kPrefix, int32_t(sizeof kPrefix - 1), direct);
    s = Worse(s, Put(stream, key, keyLength, direct));
    return Worse(s, Put(stream, digits, n, direct));
}

const char* ImageOptimizerValue(uint32_t quality) {
    if (quality >= sizeof kImageOptimizerValues / sizeof kImageOptimizerValues[0]) return nullptr;
    const char* value = kImageOptimizerValues[quality];
    return value[0] ? value : nullptr;
}

bool IsHeaderSafeName(const char* name, int32_t length) {
    if (!name || length < 0) return false;
    for (int32_t i = 0; i < length; ++i) {
        // Unsigned, because with a signed char bytes from 0x80 up would be negative and fail the
        // control test.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool IsWinInetRecord(const char* data, int32_t length) {
    return data && length >= kWinInetRecordTagLength &&
           memcmp(data, kWinInetRecordTag, size_t(kWinInetRecordTagLength)) == 0;
}

bool ReadWinInetRecordLength(const char* data, int32_t length, uint32_t* value) {
    // A record of 16 to 19 bytes can pass the tag check yet lack the full number; *value then
    // stays untouched.
    if (!IsWinInetRecord(data, length) || length < kWinInetRecordMinLength) return false;
    // Assembled bytewise, so host byte order and alignment don't matter: 10 27 00 00 (hex) gives
    // 10000.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data) + kWinInetRecordTagLength;
    *value = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return true;
}
