// Where the user's own settings of a connection wait while the client's proxy is
// set: on NT a registry key below a base key of HKEY_CURRENT_USER, one subkey
// per connection; on Windows 9x a text file per connection in the program's folder.
// Beside them, on both, the proxy the program pointed each connection at: a value
// of the base key, so that a run started after a kill knows the killed run's own.
#pragma once

#include <string>
#include <vector>

#include "client/browser/UserBrowserSettings.h"

class SavedSettingsStore {
public:
    // basePath: below HKEY_CURRENT_USER; fileFolder: with a trailing backslash.
    SavedSettingsStore(const std::string& basePath, const std::string& fileFolder);

    bool Save(const UserBrowserSettings& settings, const std::string& connectionName);
    // False when there is no complete copy.
    bool Load(UserBrowserSettings& settings, const std::string& connectionName);
    // A copy that cannot be deleted stays for the next restore.
    void Delete(const std::string& connectionName);
    // The connection of every copy there is, all found before any is touched.
    std::vector<std::string> SavedConnections();

    // The program's proxy text for a connection, kept from before it is set until the
    // user's settings are back; empty when none is kept.
    bool KeepProgramProxy(const std::string& connectionName, const std::string& proxyServer);
    std::string ProgramProxy(const std::string& connectionName) const;
    void ForgetProgramProxy(const std::string& connectionName);

    std::string KeyPath(const std::string& connectionName) const;
    // Empty for a connection name that is not a bare file name.
    std::string FilePath(const std::string& connectionName) const;

private:
    std::string m_basePath;
    std::string m_fileFolder;
};

// The subkey suffix of a connection's copy, and back: "LAN" for the LAN settings;
// a dial-up entry named "LAN" (in any case) or beginning with "~" gets a "~" in
// front, so that no entry name meets the LAN copy's.
std::string EncodeSavedConnection(const std::string& connectionName);
std::string DecodeSavedConnection(const std::string& suffix);
