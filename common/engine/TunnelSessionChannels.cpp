// Channels of the tunnel: accepting local connections, one proxy per channel
// through the port's proxy factory, registering each channel's sockets by its
// kind, the channels' events, throttling and reaping, and the tunnel's packets
// other than the handshake (Close, XOn, XOff, server-opened channels, URL, PConf,
// PConfAck, V5 settings).
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/TunnelSession.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/codec/DeflateStreams.h"

namespace {


// Only PFK_POP3 is told apart, and every other value reads as "SMTP", so this is good only for the
// two mail kinds.
const char* KindName(int32_t kind) { return kind == PFK_POP3 ? "POP3" : "SMTP"; }

// Reads the value byte by byte as it lies in memory, so the result is the same on either byte
// order. Bytes 0x1F 0x90 give 31 * 256 + 144 = 8080.
uint16_t NetworkToHost16(uint16_t v) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
    return uint16_t((b[0] << 8) | b[1]);
}

// 127.0.0.1 as it lies in memory (network order).
uint32_t LoopbackAddress() {
    const unsigned char bytes[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, bytes, sizeof address);
    return address;
}

void CountFromServer(int32_t bytes) {
    // A zero or failed read must not reach the cast: -1 as uint32_t would add 4294967295 bytes to
    // the statistics.
    if (bytes > 0)
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) stats->AddBytesFromServer(uint32_t(bytes));
}

}  // namespace

// ---- channel table --------------------------------------------------------------

int32_t TunnelSession::KindOf(Proxy* proxy) { return m_hooks->GetProxyKind(proxy); }

// The next id is checked again when it is taken: the server may have opened a
// channel with it since.
uint32_t TunnelSession::FreeChannelId() {
    while (m_channels.Find(m_nextChannelId)) AdvanceChannelId();
    // The id is only looked up, not used up: until AdvanceChannelId runs, a second call may give
    // the same one. The loop relies on the table never holding every id in the range.
    return m_nextChannelId;
}

// Wraps back to 100 before reaching kTunnelControlChannelId, so a local channel never gets the
// control channel's id. After a wrap older channels may still hold ids, which is why FreeChannelId
// searches.
void TunnelSession::AdvanceChannelId() {
    if (++m_nextChannelId >= kTunnelControlChannelId) m_nextChannelId = 100;
}

// Finds and uses up an id in one step. The id is spent even if the caller then fails to create its
// proxy, which merely leaves a gap in the numbering.
uint32_t TunnelSession::NextChannelId() {
    uint32_t id = FreeChannelId();
    AdvanceChannelId();
    return id;
}

// Every caller takes an id no channel holds (FreeChannelId; a server's open is checked
// when it arrives), so the table never replaces a live channel. Were that broken, the
// table would drop the live channel with its proxy and socket: the check below says so
// in the log and drops the new proxy instead. No test reaches it: the test world
// refuses a second live proxy for one id before a caller gets here.
bool TunnelSession::AddChannel(uint32_t id, Proxy* proxy, bool serverOpened) {
    // The proxy changes hands here whatever the result. After false it is no longer the caller's,
    // so callers must not use or delete it again.
    if (m_channels.Find(id)) {
        ENGINE_LOG(kLogError, "ERROR: channel %u taken while it is open", unsigned(id));
        m_port->DeleteProxy(proxy);
        return false;
    }
    TunnelChannel* channel = new (std::nothrow) TunnelChannel(id, proxy, serverOpened, m_port);
    if (!channel) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to add channel %u", unsigned(id));
        m_port->DeleteProxy(proxy);
        return false;
    }
    m_channels.Put(id, channel);
    // The only check that the insertion worked is to look the channel up again. If it is not
    // there, nothing else refers to the new object, so it is deleted here.
    if (m_channels.Find(id) != channel) {
        delete channel;
        return false;
    }
    // Counted only once the channel is in the table. ReapChannels takes it off again by the same
    // flag and KillProxies sets the count to zero, which keeps the limit in
    // HandleServerOpenedChannel true.
    if (serverOpened) ++m_serverOpenedCount;
    return true;
}

// New channels are accepted only while the select sets can hold their sockets
// and the open-rate window allows.
bool TunnelSession::AcceptAllowed() {
    // This only looks at the rate window, while OpenRateAllows does the counting. With a limit of
    // 20 and a period of 10, a count of 21 refuses until more than 10 time units have passed since
    // the window began.
    if (m_cfg.openRateLimit != 0 && m_cfg.openRatePeriod > 0 && m_openCount > m_cfg.openRateLimit &&
        m_now - m_openWindowStart <= m_cfg.openRatePeriod)
        return false;
    if (m_channels.Count() < kMaxChannels) {
        m_loggedSetFull = false;
        return true;
    }
    // Logged once per full spell. The flag is cleared as soon as there is room again, so a full
    // table does not write a line on each pass.
    if (!m_loggedSetFull) ENGINE_LOG(kLogError, "%d channels open: new connections wait", int(m_channels.Count()));
    m_loggedSetFull = true;
    return false;
}

// Each call counts as one opening, so call it once per decision. With a limit of 3 and a period of
// 10, three calls pass, and a fourth at window age 4 is refused yet still counted. The first call
// after age 10 sets the count to 0, starts a new window and passes. The window restarts only on a
// call that goes over the limit.
bool TunnelSession::OpenRateAllows() {
    // Zero means no window has begun. The start is set even when no limit is configured, so a
    // later comparison never measures from time zero.
    if (m_openWindowStart == 0) m_openWindowStart = m_now;
    if (m_cfg.openRateLimit == 0 || m_cfg.openRatePeriod <= 0) return true;
    ++m_openCount;
    if (m_openCount <= m_cfg.openRateLimit) return true;
    if (m_now - m_openWindowStart > m_cfg.openRatePeriod) {
        m_openCount = 0;
        m_openWindowStart = m_now;
        return true;
    }
    ENGINE_LOG(kLogError, "Open rate exceeds limit for user: [LimitPeriod=%ld] [Limit=%lu] [CurrentPeriod=%ld] [Current=%lu]",
               long(m_cfg.openRatePeriod), (unsigned long)m_cfg.openRateLimit, long(m_now - m_openWindowStart),
               (unsigned long)m_openCount);
    return false;
}

// ---- before select -----------------------------------------------------------------

