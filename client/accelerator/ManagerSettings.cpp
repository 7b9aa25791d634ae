// The manager's settings operations: the parameters into the user interface
// and back, applied settings, adopting the component's new record, the
// browsers' proxy, the Brisk and pop-up blocker status and the e-mail interceptor.
#include "client/accelerator/AcceleratorManager.h"

#include <algorithm>
#include <cmath>

#include "client/hooks/ClientLog.h"
#include "client/params/SettingRows.h"
#include "client/utils/K4Lists.h"

namespace {

// Used when "cmprratio" has no entry for the image quality.
double BuiltInCompressionRatio(int32_t quality) {
    switch (quality) {
    case 0:
    case 1: return 3.411;
    case 2: return 2.546;
    case 3: return 2.224;
    case 4: return 1.85;
    // Any quality outside 0 to 4 lands here, negative ones too: the clock-dial session's quality
    // of 5 gives 0.948.
    default: return 0.948;
    }
}

}  // namespace

// The whole record, the toolbar's placement with it: the UI's start, or a record
// that replaces the current one.
void AcceleratorManager::CopyParamsToUi() {
    // Without a record the UI keeps its present placement and settings.
    if (!m_params) return;
    const AcceleratorParams& p = *m_params;
    Ui::ToolbarPosition& place = m_ui.Placement();
    place.x = p.m_ToolbarX;
    place.y = p.m_ToolbarY;
    // The record keeps these switches as integers and the UI as booleans. A stored 2 becomes true
    // here and comes back from SyncParams as 1.
    place.positionAdjusted = p.m_ToolbarAdjusted != 0;
    place.userClosed = p.m_MinTbUser != 0;
    place.allowHide = p.m_ServerAllowMinTb != 0;
    RefreshUiSettings();
    m_ui.CopySettingsToToolbar();
}

// The settings after the record's changed: where the toolbar is and whether the
// user closed it are the UI's own since it started (the record learns them at
// the next SyncParams), so they stay as they are.
void AcceleratorManager::RefreshUiSettings() {
    if (!m_params) return;
    const AcceleratorParams& p = *m_params;
    // The cast limits the assignment to the UserSettings part of the UI's settings; whatever else
    // Ui::AccUISettings holds keeps its value.
    static_cast<UserSettings&>(m_ui.Settings()) = p;
    SetCompressionRatio(p.m_ImageQuality);
}

// The opposite direction to CopyParamsToUi: the user's own rows and the toolbar's placement go
// from the UI into the record. It must run before the record is replaced or copied to the UI
// again, or changes made in the UI since the last sync are lost.
void AcceleratorManager::SyncParams() {
    if (!m_params) return;
    // ApplySettings and AdoptPendingParams already hold a RecordChange when they call this method,
    // so these objects nest.
    RecordChange change(*this);
    AcceleratorParams& p = *m_params;
    const Ui::AccUISettings& ui = m_ui.Settings();
    const Ui::ToolbarPosition& place = m_ui.Placement();
    SettingRows::CopyUserOwn(ui, p);
    SetCompressionRatio(ui.m_ImageQuality);
    // The user's exclusions come back without blank entries.
    std::vector<std::string>& sites = p.m_UserExclusionList;
    // Only entirely empty strings go and the order stays: "a", "", "b" becomes "a", "b". An entry
    // of spaces is kept.
    sites.erase(std::remove(sites.begin(), sites.end(), std::string()), sites.end());
    p.m_ToolbarX = place.x;
    p.m_ToolbarY = place.y;
    p.m_ToolbarAdjusted = place.positionAdjusted ? 1 : 0;
    p.m_MinTbUser = place.userClosed ? 1 : 0;
}

void AcceleratorManager::SetCompressionRatio(int32_t quality) {
    double ratio = 0;
    // Without a record the iterator is only a placeholder. The next condition tests m_params
    // first, so the placeholder is never compared with a map's end.
    auto found = m_params ? m_params->m_CompressionRatios.find(quality) : std::map<int, double>::const_iterator();
    if (m_params && found != m_params->m_CompressionRatios.end()) {
        ratio = found->second;
    } else {
        ClientLog("Using hard-coded compression ratio");
        ratio = BuiltInCompressionRatio(quality);
    }
    m_counters.SetCompressionRatio(ratio);
}

// Computed afresh from the server's and the user's switches, not read from m_BriskSts, so it is
// right even before ApplyToEngine has stored the new status.
int32_t AcceleratorManager::GetBriskStatus() {
    if (!m_params) return BS_NoRecord;
    return ComputeBriskStatus(m_params->m_BriskServerEnabled, m_params->m_BriskUserEnabled);
}

