#include "client/hooks/ClientHooks.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/OsVersion.h"

namespace {

void NoLog(const char*, const char*) {}
int NoMessage(unsigned, unsigned) { return 0; }
void NoReport(int) {}

// Shell's own answer; false when it cannot be asked.
bool ShellIsAdmin() {
    try {
        Mod::LoadedDll shell("shell32.dll");
        auto isAdmin = reinterpret_cast<BOOL(WINAPI*)()>(
            reinterpret_cast<void*>(shell.GetFunctionPtr("IsUserAnAdmin")));
        return isAdmin() != FALSE;
    } catch (const Ex::Exception&) {
        return false;
    }
}

bool VersionIsWin9x() { return Win9xFlag != 0; }

const ClientHooks kDefaults = {NoLog, NoMessage, NoReport, ShellIsAdmin, VersionIsWin9x};

}  // namespace

ClientHooks& GetClientHooks() {
    static ClientHooks hooks = kDefaults;
    return hooks;
}

const ClientHooks& DefaultClientHooks() { return kDefaults; }

void ClientLog(const char* text, const char* argument) { GetClientHooks().LogLine(text, argument); }

void ClientLogF(const char* format, ...) {
    char line[1025];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ClientLog(line, nullptr);
}
