/*
 * Saves, loads, lists and deletes copies of the user's browser settings by connection name,
 * choosing registry or text file by IsWin9x at each call. On the registry side the field tables
 * drive both Save and Load, and connection names are encoded into subkey names and decoded again
 * when listed. On the file side FormatUserSettingsFile and ParseUserSettingsFile do the
 * conversion, and the name goes into the file name as it is. The program's own proxy texts go to
 * values of the base key on either system. Registry exceptions are caught here and become false,
 * an empty result or nothing.
 */
#include "client/browser/SavedSettingsStore.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "client/browser/RegKeyWrapper.h"
#include "client/hooks/ClientHooks.h"
#include "client/hooks/ClientLog.h"

namespace {

const char kKeyName[] = "UserBrowserSettings";
const char kFileName[] = "UserBrowserSettings.dat";
const char kLanName[] = "LAN";
const char kProgramProxyName[] = "ProgramProxyServer";

bool EqualsNoCase(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// The name becomes the end of a file path, so a separator, a drive colon or ".." could lead out of
// the folder. The empty name of the LAN settings passes.
bool IsBareFileName(const std::string& name) {
    return name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

// The part of a copy's name after its first "_"; empty when there is none.
std::string AfterUnderscore(const std::string& name) {
    // The fixed part in front has no underscore, so the first one is the separator and later ones
    // belong to the name: "UserBrowserSettings_My_ISP" gives "My_ISP".
    size_t underscore = name.find('_');
    return underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
}

bool IsWin9x() { return GetClientHooks().IsWin9x(); }

// Uses the same encoding as the subkeys, so the LAN settings get "ProgramProxyServer_LAN".
std::string ProgramProxyValue(const std::string& connectionName) {
    return std::string(kProgramProxyName) + "_" + EncodeSavedConnection(connectionName);
}

}  // namespace

std::string EncodeSavedConnection(const std::string& connectionName) {
    if (connectionName.empty()) return kLanName;
    // Case is ignored because registry names ignore it too. An entry called "lan" becomes "~lan"
    // and "~x" becomes "~~x", while "Work" stays as it is.
    if (EqualsNoCase(connectionName, kLanName) || connectionName[0] == '~') return "~" + connectionName;
    return connectionName;
}

std::string DecodeSavedConnection(const std::string& suffix) {
    if (EqualsNoCase(suffix, kLanName)) return std::string();
    // Takes off exactly one "~", the one the encoding added: "~~x" gives "~x" and "~LAN" gives
    // "LAN", the dial-up entry and not the LAN settings.
    if (!suffix.empty() && suffix[0] == '~') return suffix.substr(1);
    return suffix;
}

SavedSettingsStore::SavedSettingsStore(const std::string& basePath, const std::string& fileFolder)
    : m_basePath(basePath), m_fileFolder(fileFolder) {}

std::string SavedSettingsStore::KeyPath(const std::string& connectionName) const {
    return m_basePath + "\\" + kKeyName + "_" + EncodeSavedConnection(connectionName);
}

std::string SavedSettingsStore::FilePath(const std::string& connectionName) const {
    // Callers take the empty path as a failure, so such a connection gets no file. For the LAN
    // settings the file name simply ends in the underscore.
    if (!IsBareFileName(connectionName)) return std::string();
    return m_fileFolder + kFileName + "_" + connectionName;
}

bool SavedSettingsStore::Save(const UserBrowserSettings& settings, const std::string& connectionName) {
    if (IsWin9x()) {
        std::string path = FilePath(connectionName);
        // Text mode writes "\r\n" line ends on disk.
        FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "wt");
        if (!file) {
            ClientLog("BrowserSettingsManager failed create local UserBrowserSettings.dat file.");
            return false;
        }
        std::string text = FormatUserSettingsFile(settings);
        bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose stands first so that the file is closed after a short write too. Its result
        // counts because buffered text may reach the disk only then.
        return fclose(file) == 0 && written;
    }
    try {
        RegKeyWrapper key(KeyPath(connectionName), true);
        // The tables supply the value names, and Load requires every one of them: a field added to
        // a table makes Load refuse registry copies saved without it.
        for (const auto& f : kUserSettingsTextFields) key.SetString(f.name, settings.*f.member);
        for (const auto& f : kUserSettingsNumberFields) key.SetDword(f.name, settings.*f.member);
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

bool SavedSettingsStore::Load(UserBrowserSettings& settings, const std::string& connectionName) {
    if (IsWin9x()) {
        std::string path = FilePath(connectionName);
        FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "rt");
        if (!file) return false;
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        fclose(file);
        settings = ParseUserSettingsFile(text);
        return true;
    }
    try {
        RegKeyWrapper key(KeyPath(connectionName), false);
        // Filled apart from the caller's record, so that a missing value part-way through leaves
        // settings unchanged.
        UserBrowserSettings loaded;
        for (const auto& f : kUserSettingsTextFields) loaded.*f.member = key.GetString(f.name);
        for (const auto& f : kUserSettingsNumberFields) loaded.*f.member = key.GetDword(f.name);
        settings = loaded;
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

void SavedSettingsStore::Delete(const std::string& connectionName) {
    if (IsWin9x()) {
        std::string path = FilePath(connectionName);
        if (!path.empty()) DeleteFileA(path.c_str());
        return;
    }
    try {
        RegKeyWrapper base(m_basePath, false);
        // The subkey is named relative to the opened base key, so this is the last part of KeyPath
        // and not the whole of it.
        base.DeleteSubKey((std::string(kKeyName) + "_" + EncodeSavedConnection(connectionName)).c_str());
    } catch (const RegKeyException&) {
        // nothing saved, or it cannot go
    }
}

std::vector<std::string> SavedSettingsStore::SavedConnections() {
    std::vector<std::string> connections;
    if (IsWin9x()) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_fileFolder + kFileName + "_*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return connections;
        do {
            // Not decoded, since FilePath puts names in unencoded; the file ending in the
            // underscore gives the empty name of the LAN settings.
            connections.push_back(AfterUnderscore(found.cFileName));
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return connections;
    }
    try {
        RegKeyWrapper base(m_basePath, false);
        // Other subkeys of the base key are passed over. "UserBrowserSettings_LAN" gives the empty
        // name, "UserBrowserSettings_~LAN" the dial-up entry "LAN".
        for (const auto& name : base.SubKeyNames())
            if (name.find(kKeyName) != std::string::npos)
                connections.push_back(DecodeSavedConnection(AfterUnderscore(name)));
    } catch (const RegKeyException&) {
        // nothing was ever saved
    }
    return connections;
}

bool SavedSettingsStore::KeepProgramProxy(const std::string& connectionName, const std::string& proxyServer) {
    try {
        // Creates the base key when it is missing, as nothing need have been saved before.
        RegKeyWrapper base(m_basePath, true);
        base.SetString(ProgramProxyValue(connectionName).c_str(), proxyServer);
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

std::string SavedSettingsStore::ProgramProxy(const std::string& connectionName) const {
    try {
        RegKeyWrapper base(m_basePath, false);
        return base.GetString(ProgramProxyValue(connectionName).c_str());
    } catch (const RegKeyException&) {
        // A missing key, a missing value and one of the wrong type all read as no proxy kept.
        return std::string();
    }
}

void SavedSettingsStore::ForgetProgramProxy(const std::string& connectionName) {
    try {
        RegKeyWrapper base(m_basePath, false);
        // The result is ignored, so forgetting a proxy that was not kept does no harm.
        base.DeleteValue(ProgramProxyValue(connectionName).c_str());
    } catch (const RegKeyException&) {
        // nothing kept
    }
}