void TunnelSession::RegisterChannels() {
    // Fills m_readSet and m_writeSet with the sockets each proxy wants watched. HandleChannel
    // tests the same sets after the select, so a socket left out here is not seen as ready there.
    // The walk's position lives in the table itself, so nothing called inside may begin another
    // walk of m_channels.
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        Proxy* p = c->proxy;
        int32_t kind = KindOf(p);
        // A PK_RCP channel is treated as a regular one throughout. ChannelWork makes the same
        // substitution, and the two must agree or a channel would be watched by one set of rules
        // and handled by another.
        if (kind == PK_RCP) kind = PK_Regular;
        uint32_t id = m_channels.CurrentKey();
        SessionHandle client = m_port->ClientHandle(p);
        SessionHandle server = m_port->ServerHandle(p);
        bool wantClientRead = false, wantClientWrite = false, wantServerRead = false, wantServerWrite = false;
        switch (kind) {
        case PK_Regular:
            wantClientRead = m_port->Query(p, PQ_WantClientRead);
            wantServerRead = m_port->Query(p, PQ_WantServerRead);
            wantClientWrite = m_port->Query(p, PQ_WantClientWrite);
            wantServerWrite = m_port->Query(p, PQ_WantServerWrite);
            break;
        case PK_SPP:
            wantServerRead = m_port->Query(p, PQ_WantServerRead);
            break;
        // These kinds are driven from the server side only, so no client handle is watched. For
        // PK_CPP the client socket has already been closed by PrefetchManagement.
        case PK_CPP:
        case PK_OOP:
            wantServerRead = m_port->Query(p, PQ_WantServerRead);
            wantServerWrite = m_port->Query(p, PQ_WantServerWrite);
            break;
        case PK_CUP:
            wantClientRead = m_port->Query(p, PQ_WantClientRead);
            // Writing is asked for only when the prefetch is complete. Before that there is
            // nothing to send, and a writable socket would wake the select again and again.
            wantClientWrite = m_hooks->PrefetchCompleted(p);
            break;
        default:  // a PUP waits for its prefetch
            break;
        }
        if (wantClientRead) {
            if (client == kNoHandle)
                ENGINE_LOG(kLogTrace, "DEBUG: WCR clientFD < 0  for Channel:%d", int(id));
            else
                m_readSet.Add(client);
        }
        if (wantClientWrite) {
            if (client == kNoHandle)
                ENGINE_LOG(kLogTrace, "DEBUG: WCW clientFD < 0  for Channel:%d", int(id));
            else
                m_writeSet.Add(client);
        }
        if (wantServerRead && server != kNoHandle) m_readSet.Add(server);
        if (wantServerWrite && server != kNoHandle) m_writeSet.Add(server);
        // The first channel found waiting for a response starts the idle clock. Stage 0 is
        // required, so further waiting channels, or the same one on a later pass, do not move
        // m_waitingSince forward.
        if (m_idleStage == 0 && m_port->Query(p, PQ_IsAwaitingResponse)) {
            m_idleStage = 1;
            m_waitingSince = m_now;
        }
    }
}

// ---- accepting -----------------------------------------------------------------------

void TunnelSession::AcceptConnected() {
    bool http = Ready(SL_HTTP);
    bool pop3 = Ready(SL_POP3);
    bool smtp = Ready(SL_SMTP);
    // One call covers the whole pass, even if several listeners are ready. A refusal accepts
    // nothing, and the connections stay waiting at their listeners.
    if ((http || pop3 || smtp) && !OpenRateAllows()) return;

    Socket* browser = nullptr;
    if (http) {
        browser = m_port->Accept(SL_HTTP);
        if (!browser) ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new HTTP socket");
    } else if (m_pendingCount > 0 && AcceptAllowed()) {
        browser = PopPending();
        ENGINE_LOG(kLogTrace, "DEBUG: Using a Pending Socket accepted before Connection Establishment");
    }
    if (browser) OpenBrowserChannel(browser);
    // A browser opens many connections at once. Taking one per pass would leave the
    // last of 70 waiting 70 passes, each seconds long while the tunnel is busy.
    for (int32_t taken = 1; http && browser && taken < kMaxAcceptsPerPass; ++taken) {
        // The order matters because OpenRateAllows counts an opening. It is asked last, once a
        // connection is known to wait and the table has room, so passes that accept nothing do not
        // use up the limit.
        if (!m_port->HasWaitingConnection(SL_HTTP) || !AcceptAllowed() || !OpenRateAllows()) break;
        browser = m_port->Accept(SL_HTTP);
        if (browser) OpenBrowserChannel(browser);
    }
    if (pop3) AcceptMail(SL_POP3, PFK_POP3);
    if (smtp) AcceptMail(SL_SMTP, PFK_SMTP);
}

void TunnelSession::OpenBrowserChannel(Socket* browser) {
    // Released before anything that can fail, so a connection whose proxy cannot be made does not
    // keep the semaphore.
    m_port->ReleaseSemaphore(SEM_ListeningPort);
    uint32_t id = NextChannelId();
    Proxy* proxy = m_port->CreateProxy(PFK_HTTP, id, browser, 0, 0);
    if (proxy) {
        ENGINE_LOG(kLogTrace, "Read event on HTTP socket");
        AddChannel(id, proxy, false);
    }
}

// One mail connection at a time can wait for its destination, POP3 and SMTP together, because
// m_mail has a single slot. A second one is accepted only to be logged and closed.
void TunnelSession::AcceptMail(SessionListener listener, int32_t kind) {
    Socket* s = m_port->Accept(listener);
    if (!s) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new %s socket", KindName(kind));
        return;
    }
    if (m_mail.kind == PFK_None) {
        m_mail.kind = kind;
        m_mail.socket = s;
        m_mail.acceptedAt = m_now;
        // A zero address or port means that no destination has arrived, and HandlePendingMail
        // opens the channel only when both are set.
        m_mail.address = 0;
        m_mail.port = 0;
        return;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    m_port->GetPeer(s, &address, &port);
    DottedAddress peer(address);
    ENGINE_LOG(kLogError, "Received a second %s Socket from %s:%hu before connecting the first", KindName(kind), peer.text,
               NetworkToHost16(port));
    m_port->DeleteSocket(s);
}

