// The accelerator manager's state machine: it decides when the engine is
// configured, started, connected, disconnected and shut down, keeps the
// browsers' proxy in step with that and drives the user interface. Runs on the
// accelerator thread; the user interface, the component and the browsers'
// proxy are reached through the interfaces below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/accelerator/Accelerator.h"
#include "client/errors/K4Error.h"

enum AcceleratorState : int32_t {
    AS_ServiceDisabled = 0,
    AS_ServiceEnabled = 1,
    AS_ExternalEnabled = 2,
    AS_Authenticated = 3,
    AS_Connected = 4,
    AS_Disconnected = 5,
    AS_Unavailable = 6,
    AS_Shutdown = 7,
    AS_ForceDisplayUI = 8,
    AS_Connecting = 9,
};

// What the state machine asks of the user interface.
class ManagerUi {
public:
    virtual ~ManagerUi() = default;
    virtual void ShowServiceDisabled() = 0;
    virtual void ShowAuthenticated() = 0;
    virtual void ShowUnavailable() = 0;
    virtual void HideToolbarIfOffline() = 0;
    virtual void HideToolbarAndTray() = 0;
    virtual void SetError(int32_t row) = 0;
};

// What it asks of the accelerator component and the machine.
class ManagerComponent {
public:
    virtual ~ManagerComponent() = default;
    virtual void NotifyServiceDisabled() = 0;
    virtual void NotifyAuthenticated() = 0;
    virtual void SetLastKnownIp(const std::string& ip) = 0;
    virtual void RequestReAuth() = 0;
    virtual bool IsConnectionValid() = 0;
    virtual bool IsSAAMode() = 0;
    virtual bool IsDnsReachable() = 0;
    virtual void WaitRetryConnection() = 0;
    // The error record for the server (the row, and a value text or empty).
    virtual void RecordError(int32_t row, const std::string& value) = 0;
    virtual void Log(const std::string& line) = 0;
};

// The browsers' proxy switch.
class ProxySwitch {
public:
    virtual ~ProxySwitch() = default;
    // Points the browsers at 127.0.0.1:port.
    virtual bool Enable(uint32_t port) = 0;
    virtual bool Disable() = 0;
};

struct ServerAddress {
    std::string host;
    uint32_t port = 0;
};

// The parameters the state machine works from.
struct ManagerParams {
    std::string userName;
    std::string authToken;
    std::vector<ServerAddress> servers;  // the primary first, then the failover servers
    EngineSettings engine;
};

class AcceleratorManager {
public:
    AcceleratorManager(Accelerator& accelerator, ManagerUi& ui, ManagerComponent& component, ProxySwitch& proxy,
                       ManagerParams params);
    virtual ~AcceleratorManager() = default;

    // Enters the state and runs its entry actions; true when they succeeded.
    virtual bool Transition(int32_t state, const char* reason);
    int32_t GetState() const { return m_state; }
    bool IsActive() const;

    void UserEnable();
    void UserDisable();
    void ExternalEnable(bool autoConnect);
    void ExternalDisable();
    void ExternalShutdown();

    bool Enable();
    bool Disable();
    bool StartAcceleration();
    bool ShutdownCore(const char* reason);
    bool EnableProxySettings();
    bool DisableProxySettings();
    bool FailoverToNextServer();
    // Takes the user's changed engine settings; the running engine hears the
    // changes only while it is initialised.
    void ApplySettings(const EngineSettings& updated);

    void SetLastError(int32_t row) { m_lastError = row; }
    int32_t GetLastError() const { return m_lastError; }
    bool IsAuthenticated() const { return m_authenticated; }
    const std::string& GetLastKnownIp() const { return m_lastKnownIp; }
    void SetLastKnownIp(const std::string& ip) { m_lastKnownIp = ip; }

protected:
    bool EnterState(int32_t state);
    bool EnterDisconnected();
    bool EnterShutdown();
    void ReconnectLater();
    std::string CurrentServerName() const;
    uint32_t CurrentServerPort() const;

    Accelerator& m_accelerator;
    ManagerUi& m_ui;
    ManagerComponent& m_component;
    ProxySwitch& m_proxy;
    ManagerParams m_params;
    int32_t m_state = AS_Unavailable;
    int32_t m_lastError = kK4NoError;
    bool m_authenticated = true;
    size_t m_currentServer = 0;
    std::string m_lastKnownIp;
    bool m_lastEnableResult = false;
    // Set when the last Disable stopped an HTTP thread that was running: the
    // engine then reports the thread's end, which ends the message loop.
    bool m_stoppedRunningThread = false;
};
