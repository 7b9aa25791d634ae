// An exception logger that keeps every line it is given, made current for its
// lifetime (the logger seam: no message box, no file).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/Ex/Logger.h"

namespace TestSupport {

class CapturingLogger : public Ex::Logger {
public:
    CapturingLogger();
    ~CapturingLogger() override;

    void Write(const std::string& line) override;
    std::vector<std::string> Lines() const;
    // True once at least count lines arrived, false after timeoutMs.
    bool WaitForLines(size_t count, unsigned timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    Ex::Logger* m_previous;
};

}  // namespace TestSupport
