// Stand-in for the engine core's LinearBuffer and TransientString until they land;
// only the calls the object store makes, with the same names and meanings.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Contiguous growable bytes from malloc. When the first allocation is skipped or fails, the
// capacity is 0 and the first Extend allocates through realloc on null.
class LinearBuffer {
public:
    explicit LinearBuffer(int32_t capacity) : m_data(capacity > 0 ? static_cast<char*>(malloc(capacity)) : nullptr),
                                              m_capacity(m_data ? capacity : 0) {}
    ~LinearBuffer() { free(m_data); }
    LinearBuffer(const LinearBuffer&) = delete;
    LinearBuffer& operator=(const LinearBuffer&) = delete;
    int32_t GetLength() const { return m_length; }
    void Peek(const char** data, int32_t* length) const { *data = m_length > 0 ? m_data : nullptr; *length = m_length; }
    // Grows to exactly the new total and returns where the n uninitialised bytes begin. The 64-bit
    // sum cannot overflow before the range check. A total of 0 gives null too, so appending
    // nothing to an empty buffer fails. realloc may move the block, which invalidates pointers
    // from an earlier Peek or Extend.
    char* Extend(int32_t n) {
        int64_t want = int64_t(m_length) + n;
        if (want <= 0 || want > 0x7FFFFFFF) return nullptr;
        if (want > m_capacity) {
            char* p = static_cast<char*>(realloc(m_data, size_t(want)));
            if (!p) return nullptr;
            m_data = p; m_capacity = int32_t(want);
        }
        char* at = m_data + m_length;
        m_length = int32_t(want);
        return at;
    }
    bool Append(const char* data, int32_t n) {
        char* p = Extend(n);
        if (!p) return false;
        memcpy(p, data, size_t(n));
        return true;
    }
    void Consume(int32_t n) { memmove(m_data, m_data + n, size_t(m_length - n)); m_length -= n; }
    // n is the number of bytes to drop from the end, not the new length.
    void Truncate(int32_t n) { m_length -= n; }
    void Clear() { m_length = 0; }

private:
    char* m_data;
    int32_t m_capacity;
    int32_t m_length = 0;
};

// The length sits in the 4 bytes before the first character: for n = 5 the block has 10 bytes and
// the returned pointer lies 4 into it, so plain free() must not be used on it.
struct TransientString {
    static char* Duplicate(const char* source, int32_t n) {
        char* block = static_cast<char*>(malloc(sizeof(int32_t) + size_t(n) + 1));
        if (!block) return nullptr;
        memcpy(block, &n, sizeof n);
        char* s = block + sizeof(int32_t);
        if (source) memcpy(s, source, size_t(n));
        s[n] = 0;
        return s;
    }
    static void Free(char* s) { if (s) free(s - sizeof(int32_t)); }
    static int32_t GetLength(const char* s) {
        if (!s) return -1;
        int32_t n;
        memcpy(&n, s - sizeof(int32_t), sizeof n);
        return n;
    }
};

class TransientHeap {
public:
    static TransientHeap* GetInstance() { static TransientHeap heap; return &heap; }
    void* Allocate(uint32_t n) { return n ? malloc(n) : nullptr; }
    void Free(void* p) { free(p); }
    void* Reallocate(void* old, uint32_t oldLength, uint32_t newSize) {
        void* p = Allocate(newSize);
        if (p && old && oldLength) { memcpy(p, old, oldLength); Free(old); }
        return p;
    }
};

// Unsigned arithmetic makes the wrap-around well defined; "ab" gives 97 * 31 + 98 = 3105.
inline int32_t HashString(const char* s) {
    uint32_t h = 0;
    if (s) for (; *s; ++s) h = h * 31u + uint32_t(int32_t(static_cast<signed char>(*s)));
    return int32_t(h);
}
