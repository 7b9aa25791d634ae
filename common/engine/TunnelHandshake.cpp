// Making and keeping the one tunnel connection: the server's addresses, the
// connect attempts (watched by the loop, so listeners, the stop request and the
// client stay served while a connect or a name lookup is in progress), the
// Hello, the HelloAck with its version checks, server texts and message box,
// redirects, the authentication token and the server's close of the tunnel.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/engine/ClientTunnelHandler.h"
#include "common/engine/DWLCore.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/ProxyFactory.h"
#include "common/engine/ServerInfo.h"
#include "common/net/Connection.h"
#include "common/net/EngineClock.h"
#include "common/net/Proxy.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"

// A name lookup on a thread of its own; the loop polls it. Shared with the
// thread, so a handler that goes away meanwhile leaves the thread a valid record.
struct AddressLookup {
    // This is a copy of the configured host, so the thread never reads m_cfg, which belongs to the
    // loop.
    char host[kConfigServerHostSize] = {};
    // Set last by the thread. Until it reads true, the loop must not touch addresses or count,
    // because the thread may still be writing them.
    std::atomic<bool> done{false};
    uint32_t addresses[ClientTunnelHandler::kMaxAddresses] = {};
    uint32_t count = 0;
};

namespace {

// Copies at most kMaxAddresses IPv4 addresses into the record, in network byte order as the
// resolver gives them. The family is checked first because exactly four bytes are copied per
// entry. A failed lookup leaves count at 0, which PreSelectConnecting reports as a DNS failure.
void LookUp(AddressLookup* lookup) {
    hostent* h = gethostbyname(lookup->host);
    if (h && h->h_addrtype == AF_INET && h->h_addr_list) {
        for (int i = 0; h->h_addr_list[i] && lookup->count < uint32_t(ClientTunnelHandler::kMaxAddresses); ++i)
            memcpy(&lookup->addresses[lookup->count++], h->h_addr_list[i], 4);
    }
    // Stored on failure as well as on success, otherwise the loop would poll a failed lookup for
    // ever. The atomic store also makes the addresses written before it visible to the thread that
    // reads done as true.
    lookup->done.store(true);
}

struct Dotted {
    explicit Dotted(uint32_t address) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    char text[16];
};

}  // namespace

// Queues one control packet; a result other than WS_FATAL does not mean that the bytes have left
// the machine, since they wait in the ring for a Flush. Callers that depend on delivery into the
// ring must check for WS_FATAL, as SendPendingToken does to keep its token pending.
WriteStatus ClientTunnelHandler::WriteControl(const TunnelPacketHeader* packet) {
    if (!m_tunnelWrite) return WS_FATAL;
    // A control packet goes whole into the shared ring or not at all.
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    // Refusing up front keeps the byte stream framed: half a packet in the ring would make the
    // server read the next packet's header from the wrong place. With a capacity of 1000 and 990
    // bytes waiting, a packet of 10 still fits and one of 11 is refused.
    if (ring->GetLength() + packet->Size() > ring->GetCapacity()) {
        ENGINE_LOG(kLogError, "Tunnel output full; control packet of type %d not sent", int(packet->Type()));
        return WS_FATAL;
    }
    return m_tunnelWrite->WritePacket(packet);
}

