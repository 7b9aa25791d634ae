// The accelerator manager's core: what both modes share and call directly.
// It moves the manager by the one transition rule (ManagerStates.h),
// running the mode's entry actions; it starts and shuts down the engine, keeps
// the last error with its reporting and the position in the server list, and
// carries the settings in force, the browsers' proxy, the usage counters and
// the session state. Everything but the counters and the session's readings
// runs on the accelerator thread. Portable: the machine, the user interface and
// the engine come through links.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "client/accelerator/Accelerator.h"
#include "client/accelerator/ManagerBrowsers.h"
#include "client/accelerator/ManagerLinks.h"
#include "client/accelerator/ManagerMode.h"
#include "client/accelerator/ManagerSession.h"
#include "client/accelerator/SettingsInForce.h"
#include "client/accelerator/UsageCounters.h"
#include "client/errors/K4Error.h"
#include "client/params/RecordInForce.h"

// What the dialer's events and a clock-dial session ask of the core (the core
// itself implements it; the dialer's mode and its proxy rules use the core whole).
class ModeHost {
public:
    virtual ~ModeHost() = default;
    virtual int32_t GetState() = 0;
    virtual bool Transition(int32_t state, const char* reason) = 0;
    // The record in force: read as it stands, written inside a RecordInForce::Change.
    virtual RecordInForce& Record() = 0;
    virtual SessionState& Session() = 0;
    virtual Accelerator& Engine() = 0;
    // Measures the dial-up line's speed for the speedometer; false when it kept its default.
    virtual bool MeasureConnectionSpeed() = 0;
    // The dialer turned clock dial on or off: the session's switch, told to the
    // engine with the Brisk it needs (on: Brisk first, since clock dial starts the
    // engine's offline browsing; off: clock dial first). Brisk turned on for it
    // arms its notice for once.
    virtual void SetClockDial(bool on) = 0;
    // The dialer named a user: the credentials come into force with a fresh record
    // for the dialer's mode (another user's whole; the same user's own settings
    // stay), and are shown.
    virtual void TakeCredentials(const std::string& user, const std::string& password) = 0;

    // ---- a clock-dial session's pictures
    // At full quality from now until the session ends.
    virtual void BeginSessionQuality() = 0;
    // The session ended (it may end more than once): the engine asks at the quality
    // in force again, when a session asked for full quality in this run. May run on
    // the prefetch engine's thread.
    virtual void EndSessionQuality() = 0;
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

class ManagerCore : public ModeHost {
public:
    // record: the record in force, this thread's own; pending: a log-in's record,
    // adopted by the next enable that goes ahead.
    ManagerCore(const ManagerLinks& links, RecordInForce& record, IncomingParams& pending);
    ManagerCore(const ManagerCore&) = delete;
    ManagerCore& operator=(const ManagerCore&) = delete;

    // The mode, once the manager made it.
    void SetMode(ManagerMode* mode) { m_mode = mode; }
    ManagerMode& Mode() { return *m_mode; }

    // ---- the parts
    Accelerator& Engine() override { return m_engine; }
    ManagerUi& Ui() { return m_ui; }
    ManagerComponent& Component() { return m_component; }
    ProxySwitch& Proxy() { return m_proxy; }
    const ManagerSystemCalls& System() { return m_system; }
    RecordInForce& Record() override { return m_record; }
    IncomingParams& Pending() { return m_pending; }
    SessionState& Session() override { return m_session; }
    UsageCounters& Counters() { return m_counters; }
    SettingsInForce& Settings() { return m_settings; }
    ManagerBrowsers& Browsers() { return m_browsers; }

    // ---- the states
    int32_t GetState() override { return m_state.load(); }
    // Moves by the rule, running the mode's entry actions; false when refused or when they failed.
    bool Transition(int32_t state, const char* reason) override;
    bool IsActive() const;
    bool IsAuthenticated() const { return m_authenticated; }
    void SetAuthenticated(bool authenticated) { m_authenticated = authenticated; }
    bool LastEnableResult() const { return m_lastEnableResult; }
    void SetLastEnableResult(bool result) { m_lastEnableResult = result; }
    // Set when the last stop of the engine stopped a running HTTP thread: the
    // engine then reports the thread's end, which ends the message loop.
    void SetStoppedRunningThread(bool stopped) { m_stoppedRunningThread = stopped; }
    // Entry actions both modes share.
    bool EnterServiceDisabled();
    // The log-in is good: the last known address, the look.
    void EnterAuthenticated();
    bool EnterShutdown();
    // With a usable connection, or in SAA mode, the component enables again later.
    void ReconnectLater();

