// Holds one browser registry value at the prefetch session's setting while
// the hidden browser exists, and puts the user's value back afterwards. The
// user's value is also kept under the program's own key until it is back, so
// that the next start restores it after a crash.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class RegistryValueGuard {
public:
    // Where the user's values wait while they are replaced (under HKEY_CURRENT_USER).
    static constexpr const char* kPendingKey = "SOFTWARE\\Corvanta\\PrefetchGuards";

    RegistryValueGuard(const char* valueName, const char* newText);  // REG_SZ
    RegistryValueGuard(const char* valueName, DWORD newValue);       // REG_DWORD
    ~RegistryValueGuard();
    RegistryValueGuard(const RegistryValueGuard&) = delete;
    RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

    // Writes the session value unless the key cannot be opened, the value cannot be read or
    // already holds it.
    void Apply(HKEY hive, const char* path);
    // Writes the user's value back when Apply changed it; closes the key.
    void Restore();
    bool Changed() const { return m_changed; }

    // Puts back every value a session left replaced (a crash or a kill ended it).
    static void RestorePending();

private:
    bool ReadCurrent(std::string& text, DWORD& value) const;
    bool Write(const std::string& text, DWORD value) const;

    bool m_changed = false;
    std::string m_valueName;
    std::string m_newText;
    std::string m_oldText;
    DWORD m_newValue = 0;
    DWORD m_oldValue = 0;
    DWORD m_type;
    HKEY m_key = nullptr;
};

// The two values a browser session holds, in the order they are applied.
struct GuardedBrowserValue {
    const char* name;
    HKEY hive;
    const char* path;
    DWORD type;
    const char* text;
    DWORD value;
};
extern const GuardedBrowserValue kGuardedBrowserValues[2];
