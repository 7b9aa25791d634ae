// Channels of the tunnel: accepting local connections, one proxy per channel
// through the proxy factory, registering each channel's sockets by its kind,
// the channels' events, throttling and reaping, and the tunnel's packets other
// than the handshake (Close, XOn, XOff, server-opened channels, URL, PConf,
// PConfAck, V5 settings).
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/engine/ClientTunnelHandler.h"
#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/PrefetchHooks.h"
#include "common/engine/ProxyFactory.h"
#include "common/http/HTTPHeaderWriteStream.h"
#include "common/net/Connection.h"
#include "common/net/HTTP1p1Proxy.h"
#include "common/net/Proxy.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/codec/DeflateStreams.h"

// g_NumOfCurrentlyAllowedCPP is defined with the prefetch manager, which gives one back per finished CPP.

namespace {

int32_t g_currentChannelId = -1;  // the channel being served, for the logs

// The server-side close of a channel writes to the proxy's server chain.
struct ProxyInternals : Proxy {
    // m_serverWrite is reached by a member pointer named through the derived struct, which
    // satisfies the access check. Its type is still a pointer to a member of Proxy, so it applies
    // to any Proxy object without a cast to ProxyInternals.
    static WriteStream* ServerWrite(Proxy* p) { return p->*(&ProxyInternals::m_serverWrite); }
};

struct Dotted {
    explicit Dotted(uint32_t address) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
        snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    }
    char text[16];
};

const char* KindName(int32_t kind) { return kind == PFK_POP3 ? "POP3" : "SMTP"; }

}  // namespace

// ---- channel table --------------------------------------------------------------

uint32_t ClientTunnelHandler::NextChannelId() {
    // The value returned is the one the preceding call searched out; the loop then looks for the
    // one after it. When the increment reaches kTunnelControlChannelId the counter goes back to
    // 100, so the control id is not handed out here, and ids still in the table are passed over.
    uint32_t id = m_nextChannelId;
    do {
        if (++m_nextChannelId >= kTunnelControlChannelId) m_nextChannelId = 100;
    } while (m_channels.Find(m_nextChannelId));
    return id;
}

// A false return means the channel is not in the table, and after a failed allocation the proxy is
// already deleted. Callers must therefore not use the proxy once this has failed.
bool ClientTunnelHandler::AddChannel(uint32_t id, Proxy* proxy, bool serverOpened) {
    TunnelChannel* channel = new (std::nothrow) TunnelChannel(id, proxy, serverOpened);
    if (!channel) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to add channel %u", unsigned(id));
        delete proxy;
        return false;
    }
    m_channels.Put(id, channel);
    // The result of Put is not available here, so a lookup confirms that the entry really went in.
    if (m_channels.Find(id) != channel) {
        delete channel;
        return false;
    }
    // Balanced by the decrement in ReapChannels and the reset in KillProxies.
    // HandleServerOpenedChannel compares the count with its limit, so a path that removes a
    // server-opened channel has to keep it in step.
    if (serverOpened) ++m_serverOpenedCount;
    return true;
}

// New channels are accepted only while the select sets can hold their sockets
// and the open-rate window allows.
bool ClientTunnelHandler::AcceptAllowed() {
    // This test only looks; counting and restarting the window happen in OpenRateAllows. With a
    // limit of 50 and a period of 10, a count of 51 refuses until m_now is more than 10 past the
    // window start. A limit or period of zero turns the rate test off.
    if (m_cfg.openRateLimit != 0 && m_cfg.openRatePeriod > 0 && m_openCount > m_cfg.openRateLimit &&
        m_now - m_openWindowStart <= m_cfg.openRatePeriod)
        return false;
    if (m_channels.Count() < kMaxChannels) {
        m_loggedSetFull = false;
        return true;
    }
    // The flag limits the message to one per spell of a full table. It is cleared above as soon as
    // the count falls below kMaxChannels.
    if (!m_loggedSetFull) ENGINE_LOG(kLogError, "%d channels open: new connections wait", int(m_channels.Count()));
    m_loggedSetFull = true;
    return false;
}