// The destination of an intercepted mail connection arrives as thread message 0x4C8,
// naming the connection by its source port. The interceptor posts it right after its
// connect, which often comes before this thread has accepted that connection, so the
// queue is read only while a connection waits: until then the message waits there. One
// naming another connection is dropped, so no message ever steers a later connection.
void TunnelSession::HandlePendingMail() {
    if (m_mail.kind == PFK_None) return;
    uint32_t address;
    uintptr_t wParam;
    // Empties the whole queue before deciding anything. If several messages fit the waiting
    // connection, the last usable one wins.
    while (m_port->NextMailDestination(&address, &wParam)) {
        uint16_t port = NetworkToHost16(MailDestinationPort(wParam));
        // Kept in network order, unlike the destination port above, because GetPeer gives the
        // peer's port in that order too. Converting just one of them would make every comparison
        // fail on a little-endian machine.
        uint16_t source = MailSourcePort(wParam);
        uint32_t peerAddress = 0;
        uint16_t peerPort = 0;
        if (m_mail.socket) m_port->GetPeer(m_mail.socket, &peerAddress, &peerPort);
        if (!m_mail.socket || source != peerPort) {
            ENGINE_LOG(kLogError, "Dropping a mail destination for a connection from port %hu: not the waiting connection",
                       NetworkToHost16(source));
            continue;
        }
        // A loopback destination or a zero port is passed over without ending the wait, so the
        // connection can still get a usable destination until the time runs out.
        if (address != LoopbackAddress() && port != 0) {
            m_mail.address = address;
            m_mail.port = port;
        }
    }
    bool done = false;
    // Tested before the timeout, so a destination read in this very pass is still used even if the
    // wait has just run out.
    if (m_mail.socket && m_mail.address && m_mail.port) {
        uint32_t id = NextChannelId();
        Proxy* proxy = m_port->CreateProxy(m_mail.kind, id, m_mail.socket, m_mail.address, m_mail.port);
        m_mail.socket = nullptr;  // the factory owns it now
        if (proxy) AddChannel(id, proxy, false);
        done = true;
    } else if (m_now - m_mail.acceptedAt > int64_t(kMailDestinationWait)) {
        ENGINE_LOG(kLogError, "No destination arrived for the %s connection; closing it", KindName(m_mail.kind));
        m_port->DeleteSocket(m_mail.socket);
        m_mail.socket = nullptr;
        done = true;
    }
    // Both endings meet here: clearing m_mail lets AcceptMail take the next connection, and the
    // semaphore is released once for each connection that waited.
    if (done) {
        m_mail = PendingMail();
        m_port->ReleaseSemaphore(SEM_EmailLSP);
    }
}

// ---- after select -----------------------------------------------------------------

void TunnelSession::ChannelWork() {
    // Serves light prefetch channels first and everything else after, so that heavy ones do not
    // crowd the tunnel. A PK_CPP or PK_SPP channel at one and a half times the average server
    // bytes or more is throttled. With counts of 100, 200 and 900 the average is 400 and the
    // threshold 600: the first two run at once, while the third is throttled and runs later.
    int32_t count = m_channels.Count();
    if (count > 0) {
        int64_t sum = 0;
        for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) sum += m_port->ServerByteCount(c->proxy);
        int64_t average = sum / count;
        int64_t threshold = average + average / 2;
        m_port->SetProxyTimeBase(m_now);

        // Each channel is put here at most once, so count entries are enough. If either allocation
        // fails, the channels are handled during the walk instead, and only the order is lost.
        TunnelChannel** later = new (std::nothrow) TunnelChannel*[size_t(count)];
        int32_t* laterKinds = new (std::nothrow) int32_t[size_t(count)];
        int32_t n = 0;
        // The handlers run inside this walk, so they must not walk m_channels themselves: First
        // and Next share one position.
        for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
            int32_t kind = KindOf(c->proxy);
            if (kind == PK_RCP) kind = PK_Regular;
            // With a threshold of 0, when no noticeable traffic has been counted, nothing is
            // compared or throttled and all channels go to the second round.
            if ((kind == PK_CPP || kind == PK_SPP) && threshold > 0) {
                int32_t bytes = m_port->ServerByteCount(c->proxy);
                if (bytes < threshold) {
                    // A channel that has fallen back under the threshold is released before it is
                    // handled, so it can already read in this pass.
                    if (m_port->Query(c->proxy, PQ_IsThrottled)) m_port->Act(c->proxy, PA_UnthrottleServerSide);
                    HandleChannel(c, kind);
                    continue;
                }
                if (!m_port->Query(c->proxy, PQ_IsThrottled)) m_port->Act(c->proxy, PA_ThrottleServerSide);
            }
            if (later && laterKinds) {
                later[n] = c;
                laterKinds[n++] = kind;
            } else {
                HandleChannel(c, kind);
            }
        }
        for (int32_t i = 0; i < n; ++i) HandleChannel(later[i], laterKinds[i]);
        delete[] later;
        delete[] laterKinds;
    }
    // Must come after the second round: reaping deletes channels, and the later array holds plain
    // pointers to them.
    ReapChannels();
}