// Both fields are checked even when the first fails, so that a log shows every missing one.
// Callers that only probe the state pass false to keep the log quiet.
bool ClientTunnelHandler::CredentialsValid(bool log) {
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

// An authentication that is still undecided does not block the connect; only Auth_Failed does. The
// credentials are tested last, so their errors are logged only when the session itself is ready.
bool ClientTunnelHandler::SessionAllowsConnect() {
    return m_cfg.sessionLinked && m_cfg.session.connectionStatus == Conn_Success &&
           m_cfg.session.authStatus != Auth_Failed && CredentialsValid(true);
}

// Compares the most significant differing part only. Server 3.1.0 satisfies a demand for 3.0.500,
// because the minor numbers differ and decide before the builds are looked at. The version
// compared is the one HandleHelloAck settled on, which can be lower than the one the server
// reported.
bool ClientTunnelHandler::ServerAtLeast(uint32_t major, uint16_t minor, uint16_t build) {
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
void ClientTunnelHandler::ResetTunnel() {
    // RemoveCurrent acts on the list's own cursor, so Next can go on after it. The proxy must be
    // removed through the hooks before its channel leaves the list, since the channel is what
    // leads to it.
    int32_t deleted = 0;
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        if (m_hooks->GetProxyKind(c->proxy) == PK_CUP) continue;
        m_hooks->RemoveProxy(c->proxy);
        m_channels.RemoveCurrent();
        ++deleted;
    }
    if (deleted > 0) ENGINE_LOG(kLogInfo, "Deleted %d channels of the tunnel being reset", int(deleted));
    m_serverOpenedCount = 0;
    // The parser state and the output ring are shared and outlive the stream objects. Bytes left
    // over from the old connection would otherwise be joined to the new one's first packet, or go
    // out ahead of its Hello.
    TunnelReadStream::ResetParser();
    GetTunnelOutputRing()->Clear();
    m_tunnelSocket.Close();
    delete m_tunnelRead;
    delete m_tunnelWrite;
    delete m_tunnel;
    m_tunnelRead = nullptr;
    m_tunnelWrite = nullptr;
    m_tunnel = nullptr;
    m_tunnelHandle = INVALID_SOCKET;
    // Zero means that the handshake clock has not started; PreSelectHandshake sets it on its next
    // pass. The address list, m_nextTry and m_redirectCount are deliberately absent from this
    // reset: a reconnect continues the list, and redirects are counted across the connections of
    // one handshake.
    m_handshakeStart = 0;
    m_idleStage = 0;
    m_packets.Clear();
    m_lineSpeedRequested = false;
    m_attemptInProgress = false;
}

// Entry to a connection. In Solvane mode the session must be linked, connected, supplied with
// credentials, not yet marked as tried and not asked to close; the first condition that fails
// gives the refusal. Otherwise the old tunnel is torn down and an attempt or a name lookup begins,
// so the usual result is ST_Connecting and the PreSelect and PostSelect methods carry on from
// there.
uint32_t ClientTunnelHandler::EstablishTunnelConnection() {
    EngineState& engine = EngineState::Instance();
    engine.SetSettingsChanged(true);  // a PConf follows every connection

    if (m_cfg.solvaneMode) {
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
            // Logged once per run of refusals, as repeated calls would fill the log with the same
            // line. The flag is cleared as soon as the conditions are met, so a later refusal is
            // reported again.
            if (!m_loggedRefusal) ENGINE_LOG(kLogError, "%s", refusal);
            m_loggedRefusal = true;
            ResetTunnel();
            return ST_Disconnected;
        }
        m_loggedRefusal = false;
    }

    uint32_t previous = m_state;
    ResetTunnel();
    // After a lost connection the existing list is continued from m_nextTry, without a new lookup.
    // Since m_tryLimit is not raised, repeated reconnects use up the remaining tries and then end
    // in ConnectFailed.
    if (previous == ST_Reconnect && m_addressCount > 0) return StartNextAttempt();
    return BuildAddressList();
}

// A new list: the preferred address, then the host's addresses, looked up on a
// thread of their own unless the host is itself a dotted address.
uint32_t ClientTunnelHandler::BuildAddressList() {
    m_addressCount = 0;
    m_tryLimit = 0;
    m_nextTry = 0;
    m_preferredAmong = false;
    m_selectTimeout = m_cfg.connectTimeout;
    m_preferred = m_cfg.preferredAddress[0] ? inet_addr(m_cfg.preferredAddress) : 0;
    // inet_addr returns INADDR_NONE for text that is not an address. It is mapped to 0, which
    // stands for "no preferred address" here and for "skip this entry" in StartNextAttempt.
    if (m_preferred == INADDR_NONE) m_preferred = 0;
    if (!m_cfg.serverHost[0]) {
        ENGINE_LOG(kLogError, "Hostname of remote server was not specified");
        return ConnectFailed();
    }
    uint32_t dotted = inet_addr(m_cfg.serverHost);
    if (dotted != INADDR_NONE) {
        m_addresses[0] = dotted;
        m_addressCount = 1;
    } else {
        auto lookup = std::make_shared<AddressLookup>();
        memcpy(lookup->host, m_cfg.serverHost, sizeof lookup->host);
        try {
            // The lambda holds its own shared_ptr, so the record lives until the thread is
            // finished even if m_lookup has been replaced or destroyed by then. Detaching means
            // that nobody ever waits for a slow resolver.
            std::thread([lookup] { LookUp(lookup.get()); }).detach();
        } catch (...) {
            LookUp(lookup.get());  // no thread to be had: look up here
        }
        m_lookup = lookup;
        // No attempt is in progress yet. PreSelectConnecting picks up the result, shuffles the
        // list and starts the first attempt once the lookup is done.
        return ST_Connecting;
    }
    ShuffleAddresses();
    return StartNextAttempt();
}