// Counts a connection attempt and decides on it, so call it just once per attempt; refused
// attempts count too. With a limit of 3, a period of 10 and a window begun at 100, calls one to
// three pass. A fourth at 105 is refused, and a fifth at 111 sets the count to 0, starts a new
// window at 111 and passes. A count within the limit does not restart the window, however old it
// is.
bool ClientTunnelHandler::OpenRateAllows() {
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

// Opens the named semaphore on first use and keeps the handle in the caller's slot for later
// calls. If the semaphore does not exist yet, nothing is released and the next call tries to open
// it again. The leading :: selects the Win32 function instead of this method.
void ClientTunnelHandler::ReleaseSemaphore(void** handle, const char* name) {
    if (!*handle) *handle = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
    if (*handle) ::ReleaseSemaphore(static_cast<HANDLE>(*handle), 1, nullptr);
}

// ---- before select -----------------------------------------------------------------

int32_t ClientTunnelHandler::RegisterChannels(ReadSet* read, ReadSet* write) {
    // Only client sockets count towards the result, which stays -1 when no channel has one. Server
    // sockets are added to the sets but do not raise it.
    int32_t highest = -1;
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        Proxy* p = c->proxy;
        int32_t kind = m_hooks->GetProxyKind(p);
        // An RCP is served exactly like a regular channel. The mapping is local to this pass; the
        // hooks keep the real kind.
        if (kind == PK_RCP) kind = PK_Regular;
        uint32_t id = m_channels.CurrentKey();
        SOCKET client = p->GetClientFD();
        SOCKET server = p->GetServerFD();
        bool wantClientRead = false, wantClientWrite = false, wantServerRead = false, wantServerWrite = false;
        switch (kind) {
        case PK_Regular:
            wantClientRead = p->WantClientRead();
            wantServerRead = p->WantServerRead();
            wantClientWrite = p->WantClientWrite();
            wantServerWrite = p->WantServerWrite();
            break;
        // An SPP comes from HandleServerOpenedChannel, which closes its client socket, so server
        // data is the one event left to wait for.
        case PK_SPP:
            wantServerRead = p->WantServerRead();
            break;
        case PK_CPP:
        case PK_OOP:
            wantServerRead = p->WantServerRead();
            wantServerWrite = p->WantServerWrite();
            break;
        case PK_CUP:
            wantClientRead = p->WantClientRead();
            // A connected socket is writable nearly all the time. Asking for write events before
            // the prefetch has completed would make select return at once, pass after pass, with
            // nothing to deliver.
            wantClientWrite = m_hooks->PrefetchCompleted(p);
            break;
        default:  // a PUP waits for its prefetch
            break;
        }
        if (wantClientRead) {
            if (client == INVALID_SOCKET)
                ENGINE_LOG(kLogTrace, "DEBUG: WCR clientFD < 0  for Channel:%d", int(id));
            else
                read->Add(client);
        }
        if (wantClientWrite) {
            if (client == INVALID_SOCKET)
                ENGINE_LOG(kLogTrace, "DEBUG: WCW clientFD < 0  for Channel:%d", int(id));
            else
                write->Add(client);
        }
        if (wantServerRead && server != INVALID_SOCKET) read->Add(server);
        if (wantServerWrite && server != INVALID_SOCKET) write->Add(server);
        // The first channel found waiting for a response moves the stage from 0 to 1 and stamps
        // the time. Later channels find the stage already at 1, so they do not push the start of
        // the wait forward.
        if (m_idleStage == 0 && p->IsAwaitingResponse()) {
            m_idleStage = 1;
            m_waitingSince = m_now;
        }
        if (client != INVALID_SOCKET && int32_t(client) > highest) highest = int32_t(client);
    }
    return highest;
}

// ---- accepting -----------------------------------------------------------------------

void ClientTunnelHandler::AcceptConnected() {
    bool http = m_httpListener && m_readSet.Has(m_httpListener->GetHandle());
    bool pop3 = m_pop3Listener && m_readSet.Has(m_pop3Listener->GetHandle());
    bool smtp = m_smtpListener && m_readSet.Has(m_smtpListener->GetHandle());
    // One count covers this pass's first connection from each ready listener: HTTP, POP3 and SMTP
    // ready together raise the open count by one. When refused, nothing is accepted and the
    // connections stay in the listen queues for a later pass.
    if ((http || pop3 || smtp) && !OpenRateAllows()) return;

    Socket* browser = nullptr;
    if (http) {
        browser = m_httpListener->Accept(true);
        if (!browser) ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new HTTP socket");
    } else if (!m_pendingSockets.IsEmpty() && AcceptAllowed()) {
        browser = m_pendingSockets.PopFront();
        ENGINE_LOG(kLogTrace, "DEBUG: Using a Pending Socket accepted before Connection Establishment");
    }
    if (browser) OpenBrowserChannel(browser);
    // A browser opens many connections at once. Taking one per pass would leave the
    // last of 70 waiting 70 passes, each seconds long while the tunnel is busy.
    for (int32_t taken = 1; http && browser && taken < kMaxAcceptsPerPass; ++taken) {
        // OpenRateAllows has to stay last: it counts on each call, and the short circuit keeps it
        // from counting when no connection waits or the table is full.
        if (!HasWaitingConnection(m_httpListener) || !AcceptAllowed() || !OpenRateAllows()) break;
        browser = m_httpListener->Accept(true);
        if (browser) OpenBrowserChannel(browser);
    }
    if (pop3) AcceptMail(m_pop3Listener, PFK_POP3);
    if (smtp) AcceptMail(m_smtpListener, PFK_SMTP);
}

void ClientTunnelHandler::OpenBrowserChannel(Socket* browser) {
    // Released for each accepted browser socket before the proxy is attempted, so a failed proxy
    // does not leave the semaphore held.
    ReleaseSemaphore(&m_portSemaphore, "DriftwellHTTPListeningPortHack");
    uint32_t id = NextChannelId();
    // The zero address and port mean no fixed destination, unlike mail channels, which pass the
    // intercepted one. A null result needs no cleanup of the socket because the factory has taken
    // it over, the same rule HandlePendingMail follows.
    Proxy* proxy = DWLClientProxyFactory::CreateProxy(PFK_HTTP, id, browser, m_tunnel, 0, 0);
    if (proxy) {
        ENGINE_LOG(kLogTrace, "Read event on HTTP socket");
        AddChannel(id, proxy, false);
    }
}

void ClientTunnelHandler::AcceptMail(Socket* listener, int32_t kind) {
    Socket* s = listener->Accept(true);
    if (!s) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new %s socket", KindName(kind));
        return;
    }
    // One mail connection at a time can wait for its destination. It holds this slot until
    // HandlePendingMail either opens its channel or gives up on it; another one arriving meanwhile
    // is closed below.
    if (m_mail.kind == PFK_None) {
        m_mail.kind = kind;
        m_mail.socket = s;
        m_mail.acceptedAt = m_now;
        // Zero address and zero port stand for "no destination yet". HandlePendingMail opens the
        // channel once both are non-zero.
        m_mail.address = 0;
        m_mail.port = 0;
        return;
    }
    Dotted peer(s->RemoteAddress().sin_addr.s_addr);
    ENGINE_LOG(kLogError, "Received a second %s Socket from %s:%hu before connecting the first", KindName(kind), peer.text,
               ntohs(s->RemoteAddress().sin_port));
    delete s;
}

