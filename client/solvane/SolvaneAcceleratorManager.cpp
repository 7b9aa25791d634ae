/*
 * Runs the accelerator's state machine for the dialer's connection. Transition logs and
 * range-checks a request, then EnterSolvaneState stores the new state and does its work, which may
 * itself request a further transition. Enabling, disabling, failover and errors are handed to the
 * controller, which acts on the manager through Host, so control often goes out to the controller
 * and back in. The proxy methods share m_proxyApplied, and the engine start shares m_coreStarted
 * with the entry to the disconnected state. State entries hold the parameter lock throughout, and
 * methods they call take it again on the same thread.
 */
#include "client/solvane/SolvaneAcceleratorManager.h"

#include <cstdio>

#include "Shared/Comm/FirewallProbe.h"
#include "client/accelerator/FeatureStatus.h"
#include "client/component/K4Component.h"
#include "common/engine/DWLCoreMessages.h"
#include "client/params/PropertyKeys.h"
#include "framework/ConnectionState.h"

namespace {

// Message 5341: the accelerator window's first-disconnect notice (its handler does nothing).
const unsigned kFirstDisconnectMessage = 5341;

}  // namespace

// The manager's parts the Solvane controller works with.
class SolvaneAcceleratorManager::Host : public SolvaneHost {
public:
    explicit Host(SolvaneAcceleratorManager& m) : m(m) {}

    int32_t GetState() override { return m.m_state; }
    bool Transition(int32_t state, const char* reason) override { return m.Transition(state, reason); }
    bool SetProxySettings(bool force) override { return m.SetProxySettings(force); }
    ParamsLock& ParamLock() override { return *m.m_lock; }
    // The caller must know that a record exists: a null m_params is tested in HasNextServer and
    // GetFirstServer, but not here.
    AcceleratorParams& Params() override { return *m.m_params; }
    Accelerator& Engine() override { return m.m_accelerator; }
    bool MeasureConnectionSpeed() override {
        double speed = 0;
        // The speed source is optional. Without it, or when it answers false, the stored speed
        // keeps its former value.
        if (!m.m_system.dialupSpeedKbps || !m.m_system.dialupSpeedKbps(speed)) return false;
        m.m_connectionSpeed = speed;
        return true;
    }
    int32_t GetBriskStatus() override { return m.GetBriskStatus(); }
    void ForceBriskOn() override { m.ForceBriskOn(); }
    void TakeNewUserParams(const AcceleratorParams& fresh) override {
        {
            // This hold ends with the inner block, before CopyParamsToUi starts its own work with
            // the new record.
            ParamsHold hold(*m.m_lock);
            *m.m_params = fresh;
        }
        m.CopyParamsToUi();
    }
    void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) override {
        m.m_solvane.ui.ShowPrefetchNotifier(seconds, summary);
    }
    bool CollectSolvaneParams(AcceleratorParams& params) override {
        return CK4Component::CollectSolvaneParams(params) != 0;
    }
    void ReconnectLater() override { m.ReconnectLater(); }
    void ResumeTimeInState() override { m.ResumeTimeInState(); }
    void RewindServerList() override { m.RewindServerList(); }
    std::string GetCurrentServerName() override { return m.GetCurrentServerName(); }
    uint32_t GetCurrentServerPort() override { return m.GetCurrentServerPort(); }
    bool DisableProxySettings() override { return m.DisableProxySettings(); }
    void SetLastEnableResult(bool result) override { m.m_lastEnableResult = result; }
    void PostAuthenticated() override {
        if (m.m_solvane.postToWindow) m.m_solvane.postToWindow(m.m_solvane.context, WM_DWL_AUTHENTICATED);
    }
    int32_t GetLastError() override { return m.GetLastError(); }
    void SetLastError(int32_t row) override { m.SetLastError(row); }
    void TakeEngineStatistics() override { m.TakeEngineTotals(true); }
    bool IsDnsReachable() override { return m.IsDnsReachable(); }
    void LogError(int32_t row) override { m.LogError(K4Error(row)); }
    void RecordError(int32_t row) override { m.RecordError(K4Error(row), nullptr); }
    // A row equal to the previous one is not displayed a second time. The object store path goes
    // along only for kK4DatabaseCreateFailed; other rows carry an empty text.
    void ShowError(int32_t row, int32_t previous) override {
        if (row != previous)
            m.m_ui.SetError(row, row == kK4DatabaseCreateFailed ? m.m_accelerator.GetObjectStorePath() : std::string());
        // A rate notice does not replace the current error.
        if (row == kK4MaxRate) m.SetLastError(previous);
    }
    // Reading the notice also clears it, so a second call in a row answers false.
    bool TakeBriskNotice() override {
        bool armed = m.m_briskNotice;
        m.m_briskNotice = false;
        return armed;
    }
    void SetUiError(int32_t row) override { m.m_ui.SetError(row, std::string()); }
    // The position is compared only after CurrentServer, which may still move it. With two
    // servers, positions 0 and 1 answer true and position 2 means the list is used up; a null
    // record answers false.
    bool HasNextServer() override {
        m.CurrentServer();  // places the position on the first entry when it was never set
        return m.m_params && m.m_currentServer < m.m_params->m_ProxyAddresses.size();
    }
    void AdvanceServer() override {
        ++m.m_currentServer;
        m.UpdateCurrentServerName();
    }
    // The seconds are copied while m_timeLock is held, so the caller gets a consistent value
    // without taking that lock.
    uint64_t GetOnSeconds() override {
        std::lock_guard<std::recursive_mutex> hold(m.m_timeLock);
        return m.m_times.onSeconds;
    }
    // Takes the head of the list whatever the current server position is. The outputs are cleared
    // first, so a missing record or an empty list gives an empty host and port 0.
    void GetFirstServer(std::string& host, uint32_t& port) override {
        host.clear();
        port = 0;
        if (!m.m_params || m.m_params->m_ProxyAddresses.empty()) return;
        host = m.m_params->m_ProxyAddresses.front().host;
        port = m.m_params->m_ProxyAddresses.front().port;
    }
    // The leading :: in the call is needed: without it the name would find this member, whose
    // parameters accept the same arguments by conversion, and the method would call itself without
    // end.
    void RunFirewallProbe(const std::string& host, uint32_t port) override {
        ::RunFirewallProbe(host.c_str(), uint16_t(port));
    }

