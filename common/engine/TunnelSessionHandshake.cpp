// Making and keeping the one tunnel connection: the server's addresses, the
// connect attempts (watched by the passes, so listeners, the stop request and the
// client stay served while a connect or a name lookup is in progress), the
// Hello, the HelloAck with its version checks, server texts and message box,
// redirects, the authentication token and the server's close of the tunnel.
#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/TunnelSession.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "Shared/UrlForLog.h"

// Refuses with WS_FATAL when there is no write stream or when the ring lacks room for the packet.
// The check counts what already waits: with a capacity of 100 and 90 bytes waiting, a packet of 10
// still fits and one of 11 is refused. Success only means the packet is queued; FlushTunnel or a
// direct Flush sends it.
WriteStatus TunnelSession::WriteControl(const TunnelPacketHeader* packet) {
    if (!m_tunnelWrite) return WS_FATAL;
    // A control packet goes whole into the shared ring or not at all.
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    if (ring->GetLength() + packet->Size() > ring->GetCapacity()) {
        ENGINE_LOG(kLogError, "Tunnel output full; control packet of type %d not sent", int(packet->Type()));
        return WS_FATAL;
    }
    return m_tunnelWrite->WritePacket(packet);
}

// Out goes what waits for the tunnel, as far as its socket takes it.
void TunnelSession::FlushTunnel() {
    int32_t sent = m_tunnelWrite->Flush();
    if (sent > 0)
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) stats->AddBytesToServer(uint32_t(sent));
}

// Both fields are checked even when the first one fails, so the log names each empty one. Callers
// that have their own message pass false.
bool TunnelSession::CredentialsValid(bool log) {
    bool ok = true;
    if (!m_cfg.userName[0]) {
        if (log) ENGINE_LOG(kLogError, "Invalid Credentials: Solvane Client doesnot allow a zero length Username");
        ok = false;
    }
    if (!m_cfg.password[0]) {
        if (log) ENGINE_LOG(kLogError, "Invalid Credentials: Solvane Client doesnot allow a zero length Password");
        ok = false;
    }
    return ok;
}

// The authentication only has to be not failed, so a status that is still undecided lets the
// connect go ahead. The credentials are checked last and are therefore logged as missing only when
// everything else would allow the connect.
bool TunnelSession::SessionAllowsConnect() {
    return m_cfg.sessionLinked && m_cfg.session.connectionStatus == Conn_Success &&
           m_cfg.session.authStatus != Auth_Failed && CredentialsValid(true);
}

// Compares field by field, and a lower field counts only when the ones above it are equal. Server
// 3.1.0 passes a check for 3.0.5 because minor 1 is above 0, though its build is lower. The fields
// hold what HandleHelloAck decided, which can differ from the version the server reported.
bool TunnelSession::ServerAtLeast(uint32_t major, uint16_t minor, uint16_t build) {
    bool ok = m_serverMajor != major ? m_serverMajor > major
              : m_serverMinor != minor ? m_serverMinor > minor
                                       : m_serverBuild >= build;
    if (!ok)
        ENGINE_LOG(kLogError, "Server version check: expected at least %u.%u.%u, received %u.%u.%u", unsigned(major),
                   unsigned(minor), unsigned(build), unsigned(m_serverMajor), unsigned(m_serverMinor),
                   unsigned(m_serverBuild));
    return ok;
}

