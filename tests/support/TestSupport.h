// Small helpers for the Windows tests.
#pragma once
#include <string>

namespace TestSupport {

// Folder of the running test executable (the build's bin folder), without a trailing backslash.
std::string ExeFolder();

// A fresh, empty folder below the system temp folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }   // no trailing backslash
    std::string File(const std::string& name) const { return m_path + "\\" + name; }
private:
    std::string m_path;
};

// Whole contents of a file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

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
