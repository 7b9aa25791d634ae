/*
 * Resolves a host name to dotted text and wraps one IPv4 stream socket. The constructor creates
 * the socket and stores the peer address, Connect uses both, and Close or the destructor gives the
 * socket up. INVALID_SOCKET in m_socket marks a closed object, and Connect and Close test it under
 * the lock.
 */
#include "Shared/Comm/TcpSocket.h"

#include <cstring>

#include "Shared/Comm/CommExceptions.h"
#include "Shared/Comm/WsaStartup.h"
#include "Shared/Sys/SystemCalls.h"

namespace Comm {

std::string TcpSocket::GetHostByName(const std::string& host) {
    try {
        WsaStartup winsock;
        hostent* entry = Wsa::gethostbyname(host.c_str());
        if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) {
            Wsa::WsaException cause("gethostbyname", uint32_t(Wsa::WSAGetLastError()), nullptr);
            throw CantGetHostByNameException(&cause);
        }
        // The host entry belongs to Winsock, so the first address is copied out of it.
        in_addr address;
        memcpy(&address, entry->h_addr_list[0], sizeof address);
        const char* dotted = Wsa::inet_ntoa(address);
        if (!dotted) {
            Wsa::WsaException cause("inet_ntoa", uint32_t(Wsa::WSAGetLastError()), nullptr);
            throw CantConvertToDottedInternetAddress(uint32_t(address.s_addr), &cause);
        }
        // inet_ntoa returns a buffer owned by Winsock; the text is copied into the returned string
        // before the guard ends.
        return dotted;
    }
    EX_PASS_ON("Comm::TcpSocket::GetHostByName")
}

TcpSocket::TcpSocket(const std::string& dottedAddress, uint16_t port) {
    try {
        memset(&m_peer, 0, sizeof m_peer);
        m_socket = Wsa::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == INVALID_SOCKET) {
            Wsa::WsaException cause("socket", uint32_t(Wsa::WSAGetLastError()), nullptr);
            throw CantCreateSocketException(&cause);
        }
        unsigned long address = Wsa::inet_addr(dottedAddress.c_str());
        if (address == INADDR_NONE) {
            // The error is read before closesocket, which could replace it. The socket is closed
            // by hand because a destructor does not run for an object whose constructor throws.
            Wsa::WsaException cause("inet_addr", uint32_t(Wsa::WSAGetLastError()), nullptr);
            Wsa::closesocket(m_socket);
            m_socket = INVALID_SOCKET;
            throw CantConvertToBinaryInternetAddress(dottedAddress, &cause);
        }
        m_peer.sin_family = AF_INET;
        m_peer.sin_port = Wsa::htons(port);
        m_peer.sin_addr.s_addr = address;
    }
    EX_PASS_ON("Comm::TcpSocket::TcpSocket")
}

TcpSocket::~TcpSocket() {
    try {
        Close();
    } catch (const Ex::Exception& e) {
        e.LogNoThrow("Comm::TcpSocket::~TcpSocket");
    }
}

void TcpSocket::Connect() {
    try {
        Sync::ScopedLock lock(m_lock);
        // On a closed socket this returns without an exception, so a normal return alone does not
        // prove a connection.
        if (m_socket == INVALID_SOCKET) return;
        if (Wsa::connect(m_socket, reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer) == SOCKET_ERROR) {
            int error = Wsa::WSAGetLastError();
            Wsa::WsaException cause("connect", uint32_t(error), nullptr);
            throw CantConnectSocketException(error, &cause);
        }
    }
    EX_PASS_ON("Comm::TcpSocket::Connect")
}

void TcpSocket::Close() {
    try {
        Sync::ScopedLock lock(m_lock);
        if (m_socket == INVALID_SOCKET) return;
        SOCKET s = m_socket;
        // Cleared before the close is tried, so that after a failure the destructor's Close does
        // not use the same handle again.
        m_socket = INVALID_SOCKET;
        if (Wsa::closesocket(s) == SOCKET_ERROR) {
            Wsa::WsaException cause("closesocket", uint32_t(Wsa::WSAGetLastError()), nullptr);
            throw CantCloseSocketException(&cause);
        }
    }
    EX_PASS_ON("Comm::TcpSocket::Close")
}

}  // namespace Comm