// Everything of the current tunnel goes, the channels that use it first. Browser
// connections taken offline never used it: they stay, to be answered from the cache
// once their kept request has been fetched.
void TunnelSession::ResetTunnel() {
    // Can also be called without a tunnel, since deleting null streams does nothing. The address
    // list, the try counters and m_redirectCount are left alone, so a reconnect can go on in the
    // same list and a chain of redirects stays counted.
    int32_t deleted = 0;
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        if (KindOf(c->proxy) == PK_CUP) continue;
        m_hooks->RemoveProxy(c->proxy);
        m_channels.RemoveCurrent();
        ++deleted;
    }
    if (deleted > 0) ENGINE_LOG(kLogInfo, "Deleted %d channels of the tunnel being reset", int(deleted));
    m_serverOpenedCount = 0;
    TunnelReadStream::ResetParser();
    GetTunnelOutputRing()->Clear();
    // The order matters from here on: the socket is closed first, then the tunnel streams go, and
    // only then is the connection beneath them released. Releasing it earlier would leave the
    // streams over an object that is gone.
    m_port->CloseTunnel();
    delete m_tunnelRead;
    delete m_tunnelWrite;
    m_tunnelRead = nullptr;
    m_tunnelWrite = nullptr;
    m_port->ReleaseTunnel();
    m_tunnelHandle = kNoHandle;
    // Zero means that the handshake clock is not running; PreSelectHandshake starts it anew for
    // the next connection.
    m_handshakeStart = 0;
    m_idleStage = 0;
    m_packets.Clear();
    m_lineSpeedRequested = false;
    m_attemptInProgress = false;
}

uint32_t TunnelSession::EstablishTunnelConnection() {
    m_port->SetSettingsChanged(true);  // a PConf follows every connection

    if (m_cfg.solvaneMode) {
        // The first reason that applies wins, and sessionLinked comes before the tests that read
        // the session's fields.
        const char* refusal = nullptr;
        if (!m_cfg.sessionLinked)
            refusal = "ERROR: establishTunnelConnection::m_pConfig->m_pSolvaneParameters = NULL ";
        else if (m_cfg.session.connectionStatus != Conn_Success)
            refusal = "ERROR: establishTunnelConnection::m_ConnectionStataus != Conn_Success";
        else if (!CredentialsValid(false))
            refusal = "ERROR: establishTunnelConnection::AuthInfo NOT Available";
        else if (m_cfg.session.currentServerTried)
            refusal = "ERROR: establishTunnelConnection::m_bCurrentSxTried = true";
        else if (m_cfg.session.closeTunnel)
            refusal = "ERROR: establishTunnelConnection::m_bCloseTunnelConnection = true";
        if (refusal) {
            // A refusal is logged once and then stays silent until a call gets past these checks,
            // so repeated calls do not fill the log.
            if (!m_loggedRefusal) ENGINE_LOG(kLogError, "%s", refusal);
            m_loggedRefusal = true;
            ResetTunnel();
            return ST_Disconnected;
        }
        m_loggedRefusal = false;
    }

    uint32_t previous = m_state;
    ResetTunnel();
    // A reconnect goes on at m_nextTry in the list it already has, so the turns used before still
    // count towards m_tryLimit. Any other earlier state, or an empty list, starts over with a new
    // list.
    if (previous == ST_Reconnect && m_addressCount > 0) return StartNextAttempt();
    return BuildAddressList();
}

// A new list: the preferred address, then the host's addresses, looked up in the
// background unless the host is itself a dotted address.
uint32_t TunnelSession::BuildAddressList() {
    m_addressCount = 0;
    // Must be zero before ShuffleAddresses, which adds to it.
    m_tryLimit = 0;
    m_nextTry = 0;
    m_preferredAmong = false;
    m_selectTimeout = m_cfg.connectTimeout;
    m_preferred = 0;
    // Zero stands for no preferred address, so a text that cannot be parsed is treated like an
    // empty one.
    if (m_cfg.preferredAddress[0] && !m_port->ParseAddress(m_cfg.preferredAddress, &m_preferred)) m_preferred = 0;
    if (!m_cfg.serverHost[0]) {
        ENGINE_LOG(kLogError, "Hostname of remote server was not specified");
        return ConnectFailed();
    }
    uint32_t dotted;
    if (!m_port->ParseAddress(m_cfg.serverHost, &dotted)) {
        m_port->StartLookup(m_cfg.serverHost);
        m_lookupRunning = true;
        return ST_Connecting;
    }
    m_addresses[0] = dotted;
    m_addressCount = 1;
    ShuffleAddresses();
    return StartNextAttempt();
}