// Moves one channel's data in a fixed order: from the client, to the client, from the server, to
// the server. The kind comes from the caller, with PK_RCP already turned into PK_Regular, and is
// not read again except where a handler may have changed it.
void TunnelSession::HandleChannel(TunnelChannel* channel, int32_t kind) {
    Proxy* p = channel->proxy;
    SessionHandle client = m_port->ClientHandle(p);
    m_currentChannelId = int32_t(channel->id);
    if (kind == PK_PUP) {
        if (m_hooks->PrefetchCompleted(p)) m_port->Act(p, PA_HandleClientWrite);
        return;
    }
    bool clientReadable = client != kNoHandle && m_readSet.Has(client);
    bool regularLike = kind == PK_Regular || kind == PK_CUP;
    // A PK_CPP channel has no client to read, so this step runs without a handle until the proxy
    // has its URL information. PK_OOP takes it on every pass. Regular and PK_CUP channels need a
    // real socket that is readable or data already held in the proxy, which the select would not
    // report.
    if ((kind == PK_CPP && !m_hooks->HasURLInfo(p)) || kind == PK_OOP ||
        (regularLike && client != kNoHandle && (m_port->Query(p, PQ_HasPendingClientData) || clientReadable))) {
        m_port->Act(p, PA_HandleClientRead);
        // The client read can turn a regular proxy into a PK_PUP, so the kind is asked for afresh.
        // Going on with the old one would write to the client before the prefetch is done.
        if (kind == PK_Regular && KindOf(p) == PK_PUP) return;  // waits for its prefetch now
    }
    bool clientWritable = client != kNoHandle && m_writeSet.Has(client);
    // Regular and PK_OOP proxies are asked whether they want to write, without looking at the
    // write set. Only PK_CUP waits for the select to report its client as writable.
    if (kind == PK_CPP || ((kind == PK_Regular || kind == PK_OOP) && m_port->Query(p, PQ_WantClientWrite)) ||
        (kind == PK_CUP && clientWritable))
        m_port->Act(p, PA_HandleClientWrite);
    if (kind != PK_CUP && m_port->Query(p, PQ_HasPendingServerData)) m_port->Act(p, PA_HandleServerRead);
    // Fetched only now because the actions above may have opened or closed the server connection.
    // A handle taken at the top could be stale.
    SessionHandle server = m_port->ServerHandle(p);
    if ((kind == PK_Regular || kind == PK_OOP || kind == PK_CPP) && m_port->Query(p, PQ_WantServerWrite) &&
        server != kNoHandle && m_writeSet.Has(server)) {
        PostStatus(TS_Activity);
        m_port->Act(p, PA_HandleServerWrite);
    }
}

void TunnelSession::ReapChannels() {
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        if (m_port->Query(c->proxy, PQ_CheckAlive)) continue;
        int32_t kind = KindOf(c->proxy);
        uint32_t id = m_channels.CurrentKey();
        // A finished PK_CUP channel stays in the table until the hooks let it go, and is tried
        // again on the next pass.
        if (kind == PK_CUP && !m_hooks->MayReapCUP(c->proxy)) {
            ENGINE_LOG(kLogTrace, "Delaying reaping ProxyType:%d with CID: %d", int(kind), int(id));
            continue;
        }
        ENGINE_LOG(kLogTrace, "Reaping proxy with CID:%d, Type:%d ", int(id), int(kind));
        // The hooks must forget the proxy while it still exists, since RemoveCurrent below drops
        // the channel that holds it. The id and kind were read earlier for the same reason.
        m_hooks->RemoveProxy(c->proxy);
        if (c->serverOpened) --m_serverOpenedCount;
        m_channels.RemoveCurrent();
    }
}

// Ends everything that depends on the current tunnel. The hooks hear of each proxy before the
// table is emptied, and their own Clear comes after that.
void TunnelSession::KillProxies() {
    m_hooks->ClearOfflineRecords();
    DeletePending();
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        ENGINE_LOG(kLogTrace, "Killing Proxy with ID: %d", int(m_channels.CurrentKey()));
        m_hooks->RemoveProxy(c->proxy);
    }
    m_channels.RemoveAll();
    m_serverOpenedCount = 0;
    ENGINE_LOG(kLogTrace, "ClientTunnelHandler::killProxies() - Calling Clear()");
    m_hooks->Clear();
    m_currentChannelId = -1;
    // No prefetch channel may be created until a PConfAck sets a new allowance. The settings are
    // also marked as changed again, the same port flag that PrefetchManagement clears when it
    // deals with them.
    m_port->SetAllowedCPPs(0);
    m_port->SetSettingsChanged(true);
}

// ---- the tunnel's packets -------------------------------------------------------------

uint32_t TunnelSession::HandleTunnelReadEvent(uint32_t state) {
    // The stream's parse state decides each round: in a data state the payload goes to its
    // channel, otherwise packet headers are read. Handlers may reset the tunnel, so m_tunnelRead
    // is tested again before each round.
    PostStatus(TS_Activity);
    uint32_t entered = state;
    // Headers and channel data alternate; a few rounds per event keep a busy tunnel
    // moving without starving the other sockets.
    for (int round = 0; round < 64 && m_tunnelRead; ++round) {
        bool progress = false;
        int32_t parse = TunnelReadStream::GetParseState();
        if (parse == TunnelReadStream::PS_Data || parse == TunnelReadStream::PS_CDSData) {
            DispatchChannelData();
            // For data, progress means the parse state has moved on, so headers can follow. An
            // unchanged state means the rest of the payload has not come in yet, and another round
            // would only spin.
            progress = TunnelReadStream::GetParseState() != parse || m_tunnelRead == nullptr;
            if (!progress) break;
        } else {
            state = ProcessPacketHeaders(state, &progress);
            // A change of state stops the loop, so the caller can act on the new state before more
            // packets are taken.
            if (state != entered || !progress) break;
        }
    }
    // Tears down only when a connected tunnel has just been disconnected. If m_tunnelRead is
    // already null, a handler has done the reset and it is not repeated.
    if (entered == ST_Connected && state == ST_Disconnected && m_tunnelRead) {
        KillProxies();
        ResetTunnel();
    }
    return state;
}

void TunnelSession::DispatchChannelData() {
    uint32_t id = TunnelReadStream::GetCurrentChannelId();
    TunnelChannel* c = m_channels.Find(id);
    if (!c) {
        int32_t before = m_packets.GetLength();
        int32_t got = 0;
        // The payload must be taken off the stream even though nobody wants it, because the
        // headers of the next packet lie behind it. m_packets only serves as a place to read into.
        m_tunnelRead->Read(&m_packets, 32768, &got);
        CountFromServer(got);
        ENGINE_LOG(kLogInfo, "Discarding %ld bytes fetched for non-existent channel %u", long(got), unsigned(id));
        m_packets.Truncate(m_packets.GetLength() - before);
        return;
    }
    ENGINE_LOG(kLogTrace, "Handling PACKET Data for Channel:%d", int(id));
    m_currentChannelId = int32_t(id);
    m_port->Act(c->proxy, PA_HandleServerRead);
}

