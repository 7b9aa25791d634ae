// The engine's one log dispatcher. Every engine class reports through
// LogRouter::GetInstance()->Log(level, source, line, format, ...); the router hands
// the call to each writer whose minimum level the call reaches.
//
// A line's level is one of LogLevel; a writer takes the lines from its minimum up.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/core/Object.h"

#if defined(__clang__)
#define ACC_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define ACC_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define ACC_PRINTF_FORMAT(fmt, args)
#endif

// The levels are the engine log's numbers: they are written into its files and
// configured as the minimum.
enum LogLevel : int {
    kLogTrace = 0,
    kLogInfo = 1,
    kLogProtocol = 2,  // a peer's packet out of the ordinary
    kLogWarning = 3,   // its lines start "WARN: "
    kLogError = 4,     // errors and notable events
    kLogOutOfMemory = 6,
    kLogOff = 8,  // as the configured minimum: no line reaches the log
};

class LogWriter : public Object {
public:
    explicit LogWriter(int minLevel) : m_minLevel(minLevel) {}
    // args is the writer's own copy; it may consume it.
    virtual int Write(int level, const char* format, va_list args, const char* source, int line) = 0;

    int MinLevel() const { return m_minLevel; }

protected:
    int m_minLevel;
};

// Accepts lines and writes nothing.
class LogCrtDebugWriter : public LogWriter {
public:
    explicit LogCrtDebugWriter(int minLevel) : LogWriter(minLevel) {}
    int Write(int, const char*, va_list, const char*, int) override { return 0; }
};

class LogRouter {
public:
    static constexpr uint32_t kMaxWriters = 16;

    constexpr LogRouter() = default;

    static LogRouter* GetInstance();

    void Log(int level, const char* source, int line, const char* format, ...) ACC_PRINTF_FORMAT(5, 6);
    void LogV(int level, const char* source, int line, const char* format, va_list args);

    // Takes ownership; at most kMaxWriters (a further writer is deleted and refused).
    bool AddWriter(LogWriter* writer);
    // Waits for lines being written on other threads, then deletes the writers.
    void DeleteAllWriters();

    uint32_t WriterCount() const;
    // True when some writer would take a line of this level (lets callers skip costly formatting).
    bool Wants(int level) const;

private:
    LogWriter* m_writers[kMaxWriters] = {};
    uint32_t m_count = 0;
};

// The log macros take a named level: a bare number does not compile.
constexpr int NamedLogLevel(LogLevel level) { return level; }
int NamedLogLevel(int) = delete;

// Shorthand for the common case: the calling file and line as the source.
#define ENGINE_LOG(level, ...) LogRouter::GetInstance()->Log(NamedLogLevel(level), __FILE__, __LINE__, __VA_ARGS__)
// With a short module tag as the source instead of the file.
#define ENGINE_LOG_TAG(level, tag, ...) LogRouter::GetInstance()->Log(NamedLogLevel(level), (tag), __LINE__, __VA_ARGS__)
