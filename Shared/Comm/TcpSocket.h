// A blocking IPv4 TCP client socket; Windows Sockets must be started in the
// process. Connect and Close share one lock, so that one thread may close the
// socket another is connecting.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "Shared/Sync/Lockable.h"

namespace Comm {

class TcpSocket {
public:
    // The first address of the host as dotted text, with Winsock started for the
    // call. Throws CantGetHostByNameException or CantConvertToDottedInternetAddress.
    static std::string GetHostByName(const std::string& host);

    // Throws CantCreateSocketException or CantConvertToBinaryInternetAddress.
    TcpSocket(const std::string& dottedAddress, uint16_t port);
    // Closes; logs what Close throws.
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Throws CantConnectSocketException with the Winsock error.
    void Connect();
    // Throws CantCloseSocketException; the socket is closed either way.
    void Close();

private:
    Sync::CriticalSection m_lock;
    sockaddr_in m_peer;
    SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace Comm
