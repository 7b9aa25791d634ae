/*
 * Swaps the browser's proxy settings for the program's own and later puts the user's back.
 * SetProxySettings only stores what is to be set; EnableBrowserProxy then saves the user's
 * settings, records the program's proxy text and writes its own settings, and DisableBrowserProxy
 * reverses this from the saved copy. The saved copies and the recorded proxy text live in m_saved,
 * outside the process, so a later run can finish a restore that an earlier one did not. An empty
 * connection name stands for the LAN throughout. The media settings and the image context-menu
 * entries are independent of this sequence.
 */
#include "client/browser/BrowserSettingsManager.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Shared/DataFolder.h"
#include "client/browser/FirefoxExtension.h"
#include "client/browser/RegKeyWrapper.h"
#include "client/hooks/ClientLog.h"

const char BrowserSettingsManager::kDefaultBasePath[] = "SOFTWARE\\Corvanta";

namespace {

const char kMenuExtKey[] = "SOFTWARE\\Microsoft\\Internet Explorer\\MenuExt";
const char kIEMainKey[] = "Software\\Microsoft\\Internet Explorer\\Main";

// 1 for an empty text or "yes" in any case, else 0; logs which.
uint8_t MediaFlag(const std::string& text, const char* emptyLog, const char* what) {
    // An empty setting counts as switched on.
    if (text.empty()) {
        ClientLog(emptyLog);
        return 1;
    }
    // "Yes" and "YES" give 1; any other non-empty text, "no" or "1" for instance, gives 0.
    bool yes = _stricmp(text.c_str(), "yes") == 0;
    ClientLogF("%s is %s", what, yes ? "true" : "false");
    return yes ? 1 : 0;
}

}  // namespace

BrowserSettingsManager::BrowserSettingsManager(const std::string& basePath, const std::string& savedFileFolder)
    : m_saved(basePath.empty() ? kDefaultBasePath : basePath,
              savedFileFolder.empty() ? GetModuleFolder() + "\\" : savedFileFolder) {}

// Nothing reaches the browser from here: new values take effect at the next EnableBrowserProxy.
// m_pointedAddress is left alone, so the address now in place is still recognised as ours after
// the local address changes.
void BrowserSettingsManager::SetProxySettings(const std::string& localProxyAddress,
                                              const std::list<std::string>& exclusions,
                                              const std::string& pacAddress, uint32_t http11, uint32_t proxyHttp11,
                                              uint32_t maxCon10, uint32_t maxCon11) {
    m_localProxyAddress = localProxyAddress;
    m_exclusions = exclusions;
    m_pacAddress = pacAddress;
    m_http11 = http11;
    m_proxyHttp11 = proxyHttp11;
    m_maxCon10 = maxCon10;
    m_maxCon11 = maxCon11;
    InitFirefoxExtensionPaths();
}

std::string BrowserSettingsManager::BuildBypassList(const BrowserSettings& settings,
                                                    const std::list<std::string>& exclusions) const {
    // The entries "alpha" and "beta" give "alpha;beta;" followed by the local entry. The local
    // entry is added only when the text does not hold it yet, and an empty list gives the local
    // entry alone.
    std::string separator = settings.GetBypassSeparator();
    std::string local = settings.GetLocalBypassEntry();
    std::string bypass;
    for (const auto& entry : exclusions) {
        if (!bypass.empty()) bypass += separator;
        bypass += entry;
    }
    if (bypass.find(local) == std::string::npos) {
        if (!bypass.empty()) bypass += separator;
        bypass += local;
    }
    return bypass;
}

// Only exact addresses count: a proxy the user runs on loopback is the user's.
bool BrowserSettingsManager::IsOwnProxy(const std::string& proxyServer, const BrowserSettings& settings,
                                        const std::string& connectionName) const {
    // This test must come first: m_pointedAddress is empty until a proxy has been set, and an
    // empty proxy text would otherwise match it and pass for ours.
    if (proxyServer.empty()) return false;
    if (!m_localProxyAddress.empty() && proxyServer == settings.FormatProxyServer(m_localProxyAddress)) return true;
    // Both this text and the stored one below already carry the "http=" prefix, so they are
    // compared as they are; only m_localProxyAddress needs formatting.
    if (proxyServer == m_pointedAddress) return true;
    return proxyServer == m_saved.ProgramProxy(connectionName);
}

