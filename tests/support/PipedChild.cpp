/*
 * Starts a program with its stdin and stdout on two pipes and turns its output into a queue of
 * lines. A reader thread cuts what arrives into lines and appends them to m_lines under m_mutex,
 * and ReadLine waits on m_changed and takes the oldest. Command and ReadUntil are built on Send
 * and ReadLine.
 */
#include "support/PipedChild.h"

#include <windows.h>

#include <chrono>

namespace TestSupport {

PipedChild::PipedChild(const std::string& program, const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, ourIn = nullptr, ourOut = nullptr;
    if (!CreatePipe(&childIn, &ourOut, &inherit, 0)) return;
    if (!CreatePipe(&ourIn, &childOut, &inherit, 0)) {
        CloseHandle(childIn);
        CloseHandle(ourOut);
        return;
    }
    // The child must not inherit our ends: holding a copy of its own stdin's write end, it would
    // not see the end of input when the destructor closes ours.
    SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        m_process = info.hProcess;
        m_processId = info.dwProcessId;
    }
    // Our copies of the child's ends have to go. With childOut still open here, ReadFile would not
    // fail after the child's exit, and the destructor's join would hang.
    CloseHandle(childIn);
    CloseHandle(childOut);
    m_input = ourOut;
    m_output = ourIn;
    if (m_process) m_reader = std::thread([this] { ReadOutput(); });
}

PipedChild::~PipedChild() {
    if (m_input) CloseHandle(m_input);   // a child reading stdin sees its end and quits
    if (m_process) {
        if (WaitForSingleObject(m_process, 5000) == WAIT_TIMEOUT) TerminateProcess(m_process, 1);
        // TerminateProcess returns before the process is gone, hence a second wait.
        WaitForSingleObject(m_process, 5000);
    }
    if (m_reader.joinable()) m_reader.join();   // the pipe breaks when the child is gone
    if (m_output) CloseHandle(m_output);
    if (m_process) CloseHandle(m_process);
}

void PipedChild::ReadOutput() {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    // A read may end anywhere in a line, so the rest stays in pending: "ab\ncd" and then "e\n"
    // give "ab" and "cde". Text after the last line end is not queued.
    while (ReadFile(m_output, buffer, sizeof buffer, &got, nullptr) && got) {
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        }
    }
}

bool PipedChild::Send(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    return m_input && WriteFile(m_input, text.data(), DWORD(text.size()), &written, nullptr) &&
           written == text.size();
}

std::string PipedChild::ReadLine(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_lines.empty(); }))
        return "<timeout>";
    std::string line = m_lines.front();
    m_lines.pop_front();
    return line;
}

// Takes the oldest queued line, so earlier output must have been read first or it passes for the
// answer.
std::string PipedChild::Command(const std::string& line, unsigned timeoutMs) {
    return Send(line) ? ReadLine(timeoutMs) : "<not sent>";
}

// The timeout applies to each line anew, not to the whole list.
std::vector<std::string> PipedChild::ReadUntil(const std::string& last, unsigned timeoutMs) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = ReadLine(timeoutMs);
        if (line == last) return lines;
        lines.push_back(line);
        if (line == "<timeout>") return lines;
    }
}

}  // namespace TestSupport
