// What the tunnel session needs of the world around it: the clock, the engine's
// published settings and session flags, the client's notification window, the
// listeners and local sockets, the tunnel's own socket and streams, and the
// proxies of the channels. The Winsock select driver (ClientTunnelHandler)
// implements it over the real sockets and the engine's globals; the session's
// tests implement it with scripted doubles. Sockets and proxies stay opaque to
// the session: it only hands them back.
#pragma once

#include <cstdint>

class Proxy;
class ReadStream;
class ServerMessageBox;
class Socket;
class WriteStream;
struct SolvaneParameters;
struct TunnelHandlerConfig;

// A socket handle as select sees it (a SOCKET on Windows).
using SessionHandle = uintptr_t;
constexpr SessionHandle kNoHandle = ~SessionHandle(0);

enum SessionListener : int32_t {
    SL_HTTP = 0,
    SL_POP3 = 1,
    SL_SMTP = 2,
};

// The two semaphores the e-mail interceptor waits on.
enum SessionSemaphore : int32_t {
    SEM_ListeningPort = 0,  // "DriftwellHTTPListeningPortHack": one per accepted browser connection
    SEM_EmailLSP = 1,       // "DriftwellEmailLSPSerialized": one per handled mail connection
};

// Questions the session asks of a channel's proxy.
enum ProxyQuery : int32_t {
    PQ_WantClientRead,
    PQ_WantClientWrite,
    PQ_WantServerRead,
    PQ_WantServerWrite,
    PQ_HasPendingClientData,
    PQ_HasPendingServerData,
    PQ_IsAwaitingResponse,
    PQ_CheckAlive,
    PQ_IsThrottled,
};

// What the session tells a channel's proxy to do.
enum ProxyAction : int32_t {
    PA_HandleClientRead,
    PA_HandleClientWrite,
    PA_HandleServerRead,
    PA_HandleServerWrite,
    PA_ThrottleServerSide,
    PA_UnthrottleServerSide,
    PA_EnableClientRead,
    PA_DisableClientRead,
    PA_CloseServerSide,  // the server closed the channel: close its server write side, forward what is left
};

class TunnelSessionPort {
public:
    virtual ~TunnelSessionPort() = default;

    // ---- clock ----
    virtual uint64_t NowMilliseconds() = 0;
    virtual int Random() = 0;  // orders the server's addresses

    // ---- the engine's settings and session flags ----
    virtual void Snapshot(TunnelHandlerConfig* out) = 0;
    virtual bool StopRequested() = 0;
    // The event at the queue's front; session is set to the flags as they stand
    // after it, also when the queue is empty.
    virtual bool PopEvent(uint32_t* event, SolvaneParameters* session) = 0;
    virtual void QueueEvent(uint32_t event) = 0;
    virtual void SetCurrentServerTried(bool tried) = 0;
    virtual void SetCloseTunnel(bool close) = 0;
    virtual void SetAuthStatus(uint32_t status) = 0;
    virtual void SetConnectionStatus(uint32_t status) = 0;
    virtual void SetSettingsChanged(bool changed) = 0;
    virtual void SetConnectRequested(bool requested) = 0;
    virtual void SetV5SettingsPending(bool pending) = 0;
    virtual void SetV5AckFlags(bool first, bool second) = 0;
    virtual bool TakeClearCacheFlag() = 0;
    virtual void SetPreferredAddress(const char* dotted) = 0;  // null clears it
    virtual void ClearServerHost() = 0;
    // The number of client prefetch channels the server allows.
    virtual int32_t AllowedCPPs() = 0;
    virtual void SetAllowedCPPs(int32_t count) = 0;
    // The server's version is known: its feature flags and the shared channel codecs follow it.
    virtual void SetServerCapabilities(uint32_t major, uint16_t minor) = 0;

    // ---- the client's notification window ----
    // info, when not null, goes with the message as a copy the client owns.
    virtual void Post(uint32_t message, uintptr_t wParam, const ServerMessageBox* info) = 0;

    // ---- listeners and local sockets ----
    virtual SessionHandle ListenerHandle(SessionListener which) = 0;  // kNoHandle: none or closed
    virtual bool HasWaitingConnection(SessionListener which) = 0;
    virtual Socket* Accept(SessionListener which) = 0;
    virtual Socket* NewSocket() = 0;
    virtual void CloseSocket(Socket* socket) = 0;  // closes, the owner keeps the object
    virtual void DeleteSocket(Socket* socket) = 0;
    // The peer's IPv4 address and port, both in network order.
    virtual void GetPeer(Socket* socket, uint32_t* address, uint16_t* port) = 0;
    virtual void ReleaseSemaphore(SessionSemaphore which) = 0;
    // The next mail destination message (0x4C8) of the thread's queue.
    virtual bool NextMailDestination(uint32_t* address, uintptr_t* wParam) = 0;

    // ---- the tunnel's socket ----
    // A dotted IPv4 text in network order; false when it is none.
    virtual bool ParseAddress(const char* text, uint32_t* address) = 0;
    // A name lookup in the background; LookupDone reports when it has finished.
    virtual void StartLookup(const char* host) = 0;
    virtual bool LookupDone(uint32_t* addresses, uint32_t capacity, uint32_t* count) = 0;
    // A non-blocking connect of the tunnel socket; false when the call itself failed.
    virtual bool StartConnect(uint32_t address, uint16_t port) = 0;
    virtual SessionHandle TunnelHandle() = 0;
    // The tunnel socket turned writable: whether its connect succeeded.
    virtual bool ConnectSucceeded() = 0;
    // The connection over the connected socket and its two terminal streams on the
    // tunnel's output ring (the session owns the streams through its tunnel streams).
    virtual bool OpenTunnel(ReadStream** in, WriteStream** out) = 0;
    // Closes the tunnel socket; the connection stays until ReleaseTunnel, which
    // comes once the streams over it are gone.
    virtual void CloseTunnel() = 0;
    virtual void ReleaseTunnel() = 0;

    // ---- the channels' proxies ----
    // One proxy over the tunnel for a new channel (ProxyFactoryKind); it owns the
    // client socket, which is deleted on failure.
    virtual Proxy* CreateProxy(int32_t kind, uint32_t channelId, Socket* client, uint32_t address, uint16_t port) = 0;
    // A local HTTP/1.1 proxy that answers a browser from the client cache while offline;
    // null (the browser socket deleted) when it cannot be made.
    virtual Proxy* CreateLocalHTTPProxy(uint32_t channelId, Socket* browser) = 0;
    virtual void DeleteProxy(Proxy* proxy) = 0;
    virtual bool Query(Proxy* proxy, ProxyQuery question) = 0;
    virtual void Act(Proxy* proxy, ProxyAction action) = 0;
    virtual SessionHandle ClientHandle(Proxy* proxy) = 0;
    virtual SessionHandle ServerHandle(Proxy* proxy) = 0;
    virtual int32_t ServerByteCount(Proxy* proxy) = 0;
    // The time base of the proxies' byte intervals.
    virtual void SetProxyTimeBase(int64_t now) = 0;
};
