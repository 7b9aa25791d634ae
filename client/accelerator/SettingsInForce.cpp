/*
 * Settings circulate through the record: ApplySettings pulls the user's values in from the
 * interface with SyncParams, then ApplyToEngine works out the feature states and hands them to the
 * engine, while CopyParamsToUi and RefreshUiSettings carry the record back to the interface.
 * SwitchEmail writes what the mail interceptor came to into the record, and OnMailInstallEnded
 * finishes that work when an installer outlasts the call. The status getters recompute from the
 * record at each call, so an old value has to be read before the record changes.
 */
#include "client/accelerator/SettingsInForce.h"

#include <algorithm>

#include "client/accelerator/FeatureStatus.h"
#include "client/hooks/ClientLog.h"
#include "client/params/SettingRows.h"

namespace {

// Used when "cmprratio" has no entry for the image quality.
double BuiltInCompressionRatio(int32_t quality) {
    // Qualities 0 and 1 share a ratio, and a value outside 0 to 4, negative ones included, falls
    // to the default: 7 gives 0.948.
    switch (quality) {
    case 0:
    case 1: return 3.411;
    case 2: return 2.546;
    case 3: return 2.224;
    case 4: return 1.85;
    default: return 0.948;
    }
}

}  // namespace

SettingsInForce::SettingsInForce(RecordInForce& record, IncomingParams& pending, ManagerUi& ui, Accelerator& engine,
                                 MailInterceptor& mail, ProxySwitch& proxy, UsageCounters& counters,
                                 const SessionState& session)
    : m_record(record),
      m_pending(pending),
      m_ui(ui),
      m_engine(engine),
      m_mail(mail),
      m_proxy(proxy),
      m_counters(counters),
      m_session(session) {}

// Overwrites the toolbar's placement with the record's, so a move the user made since the last
// SyncParams is lost. Placement and settings are both filled in before CopySettingsToToolbar,
// which then works from a complete copy.
void SettingsInForce::CopyParamsToUi() {
    const AcceleratorParams& p = *m_record;
    Ui::ToolbarPosition& place = m_ui.Placement();
    place.x = p.m_ToolbarX;
    place.y = p.m_ToolbarY;
    place.positionAdjusted = p.m_ToolbarAdjusted != 0;
    place.userClosed = p.m_MinTbUser != 0;
    place.allowHide = p.m_ServerAllowMinTb != 0;
    RefreshUiSettings();
    m_ui.CopySettingsToToolbar();
}

// Where the toolbar is and whether the user closed it are the UI's own since it
// started (the record learns them at the next SyncParams), so they stay as they are.
void SettingsInForce::RefreshUiSettings() {
    const AcceleratorParams& p = *m_record;
    // Only the UserSettings part of the interface's settings is assigned; whatever AccUISettings
    // adds to it keeps its value.
    static_cast<UserSettings&>(m_ui.Settings()) = p;
    SetCompressionRatio(p.m_ImageQuality);
}

// Only the user changes the interface's copy; the program's values reach it from the record.
void SettingsInForce::SyncParams() {
    RecordInForce::Choice p(m_record);
    const Ui::AccUISettings& ui = m_ui.Settings();
    const Ui::ToolbarPosition& place = m_ui.Placement();
    SettingRows::CopyUserOwn(ui, *p);
    // The quality is the interface's, but the table of ratios is looked up in the record.
    SetCompressionRatio(ui.m_ImageQuality);
    // The user's exclusions come back without blank entries.
    std::vector<std::string>& sites = p->m_UserExclusionList;
    // Drops only strings of length zero and keeps the order: "a", "", "b" becomes "a", "b". An
    // entry made of spaces stays.
    sites.erase(std::remove(sites.begin(), sites.end(), std::string()), sites.end());
    p->m_ToolbarX = place.x;
    p->m_ToolbarY = place.y;
    p->m_ToolbarAdjusted = place.positionAdjusted ? 1 : 0;
    p->m_MinTbUser = place.userClosed ? 1 : 0;
}

// An entry in the record's table wins over the built-in ratio, whatever its value. The result goes
// to the download tracker in the counters, so this has to be called again whenever the quality or
// the table changes.
void SettingsInForce::SetCompressionRatio(int32_t quality) {
    const auto& ratios = m_record->m_CompressionRatios;
    const auto found = ratios.find(quality);
    double ratio = 0;
    if (found != ratios.end()) {
        ratio = found->second;
    } else {
        ClientLog("Using hard-coded compression ratio");
        ratio = BuiltInCompressionRatio(quality);
    }
    m_counters.SetCompressionRatio(ratio);
}