// The destination of an intercepted mail connection arrives as thread message 0x4C8,
// naming the connection by its source port. Messages are read on every pass: one that
// comes while no connection waits, or that names another connection, is dropped, so no
// message ever steers a later connection.
void ClientTunnelHandler::HandlePendingMail() {
    MSG msg;
    // With a null window handle PeekMessage also returns messages posted to the calling thread
    // itself, so this must run on the thread the destinations are posted to. Giving the same id as
    // both ends of the filter leaves other messages in the queue.
    while (PeekMessageA(&msg, nullptr, WM_DWL_MAIL_DESTINATION, WM_DWL_MAIL_DESTINATION, PM_REMOVE)) {
        // The byte orders differ on purpose. The address stays in network order to match
        // inet_addr, the destination port becomes host order, and the source port stays in network
        // order because it is compared with sin_port directly.
        uint32_t address = uint32_t(msg.lParam);
        uint16_t port = ntohs(MailDestinationPort(msg.wParam));
        uint16_t source = MailSourcePort(msg.wParam);
        if (m_mail.kind == PFK_None || !m_mail.socket || source != m_mail.socket->RemoteAddress().sin_port) {
            ENGINE_LOG(kLogError, "Dropping a mail destination for a connection from port %hu: %s", ntohs(source),
                       m_mail.kind == PFK_None ? "no mail connection waits" : "not the waiting connection");
            continue;
        }
        // A loopback address or a zero port is ignored, and the connection goes on waiting for
        // another message or its timeout. If several usable messages match in one pass, the last
        // one wins.
        if (address != inet_addr("127.0.0.1") && port != 0) {
            m_mail.address = address;
            m_mail.port = port;
        }
    }
    if (m_mail.kind == PFK_None) return;
    bool done = false;
    if (m_mail.socket && m_mail.address && m_mail.port) {
        uint32_t id = NextChannelId();
        Proxy* proxy =
            DWLClientProxyFactory::CreateProxy(m_mail.kind, id, m_mail.socket, m_tunnel, m_mail.address, m_mail.port);
        m_mail.socket = nullptr;  // the factory owns it now
        // The slot is finished even when no proxy could be made. The socket has already gone to
        // the factory, so there is nothing left to retry with.
        if (proxy) AddChannel(id, proxy, false);
        // The wait must be exceeded, not just reached: at exactly kMailDestinationWait after the
        // accept the connection is kept for another pass.
        done = true;
    } else if (m_now - m_mail.acceptedAt > int64_t(kMailDestinationWait)) {
        ENGINE_LOG(kLogError, "No destination arrived for the %s connection; closing it", KindName(m_mail.kind));
        delete m_mail.socket;
        m_mail.socket = nullptr;
        done = true;
    }
    // Success and timeout end alike: the slot is emptied so that AcceptMail can take the next
    // connection, and the semaphore is released once for the connection that held it.
    if (done) {
        m_mail = PendingMail();
        ReleaseSemaphore(&m_lspSemaphore, "DriftwellEmailLSPSerialized");
    }
}

// ---- after select -----------------------------------------------------------------

void ClientTunnelHandler::ChannelWork(bool connected) {
    int32_t count = m_channels.Count();
    if (count > 0) {
        int64_t sum = 0;
        // Prefetch channels are held to one and a half times the average server byte count. Counts
        // of 100, 200 and 600 average 300 and give a threshold of 450, so a prefetch channel at
        // 600 is throttled while those at 100 and 200 run freely. A lone prefetch channel with
        // 1000 bytes faces 1500 and is not held back.
        for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) sum += c->proxy->GetServerByteCount();
        int64_t average = sum / count;
        int64_t threshold = average + average / 2;
        Proxy::SetTimeBase(m_now);

        // Channels that are not served in the first loop are collected here with their kind and
        // served afterwards in table order. This loop removes no entries itself; ReapChannels runs
        // after both loops, so the collected pointers do not go stale through reaping.
        TunnelChannel** later = new (std::nothrow) TunnelChannel*[size_t(count)];
        int32_t* laterKinds = new (std::nothrow) int32_t[size_t(count)];
        int32_t n = 0;
        for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
            int32_t kind = m_hooks->GetProxyKind(c->proxy);
            if (kind == PK_RCP) kind = PK_Regular;
            // Prefetch channels under the threshold are served at once, ahead of the regular ones.
            // Those at or over it are throttled and join the later list. While no channel has
            // received a byte the threshold is 0 and this step is skipped.
            if ((kind == PK_CPP || kind == PK_SPP) && threshold > 0) {
                int32_t bytes = c->proxy->GetServerByteCount();
                if (bytes < threshold) {
                    if (c->proxy->IsThrottled()) c->proxy->UnthrottleServerSide();
                    HandleChannel(c, kind);
                    continue;
                }
                if (!c->proxy->IsThrottled()) c->proxy->ThrottleServerSide();
            }
            if (later && laterKinds) {
                later[n] = c;
                laterKinds[n++] = kind;
            } else {
                // Without memory for the lists the channel is still served, merely in table order.
                HandleChannel(c, kind);
            }
        }
        for (int32_t i = 0; i < n; ++i) HandleChannel(later[i], laterKinds[i]);
        delete[] later;
        delete[] laterKinds;
    }
    ReapChannels();
}

