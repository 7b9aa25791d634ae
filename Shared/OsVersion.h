// Which Windows the program runs on: version tests, the descriptive
// OsVersionInfo record and the Internet Explorer version. Nothing throws.
// Version queries go through the system-call layer (Win32::GetVersionExA).
#pragma once

#include <windows.h>
#include <cstdint>

// 1 when the high bit of GetVersion is set (Windows 95, 98, ME), else 0; set before main.
extern const uint32_t Win9xFlag;

// Windows 98 or ME (95 does not count).
bool IsWindows98OrMe();
// NT platform, major version 6 or more.
bool IsVistaOrLater();

// The Internet Explorer version text (registry "Version", else the file version of
// shdocvw.dll) into a buffer of 64 characters; false when neither is found.
bool GetInternetExplorerVersion(char* buffer);

class OsVersionInfo {
public:
    enum Kind : uint32_t {
        kWindows9x = 0,       // also every version not named below
        kWindowsNT4 = 1,      // NT 4 or older
        kWindowsXP = 2,       // XP, not a workstation product type
        kWindowsXPPro = 3,
        kWindowsXPHome = 4,
        kWindows2000 = 5,
    };
    static const size_t kTextSize = 1025;

    OsVersionInfo();
    virtual ~OsVersionInfo() = default;

    // Reads the version (extended record, else the plain one) and classifies it; false only
    // when neither size is accepted.
    bool Initialize();

    bool IsWindows9x() const { return m_kind == kWindows9x; }
    bool IsWindowsNT4() const { return m_kind == kWindowsNT4; }
    bool IsWindowsXP() const { return m_kind == kWindowsXP || m_kind == kWindowsXPPro || m_kind == kWindowsXPHome; }
    bool IsWindows2000() const { return m_kind == kWindows2000; }

    // "(major.minor.build sp) name"
    const char* GetVersionText() const { return m_versionText; }
    const char* GetOsName() const { return m_osName; }
    uint32_t GetKind() const { return m_kind; }
    uint32_t GetBuild() const { return m_build; }
    bool IsExtended() const { return m_extended; }
    const OSVERSIONINFOEXA& GetVersionData() const { return m_version; }

    // The display name of the version data into out (at most size - 1 characters).
    void BuildOsName(char* out, size_t size) const;

private:
    OSVERSIONINFOEXA m_version;
    bool m_extended;
    uint32_t m_kind;
    uint32_t m_build;
    char m_osName[kTextSize];
    char m_versionText[kTextSize];
};
