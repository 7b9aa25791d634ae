/*
 * Holds the steps that both modes of the accelerator manager share: state changes, starting and
 * stopping the engine, taking new parameters into force, reporting errors and moving through the
 * server list. What differs between modes is asked of m_mode, which enters states, starts the core
 * and decides how an error is treated. Errors and servers are tied together: ReportError leaves
 * its row in m_lastError, and FailoverToNextServer moves on only while a row stands there. The
 * record in force, the session's wishes and the last error are shared by nearly all the steps, so
 * their order matters.
 */
#include "client/accelerator/ManagerCore.h"

#include <cstdio>

#include "client/accelerator/FeatureStatus.h"
#include "client/hooks/ClientLog.h"

ManagerCore::ManagerCore(const ManagerLinks& links, RecordInForce& record, IncomingParams& pending)
    : m_engine(links.accelerator),
      m_ui(links.ui),
      m_component(links.component),
      m_proxy(links.proxy),
      m_mail(links.mail),
      m_system(links.system),
      m_record(record),
      m_pending(pending),
      m_counters(links.accelerator, m_state, links.system.tickCount),
      m_settings(record, pending, links.ui, links.accelerator, links.mail, links.proxy, m_counters, m_session),
      m_browsers(record, links.proxy, links.accelerator, links.component, links.system) {}

// ---- the states

bool ManagerCore::Transition(int32_t state, const char* reason) {
    // A move that LeavesShutdown flags is refused before anything is logged or changed.
    const int32_t current = m_state.load();
    if (LeavesShutdown(current, state)) return false;
    const TransitionRules& rules = RulesOf(m_mode->Kind());
    char line[1024] = {};
    std::snprintf(line, sizeof line, "%sstate change from %d to %d => %s ", rules.prefix, int(current), int(state),
                  reason ? reason : rules.noReason);
    ClientLog(line);
    // Asking for the current state counts as success without running its entry steps, unless the
    // mode's rules enter it again.
    if (state == current && !rules.entersCurrentAgain) return true;
    if (!IsState(state)) return false;
    // The state is stored before the mode enters it, so entry steps that test m_state, as
    // PointBrowsers does, see the new one. A failed entry does not restore the old state; only the
    // result tells of it.
    m_state = state;
    const bool ok = m_mode->Enter(state);
    m_counters.UpdateTimeInState();
    ClientLog("Transition", ok ? "successful" : "failed");
    return ok;
}

bool ManagerCore::IsActive() const {
    // The state is read once, so all the comparisons test the same value even if it changes
    // meanwhile.
    const int32_t state = m_state;
    return state == AS_ServiceEnabled || state == AS_ExternalEnabled || state == AS_Authenticated ||
           state == AS_Connected;
}

bool ManagerCore::EnterServiceDisabled() {
    m_ui.ShowServiceDisabled();
    // The result is that of Disable alone; the component is told either way.
    const bool ok = m_mode->Operations().Disable();
    m_component.NotifyServiceDisabled();
    return ok;
}

void ManagerCore::EnterAuthenticated() {
    m_component.SetLastKnownIp(m_counters.GetLastKnownIp());
    m_authenticated = true;
    // With the last error cleared, FailoverToNextServer does nothing until a new error is taken.
    m_lastError = K4Error(kK4NoError);
    m_ui.ShowAuthenticated();
}

// Every path ends the accelerator thread's loop: by our quit message, or by the
// engine's report that the HTTP thread we stopped has ended.
bool ManagerCore::EnterShutdown() {
    if (!m_engine.StartFailed()) {
        ShutdownCore("Shutting down");
        m_system.quitLoop(1);
        return true;
    }
    // Cleared before the engine is shut down, so the test below sees only what this shutdown sets.
    // If it is set, no quit message is posted here, as the thread's own end report is still to
    // come.
    m_stoppedRunningThread = false;
    if (m_engine.IsInitialised()) ShutdownCore("Not started");
    if (!m_stoppedRunningThread) m_system.quitLoop(1);
    return true;
}

