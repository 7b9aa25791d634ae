/*
 * Formats engine log messages into stamped lines, passes them to the shared LogFileEncryptor and
 * flushes the file after each. The rotating writer checks the file size first and then writes
 * through the same WriteLocked, all under one hold of m_lock. That mutex is not recursive, so code
 * already holding it must call the Locked methods and not the public ones. InstallEngineLogWriters
 * gives the router its file and debug writers for the configured level.
 */
#include "common/log/LogFileWriter.h"

#include <windows.h>

#include <sys/stat.h>

#include <cstring>

#include "common/core/Platform.h"
#include "common/core/StringFunctions.h"
#include "common/log/LogFileEncryptor.h"
#include "Shared/DataFolder.h"

void FormatLogTime(const struct tm& t, char out[25]) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = (t.tm_wday >= 0 && t.tm_wday < 7) ? kDays[t.tm_wday] : "???";
    const char* month = (t.tm_mon >= 0 && t.tm_mon < 12) ? kMonths[t.tm_mon] : "???";
    snprintf(out, 25, "%s %s %02d %02d:%02d:%02d %04d", day, month, t.tm_mday % 100, t.tm_hour % 100,
             t.tm_min % 100, t.tm_sec % 100, (t.tm_year + 1900) % 10000);
}

// ---------------------------------------------------------------- LogFileWriter

LogFileWriter::LogFileWriter(const char* path, int minLevel) : LogWriter(minLevel) {
    m_file = path ? std::fopen(path, "a") : nullptr;
    if (m_file) {
        m_ownsFile = true;
    } else {
        // The engine keeps running without its log file.
        std::fprintf(stderr, "Error: Could not open log file %s for writing\n", path ? path : "");
    }
}

LogFileWriter::~LogFileWriter() {
    if (m_ownsFile && m_file) std::fclose(m_file);
}

int LogFileWriter::Write(int level, const char* format, va_list args, const char* source, int line) {
    std::lock_guard<std::mutex> guard(m_lock);
    return WriteLocked(format, args, source, line);
}

int LogFileWriter::WriteLocked(const char* format, va_list args, const char* source, int line) {
    struct tm local;
    if (!Platform::LocalTime(std::time(nullptr), &local)) return -1;  // no time, no line
    char timeText[25];
    FormatLogTime(local, timeText);
    TrimTrailingWhitespace(timeText);

    char text[2 * kPartLimit];
    int prefix = snprintf(text, kPartLimit, "%s %s.%d[%d]: ", timeText, source ? source : "", line,
                          int(Platform::ProcessId()));
    if (prefix < 0) prefix = 0;
    // snprintf returns the length it wanted, which can exceed what it stored. With prefix and
    // message each held to 2047 characters, the joined line and its NUL need at most 4095 of the
    // 4096 bytes.
    if (prefix > kPartLimit - 1) prefix = kPartLimit - 1;
    char message[kPartLimit];
    if (vsnprintf(message, sizeof message, format ? format : "", args) < 0) message[0] = '\0';
    std::memcpy(text + prefix, message, std::strlen(message) + 1);

    if (LogFileEncryptor* encryptor = LogFileEncryptor::GetInstance())
        encryptor->WriteLine(m_file, text, int(sizeof text));
    // _fstat64 does not see bytes still in the stdio buffer, so this flush also keeps the size
    // test in RotateLocked exact. The encryptor's own result is not passed on.
    return m_file ? std::fflush(m_file) : 0;
}

// ---------------------------------------------------------------- KRVALogFileWriter

KRVALogFileWriter::KRVALogFileWriter(const char* path, int minLevel) : LogFileWriter(path, minLevel), m_path(path ? path : "") {}

int KRVALogFileWriter::Write(int level, const char* format, va_list args, const char* source, int line) {
    std::lock_guard<std::mutex> guard(m_lock);
    RotateLocked(false);
    return WriteLocked(format, args, source, line);
}

bool KRVALogFileWriter::RotateIfNeeded(bool force) {
    std::lock_guard<std::mutex> guard(m_lock);
    return RotateLocked(force);
}

bool KRVALogFileWriter::RotateLocked(bool force) {
    if (!m_file) return false;
    struct _stat64 status;
    if (_fstat64(_fileno(m_file), &status) != 0) return false;  // the line still goes into this file
    // A file of exactly 1,000,000 bytes stays and one of 1,000,001 is rotated. True means the file
    // is usable, not that it was rotated.
    if (!force && status.st_size <= kRotateAbove) return true;
    std::fclose(m_file);
    m_file = nullptr;
    std::string backup = m_path + ".bak";
    // FALSE lets the copy replace an older backup. The file is emptied by "w" only once that copy
    // exists.
    if (CopyFileA(m_path.c_str(), backup.c_str(), FALSE)) {
        m_file = std::fopen(m_path.c_str(), "w");
    } else {
        // Without a backup nothing is thrown away: go on appending and try again next line.
        m_file = std::fopen(m_path.c_str(), "a");
    }
    m_ownsFile = m_file != nullptr;
    return m_file != nullptr;
}

// ---------------------------------------------------------------- set-up

void InstallEngineLogWriters(int configuredLevel, const std::string& path) {
    int minimum = configuredLevel == -1 ? kLogError : configuredLevel;
    if (minimum == kLogOff) return;
    LogRouter* router = LogRouter::GetInstance();
    if (!path.empty()) router->AddWriter(new (std::nothrow) KRVALogFileWriter(path.c_str(), minimum));
    router->AddWriter(new (std::nothrow) LogCrtDebugWriter(minimum));
}

void InstallEngineLogWriters(int configuredLevel) {
    if (configuredLevel == kLogOff) return;  // not even the data folder is asked
    InstallEngineLogWriters(configuredLevel, MakeDataPath("dwl.lg"));
}
