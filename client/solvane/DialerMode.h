// The accelerator manager's dialer mode (Solvane mode): the dialer owns the
// connection, the engine's HTTP thread is started once and kept running, and the
// tunnel is opened and closed through the session flags. It gives the manager
// its own state entries, enable, disable, engine start, errors and failover;
// the dialer's events and the clock-dial sessions are its controller's, which
// reaches the manager through this mode (SolvaneHost).
#pragma once

#include <memory>
#include <string>

#include "client/accelerator/AcceleratorManager.h"
#include "client/solvane/SolvaneController.h"

// What the Solvane states show beyond the plain manager's user interface.
class SolvaneUi {
public:
    virtual ~SolvaneUi() = default;
    // The toolbar with its prefetch notice and the notifier with the summary.
    virtual void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) = 0;
};

// The Solvane parts of the accelerator thread.
struct SolvaneLinks {
    SolvaneComponent& component;
    DialerLink& dialer;
    PrefetchSessionEngine& prefetch;
    SolvaneUi& ui;
    // Posts a message to the manager's own accelerator window.
    void (*postToWindow)(void* context, unsigned message);
    void* context;
};

class DialerMode : public ManagerMode, private SolvaneHost {
public:
    DialerMode(AcceleratorManager& manager, const SolvaneLinks& links);
    ~DialerMode() override;

    // The manager's maker of this mode; made receives the mode.
    static ManagerModeMaker Maker(const SolvaneLinks& links, DialerMode** made = nullptr);

    // Where the accelerator window delivers the dialer's messages.
    SolvaneController& Solvane() { return m_controller; }
    // The browsers' proxy for the dialer's connection (withdrawn where it must not stand).
    bool SetProxySettings(bool force) override;

    // ManagerMode
    bool Transition(int32_t state, const char* reason) override;
    void ExternalEnable(bool reEnable) override;
    bool Enable() override;
    bool Disable() override;
    K4Error InitCore() override;
    void ReportError(K4Error error) override;
    bool FailoverToNextServer() override;
    bool DisableProxySettings() override;
    // Enables dial on demand; the answer of applying the proxy settings.
    bool EnableDialOnDemand() override;
    void OnEngineEvent(EngineEvent event, uint32_t value, const std::function<void()>& plain) override;

private:
    // SolvaneHost: the manager as the controller reaches it.
    int32_t GetState() override { return m.GetState(); }
    AcceleratorParams& Params() override { return *m.Params(); }
    void ParamsChanged() override { m.ParamsChanged(); }
    Accelerator& Engine() override { return m.Engine(); }
    bool MeasureConnectionSpeed() override { return m.MeasureConnectionSpeed(); }
    int32_t GetBriskStatus() override { return m.GetBriskStatus(); }
    void ForceBriskOn() override { m.ForceBriskOn(); }
    void TakeNewUserParams(const AcceleratorParams& fresh, const std::string& previousUser) override;
    bool AdoptPendingParams() override { return m.AdoptPendingParams(); }
    bool UsesLanProxy() const override { return true; }
    void ShowPrefetchNotifier(uint32_t seconds, const PrefetchSummary& summary) override {
        m_links.ui.ShowPrefetchNotifier(seconds, summary);
    }
    bool CollectSolvaneParams(AcceleratorParams& params) override;
    void ReconnectLater() override { m.ReconnectLater(); }
    void ResumeTimeInState() override { m.Counters().ResumeTimeInState(); }
    void RewindServerList() override { m.RewindServerList(); }
    std::string GetCurrentServerName() override { return m.GetCurrentServerName(); }
    uint32_t GetCurrentServerPort() override { return m.GetCurrentServerPort(); }
    void SetLastEnableResult(bool result) override { m.SetLastEnableResult(result); }
    void PostAuthenticated() override;
    int32_t GetLastError() override { return m.GetLastError(); }
    void SetLastError(int32_t row) override { m.SetLastError(row); }
    void TakeEngineStatistics() override { m.Counters().TakeEngineTotals(true); }
    bool IsDnsReachable() override { return m.IsDnsReachable(); }
    void LogError(int32_t row) override { m.LogError(K4Error(row)); }
    void TakeBriskTrouble(int32_t row) override { m.TakeBriskTrouble(row); }
    void RecordError(int32_t row) override { m.RecordError(K4Error(row), nullptr); }
    void ShowError(int32_t row, int32_t previous) override { m.ShowReportedError(row, previous); }
    bool TakeBriskNotice() override { return m.TakeBriskNotice(); }
    void SetUiError(int32_t row) override { m.Ui().SetError(row, std::string()); }
    bool HasNextServer() override { return m.HasNextServer(); }
    void AdvanceServer() override { m.AdvanceServer(); }
    uint64_t GetOnSeconds() override { return m.Counters().OnSeconds(); }
    void GetFirstServer(std::string& host, uint32_t& port) override;
    void RunFirewallProbe(const std::string& host, uint32_t port) override;

    bool EnterState(int32_t state);
    bool EnterDisconnected();
    bool EnterShutdown();
    void WithdrawProxy(const char* line);

    AcceleratorManager& m;
    SolvaneLinks m_links;
    SolvaneController m_controller;
    bool m_firstDisconnectSeen = false;
    bool m_coreStarted = false;
    bool m_proxyApplied = false;
};