// Orders the list at random; the preferred address, when among them, is tried
// first and its own entries are skipped.
void TunnelSession::ShuffleAddresses() {
    uint32_t preferredEntries =
        ShuffleServerAddresses(m_addresses, m_addressCount, m_preferred, [this] { return m_port->Random(); });
    m_preferredAmong = preferredEntries > 0;
    // The preferred entries get turns of their own on top of the normal limit, because skipping
    // them uses up turns. With three addresses, one of them preferred, and connectRetries 0, the
    // limit is 1 + 3 = 4: turn 0 goes to the preferred address and turns 1, 2 and 3 to entries 1,
    // 2 and 0.
    m_tryLimit += preferredEntries;
    m_tryLimit += m_cfg.connectRetries ? m_cfg.connectRetries : m_addressCount;
}

uint32_t TunnelSession::StartNextAttempt() {
    while (m_nextTry < m_tryLimit) {
        // The remainder lets connectRetries exceed the number of addresses: with two addresses,
        // turn 2 comes back to entry 0. It needs m_addressCount above zero, which the callers see
        // to.
        uint32_t address =
            (m_nextTry == 0 && m_preferredAmong) ? m_preferred : m_addresses[m_nextTry % m_addressCount];
        uint32_t attempt = m_nextTry++;
        if (address == 0) continue;  // skipped, and counted as an attempt
        m_info.serverAddress = address;
        PostStatus(TS_Connecting);
        // A connect that fails at the call itself moves on to the next address at once, without a
        // deadline and without going back to select.
        if (!m_port->StartConnect(address, m_cfg.serverPort)) continue;
        // A wait of at least one second: a connect cannot be given no time at all.
        int64_t wait = m_selectTimeout > 0 ? m_selectTimeout : 1;
        ENGINE_LOG(kLogInfo, "select timeout for %d retry is %d", int(attempt), int(wait));
        m_attemptInProgress = true;
        m_attemptAddress = address;
        // The wait is in seconds and the clock in milliseconds: a wait of 5 started at 10000 ends
        // at 15000.
        m_attemptDeadlineMs = m_port->NowMilliseconds() + uint64_t(wait) * 1000;
        return ST_Connecting;
    }
    return ConnectFailed();
}

// The common end when no attempt is left or none could be made. It closes the socket but frees no
// streams, which is why TunnelConnected calls ResetTunnel before it.
uint32_t TunnelSession::ConnectFailed() {
    m_attemptInProgress = false;
    m_port->CloseTunnel();
    m_port->SetCurrentServerTried(true);
    PostStatus(TS_NoServerAddress);
    ENGINE_LOG(kLogError, "Failed to establish tunnel connection");
    return ST_Error;
}

uint32_t TunnelSession::PreSelectConnecting() {
    if (m_lookupRunning) {
        uint32_t count = 0;
        // While the lookup runs, nothing is added to the sets, as there is no connecting socket
        // yet.
        if (!m_port->LookupDone(m_addresses, kMaxAddresses, &count)) return ST_Connecting;  // polled again soon
        m_lookupRunning = false;
        m_addressCount = count;
        // An empty list has to stop here: with connectRetries set, the try limit would be above
        // zero and StartNextAttempt would take a remainder by zero.
        if (m_addressCount == 0) {
            ENGINE_LOG(kLogError, "DNS lookup failed, or there are were no entries");
            return ConnectFailed();
        }
        ShuffleAddresses();
        uint32_t next = StartNextAttempt();
        if (next != ST_Connecting) return next;
    }
    if (!m_attemptInProgress) return ConnectFailed();
    SessionHandle h = m_port->TunnelHandle();
    // Select reports a finished non-blocking connect as writable, and Winsock reports a failed one
    // in the except set, so both are watched.
    m_writeUsed |= m_writeSet.Add(h);
    m_exceptUsed |= m_exceptSet.Add(h);
    uint64_t now = m_port->NowMilliseconds();
    // Comparing first keeps the unsigned subtraction from wrapping once the deadline has passed.
    // Zero makes select return at once, and PostSelectConnecting then handles the timeout.
    uint64_t left = m_attemptDeadlineMs > now ? m_attemptDeadlineMs - now : 0;
    // The wait is only ever shortened here: with 300 ms left and a wait of 1000 it becomes 300,
    // while a shorter wait set earlier in the pass stays.
    m_selectWaitMs = uint32_t(left < m_selectWaitMs ? left : m_selectWaitMs);
    return ST_Connecting;
}

