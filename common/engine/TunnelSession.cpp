// The session's passes, its disconnected, connected and offline states and the
// session events. Connecting and the handshake are in TunnelSessionHandshake.cpp,
// channels and packets in TunnelSessionChannels.cpp.
#include "common/engine/TunnelSession.h"

#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/PrefetchHooks.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"

// Runs the tunnel's state machine pass by pass, in two halves around the driver's select.
// BeforeSelect copies the settings and lets the current state put its handles into the select
// sets. AfterSelect reads the same sets as results: it applies the queued session events first,
// then lets the state accept connections, serve channels and flush the tunnel. Handlers return the
// next state and the two halves store it in m_state, so a state can change twice or more in one
// pass. Browser connections that arrive without a tunnel are kept in a small ring, and status
// changes reach the client's window through PostStatus.
TunnelChannel::~TunnelChannel() { port->DeleteProxy(proxy); }

TunnelSession::TunnelSession(TunnelSessionPort* port, PrefetchHooks* hooks) : m_port(port), m_hooks(hooks) {
    m_info.Clear();
    // Events queued before the session existed concern a state it never had.
    uint32_t event;
    SolvaneParameters ignored;
    while (m_port->PopEvent(&event, &ignored)) {
    }
}

// The port must outlive the session, since deleting a channel's proxy and the waiting mail socket
// both go through it. That mail socket belongs to no channel yet, so it is deleted separately.
TunnelSession::~TunnelSession() {
    KillProxies();
    ResetTunnel();
    if (m_mail.socket) m_port->DeleteSocket(m_mail.socket);
}

// The message starts out as WM_DWL_ERROR with DWLE_Internal, so a case that sets just wParam
// reports an error, and a status without a case arrives as an internal error. A case that is no
// error has to set both values.
void TunnelSession::PostStatus(uint32_t status, bool withInfo) {
    uint32_t message = WM_DWL_ERROR;
    uintptr_t wParam = DWLE_Internal;
    switch (status) {
    case TS_Authenticated: message = WM_DWL_AUTHENTICATED, wParam = 0; break;
    case TS_Connected: message = WM_DWL_CONNECTED, wParam = 0; break;
    case TS_Connecting: message = WM_DWL_CONNECTING, wParam = m_info.serverAddress; break;
    case TS_Activity: {
        // One activity message per pass and interval: a busy tunnel must not flood the
        // window's queue, or later error messages would be lost.
        uint64_t now = m_port->NowMilliseconds();
        // Zero in m_lastActivityMs means that nothing has been posted yet, so the first activity
        // passes at once. After a post at 1000 ms, one at 1249 is dropped (249 < 250) and one at
        // 1250 goes out, provided this pass has not posted already.
        if (m_activityPosted || (m_lastActivityMs && now - m_lastActivityMs < kActivityInterval)) return;
        m_activityPosted = true;
        m_lastActivityMs = now;
        message = WM_DWL_ACTIVITY, wParam = 0;
        break;
    }
    case TS_NoServerAddress: wParam = DWLE_NoServerAddress; break;
    case TS_AuthFailed: wParam = DWLE_Authentication; break;
    case TS_ErrorState: message = WM_DWL_DISCONNECTED, wParam = DWLD_ErrorState; break;
    case TS_MinorVersion: wParam = DWLE_MinorVersion; break;
    case TS_MajorVersion: wParam = DWLE_MajorVersion; break;
    case TS_AddressRefused: wParam = DWLE_AddressRefused; break;
    case TS_Unrecognised: wParam = DWLE_Unrecognised; break;
    case TS_ServerResources: wParam = DWLE_ServerResources; break;
    case TS_UpstreamNotResponding: message = WM_DWL_DISCONNECTED, wParam = DWLD_UpstreamNotResponding; break;
    case TS_HandshakeTimeout: wParam = DWLE_HandshakeTimeout; break;
    case TS_TunnelDead: wParam = DWLE_TunnelDead; break;
    case TS_SessionLimit: wParam = DWLE_SessionLimit; break;
    case TS_UpdateUrl: message = WM_DWL_UPDATE_URL, wParam = 0; break;
    case TS_ServerText1: message = WM_DWL_SERVER_TEXT1, wParam = 0; break;
    case TS_ServerText2: message = WM_DWL_SERVER_TEXT2, wParam = 0; break;
    case TS_TunnelLost: message = WM_DWL_TUNNEL_LOST, wParam = 0; break;
    case TS_LineFast: message = WM_DWL_LINE_FAST, wParam = 0; break;
    case TS_LineSlow: message = WM_DWL_LINE_SLOW, wParam = 0; break;
    case TS_UserLimit: message = WM_DWL_DISCONNECTED, wParam = DWLD_UserLimit; break;
    case TS_IdleClosed: wParam = DWLE_IdleClosed; break;
    case TS_PConfFailed: wParam = DWLE_PConfFailed; break;
    case TS_PConfAccepted: message = WM_DWL_PCONF_ACCEPTED, wParam = 0; break;
    case TS_NoPrefetch: wParam = DWLE_NoPrefetch; break;
    case TS_PrefetchChannel: wParam = DWLE_PrefetchChannel; break;
    case TS_DialRequest: message = WM_DWL_DIAL_REQUEST, wParam = 0; break;
    case TS_TokenRequest: message = WM_DWL_TOKEN_REQUEST, wParam = 0; break;
    default: wParam = DWLE_Internal; break;
    }
    // The messages' list says which carry the server information; of the errors, only
    // the server's own answers do.
    const bool attach = DWLCoreCarriesServerInfo(message) && (message != WM_DWL_ERROR || withInfo);
    m_port->Post(message, wParam, attach ? &m_info : nullptr);
}

