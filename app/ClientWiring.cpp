// The call tables through which the layers below reach the accelerator client,
// filled with the client's own entries.
#include "app/ClientWiring.h"

#include <windows.h>

#include <string>

#include "client/auth/AuthHelper.h"
#include "client/auth/AuthRequest.h"
#include "client/browser/BrowserSettingsManager.h"
#include "client/browser/FirefoxExtension.h"
#include "client/component/K4Component.h"
#include "client/component/K4EntryPoints.h"
#include "client/errors/K4Error.h"
#include "client/hooks/ClientHooks.h"
#include "client/hooks/ClientLog.h"
#include "client/utils/K4Lists.h"
#include "client/utils/K4Utils.h"
#include "common/engine/DWLCore.h"
#include "framework/AuthClient.h"
#include "framework/ClientCalls.h"
#include "ui/MessageDialogs.h"
#include "ui/UiServices.h"

namespace {

void ResetBrowserProxy() { ResetLeftoverBrowserProxy(); }

// The installed extension's version goes into the next AUTH request.
void LocateBrowserExtension() {
    InitFirefoxExtensionPaths();
    // The temporary string lives until the end of this statement, so the pointer serves for this
    // call only.
    SetFirefoxExtensionVersion(FirefoxExtensionFiles::Process().ExtensionVersion().c_str());
}
// Null is turned into an empty text before it is passed on.
void SetExtensionMaxVersion(const char* version) { UpdateFirefoxExtensionMaxVersion(version ? version : ""); }

int ShowMessage(unsigned messageId, unsigned titleId) {
    // GetActiveWindow looks at the calling thread only; when that thread has no active window it
    // gives null.
    return int(Ui::ShowUserMessage(messageId, titleId, GetActiveWindow()));
}

void ReportRow(int row) {
    // The row number alone selects source, code and text; the remaining fields of the report are
    // sent empty.
    K4Error error(row);
    CK4Component::ReportClientError(error.GetSource(), error.GetCode(), error.GetText(), "", "", "", 0);
}

void UiLogLine(const char* text) { ClientLog(text); }

std::string BuildId() { return K4Utils::GetBuildId(); }

// The locks of the server's last V5 acknowledgement, as the engine keeps them.
void MediaLocks(bool* videoLocked, bool* audioLocked) {
    // Both start at 0, so a flag the engine does not fill in reads as unlocked; below, a non-zero
    // byte counts as locked.
    uint8_t video = 0, audio = 0;
    DWLCore_GetV5AckFlags(&video, &audio);
    *videoLocked = video != 0;
    *audioLocked = audio != 0;
}

bool LaunchUrl(const std::string& address) { return K4Utils::LaunchInternetExplorer(address.c_str()); }

}  // namespace

// The start-up's calls into the client (replaces the framework's empty table).
const ClientCalls& GetClientCalls() {
    // Filled by position, so the order here must follow the fields of ClientCalls. The table is
    // static, which keeps the returned reference valid after the call.
    static const ClientCalls calls = {K4ResetBrowserProxy, K4TurnOnSolvaneMode,
                                      SetCallbackToGetSolvaneAcceleratorWindowHandle, K4SetUsernameAndPassword};
    return calls;
}

void InstallClient() {
    InstallAuthRequestBuilder();
    // A copy is taken, three entries are replaced and the whole is handed back. Starting from an
    // empty structure instead would drop the entries already in it.
    AuthClientServices auth = GetAuthClientServices();
    auth.IsSolvaneMode = &IsSolvaneMode;
    auth.LocateBrowserExtension = &LocateBrowserExtension;
    auth.SetExtensionMaxVersion = &SetExtensionMaxVersion;
    SetAuthClientServices(auth);

    SetBrowserProxyResetter(&ResetBrowserProxy);

    SetClientLogSink(&CK4Component::LogSink);

    // Unlike auth above, this is a reference: each assignment changes the shared table directly,
    // and no set call follows.
    ClientHooks& hooks = GetClientHooks();
    hooks.ShowUserMessage = &ShowMessage;
    hooks.ReportClientError = &ReportRow;
    hooks.IsAdmin = &K4Utils::IsAdmin;
    hooks.IsWin9x = &K4Utils::IsWin9x;

    // Also filled in place through a reference. The small functions above serve as adapters where
    // the client's own function has another signature, such as LaunchUrl, which turns a
    // std::string into a C string.
    Ui::UiServices& ui = Ui::Services();
    ui.launchUrl = &LaunchUrl;
    ui.buildId = &BuildId;
    ui.isAdmin = &K4Utils::IsAdmin;
    ui.mediaLocks = &MediaLocks;
    ui.domainName = &K4Utils::GetDomainName;
    ui.urlHostName = &K4Utils::GetUrlHostName;
    ui.isHostInDomain = &K4Utils::IsHostInDomain;
    ui.errorRow = &K4ErrorUserMessage;
    ui.logLine = &UiLogLine;
}
