#include "Shared/Ex/Logger.h"

#include <io.h>
#include <share.h>
#include <cerrno>

#include "Shared/Ex/Exception.h"
#include "Shared/Sys/SystemCalls.h"

namespace Ex {
namespace {

// Installed and removed only by the main thread while no other thread runs: no lock.
Logger* s_current = nullptr;
MessageBoxLogger* s_default = nullptr;
bool s_defaultMade = false;

}  // namespace

Logger* Logger::GetLogger() {
    if (!s_defaultMade) {
        s_default = new MessageBoxLogger(std::string());   // lives until the process ends
        s_defaultMade = true;
    }
    if (!s_current) s_current = s_default;
    return s_current;
}

Logger* Logger::SetLogger(Logger* logger) {
    Logger* previous = GetLogger();
    s_current = logger;
    return previous;
}

void Logger::ForgetIfCurrent() {
    if (s_current == this) s_current = nullptr;
}

void Logger::Log(const std::string& message) {
    EX_PRECONDITION(message.size() > 0, "Ex::Logger::Log");
    Write(FormatLine(message));
}

std::string Logger::FormatLine(const std::string& message) {
    SYSTEMTIME t;
    Win32::GetSystemTime(&t);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%u/%u/%u %u:%u:%u gmt - ", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
             t.wSecond);
    return stamp + message;
}

MessageBoxLogger::~MessageBoxLogger() { ForgetIfCurrent(); }

void MessageBoxLogger::Write(const std::string& line) {
    Win32::MessageBoxA(nullptr, line.c_str(), m_caption.c_str(), MB_OK | MB_ICONERROR);
}

FileLogger::FileLogger(const std::string& path, uint32_t sizeLimit) : m_path(path), m_sizeLimit(sizeLimit) {
    try {
        Open(kOpenOut | kOpenAppend);
    }
    EX_PASS_ON("Ex::FileLogger::FileLogger")
}

FileLogger::~FileLogger() {
    Sync::ScopedLock hold(m_lock);
    ForgetIfCurrent();
    Close();
}

void FileLogger::Open(uint32_t mode) {
    try {
        Sync::ScopedLock hold(m_lock);
        mode |= kOpenOut;
        // Text mode: every line break lands as CR LF. Shared for reading and writing.
        m_stream = _fsopen(m_path.c_str(), (mode & kOpenAppend) ? "at" : "wt", _SH_DENYNO);
        m_failed = m_stream == nullptr;
        if (!m_stream) {
            Crt::ErrnoException cause("fopen", errno, nullptr);
            throw CantOpenLogFileException(m_path, mode, &cause);
        }
    }
    EX_PASS_ON("Ex::FileLogger::Open")
}

void FileLogger::Close() {
    if (!m_stream) return;
    if (fclose(m_stream) != 0) m_failed = true;
    m_stream = nullptr;
}

bool FileLogger::IsFull() {
    Sync::ScopedLock hold(m_lock);
    if (!m_stream || m_failed || ferror(m_stream)) return true;
    long long size = _filelengthi64(_fileno(m_stream));
    return size < 0 || uint64_t(size) >= m_sizeLimit;
}

void FileLogger::Write(const std::string& line) {
    try {
        Sync::ScopedLock hold(m_lock);
        if (m_stream) {
            bool ok = fputs(line.c_str(), m_stream) >= 0;
            ok = fputs("\n", m_stream) >= 0 && ok;
            ok = fflush(m_stream) == 0 && ok;
            ok = fputs("\n", m_stream) >= 0 && ok;   // one empty line after every entry
            ok = fflush(m_stream) == 0 && ok;
            if (!ok) m_failed = true;
        }
        if (IsFull()) Rotate();
    }
    EX_PASS_ON("Ex::FileLogger::Write")
}

void FileLogger::Rotate() {
    try {
        Sync::ScopedLock hold(m_lock);
        Close();
        // The log becomes the backup in one step; only then does a new log start empty.
        // If that fails, nothing is thrown away: keep appending and try again next entry.
        std::string backup = m_path + ".bak";
        bool backedUp = Win32::MoveFileExA(m_path.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        Open(backedUp ? kOpenTruncate : kOpenAppend);
    }
    EX_PASS_ON("Ex::FileLogger::Rotate")
}

}  // namespace Ex