// Runs the events of one channel in a fixed order: client read, client write, buffered server
// data, server write. The kind passed in has RCP already mapped to Regular, and which steps apply
// depends on it.
void ClientTunnelHandler::HandleChannel(TunnelChannel* channel, int32_t kind) {
    Proxy* p = channel->proxy;
    SOCKET client = p->GetClientFD();
    g_currentChannelId = int32_t(channel->id);
    // A PUP gets no event until its prefetch has completed; then its one step is to write the
    // result to the client.
    if (kind == PK_PUP) {
        if (m_hooks->PrefetchCompleted(p)) p->HandleClientWriteEvent();
        return;
    }
    bool clientReadable = client != INVALID_SOCKET && m_readSet.Has(client);
    bool regularLike = kind == PK_Regular || kind == PK_CUP;
    // Bytes already buffered in the proxy count as readable, because select reports only what is
    // still in the socket. A CPP without URL information and an OOP get the read event with no
    // socket test, as no browser is connected to them.
    if ((kind == PK_CPP && !m_hooks->HasURLInfo(p)) || kind == PK_OOP ||
        (regularLike && client != INVALID_SOCKET && (p->HasPendingClientData() || clientReadable))) {
        p->HandleClientReadEvent();
        // The read event can change the kind the hooks hold for this proxy, so it is asked for
        // again instead of trusting the value from before the read.
        if (kind == PK_Regular && m_hooks->GetProxyKind(p) == PK_PUP) return;  // waits for its prefetch now
    }
    bool clientWritable = client != INVALID_SOCKET && m_writeSet.Has(client);
    // A CUP writes only when select found its client writable. Regular and OOP channels go by what
    // the proxy wants, and a CPP gets the event on each pass.
    if (kind == PK_CPP || ((kind == PK_Regular || kind == PK_OOP) && p->WantClientWrite()) ||
        (kind == PK_CUP && clientWritable))
        p->HandleClientWriteEvent();
    // Fresh tunnel data reaches a proxy through DispatchChannelData; this picks up bytes the proxy
    // still holds, for which no socket event would come. For an SPP it is the only step here that
    // applies.
    if (kind != PK_CUP && p->HasPendingServerData()) p->HandleServerReadEvent();
    SOCKET server = p->GetServerFD();
    if ((kind == PK_Regular || kind == PK_OOP || kind == PK_CPP) && p->WantServerWrite() &&
        server != INVALID_SOCKET && m_writeSet.Has(server)) {
        PostStatus(TS_Activity);
        p->HandleServerWriteEvent();
    }
}

void ClientTunnelHandler::ReapChannels() {
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        if (c->proxy->CheckAlive()) continue;
        // Kind and id are read before the proxy is removed from the hooks and the table, since
        // both are needed for the checks and the log.
        int32_t kind = m_hooks->GetProxyKind(c->proxy);
        uint32_t id = m_channels.CurrentKey();
        // A dead CUP stays in the table until the hooks let it go, and is tested again on the next
        // pass.
        if (kind == PK_CUP && !m_hooks->MayReapCUP(c->proxy)) {
            ENGINE_LOG(kLogTrace, "Delaying reaping ProxyType:%d with CID: %d", int(kind), int(id));
            continue;
        }
        ENGINE_LOG(kLogTrace, "Reaping proxy with CID:%d, Type:%d ", int(id), int(kind));
        // The hooks must forget the proxy while the pointer is still in the table; removing the
        // entry first would leave them asked about a proxy that the table no longer vouches for.
        m_hooks->RemoveProxy(c->proxy);
        if (c->serverOpened) --m_serverOpenedCount;
        m_channels.RemoveCurrent();
    }
}

// Drops the browser sockets still waiting and then the channels. The hooks let go of each proxy
// before RemoveAll empties the table.
void ClientTunnelHandler::KillProxies() {
    m_hooks->ClearOfflineRecords();
    m_pendingSockets.Clear();
    for (TunnelChannel* c = m_channels.First(); c; c = m_channels.Next()) {
        ENGINE_LOG(kLogTrace, "Killing Proxy with ID: %d", int(m_channels.CurrentKey()));
        m_hooks->RemoveProxy(c->proxy);
    }
    m_channels.RemoveAll();
    m_serverOpenedCount = 0;
    ENGINE_LOG(kLogTrace, "ClientTunnelHandler::killProxies() - Calling Clear()");
    m_hooks->Clear();
    g_currentChannelId = -1;
    // No prefetch channel is created while this is 0; a later PConfAck brings a new number. The
    // settings flag raised next is the one PrefetchManagement lowers when it deals with PConf.
    g_NumOfCurrentlyAllowedCPP = 0;
    EngineState::Instance().SetSettingsChanged(true);
}

// ---- the tunnel's packets -------------------------------------------------------------