// Adds what the stream has to m_packets and handles every complete packet in it. An incomplete one
// stays for the next call: with 25 bytes buffered of a 40-byte packet the loop stops, and later
// bytes are appended. When nothing is read, progress keeps the caller's value.
uint32_t TunnelSession::ProcessPacketHeaders(uint32_t state, bool* progress) {
    int32_t got = 0;
    m_tunnelRead->Read(&m_packets, 32768, &got);
    if (got > 0) {
        CountFromServer(got);
        *progress = true;
    }
    bool failed = false;
    bool invalidated = false;
    while (m_packets.GetLength() >= kTunnelHeaderLength) {
        const char* p;
        int32_t n;
        // The pointer leads into m_packets and is good only while the buffer stands, so handlers
        // get the packet before Consume removes it.
        m_packets.Peek(&p, &n);
        TunnelHeaderCheck check = CheckTunnelPacketHeader(p);
        if (check != THC_Ok) {
            if (check == THC_TooShort)
                ENGINE_LOG(kLogInfo, "Packet too short to be valid");
            else
                ENGINE_LOG(kLogError, "Invalid packet header: version %d, type %d", int(uint8_t(p[0])), int(uint8_t(p[1])));
            failed = true;
            break;
        }
        const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(p);
        uint8_t type = h->Type();
        ENGINE_LOG(kLogTrace, "Received Packet Headers, Type:%d Packet Size:%d CID: %d", int(type), int(h->Size()),
                   int(h->ChannelId()));
        // For data packets only the header has to be here, as the channel's proxy reads the
        // payload from the stream itself. Every other type is handled whole.
        int32_t need = type == PT_Data ? kTunnelHeaderLength : type == PT_CDS ? 12 : h->Size();
        if (n < need) break;
        bool ok = true;
        bool dataFollows = false;
        switch (type) {
        case PT_Ping:
        case PT_Pong:
            ENGINE_LOG(kLogTrace, "Ignoring PT_Ping or PT_Pong packet");
            break;
        case PT_OpenIP:
        case PT_OpenHost:
            ok = HandleServerOpenedChannel(p);
            break;
        case PT_Close:
            ok = HandleChannelClose(p);
            break;
        case PT_Data:
        case PT_CDS:
            dataFollows = true;
            break;
        case PT_Hello:
            ENGINE_LOG(kLogInfo, "Client-side should never receive a Hello packet");
            ok = false;
            break;
        case PT_HelloAck:
            // A refused HelloAck is reported through the state, not through ok, so the packet is
            // still consumed and the loop ends at the ST_Error test below.
            state = HandleHelloAck(p) ? ST_Connected : ST_Error;
            break;
        case PT_Redirect:
            state = HandleRedirect(p);
            break;
        case PT_XOn:
        case PT_XOff:
            ok = HandleXOnOff(p, type == PT_XOn);
            break;
        case PT_CloseTunnel:
            ENGINE_LOG(kLogInfo, "Received a Tunnel Close Packet");
            // When the handler returns false, the tunnel is over: the failure path closes the
            // write side, and HandleTunnelReadEvent kills the proxies if the tunnel was connected.
            // When it returns true, reading simply goes on.
            if (!HandleCloseTunnel(p)) {
                state = ST_Disconnected;
                ok = false;
            }
            break;
        case PT_LineSpeed:
            HandleLineSpeed(p);
            break;
        case PT_URL:
            ok = HandleURLPacket(p);
            if (ok && m_tunnelWrite) m_tunnelWrite->Flush();
            break;
        case PT_URLAck:
            ENGINE_LOG(kLogError, "client should never get URLAck Packet.");
            ok = false;
            break;
        case PT_PConfAck:
            ENGINE_LOG(kLogInfo, "Received a PConfAck Packet");
            ok = HandlePConfAck(p);
            break;
        case PT_UpdateToken:
            ENGINE_LOG(kLogInfo, "Received an UpdateToken Packet");
            ok = HandleServerUpdateToken();
            break;
        case PT_V5SettingsAck:
            ENGINE_LOG(kLogInfo, "Received a V5SettingsAckPacket");
            ok = HandleV5SettingsAck(p);
            break;
        default:
            ENGINE_LOG(kLogInfo, "ERROR: Received unknown Packet type: %d", int(type));
            ok = false;
        }
        if (!m_tunnelRead) return state;  // the handling reset the tunnel
        // A handler may have emptied the buffer without resetting the tunnel. Consuming the
        // packet's length then would go past what is left.
        if (m_packets.GetLength() < need) {
            ENGINE_LOG(kLogError, "TunnelPacketBuffer invalidated early. Swallow length = %d, TunnelPacketBuffer length = %d.",
                       int(need), int(m_packets.GetLength()));
            failed = invalidated = true;
            break;
        }
        m_packets.Consume(need);
        if (!ok) {
            ENGINE_LOG(kLogError, "Failed to handle packet of type: %d", int(type));
            failed = true;
            break;
        }
        // After a data header the payload is next on the stream, so the caller must look at the
        // parse state before any more headers are read. After a redirect or an error, further
        // packets of this tunnel are not acted on.
        if (dataFollows || state == ST_Redirect || state == ST_Error) break;
    }
    // A broken packet costs the whole tunnel, since the start of the next one can no longer be
    // relied on. The buffer is dropped, the write side closed, and progress set to false to end
    // the caller's loop.
    if (failed) {
        if (!invalidated) m_packets.Clear();
        if (m_tunnelWrite) m_tunnelWrite->Close(0);
        *progress = false;
    }
    return state;
}

bool TunnelSession::HandleChannelClose(const char* packet) {
    uint32_t id = reinterpret_cast<const TunnelPacketHeader*>(packet)->ChannelId();
    TunnelChannel* c = m_channels.Find(id);
    if (!c) {
        ENGINE_LOG(kLogTrace, "Received Close packet for non-existent channel %u", unsigned(id));
        // An unknown id is no error, as the channel may have been reaped here before the packet
        // arrived. Returning false would close the whole tunnel.
        return true;
    }
    // Only the server side is closed here. The channel stays in the table until ReapChannels finds
    // its proxy no longer alive.
    m_port->Act(c->proxy, PA_CloseServerSide);
    return true;
}

// Lets the server stop and restart the reading of one client, without touching the other channels.
// An unknown id is logged and passed over.
bool TunnelSession::HandleXOnOff(const char* packet, bool on) {
    uint32_t id = reinterpret_cast<const TunnelPacketHeader*>(packet)->ChannelId();
    TunnelChannel* c = m_channels.Find(id);
    if (!c) {
        if (on)
            ENGINE_LOG(kLogError, "Received XOn packet for non-existent channel %u", unsigned(id));
        else
            ENGINE_LOG(kLogTrace, "Received XOff packet for non-existent channel %u", unsigned(id));
        return true;
    }
    m_port->Act(c->proxy, on ? PA_EnableClientRead : PA_DisableClientRead);
    return true;
}

