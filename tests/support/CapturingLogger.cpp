/*
 * Collects logged lines in memory for a test: constructing the object puts it in place of the
 * current logger, and destroying it puts the earlier one back. One mutex guards the list, and each
 * new line wakes the waiting threads.
 */
#include "support/CapturingLogger.h"

#include <chrono>

namespace TestSupport {

// m_previous is declared last, so the mutex and the list already exist when SetLogger makes this
// object reachable.
CapturingLogger::CapturingLogger() : m_previous(Ex::Logger::SetLogger(this)) {}

CapturingLogger::~CapturingLogger() {
    Ex::Logger::SetLogger(m_previous);
    ForgetIfCurrent();
}

void CapturingLogger::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lines.push_back(line);
    m_changed.notify_all();
}

std::vector<std::string> CapturingLogger::Lines() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lines;
}

bool CapturingLogger::WaitForLines(size_t count, unsigned timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_lines.size() >= count; });
}

}  // namespace TestSupport