// ---- the passes ------------------------------------------------------------------

void TunnelSession::Start() { m_hooks->SetURLCacheTimeout(600); }

bool TunnelSession::BeforeSelect() {
    if (m_port->StopRequested()) {
        KillProxies();
        ENGINE_LOG(kLogInfo, "INFO: Out of Run loop");
        return false;
    }
    // The handlers read m_cfg, not the port, so the settings stay the same throughout the pass
    // even if the client changes them meanwhile. TrackEvents is the exception: it takes a new copy
    // for each event.
    m_port->Snapshot(&m_cfg);
    ClearSets();
    m_now = int64_t(m_port->NowMilliseconds() / 1000);
    m_activityPosted = false;
    // This default has to be set before PreSelect, because PreSelectConnected lowers it to 0 when
    // work is already waiting in memory.
    m_selectWaitMs = 1000;
    m_state = PreSelect();
    return true;
}

// With no set in use there is no socket to wake the loop, so the state decides: 50 ms while a
// lookup or connect attempt has to be looked at again soon, otherwise a full second.
// m_selectWaitMs counts only when at least one set is in use.
uint32_t TunnelSession::WaitMilliseconds() const {
    if (!m_readUsed && !m_writeUsed && !m_exceptUsed) return m_state == ST_Connecting ? 50 : 1000;
    return m_selectWaitMs;
}

// After a failed select the sets still hold what was asked for, not what is ready, so they are
// emptied before AfterSelect could take them for results.
void TunnelSession::SelectFailed(int error) {
    ENGINE_LOG(kLogError, "select call failed due to %d", error);
    PostStatus(TS_Unrecognised);
    m_state = ST_Error;
    ClearSets();
}

void TunnelSession::SelectTimedOut() {
    m_hooks->TimeoutTask();
    // A whole second without anything to do: the heap pages kept from the last burst go back.
    if (WaitMilliseconds() >= 1000) TransientHeap::GiveBackKeptPages();
}

