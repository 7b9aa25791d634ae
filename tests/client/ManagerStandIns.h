// Recording stand-ins for what the accelerator manager reaches: the UI manager,
// the component, the browsers' proxy, the e-mail interceptor and the machine.
// Calls go in order into one shared trace (with the fake engine's), log lines
// into their own list; answers are scripted through the public fields.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/accelerator/ManagerLinks.h"

namespace ManagerTest {

using Trace = std::vector<std::string>;

struct RecordingUi : ManagerUi {
    Trace& trace;
    Ui::AccUISettings settings;
    Ui::ToolbarPosition placement;
    uint32_t version[3] = {};
    std::string sessionId;
    explicit RecordingUi(Trace& t) : trace(t) {}
    void ShowStarting() override { trace.push_back("ui.ShowStarting"); }
    void ShowServiceDisabled() override { trace.push_back("ui.ShowServiceDisabled"); }
    void ShowAuthenticated() override { trace.push_back("ui.ShowAuthenticated"); }
    void ShowUnavailable() override { trace.push_back("ui.ShowUnavailable"); }
    void HideToolbarIfOffline() override { trace.push_back("ui.HideToolbarIfOffline"); }
    void HideToolbarAndTray() override { trace.push_back("ui.HideToolbarAndTray"); }
    // The user interface's own part of the component's enable (the toolbar's); none here.
    void PrepareExternalEnable() override {}
    void ShowConnecting() override { trace.push_back("ui.ShowConnecting"); }
    void ShowConnected() override { trace.push_back("ui.ShowConnected"); }
    void CreateToolbar() override { trace.push_back("ui.CreateToolbar"); }
    void CopySettingsToToolbar() override { trace.push_back("ui.CopySettingsToToolbar"); }
    void RestoreToolbar() override { trace.push_back("ui.RestoreToolbar"); }
    void HideNotifier() override { trace.push_back("ui.HideNotifier"); }
    void SetError(int32_t row, const std::string& argument) override {
        trace.push_back("ui.SetError(" + std::to_string(row) + (argument.empty() ? "" : "," + argument) + ")");
    }
    void DisplayError() override { trace.push_back("ui.DisplayError"); }
    void OnErrorReported(int32_t row) override { trace.push_back("ui.OnErrorReported(" + std::to_string(row) + ")"); }
    void OnErrorCleared() override { trace.push_back("ui.OnErrorCleared"); }
    void PulseNeedles() override { trace.push_back("ui.PulseNeedles"); }
    void ToolbarStatus(Ui::StatusEvent event) override {
        trace.push_back("ui.ToolbarStatus(" + std::to_string(int(event)) + ")");
    }
    void RedrawToolbarStatus() override { trace.push_back("ui.RedrawToolbarStatus"); }
    Ui::AccUISettings& Settings() override { return settings; }
    Ui::ToolbarPosition& Placement() override { return placement; }
    void SetEngineVersion(const uint32_t v[3]) override {
        for (int i = 0; i < 3; ++i) version[i] = v[i];
    }
    void SetLocalSessionId(const std::string& id) override { sessionId = id; }
    int32_t toolbarDisplayState = 0;
    int32_t GetToolbarDisplayState() override { return toolbarDisplayState; }
};

struct RecordingComponent : ManagerComponent {
    Trace& trace;
    std::vector<ClientErrorReport> reports;
    bool connectionValid = true;
    bool saaMode = false;
    explicit RecordingComponent(Trace& t) : trace(t) {}
    void NotifyServiceDisabled() override { trace.push_back("component.NotifyServiceDisabled"); }
    void NotifyAuthenticated() override { trace.push_back("component.NotifyAuthenticated"); }
    void NotifyError(int32_t row) override { trace.push_back("component.NotifyError(" + std::to_string(row) + ")"); }
    void SetLastKnownIp(const std::string& ip) override { trace.push_back("component.SetLastKnownIp(" + ip + ")"); }
    void RequestReAuth() override { trace.push_back("component.RequestReAuth"); }
    bool IsConnectionValid() override { return connectionValid; }
    bool IsSAAMode() override { return saaMode; }
    void WaitRetryConnection() override { trace.push_back("component.WaitRetryConnection"); }
    void ReportClientError(const ClientErrorReport& r) override {
        reports.push_back(r);
        trace.push_back("component.ReportClientError(" + std::to_string(r.errnum) + ")");
    }
    void ResetPopupBlockCount() override { trace.push_back("component.ResetPopupBlockCount"); }
    // What a collection for the dialer's mode finds: this record, or what the collector gives when one is set.
    AcceleratorParams collected;
    std::function<bool(AcceleratorParams&)> collector;
    bool CollectDialerParams(AcceleratorParams& params) override {
        if (collector) return collector(params);
        params = collected;
        return true;
    }
};

struct RecordingProxy : ProxySwitch {
    Trace& trace;
    bool enableResult = true;
    // False: the write of the user's own settings is refused; the browsers then stay as they are.
    bool putBackResult = true;
    // The user's own settings by connection ("" the LAN's), saved when ours are set
    // and dropped once put back. Without a copy, the browsers go direct when they
    // point at ours, and otherwise putting back fails. The dial-up connection last
    // enabled is the one put back.
    std::set<std::string> saved;
    std::string remembered;
    bool mediaUnchanged = true;
    BriskOptions media;
    std::list<std::string> exclusions;
    std::string address;    // the local proxy last set
    std::string pointedAt;  // where the browsers point now: empty while they have the user's own settings
    explicit RecordingProxy(Trace& t) : trace(t) {}
    void SetProxySettings(const std::string& local, const std::list<std::string>& list, const std::string&,
                          uint32_t, uint32_t, uint32_t, uint32_t) override {
        exclusions = list;
        address = local;
        trace.push_back("proxy.SetProxySettings(" + local + ")");
    }
    bool EnableBrowserProxy(const std::string& connection) override {
        trace.push_back("proxy.EnableBrowserProxy(" + connection + ")");
        if (!Point(connection)) return false;
        remembered = connection;
        return true;
    }
    bool DisableBrowserProxy() override {
        trace.push_back("proxy.DisableBrowserProxy");
        return PutBack(remembered);
    }
    bool EnableLanProxy() override {
        trace.push_back("proxy.EnableLanProxy");
        return Point(std::string());
    }
    bool DisableLanProxy() override {
        trace.push_back("proxy.DisableLanProxy");
        return PutBack(std::string());
    }
    bool Point(const std::string& connection) {
        if (!enableResult) return false;
        saved.insert(connection);
        pointedAt = address;
        return true;
    }
    bool PutBack(const std::string& connection) {
        if (!putBackResult) return false;
        if (!saved.count(connection)) {
            if (pointedAt.empty()) return false;
            pointedAt.clear();
            return true;
        }
        saved.erase(connection);
        if (saved.empty()) pointedAt.clear();
        return true;
    }
    bool UpdateExclusions(const std::list<std::string>& list, const std::string& connection) override {
        exclusions = list;
        trace.push_back("proxy.UpdateExclusions(" + connection + ")");
        return true;
    }
    bool ReadIEMediaSettings(BriskOptions& options) override {
        trace.push_back("proxy.ReadIEMediaSettings");
        if (mediaUnchanged) return true;
        options = media;
        return false;
    }
    bool AddImageContextMenu() override {
        trace.push_back("proxy.AddImageContextMenu");
        return true;
    }
    bool RemoveImageContextMenu() override {
        trace.push_back("proxy.RemoveImageContextMenu");
        return true;
    }
};

// The interceptor's two switches as its values hold them, moved by the calls as the
// real control moves them: installed ("EM_En") and on ("EM_On"), active while both
// are set. A turn-on installs when it is not installed and switches on; a failed
// install there clears both, a pending one leaves it switched on until it settles.
// An install marks it installed, a settled install too (a failed one clears both),
// a turn-off switches it off, a scheduled removal clears both. succeed false: each
// call fails and changes nothing (no administrator rights, a refused write).
struct RecordingMail : MailInterceptor {
    Trace& trace;
    bool installed = false;
    bool on = false;
    bool succeed = true;
    // What the installer comes to, when one runs, and then its settling.
    InstallOutcome install = InstallOutcome::Done;
    InstallOutcome settled = InstallOutcome::Done;
    explicit RecordingMail(Trace& t) : trace(t) {}
    bool Act(const std::string& call) {
        trace.push_back("mail." + call);
        return succeed;
    }
    // The installer's run and what it leaves.
    InstallOutcome Installing() {
        if (!succeed) return InstallOutcome::Failed;
        if (install == InstallOutcome::Done) installed = true;
        return install;
    }
    bool IsInstalled() override { return installed; }
    bool IsActive() override { return installed && on; }
    bool WritePorts() override { return Act("WritePorts"); }
    bool TurnOff() override {
        if (!Act("TurnOff")) return false;
        on = false;
        return true;
    }
    InstallOutcome TurnOn(bool conflict) override {
        trace.push_back(std::string("mail.TurnOn(") + (conflict ? "1" : "0") + ")");
        if (installed) {
            if (!succeed) return InstallOutcome::Failed;
            on = true;
            return InstallOutcome::Done;
        }
        const InstallOutcome outcome = Installing();
        if (outcome == InstallOutcome::Failed) installed = on = false;
        else on = true;
        return outcome;
    }
    InstallOutcome Install(bool conflict) override {
        trace.push_back(std::string("mail.Install(") + (conflict ? "1" : "0") + ")");
        return Installing();
    }
    InstallOutcome SettleInstall(bool) override {
        trace.push_back("mail.SettleInstall");
        if (settled == InstallOutcome::Done) installed = true;
        if (settled == InstallOutcome::Failed) installed = on = false;
        return settled;
    }
    bool ScheduleUninstall() override {
        if (!Act("ScheduleUninstall")) return false;
        installed = on = false;
        return true;
    }
    bool SetState(uint32_t clear, uint32_t mode) override {
        trace.push_back("mail.SetState(" + std::to_string(clear) + "," + std::to_string(mode) + ")");
        installed = !clear;
        on = !clear && mode == 1;
        return true;
    }
};

// The machine as a scripted table; one instance at a time.
struct ScriptedMachine {
    Trace* trace = nullptr;
    bool admin = false;
    bool launches = true;  // the launcher opens what it is given
    bool dialup = false;
    bool dnsReachable = true;
    bool haveSpeed = false;
    double speed = 0;
    std::string connection;
    std::string folder = "C:\\prog\\";
    uint32_t tick = 0;
    int quits = 0;  // the loop was told to end this often

    static ScriptedMachine& Instance() {
        static ScriptedMachine machine;
        return machine;
    }
    static ScriptedMachine& Reset(Trace* trace) {
        Instance() = ScriptedMachine();
        Instance().trace = trace;
        return Instance();
    }
    static const ManagerSystemCalls& Calls() {
        static const ManagerSystemCalls calls = {
            [](const char* url) {
                Instance().trace->push_back(std::string("launch(") + url + ")");
                return Instance().launches;
            },
            [] { return Instance().admin; },
            [] { return Instance().folder; },
            [](unsigned id) { return "help" + std::to_string(id) + ".htm"; },
            [] { return Instance().dialup; },
            [] { return std::string("10.0.0.53"); },
            [](const char*) { return Instance().dnsReachable; },
            [](double& out) {
                if (Instance().haveSpeed) out = Instance().speed;
                return Instance().haveSpeed;
            },
            [] { return Instance().connection; },
            [] { return Instance().tick; },
            [](int) { ++Instance().quits; },
            [](const char* host, uint16_t port) {
                Instance().trace->push_back(std::string("firewall probe ") + host + ":" + std::to_string(port));
            },
        };
        return calls;
    }
};

}  // namespace ManagerTest