// The order is what protects the user's settings: they are saved before anything is overwritten,
// and every failure up to that point returns with the browser unchanged. Enabling again while a
// copy exists refreshes our settings and leaves the copy as it is.
bool BrowserSettingsManager::EnableBrowserProxy(const std::string& connectionName) {
    const char* name = connectionName.c_str();
    auto settings = CreateDefaultBrowserSettings(connectionName);
    if (!settings) {
        ClientLog("EnableBrowserProxy:Failed to Create default BrowserSettings object for ", name);
        return false;
    }
    UserBrowserSettings current;
    if (!settings->GetCurrentSettings(current, nullptr)) {
        ClientLog("EnableBrowserProxy:Failed to retreive current Browser Settings for ", name);
        return false;
    }
    // A copy saved by an earlier enable holds the user's settings; the current
    // ones may already be ours.
    UserBrowserSettings saved;
    if (LoadUserSettings(saved, connectionName)) {
        ClientLog("EnableBrowserProxy:Keeping the saved user Browser Settings for ", name);
    } else {
        // Ours in place without a copy (a killed run's, its copy gone) is not the
        // user's: putting it back would leave the browsers on a dead port.
        UserBrowserSettings user = current;
        if (current.ProxyBOOL && IsOwnProxy(current.HTTPProxyAddress, *settings, connectionName)) {
            ClientLog("EnableBrowserProxy:Our own proxy is in place without a saved copy, saving direct for ", name);
            user = DirectSettings(current);
        }
        // Without a copy there would be nothing to put back, so the enable stops here. The delete
        // clears whatever was stored, as a later run would take it for the user's settings.
        if (!SaveUserSettings(user, connectionName)) {
            DeleteUserSettings(connectionName);
            ClientLog("EnableBrowserProxy:Failed to save user Browser Settings for", name);
            return false;
        }
    }

    UserBrowserSettings ours;
    // A local address and no configuration script give proxy 1, script 0, detection 0 and direct
    // 1. Detection is always off here, whatever the user had.
    ours.ProxyBOOL = m_localProxyAddress.empty() ? 0 : 1;
    ours.ProxyUrlBOOL = m_pacAddress.empty() ? 0 : 1;
    ours.ProxyAutoBOOL = 0;
    ours.ProxyDirectBOOL = 1;
    ours.Http1_1DWORD = m_http11 ? 1 : 0;
    ours.ProxyHttp1_1DWORD = m_proxyHttp11 ? 1 : 0;
    ours.MaxConnections10DWORD = m_maxCon10;
    ours.MaxConnections11DWORD = m_maxCon11;
    ours.ConnectionName = connectionName;
    ours.HTTPProxyAddress = settings->FormatProxyServer(m_localProxyAddress);
    ours.PacFileAddress = m_pacAddress;
    ours.HTTPProxyExclusionList = BuildBypassList(*settings, m_exclusions);
    // Kept before it is set, so that a kill at any point leaves it known to the next run.
    if (ours.ProxyBOOL && !m_saved.KeepProgramProxy(connectionName, ours.HTTPProxyAddress))
        ClientLog("EnableBrowserProxy:Failed to keep our proxy address for ", name);
    // The saved copy stays after a failure, because part of our settings may be in place; the next
    // enable then keeps that copy instead of saving the current settings.
    if (!settings->SetCurrentSettings(ours, nullptr)) {
        ClientLog("EnableBrowserProxy:Failed to set current Browser Settings for ", name);
        return false;
    }
    // Remembered only once the settings are in place, since DisableBrowserProxy works on this
    // name. A LAN enable skips it to keep the dial-up name.
    if (!m_lan) m_connectionName = connectionName;
    if (ours.ProxyBOOL) m_pointedAddress = ours.HTTPProxyAddress;
    CreateFirefoxConfig();
    return true;
}

// What is not copied from the given record, the proxy, bypass list, HTTP/1.1 and connection-limit
// values among it, keeps the defaults of UserBrowserSettings.
UserBrowserSettings BrowserSettingsManager::DirectSettings(const UserBrowserSettings& from) const {
    UserBrowserSettings direct;
    direct.ConnectionName = from.ConnectionName;
    direct.ProxyDirectBOOL = 1;
    direct.ProxyAutoBOOL = from.ProxyAutoBOOL;
    // The script address and its flag are dropped together, and only when the address equals our
    // own non-empty one. With no script of ours set, the given one is kept whatever it is.
    if (from.PacFileAddress != m_pacAddress || m_pacAddress.empty()) {
        direct.PacFileAddress = from.PacFileAddress;
        direct.ProxyUrlBOOL = from.ProxyUrlBOOL;
    }
    return direct;
}