void ManagerCore::ReconnectLater() {
    // With neither a valid connection nor SAA mode, no retry is scheduled.
    if (m_component.IsConnectionValid() || m_component.IsSAAMode()) m_component.WaitRetryConnection();
}

// ---- the engine

bool ManagerCore::StartAcceleration() {
    {
        RecordInForce::Change p(m_record);
        // Only a switch the record knows (0 off, 1 on) is set: a start without a stored
        // user knows none, and its starting -1 as a mode would remove the interceptor.
        const int32_t mail = p->m_UserPopSmtpAccel;
        if (m_system.isAdmin() && (mail == 0 || mail == 1)) m_settings.StartEmailAcceleration(mail);
        m_mail.SetState(uint32_t(p->m_RemovedPopSmtpAccel), uint32_t(p->m_UserPopSmtpAccel));
        m_settings.RefreshUiSettings();
        m_proxy.ReadIEMediaSettings(m_settings.MediaOptions());
        p->m_BriskSts = m_settings.GetBriskStatus();
    }
    // A failed start is shown and recorded, but the version and speed steps still run; only the
    // result reports it. The error does not pass through ReportError, so m_lastError is not set
    // here.
    const K4Error error = m_mode->InitCore();
    if (error.GetRow() != kK4NoError) {
        m_ui.SetError(error.GetRow(), std::string());
        RecordError(error.GetRow(), nullptr);
    }
    m_ui.SetEngineVersion(m_engine.GetVersionNumbers());
    if (m_component.IsSAAMode()) {
        ClientLog("Connection Speed: Measured directly from socket throughput.");
    } else if (MeasureConnectionSpeed()) {
        ClientLog("Connection Speed: Using rate obtained from TAPI interface.");
    } else {
        ClientLog("Connection Speed: Could not get dialup baud rate. Using default rate.");
    }
    return error.GetRow() == kK4NoError;
}

bool ManagerCore::ShutdownCore(const char* reason) {
    // Operations are disabled while the engine is still up, and the settings are synchronised
    // after it has stopped. The result is the engine's alone.
    m_mode->Operations().Disable();
    ClientLog("un-initing DWL core dll...", reason ? reason : "");
    const bool ok = m_engine.Shutdown();
    m_settings.SyncParams();
    return ok;
}

// The engine starts at the quality a session asks for, when one runs, and with
// Brisk on where clock dial needs it.
K4Error ManagerCore::InitCoreWith(const SolvaneParameters& flags, bool solvaneMode) {
    EngineSession session;
    session.briskOptions = m_settings.MediaOptions();
    session.emailAcceleration = m_mail.IsActive();
    session.solvaneMode = solvaneMode;
    // The interceptor's ports are written before the engine starts, and only when mail
    // acceleration is active.
    if (session.emailAcceleration) m_mail.WritePorts();
    // The session's quality and Brisk go into a copy, so the record keeps the user's own choices.
    AcceleratorParams settings = *m_record;
    settings.m_ImageQuality = int32_t(m_settings.EngineImageQuality());
    if (m_settings.EngineBrisk()) settings.m_BriskSts = BS_On;
    return K4Error(m_engine.Init(settings, session, flags) ? kK4NoError : kK4CoreInitFailed);
}

bool ManagerCore::MeasureConnectionSpeed() {
    double speed = 0;
    // The speed call is optional. If it is absent or fails, the counters keep the rate they had.
    if (!m_system.dialupSpeedKbps || !m_system.dialupSpeedKbps(speed)) return false;
    m_counters.SetConnectionSpeed(speed);
    return true;
}

bool ManagerCore::IsDnsReachable() {
    // Without a dial-up connection there is nothing to test, and the DNS server counts as
    // reachable.
    if (!m_system.isDialupConnected()) return true;
    const std::string dns = m_system.primaryDnsServer();
    return m_system.mayReach(dns.c_str());
}

void ManagerCore::BeginSessionQuality() {
    // Both flags are set before the quality is worked out, because the session is one of its
    // inputs.
    m_session.fullQuality = true;
    m_session.qualityTaken = true;
    m_engine.SetImageQuality(m_settings.EngineImageQuality());
}