    // ---- the engine
    // Prepares and initialises an engine session from the record in force.
    bool StartAcceleration();
    bool ShutdownCore(const char* reason);
    // Initialises the engine from the record in force with these session flags; in
    // the dialer's mode the engine follows the flags' changes as they come.
    K4Error InitCoreWith(const SolvaneParameters& flags, bool solvaneMode);
    bool MeasureConnectionSpeed() override;
    // True without a dial-up connection; otherwise whether the first DNS server may be reached.
    bool IsDnsReachable();
    void BeginSessionQuality() override;
    void EndSessionQuality() override;

    // ---- settings and the browsers as both modes use them
    void SetClockDial(bool on) override;
    // A log-in's record waiting: merged with the user's live settings, it becomes the
    // record in force, and what it changes reaches the user interface, the browsers
    // and the running engine. False when none waited.
    bool AdoptPendingParams();
    // An external enable goes ahead: the time in the states is accounted again
    // and a log-in's waiting record comes into force; true when one did.
    bool ResumeAndAdopt();
    // As a log-in's record, what the fresh record changes reaches the user interface
    // and the running engine.
    void TakeCredentials(const std::string& user, const std::string& password) override;
    // The browsers pointed at the program: the LAN settings first (withLan), then
    // the connection's, whose failure is shown and recorded. Once the shutdown
    // began they keep the user's own settings: refused, nothing done.
    enum class Pointing { Pointed, Failed, Refused };
    Pointing PointBrowsers(bool withLan);
    bool EnableProxySettings() { return PointBrowsers(false) == Pointing::Pointed; }
    // The browsers hear the excluded sites again (the LAN's too where the mode points them).
    void UpdateProxyExclusions() { m_browsers.UpdateExclusions(m_mode->UsesLanProxy()); }

    // ---- errors
    // An error the engine reported, handled as both modes do, the mode's error
    // steps where they differ (ManagerMode.h).
    void ReportError(K4Error error);
    // The error table's row the manager holds as its last error.
    int32_t LastErrorRow() { return m_lastError.GetRow(); }
    void SetLastErrorRow(int32_t row) { m_lastError = K4Error(row); }
    // The row becomes the last error and the engine's byte totals are taken into
    // the statistics period; the row before it.
    int32_t TakeError(int32_t row);
    void LogError(int32_t row);
    // Brisk's own errors are logged; those that leave it unusable turn it off.
    void TakeBriskTrouble(int32_t row);
    // The error record for the server (value: a text after the row's, or null).
    void RecordError(int32_t row, const char* value);
    // The user's part of a reported error: the message when the row changed (row 16
    // with the object store's path), a rate notice giving way to the previous row.
    void ShowError(int32_t row, int32_t previous);
    void ArmBriskNotice() { m_briskNotice = true; }
    // True once when armed: the notice of Brisk turned on for a session is shown once.
    bool TakeBriskNotice();
    void SetUiError(int32_t row) { m_ui.SetError(row, std::string()); }
    // The engine's settings were accepted: an error shown is cleared.
    void ClearShownError();

    // ---- the QZ server list: a position in the record's addresses
    void RewindServerList();
    std::string GetCurrentServerName() { return CurrentServer().host; }
    uint32_t GetCurrentServerPort() { return CurrentServer().port; }
    void UpdateCurrentServerName();
    // False when the position is already past the last entry.
    bool HasNextServer();
    void AdvanceServer();
    // The server an enable connects to. Past the last entry every server has
    // failed: the list starts again from the top, so that the retry after an
    // outage reaches a server rather than an empty address.
    ProxyAddress ServerToEnable();
    // After an error, the next server of the list is enabled; past the last one the
    // manager is unavailable. False when there was no error or no server left.
    bool FailoverToNextServer();
    // Never logged in on any server since the start: the firewall may be what stops
    // it, so it is probed on the first server of the list.
    void ProbeFirewallIfNeverLoggedIn();

private:
    ProxyAddress CurrentServer();
    // A fresh record comes into force: the user's live settings taken first, then
    // the merge (RecordInForce); what it changes is shown and reaches the running
    // engine, worked out with the session.
    void TakeIntoForce(const AcceleratorParams& fresh);

    Accelerator& m_engine;
    ManagerUi& m_ui;
    ManagerComponent& m_component;
    ProxySwitch& m_proxy;
    MailInterceptor& m_mail;
    const ManagerSystemCalls& m_system;
    RecordInForce& m_record;
    IncomingParams& m_pending;
    ManagerMode* m_mode = nullptr;

    // Read by the statistics thread as well.
    std::atomic<int32_t> m_state{AS_Unavailable};
    SessionState m_session;
    UsageCounters m_counters;
    SettingsInForce m_settings;
    ManagerBrowsers m_browsers;

    K4Error m_lastError;
    bool m_authenticated = true;
    bool m_briskNotice = false;
    bool m_errorCleared = true;
    size_t m_currentServer = 0;
    bool m_serverIteratorSet = false;
    bool m_lastEnableResult = false;
    bool m_stoppedRunningThread = false;
};