bool BrowserSettingsManager::PutBackWithoutSavedCopy() {
    const char* name = m_connectionName.c_str();
    auto settings = CreateDefaultBrowserSettings(m_connectionName);
    UserBrowserSettings current;
    // The null test has to stay first, as the later conditions use the object. A proxy that is
    // switched off or not ours is left as it is, and the result is false because nothing was put
    // back.
    if (!settings || !settings->GetCurrentSettings(current, nullptr) || !current.ProxyBOOL ||
        !IsOwnProxy(current.HTTPProxyAddress, *settings, m_connectionName)) {
        ClientLog("No User proxies to be loaded");
        return false;
    }
    // The copy went (deleted from outside, say) while ours stayed in place: our
    // proxy is gone once we stop, so the browsers go direct rather than stay on it.
    ClientLog("DisableBrowserProxy:No saved user Browser Settings while ours are set, going direct for ", name);
    if (!settings->SetCurrentSettings(DirectSettings(current), nullptr)) {
        ClientLog("DisableBrowserProxy:Failed to set current Browser Settings for ", name);
        return false;
    }
    // The recorded proxy text is dropped only after the write succeeded; after a failure it still
    // identifies our proxy for another attempt.
    DeleteFirefoxConfig();
    m_saved.ForgetProgramProxy(m_connectionName);
    return true;
}

// Works on the connection remembered in m_connectionName, which is not cleared afterwards. A
// second call finds no copy any more and goes through PutBackWithoutSavedCopy, which returns false
// once our proxy is gone.
bool BrowserSettingsManager::DisableBrowserProxy() {
    UserBrowserSettings saved;
    if (!LoadUserSettings(saved, m_connectionName)) return PutBackWithoutSavedCopy();
    auto settings = CreateDefaultBrowserSettings(saved.ConnectionName);
    if (!settings) {
        ClientLog("DisableBrowserProxy:Failed to Create default BrowserSettings object for",
                  saved.ConnectionName.c_str());
        return false;
    }
    // A copy that holds our own proxy was saved while ours was set.
    if (saved.ProxyBOOL && IsOwnProxy(saved.HTTPProxyAddress, *settings, m_connectionName)) {
        ClientLog("DisableBrowserProxy:Scrapping user's setting because they are too similar to ours, which "
                  "implies settings were leftover.");
        // The copy itself is used as the source, so the user's detection and script settings in it
        // survive while the proxy is dropped.
        saved = DirectSettings(saved);
    }
    if (!settings->SetCurrentSettings(saved, nullptr)) {
        ClientLog("DisableBrowserProxy:Failed to set current Browser Settings for ", saved.ConnectionName.c_str());
        return false;
    }
    // The clean-up follows the successful write. Had the write failed, the copy and the recorded
    // proxy text would both remain for the next attempt or the next start.
    DeleteFirefoxConfig();
    DeleteUserSettings(m_connectionName);
    m_saved.ForgetProgramProxy(m_connectionName);
    return true;
}

// The dial-up connection remembered stays the one DisableBrowserProxy puts back.
bool BrowserSettingsManager::EnableLanProxy() {
    // The flag only tells EnableBrowserProxy not to overwrite m_connectionName with the empty LAN
    // name, and it must be back at 0 before a dial-up connection is enabled.
    m_lan = 1;
    bool ok = EnableBrowserProxy(std::string());
    m_lan = 0;
    return ok;
}

// The dial-up connection's copy stays remembered: it is put back on its own.
bool BrowserSettingsManager::DisableLanProxy() {
    std::string connection;
    // The swap leaves m_connectionName empty, which makes DisableBrowserProxy act on the LAN. With
    // "Dial" remembered, the name is empty during the call and "Dial" again after it.
    connection.swap(m_connectionName);
    bool ok = DisableBrowserProxy();
    m_connectionName = connection;
    return ok;
}

// Changes only the bypass list in place. m_exclusions is not updated, so a later
// EnableBrowserProxy writes the list last given to SetProxySettings. Having no saved copy counts
// as success, with nothing written.
bool BrowserSettingsManager::UpdateExclusions(const std::list<std::string>& exclusions,
                                              const std::string& connectionName) {
    // Only over our own settings: until an enable has kept the user's aside, the
    // bypass list in place is the user's, and the enable writes ours.
    UserBrowserSettings saved;
    if (!LoadUserSettings(saved, connectionName)) return true;
    auto settings = CreateDefaultBrowserSettings(connectionName);
    if (!settings) {
        ClientLog("UpdateExclusions:Failed to Create default BrowserSettings object.");
        return false;
    }
    // SetCurrentSettings writes the whole record, so the current one is read first and only its
    // bypass list replaced.
    UserBrowserSettings current;
    if (!settings->GetCurrentSettings(current, nullptr)) {
        ClientLog("UpdateExclusions:Failed to get current Browser Settings!");
        return false;
    }
    current.HTTPProxyExclusionList = BuildBypassList(*settings, exclusions);
    if (!settings->SetCurrentSettings(current, nullptr)) {
        ClientLog("UpdateExclusions:Failed to set current Browser Settings!");
        return false;
    }
    return true;
}

bool BrowserSettingsManager::SaveUserSettings(const UserBrowserSettings& settings,
                                              const std::string& connectionName) {
    return m_saved.Save(settings, connectionName);
}

bool BrowserSettingsManager::LoadUserSettings(UserBrowserSettings& settings, const std::string& connectionName) {
    return m_saved.Load(settings, connectionName);
}

