// The engine's one event loop on its HTTP thread: a Winsock select driver that
// owns the listeners' use, the tunnel's socket and connection, the name lookup
// and the wake-up socket, and runs the tunnel session's passes over them. Each
// pass lets the session fill the select sets, waits at most one second (a stop
// request wakes it at once) and hands the session what became ready. What the
// session asks of sockets, proxies, the clock, the engine's state and the
// client's window it asks here (TunnelSessionPort).
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <memory>

#include "common/engine/TunnelSession.h"
#include "common/engine/TunnelSessionPort.h"
#include "common/net/Socket.h"

class Connection;
struct AddressLookup;

class ClientTunnelHandler : private TunnelSessionPort {
public:
    ClientTunnelHandler(Socket* http, Socket* pop3, Socket* smtp);
    ~ClientTunnelHandler() override;
    ClientTunnelHandler(const ClientTunnelHandler&) = delete;
    ClientTunnelHandler& operator=(const ClientTunnelHandler&) = delete;

    bool IsValid() const { return m_session && m_session->IsValid(); }
    // Runs passes until the stop flag is set; every channel is deleted before it returns.
    void Run();

private:
    // ---- TunnelSessionPort ----
    uint64_t NowMilliseconds() override;
    int Random() override;
    void Snapshot(TunnelHandlerConfig* out) override;
    bool StopRequested() override;
    bool PopEvent(uint32_t* event, SolvaneParameters* session) override;
    void QueueEvent(uint32_t event) override;
    void SetCurrentServerTried(bool tried) override;
    void SetCloseTunnel(bool close) override;
    void SetAuthStatus(uint32_t status) override;
    void SetConnectionStatus(uint32_t status) override;
    void SetSettingsChanged(bool changed) override;
    void SetConnectRequested(bool requested) override;
    void SetV5SettingsPending(bool pending) override;
    void SetV5AckFlags(bool first, bool second) override;
    bool TakeClearCacheFlag() override;
    void SetPreferredAddress(const char* dotted) override;
    void ClearServerHost() override;
    int32_t AllowedCPPs() override;
    void SetAllowedCPPs(int32_t count) override;
    void SetServerCapabilities(uint32_t major, uint16_t minor) override;
    void Post(uint32_t message, uintptr_t wParam, const ServerMessageBox* info) override;
    SessionHandle ListenerHandle(SessionListener which) override;
    bool HasWaitingConnection(SessionListener which) override;
    Socket* Accept(SessionListener which) override;
    Socket* NewSocket() override;
    void CloseSocket(Socket* socket) override;
    void DeleteSocket(Socket* socket) override;
    void GetPeer(Socket* socket, uint32_t* address, uint16_t* port) override;
    void ReleaseSemaphore(SessionSemaphore which) override;
    bool NextMailDestination(uint32_t* address, uintptr_t* wParam) override;
    bool ParseAddress(const char* text, uint32_t* address) override;
    void StartLookup(const char* host) override;
    bool LookupDone(uint32_t* addresses, uint32_t capacity, uint32_t* count) override;
    bool StartConnect(uint32_t address, uint16_t port) override;
    SessionHandle TunnelHandle() override;
    bool ConnectSucceeded() override;
    bool OpenTunnel(ReadStream** in, WriteStream** out) override;
    void CloseTunnel() override;
    void ReleaseTunnel() override;
    Proxy* CreateProxy(int32_t kind, uint32_t channelId, Socket* client, uint32_t address, uint16_t port) override;
    Proxy* CreateLocalHTTPProxy(uint32_t channelId, Socket* browser) override;
    void DeleteProxy(Proxy* proxy) override;
    bool Query(Proxy* proxy, ProxyQuery question) override;
    void Act(Proxy* proxy, ProxyAction action) override;
    SessionHandle ClientHandle(Proxy* proxy) override;
    SessionHandle ServerHandle(Proxy* proxy) override;
    int32_t ServerByteCount(Proxy* proxy) override;
    void SetProxyTimeBase(int64_t now) override;

    Socket* Listener(SessionListener which) const { return m_listeners[which]; }
    // Waits on the session's sets; the number of ready sockets, or SOCKET_ERROR.
    int Wait();

    Socket* m_listeners[3];
    Socket m_tunnelSocket;
    Connection* m_tunnel = nullptr;
    std::shared_ptr<AddressLookup> m_lookup;
    void* m_semaphores[2] = {};
    SOCKET m_wake = INVALID_SOCKET;  // a datagram here ends the wait of the current pass (a stop)
    TunnelSession* m_session = nullptr;
};
