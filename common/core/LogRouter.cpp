#include "common/core/LogRouter.h"

namespace {
// Constant-initialised: usable from any static initialiser, never destroyed before them.
LogRouter g_router;
}  // namespace

LogRouter* LogRouter::GetInstance() { return &g_router; }

void LogRouter::Log(int level, const char* source, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, source, line, format, args);
    va_end(args);
}

void LogRouter::LogV(int level, const char* source, int line, const char* format, va_list args) {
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
    if (m_count >= kMaxWriters) {
        delete writer;
        return false;
    }
    m_writers[m_count++] = writer;
    return true;
}

void LogRouter::DeleteAllWriters() {
    uint32_t count = m_count;
    m_count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        delete m_writers[i];
        m_writers[i] = nullptr;
    }
}

bool LogRouter::Wants(int level) const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (level >= m_writers[i]->MinLevel()) return true;
    return false;
}
