// The accelerator manager's dialer mode (Solvane mode): the dialer owns the
// connection, the engine's HTTP thread is started once and kept running, and the
// tunnel is opened and closed through the session flags. It gives the manager
// its entry actions, engine start and event brackets, and carries out the
// mode's operations (enable, disable, errors and failover, the log-in's
// enable and report) over the dialer session it keeps. The dialer's events are
// its controller's, a clock-dial session's prefetch its session's, and the
// browsers' proxy its proxy rules'. All of them call the manager's core directly.
#pragma once

#include <memory>
#include <string>

#include "client/accelerator/AcceleratorManager.h"
#include "client/solvane/ClockDialSession.h"
#include "client/solvane/DialerProxy.h"
#include "client/solvane/DialerSession.h"
#include "client/solvane/SolvaneController.h"

class DialerMode : public ManagerMode, public ModeOperations, public ModeErrorSteps {
public:
    DialerMode(ManagerCore& core, const SolvaneLinks& links);
    ~DialerMode() override;

    // The manager's maker of this mode; made receives the mode.
    static ManagerModeMaker Maker(const SolvaneLinks& links, DialerMode** made = nullptr);

    // Where the accelerator window delivers the dialer's messages.
    SolvaneController& Solvane() { return m_controller; }
    ClockDialSession& ClockDial() { return m_clockDial; }
    DialerProxy& Proxy() { return m_proxy; }
    DialerSession& Session() { return m_session; }

    // ManagerMode
    ModeKind Kind() const override { return ModeKind::Dialer; }
    bool Enter(int32_t state) override;
    K4Error InitCore() override;
    bool UsesLanProxy() const override { return true; }
    // The connection is the dialer's to report.
    void OnConnected() override {}
    void OnDialerEvent(EngineEvent::Kind kind) override;
    const char* EventScope(EngineEvent::Kind kind) const override;
    ModeOperations& Operations() override { return *this; }
    ModeErrorSteps& ErrorSteps() override { return *this; }

    // ModeOperations
    // The component reports a successful AUTH: take its token and servers.
    void ExternalEnable(bool reEnable) override;
    // Hands the engine the user, token and current server and opens the tunnel;
    // true only when the engine took all of it.
    bool Enable() override;
    // Takes the browsers' proxy back and closes the tunnel.
    bool Disable() override;
    // An error the engine reported, in the clock-dial session's turn.
    void ReportError(K4Error error) override;
    // Dial on demand on; the answer of applying the proxy settings.
    bool EnableDialOnDemand() override;
    // The engine reports the log-in: state 3, then the session's prefetch.
    void OnAuthenticated() override;

    // ModeErrorSteps
    // A running clock-dial session ends.
    void BriskOffKept() override;
    // An invalid log-in releases the held-back one and makes the manager
    // unavailable; a server's failure fails over while the line is usable.
    Row TakeRow(K4Error error) override;
    bool ShowsBriskOff() override;
    void LeaveServer() override;
    // The firewall is probed when no log-in ever succeeded, and the engine is disabled.
    bool AllServersFailed() override;

private:
    bool EnterState(int32_t state);
    bool EnterDisconnected();
    bool EnterShutdown();
    // The log-in the component reports taken; true when it logged in again for
    // an idle session (whose report then follows through the window).
    bool TakeLogIn();
    // A fresh dialer session for the engine's start.
    void InitializeParams();

    ManagerCore& m;
    SolvaneLinks m_links;
    DialerProxy m_proxy;
    DialerSession m_session;
    ClockDialSession m_clockDial;
    SolvaneController m_controller;
    bool m_firstDisconnectSeen = false;
    bool m_coreStarted = false;
};