int32_t AcceleratorManager::GetPopupBlockerStatus() {
    if (!m_params) return -1;
    return ComputePopupBlockerStatus(m_params->m_AdBlk, m_params->m_AdBlkUserSelection);
}

void AcceleratorManager::ApplySettings() {
    if (!m_params) return;
    RecordChange change(*this);
    AcceleratorParams& p = *m_params;
    // The old values must be read before SyncParams, which may overwrite them with the UI's.
    // ApplyToEngine compares against them to see what changed.
    const int32_t oldBrisk = GetBriskStatus();
    const int32_t oldVideo = p.m_VideoAccel;
    const int32_t oldAudio = p.m_AudioAccel;
    SyncParams();
    ApplyToEngine(oldBrisk, oldVideo, oldAudio);
    UpdateProxyExclusions();
}

// The states that follow from the record, and what changed to the running engine.
void AcceleratorManager::ApplyToEngine(int32_t oldBrisk, int32_t oldVideo, int32_t oldAudio) {
    // The callers have checked that there is a record; this method does not check again.
    AcceleratorParams& p = *m_params;
    p.m_AdBlkSts = GetPopupBlockerStatus();
    p.m_BriskSts = GetBriskStatus();
    // The two states above are stored even while the engine is not initialised; only the calls to
    // the engine are left out.
    if (!m_accelerator.IsInitialised()) return;
    // Brisk and the video and audio settings are sent only when they differ from the old values,
    // while the image quality and the pop-up blocker are sent each time.
    if (p.m_BriskSts != oldBrisk) m_accelerator.SetBriskEnabled(p.m_BriskSts == BS_On);
    if (p.m_VideoAccel != oldVideo || p.m_AudioAccel != oldAudio)
        m_accelerator.SetV5Settings(uint32_t(p.m_VideoAccel), uint32_t(p.m_AudioAccel));
    m_accelerator.SetImageQuality(uint32_t(p.m_ImageQuality));
    m_accelerator.SetRequestSetting(RSR_PopupBlocker, p.m_AdBlkSts == 3 ? 1 : 0);
    // Once the e-mail interceptor is marked as removed, the engine is told nothing about e-mail
    // acceleration from here.
    if (p.m_RemovedPopSmtpAccel == 0)
        m_accelerator.SetRequestSetting(RSR_EmailAcceleration, p.m_UserPopSmtpAccel == 1 ? 1 : 0);
}

bool AcceleratorManager::AdoptPendingParams() {
    if (!m_params || !m_pendingParams) return false;
    AcceleratorParams fresh;
    // Nothing has been touched up to here, so a false return leaves the record, the UI and the
    // engine as they were.
    if (!m_pendingParams->Take(fresh)) return false;
    RecordChange change(*this);
    // The UI's latest choices and toolbar placement enter the current record before the merge
    // reads it. Otherwise CopyParamsToUi below could put an older placement back on the screen.
    SyncParams();
    const int32_t oldBrisk = GetBriskStatus();
    const int32_t oldVideo = m_params->m_VideoAccel, oldAudio = m_params->m_AudioAccel;
    *m_params = MergeIntoRecordInForce(fresh, *m_params);
    RewindServerList();
    CopyParamsToUi();
    ApplyToEngine(oldBrisk, oldVideo, oldAudio);
    UpdateProxyExclusions();
    return true;
}

void AcceleratorManager::UpdateProxyExclusions() {
    if (!m_params) return;
    const std::list<std::string> list = GetExclusionList();
    // This is the only call in the plain mode, whose UsesLanProxy returns false. A mode that uses
    // the LAN's proxy makes a second call when the connection has a name.
    m_proxy.UpdateExclusions(list, m_params->m_Connection);
    // Without a named connection the first call was the LAN's already.
    if (m_mode->UsesLanProxy() && !m_params->m_Connection.empty()) m_proxy.UpdateExclusions(list, std::string());
}

// The server's list, the user's entries, then each user entry again for its
// sub-domains.
std::list<std::string> AcceleratorManager::GetExclusionList() {
    std::list<std::string> out;
    if (!m_params) return out;
    out.assign(m_params->m_ExclusionList.begin(), m_params->m_ExclusionList.end());
    out.insert(out.end(), m_params->m_UserExclusionList.begin(), m_params->m_UserExclusionList.end());
    // A copy, so that the prefixes do not end up in the user's own list in the record. One server
    // entry and two user entries give five in all: the server's, the two as typed, then the two
    // prefixed. Duplicates are not removed.
    std::vector<std::string> wildcards = m_params->m_UserExclusionList;
    K4Utils::PrefixWildcards(wildcards);
    out.insert(out.end(), wildcards.begin(), wildcards.end());
    return out;
}

