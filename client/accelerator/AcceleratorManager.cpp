#include "client/accelerator/AcceleratorManager.h"

#include <windows.h>

#include <cstdio>

namespace {

// The session flags of the plain manager: no dialer, log-in and connection good.
SolvaneParameters PlainSessionFlags() { return SolvaneParameters(); }

}  // namespace

AcceleratorManager::AcceleratorManager(Accelerator& accelerator, ManagerUi& ui, ManagerComponent& component,
                                       ProxySwitch& proxy, ManagerParams params)
    : m_accelerator(accelerator), m_ui(ui), m_component(component), m_proxy(proxy), m_params(std::move(params)) {}

bool AcceleratorManager::IsActive() const {
    return m_state == AS_ServiceEnabled || m_state == AS_ExternalEnabled || m_state == AS_Authenticated ||
           m_state == AS_Connected;
}

bool AcceleratorManager::Transition(int32_t state, const char* reason) {
    char line[1024] = {};
    std::snprintf(line, sizeof line, "state change from %d to %d => %s ", int(m_state), int(state),
                  reason ? reason : "");
    m_component.Log(line);
    m_state = state;
    bool ok = EnterState(state);
    m_component.Log(std::string("Transition ") + (ok ? "successful" : "failed"));
    return ok;
}

bool AcceleratorManager::EnterState(int32_t state) {
    switch (state) {
    case AS_ServiceDisabled: {
        m_ui.ShowServiceDisabled();
        bool ok = Disable();
        m_component.NotifyServiceDisabled();
        return ok;
    }
    case AS_ServiceEnabled:
    case AS_ExternalEnabled:
        // Connect starts the engine's HTTP thread; starting it here as well would
        // make that start fail while the engine runs.
        m_authenticated = state == AS_ServiceEnabled;
        if (!m_accelerator.IsInitialised() && !StartAcceleration()) return false;
        return Enable();
    case AS_Authenticated:
        m_component.SetLastKnownIp(m_lastKnownIp);
        m_authenticated = true;
        m_lastError = kK4NoError;
        m_ui.ShowAuthenticated();
        m_component.NotifyAuthenticated();
        return EnableProxySettings();
    case AS_Connected:
        return true;
    case AS_Disconnected:
        return EnterDisconnected();
    case AS_Unavailable:
        m_ui.ShowUnavailable();
        if (m_accelerator.IsInitialised()) ShutdownCore("Service Unavailable");
        ReconnectLater();
        return true;
    case AS_Shutdown:
        return EnterShutdown();
    default:
        return false;
    }
}

bool AcceleratorManager::EnterDisconnected() {
    DisableProxySettings();
    m_ui.ShowUnavailable();
    if (m_lastError == kK4NoError) return true;
    if (m_lastError == kK4InvalidUserOrPassword) {
        if (m_authenticated) {
            m_component.RequestReAuth();
            return true;
        }
        m_component.RecordError(kK4CoreAuthAfterK4Auth, std::string());
        return Transition(AS_Unavailable, "DWL Invalid Auth");
    }
    if (m_component.IsConnectionValid() && m_component.IsDnsReachable()) return FailoverToNextServer();
    m_ui.HideToolbarIfOffline();
    return Transition(AS_Unavailable, "Connection is not valid/dns not reachable - hence no need trying to failover");
}

