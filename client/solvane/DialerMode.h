// The accelerator manager's dialer mode (Solvane mode): the dialer owns the
// connection, the engine's HTTP thread is started once and kept running, and the
// tunnel is opened and closed through the session flags. It gives the manager
// its own entry actions, engine start and event brackets; its operations
// (enable, disable, errors and failover) and the dialer's events with the
// clock-dial sessions are its controller's, and the browsers' proxy its proxy
// rules'. All three call the manager's core directly.
#pragma once

#include <memory>
#include <string>

#include "client/accelerator/AcceleratorManager.h"
#include "client/solvane/DialerProxy.h"
#include "client/solvane/SolvaneController.h"

class DialerMode : public ManagerMode {
public:
    DialerMode(ManagerCore& core, const SolvaneLinks& links);
    ~DialerMode() override;

    // The manager's maker of this mode; made receives the mode.
    static ManagerModeMaker Maker(const SolvaneLinks& links, DialerMode** made = nullptr);

    // Where the accelerator window delivers the dialer's messages.
    SolvaneController& Solvane() { return m_controller; }
    DialerProxy& Proxy() { return m_proxy; }

    // ManagerMode
    ModeKind Kind() const override { return ModeKind::Dialer; }
    bool Enter(int32_t state) override;
    K4Error InitCore() override;
    bool UsesLanProxy() const override { return true; }
    // The connection is the dialer's to report.
    void OnConnected() override {}
    const char* EventScope(EngineEvent::Kind kind) const override;
    ModeOperations& Operations() override { return m_controller; }

private:
    bool EnterState(int32_t state);
    bool EnterDisconnected();
    bool EnterShutdown();

    ManagerCore& m;
    SolvaneLinks m_links;
    DialerProxy m_proxy;
    SolvaneController m_controller;
    bool m_firstDisconnectSeen = false;
    bool m_coreStarted = false;
};