// The leading :: picks the free function; without it the member of the same name would hide it and
// the call would not compile. EngineBrisk and BriskForClockDial below need it too.
uint32_t SettingsInForce::EngineImageQuality() const {
    return ::EngineImageQuality(m_record->m_ImageQuality, m_session);
}

bool SettingsInForce::EngineBrisk() const { return ::EngineBrisk(GetBriskStatus(), m_session); }

bool SettingsInForce::BriskForClockDial() const { return ::BriskForClockDial(GetBriskStatus(), m_session); }

// Worked out from the two switches rather than read from m_BriskSts, so it is right even between a
// change of a switch and the next ApplyToEngine.
int32_t SettingsInForce::GetBriskStatus() const {
    return ComputeBriskStatus(m_record->m_BriskServerEnabled, m_record->m_BriskUserEnabled);
}

int32_t SettingsInForce::GetPopupBlockerStatus() const {
    return ComputePopupBlockerStatus(m_record->m_AdBlk, m_record->m_AdBlkUserSelection);
}

void SettingsInForce::ApplySettings() {
    RecordInForce::Change change(m_record);
    // The old values are taken before SyncParams overwrites them. If the user turns m_VideoAccel
    // from 0 to 1, oldVideo is 0 and ApplyToEngine sees the difference; read after the sync, both
    // would be 1 and the engine would not be told.
    const bool oldBrisk = EngineBrisk();
    const int32_t oldVideo = m_record->m_VideoAccel;
    const int32_t oldAudio = m_record->m_AudioAccel;
    SyncParams();
    ApplyToEngine(oldBrisk, oldVideo, oldAudio);
}

void SettingsInForce::ApplyToEngine(bool oldBrisk, int32_t oldVideo, int32_t oldAudio) {
    RecordInForce::Change p(m_record);
    // Both states are stored before the engine is looked at, so the record is up to date even when
    // the engine is not initialised and the rest is skipped.
    p->m_AdBlkSts = GetPopupBlockerStatus();
    p->m_BriskSts = GetBriskStatus();
    if (!m_engine.IsInitialised()) return;
    const bool brisk = EngineBrisk();
    // Compares what the engine should run with, not the user's switch alone: a switch that changes
    // while clock dial keeps Brisk on need not reach the engine.
    if (brisk != oldBrisk) m_engine.SetBriskEnabled(brisk);
    if (p->m_VideoAccel != oldVideo || p->m_AudioAccel != oldAudio)
        m_engine.SetV5Settings(uint32_t(p->m_VideoAccel), uint32_t(p->m_AudioAccel));
    // From here on the values are sent at every call, changed or not.
    m_engine.SetImageQuality(EngineImageQuality());
    // Only status 3 turns the blocker on in the engine; every other status sends 0.
    m_engine.SetRequestSetting(RSR_PopupBlocker, p->m_AdBlkSts == 3 ? 1 : 0);
    // While the interceptor is marked as removed, the engine's e-mail setting is left as it is.
    if (p->m_RemovedPopSmtpAccel == 0)
        m_engine.SetRequestSetting(RSR_EmailAcceleration, p->m_UserPopSmtpAccel == 1 ? 1 : 0);
}

void SettingsInForce::ApplyBriskEnabled() { m_engine.SetBriskEnabled(EngineBrisk()); }

void SettingsInForce::ApplyBriskOptions() {
    if (!m_proxy.ReadIEMediaSettings(m_briskOptions)) m_engine.SetBriskOptions(&m_briskOptions);
}

bool SettingsInForce::ClearBriskCache() { return m_engine.ClearBriskCache(); }

