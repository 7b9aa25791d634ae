// One connection's proxy settings as the client saves them before it points the
// browser at its own proxy, and the text file that holds them on Windows 9x.
// Portable: no <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct UserBrowserSettings {
    std::string HTTPProxyAddress;        // the proxy server list as WinInet holds it
    std::string HTTPProxyExclusionList;  // the bypass list
    std::string PacFileAddress;          // the automatic configuration address
    std::string ConnectionName;          // empty for the LAN settings
    uint32_t ProxyBOOL = 0;
    uint32_t ProxyUrlBOOL = 0;
    uint32_t ProxyAutoBOOL = 0;
    uint32_t ProxyDirectBOOL = 0;
    uint32_t AccessTypeDWORD = 0;        // kept and stored, never interpreted
    uint32_t Http1_1DWORD = 1;
    uint32_t ProxyHttp1_1DWORD = 0;
    uint32_t MaxConnections10DWORD = 0;  // 0: not set
    uint32_t MaxConnections11DWORD = 0;

    bool operator==(const UserBrowserSettings& o) const;
    bool operator!=(const UserBrowserSettings& o) const { return !(*this == o); }
};

// The fields by their saved names, in the record's order: texts first, then numbers.
struct UserSettingsTextField {
    const char* name;
    std::string UserBrowserSettings::*member;
};
struct UserSettingsNumberField {
    const char* name;
    uint32_t UserBrowserSettings::*member;
};
extern const UserSettingsTextField kUserSettingsTextFields[4];
extern const UserSettingsNumberField kUserSettingsNumberFields[9];

// A text field read back holds at most this many characters.
constexpr size_t kMaxSettingsText = 2083;

// The thirteen "Name<blanks>: value" lines; an empty text is written as "*".
std::string FormatUserSettingsFile(const UserBrowserSettings& settings);
// Reads the lines back in order into a new record; reading stops at the first line
// that is missing or not the expected field, and those fields keep the new record's
// values. "\r\n" line ends are taken too.
UserBrowserSettings ParseUserSettingsFile(const std::string& text);