// The browsers are pointed at the port the engine actually bound, which it
// raises while the configured one is taken.
bool AcceleratorManager::EnableProxySettings() {
    if (!m_params) return false;
    PrepareProxySettings();
    AcceleratorParams& p = *m_params;
    const bool ok = m_proxy.EnableBrowserProxy(p.m_Connection);
    // Set only on success and not cleared on failure, since an earlier call may have pointed the
    // browsers here already. The context menu is added either way, but the result is true only if
    // both steps succeed.
    if (ok) m_browsersPointed = true;
    if (!ok) {
        m_ui.SetError(kK4BrowserProxyFailed, "Failed to correctly enable the browser proxy");
        RecordError(K4Error(kK4BrowserProxyFailed), nullptr);
    }
    const bool menu = m_proxy.AddImageContextMenu();
    return ok && menu;
}

void AcceleratorManager::PrepareProxySettings() {
    if (!m_params) return;
    RecordChange change(*this);
    AcceleratorParams& p = *m_params;
    uint32_t port = m_accelerator.GetLocalPort();
    // A port of 0 from the engine means falling back on the configured one. If 8080 is configured
    // and the engine bound 8081, the address ends in 8081; if the engine reports 0, it ends in
    // 8080.
    if (port == 0) port = uint32_t(p.m_LocalPort);
    const std::string address = p.m_LocalAddress + ":" + std::to_string(port);
    if (m_component.IsSAAMode()) {
        // The name is kept in the record, where EnableProxySettings and UpdateProxyExclusions read
        // it, so both address the same connection. Outside this mode the record's existing name is
        // used.
        p.m_Connection = m_system.activeConnection();
        if (p.m_Connection.empty())
            ClientLog("Setting the Connection name to LAN");
        else
            ClientLog("Setting the Connection name to ", p.m_Connection);
    }
    ClientLog("Setting the Connection name to ", p.m_Connection);
    m_proxy.SetProxySettings(address, GetExclusionList(), p.m_PacFileAddress, uint32_t(p.m_BrowserHttp11),
                             uint32_t(p.m_BrowserProxyHttp11), uint32_t(p.m_BrowserMaxCon10),
                             uint32_t(p.m_BrowserMaxCon11));
}

bool AcceleratorManager::RemoveBrowserProxy() {
    const bool off = m_proxy.DisableBrowserProxy();
    // The flag stays set when the proxy could not be disabled, because the browsers may still be
    // using it. The menu is removed regardless.
    if (off) m_browsersPointed = false;
    const bool menu = m_proxy.RemoveImageContextMenu();
    return off && menu;
}

void AcceleratorManager::SetBriskStatus(int32_t value) {
    if (!m_params) return;
    RecordChange change(*this);
    // The given value stands until ApplyToEngine next computes the status from the two switches.
    // Any value but BS_On turns the user's switch off.
    m_params->m_BriskSts = value;
    if (value == BS_On) {
        m_params->m_BriskUserEnabled = 1;
        m_ui.EnableBrisk();
        m_accelerator.SetBriskEnabled(true);
    } else {
        m_params->m_BriskUserEnabled = 0;
        m_ui.DisableBrisk();
        m_accelerator.SetBriskEnabled(false);
    }
}

void AcceleratorManager::ForceBriskOn() {
    SetBriskStatus(BS_On);
    ArmBriskNotice();
}

void AcceleratorManager::ApplyBriskEnabled() {
    if (!m_params) return;
    m_accelerator.SetBriskEnabled(m_params->m_BriskSts == BS_On);
}

void AcceleratorManager::ApplyBriskOptions() {
    // The options reach the engine only when the read returns false or zero; otherwise no call is
    // made. The pointer is to a member, so it outlives this call.
    if (!m_proxy.ReadIEMediaSettings(m_briskOptions)) m_accelerator.SetBriskOptions(&m_briskOptions);
}

bool AcceleratorManager::ClearBriskCache() { return m_accelerator.ClearBriskCache(); }

