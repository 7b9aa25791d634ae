// The manager's plain mode: the component enables the accelerator after each
// log-in, the engine's HTTP thread is started by each connect and stopped by
// each disable, and the manager fails over along the server list by itself.
#include "client/accelerator/PlainMode.h"

#include "client/accelerator/FeatureStatus.h"
#include "client/hooks/ClientLog.h"

namespace {

class PlainMode : public ManagerMode, public ModeOperations, public ModeErrorSteps {
public:
    explicit PlainMode(ManagerCore& core) : m(core) {}

    ModeKind Kind() const override { return ModeKind::Plain; }
    ModeOperations& Operations() override { return *this; }
    ModeErrorSteps& ErrorSteps() override { return *this; }

    bool Enter(int32_t state) override {
        switch (state) {
        case AS_ServiceDisabled:
            return m.EnterServiceDisabled();
        case AS_ServiceEnabled:
        case AS_ExternalEnabled:
            return EnterEnabled(state);
        case AS_Authenticated:
            m.EnterAuthenticated();
            m.Component().NotifyAuthenticated();
            return m.EnableProxySettings();
        case AS_Connected:
            return true;
        case AS_Disconnected:
            return EnterDisconnected();
        case AS_Unavailable:
            m.Ui().ShowUnavailable();
            if (m.Engine().IsInitialised()) m.ShutdownCore("Service Unavailable");
            m.ReconnectLater();
            return true;
        case AS_Shutdown:
            return m.EnterShutdown();
        default:
            return false;
        }
    }

    void ExternalEnable(bool reEnable) override {
        if (!m.Component().IsConnectionValid()) {
            m.Transition(AS_Unavailable, "tried to externally enable but not valid connection");
            return;
        }
        m.ResumeAndAdopt();
        const bool ok = reEnable ? m.Transition(AS_ServiceEnabled, "tried to externally enable with auto connect set")
                                 : m.Transition(AS_ExternalEnabled, "externally enabled - normal startup sequence");
        if (!ok) ClientLog("AcceleratorManager error: Failed to ExternalEnable AcceleratorManager");
    }

    bool Enable() override {
        const AcceleratorParams& p = *m.Record();
        const ProxyAddress server = m.ServerToEnable();
        ClientLog("AcceleratorManager: Enabling Accelerator to " + server.host + ":" + std::to_string(server.port));
        m.SetLastEnableResult(m.Engine().Connect(p.m_UserName, p.m_AuthToken, server.host, server.port));
        return m.LastEnableResult();
    }

    bool Disable() override {
        const bool proxyOff = DisableProxySettings();
        if (m.Browsers().PointedHere() && m.GetState() != AS_Shutdown) {
            // The user's own settings could not be put back: the browsers still use the
            // local proxy, which keeps serving them rather than leave them on a port
            // nothing answers. Only the exit stops it regardless.
            ClientLog("AcceleratorManager: the browsers' own proxy settings could not be put back; "
                      "the local proxy keeps serving them");
            return false;
        }
        ClientLog("Disabling DWL core...");
        const bool stopped = m.Engine().Stop();
        m.SetStoppedRunningThread(stopped);
        m.SetLastEnableResult(stopped);
        return stopped && proxyOff;
    }

    // No dialer: the log-in and the connection are good.
    K4Error InitCore() override { return m.InitCoreWith(SolvaneParameters(), false); }

    void ReportError(K4Error error) override { m.ReportError(error); }

    // ---- ModeErrorSteps: an invalid log-in shuts the engine down, a server's
    // failure is reported only with a usable connection (the failover is the
    // disconnected state's), and leaving a server stops the engine.
    void BriskOffKept() override {}

    Row TakeRow(K4Error error) override {
        switch (error.GetRow()) {
        case kK4InvalidUserOrPassword:
            if (m.Engine().IsInitialised()) m.ShutdownCore("Invalid Auth");
            return Row::Report;
        case kK4ServerUnreachable:
            if (!m.Component().IsConnectionValid()) {
                ClientLog(error.ToString(), ", however, there is no dialup connection so error will not be "
                                        "reported...will wait and retry connection later.");
                return Row::Unreported;
            }
            return Row::Report;
        default:
            return Row::Others;
        }
    }

    bool ShowsBriskOff() override { return true; }

    void LeaveServer() override { m.Engine().Stop(); }

    bool AllServersFailed() override { return true; }

    bool UsesLanProxy() const override { return false; }

    bool EnableDialOnDemand() override { return false; }

    void OnConnected() override {
        ClientLog("<DWLCORE> Connection Established.");
        m.Transition(AS_Connected, "got connection established signal from core");
    }

    void OnAuthenticated() override {
        ClientLog("<DWLCORE> Authenticated.");
        m.Transition(AS_Authenticated, "got authenticated signal from core");
    }

    // No dialer to ask, no clock-dial session.
    void OnDialerEvent(EngineEvent::Kind) override {}

    const char* EventScope(EngineEvent::Kind) const override { return nullptr; }

private:
    bool DisableProxySettings() { return m.Browsers().PutBack(); }

    // Connect starts the engine's HTTP thread; starting it before as well would
    // make that start fail while the engine runs.
    bool EnterEnabled(int32_t state) {
        m.SetAuthenticated(state == AS_ServiceEnabled);
        if (!m.Engine().IsInitialised() && !m.StartAcceleration()) return false;
        if (Enable() || !m.Engine().StartFailed()) return m.LastEnableResult();
        // A start that failed (its local port taken: the engine has moved to the
        // next free one for its next start) is tried once more, so the client does
        // not stay enabled without an engine.
        ClientLog("AcceleratorManager: the engine did not start; starting it once more");
        m.Engine().Stop();
        return Enable();
    }

    bool EnterDisconnected() {
        DisableProxySettings();
        m.Ui().ShowUnavailable();
        const int32_t error = m.LastErrorRow();
        if (error == kK4NoError) return true;
        if (error == kK4InvalidUserOrPassword) {
            if (m.IsAuthenticated()) {
                m.Component().RequestReAuth();
                return true;
            }
            m.RecordError(kK4CoreAuthAfterK4Auth, nullptr);
            return m.Transition(AS_Unavailable, "DWL Invalid Auth");
        }
        m.Counters().UpdateTimeInState();
        m.Counters().AccountTo(AS_Unavailable);
        if (m.Component().IsConnectionValid() && m.IsDnsReachable()) return m.FailoverToNextServer();
        m.Ui().HideToolbarIfOffline();
        m.Counters().PauseTimeInState();
        return m.Transition(AS_Unavailable,
                            "Connection is not valid/dns not reachable - hence no need trying to failover");
    }

    ManagerCore& m;
};

}  // namespace

std::unique_ptr<ManagerMode> MakePlainMode(ManagerCore& core) {
    return std::unique_ptr<ManagerMode>(new PlainMode(core));
}