uint32_t ClientTunnelHandler::HandleTunnelReadEvent(uint32_t state) {
    PostStatus(TS_Activity);
    uint32_t entered = state;
    // Headers and channel data alternate; a few rounds per event keep a busy tunnel
    // moving without starving the other sockets.
    for (int round = 0; round < 64 && m_tunnelRead; ++round) {
        bool progress = false;
        // The parse state is static, shared by whoever reads the tunnel. It decides whether the
        // next bytes are payload for a channel or packet headers.
        int32_t parse = TunnelReadStream::GetParseState();
        if (parse == TunnelReadStream::PS_Data || parse == TunnelReadStream::PS_CDSData) {
            DispatchChannelData();
            // In data mode progress means that the payload was finished and the parser moved to
            // another state, or that the tunnel was reset. If the proxy left payload behind, the
            // loop ends and waits for the next event instead of spinning.
            progress = TunnelReadStream::GetParseState() != parse || m_tunnelRead == nullptr;
            if (!progress) break;
        } else {
            state = ProcessPacketHeaders(state, &progress);
            if (state != entered || !progress) break;
        }
    }
    // Tearing down here is for a connected tunnel that has just been lost. Other changes, such as
    // to ST_Redirect or ST_Error, are left to the caller through the returned state.
    if (entered == ST_Connected && state == ST_Disconnected && m_tunnel) {
        KillProxies();
        ResetTunnel();
    }
    return state;
}

void ClientTunnelHandler::DispatchChannelData() {
    uint32_t id = TunnelReadStream::GetCurrentChannelId();
    TunnelChannel* c = m_channels.Find(id);
    if (!c) {
        // Payload for an unknown channel still has to be read, or the parser would stay in data
        // mode and the next header would not be reached. The length beforehand separates these
        // bytes from what m_packets already held. They count in the statistics because they did
        // cross the network.
        int32_t before = m_packets.GetLength();
        int32_t got = 0;
        m_tunnelRead->Read(&m_packets, 32768, &got);
        if (got > 0) ByteStatistics::GetInstance()->AddBytesFromServer(uint32_t(got));
        ENGINE_LOG(kLogInfo, "Discarding %ld bytes fetched for non-existent channel %u", long(got), unsigned(id));
        m_packets.Truncate(m_packets.GetLength() - before);
        return;
    }
    ENGINE_LOG(kLogTrace, "Handling PACKET Data for Channel:%d", int(id));
    g_currentChannelId = int32_t(id);
    c->proxy->HandleServerReadEvent();
}

uint32_t ClientTunnelHandler::ProcessPacketHeaders(uint32_t state, bool* progress) {
    int32_t got = 0;
    m_tunnelRead->Read(&m_packets, 32768, &got);
    if (got > 0) {
        ByteStatistics::GetInstance()->AddBytesFromServer(uint32_t(got));
        *progress = true;
    }
    bool failed = false;
    bool invalidated = false;
    // A partial header stays in m_packets, and the next read appends the rest to it.
    while (m_packets.GetLength() >= kTunnelHeaderLength) {
        const char* p;
        int32_t n;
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
        // Data needs just its header and CDS its first 12 bytes, because the channel's proxy reads
        // the payload from the tunnel stream itself. Other packets must be complete: one with a
        // Size() of 40 of which 30 bytes have arrived waits for the next read.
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
            // A bad HelloAck goes to ST_Error without clearing ok, so the packet is consumed
            // normally and the loop ends at the state test, not through the failure path.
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
            // A false result marks the packet as failed too, so the write side is closed below. If
            // the tunnel was connected, HandleTunnelReadEvent then kills the proxies and resets
            // it.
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
            // Pushes the acknowledgement out at once instead of leaving it until something else is
            // written to the tunnel.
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
        // A handler may have changed the buffer, so its length is checked again before consuming.
        // The invalidated flag keeps the failure path from clearing it a second time.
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
        // After a Data or CDS header the stream continues with payload, so control returns to
        // HandleTunnelReadEvent, which sees the parser's data state and dispatches it. After a
        // redirect or an error, further packets are not handled.
        if (dataFollows || state == ST_Redirect || state == ST_Error) break;
    }
    // Once a packet is rejected, the buffered bytes are dropped, the write side is closed and
    // progress is cleared to end the caller's rounds. Handlers should therefore return false only
    // for trouble that is worth the whole tunnel.
    if (failed) {
        if (!invalidated) m_packets.Clear();
        if (m_tunnelWrite) m_tunnelWrite->Close(0);
        *progress = false;
    }
    return state;
}

bool ClientTunnelHandler::HandleChannelClose(const char* packet) {
    uint32_t id = reinterpret_cast<const TunnelPacketHeader*>(packet)->ChannelId();
    TunnelChannel* c = m_channels.Find(id);
    // A Close for an unknown id is not an error: the channel may have been reaped here before the
    // packet came.
    if (!c) {
        ENGINE_LOG(kLogTrace, "Received Close packet for non-existent channel %u", unsigned(id));
        return true;
    }
    WriteStream* serverWrite = ProxyInternals::ServerWrite(c->proxy);
    // Closes our sending side first, unless it is closed or closing already. The read and forward
    // that follow pass whatever the server sent last, with its result, to the client. The entry
    // itself stays until ReapChannels finds the proxy no longer alive.
    if (serverWrite && serverWrite->IsOpen() && !serverWrite->IsClosing()) serverWrite->Close(0);
    int32_t got = 0;
    int32_t result = c->proxy->ReadFromServer(&got);
    c->proxy->ForwardServerToClient(result);
    return true;
}

bool ClientTunnelHandler::HandleXOnOff(const char* packet, bool on) {
    uint32_t id = reinterpret_cast<const TunnelPacketHeader*>(packet)->ChannelId();
    TunnelChannel* c = m_channels.Find(id);
    if (!c) {
        if (on)
            ENGINE_LOG(kLogError, "Received XOn packet for non-existent channel %u", unsigned(id));
        else
            ENGINE_LOG(kLogTrace, "Received XOff packet for non-existent channel %u", unsigned(id));
        return true;
    }
    // The server is throttling what we send: XOff stops reading from the local connection and XOn
    // resumes it. Bytes then wait in the local socket instead of piling up for the tunnel.
    c->proxy->EnableClientRead(on);
    return true;
}

