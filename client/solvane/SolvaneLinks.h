// What the Solvane logic reaches outside itself: the dialer (through the
// client's IPC endpoint), the accelerator component's services, the prefetch
// engine and the accelerator manager it is part of. Each is an interface so that
// the accelerator thread puts in the real ones and tests recording ones.
#pragma once

#include <cstdint>
#include <string>

#include "client/params/AcceleratorParams.h"
#include "client/prefetch/IPrefetchEngine.h"
#include "framework/PrefetchSummary.h"

class Accelerator;

// The client's notices to the dialer.
class DialerLink {
public:
    virtual ~DialerLink() = default;
    // The command without data to the dialer's channel; false when no endpoint took it.
    virtual bool Send(uint16_t command) = 0;
    // While set, commands go to the window "HijackedWindow" instead.
    virtual void SetHijacked(bool hijacked) = 0;
};

// The accelerator component's services the Solvane manager uses.
class SolvaneComponent {
public:
    virtual ~SolvaneComponent() = default;
    // False before the component is there: the handlers then skip its part.
    virtual bool IsAvailable() = 0;
    virtual bool IsSAAMode() = 0;
    virtual bool IsConnectionValid() = 0;
    // Property access; false without the properties manager (or the property).
    virtual bool PutInt(const char* name, int32_t value) = 0;
    virtual bool PutString(const char* name, const std::string& value) = 0;
    virtual bool GetString(const char* name, std::string& out) = 0;
    // Writes the property store now.
    virtual void SaveProperties() = 0;
    // The AUTH token (the user's own value first) and the server list of the last log-in.
    virtual bool GetAuthToken(const std::string& user, std::string& out) = 0;
    virtual bool GetServerList(std::string& out) = 0;
    virtual void SetDialUpConnected() = 0;
    virtual void SetLanConnected() = 0;
    virtual void SetSessionType(bool kSession) = 0;
    virtual void AnnounceStarted() = 0;
    virtual void ReAuth() = 0;
    // The error notice (10001) to the other components.
    virtual void NotifyError(int32_t row) = 0;
    // A client-error record of the row with the message.
    virtual void ReportClientError(int32_t row, const std::string& message) = 0;
    virtual void StoreCredentials(const std::string& user, const std::string& password) = 0;
    virtual bool GetPrefetchData(std::string& out) = 0;
    virtual bool IsClockDialAllowed() = 0;
    // False when the property is missing.
    virtual bool GetClockDialTimeout(int32_t& seconds) = 0;
    virtual bool GetShowIE() = 0;
    virtual void SetLastPrefetchStatus(bool succeeded) = 0;
    virtual bool GetLastPrefetchStatus() = 0;
    virtual void SavePrefetchSummary(const PrefetchSummary& summary) = 0;
    virtual bool LoadPrefetchSummary(PrefetchSummary& summary) = 0;
    // A fresh parameter record for the dialer's mode; false without the properties manager.
    virtual bool CollectParams(AcceleratorParams& params) = 0;
    // The user name and password the dialer handed over last.
    virtual void GetCredentials(std::string& user, std::string& password) = 0;
    // Releases the log-in the properties manager holds back ("DELAY_AUTH_SIGNAL");
    // 0, or the system's error when it could not.
    virtual uint32_t ReleaseDelayedAuth() = 0;
    // A text for an attached debugger only.
    virtual void DebugOutput(const char* text) = 0;
};

// The prefetch engine as a clock-dial session drives it.
class PrefetchSessionEngine : public IPrefetchEngine {
public:
    virtual bool Start(IPrefetchNotifications* notifications, const std::string& manifest, uint32_t minutes,
                       bool showBrowser) = 0;
    // Stops the engine's thread and waits for it (the wait lets window messages through).
    virtual void StopAndWait() = 0;
    // How long one item may take, for the sessions started afterwards.
    virtual void SetItemTimeout(uint32_t seconds) = 0;
};

// The accelerator manager the Solvane logic is part of.
class SolvaneHost {
public:
    virtual ~SolvaneHost() = default;
    virtual int32_t GetState() = 0;
    virtual bool Transition(int32_t state, const char* reason) = 0;
    virtual bool SetProxySettings(bool force) = 0;
    // The record in force, the manager's on the accelerator thread (the only
    // thread that touches it). After changing it the controller says so: the
    // other threads then see the change.
    virtual AcceleratorParams& Params() = 0;
    virtual void ParamsChanged() = 0;
    virtual Accelerator& Engine() = 0;
    // Measures the dial-up line's speed for the speedometer; false when it kept its default.
    virtual bool MeasureConnectionSpeed() = 0;
    virtual int32_t GetBriskStatus() = 0;
    virtual void ForceBriskOn() = 0;
    // Takes a freshly collected parameter record after the dialer handed over
    // credentials (previousUser: the user in force before them) and shows it.
    virtual void TakeNewUserParams(const AcceleratorParams& params, const std::string& previousUser) = 0;
    // The record a log-in handed over, when one waits, becomes the record in
    // force (the manager's adoption); false when none waited.
    virtual bool AdoptPendingParams() = 0;
    // The toolbar with its prefetch notice and the task-bar notifier with the summary.
    virtual void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) = 0;
    // A fresh parameter record from the store for the Solvane mode; false without one.
    virtual bool CollectSolvaneParams(AcceleratorParams& params) = 0;
    // The plain manager's parts the Solvane forms build on.
    virtual void ReconnectLater() = 0;
    virtual void ResumeTimeInState() = 0;
    virtual void RewindServerList() = 0;
    virtual std::string GetCurrentServerName() = 0;
    virtual uint32_t GetCurrentServerPort() = 0;
    virtual bool DisableProxySettings() = 0;
    virtual void SetLastEnableResult(bool result) = 0;
    // Posts the engine's authenticated message to the manager's own window.
    virtual void PostAuthenticated() = 0;
    // Errors and failover.
    virtual int32_t GetLastError() = 0;
    virtual void SetLastError(int32_t row) = 0;
    // Fetches the engine's byte statistics into the statistics period.
    virtual void TakeEngineStatistics() = 0;
    virtual bool IsDnsReachable() = 0;
    virtual void LogError(int32_t row) = 0;
    // Brisk's own errors are logged; those that leave it unusable turn it off.
    virtual void TakeBriskTrouble(int32_t row) = 0;
    // The error record for the server.
    virtual void RecordError(int32_t row) = 0;
    // The user's part of a reported error (the plain manager's): the message when
    // the row changed, the object store's path with row 16, row 29 giving way to
    // the previous row.
    virtual void ShowError(int32_t row, int32_t previous) = 0;
    // The one-shot notice of Brisk turned on for a session: shows the row once.
    virtual bool TakeBriskNotice() = 0;
    virtual void SetUiError(int32_t row) = 0;
    // The position in the QZ server list: false when it is already past the last.
    virtual bool HasNextServer() = 0;
    virtual void AdvanceServer() = 0;
    // Seconds spent authenticated since the manager started.
    virtual uint64_t GetOnSeconds() = 0;
    // The first server of the list (empty host without one).
    virtual void GetFirstServer(std::string& host, uint32_t& port) = 0;
    virtual void RunFirewallProbe(const std::string& host, uint32_t port) = 0;
};

// Logs "solvane - Entering NAME" now and "solvane - Leaving NAME" at the scope's end.
class ScopeLog {
public:
    explicit ScopeLog(const char* name);
    ~ScopeLog();
    ScopeLog(const ScopeLog&) = delete;
    ScopeLog& operator=(const ScopeLog&) = delete;

private:
    const char* m_name;
};
