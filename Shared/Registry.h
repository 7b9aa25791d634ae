// Registry reads and writes that report the system's error code (0 = success)
// and never throw. They go through the system-call layer.
#pragma once

#include <windows.h>
#include <memory>

// Opens a key for its own lifetime; Get() is null when the open failed.
class RegistryKeyHolder {
public:
    RegistryKeyHolder(HKEY root, const char* subKey, REGSAM access);
    ~RegistryKeyHolder();
    RegistryKeyHolder(const RegistryKeyHolder&) = delete;
    RegistryKeyHolder& operator=(const RegistryKeyHolder&) = delete;
    HKEY Get() const { return m_key; }
    LONG GetOpenResult() const { return m_result; }

private:
    HKEY m_key = nullptr;
    LONG m_result;
};

// Opens the key for reading and queries the value (size in: buffer size, out: data size).
LONG RegistryGetValue(HKEY root, const char* subKey, const char* valueName, void* data, DWORD* size, DWORD* type);
// Creates or opens the key for writing and sets the value.
LONG RegistrySetValue(HKEY root, const char* subKey, const char* valueName, const void* data, DWORD size, DWORD type);

// At most 128 bytes of a value as text: REG_SZ as it is, REG_DWORD as "%d",
// REG_BINARY as "%02x" bytes separated by blanks. Null for any other type or
// when the value cannot be read.
std::unique_ptr<char[]> RegQueryValueAsText(HKEY root, const char* subKey, const char* valueName);
