// Stand-ins for the engine's transient heap and log router until they are in
// the engine library; the image rebuilders use only these calls.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Backs the heap with malloc, sends log lines to stderr when ACC_IMAGES_LOG is set, and keeps a
// byte queue in a vector. The heap and the log each have one shared instance, made on first use,
// though separate heaps can be constructed too. The queue is filled by Append, read in place
// through Peek and shortened by Consume.
class TransientHeap {
public:
    static TransientHeap* GetInstance() {
        static TransientHeap heap;
        return &heap;
    }
    void* Allocate(uint32_t n) { return n ? std::malloc(n) : nullptr; }
    void Free(void* p) { std::free(p); }
};

class LogRouter {
public:
    static LogRouter* GetInstance() {
        static LogRouter router;
        return &router;
    }
    void Log(int level, const char* source, int line, const char* format, ...) {
        if (!getenv("ACC_IMAGES_LOG")) return;
        va_list args;
        va_start(args, format);
        std::fprintf(stderr, "%d %s.%d: ", level, source, line);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
        va_end(args);
    }
};

class LinearBuffer {
public:
    explicit LinearBuffer(int32_t capacity) { m_bytes.reserve(static_cast<size_t>(capacity)); }
    bool Append(const char* data, int32_t n) {
        m_bytes.insert(m_bytes.end(), data, data + n);
        return true;
    }
    void Peek(const char** data, int32_t* length) {
        *length = static_cast<int32_t>(m_bytes.size() - m_start);
        *data = *length > 0 ? m_bytes.data() + m_start : nullptr;
    }
    // Consumed bytes stay in the vector until the last one is taken: after appending 10 and
    // consuming 4, Peek starts at offset 4.
    void Consume(int32_t n) {
        m_start += static_cast<size_t>(n);
        if (m_start >= m_bytes.size()) {
            m_bytes.clear();
            m_start = 0;
        }
    }
    int32_t GetLength() { return static_cast<int32_t>(m_bytes.size() - m_start); }

private:
    std::vector<char> m_bytes;
    size_t m_start = 0;
};
