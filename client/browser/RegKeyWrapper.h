// An open registry key whose operations throw RegKeyException when the system
// call fails (DeleteValue answers by result). The browser-settings code catches
// it where it arises and turns it into a false result.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class RegKeyException {
public:
    RegKeyException(const char* call, LONG error) : m_call(call), m_error(error) {}
    const char* Call() const { return m_call; }
    LONG Error() const { return m_error; }

private:
    const char* m_call;
    LONG m_error;
};

class RegKeyWrapper {
public:
    // Opens the key for reading and writing; with create, creates it when missing.
    RegKeyWrapper(const std::string& path, bool create, HKEY hive = HKEY_CURRENT_USER);
    ~RegKeyWrapper() { Close(); }
    RegKeyWrapper(const RegKeyWrapper&) = delete;
    RegKeyWrapper& operator=(const RegKeyWrapper&) = delete;

    void Open(const std::string& path, bool create, HKEY hive = HKEY_CURRENT_USER);
    void Close();

    void SetDword(const char* name, DWORD value);
    void SetString(const char* name, const std::string& text);
    // A value of another type counts as a failure.
    DWORD GetDword(const char* name);
    // REG_SZ or REG_EXPAND_SZ ending in a zero byte; anything else counts as a failure.
    std::string GetString(const char* name);
    bool HasValue(const char* name);
    void DeleteSubKey(const char* name);
    bool DeleteValue(const char* name);
    // Every subkey name up to the end or the first enumeration error, read before
    // the caller deletes any of them.
    std::vector<std::string> SubKeyNames();

    HKEY Handle() const { return m_key; }

private:
    HKEY m_key = nullptr;
    REGSAM m_viewFlag = 0;
};