void TunnelSession::AfterSelect(int ready) {
    // A trickling download never leaves the loop idle: kept heap pages also go back by age.
    TransientHeap::GiveBackAgedPages();
    m_now = int64_t(m_port->NowMilliseconds() / 1000);
    m_hooks->SetTime(m_now);

    if (m_state == ST_Connected) {
        PrefetchManagement();
        SendV5SettingsIfPending();
    }
    // Events come before PostSelect, which therefore acts for the state they lead to. The sets,
    // however, were filled for the state before them; a handler that changes state calls ClearSets
    // where the old results must not be read by the new state.
    m_state = TrackEvents(m_state);
    if (m_state == ST_Connected) SendPendingToken();
    m_state = PostSelect(ready);
    // The state is tested again because PostSelect may just have lost the tunnel, and a kept
    // offline request needs a connected one.
    if (m_state == ST_Connected && m_hooks->PendingOfflineCount() > 0) {
        ENGINE_LOG(kLogInfo, "State: %d, Pending Offline Count: %d", int(m_state), int(m_hooks->PendingOfflineCount()));
        CreateOfflineChannel();
    }
}

void TunnelSession::ClearSets() {
    m_readSet.Clear();
    m_writeSet.Clear();
    m_exceptSet.Clear();
    m_readUsed = m_writeUsed = m_exceptUsed = false;
}

// The answer means "ready" only after select; before it, the set holds what was asked for. A
// listener that is not open has kNoHandle, which Has rejects, so it is not reported as ready.
bool TunnelSession::Ready(SessionListener listener) const {
    return m_readSet.Has(m_port->ListenerHandle(listener));
}

void TunnelSession::AddListeners() {
    for (SessionListener listener : {SL_HTTP, SL_POP3, SL_SMTP}) m_readUsed |= m_readSet.Add(m_port->ListenerHandle(listener));
}

