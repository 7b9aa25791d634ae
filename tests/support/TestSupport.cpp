/*
 * Finds the test's own folder, runs child programs and makes unique names through Win32 calls. A
 * ChildProcess owns its process handle from a successful start to its destruction; after a failed
 * start the handle stays null and WaitForExit answers false.
 */
#include "support/TestSupport.h"

#include <windows.h>
#include <cstdio>

namespace TestSupport {

std::string ExeFolder() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t slash = s.find_last_of('\\');
    return slash == std::string::npos ? std::string(".") : s.substr(0, slash);
}

ChildProcess::ChildProcess(const std::string& program, const std::string& arguments) {
    // The quotes keep a program path with blanks together as argv[0].
    std::string commandLine = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        CloseHandle(info.hThread);
        m_process = info.hProcess;
    }
}

ChildProcess::~ChildProcess() {
    if (!m_process) return;
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process, 1);
        // TerminateProcess returns before the process has ended, so this waits up to five seconds
        // for it.
        WaitForSingleObject(m_process, 5000);
    }
    CloseHandle(m_process);
}

bool ChildProcess::WaitForExit(unsigned timeoutMs) {
    return m_process && WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
}

unsigned long ChildProcess::ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return code;
}

std::string UniqueName(const std::string& prefix) {
    static LONG counter = 0;
    char name[128];
    // The counter separates calls made within the same tick.
    snprintf(name, sizeof name, "%s-%lu-%lu-%ld", prefix.c_str(), GetCurrentProcessId(), GetTickCount(),
             InterlockedIncrement(&counter));
    return name;
}

}  // namespace TestSupport
