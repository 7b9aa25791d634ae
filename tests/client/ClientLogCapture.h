// Takes the client's debug-log lines (ClientLog) for one test, from any thread,
// and puts the sink (and capture) before it back at the end. A line reads as the debug log
// writes it after the component's name: the text, then a blank and the argument
// when there is one.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/hooks/ClientLog.h"

namespace ClientTest {

class LogCapture {
public:
    LogCapture() : m_outer(Active()) {
        Active() = this;
        m_previous = SetClientLogSink(&Take);
    }
    ~LogCapture() {
        SetClientLogSink(m_previous);
        Active() = m_outer;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    bool Logged(const std::string& line) const {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    // The last line; empty when there is none.
    std::string Last() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines.empty() ? std::string() : m_lines.back();
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }
    // Also hears each line as it is written (set before the lines it is to hear).
    std::function<void(const std::string&)> onLine;

private:
    static LogCapture*& Active() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void Take(const char* text, const char* argument) {
        LogCapture* self = Active();
        if (!self) return;
        std::string line = text;
        if (argument && *argument) line += std::string(" ") + argument;
        {
            std::lock_guard<std::mutex> hold(self->m_lock);
            self->m_lines.push_back(line);
        }
        if (self->onLine) self->onLine(line);
    }

    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    LogCapture* m_outer;
    ClientLogSink m_previous = nullptr;
};

}  // namespace ClientTest
