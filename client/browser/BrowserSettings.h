// Reading and setting one connection's proxy settings through WinInet's
// per-connection options and Internet Explorer's registry values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/browser/UserBrowserSettings.h"

class BrowserSettings {
public:
    virtual ~BrowserSettings() = default;
    // The error out, when given, is set to 0 on failure.
    virtual bool GetCurrentSettings(UserBrowserSettings& settings, uint32_t* error) = 0;
    virtual bool SetCurrentSettings(const UserBrowserSettings& settings, uint32_t* error) = 0;
    virtual std::string FormatProxyServer(const std::string& address) const = 0;
    virtual std::string GetBypassSeparator() const = 0;
    virtual std::string GetLocalBypassEntry() const = 0;
};

class IEBrowserSettings : public BrowserSettings {
public:
    // "http=" and the address; empty for an empty address.
    std::string FormatProxyServer(const std::string& address) const override;
    std::string GetLocalBypassEntry() const override { return "<local>"; }
    // HTTP/1.1 and connection-limit values; the first one missing ends the reading. True always.
    virtual bool ReadRegistrySettings(UserBrowserSettings& settings);
    // False at the first registry failure.
    virtual bool WriteRegistrySettings(const UserBrowserSettings& settings);
};

class IE5BrowserSettings : public IEBrowserSettings {
public:
    static const size_t kMaxConnectionName = 259;
    explicit IE5BrowserSettings(const std::string& connectionName);

    bool GetCurrentSettings(UserBrowserSettings& settings, uint32_t* error) override;
    bool SetCurrentSettings(const UserBrowserSettings& settings, uint32_t* error) override;
    std::string GetBypassSeparator() const override { return ";"; }

private:
    char m_connectionName[kMaxConnectionName + 1] = {};
};

// Null when the name is longer than a connection name can be, or memory runs out.
std::unique_ptr<BrowserSettings> CreateDefaultBrowserSettings(const std::string& connectionName);

// Internet Explorer's settings key below HKEY_CURRENT_USER.
extern const char kInternetSettingsKey[];
