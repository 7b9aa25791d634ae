// Copies of C text into fixed buffers: one refuses text that does not fit (a
// cut name or path would name something else), the other keeps what fits.
#pragma once

#include <cstddef>
#include <cstring>

// Copies text and its terminator when they fit in size bytes, zero-filling the
// rest; false, with the buffer untouched, for null text or text too long.
inline bool CopyTextIfFits(char* to, size_t size, const char* from) {
    if (!from || size == 0) return false;
    size_t n = strnlen(from, size);
    if (n >= size) return false;
    memcpy(to, from, n);
    memset(to + n, 0, size - n);
    return true;
}

template <size_t N>
bool CopyTextIfFits(char (&to)[N], const char* from) {
    return CopyTextIfFits(to, N, from);
}

// Copies as much of the text as fits and always terminates (null text gives "").
inline void CopyTextCut(char* to, size_t size, const char* from) {
    if (size == 0) return;
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) memcpy(to, from, n);
    to[n] = '\0';
}

template <size_t N>
void CopyTextCut(char (&to)[N], const char* from) {
    CopyTextCut(to, N, from);
}