// On the prefetch engine's thread the record in force is not this thread's to
// read: the quality comes from its published copy.
void ManagerCore::EndSessionQuality() {
    // Without an earlier BeginSessionQuality there is nothing to undo, and the engine is left
    // alone.
    if (!m_session.qualityTaken) return;
    m_session.fullQuality = false;
    const PublishedParams::Snapshot inForce = m_record.Published().Get();
    m_engine.SetImageQuality(EngineImageQuality(inForce->m_ImageQuality, m_session));
}

// ---- settings and the browsers as both modes use them

// The user's Brisk switch stays as it is: clock dial's need of Brisk is the session's.
void ManagerCore::SetClockDial(bool on) {
    // Brisk is compared before and after the session flag changes, so the engine's switch moves
    // only when clock dial makes the difference. If Brisk was off, it goes on before clock dial
    // starts and off after clock dial ends; if the user already had it on, both calls are skipped.
    const bool briskBefore = m_settings.EngineBrisk();
    m_session.clockDial = on;
    const bool brisk = m_settings.EngineBrisk();
    if (on) {
        if (brisk != briskBefore) {
            m_engine.SetBriskEnabled(true);
            ArmBriskNotice();
        }
        m_engine.SetClockDial(true);
    } else {
        m_engine.SetClockDial(false);
        if (brisk != briskBefore) m_engine.SetBriskEnabled(false);
    }
}

bool ManagerCore::AdoptPendingParams() {
    AcceleratorParams fresh;
    // With nothing pending, the record, the server position and the exclusions all stay as they
    // are.
    if (!m_pending.Take(fresh)) return false;
    RecordInForce::Change change(m_record);
    TakeIntoForce(fresh);
    // The new record may bring another server list, in which the old position means nothing, so
    // the rewind follows the exchange.
    RewindServerList();
    UpdateProxyExclusions();
    return true;
}

void ManagerCore::TakeIntoForce(const AcceleratorParams& fresh) {
    RecordInForce::Change change(m_record);
    // Synchronising comes first, while the old record is still in force. The old Brisk, video and
    // audio values must also be read before TakeNew replaces them, because ApplyToEngine is given
    // them to compare with.
    m_settings.SyncParams();
    const bool oldBrisk = m_settings.EngineBrisk();
    const int32_t oldVideo = m_record->m_VideoAccel, oldAudio = m_record->m_AudioAccel;
    m_record.TakeNew(fresh);
    m_settings.CopyParamsToUi();
    m_settings.ApplyToEngine(oldBrisk, oldVideo, oldAudio);
}

bool ManagerCore::ResumeAndAdopt() {
    m_counters.ResumeTimeInState();
    return AdoptPendingParams();
}

void ManagerCore::TakeCredentials(const std::string& user, const std::string& password) {
    AcceleratorParams fresh;
    // When the dialer supplies a full record, the given name and password replace its own and the
    // whole record is taken into force. Otherwise just these two fields change, without the
    // interface and engine updates of TakeIntoForce.
    if (m_component.CollectDialerParams(fresh)) {
        fresh.m_UserName = user;
        fresh.m_Password = password;
        TakeIntoForce(fresh);
        return;
    }
    RecordInForce::Change p(m_record);
    p->m_UserName = user;
    p->m_Password = password;
}

ManagerCore::Pointing ManagerCore::PointBrowsers(bool withLan) {
    // Refused means the state does not allow pointing and nothing was touched; Failed means that
    // at least one step went wrong after the others were tried as well.
    if (!BrowsersMayPointHere(m_state)) return Pointing::Refused;
    bool lan = true;
    if (withLan) {
        // EnableLanProxy needs the address handed over first. PointAtProgram prepares again for
        // its own switch.
        m_browsers.Prepare();
        lan = m_proxy.EnableLanProxy();
    }
    const bool ok = m_browsers.PointAtProgram();
    if (!ok) {
        m_ui.SetError(kK4BrowserProxyFailed, "Failed to correctly enable the browser proxy");
        RecordError(kK4BrowserProxyFailed, nullptr);
    }
    const bool menu = m_browsers.AddImageMenu();
    return lan && ok && menu ? Pointing::Pointed : Pointing::Failed;
}

