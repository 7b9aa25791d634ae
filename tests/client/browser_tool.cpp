// Test driver program for the Linux-side browser-settings and Firefox checks: one
// step of the client's per run, as the check asks. Exit code 0 on success.
//
//   browser_tool cycle PORT [EXCLUSION...]        enable, disable, exit
//   browser_tool hold PORT READY [EXCLUSION...]   enable twice, create READY, wait to be killed
//   browser_tool restore                          the start-up clean-up of a leftover copy
//   browser_tool ffupdate DATAFOLDER VERSION      rewrite install.rdf's maximum version
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <string>

#include "client/browser/BrowserSettingsManager.h"
#include "client/browser/FirefoxExtension.h"
#include "client/hooks/ClientLog.h"

namespace {

void PrintLine(const char* text, const char* argument) { printf("log: %s %s\n", text, argument ? argument : ""); }

BrowserSettingsManager* Enabled(BrowserSettingsManager& manager, const char* port, int count, char** exclusions) {
    std::list<std::string> list(exclusions, exclusions + count);
    manager.SetProxySettings(std::string("127.0.0.1:") + port, list, "", 1, 1, 0, 0);
    return manager.EnableBrowserProxy("") ? &manager : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    SetClientLogSink(&PrintLine);
    std::string command = argc > 1 ? argv[1] : "";
    BrowserSettingsManager manager;
    if (command == "cycle" && argc >= 3) {
        if (!Enabled(manager, argv[2], argc - 3, argv + 3)) return 1;
        return manager.DisableBrowserProxy() ? 0 : 1;
    }
    if (command == "hold" && argc >= 4) {
        if (!Enabled(manager, argv[2], argc - 4, argv + 4) || !Enabled(manager, argv[2], argc - 4, argv + 4)) return 1;
        HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ready == INVALID_HANDLE_VALUE) return 1;
        CloseHandle(ready);
        Sleep(120000);  // the check kills it long before
        return 2;
    }
    if (command == "restore") return ResetLeftoverBrowserProxy() == 1 ? 0 : 1;
    if (command == "ffupdate" && argc == 4)
        return FirefoxExtensionFiles(argv[2]).UpdateMaxVersion(argv[3]) ? 0 : 1;
    fprintf(stderr, "usage: browser_tool cycle|hold|restore|ffupdate ...\n");
    return 2;
}