// Returns true on every path, so an open that fails or is refused affects that channel alone and
// never closes the tunnel.
bool TunnelSession::HandleServerOpenedChannel(const char* packet) {
    uint32_t id = reinterpret_cast<const TunnelPacketHeader*>(packet)->ChannelId();
    ENGINE_LOG(kLogInfo, "Received OpenIP or OpenHost packet for CID:%d", int(id));
    // No Close packet is sent for a duplicate, because it would carry the id of the channel that
    // is in use.
    if (m_channels.Find(id)) {
        ENGINE_LOG(kLogError, "Server opened channel %u, which is open already", unsigned(id));
        return true;
    }
    if (m_serverOpenedCount >= kMaxServerOpenedChannels) {
        ENGINE_LOG(kLogError, "Server-opened channel %u refused: %d channels opened by the server are open", unsigned(id),
                   int(m_serverOpenedCount));
        // The server is told of the refusal, so it does not go on treating the channel as open.
        ClosePacket close(id, 0);
        WriteControl(&close.header);
        return true;
    }
    Socket* socket = m_port->NewSocket();
    if (!socket) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new pre fetch socket");
        PostStatus(TS_PrefetchChannel);
        return true;
    }
    Proxy* proxy = m_port->CreateProxy(PFK_HTTP, id, socket, 0, 0);
    if (!proxy) {
        ENGINE_LOG(kLogOutOfMemory, "DWLClientProxyFactory::CreateProxy Failed");
        PostStatus(TS_PrefetchChannel);
        return true;
    }
    // The kind is recorded with the hooks before the channel enters the table, since KindOf asks
    // them for it. On failure the proxy is not in the table yet and has to be deleted here.
    if (!m_hooks->AddProxy(proxy, PK_SPP, id, socket)) {
        ENGINE_LOG(kLogError, "Failed to add pre fetch Proxy to the list");
        m_port->DeleteProxy(proxy);
        PostStatus(TS_PrefetchChannel);
        return true;
    }
    if (AddChannel(id, proxy, true)) m_port->CloseSocket(socket);  // a server-opened channel has no client
    return true;
}

bool TunnelSession::HandleURLPacket(const char* packet) {
    if (!m_tunnelWrite) return false;
    URLPacket url(packet);
    int32_t dataLength = url.DataLength();
    if (dataLength < 0) return false;
    // Process works in place, so it gets a copy and the packet in m_packets stays as it came. The
    // extra byte keeps the size above zero for an empty payload.
    char* data = new (std::nothrow) char[size_t(dataLength) + 1];
    if (!data) return false;
    memcpy(data, url.Data(), size_t(dataLength));
    if (!Obfuscator::GetInstance() || !Obfuscator::GetInstance()->Process(data, dataLength))
        ENGINE_LOG(kLogError, "Failure to unobfuscate URLPacket payload");
    char* text = data;
    int32_t textLength = dataLength;
    char* inflated = nullptr;
    if (url.IsCompressed()) {
        ENGINE_LOG(kLogInfo, "URL Packet is compressed, [Compressed Length=%d] [Uncompressed Length=%d]", int(dataLength),
                   int(url.UncompressedLength()));
        // Goes in as the room available and comes back as the real length, which is then used as
        // the text length.
        uint32_t length = url.UncompressedLength();
        inflated = new (std::nothrow) char[size_t(length) + 1];
        // A failed allocation is given the value -1, so it takes the same way out as a zlib error.
        int z = inflated ? ZlibUncompressBuffer(reinterpret_cast<uint8_t*>(inflated), &length,
                                                reinterpret_cast<uint8_t*>(data), uint32_t(dataLength))
                         : -1;
        if (z != 0) {
            ENGINE_LOG(kLogError, "Error while uncompressing, cause %d.", z);
            delete[] data;
            delete[] inflated;
            return false;
        }
        text = inflated;
        textLength = int32_t(length);
    }
    char* ack = nullptr;
    int32_t ackLength = 0;
    bool parsed = m_hooks->HandleURLPacket(text, textLength, &ack, &ackLength);
    // The text points into one of these two buffers, so they can be freed only after the hooks
    // have read it.
    delete[] data;
    delete[] inflated;
    if (!parsed) {
        ENGINE_LOG(kLogError, "Failed to parse URL Packet");
        // The hooks may have allocated an acknowledgement even when parsing failed. It starts as
        // null, so the delete is fine either way.
        delete[] ack;
        return false;
    }

    const char* payload = ack;
    int32_t payloadLength = ackLength;
    bool compressed = false;
    char* packed = nullptr;
    // Short answers go out as they are: 511 bytes are sent plain, 512 are compressed. The output
    // buffer is twice the input, 1024 bytes for 512, because data that does not compress grows a
    // little.
    if (ackLength >= 512) {
        ENGINE_LOG(kLogTrace, "Compressing URL ACK Packet data");
        uint32_t length = uint32_t(ackLength) * 2;
        packed = new (std::nothrow) char[length];
        int z = packed ? ZlibCompressBuffer(reinterpret_cast<uint8_t*>(packed), &length,
                                            reinterpret_cast<const uint8_t*>(ack), uint32_t(ackLength))
                       : -1;
        if (z == 0) {
            ENGINE_LOG(kLogTrace, "Compression Successful");
            payload = packed;
            payloadLength = int32_t(length);
            compressed = true;
        } else {
            ENGINE_LOG(kLogError, "Compression failed with error code: %u, sending uncompressed ACK payload instead.",
                       unsigned(z));
        }
    } else {
        ENGINE_LOG(kLogTrace, "Not compressing Data");
    }
    ENGINE_LOG(kLogInfo, "URLAckPacket CompressedLength=%d, UncompressedLength:%d Packet %s compressed.", int(payloadLength),
               int(ackLength), compressed ? "is" : "is not");
    // The additional 64 bytes leave room for the packet's own fields. Both lengths go in, as the
    // receiver needs the original size to unpack a compressed payload.
    LinearBuffer out(payloadLength + 64);
    bool ok = AssembleURLAckPacket(&out, payload, payloadLength, ackLength, compressed);
    if (ok) {
        const char* bytes;
        int32_t n;
        out.Peek(&bytes, &n);
        WriteControl(reinterpret_cast<const TunnelPacketHeader*>(bytes));
    }
    delete[] packed;
    delete[] ack;
    // The URL packet itself has been handled, so an acknowledgement that could not be assembled
    // does not close the tunnel.
    return true;
}

