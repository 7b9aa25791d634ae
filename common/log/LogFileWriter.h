// The engine log file writers: each line is stamped "<time> <source>.<line>[<pid>]: ",
// enciphered and appended to "dwl.lg"; the file is started afresh past 1,000,000 bytes
// with one backup generation.
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/core/LogRouter.h"

// The 24-character time text "Www Mmm dd hh:mm:ss yyyy" (day of month with a leading zero).
void FormatLogTime(const struct tm& t, char out[25]);

class LogFileWriter : public LogWriter {
public:
    static constexpr int kPartLimit = 2048;  // the prefix and the message are each cut to 2047 characters

    // When the file cannot be opened the writer says so on stderr and drops every line.
    LogFileWriter(const char* path, int minLevel);
    ~LogFileWriter() override;

    int Write(int level, const char* format, va_list args, const char* source, int line) override;
    bool IsOpen() const { return m_file != nullptr; }

protected:
    // Formats, enciphers and writes one line, then flushes; the caller holds m_lock.
    int WriteLocked(const char* format, va_list args, const char* source, int line);

    std::mutex m_lock;  // one writer at a time, rotation included (HTTP thread and cache collector)
    FILE* m_file = nullptr;
    bool m_ownsFile = false;
};

class KRVALogFileWriter : public LogFileWriter {
public:
    static constexpr long kRotateAbove = 1000000;

    KRVALogFileWriter(const char* path, int minLevel);

    int Write(int level, const char* format, va_list args, const char* source, int line) override;
    // Past kRotateAbove bytes (or when forced) copies the file to "<path>.bak" and starts it
    // empty. False when there is no file or the file could not be opened again.
    bool RotateIfNeeded(bool force);

private:
    bool RotateLocked(bool force);

    std::string m_path;
};

// The engine's writers for a configured level: -1 means 4; 8 switches the engine log off
// (no writer, no file). An empty path gives no file writer.
void InstallEngineLogWriters(int configuredLevel, const std::string& path);
// The same with the engine log "dwl.lg" in the data folder.
void InstallEngineLogWriters(int configuredLevel);