private:
    SolvaneAcceleratorManager& m;
};

// The header declares m_host before m_controller, and members are built in that order, so the Host
// exists when the controller is given it and outlives the controller on destruction. Keep that
// order.
SolvaneAcceleratorManager::SolvaneAcceleratorManager(const ManagerLinks& links, const SolvaneLinks& solvane,
                                                     AcceleratorParams* params, AcceleratorParams* pending,
                                                     ParamsLock* lock)
    : AcceleratorManager(links, params, pending, lock),
      m_solvane(solvane),
      m_host(new Host(*this)),
      m_controller(*m_host, solvane.component, solvane.dialer, solvane.prefetch) {}

// Defined here because the header only declares Host, and unique_ptr needs the complete type to
// delete it.
SolvaneAcceleratorManager::~SolvaneAcceleratorManager() = default;

// A request for the present state succeeds without entering it again, and one outside the range is
// refused with the state unchanged. After that, a false answer does not mean the old state still
// stands, because the entry stores the new one before doing its work.
bool SolvaneAcceleratorManager::Transition(int32_t state, const char* reason) {
    char line[1024] = {};
    std::snprintf(line, sizeof line, "solvane - state change from %d to %d => %s ", int(m_state), int(state),
                  reason ? reason : "unknown reason");
    Log(line);
    if (state == m_state) return true;
    if (state < AS_ServiceDisabled || state > AS_Connecting) return false;
    // m_state may differ from the requested state once this returns: entering AS_ServiceEnabled
    // goes on to AS_Connected. The inner transition then updates the time and logs its result
    // before the outer one does.
    bool ok = EnterSolvaneState(state);
    UpdateTimeInState();
    Log("Transition", ok ? "successful" : "failed");
    return ok;
}

