// The engine's one event loop, on its HTTP thread. Each pass takes a snapshot of
// the published settings, lets the current state register sockets for select,
// waits at most one second, handles the session events the client queued and
// lets the state act on the ready sockets. The states follow the client's
// connection and log-in situation and the tunnel's own life: connecting (the
// name lookup and the connects are watched by the loop, never waited for),
// the handshake, the connected state with every browser and mail connection a
// channel of the tunnel, and the error states.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <memory>

#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/core/Stream.h"
#include "common/core/StringFunctions.h"
#include "common/engine/EngineState.h"
#include "common/engine/ProxyFactory.h"
#include "common/net/Socket.h"

class Connection;
class Proxy;
class PrefetchHooks;
class ServerMessageBox;
class TunnelReadStream;
class TunnelWriteStream;
struct TunnelPacketHeader;
struct AddressLookup;

// A select set of up to kSize handles, laid out as Winsock's fd_set.
template <int N>
struct SocketSet {
    static constexpr int kSize = N;
    u_int count = 0;
    SOCKET handles[N];

    void Clear() { count = 0; }
    bool IsFull() const { return count >= u_int(N); }
    bool Add(SOCKET s) {
        if (s == INVALID_SOCKET) return false;
        for (u_int i = 0; i < count; ++i)
            if (handles[i] == s) return true;
        if (IsFull()) return false;
        handles[count++] = s;
        return true;
    }
    bool Has(SOCKET s) const {
        if (s == INVALID_SOCKET) return false;
        for (u_int i = 0; i < count; ++i)
            if (handles[i] == s) return true;
        return false;
    }
    fd_set* Get() { return reinterpret_cast<fd_set*>(this); }
};

// One channel of the tunnel: its proxy and whether the server opened it.
struct TunnelChannel : public Object {
    TunnelChannel(uint32_t channelId, Proxy* p, bool byServer) : id(channelId), proxy(p), serverOpened(byServer) {}
    ~TunnelChannel() override;
    uint32_t id;
    Proxy* proxy;
    bool serverOpened;
};

class ClientTunnelHandler {
public:
    enum State : uint32_t {
        ST_Disconnected = 0,
        ST_Handshake = 1,
        ST_Redirect = 2,
        ST_Reconnect = 3,
        ST_Connected = 4,
        ST_Error = 5,
        ST_Catatonic = 6,
        ST_Connecting = 7,  // a name lookup or a connect attempt in progress
        ST_Offline = 8,
    };

    static constexpr int kSocketSetSize = 1024;
    // Channels beyond this many are not accepted while the sets could not hold their sockets.
    static constexpr int32_t kMaxChannels = (kSocketSetSize - 8) / 2;
    static constexpr int32_t kMaxPendingSockets = 64;
    static constexpr int32_t kMaxAcceptsPerPass = 64;  // browser connections taken in one pass
    static constexpr int32_t kMaxServerOpenedChannels = 32;
    static constexpr uint32_t kMaxRedirects = 8;  // per handshake
    static constexpr int32_t kMaxAddresses = 64;
    static constexpr uint32_t kMailDestinationWait = 10;  // seconds
    static constexpr uint64_t kActivityInterval = 250;     // ms between two 0x4C3

    ClientTunnelHandler(Socket* http, Socket* pop3, Socket* smtp);
    ~ClientTunnelHandler();
    ClientTunnelHandler(const ClientTunnelHandler&) = delete;
    ClientTunnelHandler& operator=(const ClientTunnelHandler&) = delete;

    bool IsValid() const { return m_channels.IsValid(); }
    // Runs passes until the stop flag is set; every channel is deleted before it returns.
    void Run();

    // Maps an internal status to its window message and posts it. With withInfo the
    // message carries a copy of the server information the client then owns.
    void PostStatus(uint32_t status, bool withInfo = false);

    uint32_t GetState() const { return m_state; }

private:
    using ReadSet = SocketSet<kSocketSetSize>;

    // ---- the loop (ClientTunnelHandler.cpp) ----
    uint32_t PreSelect();
    uint32_t PostSelect(int ready);
    uint32_t PreSelectDisconnected();
    uint32_t PostSelectDisconnected(int ready);
    uint32_t PreSelectConnected();
    uint32_t PostSelectConnected(int ready);
    uint32_t PreSelectOffline();
    uint32_t PostSelectOffline(int ready);
    uint32_t TrackEvents(uint32_t state);
    uint32_t HandleConnectionStatusEvent(uint32_t state);
    uint32_t HandleCloseTunnelEvent(uint32_t state);
    void HandleClockDialSessionEvent();
    void AcceptPending(bool purge);
    void PurgeListener(Socket* listener, const char* kind);
    // A connection waits on the listener (a select that does not wait).
    static bool HasWaitingConnection(Socket* listener);
    void ClearSets();
    void AddListeners();

