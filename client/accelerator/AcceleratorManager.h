// The accelerator manager: the controller of the client side. Its state machine
// decides when the engine is configured, started, connected, disconnected and
// shut down, keeps the browsers' proxy in step with that and drives the user
// interface; it reacts to the engine's events, reports errors, fails over to
// the next server and keeps the usage counters the statistics thread reads.
// Everything but the counter operations runs on the accelerator thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include <mutex>
#include "client/accelerator/Accelerator.h"
#include "client/accelerator/AcceleratorEvents.h"
#include "client/accelerator/ClientCounters.h"
#include "client/accelerator/FeatureStatus.h"
#include "client/accelerator/HelpPages.h"
#include "client/accelerator/ManagerLinks.h"
#include "client/errors/K4Error.h"
#include "client/params/AcceleratorParams.h"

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

// Reasons of WM_DWL_DISCONNECTED that the manager tells apart.
enum DisconnectReason : uint32_t {
    DR_UpstreamProxy = 18,
    DR_ConcurrentUsage = 22,
};

// Modes of SetEmailAcceleration.
enum EmailAccelerationMode : int32_t {
    EAM_Uninstall = -1,
    EAM_TurnOff = 0,
    EAM_Install = 1,
    EAM_TurnOn = 2,
};

// The parts the manager works with; the accelerator thread owns them.
struct ManagerLinks {
    Accelerator& accelerator;
    ManagerUi& ui;
    ManagerComponent& component;
    ProxySwitch& proxy;
    MailInterceptor& mail;
    const ManagerSystemCalls& system;
};

class AcceleratorManager : public virtual AcceleratorEvents {
public:
    // params: the current record; pending: the record the component last handed
    // over, adopted on an external enable; lock: the accelerator thread's
    // parameter lock, held whenever either record is read or written.
    AcceleratorManager(const ManagerLinks& links, AcceleratorParams* params, AcceleratorParams* pending,
                       ParamsLock* lock);
    ~AcceleratorManager() override = default;
    AcceleratorManager(const AcceleratorManager&) = delete;
    AcceleratorManager& operator=(const AcceleratorManager&) = delete;

    // ---- the user interface's requests; the answer where the command has one
    int HandleRequest(const Ui::Request& request);

    // ---- state machine
    // Enters the state and runs its entry actions; true when they succeeded.
    virtual bool Transition(int32_t state, const char* reason);
    int32_t GetState() const { return m_state.load(); }
    bool IsActive() const;
    void UserEnable();
    void UserDisable();
    // reEnable: the lParam of the component's enable message.
    virtual void ExternalEnable(bool reEnable);
    void ExternalDisable();
    void ExternalShutdown();
    void ReShowLastError();
    void ReportStartUpError(int32_t row);
    virtual bool Enable();
    virtual bool Disable();
    virtual K4Error InitCore();
    bool StartAcceleration();
    bool ShutdownCore(const char* reason);
    // True without a dial-up connection; otherwise whether the first DNS server
    // may be reached.
    bool IsDnsReachable();

    // ---- engine events
    void OnConnected() override;
    void OnAuthenticated() override;
    void OnDisconnected(uint32_t reason, intptr_t lParam) override;
    void OnActivity() override;
    void OnError(uint32_t row) override;
    void OnRateExceeded() override;
    void OnShuttingDown() override;
    void OnConnecting(uint32_t networkAddress) override;
    void OnMailDestination(uintptr_t ports, uint32_t address) override;
    void OnBriskEnabled() override;
    // Settles an install that outlived its wait: the record follows what it came to.
    void OnMailInstallEnded() override;

    // ---- errors and failover
    virtual void ReportError(K4Error error);
    void LogError(const K4Error& error);
    virtual void RecordError(const K4Error& error, const char* value);
    virtual bool FailoverToNextServer();
    std::string GetCurrentServerName();
    uint32_t GetCurrentServerPort();
    void UpdateCurrentServerName();
    void RewindServerList();
    int32_t GetLastError() const { return m_lastError.GetRow(); }
    void SetLastError(int32_t row) { m_lastError = K4Error(row); }
    bool IsAuthenticated() const { return m_authenticated; }

    // ---- byte tracking (relayed by the tray window)
    void OnPopupBlocked(bool flag);
    void OnFeatureNotice();
    void OnBrandNotice();
    void OnPeriodEnd();
    void OnActivityBegin(uint32_t tick);
    void OnActivityBytes(uint32_t tick, uint32_t bytes);
    void OnActivityEnd(uint32_t tick, uint32_t bytes);
    void OnPageNotExcluded();
    void OnPageExcluded();
    void OnPageReport();

    // ---- counters for the statistics thread (any thread)
    bool FetchEngineStatistics(ClientStatistics64& out, bool force);
    void GetAccruedStatistics(ClientStatistics64& out, bool force);
    void StartStatisticsPeriod();
    void GetAccruedTimes(ClientTimes64& out);
    void StartTimesPeriod();
    void GetAccruedDownloads(DownloadTotals64& out);
    void StartDownloadPeriod();
    bool StatisticsChanged();
    const DownloadTracker& GetDownloadTracker() const { return m_downloadTracker; }
    double GetConnectionSpeed() const { return m_connectionSpeed; }
    // The toolbar's display state, 0 without a toolbar.
    int32_t GetToolbarDisplayState() { return m_ui.GetToolbarDisplayState(); }
    std::string GetServerNameText();
    std::string GetLastKnownIp();
    int32_t GetPopupBlockerStatus();
    int32_t GetBriskStatus();

