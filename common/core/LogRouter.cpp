#include "common/core/LogRouter.h"

#include <mutex>

namespace {
// Constant-initialised: usable from any static initialiser, never destroyed before them.
LogRouter g_router;

// Held while a line is dispatched: the HTTP thread and the cache collector log while
// others add or delete writers. Made at first use and never destroyed, like the
// router (a std::mutex member would make the router dynamically initialised on
// Windows). A writer must not log through the router.
std::mutex& RouterLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
}  // namespace

LogRouter* LogRouter::GetInstance() { return &g_router; }

void LogRouter::Log(int level, const char* source, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, source, line, format, args);
    va_end(args);
}

void LogRouter::LogV(int level, const char* source, int line, const char* format, va_list args) {
    std::lock_guard<std::mutex> hold(RouterLock());
    for (uint32_t i = 0; i < m_count; ++i) {
        LogWriter* writer = m_writers[i];
        if (level < writer->MinLevel()) continue;
        // Each writer consumes its own copy of the arguments.
        va_list copy;
        va_copy(copy, args);
        writer->Write(level, format, copy, source ? source : "", line);
        va_end(copy);
    }
}

bool LogRouter::AddWriter(LogWriter* writer) {
    if (!writer) return false;
    {
        std::lock_guard<std::mutex> hold(RouterLock());
        if (m_count < kMaxWriters) {
            m_writers[m_count++] = writer;
            return true;
        }
    }
    delete writer;
    return false;
}

void LogRouter::DeleteAllWriters() {
    LogWriter* gone[kMaxWriters];
    uint32_t count;
    {
        // Out of the router first, so no other thread can still be inside one of them.
        std::lock_guard<std::mutex> hold(RouterLock());
        count = m_count;
        m_count = 0;
        for (uint32_t i = 0; i < count; ++i) {
            gone[i] = m_writers[i];
            m_writers[i] = nullptr;
        }
    }
    for (uint32_t i = 0; i < count; ++i) delete gone[i];
}

uint32_t LogRouter::WriterCount() const {
    std::lock_guard<std::mutex> hold(RouterLock());
    return m_count;
}

bool LogRouter::Wants(int level) const {
    std::lock_guard<std::mutex> hold(RouterLock());
    for (uint32_t i = 0; i < m_count; ++i)
        if (level >= m_writers[i]->MinLevel()) return true;
    return false;
}
