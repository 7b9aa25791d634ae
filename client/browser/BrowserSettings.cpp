/*
 * Moves one connection's proxy settings between a UserBrowserSettings record and the system. The
 * proxy flags and texts travel through a single WinInet call with four options, while the HTTP/1.1
 * and connection-limit values go straight to the registry. An empty connection name means the LAN;
 * its settings are in addition read from and written to plain registry values, which take
 * precedence over WinInet's answer on reading. Writing goes to WinInet first, then the registry,
 * and ends by telling WinInet to load the result.
 */
#include "client/browser/BrowserSettings.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <new>

#include "client/browser/RegKeyWrapper.h"

// The extern declaration in the header gives this const array external linkage; without it the
// name would be private to this source file.
const char kInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";

namespace {

// The LAN settings are also kept as plain values of the settings key, which
// WinInet versions without per-connection records (Wine's among them) read
// and which keep the texts exactly as they were set.
const char kProxyEnable[] = "ProxyEnable";
const char kProxyServer[] = "ProxyServer";
const char kProxyOverride[] = "ProxyOverride";
const char kAutoConfigUrl[] = "AutoConfigURL";

// Runs after WinInet's answer is in the record and overwrites only the fields whose value exists.
// If a read throws midway, the fields already replaced keep the registry's values and the rest
// keep WinInet's.
void ReadLanValues(UserBrowserSettings& settings) {
    try {
        RegKeyWrapper key(kInternetSettingsKey, false);
        if (key.HasValue(kProxyEnable)) settings.ProxyBOOL = key.GetDword(kProxyEnable) != 0;
        if (key.HasValue(kProxyServer)) settings.HTTPProxyAddress = key.GetString(kProxyServer);
        if (key.HasValue(kProxyOverride)) settings.HTTPProxyExclusionList = key.GetString(kProxyOverride);
        if (key.HasValue(kAutoConfigUrl)) settings.PacFileAddress = key.GetString(kAutoConfigUrl);
    } catch (const RegKeyException&) {
        // WinInet's answer stands
    }
}

void SetOrDelete(RegKeyWrapper& key, const char* name, const std::string& text) {
    if (text.empty())
        key.DeleteValue(name);
    else
        key.SetString(name, text);
}

// Stops at the first failure; values written before it stay written.
bool WriteLanValues(const UserBrowserSettings& settings) {
    try {
        RegKeyWrapper key(kInternetSettingsKey, false);
        key.SetDword(kProxyEnable, settings.ProxyBOOL ? 1 : 0);
        SetOrDelete(key, kProxyServer, settings.HTTPProxyAddress);
        SetOrDelete(key, kProxyOverride, settings.HTTPProxyExclusionList);
        SetOrDelete(key, kAutoConfigUrl, settings.PacFileAddress);
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

// WinInet allocates the texts of a per-connection query and leaves them to the caller to free with
// GlobalFree, so each pointer may be passed here only once.
std::string TakeText(LPSTR text) {
    if (!text) return std::string();
    std::string copy(text);
    GlobalFree(text);
    return copy;
}

// The pointer still belongs to the string, which must outlive the call that uses it. The cast is
// there because the option structure takes a non-const pointer even for setting.
LPSTR TextOrNull(const std::string& text) { return text.empty() ? nullptr : const_cast<LPSTR>(text.c_str()); }

}  // namespace

// "host:8080" becomes "http=host:8080", the form that applies the proxy to HTTP only.
std::string IEBrowserSettings::FormatProxyServer(const std::string& address) const {
    return address.empty() ? std::string() : "http=" + address;
}

bool IEBrowserSettings::ReadRegistrySettings(UserBrowserSettings& settings) {
    try {
        RegKeyWrapper key(kInternetSettingsKey, false);
        // The reading order matters: a value that is missing leaves its own field and those after
        // it as the caller passed them in.
        settings.Http1_1DWORD = key.GetDword("EnableHttp1_1");
        settings.ProxyHttp1_1DWORD = key.GetDword("ProxyHttp1.1");
        settings.MaxConnections10DWORD = key.GetDword("MaxConnectionsPer1_0Server");
        settings.MaxConnections11DWORD = key.GetDword("MaxConnectionsPerServer");
    } catch (const RegKeyException&) {
        // the first missing value ends the reading
    }
    return true;
}

bool IEBrowserSettings::WriteRegistrySettings(const UserBrowserSettings& settings) {
    try {
        RegKeyWrapper key(kInternetSettingsKey, false);
        key.SetDword("EnableHttp1_1", settings.Http1_1DWORD);
        key.SetDword("ProxyHttp1.1", settings.ProxyHttp1_1DWORD);
        // Zero means no limit is set: the value is removed, so that WinInet uses its own default
        // instead of reading a zero.
        if (settings.MaxConnections10DWORD)
            key.SetDword("MaxConnectionsPer1_0Server", settings.MaxConnections10DWORD);
        else
            key.DeleteValue("MaxConnectionsPer1_0Server");
        if (settings.MaxConnections11DWORD)
            key.SetDword("MaxConnectionsPerServer", settings.MaxConnections11DWORD);
        else
            key.DeleteValue("MaxConnectionsPerServer");
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

IE5BrowserSettings::IE5BrowserSettings(const std::string& connectionName) {
    // Copies at most 259 characters into a zero-initialised array of 260, so the last byte stays
    // zero and the name is terminated even at full length.
    strncpy(m_connectionName, connectionName.c_str(), kMaxConnectionName);
}

bool IE5BrowserSettings::GetCurrentSettings(UserBrowserSettings& settings, uint32_t* error) {
    settings.ConnectionName = m_connectionName;
    INTERNET_PER_CONN_OPTIONA options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    INTERNET_PER_CONN_OPTION_LISTA list = {};
    list.dwSize = sizeof list;
    // A null connection name makes WinInet address the LAN settings.
    list.pszConnection = m_connectionName[0] ? m_connectionName : nullptr;
    list.dwOptionCount = 4;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) {
        if (error) *error = 0;
        return false;
    }
    // The flags are a bit set, so several can hold at once: a value of 3 is direct (1) plus proxy
    // (2) and sets ProxyDirectBOOL and ProxyBOOL.
    DWORD flags = options[0].Value.dwValue;
    settings.ProxyBOOL = (flags & PROXY_TYPE_PROXY) ? 1 : 0;
    settings.ProxyUrlBOOL = (flags & PROXY_TYPE_AUTO_PROXY_URL) ? 1 : 0;
    settings.ProxyAutoBOOL = (flags & PROXY_TYPE_AUTO_DETECT) ? 1 : 0;
    settings.ProxyDirectBOOL = (flags & PROXY_TYPE_DIRECT) ? 1 : 0;
    settings.HTTPProxyAddress = TakeText(options[1].Value.pszValue);
    settings.HTTPProxyExclusionList = TakeText(options[2].Value.pszValue);
    settings.PacFileAddress = TakeText(options[3].Value.pszValue);
    if (!m_connectionName[0]) ReadLanValues(settings);
    return ReadRegistrySettings(settings);
}

bool IE5BrowserSettings::SetCurrentSettings(const UserBrowserSettings& settings, uint32_t* error) {
    DWORD flags = 0;
    if (settings.ProxyBOOL) flags |= PROXY_TYPE_PROXY;
    // These two need a value above zero, whereas the proxy and direct flags take any nonzero
    // value.
    if (settings.ProxyUrlBOOL > 0) flags |= PROXY_TYPE_AUTO_PROXY_URL;
    if (settings.ProxyAutoBOOL > 0) flags |= PROXY_TYPE_AUTO_DETECT;
    if (settings.ProxyDirectBOOL) flags |= PROXY_TYPE_DIRECT;
    INTERNET_PER_CONN_OPTIONA options[4] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[0].Value.dwValue = flags;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[1].Value.pszValue = TextOrNull(settings.HTTPProxyAddress);
    options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options[2].Value.pszValue = TextOrNull(settings.HTTPProxyExclusionList);
    options[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[3].Value.pszValue = TextOrNull(settings.PacFileAddress);
    INTERNET_PER_CONN_OPTION_LISTA list = {};
    list.dwSize = sizeof list;
    list.pszConnection = m_connectionName[0] ? m_connectionName : nullptr;
    list.dwOptionCount = 4;
    list.pOptions = options;
    // If WinInet refuses, the registry has not been touched yet.
    if (!InternetSetOptionA(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof list)) {
        if (error) *error = 0;
        return false;
    }
    // A registry failure from here on makes the result false, but the WinInet options set above
    // stay in force.
    bool written = WriteRegistrySettings(settings);
    if (!m_connectionName[0] && !WriteLanValues(settings)) written = false;
    // Both notices must follow the registry writes, as they make WinInet read its settings again.
    // They are sent after a failed write too, since part of the settings has changed.
    InternetSetOptionA(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
    InternetSetOptionA(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    return written;
}

std::unique_ptr<BrowserSettings> CreateDefaultBrowserSettings(const std::string& connectionName) {
    // A name of 259 characters is accepted and one of 260 is refused, so the constructor never has
    // to cut a name short.
    if (connectionName.size() > IE5BrowserSettings::kMaxConnectionName) return nullptr;
    return std::unique_ptr<BrowserSettings>(new (std::nothrow) IE5BrowserSettings(connectionName));
}