// Each path returns true, so a channel that cannot be opened costs that channel and not the
// tunnel, which ProcessPacketHeaders would close on false.
bool ClientTunnelHandler::HandleServerOpenedChannel(const char* packet) {
    uint32_t id = reinterpret_cast<const TunnelPacketHeader*>(packet)->ChannelId();
    ENGINE_LOG(kLogInfo, "Received OpenIP or OpenHost packet for CID:%d", int(id));
    if (m_channels.Find(id)) {
        ENGINE_LOG(kLogError, "Server opened channel %u, which is open already", unsigned(id));
        return true;
    }
    if (m_serverOpenedCount >= kMaxServerOpenedChannels) {
        ENGINE_LOG(kLogError, "Server-opened channel %u refused: %d channels opened by the server are open", unsigned(id),
                   int(m_serverOpenedCount));
        // The server regards the channel as open after its packet, so the refusal is told to it
        // with a Close for the same id.
        ClosePacket close(id, 0);
        WriteControl(&close.header);
        return true;
    }
    Socket* socket = new (std::nothrow) Socket();
    if (!socket) {
        ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new pre fetch socket");
        PostStatus(TS_PrefetchChannel);
        return true;
    }
    Proxy* proxy = DWLClientProxyFactory::CreateProxy(PFK_HTTP, id, socket, m_tunnel, 0, 0);
    if (!proxy) {
        ENGINE_LOG(kLogOutOfMemory, "DWLClientProxyFactory::CreateProxy Failed");
        PostStatus(TS_PrefetchChannel);
        return true;
    }
    if (!m_hooks->AddProxy(proxy, PK_SPP, id, socket)) {
        ENGINE_LOG(kLogError, "Failed to add pre fetch Proxy to the list");
        // The proxy is not in the table yet, so it has to be deleted here.
        delete proxy;
        PostStatus(TS_PrefetchChannel);
        return true;
    }
    // The socket is touched only after success, because a failed AddChannel may already have
    // deleted the proxy it was given to.
    if (AddChannel(id, proxy, true)) socket->Close();  // a server-opened channel has no client
    return true;
}

bool ClientTunnelHandler::HandleURLPacket(const char* packet) {
    if (!m_tunnelWrite) return false;
    URLPacket url(packet);
    int32_t dataLength = url.DataLength();
    if (dataLength < 0) return false;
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
        // In and out value: it carries the room for the inflated text into the call and the real
        // size back. The text length is taken from the result, not from the packet's field.
        uint32_t length = url.UncompressedLength();
        inflated = new (std::nothrow) char[size_t(length) + 1];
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
    // The hooks parse the text and hand back the acknowledgement, which this method must free on
    // both outcomes. The input buffers are not needed afterwards.
    bool parsed = m_hooks->HandleURLPacket(text, textLength, &ack, &ackLength);
    delete[] data;
    delete[] inflated;
    if (!parsed) {
        ENGINE_LOG(kLogError, "Failed to parse URL Packet");
        delete[] ack;
        return false;
    }

    const char* payload = ack;
    int32_t payloadLength = ackLength;
    bool compressed = false;
    char* packed = nullptr;
    // Small acknowledgements go out as they are. From 512 bytes on, compression is tried in a
    // buffer of twice the size, so 600 bytes get 1200. If it fails, payload still points to the
    // plain text and the flag stays false, so header and content agree.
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
    // Leaves 64 bytes beyond the payload for the packet's own fields. The buffer must outlive
    // WriteControl, since bytes points into it.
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
    // A parsed packet counts as handled even if the acknowledgement could not be assembled.
    return true;
}

