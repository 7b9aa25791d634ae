#include "client/accelerator/AcceleratorManager.h"

#include "client/hooks/ClientLog.h"

AcceleratorManager::AcceleratorManager(const ManagerLinks& links, AcceleratorParams* params,
                                       IncomingParams* pending, PublishedParams* published,
                                       const ManagerModeMaker& makeMode)
    : m_accelerator(links.accelerator),
      m_ui(links.ui),
      m_component(links.component),
      m_proxy(links.proxy),
      m_mail(links.mail),
      m_system(links.system),
      m_params(params),
      m_pendingParams(pending),
      m_published(published),
      m_counters(links.accelerator, m_state, links.system.tickCount),
      m_pages(links.system,
              [this](std::string AcceleratorParams::*field, std::string* address) {
                  if (!m_params) return false;
                  *address = m_params->*field;
                  return true;
              }) {
    m_ui.ShowStarting();
    CopyParamsToUi();
    m_accelerator.GetVersion();
    m_ui.SetEngineVersion(m_accelerator.GetVersionNumbers());
    m_mode = makeMode ? makeMode(*this) : MakePlainMode(*this);
}

AcceleratorManager::~AcceleratorManager() = default;

void AcceleratorManager::PublishParams() {
    if (m_published && m_params) m_published->Publish(*m_params);
}

bool AcceleratorManager::IsActive() const {
    const int32_t state = m_state;
    return state == AS_ServiceEnabled || state == AS_ExternalEnabled || state == AS_Authenticated ||
           state == AS_Connected;
}

bool AcceleratorManager::EnterServiceDisabled() {
    m_ui.ShowServiceDisabled();
    bool ok = Disable();
    m_component.NotifyServiceDisabled();
    return ok;
}

void AcceleratorManager::EnterAuthenticated() {
    m_component.SetLastKnownIp(m_counters.GetLastKnownIp());
    m_authenticated = true;
    m_lastError = K4Error(kK4NoError);
    m_ui.ShowAuthenticated();
}

// Every path ends the accelerator thread's loop: by our quit message, or by the
// engine's report that the HTTP thread we stopped has ended.
bool AcceleratorManager::EnterShutdown() {
    if (!m_accelerator.StartFailed()) {
        ShutdownCore("Shutting down");
        m_system.quitLoop(1);
        return true;
    }
    m_stoppedRunningThread = false;
    if (m_accelerator.IsInitialised()) ShutdownCore("Not started");
    if (!m_stoppedRunningThread) m_system.quitLoop(1);
    return true;
}

void AcceleratorManager::ReconnectLater() {
    if (m_component.IsConnectionValid() || m_component.IsSAAMode()) m_component.WaitRetryConnection();
}

void AcceleratorManager::UserEnable() {
    if (!m_component.IsSAAMode()) {
        Transition(AS_ServiceEnabled, "User enabled accelerator");
    } else if (!m_component.IsConnectionValid()) {
        Transition(AS_Unavailable, "SAA mode - user tries to turn accel ON but connection not valid");
    } else {
        Transition(AS_ServiceEnabled, "SAA mode - user tries to turn accel ON");
    }
}

void AcceleratorManager::UserDisable() { Transition(AS_ServiceDisabled, "User disabled accelerator"); }

void AcceleratorManager::ExternalDisable() { Transition(AS_Unavailable, "externally disabled"); }

void AcceleratorManager::ExternalShutdown() {
    m_ui.HideToolbarAndTray();
    if (!Transition(AS_Shutdown, "shutdown requested"))
        ClientLog("AcceleratorManager error: Failed to ExternalShutdown.");
}

void AcceleratorManager::ReShowLastError() { m_ui.DisplayError(); }

void AcceleratorManager::ReportStartUpError(int32_t row) { m_ui.SetError(row, std::string()); }

K4Error AcceleratorManager::InitCoreWith(const SolvaneParameters& flags, bool solvaneMode) {
    if (!m_params) return K4Error(kK4CoreInitFailed);
    const AcceleratorParams& p = *m_params;
    EngineSession session;
    session.briskOptions = m_briskOptions;
    session.emailAcceleration = m_mail.IsActive();
    session.solvaneMode = solvaneMode;
    if (session.emailAcceleration) m_mail.WritePorts();
    return K4Error(m_accelerator.Init(p, session, flags) ? kK4NoError : kK4CoreInitFailed);
}

bool AcceleratorManager::MeasureConnectionSpeed() {
    double speed = 0;
    if (!m_system.dialupSpeedKbps || !m_system.dialupSpeedKbps(speed)) return false;
    m_counters.SetConnectionSpeed(speed);
    return true;
}

bool AcceleratorManager::StartAcceleration() {
    if (!m_params) return false;
    RecordChange change(*this);
    if (m_system.isAdmin()) SetEmailAcceleration(m_params->m_UserPopSmtpAccel);
    m_mail.SetState(uint32_t(m_params->m_RemovedPopSmtpAccel), uint32_t(m_params->m_UserPopSmtpAccel));
    RefreshUiSettings();
    m_proxy.ReadIEMediaSettings(m_briskOptions);
    m_params->m_BriskSts = GetBriskStatus();
    K4Error error = InitCore();
    if (error.GetRow() != kK4NoError) {
        m_ui.SetError(error.GetRow(), std::string());
        RecordError(error, nullptr);
    }
    m_ui.SetEngineVersion(m_accelerator.GetVersionNumbers());
    if (m_component.IsSAAMode()) {
        ClientLog("Connection Speed: Measured directly from socket throughput.");
    } else if (MeasureConnectionSpeed()) {
        ClientLog("Connection Speed: Using rate obtained from TAPI interface.");
    } else {
        ClientLog("Connection Speed: Could not get dialup baud rate. Using default rate.");
    }
    return error.GetRow() == kK4NoError;
}

bool AcceleratorManager::ShutdownCore(const char* reason) {
    Disable();
    ClientLog("un-initing DWL core dll...", reason ? reason : "");
    bool ok = m_accelerator.Shutdown();
    SyncParams();
    return ok;
}

bool AcceleratorManager::IsDnsReachable() {
    if (!m_system.isDialupConnected()) return true;
    std::string dns = m_system.primaryDnsServer();
    return m_system.mayReach(dns.c_str());
}

bool AcceleratorManager::TakeBriskNotice() {
    const bool armed = m_briskNotice;
    m_briskNotice = false;
    return armed;
}

void AcceleratorManager::SetLocalSessionId(const std::string& id) { m_ui.SetLocalSessionId(id.substr(0, 127)); }