    // ---- time in state
    void UpdateTimeInState();
    void PauseTimeInState();
    void ResumeTimeInState();

    // ---- settings, browser proxy, e-mail and help
    // The parameters into the UI's records: all of them, or (Refresh) all but the
    // toolbar's placement, which is the UI's own once it has started.
    void CopyParamsToUi();
    void RefreshUiSettings();
    void SyncParams();
    void SetCompressionRatio(int32_t quality);
    virtual void ApplySettings();
    void AdoptPendingParams();
    void UpdateProxyExclusions();
    std::list<std::string> GetExclusionList();
    virtual bool EnableProxySettings();
    // Hands the proxy switch our proxy's address and values, for the connection in use.
    void PrepareProxySettings();
    virtual bool DisableProxySettings();
    void SetBriskStatus(int32_t value);
    void ForceBriskOn();
    void ApplyBriskEnabled();
    void ApplyBriskOptions();
    bool ClearBriskCache();
    bool SetEmailAcceleration(int32_t mode);
    bool IsEmailAccelerationOn();
    bool ApplyEmailAcceleration();
    bool IsNotBrandMatch();
    bool IsBrandMatch();
    bool IsMinToolbarAllowed();
    int32_t GetUiQuality();
    uint32_t GetToolbarFlag() const { return m_toolbarFlag; }
    bool IsPopupBlockerOn();
    bool IsFeatureAvailable() const { return false; }
    // Dial on demand belongs to the dialer's mode.
    virtual bool EnableDialOnDemand() { return false; }
    void ResetPopupCount();
    void ArmBriskNotice() { m_briskNotice = true; }
    void DisarmBriskNotice() { m_briskNotice = false; }
    void SetLocalSessionId(const std::string& id);

protected:
    // Initialises the engine from the current record with these session flags; in
    // the dialer's mode the engine follows the flags' changes as they come.
    K4Error InitCoreWith(const SolvaneParameters& flags, bool solvaneMode);
    bool EnterState(int32_t state);
    bool EnterServiceDisabled();
    bool EnterEnabled(int32_t state);
    bool EnterDisconnected();
    bool EnterShutdown();
    void ReconnectLater();
    void Log(const std::string& text, const std::string& value = std::string());
    // Copies the engine's totals into the latest of the statistics period;
    // false when they could not be fetched.
    bool TakeEngineTotals(bool force);
    ProxyAddress CurrentServer();
    // The record after an install (EAM_Install) or a switch-on (EAM_TurnOn) that
    // succeeded (or goes on) or failed.
    void TakeMailInstall(int32_t mode, bool ok);

    Accelerator& m_accelerator;
    ManagerUi& m_ui;
    ManagerComponent& m_component;
    ProxySwitch& m_proxy;
    MailInterceptor& m_mail;
    const ManagerSystemCalls& m_system;

    bool m_timePaused = false;
    K4Error m_lastError;
    ClientStatistics64 m_engineTotals;
    ClientStatistics64 m_trackTotals;
    PeriodRecord<ClientStatistics64> m_statsPeriod;
    std::recursive_mutex m_statsPeriodLock;
    std::recursive_mutex m_statsLock;
    uint32_t m_lastTick = 0;
    int32_t m_accountedState = AS_Unavailable;
    ClientTimes64 m_times;
    PeriodRecord<ClientTimes64> m_timesPeriod;
    std::recursive_mutex m_timeLock;
    bool m_briskNotice = false;
    BriskOptions m_briskOptions;
    // Read by the statistics thread as well.
    std::atomic<int32_t> m_state{AS_Unavailable};
    bool m_authenticated = true;
    AcceleratorParams* m_params;
    AcceleratorParams* m_pendingParams;
    size_t m_currentServer = 0;
    bool m_serverIteratorSet = false;
    std::string m_serverName;
    std::recursive_mutex m_serverNameLock;
    PeriodRecord<DownloadTotals64> m_downloadPeriod;
    std::recursive_mutex m_downloadPeriodLock;
    bool m_speedFromTapi = false;
    double m_connectionSpeed = 28.8;
    DownloadTracker m_downloadTracker;
    ParamsLock* m_lock;
    uint32_t m_toolbarFlag = 1;
    std::string m_lastKnownIp;  // written on the accelerator thread under m_serverNameLock
    bool m_lastEnableResult = false;
    bool m_errorCleared = true;
    // The mode of an e-mail interceptor install still running (EAM_Install or
    // EAM_TurnOn); EAM_TurnOff when none is.
    int32_t m_mailInstallMode = EAM_TurnOff;
    // Set when the last Disable stopped an HTTP thread that was running: the
    // engine then reports the thread's end, which ends the message loop.
    bool m_stoppedRunningThread = false;
    HelpPages m_pages;
};
