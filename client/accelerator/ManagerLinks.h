// What the accelerator manager reaches outside itself: the user interface, the
// accelerator component, the browsers' proxy settings, the e-mail interceptor
// and the machine. Each is an interface (or a plain call table) so that the
// accelerator thread puts in the real ones and tests put in recording ones.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "client/params/AcceleratorParams.h"
#include "common/engine/DWLCoreConfig.h"
#include "ui/AccUISettings.h"
#include "ui/AccelStatusMachine.h"

// What the manager asks of the UI manager.
class ManagerUi {
public:
    virtual ~ManagerUi() = default;
    virtual void ShowStarting() = 0;
    virtual void ShowServiceDisabled() = 0;
    virtual void ShowAuthenticated() = 0;
    virtual void ShowUnavailable() = 0;
    virtual void HideToolbarIfOffline() = 0;
    virtual void HideToolbarAndTray() = 0;
    // The component's enable is about to be carried out: the user interface's part
    // of it (whether the toolbar may be hidden, and the toolbar shown).
    virtual void PrepareExternalEnable() = 0;
    // The dialer's mode shows these as well.
    virtual void ShowConnecting() = 0;
    virtual void ShowConnected() = 0;
    virtual void CreateToolbar() = 0;
    virtual void CopySettingsToToolbar() = 0;
    virtual void RestoreToolbar() = 0;
    virtual void HideNotifier() = 0;
    // The error handler: remembers the row and shows its message when the row's
    // show flag says so; the argument fills the message's place holder.
    virtual void SetError(int32_t row, const std::string& argument) = 0;
    // Shows the last error again.
    virtual void DisplayError() = 0;
    virtual void OnErrorReported(int32_t row) = 0;
    virtual void OnErrorCleared() = 0;
    virtual void PulseNeedles() = 0;
    virtual void ToolbarStatus(Ui::StatusEvent event) = 0;
    virtual void RedrawToolbarStatus() = 0;
    // The UI manager's own records, which the manager fills from its parameters
    // and reads back: the user's settings and the toolbar's placement. Nothing
    // here acts for the user: the user's changes come as the interface's requests.
    virtual Ui::AccUISettings& Settings() = 0;
    virtual Ui::ToolbarPosition& Placement() = 0;
    // The about dialog's record.
    virtual void SetEngineVersion(const uint32_t version[3]) = 0;
    virtual void SetLocalSessionId(const std::string& id) = 0;
    // The toolbar's display state, 0 without a toolbar; any thread (the statistics read it).
    virtual int32_t GetToolbarDisplayState() = 0;
};

// A client-error record for the provider's error upload.
struct ClientErrorReport {
    std::string transcode;  // the error's source
    int32_t errnum = 0;     // its code
    std::string errmsg;
    std::string url;        // the current server's name
    std::string ip;
    std::string accelserv;
    int32_t port = 0;
};

// What the manager asks of the accelerator component.
class ManagerComponent {
public:
    virtual ~ManagerComponent() = default;
    virtual void NotifyServiceDisabled() = 0;
    virtual void NotifyAuthenticated() = 0;
    virtual void NotifyError(int32_t row) = 0;
    virtual void SetLastKnownIp(const std::string& ip) = 0;
    virtual void RequestReAuth() = 0;
    virtual bool IsConnectionValid() = 0;
    virtual bool IsSAAMode() = 0;
    // The component enables again after its retry period.
    virtual void WaitRetryConnection() = 0;
    virtual void ReportClientError(const ClientErrorReport& report) = 0;
    virtual void ResetPopupBlockCount() = 0;
    // A fresh parameter record for the dialer's mode; false without the properties manager.
    virtual bool CollectDialerParams(AcceleratorParams& params) = 0;
};

// The browsers' proxy settings (Internet Explorer's, per connection).
class ProxySwitch {
public:
    virtual ~ProxySwitch() = default;
    virtual void SetProxySettings(const std::string& localProxyAddress, const std::list<std::string>& exclusions,
                                  const std::string& pacAddress, uint32_t http11, uint32_t proxyHttp11,
                                  uint32_t maxCon10, uint32_t maxCon11) = 0;
    virtual bool EnableBrowserProxy(const std::string& connectionName) = 0;
    virtual bool DisableBrowserProxy() = 0;
    virtual bool EnableLanProxy() = 0;
    virtual bool DisableLanProxy() = 0;
    virtual bool UpdateExclusions(const std::list<std::string>& exclusions, const std::string& connectionName) = 0;
    // True when the browser's media settings equal the record; else it is overwritten.
    virtual bool ReadIEMediaSettings(BriskOptions& options) = 0;
    virtual bool AddImageContextMenu() = 0;
    virtual bool RemoveImageContextMenu() = 0;
};

// What installing the e-mail interceptor came to. An installer slower than the
// wait goes on: it is pending until the notice that it ended, then settled.
enum class InstallOutcome { Failed, Done, Pending };

// The e-mail interceptor's control.
class MailInterceptor {
public:
    virtual ~MailInterceptor() = default;
    virtual bool IsInstalled() = 0;
    virtual bool IsActive() = 0;
    virtual bool WritePorts() = 0;
    virtual bool TurnOff() = 0;
    virtual InstallOutcome TurnOn(bool showConflictMessage) = 0;
    virtual InstallOutcome Install(bool showConflictMessage) = 0;
    // After the notice: what the pending installer came to (Pending while it runs).
    virtual InstallOutcome SettleInstall(bool showConflictMessage) = 0;
    virtual bool ScheduleUninstall() = 0;
    virtual bool SetState(uint32_t clear, uint32_t mode) = 0;
};

// The machine, as one call table.
struct ManagerSystemCalls {
    // Opens an address in the browser; only http, https and the program's own
    // help page open. True when something opened.
    bool (*launchUrl)(const char* url);
    bool (*isAdmin)();
    // The program's folder with a trailing backslash; empty when unknown.
    std::string (*moduleFolder)();
    // A string of the resource library; empty when missing.
    std::string (*loadString)(unsigned id);
    bool (*isDialupConnected)();
    // The first DNS server's address; empty when none.
    std::string (*primaryDnsServer)();
    // False only when the host is known to be unreachable.
    bool (*mayReach)(const char* host);
    // The dial-up line's speed in kbit/s; false when it cannot be had.
    bool (*dialupSpeedKbps)(double& out);
    // The active dial-up connection's name; empty without one.
    std::string (*activeConnection)();
    // The system's millisecond tick count.
    uint32_t (*tickCount)();
    // Ends the calling thread's message loop (the accelerator thread's).
    void (*quitLoop)(int code);
    // Tells the user when the firewall blocks the server's port.
    void (*probeFirewall)(const char* host, uint16_t port);
};

const ManagerSystemCalls& RealSystemCalls();
