/*
 * Converts property text to numbers and back without shared state; PropertyInt32 and
 * PropertyUInt32 narrow what ParsePropertyInteger has read.
 */
#include "framework/PropertyValues.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

int64_t ParsePropertyInteger(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; *text >= '0' && *text <= '9'; ++text) {
        unsigned digit = unsigned(*text - '0');
        // Tested before multiplying, so the sum cannot pass the limit. With limit
        // 9223372036854775807 and magnitude 922337203685477580, a 7 is taken because (limit - 7) /
        // 10 equals that magnitude, while an 8 gives one less and saturates.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    // INT64_MIN is returned directly because its magnitude does not fit int64_t.
    if (negative) return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(magnitude);
    return int64_t(magnitude);
}

int32_t PropertyInt32(int64_t read) { return read > INT32_MAX ? INT32_MAX : read < INT32_MIN ? INT32_MIN : int32_t(read); }

uint32_t PropertyUInt32(int64_t read) {
    // A reading of -1 becomes 4294967295, and -5000000000 is held at INT32_MIN, giving 2147483648.
    return read > int64_t(UINT32_MAX) ? UINT32_MAX : read < INT32_MIN ? uint32_t(INT32_MIN) : uint32_t(read);
}

double ParsePropertyDouble(const char* text) { return strtod(text, nullptr); }

std::string IntegerPropertyText(int64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    return text;
}

std::string DoublePropertyText(double value) {
    char text[64];
    snprintf(text, sizeof text, "%g", value);
    return text;
}
