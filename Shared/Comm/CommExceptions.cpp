/*
 * Sets the message text of the socket and Winsock start-up failures. The constructors hand their
 * cause down to the base, where Ex::Exception clones it, so a caller may pass the address of a
 * local Wsa::WsaException and throw at once. The text goes into the inherited m_message, which
 * ToString prints after the exception's name.
 */
#include "Shared/Comm/CommExceptions.h"

namespace Comm {

CantCreateSocketException::CantCreateSocketException(const Ex::Exception* cause) : SocketException(cause) {
    m_message = "Cant create Socket.";
}

CantGetHostByNameException::CantGetHostByNameException(const Ex::Exception* cause) : SocketException(cause) {
    m_message = "Cant get host by name.";
}

CantConvertToDottedInternetAddress::CantConvertToDottedInternetAddress(uint32_t address, const Ex::Exception* cause)
    : SocketException(cause) {
    m_message = "Cant convert the binary Internet address '" + std::to_string(address) +
                "L' into a dotted format Internet address.";
}

CantConvertToBinaryInternetAddress::CantConvertToBinaryInternetAddress(const std::string& address,
                                                                       const Ex::Exception* cause)
    : SocketException(cause) {
    m_message = "Cant convert the dotted format Internet address '" + address + "' into a binary Internet address.";
}

// The code is kept as a number too, because FirewallProbe decides by it whether to offer the help;
// this message does not contain it.
CantConnectSocketException::CantConnectSocketException(int32_t wsaError, const Ex::Exception* cause)
    : SocketException(cause), m_wsaError(wsaError) {
    m_message = "Cant connect socket.";
}

CantCloseSocketException::CantCloseSocketException(const Ex::Exception* cause) : SocketException(cause) {
    m_message = "Cant close socket.";
}

CantStartupWinSockException::CantStartupWinSockException(const Ex::Exception* cause) : Ex::NamedException(cause) {
    m_message = "Cant start Winsock.";
}

CantFindWinSockVersionException::CantFindWinSockVersionException(int wantMajor, int wantMinor, int offeredMajor,
                                                                 int offeredMinor, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Cant load Winsock version " + std::to_string(wantMajor) + "." + std::to_string(wantMinor) + ". " +
                "Ws2_32.dll expects the caller to use Winsock version " + std::to_string(offeredMajor) + "." +
                std::to_string(offeredMinor) + ". ";
}

CantCleanupWinSockException::CantCleanupWinSockException(const Ex::Exception* cause) : Ex::NamedException(cause) {
    m_message = "Cant shutdown Winsock.";
}

}  // namespace Comm
