// The tunnel handler's loop, its disconnected, connected and offline states and
// the session events. Connecting and the handshake are in TunnelHandshake.cpp,
// channels and packets in TunnelChannels.cpp.
#include "common/engine/ClientTunnelHandler.h"

#include <windows.h>

#include <cstring>
#include <ctime>

#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/EngineNotify.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/ServerInfo.h"
#include "common/net/Connection.h"
#include "common/net/EngineClock.h"
#include "common/net/Proxy.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"

namespace {

ServerMessageBox g_serverInfo;

}  // namespace

ServerMessageBox& GetServerInfo() { return g_serverInfo; }

TunnelChannel::~TunnelChannel() { delete proxy; }

ClientTunnelHandler::ClientTunnelHandler(Socket* http, Socket* pop3, Socket* smtp)
    : m_hooks(GetPrefetchHooks()), m_httpListener(http), m_pop3Listener(pop3), m_smtpListener(smtp) {
    g_serverInfo.Clear();
    // Seeded once per tunnel handler; it orders the server's addresses.
    TimeOfDay t{};
    GetTimeOfDay(&t);
    srand(unsigned((t.seconds % 256) + 256u * (GetCurrentProcessId() % 256) + 65536u * (t.microseconds / 8)));
    // A stop wakes the loop at once instead of after its wait.
    m_wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof local;
    u_long nonBlocking = 1;
    if (m_wake != INVALID_SOCKET &&
        (bind(m_wake, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
         getsockname(m_wake, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
         ioctlsocket(m_wake, FIONBIO, &nonBlocking) != 0)) {
        closesocket(m_wake);
        m_wake = INVALID_SOCKET;
    }
    EngineState::Instance().wakePort.store(m_wake != INVALID_SOCKET ? ntohs(local.sin_port) : 0);
    // Events queued before the handler existed concern a state it never had.
    uint32_t event;
    while (EngineState::Instance().PopEvent(&event, nullptr)) {
    }
    ENGINE_LOG(kLogInfo, "ClientTunnelHandler created");
}

ClientTunnelHandler::~ClientTunnelHandler() {
    ENGINE_LOG(kLogInfo, "Entering ~ClientTunnelHandler");
    KillProxies();
    ResetTunnel();
    if (m_mail.socket) delete m_mail.socket;
    if (m_lspSemaphore) CloseHandle(m_lspSemaphore);
    if (m_portSemaphore) CloseHandle(m_portSemaphore);
    EngineState::Instance().wakePort.store(0);
    if (m_wake != INVALID_SOCKET) closesocket(m_wake);
}

void ClientTunnelHandler::PostStatus(uint32_t status, bool withInfo) {
    uint32_t message = WM_DWL_ERROR;
    uintptr_t wParam = DWLE_Internal;
    bool info = withInfo;
    switch (status) {
    case TS_Authenticated: message = WM_DWL_AUTHENTICATED, wParam = 0, info = true; break;
    case TS_Connected: message = WM_DWL_CONNECTED, wParam = 0, info = true; break;
    case TS_Connecting: message = WM_DWL_CONNECTING, wParam = g_serverInfo.serverAddress, info = true; break;
    case TS_Activity: {
        // One activity message per pass and interval: a busy tunnel must not flood the
        // window's queue, or later error messages would be lost.
        uint64_t now = EngineClock::NowMilliseconds();
        if (m_activityPosted || (m_lastActivityMs && now - m_lastActivityMs < kActivityInterval)) return;
        m_activityPosted = true;
        m_lastActivityMs = now;
        message = WM_DWL_ACTIVITY, wParam = 0, info = false;
        break;
    }
    case TS_NoServerAddress: wParam = DWLE_NoServerAddress; break;
    case TS_AuthFailed: wParam = DWLE_Authentication; break;
    case TS_ErrorState: message = WM_DWL_DISCONNECTED, wParam = 0, info = false; break;
    case TS_MinorVersion: wParam = DWLE_MinorVersion; break;
    case TS_MajorVersion: wParam = DWLE_MajorVersion; break;
    case TS_AddressRefused: wParam = DWLE_AddressRefused; break;
    case TS_Unrecognised: wParam = DWLE_Unrecognised; break;
    case TS_ServerResources: wParam = DWLE_ServerResources; break;
    case TS_UpstreamNotResponding: message = WM_DWL_DISCONNECTED, wParam = 18, info = false; break;
    case TS_HandshakeTimeout: wParam = DWLE_HandshakeTimeout; break;
    case TS_TunnelDead: wParam = DWLE_TunnelDead; break;
    case TS_SessionLimit: wParam = DWLE_SessionLimit; break;
    case TS_UpdateUrl: message = WM_DWL_UPDATE_URL, wParam = 0, info = true; break;
    case TS_ServerText1: message = WM_DWL_SERVER_TEXT1, wParam = 0, info = true; break;
    case TS_ServerText2: message = WM_DWL_SERVER_TEXT2, wParam = 0, info = true; break;
    case TS_TunnelLost: message = WM_DWL_TUNNEL_LOST, wParam = 0, info = false; break;
    case TS_LineFast: message = WM_DWL_LINE_FAST, wParam = 0, info = false; break;
    case TS_LineSlow: message = WM_DWL_LINE_SLOW, wParam = 0, info = false; break;
    case TS_UserLimit: message = WM_DWL_DISCONNECTED, wParam = 22, info = false; break;
    case TS_IdleClosed: wParam = DWLE_IdleClosed; break;
    case TS_PConfFailed: wParam = DWLE_PConfFailed; break;
    case TS_PConfAccepted: message = WM_DWL_PCONF_ACCEPTED, wParam = 0, info = false; break;
    case TS_NoPrefetch: wParam = DWLE_NoPrefetch; break;
    case TS_PrefetchChannel: wParam = DWLE_PrefetchChannel; break;
    case TS_DialRequest: message = WM_DWL_DIAL_REQUEST, wParam = 0, info = false; break;
    case TS_TokenRequest: message = WM_DWL_TOKEN_REQUEST, wParam = 0, info = false; break;
    default: wParam = DWLE_Internal; break;
    }
    if (info)
        EnginePostWithInfo(message, wParam, &g_serverInfo);
    else
        EnginePostMessage(message, wParam, 0);
}

// ---- the loop -----------------------------------------------------------------

void ClientTunnelHandler::Run() {
    EngineState& engine = EngineState::Instance();
    m_hooks->SetURLCacheTimeout(600);
    for (;;) {
        if (engine.stopRequested.load()) {
            KillProxies();
            ENGINE_LOG(kLogInfo, "INFO: Out of Run loop");
            return;
        }
        engine.Snapshot(&m_cfg);
        ClearSets();
        m_now = EngineClock::NowSeconds();
        m_activityPosted = false;
        m_selectWaitMs = 1000;

        m_state = PreSelect();

        int ready = 0;
        bool nothing = !m_readUsed && !m_writeUsed && !m_exceptUsed;
        if (nothing) m_selectWaitMs = m_state == ST_Connecting ? 50 : 1000;
        if (m_wake != INVALID_SOCKET) m_readSet.Add(m_wake);  // not counted: it is no work
        if (nothing && m_wake == INVALID_SOCKET) {
            Sleep(m_selectWaitMs);
        } else {
            timeval tv{long(m_selectWaitMs / 1000), long((m_selectWaitMs % 1000) * 1000)};
            ready = select(0, m_readSet.count ? m_readSet.Get() : nullptr, m_writeUsed ? m_writeSet.Get() : nullptr,
                           m_exceptUsed ? m_exceptSet.Get() : nullptr, &tv);
            if (ready > 0 && m_readSet.Has(m_wake)) {
                char drain[16];
                while (recv(m_wake, drain, sizeof drain, 0) > 0) {
                }
                --ready;
            }
            if (ready == SOCKET_ERROR) {
                ENGINE_LOG(kLogError, "select call failed due to %d", WSAGetLastError());
                PostStatus(TS_Unrecognised);
                m_state = ST_Error;
                ready = 0;
                ClearSets();
            } else if (ready == 0) {
                m_hooks->TimeoutTask();
            }
        }
        m_now = EngineClock::NowSeconds();
        m_hooks->SetTime(m_now);

        if (m_state == ST_Connected) {
            PrefetchManagement();
            SendV5SettingsIfPending();
        }
        m_state = TrackEvents(m_state);
        if (m_state == ST_Connected) SendPendingToken();
        m_state = PostSelect(ready);
        if (m_state == ST_Connected && m_hooks->PendingOfflineCount() > 0) {
            ENGINE_LOG(kLogInfo, "State: %d, Pending Offline Count: %d", int(m_state), int(m_hooks->PendingOfflineCount()));
            CreateOfflineChannel();
        }
    }
}

void ClientTunnelHandler::ClearSets() {
    m_readSet.Clear();
    m_writeSet.Clear();
    m_exceptSet.Clear();
    m_readUsed = m_writeUsed = m_exceptUsed = false;
}

void ClientTunnelHandler::AddListeners() {
    for (Socket* listener : {m_httpListener, m_pop3Listener, m_smtpListener})
        if (listener && listener->IsOpen()) m_readUsed |= m_readSet.Add(listener->GetHandle());
}

uint32_t ClientTunnelHandler::PreSelect() {
    switch (m_state) {
    case ST_Disconnected:
        return PreSelectDisconnected();
    case ST_Handshake:
        return PreSelectHandshake();
    case ST_Redirect:
    case ST_Reconnect: {
        uint32_t next = EstablishTunnelConnection();
        if (next == ST_Connecting) return PreSelectConnecting();
        return next;
    }
    case ST_Connecting:
        return PreSelectConnecting();
    case ST_Connected:
        return PreSelectConnected();
    case ST_Error:
        PostStatus(TS_ErrorState);
        if (m_cfg.solvaneMode) {
            ENGINE_LOG(kLogInfo, "preSelectTasks:: Going back to ST_Disconnected from ST_Error");
            return ST_Disconnected;
        }
        return ST_Catatonic;
    case ST_Catatonic:
        if (m_cfg.solvaneMode) {
            ENGINE_LOG(kLogInfo, "preSelectTasks:: Going back to ST_Disconnected from ST_Catatonic");
            return ST_Disconnected;
        }
        return ST_Catatonic;
    case ST_Offline:
        return PreSelectOffline();
    default:
        return ST_Error;
    }
}

uint32_t ClientTunnelHandler::PostSelect(int ready) {
    switch (m_state) {
    case ST_Disconnected:
        return PostSelectDisconnected(ready);
    case ST_Handshake:
        return PostSelectHandshake();
    case ST_Redirect:
    case ST_Reconnect:
    case ST_Catatonic:
        return m_state;
    case ST_Connecting:
        return PostSelectConnecting();
    case ST_Connected:
        return PostSelectConnected(ready);
    case ST_Error:
        if (m_cfg.solvaneMode) {
            ENGINE_LOG(kLogInfo, "postSelectTasks:: Going back to ST_Disconnected from ST_Error");
            return ST_Disconnected;
        }
        return ST_Error;
    case ST_Offline:
        return PostSelectOffline(ready);
    default:
        return ST_Error;
    }
}

// ---- disconnected --------------------------------------------------------------

uint32_t ClientTunnelHandler::PreSelectDisconnected() {
    if (m_tunnelWrite && m_tunnelWrite->IsOpen()) ENGINE_LOG(kLogError, "preselectdisconnected called when tunnel is open");
    if (m_cfg.connectRequested && m_cfg.sessionLinked && m_cfg.session.connectionStatus == Conn_Success &&
        SessionAllowsConnect() && CredentialsValid(false)) {
        uint32_t next = EstablishTunnelConnection();
        if (next == ST_Connecting) return PreSelectConnecting();
        if (next != ST_Disconnected) return next;
    }
    // Browser connections wait in the listener's backlog once the waiting list is full.
    if (m_httpListener && m_httpListener->IsOpen() && m_pendingSockets.Count() < kMaxPendingSockets)
        m_readUsed |= m_readSet.Add(m_httpListener->GetHandle());
    for (Socket* listener : {m_pop3Listener, m_smtpListener})
        if (listener && listener->IsOpen()) m_readUsed |= m_readSet.Add(listener->GetHandle());
    return ST_Disconnected;
}

uint32_t ClientTunnelHandler::PostSelectDisconnected(int ready) {
    if (ready < 1) return ST_Disconnected;
    uint32_t next = ST_Disconnected;
    const SolvaneParameters& session = m_cfg.session;
    switch (session.connectionStatus) {
    case Conn_NotEstablished: {
        if (!session.dialOnDemand) {
            ENGINE_LOG(kLogInfo, "Some requests received when m_DODEnabled = false. Delaying Accept");
        } else if (m_mayRequestDial) {
            ENGINE_LOG(kLogInfo, "Posting EN_DOD_Dial packet, i.e., WM_PROXY_START_DIALING");
            PostStatus(TS_DialRequest);
            m_mayRequestDial = false;
            if (m_cfg.connectRequested) {
                ENGINE_LOG(kLogWarning, "WARN: m_DODEnabled = true && m_bImmediateConnectToSx = true && Conn_NotEstablished");
                DWLCore_SetConnectRequested(false);
            }
        } else {
            ENGINE_LOG(kLogInfo, "INFO: Not Posting EN_DOD_DIAL message");
        }
        bool offline = false;
        if (session.offlineBrowsing) {
            if (!m_cfg.briskEnabled) {
                ENGINE_LOG(kLogInfo, "INFO: Brisk is Disabled. Not allowing offline Browsing");
            } else if (!m_hooks->HasClientCache()) {
                ENGINE_LOG(kLogInfo, "INFO: KTLClientCache object is NULL. So, not starting offline browsing");
            } else if (!m_cfg.userName[0]) {
                ENGINE_LOG(kLogInfo, "INFO: Username is NULL. So, not starting offline browsing");
            } else {
                m_hooks->SetBriskActive(m_cfg.briskEnabled);
                m_hooks->SetCacheUserName(m_cfg.userName);
                ENGINE_LOG(kLogInfo, "INFO: Offline Browsing started");
                m_hooks->BeginOfflineMode();
                next = ST_Offline;
                offline = true;
            }
        }
        if (!offline) {
            ENGINE_LOG(kLogTrace, "DEBUG: Offline Browsing Disabled. Continuing in ST_Disconnected");
            AcceptPending(false);
        }
        break;
    }
    case Conn_Success:
        if (CredentialsValid(false) && !session.closeTunnel) {
            ENGINE_LOG(kLogInfo, "Trying to Establish Tunnel Connection");
            m_loggedAuthMissing = false;
            next = EstablishTunnelConnection();
            if (next == ST_Disconnected) AcceptPending(false);
        } else {
            if (!m_loggedAuthMissing) ENGINE_LOG(kLogInfo, "INFO: RASConnection established successfully. But, Auth missing");
            m_loggedAuthMissing = true;
            AcceptPending(false);
        }
        break;
    case Conn_Failed:
        ENGINE_LOG(kLogTrace, "DEBUG: Changing ConnectionStatus to Conn_NotEstablished");
        EngineState::Instance().SetConnectionStatus(Conn_NotEstablished);
        m_mayRequestDial = true;
        AcceptPending(false);
        break;
    default:
        ENGINE_LOG(kLogError, "ERROR: m_ConnectionStatus set to garbage value");
        KillProxies();
        ResetTunnel();
        AcceptPending(true);
        break;
    }
    if (next != ST_Disconnected) ENGINE_LOG(kLogTrace, "DEBUG: Moving to state: %d from ST_Disconnected(post)", int(next));
    return next;
}

// Takes every connection waiting on the HTTP listener into the waiting list (up to
// its cap), or with purge closes what waits on every listener.
void ClientTunnelHandler::AcceptPending(bool purge) {
    if (purge) {
        PurgeListener(m_httpListener, "HTTP");
        PurgeListener(m_pop3Listener, "POP3");
        PurgeListener(m_smtpListener, "SMTP");
        return;
    }
    if (!m_httpListener || !m_readSet.Has(m_httpListener->GetHandle())) return;
    while (m_pendingSockets.Count() < kMaxPendingSockets) {
        if (!HasWaitingConnection(m_httpListener)) break;
        Socket* s = m_httpListener->Accept(true);
        if (!s) break;
        if (!m_pendingSockets.Append(s)) {
            delete s;
            break;
        }
        ReleaseSemaphore(&m_portSemaphore, "DriftwellHTTPListeningPortHack");
    }
}

bool ClientTunnelHandler::HasWaitingConnection(Socket* listener) {
    if (!listener || !listener->IsOpen()) return false;
    fd_set one;
    FD_ZERO(&one);
    FD_SET(listener->GetHandle(), &one);
    timeval zero{0, 0};
    return select(0, &one, nullptr, nullptr, &zero) > 0;
}

void ClientTunnelHandler::PurgeListener(Socket* listener, const char* kind) {
    if (!listener || !listener->IsOpen()) return;
    for (;;) {
        if (!HasWaitingConnection(listener)) return;
        Socket* s = listener->Accept(true);
        if (!s) return;
        ENGINE_LOG(kLogTrace, "DEBUG: Purging a %s socket", kind);
        delete s;
    }
}

// ---- connected -----------------------------------------------------------------

uint32_t ClientTunnelHandler::PreSelectConnected() {
    // The tunnel and the listeners first: however many channels there are, the
    // tunnel is always read.
    if (m_tunnelHandle != INVALID_SOCKET) {
        m_readUsed |= m_readSet.Add(m_tunnelHandle);
        if (m_tunnelWrite && !m_tunnelWrite->IsEmpty()) m_writeUsed |= m_writeSet.Add(m_tunnelHandle);
    }
    if (AcceptAllowed()) AddListeners();
    if (!m_pendingSockets.IsEmpty()) m_selectWaitMs = 0;  // connections accepted while disconnected wait
    if (TunnelReadStream::GetDecodedBytesWaiting() > 0) m_selectWaitMs = 0;  // they wait in memory, not the socket
    RegisterChannels(&m_readSet, &m_writeSet);
    m_readUsed = m_readSet.count > 0;
    m_writeUsed = m_writeSet.count > 0;
    return ST_Connected;
}

uint32_t ClientTunnelHandler::PostSelectConnected(int ready) {
    uint32_t state = ST_Connected;
    EngineState::Instance().SetCurrentServerTried(false);

    if (m_tunnelHandle != INVALID_SOCKET &&
        (m_readSet.Has(m_tunnelHandle) || TunnelReadStream::GetDecodedBytesWaiting() > 0)) {
        state = HandleTunnelReadEvent(state);
        m_idleStage = 0;
    } else if (m_cfg.idlePeriod > 0) {
        if (m_idleStage == 2 && m_now >= m_waitingSince + m_cfg.idlePeriod + m_cfg.idlePeriod / 2) {
            // Nothing came since the ping: the tunnel is dead.
            KillProxies();
            ResetTunnel();
            EngineState::Instance().ClearServerHost();
            EngineState::Instance().SetPreferredAddress(nullptr);
            EngineState::Instance().SetCurrentServerTried(true);
            PostStatus(TS_TunnelDead);
            return ST_Disconnected;
        }
        if (m_idleStage == 1 && m_now >= m_waitingSince + m_cfg.idlePeriod) {
            m_idleStage = 2;
            TunnelPacketHeader ping = PingPacket();
            WriteControl(&ping);
        }
    }
    if (state != ST_Connected) return state;

    AcceptConnected();
    HandlePendingMail();
    ChannelWork(true);

    if (!m_tunnelWrite) {
        KillProxies();
        ResetTunnel();
        ENGINE_LOG(kLogError, "TunnelWS was lost, and m_pTunnelWS = NULL");
        PostStatus(TS_TunnelLost);
        return ST_Disconnected;
    }
    if (m_writeSet.Has(m_tunnelHandle) && m_tunnelWrite->IsOpen()) {
        int32_t sent = m_tunnelWrite->Flush();
        if (sent > 0) ByteStatistics::GetInstance()->AddBytesToServer(uint32_t(sent));
    }
    if (!m_tunnelWrite->IsOpen()) {
        KillProxies();
        ResetTunnel();
        ENGINE_LOG(kLogError, "sproxy might have crashed - posting PKT_TunnelClosed");
        PostStatus(TS_TunnelLost);
        return ST_Disconnected;
    }
    return ST_Connected;
}

// ---- offline -------------------------------------------------------------------

uint32_t ClientTunnelHandler::PreSelectOffline() {
    if (m_httpListener && m_httpListener->IsOpen() && AcceptAllowed())
        m_readUsed |= m_readSet.Add(m_httpListener->GetHandle());
    RegisterChannels(&m_readSet, &m_writeSet);
    m_readUsed = m_readSet.count > 0;
    m_writeUsed = m_writeSet.count > 0;
    return ST_Offline;
}

uint32_t ClientTunnelHandler::PostSelectOffline(int ready) {
    AcceptOffline();
    ChannelWork(false);
    return ST_Offline;
}

// ---- session events ------------------------------------------------------------

uint32_t ClientTunnelHandler::TrackEvents(uint32_t state) {
    EngineState& engine = EngineState::Instance();
    uint32_t event;
    SolvaneParameters session;
    while (engine.PopEvent(&event, &session)) {
        // The client set what the event is about (a password, say) before it queued
        // the event: the handling reads the settings as they are now.
        engine.Snapshot(&m_cfg);
        m_cfg.session = session;
        const char* yes = "true";
        const char* no = "false";
        switch (event) {
        case PE_Brisk:
            ENGINE_LOG(kLogTrace, "DEBUG: Brisk setting changed to %s", m_cfg.briskEnabled ? yes : no);
            break;
        case PE_DialOnDemand:
            ENGINE_LOG(kLogTrace, "DEBUG: DOD setting changed to %s", session.dialOnDemand ? yes : no);
            break;
        case PE_ClockDial:
            ENGINE_LOG(kLogTrace, "DEBUG: ClkDial setting changed to %s", session.clockDial ? yes : no);
            break;
        case PE_ConnectionStatus:
            state = HandleConnectionStatusEvent(state);
            ENGINE_LOG(kLogTrace, "DEBUG: Moving to state: %d", int(state));
            break;
        case PE_AuthStatus:
            state = HandleAuthStatusEvent(state);
            ENGINE_LOG(kLogTrace, "DEBUG: Moving to state: %d", int(state));
            break;
        case PE_CloseTunnel:
            state = HandleCloseTunnelEvent(state);
            ENGINE_LOG(kLogTrace, "DEBUG: Moving to state: %d", int(state));
            break;
        case PE_ClockDialSession:
            HandleClockDialSessionEvent();
            break;
        default:
            ENGINE_LOG(kLogError, "ERROR: CTH:TrackEvents -- EventQueue has unknown event: %d", int(event));
        }
    }
    m_cfg.session = session;
    return state;
}

uint32_t ClientTunnelHandler::HandleConnectionStatusEvent(uint32_t state) {
    switch (m_cfg.session.connectionStatus) {
    case Conn_NotEstablished:
        m_mayRequestDial = true;
        return state;
    case Conn_Success:
        if (state == ST_Offline) {
            if (m_hooks->HasClientCache()) {
                ENGINE_LOG(kLogInfo, "INFO: Ending Offline Browsing");
                m_hooks->EndOfflineMode();
            } else {
                ENGINE_LOG(kLogTrace, "DEBUG: Ending Offline Browsing, and g_pClientCache is NULL");
            }
            return EstablishTunnelConnection();
        }
        if (state == ST_Disconnected) {
            ClearSets();
            return EstablishTunnelConnection();
        }
        ENGINE_LOG(kLogWarning, "WARN: Conn_Success event obtained in state %d", int(state));
        return state;
    case Conn_Failed:
        ClearSets();
        KillProxies();
        ResetTunnel();
        return ST_Disconnected;
    default:
        return state;
    }
}

uint32_t ClientTunnelHandler::HandleCloseTunnelEvent(uint32_t state) {
    if (!m_cfg.session.closeTunnel) {
        if (!m_tunnelWrite) {
            KillProxies();
            ResetTunnel();
            ENGINE_LOG(kLogInfo, "INFO: User connected to Velocia");
            return ST_Disconnected;
        }
        return state;
    }
    KillProxies();
    PurgeListener(m_httpListener, "HTTP");
    if (m_tunnelWrite) {
        ENGINE_LOG(kLogInfo, "INFO: User disconnected the Velocia");
        CloseTunnelPacket bye(CTR_UserClosedTunnel);
        WriteControl(&bye.header);
        m_tunnelWrite->Flush();
        ResetTunnel();
    }
    ClearSets();
    return ST_Disconnected;
}

void ClientTunnelHandler::HandleClockDialSessionEvent() {
    if (!m_hooks->HasClientCache()) {
        ENGINE_LOG(kLogError, "ERROR: Unable to process ClockDialSession Request becoz, g_pClientCache is NULL ");
        return;
    }
    if (m_cfg.session.clockDialSession) {
        m_rememberedBriskActive = m_hooks->IsBriskActive();
        m_hooks->SetClockDialSession(true);
        if (!m_rememberedBriskActive) {
            ENGINE_LOG(kLogError, "ERROR: Brisk disabled at start of ClkDialSession.Temporarily turning it on internally for "
                          "caching purposes");
            m_hooks->SetBriskActive(true);
        }
        m_hooks->SetCacheUserName(m_cfg.userName);
        ENGINE_LOG(kLogInfo, "INFO: Starting ClockDialSession");
        m_hooks->BeginOfflineMode();
    } else {
        m_hooks->SetClockDialSession(false);
        m_hooks->SetBriskActive(m_rememberedBriskActive);
        ENGINE_LOG(kLogInfo, "INFO: Ending ClockDialSession");
        m_hooks->EndOfflineMode();
    }
}
