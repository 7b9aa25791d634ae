// The tunnel's protocol, without a socket of its own: the state machine of the
// engine's one event loop, the handshake, the packet dispatch, the channel table,
// the open-rate limiter, the server's address list and the pending mail
// connection. A driver runs the passes: BeforeSelect lets the current state fill
// the select sets, the driver waits on them, and AfterSelect acts on what the
// wait left in them. Everything else the session needs (sockets, proxies, the
// clock, the engine's settings, the client's window) it asks of its port.
#pragma once

#include <cstdint>

#include "common/core/Buffer.h"
#include "common/core/Containers.h"
#include "common/core/Stream.h"
#include "common/core/StringFunctions.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/EngineState.h"
#include "common/engine/ProxyFactory.h"
#include "common/engine/ServerInfo.h"
#include "common/engine/TunnelSessionPort.h"

class PrefetchHooks;
class TunnelReadStream;
class TunnelWriteStream;
struct TunnelPacketHeader;

// A select set of up to N handles, laid out as Winsock's fd_set (a 32-bit count,
// then the handles).
template <int N>
struct SocketSet {
    static constexpr int kSize = N;
    uint32_t count = 0;
    SessionHandle handles[N];

    void Clear() { count = 0; }
    bool IsFull() const { return count >= uint32_t(N); }
    bool Add(SessionHandle s) {
        if (s == kNoHandle) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (handles[i] == s) return true;
        if (IsFull()) return false;
        handles[count++] = s;
        return true;
    }
    bool Has(SessionHandle s) const {
        if (s == kNoHandle) return false;
        for (uint32_t i = 0; i < count; ++i)
            if (handles[i] == s) return true;
        return false;
    }
};

class TunnelSessionPort;

// One channel of the tunnel: its proxy and whether the server opened it.
struct TunnelChannel : public Object {
    TunnelChannel(uint32_t channelId, Proxy* p, bool byServer, TunnelSessionPort* owner)
        : id(channelId), proxy(p), serverOpened(byServer), port(owner) {}
    ~TunnelChannel() override;
    uint32_t id;
    Proxy* proxy;
    bool serverOpened;
    TunnelSessionPort* port;
};

class TunnelSession {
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

    using Set = SocketSet<kSocketSetSize>;

    TunnelSession(TunnelSessionPort* port, PrefetchHooks* hooks);
    ~TunnelSession();
    TunnelSession(const TunnelSession&) = delete;
    TunnelSession& operator=(const TunnelSession&) = delete;

    bool IsValid() const { return m_channels.IsValid(); }

    // Once before the first pass.
    void Start();
    // The first half of a pass: false (every channel deleted) when a stop was asked
    // for; otherwise the state has filled the sets.
    bool BeforeSelect();
    // select failed with this socket error: the pass goes on from the error state.
    void SelectFailed(int error);
    // The wait ended without a ready socket.
    void SelectTimedOut();
    // The second half: the sets now hold what select found ready (ready of them).
    void AfterSelect(int ready);

    // What the driver waits on; a set not in use is not passed to select.
    Set& ReadSet() { return m_readSet; }
    Set& WriteSet() { return m_writeSet; }
    Set& ExceptSet() { return m_exceptSet; }
    bool ReadUsed() const { return m_readUsed; }
    bool WriteUsed() const { return m_writeUsed; }
    bool ExceptUsed() const { return m_exceptUsed; }
    // The longest wait of this pass.
    uint32_t WaitMilliseconds() const;

    // Maps an internal status to its window message and posts it, with a copy of the
    // server information the client then owns where the messages' list says the
    // message carries one; an error carries it only withInfo (the server's answer).
    void PostStatus(uint32_t status, bool withInfo = false);

    uint32_t GetState() const { return m_state; }
    const ServerMessageBox& ServerInfo() const { return m_info; }
    int32_t ChannelCount() const { return m_channels.Count(); }
    bool HasChannel(uint32_t id) { return m_channels.Find(id) != nullptr; }
    int32_t PendingSocketCount() const { return m_pendingCount; }

private:
    // ---- the loop (TunnelSession.cpp) ----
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
    void PurgeListener(SessionListener listener, const char* kind);
    bool Ready(SessionListener listener) const;
    void ClearSets();
    void AddListeners();
    bool PushPending(Socket* socket);
    Socket* PopPending();
    void DeletePending();

    // ---- connecting and the handshake (TunnelSessionHandshake.cpp) ----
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
    void FlushTunnel();

    // ---- channels and packets (TunnelSessionChannels.cpp) ----
    bool AcceptAllowed();
    void RegisterChannels();
    void AcceptConnected();
    void OpenBrowserChannel(Socket* browser);
    void AcceptMail(SessionListener listener, int32_t kind);
    void HandlePendingMail();
    void ChannelWork();
    void HandleChannel(TunnelChannel* channel, int32_t kind);
    void ReapChannels();
    void KillProxies();
    uint32_t FreeChannelId();
    void AdvanceChannelId();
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
    int32_t KindOf(Proxy* proxy);

    TunnelSessionPort* m_port;
    PrefetchHooks* m_hooks;
    uint32_t m_state = ST_Disconnected;
    TunnelHandlerConfig m_cfg{};
    ServerMessageBox m_info;  // the server information record of the messages

    TunnelReadStream* m_tunnelRead = nullptr;
    TunnelWriteStream* m_tunnelWrite = nullptr;
    SessionHandle m_tunnelHandle = kNoHandle;

    Set m_readSet;
    Set m_writeSet;
    Set m_exceptSet;
    bool m_readUsed = false;
    bool m_writeUsed = false;
    bool m_exceptUsed = false;
    uint32_t m_selectWaitMs = 1000;

    // Addresses of the server for the current list.
    uint32_t m_addresses[kMaxAddresses] = {};
    uint32_t m_addressCount = 0;
    uint32_t m_tryLimit = 0;
    uint32_t m_nextTry = 0;
    uint32_t m_preferred = 0;
    bool m_preferredAmong = false;
    int64_t m_selectTimeout = 0;  // seconds of the next connect wait
    bool m_lookupRunning = false;
    bool m_attemptInProgress = false;
    uint64_t m_attemptDeadlineMs = 0;
    uint32_t m_attemptAddress = 0;
    bool m_loggedRefusal = false;

    LinearBuffer m_packets{1024};
    HashTable<TunnelChannel> m_channels;
    uint32_t m_nextChannelId = 100;
    int32_t m_serverOpenedCount = 0;
    // Browser connections accepted while no tunnel existed, oldest first.
    Socket* m_pending[kMaxPendingSockets] = {};
    int32_t m_pendingFirst = 0;
    int32_t m_pendingCount = 0;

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
    uint32_t m_idleStage = 0;
    int64_t m_waitingSince = 0;

    struct PendingMail {
        int32_t kind = PFK_None;  // PFK_POP3 or PFK_SMTP while a connection waits
        Socket* socket = nullptr;
        int64_t acceptedAt = 0;
        uint32_t address = 0;
        uint16_t port = 0;
    } m_mail;

    Stopwatch m_lineSpeed;
    bool m_lineSpeedRequested = false;

    uint32_t m_serverMajor = 0;  // what capability decisions use (3.0.0 on a constant mismatch)
    uint16_t m_serverMinor = 0;
    uint16_t m_serverBuild = 0;
    bool m_rememberedBriskActive = false;
    bool m_loggedSetFull = false;
    bool m_activityPosted = false;
    uint64_t m_lastActivityMs = 0;
    int32_t m_currentChannelId = -1;  // the channel being served, for the logs
};
