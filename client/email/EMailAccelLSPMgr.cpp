/*
 * Registry text values hold the interceptor's state, and a child process does the installing.
 * TurnOn is the main path: it checks the installed value, runs the installer if needed, turns the
 * exit code into messages and values, then writes the on value and the ports. An installer that
 * outlasts the wait is parked in one process-wide slot, and a later IsInstalled, IsActive or
 * Install call collects its result. Callers therefore see the installed value change some time
 * after TurnOn has returned false.
 */
#include "client/email/EMailAccelLSPMgr.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "Shared/DataFolder.h"
#include "Shared/Registry.h"
#include "client/hooks/ClientHooks.h"
#include "resources/appres_ids.h"

const char CEMailAccelLSPMgr::kValuesKey[] = "Software\\Corvanta\\QH\\EMailAccel";
const char CEMailAccelLSPMgr::kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char CEMailAccelLSPMgr::kUninstallValue[] = "uninstall_LSP";

namespace {

// This is a row index into the error table and not an error code: row 46 there holds code 800.
const int kLspErrorRow = 46;  // "Failed to register the LSP"

const char kInstalledValue[] = "EM_En";
const char kOnValue[] = "EM_On";
const char kHttpPort[] = "HTTPLP";
const char kPop3Port[] = "P3LP";
const char kSmtpPort[] = "SMTPLP";
const char kWindowClass[] = "WN";

// An installer that outlived its wait, kept until its result has been taken.
struct PendingInstall {
    // Held for each read or change of process. Whoever takes the handle out of the slot must also
    // close it.
    std::mutex lock;
    HANDLE process = nullptr;
};

PendingInstall& Pending() {
    static PendingInstall pending;
    return pending;
}

bool WriteValue(const char* name, const char* text) {
    // The length counts the terminating zero, which belongs to the data of a REG_SZ value.
    return RegistrySetValue(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, name, text, DWORD(strlen(text) + 1),
                            REG_SZ) == ERROR_SUCCESS;
}

// The value as text; false when it cannot be read or is not a short text.
bool ReadValue(const char* name, char (&buffer)[64]) {
    // One byte is held back because registry text may be stored without its terminating zero. At
    // most 63 bytes are read and the last byte stays free for the terminator.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    memset(buffer, 0, sizeof buffer);
    LONG result = RegistryGetValue(HKEY_CURRENT_USER, CEMailAccelLSPMgr::kValuesKey, name, buffer, &size, &type);
    buffer[sizeof buffer - 1] = 0;
    return result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

bool ValueIsOne(const char* name, const char* failureLog) {
    char buffer[64];
    // A value that cannot be read is logged and counts as off, while a readable "0" gives false
    // without a log line.
    if (!ReadValue(name, buffer)) {
        ClientLog(failureLog);
        return false;
    }
    return _stricmp(buffer, "1") == 0;
}

bool WritePortValues(const char* http, const char* pop3) {
    bool ok = WriteValue(kHttpPort, http);
    // The write stands before "&& ok" so that it runs even after an earlier one failed. Swapped
    // round, the short circuit would skip it and leave old and new ports mixed.
    ok = WriteValue(kPop3Port, pop3) && ok;
    ok = WriteValue(kSmtpPort, "0") && ok;
    return ok;
}

void ShowMessage(unsigned id) { GetClientHooks().ShowUserMessage(id, IDS_MESSAGE_TITLE); }

}  // namespace

std::string CEMailAccelLSPMgr::InstLspCommand(const std::string& arguments) {
    // The quotes keep a folder name with spaces in one piece. The arguments bring their own
    // leading space, so " -s" gives the quoted path, a space and -s.
    return "\"" + GetModuleFolder() + "\\instlsp.exe\"" + arguments;
}

bool CEMailAccelLSPMgr::WritePorts() {
    bool ok = WritePortValues("5400", "110");
    ok = WriteValue(kWindowClass, "ACWCN___Class") && ok;
    return ok;
}

bool CEMailAccelLSPMgr::ClearAll() {
    bool ok = WritePortValues("0", "0");
    ok = WriteValue(kInstalledValue, "0") && ok;
    ok = WriteValue(kOnValue, "0") && ok;
    return ok;
}

bool CEMailAccelLSPMgr::TurnOff() {
    bool ok = WritePortValues("0", "0");
    ok = WriteValue(kOnValue, "0") && ok;
    return ok;
}

bool CEMailAccelLSPMgr::SetState(uint32_t clear, uint32_t mode) {
    if (clear) return ClearAll();
    // A nonzero clear has already won over mode here. Any mode but 1 means installed but off:
    // SetState(0, 0) leaves EM_En at "1", EM_On at "0" and the three ports at "0".
    bool ok = mode == 1 ? WritePorts() : WritePortValues("0", "0");
    ok = WriteValue(kOnValue, mode == 1 ? "1" : "0") && ok;
    return WriteValue(kInstalledValue, "1") && ok;
}

bool CEMailAccelLSPMgr::IsInstalled() {
    // Settling comes first because an installer that has ended since the last call still has to
    // write the installed value read below. It may show a message to the user.
    SettlePendingInstall(true);
    return ValueIsOne(kInstalledValue, "Failed to get Em_En registry key value.");
}

bool CEMailAccelLSPMgr::IsActive() {
    SettlePendingInstall(true);
    if (!ValueIsOne(kOnValue, "Failed to get Em_On registry key value.")) return false;
    if (!ValueIsOne(kInstalledValue, "Failed to get Em_En registry key value.")) return false;
    // A positive answer also rewrites the ports and the window class. The result of that is
    // ignored, so a failed write does not change the answer.
    WritePorts();
    return true;
}

void CEMailAccelLSPMgr::RemovePendingUninstall() {
    RegistryKeyHolder runOnce(HKEY_LOCAL_MACHINE, kRunOnceKey, KEY_READ | KEY_WRITE);
    // An uninstall left under RunOnce would remove the interceptor at the next log-on although it
    // is wanted again.
    if (runOnce.Get()) RegDeleteValueA(runOnce.Get(), kUninstallValue);
}

void CEMailAccelLSPMgr::ShowPrivilegesMessage() { ShowMessage(IDS_MSG_LSP_PRIVILEGES); }

bool CEMailAccelLSPMgr::TurnOn(bool showConflictMessage) {
    if (IsInstalled()) {
        RemovePendingUninstall();
    } else if (!Install(showConflictMessage)) {
        // While the installer may still succeed, nothing is marked off: the
        // values say "on", and its result settles "installed" later.
        bool pending;
        {
            std::lock_guard<std::mutex> hold(Pending().lock);
            pending = Pending().process != nullptr;
        }
        if (pending) {
            WriteValue(kOnValue, "1");
            WritePorts();
            return false;
        }
        // Reached when the installation was refused or failed outright, including for lack of
        // administrator rights, so no value may go on saying "on".
        ClearAll();
        return false;
    }
    if (!WriteValue(kOnValue, "1")) return false;
    return WritePorts();
}

bool CEMailAccelLSPMgr::Install(bool showConflictMessage) {
    if (!GetClientHooks().IsAdmin()) {
        ShowPrivilegesMessage();
        ClientLog("Unable to Install Email Accel software because of lack of proper privileges.");
        return false;
    }
    // True means an earlier installer is still running, and a second one must not be started
    // beside it.
    if (SettlePendingInstall(showConflictMessage)) return false;
    RemovePendingUninstall();
    int code = RunInstLsp(" -s");
    // Still running is not a failure. Passed on, it would reach the default case below, which
    // shows the failure message and reports an error.
    if (code == kStillRunning) return false;
    return HandleInstallResult(code, showConflictMessage);
}

bool CEMailAccelLSPMgr::HandleInstallResult(int code, bool showConflictMessage) {
    switch (code) {
    case kInstalled:
        // Success counts only once it is recorded. If the write fails, exit code 0 still ends in
        // the failure message and the error report.
        if (WriteValue(kInstalledValue, "1")) {
            ClientLog("EMail Accelerator software installed successfully.");
            return true;
        }
        ShowMessage(IDS_MSG_LSP_FAILED);
        break;
    case kWindows95:
        ShowMessage(IDS_MSG_LSP_WIN95);
        ClientLog("OS is Windows 95. Email acceleration is not supported for windows 95 operating system");
        break;
    case kOtherLsp:
        // The flag silences the message and the log line, but the conflict is still reported below
        // and still returns false.
        if (showConflictMessage) {
            ShowMessage(IDS_MSG_LSP_CONFLICT);
            ClientLog("Email accel LSP installatioin failed because another winsock2 LSP is already installed.");
        }
        break;
    case kNoWinsock:
        ShowMessage(IDS_MSG_LSP_FAILED);
        ClientLog("Email accel LSP installation failed because of uanble to load the Winsock.");
        break;
    default:
        ShowMessage(IDS_MSG_LSP_FAILED);
        ClientLog("Unexpected returned value from instlsp.exe. EMail Accelerator software installation failed.");
        break;
    }
    GetClientHooks().ReportClientError(kLspErrorRow);
    return false;
}

bool CEMailAccelLSPMgr::SettlePendingInstall(bool showConflictMessage) {
    HANDLE process;
    {
        std::lock_guard<std::mutex> hold(Pending().lock);
        process = Pending().process;
        if (!process) return false;
        // A zero timeout only polls, so the lock is not held while the installer works.
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return true;
        // Emptying the slot under the lock gives the handle to this caller alone, so the result is
        // handled once and the handle closed once.
        Pending().process = nullptr;
    }
    DWORD exitCode = 0;
    int code = GetExitCodeProcess(process, &exitCode) ? int(exitCode) : kNoExitCode;
    CloseHandle(process);
    ClientLog("The e-mail interceptor's installer has ended.");
    CEMailAccelLSPMgr manager;
    // TurnOn wrote "on" and the ports while the installer was pending. A failure takes them back
    // here; a success leaves them and adds the installed value.
    if (!manager.HandleInstallResult(code, showConflictMessage)) manager.ClearAll();
    return false;
}

bool CEMailAccelLSPMgr::IsInstallPending() {
    std::lock_guard<std::mutex> hold(Pending().lock);
    return Pending().process != nullptr;
}

void CEMailAccelLSPMgr::NotifyWhenInstallEnds(std::function<void()> notice) {
    HANDLE copy = nullptr;
    {
        std::lock_guard<std::mutex> hold(Pending().lock);
        // The waiting thread needs a handle of its own, since SettlePendingInstall may close the
        // original during the wait. SYNCHRONIZE is the one right that waiting requires.
        if (!Pending().process || !DuplicateHandle(GetCurrentProcess(), Pending().process, GetCurrentProcess(), &copy,
                                                   SYNCHRONIZE, FALSE, 0))
            return;
    }
    std::thread([copy, notice] {
        // The outcome of the wait is not examined, so the notice comes after a timeout too and
        // settles nothing itself. It runs on a detached thread, so whatever it captures must still
        // be alive then.
        WaitForSingleObject(copy, kInstallLimitMs);
        CloseHandle(copy);
        notice();
    }).detach();
}

bool CEMailAccelLSPMgr::ScheduleUninstall() {
    if (!GetClientHooks().IsAdmin()) {
        ShowPrivilegesMessage();
        ClientLog("Unable to uninstall email accelaration software because of lack of proper privileges.");
        return false;
    }
    // The values go off at once although the removal waits for the next log-on, and they stay off
    // if the RunOnce write fails.
    ClearAll();
    std::string command = InstLspCommand(" -u");
    return RegistrySetValue(HKEY_LOCAL_MACHINE, kRunOnceKey, kUninstallValue, command.c_str(),
                            DWORD(command.size() + 1), REG_SZ) == ERROR_SUCCESS;
}

int CEMailAccelLSPMgr::RunInstLsp(const std::string& arguments) {
    if (arguments.empty()) return kNotRun;
    std::string command = InstLspCommand(arguments);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &startup, &info)) {
        ClientLog("CreateProcess failed while installing LSP");
        return kNotRun;
    }
    CloseHandle(info.hThread);
    if (WaitForSingleObject(info.hProcess, kInstallWaitMs) == WAIT_TIMEOUT) {
        // It may still succeed: keep it and take its result when it has ended.
        std::lock_guard<std::mutex> hold(Pending().lock);
        // The slot holds one handle, so an earlier one is closed before it is replaced.
        if (Pending().process) CloseHandle(Pending().process);
        Pending().process = info.hProcess;
        ClientLog("instlsp.exe is still running; its result is taken when it has ended.");
        return kStillRunning;
    }
    DWORD exitCode = 0;
    int result;
    if (GetExitCodeProcess(info.hProcess, &exitCode)) {
        // The cast restores negative exit codes: 0xFFFFFFFF becomes -1, which is kNoWinsock.
        result = int(exitCode);
    } else {
        ClientLog("Unable to get the installsp.exe process return code.");
        result = kNoExitCode;
    }
    CloseHandle(info.hProcess);
    return result;
}