void BrowserSettingsManager::DeleteUserSettings(const std::string& connectionName) { m_saved.Delete(connectionName); }

int BrowserSettingsManager::RestoreLeftoverSettings() {
    // The copies were all found first: one that cannot be restored or deleted is
    // passed over, never met again. The LAN's goes last, as the dialer's exit puts
    // them back: where the system keeps one set of values for every connection (as
    // Wine does), the LAN's copy holds the user's own.
    std::vector<std::string> connections = m_saved.SavedConnections();
    // Named connections keep their order and the empty name moves to the end: "", "A", "B" becomes
    // "A", "B", "".
    std::stable_partition(connections.begin(), connections.end(),
                          [](const std::string& connection) { return !connection.empty(); });
    // Each name goes through m_connectionName because DisableBrowserProxy takes it from there, so
    // the last one stays remembered after the loop. A failed restore does not stop the others.
    for (const auto& connection : connections) {
        m_connectionName = connection;
        DisableBrowserProxy();
    }
    return 1;
}

// The result says whether the caller's record was already up to date. False means it has been
// overwritten, either with changed settings or with the fallback.
bool BrowserSettingsManager::ReadIEMediaSettings(BriskOptions& options) {
    BriskOptions now;
    try {
        RegKeyWrapper key(kIEMainKey, false);
        std::string sounds = key.GetString("Play_Background_Sounds");
        std::string videos = key.GetString("Display Inline Videos");
        std::string images = key.GetString("Display Inline Images");
        now.playBackgroundSounds = MediaFlag(sounds, "IE Setting PlaySoundValue Empty", "IE Play Sound");
        now.displayInlineVideos = MediaFlag(videos, "IE Setting PlayVideoValue Empty", "IE Play Video");
        now.displayInlineImages = MediaFlag(images, "IE Setting ShowPictures Empty", "IE Show Pictures");
        now.scriptPolicy = now.appletPolicy = 0;
    } catch (const RegKeyException&) {
        // A registry failure discards anything read so far and turns all three media kinds on. The
        // result is false here even if the record already held these values.
        now.playBackgroundSounds = now.displayInlineVideos = now.displayInlineImages = 1;
        now.scriptPolicy = now.appletPolicy = 0;
        options = now;
        ClientLog("IE Setting For Brisk defaulting to all enabled");
        return false;
    }
    if (now == options) return true;
    options = now;
    return false;
}

// Internet Explorer shows the subkey's name as the menu text and runs the page named in the
// subkey's default value, which is the one written under the empty name. An existing entry of the
// same name has its values replaced.
bool BrowserSettingsManager::CreateMenuExtEntry(const char* name, const std::string& url, uint32_t contexts,
                                                uint32_t flags) {
    try {
        RegKeyWrapper key(std::string(kMenuExtKey) + "\\" + name, true);
        key.SetString("", url);
        key.SetDword("Contexts", contexts);
        key.SetDword("Flags", flags);
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

// The two menu functions below ignore this result, so an entry that cannot be deleted does not
// hold up the rest.
bool BrowserSettingsManager::DeleteMenuExtEntry(const char* name) {
    try {
        RegKeyWrapper key(kMenuExtKey, true);
        key.DeleteSubKey(name);
        return true;
    } catch (const RegKeyException&) {
        return false;
    }
}

std::string BrowserSettingsManager::MakeResourceUrl(const std::string& prefix, const std::string& resource) {
    if (!prefix.empty() && prefix != "res://") return resource;
    return prefix + GetModuleFolder() + "\\" + resource;
}

// Two entries under other names are removed before the current pair is written, so they do not
// appear side by side. Returns 1 even if a registry step fails.
int BrowserSettingsManager::AddImageContextMenu() {
    DeleteMenuExtEntry("Show Original Image");
    DeleteMenuExtEntry("Show All Original Images");
    CreateMenuExtEntry("Display Image with Full Quality", MakeResourceUrl("res://", "appres.dll/227"), 3, 0);
    CreateMenuExtEntry("Display All Images with Full Quality", MakeResourceUrl("res://", "appres.dll/228"), 3, 0);
    return 1;
}

// The names must match those in AddImageContextMenu letter for letter, as an entry is found by its
// name alone.
int BrowserSettingsManager::RemoveImageContextMenu() {
    DeleteMenuExtEntry("Display Image with Full Quality");
    DeleteMenuExtEntry("Display All Images with Full Quality");
    return 1;
}

// This manager has had no SetProxySettings call and has set no proxy, so both of its own address
// fields are empty. IsOwnProxy can then recognise our proxy only by the text kept in the store for
// the connection.
int ResetLeftoverBrowserProxy() {
    BrowserSettingsManager manager;
    return manager.RestoreLeftoverSettings();
}
