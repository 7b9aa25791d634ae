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

}  // namespace TestSupport
