// The engine's TCP socket over Windows Sockets, used non-blocking from the one
// select loop of the engine's HTTP thread. Failures become a status code and a
// log line, never an exception, and a socket that fails closes itself. Reads go
// straight into a Buffer, writes come straight out of one.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "common/core/Object.h"

class Buffer;

enum SocketStatus : int32_t {
    SS_Success = 0,  // also: would block, in progress, interrupted
    SS_Refused = 1,
    SS_TimedOut = 2,
    SS_Unreachable = 3,
    SS_HostLookupFailed = 4,
    SS_ClosedLocally = 5,
    SS_ClosedByPeer = 6,
    SS_MessageTooLarge = 8,
    SS_OtherFailure = 9,
    SS_NoOperation = 11,
};

class Socket : public Object {
public:
    // WSAStartup for 2.2 once; the engine's initialisation calls it.
    static bool WsaStartup();
    static void WsaCleanup();
    // "[Winsock Error Code=%d]" of the last Winsock error (one process-wide buffer).
    static const char* LastErrorText();

    Socket();
    ~Socket() override;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Binds (bind address null or "*..." means any) with exclusive address use, so
    // no other local program can take the port, and listens.
    virtual bool Listen(uint16_t port, const char* bindAddress, bool nonBlocking, int32_t backlog, int32_t type,
                        int32_t protocol);
    virtual bool Create(bool nonBlocking, int32_t domain, int32_t type, int32_t protocol);
    virtual bool Bind(uint16_t port, const char* bindAddress, bool nonBlocking, int32_t type, int32_t protocol);
    // A connect that is still in progress counts as success (status 0): the caller
    // waits for writability.
    virtual bool Connect(const sockaddr_in* address, bool nonBlocking, int32_t type, int32_t protocol);
    virtual bool ConnectToHost(const char* host, uint16_t port, bool nonBlocking, int32_t type, int32_t protocol);
    // Connects a fresh system socket to the stored remote address.
    virtual bool Reconnect();
    // Fills the remote address only.
    virtual bool Resolve(const char* host, uint16_t port, int32_t type, int32_t protocol);
    virtual void Disconnect();
    virtual bool IsOpen();
    virtual Socket* Accept(bool nonBlocking);
    // Appends at most max bytes to into; got = bytes received. Returns the status.
    virtual int32_t Recv(Buffer* into, int32_t max, int32_t* got);
    // Sends the first contiguous run at offset (-1: from the front, consuming what
    // went out; else the buffer keeps its bytes). Returns the status.
    virtual int32_t Send(Buffer* from, int32_t max, int32_t* sent, int32_t offset);
    virtual bool HasPendingData() { return false; }
    virtual bool OpenStream(int32_t type, int32_t protocol, bool nonBlocking);
    virtual void Close();

    int32_t GetStatus() const { return m_status; }
    void MapLastError();
    bool SetNonBlocking();
    bool EnableKeepAlive();
    int32_t RecvRaw(char* data, int32_t length, int32_t flags);
    int32_t SendRaw(const char* data, int32_t length, int32_t flags);
    bool AcceptInto(Socket* accepted, bool nonBlocking);

    SOCKET GetHandle() const { return m_handle; }
    const sockaddr_in& LocalAddress() const { return m_local; }
    const sockaddr_in& RemoteAddress() const { return m_remote; }
    bool IsNonBlocking() const { return m_nonBlocking; }

private:
    bool PrepareLocalAddress(uint16_t port, const char* bindAddress, int32_t type, int32_t protocol);
    bool BindLocal(int32_t type, int32_t protocol);
    bool ConnectToRemote(bool nonBlocking, const char* host);
    void CloseQuietly();
    void DiscardPendingInput();

    SOCKET m_handle = INVALID_SOCKET;
    sockaddr_in m_local;
    sockaddr_in m_remote;
    int32_t m_status = SS_NoOperation;
    bool m_nonBlocking = false;
    int32_t m_type = -1;
    int32_t m_protocol = -1;
};