    // ---- connecting and the handshake (TunnelHandshake.cpp) ----
    bool CredentialsValid(bool log);
    bool SessionAllowsConnect();
    uint32_t EstablishTunnelConnection();
    uint32_t BuildAddressList();
    void ShuffleAddresses();
    uint32_t StartNextAttempt();
    uint32_t PreSelectConnecting();
    uint32_t PostSelectConnecting();
    uint32_t TunnelConnected();
    uint32_t ConnectFailed();
    uint32_t PreSelectHandshake();
    uint32_t PostSelectHandshake();
    bool HandleHelloAck(const char* packet);
    void HandleLineSpeed(const char* packet);
    uint32_t HandleRedirect(const char* packet);
    bool HandleServerUpdateToken();
    uint32_t HandleAuthStatusEvent(uint32_t state);
    void SendPendingToken();
    // False when the handling says the tunnel goes down.
    bool HandleCloseTunnel(const char* packet);
    uint32_t RestartStateMachine();
    void ResetTunnel();
    bool ServerAtLeast(uint32_t major, uint16_t minor, uint16_t build);
    WriteStatus WriteControl(const TunnelPacketHeader* packet);

    // ---- channels and packets (TunnelChannels.cpp) ----
    bool AcceptAllowed();
    int32_t RegisterChannels(ReadSet* read, ReadSet* write);
    void AcceptConnected();
    void OpenBrowserChannel(Socket* browser);
    void AcceptMail(Socket* listener, int32_t kind);
    void HandlePendingMail();
    void ChannelWork(bool connected);
    void HandleChannel(TunnelChannel* channel, int32_t kind);
    void ReapChannels();
    void KillProxies();
    uint32_t NextChannelId();
    bool AddChannel(uint32_t id, Proxy* proxy, bool serverOpened);
    uint32_t HandleTunnelReadEvent(uint32_t state);
    uint32_t ProcessPacketHeaders(uint32_t state, bool* progress);
    void DispatchChannelData();
    bool HandleChannelClose(const char* packet);
    bool HandleXOnOff(const char* packet, bool on);
    bool HandleServerOpenedChannel(const char* packet);
    bool HandleURLPacket(const char* packet);
    bool HandlePConfAck(const char* packet);
    bool HandleV5SettingsAck(const char* packet);
    void PrefetchManagement();
    void SendPConf();
    void SendV5SettingsIfPending();
    void CreateOfflineChannel();
    void AcceptOffline();
    bool OpenRateAllows();
    void ReleaseSemaphore(void** handle, const char* name);

    uint32_t m_state = ST_Disconnected;
    TunnelHandlerConfig m_cfg{};
    PrefetchHooks* m_hooks;

    Socket* m_httpListener;
    Socket* m_pop3Listener;
    Socket* m_smtpListener;
    Socket m_tunnelSocket;
    Connection* m_tunnel = nullptr;
    TunnelReadStream* m_tunnelRead = nullptr;
    TunnelWriteStream* m_tunnelWrite = nullptr;
    SOCKET m_tunnelHandle = INVALID_SOCKET;

    ReadSet m_readSet;
    ReadSet m_writeSet;
    ReadSet m_exceptSet;
    bool m_readUsed = false;
    bool m_writeUsed = false;
    bool m_exceptUsed = false;
    uint32_t m_selectWaitMs = 1000;

    // Addresses of the server for the current list (Part of connecting).
    uint32_t m_addresses[kMaxAddresses] = {};
    uint32_t m_addressCount = 0;
    uint32_t m_tryLimit = 0;
    uint32_t m_nextTry = 0;
    uint32_t m_preferred = 0;
    bool m_preferredAmong = false;
    int64_t m_selectTimeout = 0;  // seconds of the next connect wait
    std::shared_ptr<AddressLookup> m_lookup;
    bool m_attemptInProgress = false;
    uint64_t m_attemptDeadlineMs = 0;
    uint32_t m_attemptAddress = 0;
    bool m_loggedRefusal = false;

    LinearBuffer m_packets{1024};
    HashTable<TunnelChannel> m_channels;
    uint32_t m_nextChannelId = 100;
    int32_t m_serverOpenedCount = 0;
    LinkedList<Socket> m_pendingSockets;

    bool m_serverAskedToken = false;
    bool m_tokenSent = false;
    bool m_mayRequestDial = true;
    bool m_tokenPending = false;
    bool m_loggedAuthMissing = false;
    uint32_t m_redirectCount = 0;

    int64_t m_now = 0;
    int64_t m_handshakeStart = 0;
    uint32_t m_openCount = 0;
    int64_t m_openWindowStart = 0;
    bool m_loggedOpenRate = false;
    uint32_t m_idleStage = 0;
    int64_t m_waitingSince = 0;

    struct PendingMail {
        int32_t kind = PFK_None;  // PFK_POP3 or PFK_SMTP while a connection waits
        Socket* socket = nullptr;
        int64_t acceptedAt = 0;
        uint32_t address = 0;
        uint16_t port = 0;
    } m_mail;

    void* m_lspSemaphore = nullptr;
    void* m_portSemaphore = nullptr;

    Stopwatch m_lineSpeed;
    bool m_lineSpeedRequested = false;

    uint32_t m_serverMajor = 0;  // what capability decisions use (3.0.0 on a constant mismatch)
    uint16_t m_serverMinor = 0;
    uint16_t m_serverBuild = 0;
    bool m_rememberedBriskActive = false;
    bool m_loggedSetFull = false;
    bool m_activityPosted = false;
    SOCKET m_wake = INVALID_SOCKET;  // a datagram here ends the wait of the current pass (a stop)
    uint64_t m_lastActivityMs = 0;
};

// The server information record of the running tunnel handler (HTTP thread only).
ServerMessageBox& GetServerInfo();
// Process-wide count of client prefetch channels the server allows.
extern int32_t g_NumOfCurrentlyAllowedCPP;