bool SettingsInForce::SwitchEmail(int32_t mode, RecordInForce::Whose whose) {
    // Stays false for an unknown mode and for an uninstall with nothing installed; both leave the
    // settings in the record unchanged.
    bool ok = false;
    {
        // The inner block ends this change before RefreshUiSettings runs, so the interface copies
        // the finished record.
        RecordInForce::Change p(m_record, whose);
        switch (mode) {
        case EAM_Uninstall:
            if (!m_mail.IsInstalled()) break;
            ok = m_mail.ScheduleUninstall();
            if (ok) {
                // The removed mark and the user's switch change together, and only once the
                // uninstall has been scheduled; a failure leaves both alone.
                p->m_RemovedPopSmtpAccel = 1;
                p->m_UserPopSmtpAccel = 0;
                ClientLog("EMail Acceleration software uninstalled.");
            } else {
                ClientLog("EMail Acceleration software uninstallation failed");
            }
            break;
        case EAM_TurnOff:
            ok = m_mail.TurnOff();
            if (ok) {
                // Turning off clears the user's switch but not the removed mark or the
                // registration failure, since the software stays installed.
                p->m_UserPopSmtpAccel = 0;
                ClientLog("EMail Acceleration Disabled.");
            } else {
                ClientLog("EMail Acceleration Disable Failed.");
            }
            break;
        case EAM_Install:
        case EAM_TurnOn: {
            // The conflict message is allowed only when the server's e-mail switch is not 0.
            const bool showConflict = p->m_ServPopSmtpAccel != 0;
            const InstallOutcome outcome =
                mode == EAM_Install ? m_mail.Install(showConflict) : m_mail.TurnOn(showConflict);
            // A slow installer goes on: the user's choice stands until it has ended.
            m_mailInstallMode = outcome == InstallOutcome::Pending ? mode : EAM_TurnOff;
            // Kept so that OnMailInstallEnded can record the late result under the same origin,
            // user or program.
            m_mailInstallWhose = whose;
            if (outcome == InstallOutcome::Pending) ClientLog("EMail Acceleration software is still being installed.");
            // Pending counts as success for now: a pending EAM_TurnOn sets m_UserPopSmtpAccel to 1
            // and returns true. If the installer then fails, OnMailInstallEnded sets it back to 0.
            ok = outcome != InstallOutcome::Failed;
            TakeMailInstall(*p, mode, ok);
            break;
        }
        default:
            break;
        }
    }
    RefreshUiSettings();
    return ok;
}

// Shared by the immediate and the late outcome, so both leave the same record. A plain install
// does not touch the user's switch; a switch-on sets it either way. A failed EAM_TurnOn, for
// example, leaves m_UserPopSmtpAccel 0 and m_LspRegFailure 1, with the removed mark as it was.
void SettingsInForce::TakeMailInstall(AcceleratorParams& p, int32_t mode, bool ok) {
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

void SettingsInForce::OnMailInstallEnded() {
    // EAM_TurnOff doubles as "nothing pending", so a repeated notice, or one for an install
    // already settled, ends here.
    if (m_mailInstallMode == EAM_TurnOff) return;
    {
        RecordInForce::Change p(m_record, m_mailInstallWhose);
        const InstallOutcome outcome = m_mail.SettleInstall(p->m_ServPopSmtpAccel != 0);
        // The mode is kept while the installer still runs, so a later notice can settle it.
        if (outcome == InstallOutcome::Pending) return;
        TakeMailInstall(*p, m_mailInstallMode, outcome == InstallOutcome::Done);
        // Cleared only after TakeMailInstall has used it; otherwise the next notice would settle
        // the same install again.
        m_mailInstallMode = EAM_TurnOff;
    }
    RefreshUiSettings();
}

bool SettingsInForce::IsEmailAccelerationOn() const {
    return m_mail.IsInstalled() && m_record->m_UserPopSmtpAccel == 1;
}

bool SettingsInForce::ApplyEmailAcceleration(bool enabled) {
    // The engine is given the switch even when enabled is false, because that call comes first in
    // the condition. False therefore means that no restart succeeded, not that the setting was
    // refused.
    if (!m_engine.SetEmailAcceleration(m_record->m_UserPopSmtpAccel == 1) || !enabled) return false;
    return m_engine.Restart();
}

bool SettingsInForce::IsNotBrandMatch() const { return m_record->m_BrandMatch == 0; }

bool SettingsInForce::IsBrandMatch() const { return m_record->m_BrandMatch != 0; }

bool SettingsInForce::IsMinToolbarAllowed() const {
    // Asks the pending parameters, unlike the readings around it, so the answer can differ from
    // the record in force.
    return m_pending.Read([](const AcceleratorParams& p) { return p.m_ServerAllowMinTb != 0; });
}

int32_t SettingsInForce::GetUiQuality() const { return m_record->m_UiQuality; }

bool SettingsInForce::IsPopupBlockerOn() const { return m_record->m_PbUSts != 0 && m_record->m_PbSts != 0; }