uint32_t TunnelSession::PostSelectConnecting() {
    // With the lookup still running there is no attempt to judge, so the state stays; with neither
    // lookup nor attempt there is nothing left to wait for.
    if (!m_attemptInProgress) return m_lookupRunning ? ST_Connecting : ConnectFailed();
    SessionHandle h = m_port->TunnelHandle();
    bool failed = m_exceptSet.Has(h);
    // Writable alone does not prove success, so the port is asked. Its answer also decides when
    // the except set has the handle too.
    if (m_writeSet.Has(h)) {
        if (m_port->ConnectSucceeded()) return TunnelConnected();
        failed = true;
    }
    if (failed) {
        DottedAddress a(m_attemptAddress);
        ENGINE_LOG(kLogInfo, "Connection to %s:%u refused or failed", a.text, unsigned(m_cfg.serverPort));
        m_attemptInProgress = false;
        m_port->CloseTunnel();
        return StartNextAttempt();
    }
    // Tested after the socket's result, so a connect that finishes right at the deadline still
    // counts.
    if (m_port->NowMilliseconds() >= m_attemptDeadlineMs) {
        // Each timeout gives the later attempts five seconds more: 10 becomes 15, then 20, and a
        // setting of 0 becomes 6. A refused connect leaves the wait as it is, and BuildAddressList
        // sets it back to the configured value.
        m_selectTimeout = (m_selectTimeout > 0 ? m_selectTimeout : 1) + 5;
        ENGINE_LOG(kLogInfo, "establishtunnel connection: incrementing the timeout to %d as previous select timed out",
                   int(m_selectTimeout));
        m_attemptInProgress = false;
        m_port->CloseTunnel();
        return StartNextAttempt();
    }
    return ST_Connecting;
}

uint32_t TunnelSession::TunnelConnected() {
    m_attemptInProgress = false;
    ReadStream* below = nullptr;
    WriteStream* out = nullptr;
    TunnelReadStreamConfig readConfig{kTunnelControlChannelId, true};
    TunnelWriteStreamConfig writeConfig{kTunnelControlChannelId, true};
    if (m_port->OpenTunnel(&below, &out)) {
        m_tunnelRead = below ? new (std::nothrow) TunnelReadStream(below, &readConfig) : nullptr;
        m_tunnelWrite = out ? new (std::nothrow) TunnelWriteStream(out, &writeConfig) : nullptr;
    }
    if (!m_tunnelRead || !m_tunnelWrite) {
        // A terminal stream that got no tunnel stream around it has no other owner and is deleted
        // here. One that did get its tunnel stream is left to ResetTunnel.
        if (!m_tunnelRead) delete below;
        if (!m_tunnelWrite) delete out;
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory for the tunnel streams");
        ResetTunnel();
        return ConnectFailed();
    }
    m_tunnelHandle = m_port->TunnelHandle();

    int32_t userLength = int32_t(strlen(m_cfg.userName));
    int32_t passwordLength = int32_t(strlen(m_cfg.password));
    HelloPacket hello(kTunnelProtocolMajor, kTunnelProtocolMinor, kTunnelProtocolBuild, 1, m_cfg.userName,
                      userLength, m_cfg.password, passwordLength, m_redirectCount);
    // This only queues the Hello; PreSelectHandshake sees the waiting output and
    // PostSelectHandshake flushes it.
    WriteControl(&hello.header);
    ENGINE_LOG(kLogInfo, "Sent Hello: version %u.%u.%u, user %s, redirects %u", unsigned(kTunnelProtocolMajor),
               unsigned(kTunnelProtocolMinor), unsigned(kTunnelProtocolBuild), m_cfg.userName,
               unsigned(m_redirectCount));
    // The Hello carried the credentials, so the token counts as sent. A later token request from
    // the server is then kept until HandleAuthStatusEvent brings new credentials.
    m_tokenSent = true;
    m_tokenPending = false;
    m_serverAskedToken = false;

    Obfuscator* obfuscator = Obfuscator::GetInstance();
    if (!obfuscator)
        ENGINE_LOG(kLogError, "Failure to allocate an Obfuscator");
    else if (!m_cfg.password[0])
        ENGINE_LOG(kLogError, "Obfuscator password is NULL.");
    else if (!obfuscator->Initialize(m_cfg.password))
        ENGINE_LOG(kLogError, "Failure to initialize the Obfuscator");

    m_port->SetConnectRequested(true);
    m_info.serverAddress = m_attemptAddress;
    PostStatus(TS_Connected);
    m_handshakeStart = 0;
    return ST_Handshake;
}