bool ClientTunnelHandler::HandlePConfAck(const char* packet) {
    PConfAckPacket ack(packet);
    int32_t length = ack.TextLength();
    if (length < 0) return false;
    char* text = new (std::nothrow) char[size_t(length) + 1];
    if (!text) return false;
    memcpy(text, ack.Text(), size_t(length));
    // The terminator lies outside the length bytes given to Process, so it survives the in-place
    // change.
    text[length] = '\0';
    if (!Obfuscator::GetInstance() || !Obfuscator::GetInstance()->Process(text, length))
        ENGINE_LOG(kLogError, "ERROR: Failure to unobfuscate PConfAckPacket payload");
    {
        ScratchString shown(text, uint32_t(length));
        ENGINE_LOG(kLogInfo, "pConfAck payload Len: %d str : %s", int(length), shown.c_str() ? shown.c_str() : "");
    }
    // A refusal is a valid answer: prefetching is switched off on this side and the tunnel goes
    // on.
    if (!ack.IsAccepted()) {
        m_hooks->SetTextPrefetchingEnabled(false);
        g_NumOfCurrentlyAllowedCPP = 0;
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
        // A value that is not a number is treated differently by each key: the two timeouts keep
        // their old setting, the enable switch turns off and the channel maximum becomes 0.
        bool isNumber = ParseDecimalLongInRange(value, INT32_MIN, INT32_MAX, &number);
        // Compares only the length of the key, without regard to case, so "clientprefetchtimeout "
        // with a trailing blank matches as well. None of the four keys begins with another, so the
        // order of the tests does not matter.
        auto is = [name](const char* key) { return strncasecmp(name, key, strlen(key)) == 0; };
        if (is("ClientPrefetchTimeout")) {
            if (isNumber && number > 0) m_hooks->SetPrefetchTimeout(number);
            ENGINE_LOG(kLogInfo, "ClientPrefetchTimeout is set to %s secs", value);
        } else if (is("TextPrefetchingEnabledForClient")) {
            m_hooks->SetTextPrefetchingEnabled(isNumber && number != 0);
            ENGINE_LOG(kLogInfo, "TextPrefetchingEnabledForClient is set to %s", value);
        } else if (is("URLCacheTimeoutForClient")) {
            if (isNumber) m_hooks->SetURLCacheTimeout(number);
            ENGINE_LOG(kLogInfo, "URLCacheTimeoutForClient is set to %s", value);
        } else if (is("MaxTextPrefetchProxyForClient")) {
            g_NumOfCurrentlyAllowedCPP = isNumber ? number : 0;
            ENGINE_LOG(kLogInfo, "MaxTextPrefetchProxyForClient is set to %s", value);
        } else {
            ENGINE_LOG(kLogInfo, "Ignoring configuration %s=%s", name, value);
        }
    }
    // This and the next test make switch and count agree. Disabled with a maximum of 5 becomes a
    // count of 0; enabled with a maximum of 0 becomes disabled.
    if (!m_hooks->IsTextPrefetchingEnabled()) {
        g_NumOfCurrentlyAllowedCPP = 0;
        ENGINE_LOG(kLogInfo, "Setting g_NumOfCurrentlyAllowedCPP to 0 as Text Prefetch is disabled");
    }
    if (g_NumOfCurrentlyAllowedCPP == 0 && m_hooks->IsTextPrefetchingEnabled()) {
        m_hooks->SetTextPrefetchingEnabled(false);
        ENGINE_LOG(kLogInfo, "Disableing text Prefetching as Max no of concurrent CPP is 0.");
    }
    return true;
}

bool ClientTunnelHandler::HandleV5SettingsAck(const char* packet) {
    // Both fields must be present before they are read. A shorter packet is logged and passed over
    // without closing the tunnel.
    if (reinterpret_cast<const TunnelPacketHeader*>(packet)->PayloadLength() < 4) {
        ENGINE_LOG(kLogError, "ERROR: Null V5 packet");
        return true;
    }
    V5SettingsAckPacket ack(packet);
    EngineState::Instance().SetV5AckFlags(ack.First() != 0, ack.Second() != 0);
    return true;
}

// ---- the connected state's own sending --------------------------------------------

void ClientTunnelHandler::PrefetchManagement() {
    int32_t maxCPPs = m_hooks->GetMaxCPPs();
    if (m_hooks->IsTextPrefetchingEnabled() && maxCPPs > 0 && g_NumOfCurrentlyAllowedCPP != 0) {
        // Fixed before the loop because the loop lowers the global count. With GetMaxCPPs at 4 and
        // 6 allowed, four channels are made and 2 remain allowed for the next pass.
        int32_t n = maxCPPs < g_NumOfCurrentlyAllowedCPP ? maxCPPs : g_NumOfCurrentlyAllowedCPP;
        ENGINE_LOG(kLogInfo, "Trying to create %d CPPs", int(n));
        for (int32_t i = 0; i < n; ++i) {
            Socket* socket = new (std::nothrow) Socket();
            if (!socket) {
                ENGINE_LOG(kLogOutOfMemory, "Insufficient memory to accept new pre fetch socket");
                break;
            }
            uint32_t id = NextChannelId();
            Proxy* proxy = DWLClientProxyFactory::CreateProxy(PFK_HTTP, id, socket, m_tunnel, 0, 0);
            if (!proxy) continue;
            if (!m_hooks->AddProxy(proxy, PK_CPP, id, socket)) {
                ENGINE_LOG(kLogError, "Failed to add prefetch Proxy to the list");
                delete proxy;
                break;
            }
            if (!AddChannel(id, proxy, false)) break;
            // Counted only once the channel is in the table, so failed attempts do not use up the
            // allowance. The socket is then closed because no browser stands behind a CPP.
            --g_NumOfCurrentlyAllowedCPP;
            socket->Close();
        }
    }
    if (m_cfg.settingsChanged) {
        // Both copies of the flag are lowered before sending, so one change leads to one attempt.
        // An older server gets no PConf, just a status that prefetching is unavailable.
        m_cfg.settingsChanged = false;
        EngineState::Instance().SetSettingsChanged(false);
        if (ServerAtLeast(3, 2, 46)) {
            SendPConf();
        } else {
            ENGINE_LOG(kLogInfo, "We are connected to a server that doesn't support prefetch management");
            PostStatus(TS_NoPrefetch);
        }
    }
}

void ClientTunnelHandler::SendPConf() {
    char text[kPConfTextCapacity];
    // The options are read as consecutive uint32_t values starting at briskOptions, so the type
    // and order of the fields there matter to the text produced.
    int32_t length = MakePConfText(reinterpret_cast<const uint32_t*>(&m_cfg.briskOptions), text, sizeof text);
    ENGINE_LOG(kLogInfo,
               "INFO: Sending PConf Packet:\nBrisk = %s \nGeneral Major Version = %d \nGeneral Minor Version = %d "
               "\nBuild Number          = %d \nPayload: %s",
               m_cfg.briskEnabled ? "true" : "false", int(kTunnelProtocolMajor), int(kTunnelProtocolMinor),
               int(kTunnelProtocolBuild), text);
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
        // Only WS_FATAL counts as a failure to send; other results are accepted without a status.
        if (WriteControl(reinterpret_cast<const TunnelPacketHeader*>(bytes)) == WS_FATAL) {
            ENGINE_LOG(kLogError, "Unable to send PConfPacket");
            PostStatus(TS_PConfFailed);
        }
    }
}

