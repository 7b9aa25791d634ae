// Byte-range helpers of the HTTP grammar: ASCII only, never the C locale.
#pragma once

#include <cstdint>
#include <cstring>

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsControlByte(uint8_t c) { return c < 0x20 || c == 0x7F; }
inline bool HasControlByte(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (IsControlByte(static_cast<uint8_t>(text[i]))) return true;
    return false;
}
// The characters of an HTTP token (a header name, a method).
inline bool IsTokenChar(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}
inline uint8_t AsciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Equal lengths and equal bytes, ASCII letters compared without case.
inline bool EqualsNoCase(const void* a, uint32_t aLength, const char* b, uint32_t bLength) {
    if (aLength != bLength) return false;
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    for (uint32_t i = 0; i < aLength; ++i)
        if (AsciiLower(x[i]) != AsciiLower(y[i])) return false;
    return true;
}

inline bool EqualsNoCase(const void* a, uint32_t aLength, const char* literal) {
    return EqualsNoCase(a, aLength, literal, static_cast<uint32_t>(strlen(literal)));
}

// End of the first header block: the smaller of (first CR LF CR LF + 4) and
// (first LF LF + 2); -1 when neither is in the range.
inline int FindHeaderBlockEnd(const uint8_t* data, int length) {
    int i = 0;
    while (i < length) {
        const void* found = memchr(data + i, '\n', static_cast<size_t>(length - i));
        if (!found) return -1;
        i = static_cast<int>(static_cast<const uint8_t*>(found) - data);
        if (i + 1 < length && data[i + 1] == '\n') return i + 2;
        if (i >= 1 && data[i - 1] == '\r' && i + 2 < length && data[i + 1] == '\r' && data[i + 2] == '\n')
            return i + 3;
        ++i;
    }
    return -1;
}

// Index just past the first LF, or -1.
inline int FindLineEnd(const uint8_t* data, int length) {
    if (length <= 0) return -1;
    const void* found = memchr(data, '\n', static_cast<size_t>(length));
    return found ? static_cast<int>(static_cast<const uint8_t*>(found) - data) + 1 : -1;
}
