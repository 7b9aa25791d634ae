// A plain Winsock listener on loopback, for tests that hold a port the engine wants.
#pragma once

#include <winsock2.h>

#include <cstdint>

namespace LoopbackTest {

// Port 0 lets the system choose; INVALID_SOCKET when the port cannot be had.
inline SOCKET ListenOn(uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

inline uint16_t PortOf(SOCKET s) {
    sockaddr_in a = {};
    int size = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

}  // namespace LoopbackTest