// Takes over the prefetch settings the server answers with, one name=value pair per line. False,
// for a bad length, lack of memory or text that cannot be parsed, closes the tunnel.
bool TunnelSession::HandlePConfAck(const char* packet) {
    PConfAckPacket ack(packet);
    int32_t length = ack.TextLength();
    if (length < 0) return false;
    char* text = new (std::nothrow) char[size_t(length) + 1];
    if (!text) return false;
    memcpy(text, ack.Text(), size_t(length));
    text[length] = '\0';
    if (!Obfuscator::GetInstance() || !Obfuscator::GetInstance()->Process(text, length))
        ENGINE_LOG(kLogError, "ERROR: Failure to unobfuscate PConfAckPacket payload");
    {
        ScratchString shown(text, uint32_t(length));
        ENGINE_LOG(kLogInfo, "pConfAck payload Len: %d str : %s", int(length), shown.c_str() ? shown.c_str() : "");
    }
    // A refusal is a valid answer: prefetching is switched off, no prefetch channels are allowed,
    // and the tunnel carries on.
    if (!ack.IsAccepted()) {
        m_hooks->SetTextPrefetchingEnabled(false);
        m_port->SetAllowedCPPs(0);
        PostStatus(TS_NoPrefetch);
        delete[] text;
        return true;
    }
    PostStatus(TS_PConfAccepted);
    LinkedList<NVPair> pairs;
    if (!ParseNameValueLines(text, length, '=', '\n', &pairs)) {
        ENGINE_LOG(kLogError, "ERROR: Failed to parse pConf Packet");
        delete[] text;
        return false;
    }
    delete[] text;
    LinkedList<NVPair>::Node* cursor = pairs.Begin();
    while (NVPair* pair = pairs.Next(cursor)) {
        const char* name = pair->Name() ? pair->Name() : "";
        const char* value = pair->Value() ? pair->Value() : "";
        int32_t number = 0;
        bool isNumber = ParseDecimalLongInRange(value, INT32_MIN, INT32_MAX, &number);
        // Compares only as many characters as the key has, ignoring case, so a name with something
        // after the key still matches. None of the four keys begins with another, so the order of
        // the tests does not matter.
        auto is = [name](const char* key) { return strncasecmp(name, key, strlen(key)) == 0; };
        if (is("ClientPrefetchTimeout")) {
            // Zero, negative and non-numeric values are passed over, and the timeout in force
            // stays as it was.
            if (isNumber && number > 0) m_hooks->SetPrefetchTimeout(number);
            ENGINE_LOG(kLogInfo, "ClientPrefetchTimeout is set to %s secs", value);
        } else if (is("TextPrefetchingEnabledForClient")) {
            // Anything that is not a nonzero number switches prefetching off. The allowance below
            // likewise falls to 0 when its value is not a number.
            m_hooks->SetTextPrefetchingEnabled(isNumber && number != 0);
            ENGINE_LOG(kLogInfo, "TextPrefetchingEnabledForClient is set to %s", value);
        } else if (is("URLCacheTimeoutForClient")) {
            if (isNumber) m_hooks->SetURLCacheTimeout(number);
            ENGINE_LOG(kLogInfo, "URLCacheTimeoutForClient is set to %s", value);
        } else if (is("MaxTextPrefetchProxyForClient")) {
            m_port->SetAllowedCPPs(isNumber ? number : 0);
            ENGINE_LOG(kLogInfo, "MaxTextPrefetchProxyForClient is set to %s", value);
        } else {
            ENGINE_LOG(kLogInfo, "Ignoring configuration %s=%s", name, value);
        }
    }
    // The switch and the allowance may arrive contradicting each other, so they are brought into
    // line here. Off with an allowance of 4 becomes off with 0, and on with an allowance of 0
    // becomes off.
    if (!m_hooks->IsTextPrefetchingEnabled()) {
        m_port->SetAllowedCPPs(0);
        ENGINE_LOG(kLogInfo, "Setting g_NumOfCurrentlyAllowedCPP to 0 as Text Prefetch is disabled");
    }
    if (m_port->AllowedCPPs() == 0 && m_hooks->IsTextPrefetchingEnabled()) {
        m_hooks->SetTextPrefetchingEnabled(false);
        ENGINE_LOG(kLogInfo, "Disableing text Prefetching as Max no of concurrent CPP is 0.");
    }
    return true;
}

bool TunnelSession::HandleV5SettingsAck(const char* packet) {
    // At least four payload bytes are needed before the two values may be read. A shorter packet
    // is logged and ignored, and the tunnel stays up.
    if (reinterpret_cast<const TunnelPacketHeader*>(packet)->PayloadLength() < 4) {
        ENGINE_LOG(kLogError, "ERROR: Null V5 packet");
        return true;
    }
    V5SettingsAckPacket ack(packet);
    m_port->SetV5AckFlags(ack.First() != 0, ack.Second() != 0);
    return true;
}

// ---- the connected state's own sending --------------------------------------------

