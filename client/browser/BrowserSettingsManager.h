// Points Internet Explorer's proxy settings of one connection at the client's
// local proxy and puts the user's own settings back: the user's settings are
// saved first (registry on NT, a file in the program's folder on 9x) and a copy
// left by a crash is restored at the next start, unless it holds the program's
// own address, which is kept beside it for that. Also the bypass list, the
// HTTP/1.1 and connection-limit values, the media settings handed to the engine
// and the image context-menu entries. Runs on the accelerator thread.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "client/browser/BrowserSettings.h"
#include "client/browser/SavedSettingsStore.h"
#include "client/browser/UserBrowserSettings.h"
#include "common/engine/DWLCoreConfig.h"

class BrowserSettingsManager {
public:
    static const char kDefaultBasePath[];

    // basePath: the registry key below HKEY_CURRENT_USER that holds the saved copies
    // on NT; empty for the default. savedFileFolder: where the 9x files live (with a
    // trailing backslash); empty for the program's folder.
    explicit BrowserSettingsManager(const std::string& basePath = std::string(),
                                    const std::string& savedFileFolder = std::string());

    void SetProxySettings(const std::string& localProxyAddress, const std::list<std::string>& exclusions,
                          const std::string& pacAddress, uint32_t http11, uint32_t proxyHttp11, uint32_t maxCon10,
                          uint32_t maxCon11);
    bool EnableBrowserProxy(const std::string& connectionName);
    bool DisableBrowserProxy();
    // The LAN's settings, beside the dial-up connection's; the connection remembered
    // for DisableBrowserProxy stays as it is.
    bool EnableLanProxy();
    bool DisableLanProxy();
    bool UpdateExclusions(const std::list<std::string>& exclusions, const std::string& connectionName);
    // Restores every saved copy that exists; 1.
    int RestoreLeftoverSettings();
    // True when Internet Explorer's settings equal the record; else the record is overwritten.
    bool ReadIEMediaSettings(BriskOptions& options);
    int AddImageContextMenu();
    int RemoveImageContextMenu();

    bool SaveUserSettings(const UserBrowserSettings& settings, const std::string& connectionName);
    bool LoadUserSettings(UserBrowserSettings& settings, const std::string& connectionName);
    void DeleteUserSettings(const std::string& connectionName);

    std::string BuildBypassList(const BrowserSettings& settings, const std::list<std::string>& exclusions) const;

    static bool CreateMenuExtEntry(const char* name, const std::string& url, uint32_t contexts, uint32_t flags);
    static bool DeleteMenuExtEntry(const char* name);
    static std::string MakeResourceUrl(const std::string& prefix, const std::string& resource);

    const std::string& RememberedConnection() const { return m_connectionName; }

private:
    // True when the proxy text is one the program set for the connection: this run's
    // address, or the one kept for it (an earlier run's after a kill) until it is put back.
    bool IsOwnProxy(const std::string& proxyServer, const BrowserSettings& settings,
                    const std::string& connectionName) const;
    // No proxy for the user, keeping direct connections, automatic detection and an
    // automatic configuration that is not ours.
    UserBrowserSettings DirectSettings(const UserBrowserSettings& from) const;
    // With no saved copy: the browsers go direct when they still point at our own
    // address.
    bool PutBackWithoutSavedCopy();

    SavedSettingsStore m_saved;
    std::string m_connectionName;
    std::string m_localProxyAddress;
    // The proxy text of the last successful pointing at the program; empty before one.
    std::string m_pointedAddress;
    std::string m_pacAddress;
    std::list<std::string> m_exclusions;
    uint32_t m_http11 = 0;
    uint32_t m_proxyHttp11 = 0;
    uint32_t m_maxCon10 = 0;
    uint32_t m_maxCon11 = 0;
    uint32_t m_lan = 0;
};

// The start-up clean-up: every copy an earlier run left behind, restored on a
// manager of its own with the default base path.
int ResetLeftoverBrowserProxy();
