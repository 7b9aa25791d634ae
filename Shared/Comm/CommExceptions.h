// The exceptions of the TCP client socket and of the Winsock start-up guard. Each
// is thrown with a Wsa::WsaException cause naming the failed call.
#pragma once

#include <cstdint>
#include <string>

#include "Shared/Ex/Exception.h"

namespace Comm {

class SocketException : public Ex::NamedException {
public:
    explicit SocketException(const Ex::Exception* cause) : Ex::NamedException(cause) {}
    EX_EXCEPTION_MEMBERS(SocketException, "SocketException")
};

// "Cant create Socket."
class CantCreateSocketException : public SocketException {
public:
    explicit CantCreateSocketException(const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantCreateSocketException, "CantCreateSocketException")
};

// "Cant get host by name."
class CantGetHostByNameException : public SocketException {
public:
    explicit CantGetHostByNameException(const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantGetHostByNameException, "CantGetHostByNameException")
};

// "Cant convert the binary Internet address 'NL' into a dotted format Internet address."
class CantConvertToDottedInternetAddress : public SocketException {
public:
    CantConvertToDottedInternetAddress(uint32_t address, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantConvertToDottedInternetAddress, "CantConvertToDottedInternetAddress")
};

// "Cant convert the dotted format Internet address 'text' into a binary Internet address."
class CantConvertToBinaryInternetAddress : public SocketException {
public:
    CantConvertToBinaryInternetAddress(const std::string& address, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantConvertToBinaryInternetAddress, "CantConvertToBinaryInternetAddress")
};

// "Cant connect socket.", with the Winsock error.
class CantConnectSocketException : public SocketException {
public:
    CantConnectSocketException(int32_t wsaError, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantConnectSocketException, "CantConnectSocketException")
    int32_t GetWsaError() const { return m_wsaError; }

private:
    int32_t m_wsaError;
};

// "Cant close socket."
class CantCloseSocketException : public SocketException {
public:
    explicit CantCloseSocketException(const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantCloseSocketException, "CantCloseSocketException")
};

// "Cant start Winsock."
class CantStartupWinSockException : public Ex::NamedException {
public:
    explicit CantStartupWinSockException(const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantStartupWinSockException, "CantStartupWinSockException")
};

// "Cant load Winsock version 1.1. Ws2_32.dll expects the caller to use Winsock version a.b. "
class CantFindWinSockVersionException : public Ex::NamedException {
public:
    CantFindWinSockVersionException(int wantMajor, int wantMinor, int offeredMajor, int offeredMinor,
                                    const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantFindWinSockVersionException, "CantFindWinSockVersionException")
};

// "Cant shutdown Winsock."
class CantCleanupWinSockException : public Ex::NamedException {
public:
    explicit CantCleanupWinSockException(const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantCleanupWinSockException, "CantCleanupWinSockException")
};

}  // namespace Comm