bool AcceleratorManager::SetEmailAcceleration(int32_t mode) {
    if (!m_params) return false;
    RecordChange change(*this);
    AcceleratorParams& p = *m_params;
    bool ok = false;
    switch (mode) {
    case EAM_Uninstall:
        // With nothing installed there is nothing to remove: the result is false and the record is
        // unchanged.
        if (!m_mail.IsInstalled()) break;
        ok = m_mail.ScheduleUninstall();
        if (ok) {
            p.m_RemovedPopSmtpAccel = 1;
            p.m_UserPopSmtpAccel = 0;
            ClientLog("EMail Acceleration software uninstalled.");
        } else {
            ClientLog("EMail Acceleration software uninstallation failed");
        }
        break;
    case EAM_TurnOff:
        ok = m_mail.TurnOff();
        if (ok) {
            p.m_UserPopSmtpAccel = 0;
            ClientLog("EMail Acceleration Disabled.");
        } else {
            ClientLog("EMail Acceleration Disable Failed.");
        }
        break;
    case EAM_Install:
    case EAM_TurnOn: {
        const bool showConflict = p.m_ServPopSmtpAccel != 0;
        const InstallOutcome outcome = mode == EAM_Install ? m_mail.Install(showConflict) : m_mail.TurnOn(showConflict);
        // A slow installer goes on: the user's choice stands until it has ended.
        m_mailInstallMode = outcome == InstallOutcome::Pending ? mode : EAM_TurnOff;
        if (outcome == InstallOutcome::Pending) ClientLog("EMail Acceleration software is still being installed.");
        // Pending counts as success for now, and OnMailInstallEnded settles it. A pending
        // EAM_TurnOn records the user's switch as 1 and the failure flag as 0; if the installer
        // then fails, they become 0 and 1.
        ok = outcome != InstallOutcome::Failed;
        TakeMailInstall(mode, ok);
        break;
    }
    default:
        break;
    }
    // Runs for every mode, failed or unknown ones included, so the UI shows what the record holds
    // and not what was asked for.
    RefreshUiSettings();
    return ok;
}

void AcceleratorManager::TakeMailInstall(int32_t mode, bool ok) {
    AcceleratorParams& p = *m_params;
    // Installing leaves the user's on/off switch alone; only turning on changes it. In both cases
    // the removed mark is cleared on success only, so a failed attempt after an uninstall leaves
    // it set.
    if (mode == EAM_Install) {
        p.m_LspRegFailure = ok ? 0 : 1;
        if (ok) p.m_RemovedPopSmtpAccel = 0;
        ClientLog(ok ? "EMail Acceleration software installed." : "EMail Acceleration software installation failed.");
        return;
    }
    p.m_UserPopSmtpAccel = ok ? 1 : 0;
    p.m_LspRegFailure = ok ? 0 : 1;
    if (ok) p.m_RemovedPopSmtpAccel = 0;
    ClientLog(ok ? "EMail Acceleration enabled." : "Enabling EMail Acceleration failed.");
}

void AcceleratorManager::OnMailInstallEnded() {
    // EAM_TurnOff in m_mailInstallMode means that no installation is awaited.
    if (!m_params || m_mailInstallMode == EAM_TurnOff) return;
    RecordChange change(*this);
    const InstallOutcome outcome = m_mail.SettleInstall(m_params->m_ServPopSmtpAccel != 0);
    // If the installer is still running, the mode is kept, so a later call can settle the same
    // installation.
    if (outcome == InstallOutcome::Pending) return;
    TakeMailInstall(m_mailInstallMode, outcome == InstallOutcome::Done);
    m_mailInstallMode = EAM_TurnOff;
    RefreshUiSettings();
}

bool AcceleratorManager::IsEmailAccelerationOn() {
    if (!m_params) return false;
    return m_mail.IsInstalled() && m_params->m_UserPopSmtpAccel == 1;
}

// The engine's HTTP thread restarts so that it opens or closes its POP3 and
// SMTP listeners.
bool AcceleratorManager::ApplyEmailAcceleration() {
    if (!m_params) return false;
    // The engine gets the setting even if the last enable failed; in that case only the restart is
    // left out and the result is false.
    if (!m_accelerator.SetEmailAcceleration(m_params->m_UserPopSmtpAccel == 1) || !m_lastEnableResult) return false;
    return m_accelerator.Restart();
}

// ---- accessors

bool AcceleratorManager::IsNotBrandMatch() {
    if (!m_params) return true;
    return m_params->m_BrandMatch == 0;
}

bool AcceleratorManager::IsBrandMatch() {
    // Without a record this and IsNotBrandMatch both return true, so neither can be replaced by
    // negating the other.
    if (!m_params) return true;
    return m_params->m_BrandMatch != 0;
}

bool AcceleratorManager::IsMinToolbarAllowed() {
    if (!m_pendingParams) return true;
    // Read from the pending-record holder and not from m_params, so the answer can differ from the
    // record in force.
    return m_pendingParams->Read([](const AcceleratorParams& p) { return p.m_ServerAllowMinTb != 0; });
}

int32_t AcceleratorManager::GetUiQuality() {
    if (!m_params) return 5;
    return m_params->m_UiQuality;
}

bool AcceleratorManager::IsPopupBlockerOn() {
    if (!m_params) return true;
    return m_params->m_PbUSts != 0 && m_params->m_PbSts != 0;
}

void AcceleratorManager::ResetPopupCount() {
    m_component.ResetPopupBlockCount();
    m_ui.ToolbarStatus(Ui::StatusEvent::StatusRefresh);
    m_toolbarFlag = 1;
    m_ui.RedrawToolbarStatus();
}