uint32_t TunnelSession::PreSelectHandshake() {
    if (m_handshakeStart == 0) m_handshakeStart = m_now;
    // A timeout of zero or less means no limit. The comparison is strict: with 30 seconds and a
    // start at 100, second 130 still waits and 131 fails.
    if (m_cfg.handshakeTimeout > 0 && m_now - m_handshakeStart > m_cfg.handshakeTimeout) {
        ENGINE_LOG(kLogError, "No HelloAck within %d seconds", int(m_cfg.handshakeTimeout));
        PostStatus(TS_HandshakeTimeout);
        ResetTunnel();
        return ST_Error;
    }
    if (m_tunnelHandle != kNoHandle) {
        m_readUsed |= m_readSet.Add(m_tunnelHandle);
        // The write side is watched only while output waits. An idle socket is nearly always
        // writable, and select would otherwise return at once on every pass.
        if (m_tunnelWrite && !m_tunnelWrite->IsEmpty()) m_writeUsed |= m_writeSet.Add(m_tunnelHandle);
    }
    return ST_Handshake;
}

uint32_t TunnelSession::PostSelectHandshake() {
    uint32_t state = ST_Handshake;
    if (m_readSet.Has(m_tunnelHandle)) state = HandleTunnelReadEvent(state);
    if (state == ST_Error) {
        ResetTunnel();
        return state;
    }
    // When the read has led to another state, the flush and the check for a closed stream below
    // are left out, so they cannot overrule it.
    if (state != ST_Handshake) return state;
    if (m_tunnelWrite && m_writeSet.Has(m_tunnelHandle) && m_tunnelWrite->IsOpen()) FlushTunnel();
    if (!m_tunnelWrite || !m_tunnelWrite->IsOpen()) {
        // Losing the connection before the handshake ends drops the preferred address.
        // ST_Reconnect then lets EstablishTunnelConnection go on with the next entry of the list.
        m_port->SetPreferredAddress(nullptr);
        return ST_Reconnect;
    }
    return ST_Handshake;
}

