/*
 * Pairs WSAStartup with WSACleanup through an object's lifetime. Winsock counts successful
 * start-ups, so guards may nest, as when GetHostByName runs inside FirewallProbe.
 */
#include "Shared/Comm/WsaStartup.h"

#include "Shared/Comm/CommExceptions.h"
#include "Shared/Sys/SystemCalls.h"

namespace Comm {

WsaStartup::WsaStartup() {
    try {
        WSADATA data;
        int error = Wsa::WSAStartup(MAKEWORD(1, 1), &data);
        // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before a
        // successful start-up.
        if (error != 0) {
            Wsa::WsaException cause("WsaStartup()", uint32_t(error), nullptr);
            throw CantStartupWinSockException(&cause);
        }
        if (data.wVersion != MAKEWORD(1, 1)) {
            // The start-up succeeded and was counted, but the destructor will not run after the
            // throw, so it is undone here.
            Cleanup();
            Wsa::WsaException cause("WsaStartup()", uint32_t(Wsa::WSAGetLastError()), nullptr);
            throw CantFindWinSockVersionException(1, 1, LOBYTE(data.wVersion), HIBYTE(data.wVersion), &cause);
        }
    }
    EX_PASS_ON("Comm::WsaStartup::WsaStartup")
}

WsaStartup::~WsaStartup() {
    try {
        Cleanup();
    } catch (const Ex::Exception& e) {
        e.LogNoThrow("Comm::WsaStartup::~WsaStartup");
    }
}

void WsaStartup::Cleanup() {
    try {
        if (Wsa::WSACleanup() == SOCKET_ERROR) {
            Wsa::WsaException cause("WSACleanup()", uint32_t(Wsa::WSAGetLastError()), nullptr);
            throw CantCleanupWinSockException(&cause);
        }
    }
    EX_PASS_ON("Comm::WsaStartup::Cleanup")
}

}  // namespace Comm