// ---- errors

void ManagerCore::ReportError(K4Error error) {
    const int32_t row = error.GetRow();
    if (row == kK4NoError) return;
    ModeErrorSteps& mode = m_mode->ErrorSteps();
    // Brisk going off is no news when it was not wanted or when the last error already explains
    // it. For example, kK4BriskNoSpace makes TakeBriskTrouble switch Brisk off; if
    // kK4BriskTurnedOff comes next, it finds that row as the last one, is kept as the last error
    // and goes no further than BriskOffKept.
    if (row == kK4BriskTurnedOff) {
        const int32_t last = LastErrorRow();
        if (!m_settings.EngineBrisk() || last == kK4BriskNoSpace || last == kK4BriskSocketFailed) {
            SetLastErrorRow(row);
            mode.BriskOffKept();
            return;
        }
    }
    // The row becomes the last error before the mode is asked, so even an Unreported row is
    // remembered. Others adds the Brisk handling and then continues to the report.
    const int32_t previous = TakeError(row);
    switch (mode.TakeRow(error)) {
    case ModeErrorSteps::Row::Unreported: return;
    case ModeErrorSteps::Row::Others: TakeBriskTrouble(row); break;
    case ModeErrorSteps::Row::Report: break;
    }
    RecordError(row, nullptr);
    m_component.NotifyError(row);
    // This row never reaches ShowError. The user sees it only if the mode shows it and a notice
    // was armed, and taking the notice disarms it, so one arming gives at most one display.
    if (row == kK4BriskTurnedOff) {
        if (mode.ShowsBriskOff()) {
            LogError(row);
            if (TakeBriskNotice()) SetUiError(row);
        }
        return;
    }
    ShowError(row, previous);
}

int32_t ManagerCore::TakeError(int32_t row) {
    // The old row is returned because ShowError needs it, both to spot a repeat and to put it back
    // after a rate notice.
    const int32_t previous = m_lastError.GetRow();
    m_lastError = K4Error(row);
    m_counters.TakeEngineTotals(true);
    return previous;
}

void ManagerCore::LogError(int32_t row) {
    ClientLog(K4Error(row).ToString());
    // Lets the next ClearShownError reach the interface again.
    m_errorCleared = false;
    m_ui.OnErrorReported(row);
}

void ManagerCore::TakeBriskTrouble(int32_t row) {
    switch (row) {
    case kK4BriskConfigFailed:
    case kK4BriskCacheInitFailed:
        LogError(row);
        break;
    case kK4BriskNoSpace:
    case kK4BriskSocketFailed:
        LogError(row);
        // Lack of space or a failed socket also stops Brisk in the engine, whereas the two cases
        // above are only logged.
        if (m_settings.EngineBrisk()) m_engine.SetBriskEnabled(false);
        break;
    default:
        break;
    }
}

void ManagerCore::RecordError(int32_t row, const char* value) {
    const K4Error error(row);
    const std::string text = value ? value : "";
    // In SAA mode an error without a usable line is logged but not reported. The DNS test runs
    // only when the connection is valid, and outside SAA mode neither is asked.
    if (m_component.IsSAAMode() && (!m_component.IsConnectionValid() || !IsDnsReachable())) {
        ClientLog(error.ToString(), text);
        return;
    }
    ClientErrorReport report;
    // The error's source and text may be null and become empty strings. The caller's value goes to
    // the log line only.
    report.transcode = error.GetSource() ? error.GetSource() : "";
    report.errnum = error.GetCode();
    report.errmsg = error.GetText() ? error.GetText() : "";
    report.url = GetCurrentServerName();
    report.ip = m_counters.GetLastKnownIp();
    report.accelserv = report.ip;
    report.port = int32_t(GetCurrentServerPort());
    m_component.ReportClientError(report);
    ClientLog(error.ToString(), text);
}