// Takes the four optional texts first, whatever the result code, so a refusing server can still
// show its texts or message box. Returns true when the tunnel may be used, which includes a minor
// version mismatch.
bool TunnelSession::HandleHelloAck(const char* packet) {
    HelloAckPacket ack(packet);
    const char* text;
    int32_t length;
    if (ack.GetText(0, &text, &length) && length > 0 && m_info.SetServerText1(text, length))
        PostStatus(TS_ServerText1);
    if (ack.GetText(1, &text, &length) && length > 0 && m_info.SetServerText2(text, length))
        PostStatus(TS_ServerText2);
    if (ack.GetText(2, &text, &length) && length > 0 && !m_info.Parse(text, length))
        ENGINE_LOG(kLogError, "Server sent a message box that could not be read");
    if (ack.GetText(3, &text, &length) && length > 0) {
        // The packet gives the text with a length, while the URL check needs a terminated string,
        // hence the copy. A null c_str() is treated like an unacceptable URL.
        ScratchString url(text, uint32_t(length));
        if (url.c_str() && IsWebUrl(url.c_str())) {
            m_info.SetUpdateUrl(text, length);
            ENGINE_LOG(kLogInfo, "Server sent the update server URL: %s", UrlForLog(url.c_str(), strlen(url.c_str())).c_str());
            PostStatus(TS_UpdateUrl);
        } else {
            ENGINE_LOG(kLogError, "Server sent an update server URL that is not http or https; ignored");
        }
    }
    // Any HelloAck, even a refusal, ends the chain of redirects, so the next chain gets the full
    // allowance.
    m_redirectCount = 0;

    uint32_t major;
    uint16_t minor, build;
    if (ack.ConstantMatches()) {
        ack.GetSecondVersion(&major, &minor, &build);
        m_serverMajor = major, m_serverMinor = minor, m_serverBuild = build;
    } else {
        // A server without the constant is taken for 3.0.0 in every decision.
        ack.GetFirstVersion(&major, &minor, &build);
        m_serverMajor = 3, m_serverMinor = 0, m_serverBuild = 0;
        ENGINE_LOG(kLogProtocol, "HelloAck without the handshake constant: server %u.%u.%u treated as 3.0.0", unsigned(major),
                   unsigned(minor), unsigned(build));
    }
    m_port->SetServerCapabilities(m_serverMajor, m_serverMinor);
    // This is the version as the server reported it, kept apart from the one used for decisions. A
    // server that reports 5.1.0 without the constant is shown as 5.1.0, yet ServerAtLeast(4, 0, 0)
    // fails for it.
    m_info.serverMajor = major;
    m_info.serverMinor = minor;
    m_info.serverBuild = build;

    uint32_t result = ack.Result();
    if (result == HAR_Accepted || result == HAR_MinorVersionMismatch) {
        if (result == HAR_Accepted) {
            PostStatus(TS_Authenticated);
        } else {
            ENGINE_LOG(kLogProtocol, "Server indicates a minor version mismatch");
            PostStatus(TS_MinorVersion);
        }
        m_port->SetV5SettingsPending(true);
        if (m_cfg.lineSpeedTestSize != 0) {
            LineSpeedRequestPacket request(m_cfg.lineSpeedTestSize);
            WriteControl(&request.header);
            m_lineSpeed.Start();
            // HandleLineSpeed accepts an answer only while this is set, and ResetTunnel clears it,
            // so an answer cannot be measured against a timer from an earlier tunnel.
            m_lineSpeedRequested = true;
        }
        return true;
    }
    uint32_t status = TS_Unrecognised;
    switch (result) {
    case HAR_MajorVersionMismatch:
        ENGINE_LOG(kLogError, "Server indicates a major version mismatch");
        status = TS_MajorVersion;
        break;
    case HAR_RefusedByAddressList:
        ENGINE_LOG(kLogError, "Server indicates denial due to IP address ACL");
        status = TS_AddressRefused;
        break;
    case HAR_InvalidAuthentication:
        ENGINE_LOG(kLogError, "Server indicates invalid authentication");
        status = TS_AuthFailed;
        break;
    case HAR_ConcurrentSessionLimit:
        ENGINE_LOG(kLogError, "Server indicates that the user exceeded the concurrent session limit");
        status = TS_SessionLimit;
        break;
    case HAR_OutOfResources:
        ENGINE_LOG(kLogInfo, "Sx closed connection due to resource limitation");
        status = TS_ServerResources;
        break;
    default:
        ENGINE_LOG(kLogError, "Server returned an unrecognized error");
    }
    PostStatus(status, true);
    m_port->SetCurrentServerTried(true);
    return false;
}

