// The process's one exception logger. Whatever ends an exception's journey is
// logged through Ex::Logger::GetLogger(): the file logger the program installs
// at start-up, or else a message box.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Shared/Sync/Lockable.h"

namespace Ex {

class Logger {
public:
    virtual ~Logger() = default;
    // Stamps the message (FormatLine) and writes it; an empty message throws Ex::Precondition.
    virtual void Log(const std::string& message);
    virtual void Write(const std::string& line) = 0;

    // The current logger; the default message-box logger when none is set. Never null.
    static Logger* GetLogger();
    // Makes the logger current; returns what GetLogger returned just before.
    static Logger* SetLogger(Logger* logger);
    // "d/m/yyyy h:m:s gmt - " + message, universal time, no leading zeros.
    static std::string FormatLine(const std::string& message);

protected:
    // For destructors: a logger that dies while current stops being current.
    void ForgetIfCurrent();
};

// Shows each entry in a modal message box (error icon, OK only).
class MessageBoxLogger : public Logger {
public:
    explicit MessageBoxLogger(const std::string& caption = std::string()) : m_caption(caption) {}
    ~MessageBoxLogger() override;
    void Write(const std::string& line) override;

private:
    std::string m_caption;
};

// A size-limited text log with one backup generation (path + ".bak").
class FileLogger : public Logger {
public:
    // Opens the file for appending; throws CantOpenLogFileException (mode 10) when it cannot.
    FileLogger(const std::string& path, uint32_t sizeLimit);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Writes the line and one empty line; rotates when the file reached the limit.
    void Write(const std::string& line) override;
    // Opens the stream with mode | kOpenOut; throws CantOpenLogFileException with an errno cause.
    void Open(uint32_t mode);
    bool IsFull();
    // Moves the log over its backup and starts it empty. When the backup cannot be
    // made the log is kept and appended to, and the next entry tries again.
    void Rotate();

    const std::string& GetPath() const { return m_path; }

private:
    void Close();

    Sync::CriticalSection m_lock;
    std::string m_path;
    FILE* m_stream = nullptr;
    bool m_failed = false;
    uint32_t m_sizeLimit;
};

// Makes a logger current for one block and puts the previous one back.
class ScopedLogger {
public:
    explicit ScopedLogger(Logger* logger) : m_previous(Logger::SetLogger(logger)) {}
    ~ScopedLogger() { Logger::SetLogger(m_previous); }
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;

private:
    Logger* m_previous;
};

}  // namespace Ex