bool SolvaneAcceleratorManager::EnterSolvaneState(int32_t state) {
    ScopeLog log(m_solvane.component, "EnterState");
    // Held for the whole entry, including nested transitions and DisableProxySettings, which take
    // it again. The lock therefore has to allow repeated holds by one thread.
    ParamsHold hold(*m_lock);
    // Stored before the work below, since SetProxySettings decides by m_state and a nested
    // Transition compares against it.
    m_state = state;
    switch (state) {
    case AS_ServiceDisabled:
        return EnterServiceDisabled();
    case AS_ServiceEnabled: {
        // The record is changed as well as the engine because InitCore copies the record's value
        // into the start flags.
        if (m_params) m_params->m_CloseTunnel = 0;
        m_accelerator.SetCloseTunnel(false);
        Log("solvane - changing the close tunnel status to FALSE ...");
        // Both calls are made before their answers are joined, so a proxy failure does not keep
        // the manager from moving on to AS_Connected.
        bool proxy = SetProxySettings(false);
        bool moved = Transition(AS_Connected, "user enabled Accelerator");
        return proxy && moved;
    }
    case AS_ExternalEnabled:
        return true;
    case AS_Authenticated: {
        m_component.SetLastKnownIp(m_lastKnownIp);
        m_authenticated = true;
        // With an error still stored, the next entry to AS_Disconnected would hide the toolbar and
        // tray instead of starting the engine or setting the proxy.
        m_lastError = K4Error(kK4NoError);
        m_ui.ShowAuthenticated();
        if (m_component.IsSAAMode() && m_component.IsConnectionValid() && IsDnsReachable())
            m_ui.RestoreToolbar();
        bool proxy = SetProxySettings(false);
        m_component.NotifyAuthenticated();
        return proxy;
    }
    case AS_Connected: {
        m_ui.CreateToolbar();
        m_ui.CopySettingsToToolbar();
        m_ui.ShowConnected();
        m_ui.HideNotifier();
        // A missing token or server list is no failure here: the state counts as entered, but
        // Enable is not called.
        if (!m_params || m_params->m_AuthToken.empty() || m_params->m_ProxyAddresses.empty()) {
            Log("solvane - don't have a valid auth token and qzip till now...");
            return true;
        }
        Log("solvane - using the existing authtoken and qzip list...");
        return Enable();
    }
    case AS_Disconnected:
        return EnterSolvaneDisconnected();
    case AS_Unavailable: {
        m_ui.ShowUnavailable();
        if (m_component.IsSAAMode()) m_ui.HideToolbarIfOffline();
        // The reconnect is scheduled even when Disable fails; only the answer of Disable is passed
        // back.
        bool ok = Disable();
        ReconnectLater();
        return ok;
    }
    case AS_Shutdown:
        return EnterSolvaneShutdown();
    case AS_ForceDisplayUI:
        return false;
    case AS_Connecting:
        m_ui.CreateToolbar();
        m_ui.CopySettingsToToolbar();
        m_ui.ShowConnecting();
        return true;
    default:
        return false;
    }
}

// Takes one of three ways: a stored error only hides the toolbar and tray, an engine not yet
// started is started, and a running one just has its proxy settings decided again. The
// first-disconnect work follows in all three cases.
bool SolvaneAcceleratorManager::EnterSolvaneDisconnected() {
    bool ok = true;
    if (m_lastError.GetRow() != kK4NoError) {
        m_ui.HideToolbarAndTray();
    } else if (!m_coreStarted) {
        // While m_coreStarted is false, a later entry without a stored error comes through here
        // again, so a failed start is retried.
        m_controller.InitializeParams();
        bool started = StartAcceleration();
        // Called before the answers are joined, so the worker thread is asked for even if
        // StartAcceleration failed.
        bool worker = m_accelerator.StartWorkerThread();
        ok = started && worker;
        // The answer is not counted in ok, because false is an ordinary result here, for example
        // when dial on demand is off.
        SetProxySettings(false);
        if (!m_controller.ShowPrefetchNotification()) m_ui.HideToolbarAndTray();
    } else {
        SetProxySettings(false);
        m_ui.HideToolbarAndTray();
    }
    if (!m_firstDisconnectSeen) {
        // Set before the work, so a further entry reached from within it would not repeat the
        // notice. It is not reset in these methods, which makes this once per manager.
        m_firstDisconnectSeen = true;
        if (m_params && m_params->m_BriskSts == BS_ServerOnUserOff && m_params->m_ClockDial) ForceBriskOn();
        if (m_solvane.postToWindow) m_solvane.postToWindow(m_solvane.context, kFirstDisconnectMessage);
    }
    return ok;
}