void TunnelSession::HandleLineSpeed(const char* packet) {
    if (!m_lineSpeedRequested) {
        ENGINE_LOG(kLogProtocol, "LineSpeed packet nobody asked for; ignored");
        return;
    }
    m_lineSpeedRequested = false;
    m_lineSpeed.Stop();
    double elapsed = m_lineSpeed.GetElapsed();
    // The lower bound avoids a division by zero when the answer arrives within the timer's
    // resolution.
    if (elapsed < 0.001) elapsed = 0.001;
    double speed = double(reinterpret_cast<const TunnelPacketHeader*>(packet)->PayloadLength()) / elapsed;
    ENGINE_LOG(kLogTrace, "Line speed test determined line speed of %f bps", speed);
    // A threshold of zero always reports slow, and a speed equal to the threshold counts as fast.
    // With a threshold of 10000, a payload of 20000 over 4.0 gives 5000 and is slow; over 2.0 it
    // gives 10000 and is fast.
    PostStatus(m_cfg.lineSpeedThreshold == 0 || speed < double(m_cfg.lineSpeedThreshold) ? TS_LineSlow : TS_LineFast);
}

uint32_t TunnelSession::HandleRedirect(const char* packet) {
    // Counted before the test, so exactly kMaxRedirects redirects are followed and the next one is
    // refused. The count outlives the tunnel because each redirect leads to a new connection,
    // whose Hello reports it.
    ++m_redirectCount;
    DottedAddress a(RedirectAddress(packet));
    if (m_redirectCount > kMaxRedirects) {
        ENGINE_LOG(kLogError, "Redirect %u to %s refused: more than %u redirects in one handshake", unsigned(m_redirectCount),
                   a.text, unsigned(kMaxRedirects));
        PostStatus(TS_Unrecognised);
        m_redirectCount = 0;
        return ST_Error;
    }
    ENGINE_LOG(kLogInfo, "Server redirects the tunnel to %s (redirect %u)", a.text, unsigned(m_redirectCount));
    if (m_tunnelWrite && m_tunnelWrite->IsOpen()) m_tunnelWrite->Close(0);
    m_port->SetPreferredAddress(a.text);
    return ST_Redirect;
}

bool TunnelSession::HandleServerUpdateToken() {
    if (!m_tunnelWrite) {
        ENGINE_LOG(kLogError, "ERROR: m_pTunnelWS should not be NULL");
        return false;
    }
    m_serverAskedToken = true;
    // Only credentials that have not yet gone to the server can answer its request. Otherwise
    // m_serverAskedToken stays set, and HandleAuthStatusEvent makes the token pending once new
    // ones arrive.
    if (!m_tokenSent && CredentialsValid(false) && m_cfg.session.authStatus == Auth_Success) {
        m_tokenPending = true;
        m_serverAskedToken = false;
    }
    PostStatus(TS_TokenRequest);
    return true;
}

uint32_t TunnelSession::HandleAuthStatusEvent(uint32_t state) {
    const SolvaneParameters& s = m_cfg.session;
    if (s.authStatus == Auth_Success) {
        if (!CredentialsValid(true)) {
            ENGINE_LOG(kLogError, "Accel Client indicated AuthSuccess, but set invalid credentials");
            PostStatus(TS_AuthFailed);
            m_port->SetAuthStatus(Auth_Failed);
            // The failure is queued as an event of its own, so the proxies and the tunnel are
            // taken down by the Auth_Failed branch when that event is handled, not here.
            m_port->QueueEvent(PE_AuthStatus);
        } else if (s.connectionStatus == Conn_Success) {
            // New credentials count as unsent, ready for the server's next request; if it has
            // already asked, they become pending at once.
            m_tokenSent = false;
            m_port->SetCurrentServerTried(false);
            if (m_serverAskedToken) m_tokenPending = true;
        } else {
            ENGINE_LOG(kLogInfo, "INFO: Credentials will be used once the connection is made");
        }
        return state;
    }
    if (s.authStatus == Auth_Failed) {
        KillProxies();
        if (m_tunnelWrite) {
            CloseTunnelPacket bye(CTR_AuthenticationFailed);
            WriteControl(&bye.header);
            // Flushed directly because ResetTunnel clears the ring and closes the socket right
            // after; a packet merely queued would never leave.
            m_tunnelWrite->Flush();
            ENGINE_LOG(kLogInfo, "Successfully sent CloseTunnelPacket since Auth Failed");
            ResetTunnel();
        } else {
            ENGINE_LOG(kLogError, "ERROR: No Tunnel to send CloseTunnelPacket");
        }
        return ST_Disconnected;
    }
    return state;
}

