// The program's entry: single instance, exception log, crash handler, then the
// executive's start-up.
#include <BuildSettings.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Shared/DataFolder.h"
#include "Shared/Ex/Exception.h"
#include "Shared/Ex/Logger.h"
#include "app/ClientWiring.h"
#include "app/ComponentTable.h"
#include "framework/CrashHandler.h"
#include "framework/CrashHandlerCalls.h"
#include "framework/DpiScaling.h"
#include "framework/Executive.h"
#include "framework/ExitCodes.h"
#include "framework/SolvaneExecutive.h"
#include "resources/appres_ids.h"

namespace {

const uint32_t kExceptionLogLimit = 1000000;

std::string Lower(std::string text) {
    // The cast to uint8_t matters: tolower is undefined for negative values, which a signed char
    // gives for bytes above 127.
    for (char& c : text) c = char(tolower(uint8_t(c)));
    return text;
}

// Windows Error Reporting attaches the debug logs to a report of this process. The
// property file holds the password and the session token: it is never attached.
class WerFiles {
public:
    WerFiles() {
        for (const char* name : {"dblog.txt", "dblog.txt.bak"}) m_registrar.RegisterFile(MakeDataPath(name).c_str());
    }

private:
    ktl_crashhandler::WerFileRegistrar m_registrar;
};

std::string ResourceString(HMODULE resources, UINT id) {
    char text[261] = {};
    // LoadStringA returns the length without the terminator and 0 for a missing string, so a
    // missing module or id gives an empty text.
    int n = resources ? LoadStringA(resources, id, text, sizeof text) : 0;
    return std::string(text, n > 0 ? size_t(n) : 0);
}

void InstallCrashHandler(const std::string& commandLine) {
    const CrashHandlerCalls& crash = GetCrashHandlerCalls();
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    crash.initialize(exe);
    _set_error_mode(_OUT_TO_STDERR);   // the run time's abort message never becomes a box
    // Loaded as data, since only its strings are read. Both are copied into std::string before
    // FreeLibrary, so they outlive the module.
    HMODULE resources = LoadLibraryExA(GetAppresPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    std::string caption = ResourceString(resources, IDS_EXIT_CRASH_CAPTION);
    std::string text = FormatExitCodeText(ResourceString(resources, IDS_EXIT_CRASH_TEXT), kExitCrash, 0);
    if (resources) FreeLibrary(resources);
    // The switch is found anywhere in the command line and in any case, so -NoCrashDialogs also
    // turns the dialog off.
    bool show = Lower(commandLine).find("-nocrashdialogs") == std::string::npos;
    crash.install(caption.c_str(), text.c_str(), MB_ICONERROR | MB_TOPMOST, show);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLineText, int) {
    // Components and call tables are set up before either kind of executive is constructed, the
    // converter below included.
    RegisterProgramComponents();
    InstallClient();
    std::string commandLine = commandLineText ? commandLineText : "";
    const std::string appres = GetAppresPath();
    // This comparison respects case, unlike the switches. The conversion returns before the mutex
    // is created, so it takes no part in the single-instance check.
    if (commandLine.find(ACC_CONVERSION_ACCESS_CODE) != std::string::npos) {
        CK4Executive converter(instance, "", appres.c_str());
        converter.ConvertInstallFiles();
        converter.SetExitCode(kExitConversionDone);
        return int(kExitConversionDone);
    }

    HANDLE instanceMutex = CreateMutexA(nullptr, TRUE, "RCOM_k4exec");
    // GetLastError has to be read straight after CreateMutexA, before another call can change it.
    // For an existing mutex a valid handle comes back together with ERROR_ALREADY_EXISTS.
    bool running = instanceMutex && GetLastError() == ERROR_ALREADY_EXISTS;
    // Stays 0 when an exception ends the block below before a code is assigned.
    uint32_t exitCode = 0;
    try {
        // The folder must exist before the exception log is opened in it.
        CreateDirectories(GetDataFolder());
        Ex::FileLogger exceptionLog(MakeDataPath("MainExceptions.log"), kExceptionLogLimit);
        Ex::ScopedLogger useExceptionLog(&exceptionLog);
        InstallCrashHandler(commandLine);
        WerFiles werFiles;
        bool solvane = Lower(commandLine).find("-solvane") != std::string::npos;
        ApplyDpiMarker(GetDataFolder());

        // The Solvane-mode executive carries the dialer's IPC listener.
        std::unique_ptr<CK4Executive> executive(
            solvane ? new CSolvaneK4Executive(instance, commandLine.c_str(), appres.c_str())
                    : new CK4Executive(instance, commandLine.c_str(), appres.c_str()));
        if (running) {
            ShowExitCodeBox(executive->GetResourceModule(), kExitOtherInstance, 0);
            // The process still returns this code; only the executive is told kExitNormal.
            exitCode = kExitOtherInstance;
            executive->SetExitCode(kExitNormal);   // its box is shown already
        } else {
            exitCode = executive->Run();
        }
        // Destroyed before the mutex is released, so another instance cannot pass the check while
        // this one is still being torn down.
        executive.reset();
    } catch (Ex::Exception& e) {
        e.LogNoThrow("WinMain");
    } catch (std::exception& e) {
        Ex::LogNoThrow(e, "WinMain");
    }
    if (instanceMutex) {
        // A second instance opened the mutex without owning it, so it only closes its handle.
        if (!running) ReleaseMutex(instanceMutex);
        CloseHandle(instanceMutex);
    }
    return int(exitCode);
}