// The engine's HTTP thread runs for the whole of this mode; the engine shuts
// down (closing the object store and the cache) only once it has ended.
bool SolvaneAcceleratorManager::EnterSolvaneShutdown() {
    bool off = Disable();
    if (m_accelerator.IsInitialised() && !m_accelerator.Stop()) Log("solvane - the engine's HTTP thread did not stop");
    // EnterShutdown stands on the left of && so that it runs even when Disable failed. A Stop that
    // fails is logged and does not change the answer.
    return EnterShutdown() && off;
}

// The argument is ignored: enabling and re-enabling take the same path through the controller.
void SolvaneAcceleratorManager::ExternalEnable(bool) { m_controller.ExternalEnable(); }

bool SolvaneAcceleratorManager::Enable() { return m_controller.Enable(); }

bool SolvaneAcceleratorManager::Disable() { return m_controller.Disable(); }

K4Error SolvaneAcceleratorManager::InitCore() {
    ScopeLog log(m_solvane.component, "StartCProxy");
    // Without a parameter record the engine is started with the default flags.
    SolvaneParameters flags;
    if (m_params) {
        ParamsHold hold(*m_lock);
        flags.dialOnDemand = m_params->m_Dod;
        flags.clockDial = m_params->m_ClockDial;
        flags.authStatus = uint32_t(m_params->m_AuthStatus);
        flags.connectionStatus = uint32_t(m_params->m_ConnectionStatus);
        flags.closeTunnel = m_params->m_CloseTunnel;
        // Unlike the flags above, this one comes from the controller's running session and not
        // from the record.
        flags.clockDialSession = m_controller.IsClockDialSession() ? 1 : 0;
    }
    K4Error result = InitCoreWith(flags, true);
    // EnterSolvaneDisconnected reads this to choose between starting the engine and only setting
    // the proxy.
    m_coreStarted = result.GetRow() == kK4NoError;
    Log("solvane - Cx start : ", m_coreStarted ? "successful" : "failed");
    if (m_params) m_accelerator.SetUser(m_params->m_UserName);
    return result;
}

void SolvaneAcceleratorManager::ReportError(K4Error error) { m_controller.HandleError(error.GetRow()); }

bool SolvaneAcceleratorManager::FailoverToNextServer() { return m_controller.FailoverToNextServer(); }

bool SolvaneAcceleratorManager::EnableDialOnDemand() {
    m_controller.OnDodOn();
    // Forcing lifts only the test for a valid connection. In AS_Disconnected the LAN type and a
    // zero m_Dod still lead to withdrawal.
    return SetProxySettings(true);
}

// Leaves m_proxyApplied false even if putting the settings back failed, so the next permitted
// SetProxySettings applies them afresh.
void SolvaneAcceleratorManager::WithdrawProxy(const char* line) {
    if (m_proxyApplied) DisableProxySettings();
    Log(line);
    m_proxyApplied = false;
}

// Undone in the reverse order of SetProxySettings: the connection's copy, then the LAN's.
bool SolvaneAcceleratorManager::DisableProxySettings() {
    // With nothing applied there is nothing to put back, and that counts as success.
    if (!m_proxyApplied) return true;
    std::string connection;
    if (m_params) {
        ParamsHold hold(*m_lock);
        connection = m_params->m_Connection;
    }
    // The same test as in SetProxySettings, which touches the LAN only outside SAA mode. Outside
    // it, a named connection has both copies undone and an empty name only the LAN's; in SAA mode
    // only the connection's is undone.
    const bool lan = !m_component.IsSAAMode();
    bool ok = true;
    // Without a dial-up connection the LAN's copy was the connection's as well.
    if (!lan || !connection.empty()) ok = m_proxy.DisableBrowserProxy();
    // The call stands before && ok, here and below, so an earlier failure does not skip the
    // remaining steps.
    if (lan) ok = m_proxy.DisableLanProxy() && ok;
    ok = m_proxy.RemoveImageContextMenu() && ok;
    m_proxyApplied = false;
    return ok;
}

