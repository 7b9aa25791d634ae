// Starts Windows Sockets 1.1 for the life of the object.
#pragma once

namespace Comm {

class WsaStartup {
public:
    // Throws CantStartupWinSockException, or CantFindWinSockVersionException (after
    // ending the start-up again) when the offered version is not exactly 1.1.
    WsaStartup();
    // Logs what Cleanup throws; never throws.
    ~WsaStartup();
    WsaStartup(const WsaStartup&) = delete;
    WsaStartup& operator=(const WsaStartup&) = delete;

    // Throws CantCleanupWinSockException.
    void Cleanup();
};

}  // namespace Comm