// Orders the list at random; the preferred address, when among them, is tried
// first and its own entries are skipped.
void ClientTunnelHandler::ShuffleAddresses() {
    uint32_t preferredEntries = ShuffleServerAddresses(m_addresses, m_addressCount, m_preferred, rand);
    m_preferredAmong = preferredEntries > 0;
    m_tryLimit += preferredEntries;
    // Skipped entries use up tries, so their number is added to the limit. With four addresses,
    // one of them preferred, and connectRetries 0, the limit is 1 + 4 = 5: try 0 takes the
    // preferred address and tries 1 to 4 take indexes 1, 2, 3 and 0, one of which is the skipped
    // entry. Each server is thus tried once. A nonzero connectRetries replaces the address count
    // and may wrap round the list several times.
    m_tryLimit += m_cfg.connectRetries ? m_cfg.connectRetries : m_addressCount;
}

// Starts the next connect that can be started and returns without waiting for it. An address whose
// Connect fails at once is passed over in the same call. The list must not be empty, because the
// index is taken modulo m_addressCount; each caller makes sure of that. ConnectFailed is reached
// only when the tries are used up.
uint32_t ClientTunnelHandler::StartNextAttempt() {
    while (m_nextTry < m_tryLimit) {
        uint32_t address =
            (m_nextTry == 0 && m_preferredAmong) ? m_preferred : m_addresses[m_nextTry % m_addressCount];
        uint32_t attempt = m_nextTry++;
        if (address == 0) continue;  // skipped, and counted as an attempt
        GetServerInfo().serverAddress = address;
        PostStatus(TS_Connecting);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_cfg.serverPort);
        to.sin_addr.s_addr = address;
        m_tunnelSocket.Close();
        if (!m_tunnelSocket.Connect(&to, true, SOCK_STREAM, IPPROTO_TCP)) continue;
        // A wait of at least one second: a connect cannot be given no time at all.
        int64_t wait = m_selectTimeout > 0 ? m_selectTimeout : 1;
        ENGINE_LOG(kLogInfo, "select timeout for %d retry is %d", int(attempt), int(wait));
        m_attemptInProgress = true;
        m_attemptAddress = address;
        // The deadline is kept in milliseconds while the configured timeout is in seconds. It is
        // checked in PostSelectConnecting, so the loop can serve other sockets during the wait.
        m_attemptDeadlineMs = EngineClock::NowMilliseconds() + uint64_t(wait) * 1000;
        return ST_Connecting;
    }
    return ConnectFailed();
}

// Single exit for a connect that cannot succeed, used for a missing host, an empty lookup and
// exhausted tries alike. The server is marked as tried before the status goes out.
uint32_t ClientTunnelHandler::ConnectFailed() {
    m_attemptInProgress = false;
    m_tunnelSocket.Close();
    EngineState::Instance().SetCurrentServerTried(true);
    PostStatus(TS_NoServerAddress);
    ENGINE_LOG(kLogError, "Failed to establish tunnel connection");
    return ST_Error;
}

// Runs before the loop's select: takes over a finished lookup, then registers the connecting
// socket.
uint32_t ClientTunnelHandler::PreSelectConnecting() {
    if (m_lookup) {
        if (!m_lookup->done.load()) return ST_Connecting;  // polled again after a short sleep
        // Moving the pointer out clears m_lookup, so the result is consumed exactly once and the
        // next pass goes straight to the attempt.
        std::shared_ptr<AddressLookup> lookup = std::move(m_lookup);
        m_addressCount = lookup->count;
        memcpy(m_addresses, lookup->addresses, sizeof m_addresses);
        if (m_addressCount == 0) {
            ENGINE_LOG(kLogError, "DNS lookup failed, or there are were no entries");
            return ConnectFailed();
        }
        ShuffleAddresses();
        uint32_t next = StartNextAttempt();
        // On ST_Connecting the code falls through, so that the new socket is in the sets for this
        // very select and not only for the next.
        if (next != ST_Connecting) return next;
    }
    if (!m_attemptInProgress) return ConnectFailed();
    SOCKET h = m_tunnelSocket.GetHandle();
    // Winsock reports the end of a non-blocking connect through these two sets: writable for
    // success, exception for failure. Both are needed, or a refused connect would go unnoticed
    // until its deadline.
    m_writeUsed |= m_writeSet.Add(h);
    m_exceptUsed |= m_exceptSet.Add(h);
    uint64_t now = EngineClock::NowMilliseconds();
    uint64_t left = m_attemptDeadlineMs > now ? m_attemptDeadlineMs - now : 0;
    // Only ever shortens the wait, since other parts of the loop may need an earlier wake-up. With
    // 300 ms left and a wait of 1000 the select gets 300; once the deadline has passed it gets 0.
    m_selectWaitMs = uint32_t(left < m_selectWaitMs ? left : m_selectWaitMs);
    return ST_Connecting;
}

