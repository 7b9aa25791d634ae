// Control of the e-mail interceptor, a layered service provider outside the
// program: "instlsp.exe" installs it (-s) and removes it (-u, scheduled for the
// next log-on), and a handful of text values under HKEY_CURRENT_USER tell it
// whether it is installed and switched on, which ports it works with and which
// window it notifies. Called on the accelerator thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CEMailAccelLSPMgr {
public:
    // Results of RunInstLsp: the installer's own exit codes, then ours.
    enum InstLspResult : int {
        kInstalled = 0,
        kWindows95 = 1,
        kOtherLsp = 2,
        kNoWinsock = -1,
        kNotRun = -2,        // no arguments, or it could not be started
        kNoExitCode = -3,
        kStillRunning = -4,  // outlived the wait; its result is taken when it has ended
    };
    static const unsigned kInstallWaitMs = 8000;
    static const char kValuesKey[];
    static const char kRunOnceKey[];
    static const char kUninstallValue[];

    virtual ~CEMailAccelLSPMgr() = default;

    bool WritePorts();
    bool ClearAll();
    bool TurnOff();
    bool SetState(uint32_t clear, uint32_t mode);
    bool IsInstalled();
    bool IsActive();
    bool TurnOn(bool showConflictMessage);
    bool Install(bool showConflictMessage);
    bool ScheduleUninstall();
    int RunInstLsp(const std::string& arguments);

    // An installer left running by an earlier wait: when it has ended, its result
    // is handled as Install would have; true while it still runs.
    static bool SettlePendingInstall(bool showConflictMessage);
    // True while an installer left running by an earlier wait has not been settled.
    static bool IsInstallPending();
    // Calls notice (on a thread of its own) once the pending installer has ended,
    // or has run for kInstallLimitMs; nothing when none is pending.
    static void NotifyWhenInstallEnds(std::function<void()> notice);
    static const unsigned kInstallLimitMs = 600000;
    // The quoted installer path followed by the arguments.
    static std::string InstLspCommand(const std::string& arguments);

private:
    bool HandleInstallResult(int code, bool showConflictMessage);
    void ShowPrivilegesMessage();
    static void RemovePendingUninstall();
};