void TunnelSession::PrefetchManagement() {
    // Creates as many prefetch channels as both limits allow, and each one uses up part of the
    // allowance. With a maximum of 8 and an allowance of 3, three are made and the next call makes
    // none. With 2 and 5, two are made and three remain for later calls.
    int32_t maxCPPs = m_hooks->GetMaxCPPs();
    int32_t allowed = m_port->AllowedCPPs();
    if (m_hooks->IsTextPrefetchingEnabled() && maxCPPs > 0 && allowed != 0) {
        int32_t n = maxCPPs < allowed ? maxCPPs : allowed;
        ENGINE_LOG(kLogInfo, "Trying to create %d CPPs", int(n));
        for (int32_t i = 0; i < n; ++i) {
            Socket* socket = m_port->NewSocket();
            if (!socket) {
                ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new pre fetch socket");
                break;
            }
            uint32_t id = NextChannelId();
            Proxy* proxy = m_port->CreateProxy(PFK_HTTP, id, socket, 0, 0);
            if (!proxy) continue;
            if (!m_hooks->AddProxy(proxy, PK_CPP, id, socket)) {
                ENGINE_LOG(kLogError, "Failed to add prefetch Proxy to the list");
                m_port->DeleteProxy(proxy);
                break;
            }
            // AddChannel has already disposed of the proxy on failure, so nothing is left to undo
            // in the table. The allowance is lowered only after success.
            if (!AddChannel(id, proxy, false)) break;
            m_port->SetAllowedCPPs(m_port->AllowedCPPs() - 1);
            m_port->CloseSocket(socket);
        }
    }
    if (m_cfg.settingsChanged) {
        // Cleared before the version check, in the session's copy and in the port, so that an
        // older server leads to one status message and not one per call.
        m_cfg.settingsChanged = false;
        m_port->SetSettingsChanged(false);
        if (ServerAtLeast(3, 2, 46)) {
            SendPConf();
        } else {
            ENGINE_LOG(kLogInfo, "We are connected to a server that doesn't support prefetch management");
            PostStatus(TS_NoPrefetch);
        }
    }
}

void TunnelSession::SendPConf() {
    char text[kPConfTextCapacity];
    // The options are read as a row of 32-bit words straight from memory, so the order and width
    // of those fields determine the text. Changing them changes what is sent.
    int32_t length = MakePConfText(reinterpret_cast<const uint32_t*>(&m_cfg.briskOptions), text, sizeof text);
    ENGINE_LOG(kLogInfo,
               "INFO: Sending PConf Packet:\nBrisk = %s \nGeneral Major Version = %d \nGeneral Minor Version = %d "
               "\nBuild Number          = %d \nPayload: %s",
               m_cfg.briskEnabled ? "true" : "false", int(kTunnelProtocolMajor), int(kTunnelProtocolMinor),
               int(kTunnelProtocolBuild), text);
    // Set from the local configuration before anything is sent, so it holds even if the packet
    // cannot go out.
    m_hooks->SetBriskActive(m_cfg.briskEnabled);
    if (!m_tunnelWrite) {
        ENGINE_LOG(kLogError, "Unable to send PConfPacket");
        PostStatus(TS_PConfFailed);
        return;
    }
    LinearBuffer out(256);
    if (AssemblePConfPacket(&out, text, length, m_cfg.briskEnabled ? 1 : 0, kTunnelProtocolMajor,
                            kTunnelProtocolMinor, kTunnelProtocolBuild)) {
        const char* bytes;
        int32_t n;
        out.Peek(&bytes, &n);
        // Only a fatal write counts as failure here; any other result is taken without a status
        // message.
        if (WriteControl(reinterpret_cast<const TunnelPacketHeader*>(bytes)) == WS_FATAL) {
            ENGINE_LOG(kLogError, "Unable to send PConfPacket");
            PostStatus(TS_PConfFailed);
        }
    }
}

// Sends the V5 settings at most once per request. The pending flag is cleared in the session and
// the port even when the server is too old, so the request is not tried again on each pass.
void TunnelSession::SendV5SettingsIfPending() {
    if (!m_cfg.v5Pending) return;
    if (ServerAtLeast(3, 3, 7)) {
        // Asked only when a packet will carry the answer, so a clear request is not taken for a
        // server that cannot receive it.
        bool clear = m_port->TakeClearCacheFlag();
        V5SettingsPacket v5(uint16_t(m_cfg.v5First), uint16_t(m_cfg.v5Second), clear ? 1 : 0);
        WriteControl(&v5.header);
    } else {
        ENGINE_LOG(kLogInfo, "We are connected to a server that doesn't support accel V5 video/audio settings");
    }
    m_cfg.v5Pending = false;
    m_port->SetV5SettingsPending(false);
}

// Adds a single PK_OOP channel without a browser connection. It takes nothing from the prefetch
// allowance and, unlike PrefetchManagement, leaves the new socket open.
void TunnelSession::CreateOfflineChannel() {
    Socket* socket = m_port->NewSocket();
    if (!socket) {
        ENGINE_LOG(kLogOutOfMemory, "Failed to create a new Socket");
        return;
    }
    uint32_t id = NextChannelId();
    Proxy* proxy = m_port->CreateProxy(PFK_HTTP, id, socket, 0, 0);
    if (!proxy) {
        ENGINE_LOG(kLogError, "Failed to Create OOP");
        return;
    }
    if (!m_hooks->AddProxy(proxy, PK_OOP, id, socket)) {
        ENGINE_LOG(kLogError, "Failed to add prefetch Proxy to the list");
        m_port->DeleteProxy(proxy);
        return;
    }
    AddChannel(id, proxy, false);
}

// Offline: browser connections are served from the client cache by a local
// HTTP/1.1 proxy whose server side is never connected.
void TunnelSession::AcceptOffline() {
    // Readiness is tested first, so only passes with a waiting connection count toward the open
    // rate.
    if (!Ready(SL_HTTP) || !OpenRateAllows()) return;
    ENGINE_LOG(kLogInfo, "Accepting a HTTP connection in Offline State");
    Socket* browser = m_port->Accept(SL_HTTP);
    if (!browser) return;
    m_port->ReleaseSemaphore(SEM_ListeningPort);
    const uint32_t id = FreeChannelId();  // taken once the proxy exists
    Proxy* proxy = m_port->CreateLocalHTTPProxy(id, browser);
    if (!proxy) {
        ENGINE_LOG(kLogError, "CreateProxy() failed");
        return;
    }
    ENGINE_LOG(kLogTrace, "Read event on HTTP socket");
    // Used up only now, so a proxy that could not be created leaves its id for the next
    // connection.
    AdvanceChannelId();
    if (!AddChannel(id, proxy, false)) return;
    // Here the channel enters the table before the hooks learn of the proxy, the reverse of the
    // other creation paths. A failure must therefore take the channel out again, and deleting it
    // also disposes of the proxy, so DeleteProxy is not called.
    if (!m_hooks->AddProxy(proxy, PK_CUP, id, browser)) {
        ENGINE_LOG(kLogError, "Failed to add prefetch Proxy to the list");
        TunnelChannel* c = m_channels.Remove(id);
        delete c;
    }
}
