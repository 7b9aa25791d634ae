// The manager's plain mode: the component enables the accelerator after each
// log-in, the engine's HTTP thread is started by each connect and stopped by
// each disable, and the manager fails over along the server list by itself.
#include <cstdio>

#include "client/accelerator/AcceleratorManager.h"
#include "client/hooks/ClientLog.h"

namespace {

class PlainMode : public ManagerMode {
public:
    explicit PlainMode(AcceleratorManager& manager) : m(manager) {}

    // Every transition runs its entry actions, also into the current state.
    bool Transition(int32_t state, const char* reason) override {
        char line[1024] = {};
        std::snprintf(line, sizeof line, "state change from %d to %d => %s ", int(m.GetState()), int(state),
                      reason ? reason : "");
        ClientLog(line);
        m.SetState(state);
        bool ok = EnterState(state);
        m.Counters().UpdateTimeInState();
        ClientLog("Transition", ok ? "successful" : "failed");
        return ok;
    }

    void ExternalEnable(bool reEnable) override {
        if (!m.Component().IsConnectionValid()) {
            m.Transition(AS_Unavailable, "tried to externally enable but not valid connection");
            return;
        }
        m.Counters().ResumeTimeInState();
        m.AdoptPendingParams();
        bool ok = reEnable ? m.Transition(AS_ServiceEnabled, "tried to externally enable with auto connect set")
                           : m.Transition(AS_ExternalEnabled, "externally enabled - normal startup sequence");
        if (!ok) ClientLog("AcceleratorManager error: Failed to ExternalEnable AcceleratorManager");
    }

    bool Enable() override {
        AcceleratorParams* p = m.Params();
        if (!p) return false;
        const std::string host = m.GetCurrentServerName();
        const uint32_t port = m.GetCurrentServerPort();
        ClientLog("AcceleratorManager: Enabling Accelerator to " + host + ":" + std::to_string(port));
        m.SetLastEnableResult(m.Engine().Connect(p->m_UserName, p->m_AuthToken, host, port));
        return m.LastEnableResult();
    }

    bool Disable() override {
        const bool proxyOff = m.DisableProxySettings();
        if (m.BrowsersPointedHere() && m.GetState() != AS_Shutdown) {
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

    void ReportError(K4Error error) override {
        const int32_t row = error.GetRow();
        if (row == kK4NoError) return;
        if (row == kK4BriskTurnedOff) {
            const int32_t last = m.GetLastError();
            if (m.GetBriskStatus() != BS_On || last == kK4BriskNoSpace || last == kK4BriskSocketFailed) {
                m.SetLastError(row);
                return;
            }
        }
        const int32_t previous = m.GetLastError();
        m.SetLastError(row);
        m.Counters().TakeEngineTotals(true);
        switch (row) {
        case kK4InvalidUserOrPassword:
            if (m.Engine().IsInitialised()) m.ShutdownCore("Invalid Auth");
            break;
        case kK4ServerUnreachable:
            if (!m.Component().IsConnectionValid()) {
                ClientLog(error.ToString(), ", however, there is no dialup connection so error will not be "
                                        "reported...will wait and retry connection later.");
                return;
            }
            break;
        default:
            m.TakeBriskTrouble(row);
            break;
        }
        m.RecordError(error, nullptr);
        m.Component().NotifyError(row);
        if (row == kK4BriskTurnedOff) {
            m.LogError(error);
            if (m.TakeBriskNotice()) m.Ui().SetError(row, std::string());
            return;
        }
        m.ShowReportedError(row, previous);
    }

    bool FailoverToNextServer() override {
        if (!m.Params()) return false;
        if (m.GetLastError() == kK4NoError || !m.HasNextServer()) return false;
        m.AdvanceServer();
        if (!m.HasNextServer()) {
            m.RecordError(K4Error(kK4AllServersFailed), nullptr);
            return m.Transition(AS_Unavailable, "All QZ servers tried");
        }
        m.SetLastError(kK4NoError);
        m.Engine().Stop();
        m.RecordError(K4Error(kK4FailingOver), nullptr);
        return m.Enable();
    }

    bool DisableProxySettings() override { return m.RemoveBrowserProxy(); }

    bool UsesLanProxy() const override { return false; }

    bool EnableDialOnDemand() override { return false; }

    void OnEngineEvent(EngineEvent, uint32_t, const std::function<void()>& plain) override { plain(); }

private:
    bool EnterState(int32_t state) {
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
        m.DisableProxySettings();
        m.Ui().ShowUnavailable();
        const int32_t error = m.GetLastError();
        if (error == kK4NoError) return true;
        if (error == kK4InvalidUserOrPassword) {
            if (m.IsAuthenticated()) {
                m.Component().RequestReAuth();
                return true;
            }
            m.RecordError(K4Error(kK4CoreAuthAfterK4Auth), nullptr);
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

    AcceleratorManager& m;
};

}  // namespace

std::unique_ptr<ManagerMode> MakePlainMode(AcceleratorManager& manager) {
    return std::unique_ptr<ManagerMode>(new PlainMode(manager));
}
