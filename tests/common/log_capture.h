// A log writer for tests: keeps every line it is given, formatted, with its level and source.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/core/LogRouter.h"

struct CapturedLine {
    int level;
    std::string text;
    std::string source;
    int line;
};

class CaptureWriter : public LogWriter {
public:
    CaptureWriter(std::vector<CapturedLine>* lines, int minLevel, int* deaths = nullptr)
        : LogWriter(minLevel), m_lines(lines), m_deaths(deaths) {}
    ~CaptureWriter() override {
        if (m_deaths) ++*m_deaths;
    }
    int Write(int level, const char* format, va_list args, const char* source, int line) override {
        char text[4096];
        vsnprintf(text, sizeof text, format, args);
        m_lines->push_back({level, text, source, line});
        return 0;
    }

private:
    std::vector<CapturedLine>* m_lines;
    int* m_deaths;
};

// Installs a capturing writer for one test and removes every writer afterwards.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(int minLevel = 0) {
        LogRouter::GetInstance()->DeleteAllWriters();
        LogRouter::GetInstance()->AddWriter(new CaptureWriter(&lines, minLevel));
    }
    ~ScopedLogCapture() { LogRouter::GetInstance()->DeleteAllWriters(); }
    bool Contains(int level, const std::string& text) const {
        for (auto& l : lines)
            if (l.level == level && l.text == text) return true;
        return false;
    }
    // Some line, at any level, holds part (a secret that must not be logged, say).
    bool Mentions(const std::string& part) const {
        for (auto& l : lines)
            if (l.text.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<CapturedLine> lines;
};