// Decides the current attempt after the select. The socket's result is looked at before the clock,
// so a connect that completes just as its time runs out still counts as a success.
uint32_t ClientTunnelHandler::PostSelectConnecting() {
    if (!m_attemptInProgress) return m_lookup ? ST_Connecting : ConnectFailed();
    SOCKET h = m_tunnelSocket.GetHandle();
    int error = 0;
    int length = sizeof error;
    bool failed = m_exceptSet.Has(h);
    if (m_writeSet.Has(h)) {
        // Writability alone is no proof of a connection; the pending socket error tells. Zero
        // means connected, and any other value is handled like an entry in the exception set.
        getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
        if (error == 0) return TunnelConnected();
        failed = true;
    }
    if (failed) {
        Dotted a(m_attemptAddress);
        ENGINE_LOG(kLogInfo, "Connection to %s:%u refused or failed", a.text, unsigned(m_cfg.serverPort));
        m_attemptInProgress = false;
        m_tunnelSocket.Close();
        return StartNextAttempt();
    }
    if (EngineClock::NowMilliseconds() >= m_attemptDeadlineMs) {
        // Each timeout gives the following attempts five seconds more, for slow links. A
        // connectTimeout of 10 leads to waits of 10, 15 and 20; one of 0 is taken as 1 and then
        // becomes 6. A refusal leaves the wait unchanged, and only BuildAddressList sets it back.
        m_selectTimeout = (m_selectTimeout > 0 ? m_selectTimeout : 1) + 5;
        ENGINE_LOG(kLogInfo, "establishtunnel connection: incrementing the timeout to %d as previous select timed out",
                   int(m_selectTimeout));
        m_attemptInProgress = false;
        m_tunnelSocket.Close();
        return StartNextAttempt();
    }
    return ST_Connecting;
}

// Builds the stream objects over the connected socket and queues the Hello, which goes out when
// PostSelectHandshake flushes. Each allocation depends on the one before, so a single test of the
// two tunnel streams covers every failure.
uint32_t ClientTunnelHandler::TunnelConnected() {
    m_attemptInProgress = false;
    ConnectionConfig notOwned{false};
    m_tunnel = new (std::nothrow) Connection(&m_tunnelSocket, &notOwned);
    ConnectionWriteStreamConfig ring{GetTunnelOutputRing(), 0, false};
    TunnelReadStreamConfig readConfig{kTunnelControlChannelId, true};
    TunnelWriteStreamConfig writeConfig{kTunnelControlChannelId, true};
    ConnectionReadStream* below = m_tunnel ? new (std::nothrow) ConnectionReadStream(m_tunnel) : nullptr;
    ConnectionWriteStream* out = m_tunnel ? new (std::nothrow) ConnectionWriteStream(m_tunnel, &ring) : nullptr;
    m_tunnelRead = below ? new (std::nothrow) TunnelReadStream(below, &readConfig) : nullptr;
    m_tunnelWrite = out ? new (std::nothrow) TunnelWriteStream(out, &writeConfig) : nullptr;
    if (!m_tunnelRead || !m_tunnelWrite) {
        // A lower stream is deleted here only when no tunnel stream was built on top of it.
        // Otherwise it is left to that tunnel stream, which ResetTunnel deletes; deleting it here
        // too would free it twice.
        if (!m_tunnelRead) delete below;
        if (!m_tunnelWrite) delete out;
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory for the tunnel streams");
        ResetTunnel();
        return ConnectFailed();
    }
    m_tunnelHandle = m_tunnelSocket.GetHandle();

    int32_t userLength = int32_t(strlen(m_cfg.userName));
    int32_t passwordLength = int32_t(strlen(m_cfg.password));
    HelloPacket hello(kTunnelProtocolMajor, kTunnelProtocolMinor, kTunnelProtocolBuild, 1, m_cfg.userName,
                      userLength, m_cfg.password, passwordLength, m_redirectCount);
    WriteControl(&hello.header);
    ENGINE_LOG(kLogInfo, "Sent Hello: version %u.%u.%u, user %s, redirects %u", unsigned(kTunnelProtocolMajor),
               unsigned(kTunnelProtocolMinor), unsigned(kTunnelProtocolBuild), m_cfg.userName,
               unsigned(m_redirectCount));
    // The Hello already carries the user name and password, so no separate token is owed.
    // HandleAuthStatusEvent clears the flag when new credentials arrive.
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

    DWLCore_SetConnectRequested(true);
    GetServerInfo().serverAddress = m_attemptAddress;
    PostStatus(TS_Connected);
    m_handshakeStart = 0;
    return ST_Handshake;
}