uint32_t TunnelSession::PreSelect() {
    switch (m_state) {
    case ST_Disconnected:
        return PreSelectDisconnected();
    case ST_Handshake:
        return PreSelectHandshake();
    case ST_Redirect:
    case ST_Reconnect: {
        uint32_t next = EstablishTunnelConnection();
        // The new state fills the sets in this same pass. Returning ST_Connecting alone would
        // leave them empty for the coming wait.
        if (next == ST_Connecting) return PreSelectConnecting();
        return next;
    }
    case ST_Connecting:
        return PreSelectConnecting();
    case ST_Connected:
        return PreSelectConnected();
    case ST_Error:
        // Posted once per error, because both exits below leave ST_Error. Without solvaneMode the
        // session then rests in ST_Catatonic until that mode is switched on or an event moves it,
        // such as a failed line, which leads to ST_Disconnected from any state.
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

uint32_t TunnelSession::PostSelect(int ready) {
    switch (m_state) {
    case ST_Disconnected:
        return PostSelectDisconnected(ready);
    case ST_Handshake:
        return PostSelectHandshake();
    case ST_Redirect:
    case ST_Reconnect:
    case ST_Catatonic:
        // Nothing to do after the wait: a redirect or reconnect starts its connect in the next
        // PreSelect.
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

// ---- the waiting list of browser connections ---------------------------------------

bool TunnelSession::PushPending(Socket* socket) {
    // On false the socket still belongs to the caller. AcceptPending can ignore the result because
    // its loop tests the same limit before it accepts.
    if (m_pendingCount >= kMaxPendingSockets) return false;
    // The list is a ring, so the free slot is found from the oldest entry: with the first at 62
    // and 3 waiting, the new socket goes to (62 + 3) % 64 = 1.
    m_pending[(m_pendingFirst + m_pendingCount) % kMaxPendingSockets] = socket;
    ++m_pendingCount;
    return true;
}

Socket* TunnelSession::PopPending() {
    if (m_pendingCount == 0) return nullptr;
    // The caller now owns the socket. The slot keeps its old pointer, so m_pendingFirst and
    // m_pendingCount alone say which entries are valid.
    Socket* s = m_pending[m_pendingFirst];
    m_pendingFirst = (m_pendingFirst + 1) % kMaxPendingSockets;
    --m_pendingCount;
    return s;
}

void TunnelSession::DeletePending() {
    while (Socket* s = PopPending()) m_port->DeleteSocket(s);
}

// ---- disconnected --------------------------------------------------------------

uint32_t TunnelSession::PreSelectDisconnected() {
    if (m_tunnelWrite && m_tunnelWrite->IsOpen()) ENGINE_LOG(kLogError, "preselectdisconnected called when tunnel is open");
    if (m_cfg.connectRequested && m_cfg.sessionLinked && m_cfg.session.connectionStatus == Conn_Success &&
        SessionAllowsConnect() && CredentialsValid(false)) {
        // A requested connect is made without waiting for a browser. If it comes back as
        // ST_Disconnected, control falls through to the listeners, so that browsers can still be
        // noticed in this pass.
        uint32_t next = EstablishTunnelConnection();
        if (next == ST_Connecting) return PreSelectConnecting();
        if (next != ST_Disconnected) return next;
    }
    // Browser connections wait in the listener's backlog once the waiting list is full.
    if (m_pendingCount < kMaxPendingSockets) m_readUsed |= m_readSet.Add(m_port->ListenerHandle(SL_HTTP));
    // A mail client counts as demand too: its connection makes the wait end and lets
    // PostSelectDisconnected ask for a dial or a connect. It stays in the listener's backlog
    // meanwhile, since AcceptPending(false) takes HTTP connections only.
    for (SessionListener listener : {SL_POP3, SL_SMTP}) m_readUsed |= m_readSet.Add(m_port->ListenerHandle(listener));
    return ST_Disconnected;
}

uint32_t TunnelSession::PostSelectDisconnected(int ready) {
    // Dialling, connecting and going offline all start on demand here: without a ready listener
    // nobody is asking for the line.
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
            // One request per dial: further browser connections do not ask again. A
            // Conn_NotEstablished event or a failed connection sets the flag again.
            m_mayRequestDial = false;
            if (m_cfg.connectRequested) {
                ENGINE_LOG(kLogWarning, "WARN: m_DODEnabled = true && m_bImmediateConnectToSx = true && Conn_NotEstablished");
                m_port->SetConnectRequested(false);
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
                // The connection that caused this is not accepted here. PreSelectOffline puts the
                // HTTP listener back into the read set on the next pass, and the offline state
                // takes it from there.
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
            // If no connect could be started, the browsers are moved to the waiting list, where
            // HandleCloseTunnelEvent counts them as a reason to connect later.
            if (next == ST_Disconnected) AcceptPending(false);
        } else {
            // Logged on the first pass only; the flag is cleared when the credentials are valid
            // and the tunnel may open, so a later lapse is logged again.
            if (!m_loggedAuthMissing) ENGINE_LOG(kLogInfo, "INFO: RASConnection established successfully. But, Auth missing");
            m_loggedAuthMissing = true;
            AcceptPending(false);
        }
        break;
    case Conn_Failed:
        ENGINE_LOG(kLogTrace, "DEBUG: Changing ConnectionStatus to Conn_NotEstablished");
        // This changes the port's copy, not m_cfg. The next Snapshot brings it in, and the next
        // ready listener then takes the Conn_NotEstablished branch, where the flag set below
        // permits a new dial request.
        m_port->SetConnectionStatus(Conn_NotEstablished);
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
void TunnelSession::AcceptPending(bool purge) {
    if (purge) {
        PurgeListener(SL_HTTP, "HTTP");
        PurgeListener(SL_POP3, "POP3");
        PurgeListener(SL_SMTP, "SMTP");
        return;
    }
    if (!Ready(SL_HTTP)) return;
    while (m_pendingCount < kMaxPendingSockets) {
        // Asked before each Accept, because a ready listener vouches for one waiting connection,
        // not for as many as the list has room for.
        if (!m_port->HasWaitingConnection(SL_HTTP)) break;
        Socket* s = m_port->Accept(SL_HTTP);
        if (!s) break;
        PushPending(s);
        m_port->ReleaseSemaphore(SEM_ListeningPort);
    }
}

void TunnelSession::PurgeListener(SessionListener listener, const char* kind) {
    if (m_port->ListenerHandle(listener) == kNoHandle) return;
    // Does not depend on the select sets, so it also closes connections that arrived after the
    // wait. Accepting and deleting is how a connection is turned away; left alone, it would stay
    // in the backlog.
    for (;;) {
        if (!m_port->HasWaitingConnection(listener)) return;
        Socket* s = m_port->Accept(listener);
        if (!s) return;
        ENGINE_LOG(kLogTrace, "DEBUG: Purging a %s socket", kind);
        m_port->DeleteSocket(s);
    }
}

// ---- connected -----------------------------------------------------------------

uint32_t TunnelSession::PreSelectConnected() {
    // The tunnel and the listeners first: however many channels there are, the
    // tunnel is always read.
    if (m_tunnelHandle != kNoHandle) {
        m_readUsed |= m_readSet.Add(m_tunnelHandle);
        // Asked for only while there is something to send. An idle socket is nearly always
        // writable and would end every wait at once.
        if (m_tunnelWrite && !m_tunnelWrite->IsEmpty()) m_writeUsed |= m_writeSet.Add(m_tunnelHandle);
    }
    if (AcceptAllowed()) AddListeners();
    if (m_pendingCount > 0) m_selectWaitMs = 0;  // connections accepted while disconnected wait
    if (TunnelReadStream::GetBytesWaiting() > 0) m_selectWaitMs = 0;  // they wait in memory, not the socket
    RegisterChannels();
    // Recomputed from the counts, so the flags also cover handles that RegisterChannels put into
    // the sets.
    m_readUsed = m_readSet.count > 0;
    m_writeUsed = m_writeSet.count > 0;
    return ST_Connected;
}

uint32_t TunnelSession::PostSelectConnected(int ready) {
    uint32_t state = ST_Connected;
    m_port->SetCurrentServerTried(false);

    if (m_tunnelHandle != kNoHandle &&
        (m_readSet.Has(m_tunnelHandle) || TunnelReadStream::GetBytesWaiting() > 0)) {
        state = HandleTunnelReadEvent(state);
        m_idleStage = 0;
    } else if (m_cfg.idlePeriod > 0) {
        // Both limits run from m_waitingSince, and the ping does not restart it. With an
        // idlePeriod of 60 and waiting since second 1000, the ping goes out at 1060 and the tunnel
        // is given up at 1090. This test stands before the ping's, so a ping is not judged in the
        // pass that sends it. An idlePeriod of 0 turns both off.
        if (m_idleStage == 2 && m_now >= m_waitingSince + m_cfg.idlePeriod + m_cfg.idlePeriod / 2) {
            // Nothing came since the ping: the tunnel is dead.
            KillProxies();
            ResetTunnel();
            // Unlike the lost-tunnel exits below, this one also drops the server host and the
            // preferred address, and reverses the SetCurrentServerTried(false) made at the start
            // of this method.
            m_port->ClearServerHost();
            m_port->SetPreferredAddress(nullptr);
            m_port->SetCurrentServerTried(true);
            PostStatus(TS_TunnelDead);
            return ST_Disconnected;
        }
        if (m_idleStage == 1 && m_now >= m_waitingSince + m_cfg.idlePeriod) {
            m_idleStage = 2;
            TunnelPacketHeader ping = PingPacket();
            WriteControl(&ping);
        }
    }
    // The packets just read may have ended the connected state, so no channel work is done for a
    // tunnel that may be gone.
    if (state != ST_Connected) return state;

    AcceptConnected();
    HandlePendingMail();
    ChannelWork();

    // Tested after the channel work, because everything below uses the pointer.
    if (!m_tunnelWrite) {
        KillProxies();
        ResetTunnel();
        ENGINE_LOG(kLogError, "TunnelWS was lost, and m_pTunnelWS = NULL");
        PostStatus(TS_TunnelLost);
        return ST_Disconnected;
    }
    // What the channels wrote in this pass goes out now (a send takes what the socket
    // takes), not one wait later: a request would sit in the ring for a whole pass.
    if (m_tunnelWrite->IsOpen() && (m_writeSet.Has(m_tunnelHandle) || !m_tunnelWrite->IsEmpty())) FlushTunnel();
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

uint32_t TunnelSession::PreSelectOffline() {
    SessionHandle http = m_port->ListenerHandle(SL_HTTP);
    // Only browsers are served offline; the mail listeners are left out and their connections
    // wait.
    if (http != kNoHandle && AcceptAllowed()) m_readUsed |= m_readSet.Add(http);
    RegisterChannels();
    m_readUsed = m_readSet.count > 0;
    m_writeUsed = m_writeSet.count > 0;
    return ST_Offline;
}

uint32_t TunnelSession::PostSelectOffline(int) {
    // Runs whatever select found, and the state does not end itself: an event, such as the line
    // coming up, takes the session out of ST_Offline.
    AcceptOffline();
    ChannelWork();
    return ST_Offline;
}

// ---- session events ------------------------------------------------------------

uint32_t TunnelSession::TrackEvents(uint32_t state) {
    uint32_t event;
    SolvaneParameters session = m_cfg.session;
    while (m_port->PopEvent(&event, &session)) {
        // The client set what the event is about (a password, say) before it queued
        // the event: the handling reads the settings as they are now.
        m_port->Snapshot(&m_cfg);
        // Snapshot has just overwritten the session with the port's newest one; the event's own is
        // put back. If a failed and then a successful connection are queued, the first is still
        // handled as failed, although the port may already say success.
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
            // Events queued together build on each other: each handler gets the state the one
            // before it returned, and AfterSelect stores the last.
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

uint32_t TunnelSession::HandleConnectionStatusEvent(uint32_t state) {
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
            // The sets hold listeners found ready for ST_Disconnected. Once emptied, they cannot
            // make PostSelect accept on old results; those connections stay in the backlog and are
            // reported by the next select.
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

uint32_t TunnelSession::HandleCloseTunnelEvent(uint32_t state) {
    if (!m_cfg.session.closeTunnel) {
        // A connect on its way is the tunnel being opened: dropping it would also drop
        // the browsers that wait for it (the client reports the line up just before).
        if (m_tunnelWrite || state == ST_Connecting) return state;
        ENGINE_LOG(kLogInfo, "INFO: User connected to Velocia");
        if (m_cfg.session.connectionStatus == Conn_Success && (ChannelCount() > 0 || m_pendingCount > 0)) {
            // The line came up while the tunnel was still closed, so that connect was
            // refused: make it now, for the browsers and kept requests that wait for it.
            ClearSets();
            return EstablishTunnelConnection();
        }
        // Nobody is waiting or the line is down, so no connect is made now. With the line up, the
        // next browser connection starts one through PostSelectDisconnected.
        KillProxies();
        ResetTunnel();
        return ST_Disconnected;
    }
    KillProxies();
    PurgeListener(SL_HTTP, "HTTP");
    if (m_tunnelWrite) {
        ENGINE_LOG(kLogInfo, "INFO: User disconnected the Velocia");
        CloseTunnelPacket bye(CTR_UserClosedTunnel);
        WriteControl(&bye.header);
        // WriteControl puts the packet into the write stream; it is sent here because ResetTunnel
        // follows and no later pass would flush it.
        m_tunnelWrite->Flush();
        ResetTunnel();
    }
    ClearSets();
    return ST_Disconnected;
}

void TunnelSession::HandleClockDialSessionEvent() {
    if (!m_hooks->HasClientCache()) {
        ENGINE_LOG(kLogError, "ERROR: Unable to process ClockDialSession Request becoz, g_pClientCache is NULL ");
        return;
    }
    if (m_cfg.session.clockDialSession) {
        // Must be read before Brisk is forced on below, since the end of the clock-dial session
        // restores this value.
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
