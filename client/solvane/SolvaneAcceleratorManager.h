// The accelerator manager of Solvane mode: the dialer owns the connection, the
// engine's HTTP thread is started once and kept running, and the tunnel is opened
// and closed through the session flags. It replaces the plain manager's state
// entries, enable, disable, engine start, errors and failover with their Solvane
// forms; the dialer's events and the clock-dial sessions are its controller's.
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

class SolvaneAcceleratorManager : public AcceleratorManager {
public:
    SolvaneAcceleratorManager(const ManagerLinks& links, const SolvaneLinks& solvane, AcceleratorParams* params,
                              AcceleratorParams* pending, ParamsLock* lock);
    ~SolvaneAcceleratorManager() override;

    // Where the accelerator window delivers the dialer's messages.
    SolvaneController& Solvane() { return m_controller; }

    bool Transition(int32_t state, const char* reason) override;
    void ExternalEnable(bool reEnable) override;
    bool Enable() override;
    bool Disable() override;
    K4Error InitCore() override;
    void ReportError(K4Error error) override;
    bool FailoverToNextServer() override;
    // Enables dial on demand; the answer of applying the proxy settings.
    bool EnableDialOnDemand() override;
    // The browsers' proxy for the dialer's connection (withdrawn where it must not stand).
    bool SetProxySettings(bool force);
    // Puts back the user's settings of the dialer's connection and of the LAN when
    // ours were applied; the next SetProxySettings applies ours again.
    bool DisableProxySettings() override;

    // Engine events.
    void OnConnected() override {}
    void OnAuthenticated() override { m_controller.OnAuthenticated(); }
    void OnDisconnected(uint32_t reason, intptr_t lParam) override;
    void OnError(uint32_t row) override;
    void OnRateExceeded() override;
    void OnShuttingDown() override;
    void OnConnecting(uint32_t networkAddress) override;
    void OnMailDestination(uintptr_t ports, uint32_t address) override;
    void OnBriskEnabled() override;

private:
    // The manager as the Solvane controller reaches it.
    class Host;
    friend class Host;

    bool EnterSolvaneState(int32_t state);
    bool EnterSolvaneDisconnected();
    bool EnterSolvaneShutdown();
    void WithdrawProxy(const char* line);

    SolvaneLinks m_solvane;
    std::unique_ptr<Host> m_host;
    SolvaneController m_controller;
    bool m_firstDisconnectSeen = false;
    bool m_coreStarted = false;
    bool m_proxyApplied = false;
};