// The clock starts on the first pass after the connect. With a timeout of 30 and a start at 1000,
// the handshake is given up at 1031, as the comparison is strict. A timeout of 0 waits without
// limit.
uint32_t ClientTunnelHandler::PreSelectHandshake() {
    if (m_handshakeStart == 0) m_handshakeStart = m_now;
    if (m_cfg.handshakeTimeout > 0 && m_now - m_handshakeStart > m_cfg.handshakeTimeout) {
        ENGINE_LOG(kLogError, "No HelloAck within %d seconds", int(m_cfg.handshakeTimeout));
        PostStatus(TS_HandshakeTimeout);
        ResetTunnel();
        return ST_Error;
    }
    if (m_tunnelHandle != INVALID_SOCKET) {
        m_readUsed |= m_readSet.Add(m_tunnelHandle);
        // Write interest is registered only while there is output. An idle connected socket is
        // nearly always writable, and select would return at once each time and keep the loop
        // spinning.
        if (m_tunnelWrite && !m_tunnelWrite->IsEmpty()) m_writeUsed |= m_writeSet.Add(m_tunnelHandle);
    }
    return ST_Handshake;
}

// Reads before it writes, because a packet just read can end the handshake or change the state;
// then the write side is left alone. An error tears the tunnel down here.
uint32_t ClientTunnelHandler::PostSelectHandshake() {
    uint32_t state = ST_Handshake;
    if (m_readSet.Has(m_tunnelHandle)) state = HandleTunnelReadEvent(state);
    if (state == ST_Error) {
        ResetTunnel();
        return state;
    }
    if (state != ST_Handshake) return state;
    if (m_tunnelWrite && m_writeSet.Has(m_tunnelHandle) && m_tunnelWrite->IsOpen()) {
        int32_t sent = m_tunnelWrite->Flush();
        if (sent > 0) ByteStatistics::GetInstance()->AddBytesToServer(uint32_t(sent));
    }
    if (!m_tunnelWrite || !m_tunnelWrite->IsOpen()) {
        // The preferred address is dropped after the server closed the tunnel, so that a list
        // built later does not begin with it.
        EngineState::Instance().SetPreferredAddress(nullptr);
        return ST_Reconnect;
    }
    return ST_Handshake;
}

