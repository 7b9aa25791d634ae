// The accelerator manager: the controller of the client side. Its state machine
// decides when the engine is configured, started, connected, disconnected and
// shut down, keeps the browsers' proxy in step with that and drives the user
// interface; it reacts to the engine's events, reports errors and fails over to
// the next server. Where the plain mode and the dialer's mode differ, its mode
// (ManagerMode) decides; the usage counters and the help pages are objects of
// their own. Everything but the counters runs on the accelerator thread.
// Portable: the machine, the user interface and the engine come through links.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "client/accelerator/Accelerator.h"
#include "client/accelerator/AcceleratorEvents.h"
#include "client/accelerator/FeatureStatus.h"
#include "client/accelerator/HelpPages.h"
#include "client/accelerator/ManagerLinks.h"
#include "client/accelerator/ManagerMode.h"
#include "client/accelerator/UsageCounters.h"
#include "client/errors/K4Error.h"
#include "client/params/AcceleratorParams.h"
#include "client/params/PublishedParams.h"
#include "client/params/RecordInForce.h"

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

class AcceleratorManager;
// Makes the manager's mode once the manager exists.
using ManagerModeMaker = std::function<std::unique_ptr<ManagerMode>(AcceleratorManager& manager)>;

class AcceleratorManager final : public AcceleratorEvents {
public:
    // params: the record in force, the manager's own on its thread (no lock);
    // pending: the record a log-in handed over, adopted by the next external
    // enable that goes ahead; published: where the other threads read the
    // record in force, as a copy published after each change (may be null).
    // Without a mode maker the manager works in the plain mode.
    AcceleratorManager(const ManagerLinks& links, AcceleratorParams* params, IncomingParams* pending,
                       PublishedParams* published, const ManagerModeMaker& makeMode = nullptr);
    ~AcceleratorManager() override;
    AcceleratorManager(const AcceleratorManager&) = delete;
    AcceleratorManager& operator=(const AcceleratorManager&) = delete;

    ManagerMode& Mode() { return *m_mode; }
    UsageCounters& Counters() { return m_counters; }

    // ---- the user interface's requests; the answer where the command has one
    int HandleRequest(const Ui::Request& request);

    // ---- state machine (the mode's where marked)
    // The shutdown is final: engine events still queued when it began (the tunnel
    // connected, authenticated) would otherwise point the browsers at the stopped
    // engine again.
    bool Transition(int32_t state, const char* reason) {
        if (GetState() == AS_Shutdown && state != AS_Shutdown) return false;
        return m_mode->Transition(state, reason);
    }
    int32_t GetState() const { return m_state.load(); }
    bool IsActive() const;
    void UserEnable();
    void UserDisable();
    // reEnable: the lParam of the component's enable message.
    void ExternalEnable(bool reEnable) { m_mode->ExternalEnable(reEnable); }
    void ExternalDisable();
    void ExternalShutdown();
    void ReShowLastError();
    void ReportStartUpError(int32_t row);
    bool Enable() { return m_mode->Enable(); }
    bool Disable() { return m_mode->Disable(); }
    K4Error InitCore() { return m_mode->InitCore(); }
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
    // A log-in was handed over: the browsers hear the excluded sites again.
    void OnExclusionsAsked() override { UpdateProxyExclusions(); }

    // ---- errors and failover
    void ReportError(K4Error error) { m_mode->ReportError(error); }
    void LogError(const K4Error& error);
    // Brisk's own errors are logged; those that leave it unusable turn it off.
    void TakeBriskTrouble(int32_t row);
    void RecordError(const K4Error& error, const char* value);
    bool FailoverToNextServer() { return m_mode->FailoverToNextServer(); }
    int32_t GetLastError() const { return m_lastError.GetRow(); }
    void SetLastError(int32_t row) { m_lastError = K4Error(row); }

    // ---- the QZ server list: a position in the record's addresses
    std::string GetCurrentServerName();
    uint32_t GetCurrentServerPort();
    void UpdateCurrentServerName();
    void RewindServerList();
    // False when the position is already past the last entry.
    bool HasNextServer();
    void AdvanceServer();

    // ---- byte tracking (relayed by the tray window)
    void OnPopupBlocked(bool flag);
    void OnFeatureNotice();
    void OnBrandNotice();
    void OnPeriodEnd();
    void OnActivityBegin(uint32_t tick) { m_counters.OnActivityBegin(tick); }
    void OnActivityBytes(uint32_t tick, uint32_t bytes) { m_counters.OnActivityBytes(tick, bytes); }
    void OnActivityEnd(uint32_t tick, uint32_t bytes) { m_counters.OnActivityBytes(tick, bytes); }
    void OnPageNotExcluded();
    void OnPageExcluded();
    void OnPageReport();

    // ---- readings for the statistics thread (any thread)
    // The toolbar's display state, 0 without a toolbar.
    int32_t GetToolbarDisplayState() { return m_ui.GetToolbarDisplayState(); }

    // ---- the record's states (the accelerator thread)
    int32_t GetPopupBlockerStatus();
    int32_t GetBriskStatus();

