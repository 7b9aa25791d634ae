// Small helpers for the Windows tests (and the portable ones: temporary folders, file bytes).
#pragma once
#include <string>

#include "support/TestFiles.h"

namespace TestSupport {

// Folder of the running test executable (the build's bin folder), without a trailing backslash.
std::string ExeFolder();

// A Windows program started by a test; ended (terminated) on destruction if it still runs.
class ChildProcess {
public:
    // program: path of the .exe; arguments: the rest of the command line.
    ChildProcess(const std::string& program, const std::string& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    // True when the program ended within timeoutMs.
    bool WaitForExit(unsigned timeoutMs);
    // Valid after WaitForExit returned true.
    unsigned long ExitCode() const;

private:
    void* m_process = nullptr;
};

// A name unique to this process and call, for named kernel objects and registry keys.
std::string UniqueName(const std::string& prefix);

}  // namespace TestSupport