// Takes the server's texts and version before looking at the result, so the client gets them even
// when the connection is refused. Returns true only if the handshake may go on; a minor version
// mismatch is reported but accepted.
bool ClientTunnelHandler::HandleHelloAck(const char* packet) {
    HelloAckPacket ack(packet);
    ServerMessageBox& info = GetServerInfo();
    const char* text;
    int32_t length;
    if (ack.GetText(0, &text, &length) && length > 0 && info.SetServerText1(text, length))
        PostStatus(TS_ServerText1);
    if (ack.GetText(1, &text, &length) && length > 0 && info.SetServerText2(text, length))
        PostStatus(TS_ServerText2);
    if (ack.GetText(2, &text, &length) && length > 0 && !info.Parse(text, length))
        ENGINE_LOG(kLogError, "Server sent a message box that could not be read");
    if (ack.GetText(3, &text, &length) && length > 0) {
        // The packet gives text with a length, so a terminated copy is made for the URL check. A
        // null copy fails the test and the URL is ignored.
        ScratchString url(text, uint32_t(length));
        if (url.c_str() && IsWebUrl(url.c_str())) {
            info.SetUpdateUrl(text, length);
            ENGINE_LOG(kLogInfo, "Server sent the update server URL: %s", url.c_str());
            PostStatus(TS_UpdateUrl);
        } else {
            ENGINE_LOG(kLogError, "Server sent an update server URL that is not http or https; ignored");
        }
    }
    // Any HelloAck ends the chain of redirects, whether it accepts or refuses.
    m_redirectCount = 0;

    uint32_t major;
    uint16_t minor, build;
    if (ack.ConstantMatches()) {
        ack.GetSecondVersion(&major, &minor, &build);
        m_serverMajor = major, m_serverMinor = minor, m_serverBuild = build;
    } else {
        // A server without the constant is taken for 3.0.0 in every decision.
        ack.GetFirstVersion(&major, &minor, &build);
        // Decisions and display part ways here. A server reporting 5.1.0 without the constant is
        // shown as 5.1.0 through info, while ServerAtLeast(5, 0, 0) is false for it.
        m_serverMajor = 3, m_serverMinor = 0, m_serverBuild = 0;
        ENGINE_LOG(kLogProtocol, "HelloAck without the handshake constant: server %u.%u.%u treated as 3.0.0", unsigned(major),
                   unsigned(minor), unsigned(build));
    }
    ServerFeatureFlags::SetFromServerVersion(m_serverMajor, m_serverMinor);
    ContentLibrary::Reinitialize();
    info.serverMajor = major;
    info.serverMinor = minor;
    info.serverBuild = build;

    uint32_t result = ack.Result();
    if (result == HAR_Accepted || result == HAR_MinorVersionMismatch) {
        if (result == HAR_Accepted) {
            PostStatus(TS_Authenticated);
        } else {
            ENGINE_LOG(kLogProtocol, "Server indicates a minor version mismatch");
            PostStatus(TS_MinorVersion);
        }
        DWLCore_SetV5SettingsPending(true);
        if (m_cfg.lineSpeedTestSize != 0) {
            LineSpeedRequestPacket request(m_cfg.lineSpeedTestSize);
            WriteControl(&request.header);
            // The clock starts when the request is queued, so the measured time includes the way
            // there as well as the reply.
            m_lineSpeed.Start();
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
    EngineState::Instance().SetCurrentServerTried(true);
    return false;
}

// Accepts one reply per request. ResetTunnel clears the flag too, so a request made on an earlier
// connection cannot be answered on a new one.
void ClientTunnelHandler::HandleLineSpeed(const char* packet) {
    if (!m_lineSpeedRequested) {
        ENGINE_LOG(kLogProtocol, "LineSpeed packet nobody asked for; ignored");
        return;
    }
    m_lineSpeedRequested = false;
    m_lineSpeed.Stop();
    double elapsed = m_lineSpeed.GetElapsed();
    // Keeps a reply that arrives within the clock's resolution from causing a division by zero.
    if (elapsed < 0.001) elapsed = 0.001;
    double speed = double(reinterpret_cast<const TunnelPacketHeader*>(packet)->PayloadLength()) / elapsed;
    ENGINE_LOG(kLogTrace, "Line speed test determined line speed of %f bps", speed);
    // A payload of 50000 in an elapsed time of 2 gives 25000, which is slow against a threshold of
    // 30000. A threshold of 0 reports slow whatever the speed.
    PostStatus(m_cfg.lineSpeedThreshold == 0 || speed < double(m_cfg.lineSpeedThreshold) ? TS_LineSlow : TS_LineFast);
}

// The count is raised before the test, so exactly kMaxRedirects redirects are followed and the
// next one is refused, which stops servers that point at each other. The count also travels in the
// next Hello. An accepted redirect closes the write stream and leaves its target as the preferred
// address.
uint32_t ClientTunnelHandler::HandleRedirect(const char* packet) {
    ++m_redirectCount;
    Dotted a(RedirectAddress(packet));
    if (m_redirectCount > kMaxRedirects) {
        ENGINE_LOG(kLogError, "Redirect %u to %s refused: more than %u redirects in one handshake", unsigned(m_redirectCount),
                   a.text, unsigned(kMaxRedirects));
        PostStatus(TS_Unrecognised);
        m_redirectCount = 0;
        return ST_Error;
    }
    ENGINE_LOG(kLogInfo, "Server redirects the tunnel to %s (redirect %u)", a.text, unsigned(m_redirectCount));
    if (m_tunnelWrite && m_tunnelWrite->IsOpen()) m_tunnelWrite->Close(0);
    EngineState::Instance().SetPreferredAddress(a.text);
    return ST_Redirect;
}

// Marks the token as pending at once if fresh, confirmed credentials are at hand. Otherwise
// m_serverAskedToken remembers the request until HandleAuthStatusEvent sees a success. After a
// Hello m_tokenSent is true, so the credentials the server already has are not simply sent again.
bool ClientTunnelHandler::HandleServerUpdateToken() {
    if (!m_tunnelWrite) {
        ENGINE_LOG(kLogError, "ERROR: m_pTunnelWS should not be NULL");
        return false;
    }
    m_serverAskedToken = true;
    if (!m_tokenSent && CredentialsValid(false) && m_cfg.session.authStatus == Auth_Success) {
        m_tokenPending = true;
        m_serverAskedToken = false;
    }
    PostStatus(TS_TokenRequest);
    return true;
}

uint32_t ClientTunnelHandler::HandleAuthStatusEvent(uint32_t state) {
    const SolvaneParameters& s = m_cfg.session;
    if (s.authStatus == Auth_Success) {
        if (!CredentialsValid(true)) {
            ENGINE_LOG(kLogError, "Accel Client indicated AuthSuccess, but set invalid credentials");
            PostStatus(TS_AuthFailed);
            EngineState::Instance().SetAuthStatus(Auth_Failed);
            // The status is turned into a failure and the event queued again, so that closing the
            // tunnel is left to the Auth_Failed branch below.
            EngineState::Instance().QueueEvent(PE_AuthStatus);
        } else if (s.connectionStatus == Conn_Success) {
            // New credentials count as unsent, and the server may be tried again. The token
            // becomes pending only if the server has asked for it.
            m_tokenSent = false;
            EngineState::Instance().SetCurrentServerTried(false);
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
            // Flushed at once because ResetTunnel clears the output ring; without this the server
            // would never learn the reason for the close.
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

// Does nothing unless a token is owed. Each failure returns with m_tokenPending still set, so a
// later call tries again, for example when the ring was full.
void ClientTunnelHandler::SendPendingToken() {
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

// Returns true where the tunnel is kept and false where it is to end. The reason is read once at
// the top, and the packet is not touched again after a restart has deleted the read stream.
bool ClientTunnelHandler::HandleCloseTunnel(const char* packet) {
    switch (TunnelPacketU32(packet)) {
    case CTR_UpstreamNotResponding:
        ENGINE_LOG(kLogInfo, "Sx closed tunnel because upstream proxy not responding.");
        PostStatus(TS_UpstreamNotResponding);
        return false;
    case CTR_ConcurrentUserLimit:
        ENGINE_LOG(kLogInfo, "Sx closed tunnel because the concurrent user limit was exceeded.");
        if (m_cfg.solvaneMode) {
            RestartStateMachine();
            EngineState::Instance().SetCloseTunnel(true);
        }
        PostStatus(TS_UserLimit);
        return false;
    case CTR_IdlePeriodExceeded:
        for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
            // One live connection is enough to contradict the idle close: a ping is queued and the
            // tunnel stays. Only when none is alive is the connect request withdrawn, so that the
            // client does not reconnect by itself.
            if (c->proxy->CheckAlive()) {
                ENGINE_LOG(kLogInfo, "Sx closed tunnel because the maximum idle period was exceeded and no active "
                              "connection was detected.");
                TunnelPacketHeader ping = PingPacket();
                WriteControl(&ping);
                return true;
            }
        }
        m_hooks->Clear();
        // The request is held in two places, the handler's configuration and DWLCore, and both are
        // cleared so that they agree.
        m_cfg.connectRequested = false;
        DWLCore_SetConnectRequested(false);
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
uint32_t ClientTunnelHandler::RestartStateMachine() {
    ENGINE_LOG(kLogTrace, "DEBUG: Restarting the CTH State Machine");
    KillProxies();
    ResetTunnel();
    return ST_Disconnected;
}