// False can mean a refusal as well as a failure. In AS_Disconnected with valid log-in data, no
// valid connection, a type other than LAN and a nonzero m_Dod, the settings are applied; a zero
// m_Dod withdraws them.
bool SolvaneAcceleratorManager::SetProxySettings(bool force) {
    ScopeLog log(m_solvane.component, "enable proxy");
    if (!m_controller.HasValidAuthData()) {
        WithdrawProxy("solvane - probably not an accel user or first time login, do not set proxy settings");
        return false;
    }
    if (m_state == AS_Disconnected && m_component.IsConnectionValid() && !force) {
        WithdrawProxy("solvane - disconnected state and have valid connection, do not set proxy settings");
        return false;
    }
    if (m_state == AS_Disconnected) {
        std::string type;
        // The type is stored as text. One that cannot be read is taken as kNotConnected.
        int32_t connType = m_solvane.component.GetString(PropertyKey::kConnectionType, type)
                               ? std::atoi(type.c_str())
                               : int32_t(kNotConnected);
        if (connType == int32_t(kConnectedLan)) {
            WithdrawProxy("solvane - disconnected state and lan connection type, do not set proxy settings");
            return false;
        }
        if (m_params && m_params->m_Dod == 0) {
            WithdrawProxy("solvane - disconnected state and dod disabled, do not set proxy settings");
            return false;
        }
    }
    // Placed after the refusals: returning earlier would leave settings in force that the present
    // state no longer permits.
    if (m_proxyApplied) return true;
    // The LAN first: where the system keeps one set of values for every connection
    // (as Wine does), its copy is then still the user's own, and it is put back last.
    bool ok = true;
    if (!m_component.IsSAAMode()) {
        PrepareProxySettings();
        ok = m_proxy.EnableLanProxy();
    }
    // Runs even when the LAN step failed, and either failure makes the whole answer false.
    // m_proxyApplied then stays false, so the next call tries both again.
    ok = EnableProxySettings() && ok;
    if (!ok) {
        m_ui.SetError(kK4BrowserProxyFailed, std::string());
        RecordError(K4Error(kK4BrowserProxyFailed), nullptr);
        return false;
    }
    Log("enabled", " proxy settings");
    m_proxyApplied = true;
    return true;
}

// ---- engine events: the plain handlers inside their scopes

void SolvaneAcceleratorManager::OnDisconnected(uint32_t reason, intptr_t lParam) {
    ScopeLog log(m_solvane.component, "core disconnected");
    AcceleratorManager::OnDisconnected(reason, lParam);
}

// Goes to the controller alone; the plain manager's handler is not called, unlike in
// OnDisconnected.
void SolvaneAcceleratorManager::OnError(uint32_t row) {
    ScopeLog log(m_solvane.component, "core error");
    m_controller.HandleError(int32_t(row));
}

void SolvaneAcceleratorManager::OnRateExceeded() {
    ScopeLog log(m_solvane.component, "core rate exceeded");
    // The event is turned into an error row, for which Host::ShowError has its own case that puts
    // the previous error back.
    m_controller.HandleError(kK4MaxRate);
}

void SolvaneAcceleratorManager::OnShuttingDown() {
    ScopeLog log(m_solvane.component, "core shutdown");
    AcceleratorManager::OnShuttingDown();
}

void SolvaneAcceleratorManager::OnConnecting(uint32_t networkAddress) {
    ScopeLog log(m_solvane.component, "core connecting");
    AcceleratorManager::OnConnecting(networkAddress);
}

void SolvaneAcceleratorManager::OnMailDestination(uintptr_t ports, uint32_t address) {
    ScopeLog log(m_solvane.component, "lsp message");
    AcceleratorManager::OnMailDestination(ports, address);
}

void SolvaneAcceleratorManager::OnBriskEnabled() {
    ScopeLog log(m_solvane.component, "brisklenabled success");
    AcceleratorManager::OnBriskEnabled();
}