// The token stays pending on every failure path, so a later call tries again, for example once a
// full ring has drained. Only a packet accepted by the ring clears the flag.
void TunnelSession::SendPendingToken() {
    if (!m_tokenPending) return;
    if (!CredentialsValid(false)) {
        ENGINE_LOG(kLogError, "ERROR: Auth info not available to send UpdateToken");
        ENGINE_LOG(kLogError, "ERROR: Sending UpdateToken to sproxy failed");
        return;
    }
    if (!m_tunnelWrite) {
        ENGINE_LOG(kLogError, "ERROR: Sending UpdateToken failed bcoz m_pTunnelWS is NULL");
        ENGINE_LOG(kLogError, "ERROR: Sending UpdateToken to sproxy failed");
        return;
    }
    UpdateTokenPacket token(m_cfg.userName, m_cfg.password);
    if (WriteControl(&token.header) == WS_FATAL) {
        ENGINE_LOG(kLogError, "ERROR: Sending UpdateToken to sproxy failed");
        return;
    }
    ENGINE_LOG(kLogInfo, "INFO: Sent Update Token packet successfully");
    m_tokenPending = false;
    m_tokenSent = true;
}

// Returns true when the tunnel is to be kept, which happens for an idle close while a channel is
// still alive and for an unknown reason code. In the other cases it returns false after posting a
// status for the client.
bool TunnelSession::HandleCloseTunnel(const char* packet) {
    switch (TunnelPacketU32(packet)) {
    case CTR_UpstreamNotResponding:
        ENGINE_LOG(kLogInfo, "Sx closed tunnel because upstream proxy not responding.");
        PostStatus(TS_UpstreamNotResponding);
        return false;
    case CTR_ConcurrentUserLimit:
        ENGINE_LOG(kLogInfo, "Sx closed tunnel because the concurrent user limit was exceeded.");
        if (m_cfg.solvaneMode) {
            // The returned state is not used here; the call is made for its effect of ending the
            // proxies and the tunnel. The same holds for the two token cases below.
            RestartStateMachine();
            m_port->SetCloseTunnel(true);
        }
        PostStatus(TS_UserLimit);
        return false;
    case CTR_IdlePeriodExceeded:
        for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
            // One live channel is enough: the server gets a ping in answer, and the remaining
            // channels are not asked.
            if (m_port->Query(c->proxy, PQ_CheckAlive)) {
                ENGINE_LOG(kLogInfo, "Sx closed tunnel because the maximum idle period was exceeded and no active "
                              "connection was detected.");
                TunnelPacketHeader ping = PingPacket();
                WriteControl(&ping);
                return true;
            }
        }
        m_hooks->Clear();
        // The request is cleared both in the session's own copy of the settings and through the
        // port, so the two agree.
        m_cfg.connectRequested = false;
        m_port->SetConnectRequested(false);
        PostStatus(TS_IdleClosed);
        return false;
    case CTR_TokenNotUpdatedInTime:
        ENGINE_LOG(kLogInfo, "Sx closed tunnel because the Authentication Token was not updated in time.");
        RestartStateMachine();
        PostStatus(TS_HandshakeTimeout);
        return false;
    case CTR_TokenUpdatedImproperly:
        ENGINE_LOG(kLogInfo, "Sx closed tunnel because the Authentication Token was improperly updated.");
        RestartStateMachine();
        PostStatus(TS_AuthFailed);
        return false;
    default:
        ENGINE_LOG(kLogError, "Unhandled CloseTunnelPacket type received by client");
        return true;
    }
}

// Back to the start; a stop the client asked for meanwhile stays asked.
uint32_t TunnelSession::RestartStateMachine() {
    ENGINE_LOG(kLogTrace, "DEBUG: Restarting the CTH State Machine");
    KillProxies();
    // Does not set m_state itself; the new state takes effect only where a caller uses the return
    // value.
    ResetTunnel();
    return ST_Disconnected;
}