void ManagerCore::ShowError(int32_t row, int32_t previous) {
    // A repeat of the previous row is not set again. The database error alone carries a text, the
    // object store's path. After a rate notice the previous row returns, so a second notice in
    // succession differs from it and is set again.
    if (row != previous)
        m_ui.SetError(row, row == kK4DatabaseCreateFailed ? m_engine.GetObjectStorePath() : std::string());
    // A rate notice does not replace the current error.
    if (row == kK4MaxRate) m_lastError = K4Error(previous);
}

bool ManagerCore::TakeBriskNotice() {
    // Reads and disarms in one step, so a notice is used once.
    const bool armed = m_briskNotice;
    m_briskNotice = false;
    return armed;
}

void ManagerCore::ClearShownError() {
    // Repeated calls tell the interface once, until LogError marks a new error.
    if (!m_errorCleared) m_ui.OnErrorCleared();
    m_errorCleared = true;
}

// ---- the server list

// The entry at the position (the first one when the position was never set);
// an empty entry at the end of the list.
ProxyAddress ManagerCore::CurrentServer() {
    // The flag tells a position never set from one at the first entry. A position past the end
    // gives a default entry instead of reading outside the list.
    if (!m_serverIteratorSet) {
        m_currentServer = 0;
        m_serverIteratorSet = true;
    }
    const auto& list = m_record->m_ProxyAddresses;
    return m_currentServer < list.size() ? list[m_currentServer] : ProxyAddress();
}

void ManagerCore::UpdateCurrentServerName() { m_counters.SetServerName(GetCurrentServerName()); }

void ManagerCore::RewindServerList() {
    m_currentServer = 0;
    m_serverIteratorSet = true;
    UpdateCurrentServerName();
}

bool ManagerCore::HasNextServer() {
    CurrentServer();  // places the position on the first entry when it was never set
    // True while the current position holds an entry, not the one after it. With two servers,
    // positions 0 and 1 give true and 2 gives false.
    return m_currentServer < m_record->m_ProxyAddresses.size();
}

ProxyAddress ManagerCore::ServerToEnable() {
    // Once the list is used up, the next attempt starts again at the first server.
    if (!HasNextServer()) RewindServerList();
    ProxyAddress server;
    server.host = GetCurrentServerName();
    server.port = GetCurrentServerPort();
    return server;
}

void ManagerCore::AdvanceServer() {
    // May step to one past the last entry, which marks the end of the list.
    ++m_currentServer;
    UpdateCurrentServerName();
}

bool ManagerCore::FailoverToNextServer() {
    // Needs a standing error and an entry at the current position. With two servers, the first
    // failure moves from 0 to 1 and enables the second; the next moves to 2 and reports that all
    // have failed. After that the result is false until the position is rewound.
    if (LastErrorRow() == kK4NoError || !HasNextServer()) return false;
    AdvanceServer();
    if (!HasNextServer()) {
        RecordError(kK4AllServersFailed, nullptr);
        // The mode's final step runs even if the transition fails, and success needs both.
        const bool moved = Transition(AS_Unavailable, "All QZ servers tried");
        const bool ok = m_mode->ErrorSteps().AllServersFailed();
        return moved && ok;
    }
    // The old server's error is cleared before the new one is enabled; otherwise it would count
    // against the new server and allow another move at once.
    SetLastErrorRow(kK4NoError);
    m_mode->ErrorSteps().LeaveServer();
    RecordError(kK4FailingOver, nullptr);
    return m_mode->Operations().Enable();
}

void ManagerCore::ProbeFirewallIfNeverLoggedIn() {
    // Any time spent on means a log-in has worked, so no probe is needed. The probe uses the
    // list's first server, whatever the current position, and is skipped when the list, its host
    // or the probe call is empty.
    if (m_counters.OnSeconds() != 0) return;
    const auto& list = m_record->m_ProxyAddresses;
    if (list.empty() || list.front().host.empty() || !m_system.probeFirewall) return;
    m_system.probeFirewall(list.front().host.c_str(), uint16_t(list.front().port));
}