    // ---- settings, browser proxy, e-mail and help
    // The parameters into the UI's records: all of them, or (Refresh) all but the
    // toolbar's placement, which is the UI's own once it has started.
    void CopyParamsToUi();
    void RefreshUiSettings();
    void SyncParams();
    void SetCompressionRatio(int32_t quality);
    void ApplySettings();
    // A log-in's record waiting: merged with the user's live settings, it
    // becomes the record in force, and what it changes reaches the user
    // interface, the browsers and the running engine. False when none waited.
    bool AdoptPendingParams();
    void UpdateProxyExclusions();
    std::list<std::string> GetExclusionList();
    bool EnableProxySettings();
    // Hands the proxy switch our proxy's address and values, for the connection in use.
    void PrepareProxySettings();
    bool DisableProxySettings() { return m_mode->DisableProxySettings(); }
    // The browsers' proxy and the image menu taken back (the plain way).
    bool RemoveBrowserProxy();
    // True from a successful switch of the browsers to the local proxy until their
    // own settings are put back.
    bool BrowsersPointedHere() const { return m_browsersPointed; }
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
    bool EnableDialOnDemand() { return m_mode->EnableDialOnDemand(); }
    void ResetPopupCount();
    void ArmBriskNotice() { m_briskNotice = true; }
    void DisarmBriskNotice() { m_briskNotice = false; }
    // True once when armed: the notice is shown once.
    bool TakeBriskNotice();
    void SetLocalSessionId(const std::string& id);

    // ---- the machinery the modes share
    Accelerator& Engine() { return m_accelerator; }
    ManagerUi& Ui() { return m_ui; }
    ManagerComponent& Component() { return m_component; }
    ProxySwitch& Proxy() { return m_proxy; }
    const ManagerSystemCalls& System() { return m_system; }
    // The record in force (null without one). Only this thread touches it;
    // whoever changes it does so inside a RecordChange, or says ParamsChanged.
    AcceleratorParams* Params() { return m_params; }
    // Changes to the record in force: the other threads see them, as one new
    // copy, when the outermost change ends.
    class RecordChange {
    public:
        explicit RecordChange(AcceleratorManager& manager) : m_manager(manager) { ++m_manager.m_changeDepth; }
        ~RecordChange() {
            if (--m_manager.m_changeDepth == 0) m_manager.PublishParams();
        }
        RecordChange(const RecordChange&) = delete;
        RecordChange& operator=(const RecordChange&) = delete;

    private:
        AcceleratorManager& m_manager;
    };
    // The record was changed outside a RecordChange: published now, or at the
    // end of the change under way.
    void ParamsChanged() {
        if (m_changeDepth == 0) PublishParams();
    }
    void SetState(int32_t state) { m_state = state; }
    bool IsAuthenticated() const { return m_authenticated; }
    void SetAuthenticated(bool authenticated) { m_authenticated = authenticated; }
    bool LastEnableResult() const { return m_lastEnableResult; }
    void SetLastEnableResult(bool result) { m_lastEnableResult = result; }
    // Set when the last stop of the engine stopped a running HTTP thread: the
    // engine then reports the thread's end, which ends the message loop.
    void SetStoppedRunningThread(bool stopped) { m_stoppedRunningThread = stopped; }
    // Initialises the engine from the current record with these session flags; in
    // the dialer's mode the engine follows the flags' changes as they come.
    K4Error InitCoreWith(const SolvaneParameters& flags, bool solvaneMode);
    // Entry actions both modes share.
    bool EnterServiceDisabled();
    // The log-in is good: the last known address, the look, the notice.
    void EnterAuthenticated();
    bool EnterShutdown();
    // With a usable connection, or in SAA mode, the component enables again later.
    void ReconnectLater();
    // The user's part of a reported error: its message when the row changed (row 16
    // with the object store's path), and a rate notice giving way to the previous row.
    void ShowReportedError(int32_t row, int32_t previous);
    // Measures the dial-up line's speed for the speedometer; false when it kept its default.
    bool MeasureConnectionSpeed();

private:
    ProxyAddress CurrentServer();
    void PublishParams();
    // The pop-up blocker's and Brisk's states from the record, and the record's
    // settings to an initialised engine (Brisk, the media, only where they changed).
    void ApplyToEngine(int32_t oldBrisk, int32_t oldVideo, int32_t oldAudio);
    // The record after an install (EAM_Install) or a switch-on (EAM_TurnOn) that
    // succeeded (or goes on) or failed.
    void TakeMailInstall(int32_t mode, bool ok);

    Accelerator& m_accelerator;
    ManagerUi& m_ui;
    ManagerComponent& m_component;
    ProxySwitch& m_proxy;
    MailInterceptor& m_mail;
    const ManagerSystemCalls& m_system;
    AcceleratorParams* m_params;
    IncomingParams* m_pendingParams;
    PublishedParams* m_published;
    int m_changeDepth = 0;

    // Read by the statistics thread as well.
    std::atomic<int32_t> m_state{AS_Unavailable};
    K4Error m_lastError;
    bool m_authenticated = true;
    bool m_briskNotice = false;
    BriskOptions m_briskOptions;
    size_t m_currentServer = 0;
    bool m_serverIteratorSet = false;
    uint32_t m_toolbarFlag = 1;
    bool m_lastEnableResult = false;
    bool m_errorCleared = true;
    // The mode of an e-mail interceptor install still running (EAM_Install or
    // EAM_TurnOn); EAM_TurnOff when none is.
    int32_t m_mailInstallMode = EAM_TurnOff;
    bool m_stoppedRunningThread = false;
    bool m_browsersPointed = false;
    UsageCounters m_counters;
    HelpPages m_pages;
    std::unique_ptr<ManagerMode> m_mode;
};

// The plain mode: the accelerator connects on the component's enable after each
// log-in and fails over along the server list by itself.
std::unique_ptr<ManagerMode> MakePlainMode(AcceleratorManager& manager);
