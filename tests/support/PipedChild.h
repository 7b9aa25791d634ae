// A Windows program driven through its stdin and stdout, one line at a time
// (the stand-in dialer, say). Ended (terminated) on destruction if it still runs.
//
//     TestSupport::PipedChild dialer(TestSupport::ExeFolder() + "\\dialer_standin.exe");
//     EXPECT_EQ(dialer.Command("open Tavi_rcomexec"), "opened");
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class PipedChild {
public:
    explicit PipedChild(const std::string& program, const std::string& arguments = "");
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    bool Started() const { return m_process != nullptr; }
    unsigned long ProcessId() const { return m_processId; }
    bool Send(const std::string& line);
    // The next output line without its line end; "<timeout>" when none came within timeoutMs.
    std::string ReadLine(unsigned timeoutMs = 10000);
    // Send, then the one line that answers it.
    std::string Command(const std::string& line, unsigned timeoutMs = 10000);
    // The lines before the line `last` (which ends the list); "<timeout>" as the last entry when it never came.
    std::vector<std::string> ReadUntil(const std::string& last, unsigned timeoutMs = 10000);

private:
    void ReadOutput();

    void* m_process = nullptr;
    unsigned long m_processId = 0;
    void* m_input = nullptr;
    void* m_output = nullptr;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
};

}  // namespace TestSupport