// Every path ends the accelerator thread's loop: by our quit message, or by the
// engine's report that the HTTP thread we stopped has ended.
bool AcceleratorManager::EnterShutdown() {
    if (!m_accelerator.StartFailed()) {
        ShutdownCore("Shutting down");
        PostQuitMessage(1);
        return true;
    }
    m_stoppedRunningThread = false;
    if (m_accelerator.IsInitialised()) ShutdownCore("Not started");
    if (!m_stoppedRunningThread) PostQuitMessage(1);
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

void AcceleratorManager::ExternalEnable(bool autoConnect) {
    if (!m_component.IsConnectionValid()) {
        Transition(AS_Unavailable, "tried to externally enable but not valid connection");
        return;
    }
    bool ok = autoConnect ? Transition(AS_ServiceEnabled, "tried to externally enable with auto connect set")
                          : Transition(AS_ExternalEnabled, "externally enabled - normal startup sequence");
    if (!ok) m_component.Log("AcceleratorManager error: Failed to ExternalEnable AcceleratorManager");
}

void AcceleratorManager::ExternalDisable() { Transition(AS_Unavailable, "externally disabled"); }

void AcceleratorManager::ExternalShutdown() {
    m_ui.HideToolbarAndTray();
    if (!Transition(AS_Shutdown, "shutdown requested"))
        m_component.Log("AcceleratorManager error: Failed to ExternalShutdown.");
}

std::string AcceleratorManager::CurrentServerName() const {
    return m_currentServer < m_params.servers.size() ? m_params.servers[m_currentServer].host : std::string();
}

uint32_t AcceleratorManager::CurrentServerPort() const {
    return m_currentServer < m_params.servers.size() ? m_params.servers[m_currentServer].port : 0;
}

bool AcceleratorManager::Enable() {
    std::string host = CurrentServerName();
    uint32_t port = CurrentServerPort();
    m_component.Log("AcceleratorManager: Enabling Accelerator to " + host + ":" + std::to_string(port));
    m_lastEnableResult = m_accelerator.Connect(m_params.userName, m_params.authToken, host, port);
    return m_lastEnableResult;
}

bool AcceleratorManager::Disable() {
    bool proxyOff = DisableProxySettings();
    m_component.Log("Disabling DWL core...");
    bool stopped = m_accelerator.Stop();
    m_stoppedRunningThread = stopped;
    m_lastEnableResult = stopped;
    return stopped && proxyOff;
}

bool AcceleratorManager::StartAcceleration() {
    if (m_accelerator.Init(m_params.engine, PlainSessionFlags())) return true;
    m_ui.SetError(kK4CoreInitFailed);
    m_component.RecordError(kK4CoreInitFailed, std::string());
    return false;
}

bool AcceleratorManager::ShutdownCore(const char* reason) {
    Disable();
    m_component.Log(std::string("un-initing DWL core dll...") + (reason ? reason : ""));
    return m_accelerator.Shutdown();
}

// The browsers are pointed at the port the engine actually bound, which it
// raises while the configured one is taken.
bool AcceleratorManager::EnableProxySettings() {
    uint32_t port = m_accelerator.GetLocalPort();
    if (port == 0) port = uint32_t(m_params.engine.localPort);
    return m_proxy.Enable(port);
}

bool AcceleratorManager::DisableProxySettings() { return m_proxy.Disable(); }

bool AcceleratorManager::FailoverToNextServer() {
    if (m_lastError == kK4NoError || m_currentServer >= m_params.servers.size()) return false;
    ++m_currentServer;
    if (m_currentServer >= m_params.servers.size()) {
        m_component.RecordError(kK4AllServersFailed, std::string());
        return Transition(AS_Unavailable, "All QZ servers tried");
    }
    m_lastError = kK4NoError;
    m_accelerator.Stop();
    m_component.RecordError(kK4FailingOver, std::string());
    return Enable();
}

void AcceleratorManager::ApplySettings(const EngineSettings& updated) {
    EngineSettings old = m_params.engine;
    m_params.engine.imageQuality = updated.imageQuality;
    m_params.engine.videoAccel = updated.videoAccel;
    m_params.engine.audioAccel = updated.audioAccel;
    m_params.engine.briskOn = updated.briskOn;
    m_params.engine.popupBlocker = updated.popupBlocker;
    if (!m_accelerator.IsInitialised()) return;
    if (updated.briskOn != old.briskOn) m_accelerator.SetBriskEnabled(updated.briskOn);
    if (updated.videoAccel != old.videoAccel || updated.audioAccel != old.audioAccel)
        m_accelerator.SetV5Settings(updated.videoAccel, updated.audioAccel);
    m_accelerator.SetImageQuality(updated.imageQuality);
    const uint8_t popupBlocker = updated.popupBlocker ? 1 : 0;
    m_accelerator.SetRequestSetting(RSR_PopupBlocker, &popupBlocker);
}