void ClientTunnelHandler::SendV5SettingsIfPending() {
    if (!m_cfg.v5Pending) return;
    if (ServerAtLeast(3, 3, 7)) {
        // The clear-cache flag is taken only when a packet will carry it. For an older server it
        // is left untouched.
        bool clear = EngineState::Instance().TakeClearCacheFlag();
        V5SettingsPacket v5(uint16_t(m_cfg.v5First), uint16_t(m_cfg.v5Second), clear ? 1 : 0);
        WriteControl(&v5.header);
    } else {
        ENGINE_LOG(kLogInfo, "We are connected to a server that doesn't support accel V5 video/audio settings");
    }
    // Cleared for older servers too, so the message is not logged again on each pass. The core
    // keeps its own pending flag, which has to be lowered with this one.
    m_cfg.v5Pending = false;
    DWLCore_SetV5SettingsPending(false);
}

void ClientTunnelHandler::CreateOfflineChannel() {
    Socket* socket = new (std::nothrow) Socket();
    if (!socket) {
        ENGINE_LOG(kLogOutOfMemory, "Failed to create a new Socket");
        return;
    }
    uint32_t id = m_nextChannelId++;
    Proxy* proxy = DWLClientProxyFactory::CreateProxy(PFK_HTTP, id, socket, m_tunnel, 0, 0);
    if (!proxy) {
        ENGINE_LOG(kLogError, "Failed to Create OOP");
        return;
    }
    // The socket stays unconnected. HandleChannel gives an OOP its client read event on each pass
    // without asking select, which is what drives this channel.
    if (!m_hooks->AddProxy(proxy, PK_OOP, id, socket)) {
        ENGINE_LOG(kLogError, "Failed to add prefetch Proxy to the list");
        delete proxy;
        return;
    }
    AddChannel(id, proxy, false);
}

// Offline: browser connections are served from the client cache by a local
// HTTP/1.1 proxy whose server side is never connected.
void ClientTunnelHandler::AcceptOffline() {
    // The rate test comes last so that it counts only when a connection is really waiting.
    if (!m_httpListener || !m_readSet.Has(m_httpListener->GetHandle()) || !OpenRateAllows()) return;
    ENGINE_LOG(kLogInfo, "Accepting a HTTP connection in Offline State");
    Socket* browser = m_httpListener->Accept(true);
    if (!browser) return;
    ReleaseSemaphore(&m_portSemaphore, "DriftwellHTTPListeningPortHack");
    ConnectionConfig owned{true};
    Connection* client = new (std::nothrow) Connection(browser, &owned);
    Socket* unconnected = new (std::nothrow) Socket();
    Connection* server = unconnected ? new (std::nothrow) Connection(unconnected, &owned) : nullptr;
    HTTPProxyConfig config{};
    config.clientLimit = config.serverLimit = 1000;
    config.ownsClientConnection = true;
    config.ownsServerConnection = true;
    config.rateInterval = 300;
    config.responseHeaderConfig = new (std::nothrow) HeaderStreamConfig{};
    config.requestHeaderConfig = new (std::nothrow) RequestHeaderStreamConfig{};
    config.allowPipelining = true;
    config.ownsHeaderConfigs = true;
    const uint32_t id = m_nextChannelId;  // taken once the proxy exists
    config.channelId = int32_t(id);
    HTTP1p1Proxy* proxy = nullptr;
    // One test covers the four allocations; a missing unconnected socket shows up as a null
    // server. The configs are filled in only after it, when they are known to exist.
    if (client && server && config.responseHeaderConfig && config.requestHeaderConfig) {
        config.responseHeaderConfig->terminatesHeader = 1;
        config.requestHeaderConfig->terminatesHeader = 1;
        config.requestHeaderConfig->defaultScheme = "http";
        config.requestHeaderConfig->defaultSchemeLength = 4;
        proxy = new (std::nothrow) HTTP1p1Proxy(client, server, &config);
    }
    if (!proxy) {
        ENGINE_LOG(kLogError, "CreateProxy() failed");
        // A socket is deleted by hand only if its Connection was not made, since an existing
        // Connection owns it and deleting both would free it twice. Deleting the null pointers
        // among the rest does nothing.
        if (!client) delete browser;
        if (!server) delete unconnected;
        delete client;
        delete server;
        delete config.responseHeaderConfig;
        delete config.requestHeaderConfig;
        return;
    }
    ENGINE_LOG(kLogTrace, "Read event on HTTP socket");
    ++m_nextChannelId;
    // From here the proxy owns its connections and header configs through the flags set above, so
    // a failure needs no separate cleanup of them.
    if (!AddChannel(id, proxy, false)) return;
    // The channel is already in the table here, the reverse of the other creators, so a failure
    // has to take it out again before deleting it. As a CUP it reads from its client and writes
    // once the hooks report the prefetch complete.
    if (!m_hooks->AddProxy(proxy, PK_CUP, id, browser)) {
        ENGINE_LOG(kLogError, "Failed to add prefetch Proxy to the list");
        TunnelChannel* c = m_channels.Remove(id);
        delete c;
    }
}
