/*
 * Holds the process-wide call table and its fallbacks: messages answer 0 without showing anything,
 * reports are dropped, and the administrator check asks shell32.dll at run time.
 */
#include "client/hooks/ClientHooks.h"

#include <windows.h>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/OsVersion.h"

namespace {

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
        // A DLL or entry point that fails to load with Ex::Exception counts as not being an
        // administrator.
        return false;
    }
}

bool VersionIsWin9x() { return Win9xFlag != 0; }

const ClientHooks kDefaults = {NoMessage, NoReport, ShellIsAdmin, VersionIsWin9x};

}  // namespace

ClientHooks& GetClientHooks() {
    // The live table is a copy, so replacing its entries leaves kDefaults intact for restoring.
    static ClientHooks hooks = kDefaults;
    return hooks;
}

const ClientHooks& DefaultClientHooks() { return kDefaults; }
