// Temporary folders and whole-file bytes for the tests of both configurations.
#pragma once

#include <string>

namespace TestSupport {

// A fresh, empty folder below the system temp folder, removed with its contents on
// destruction. Paths use the platform's own separator.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }  // no trailing separator
    std::string File(const std::string& name) const;

private:
    std::string m_path;
};

// Whole contents of a file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

}  // namespace TestSupport
