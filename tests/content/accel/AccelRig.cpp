/*
 * Builds the proxies, their in-memory sockets and a fake server around one shared tunnel, and
 * moves bytes between them one pass at a time without threads or real sockets. In a pass each
 * client first turns browser input into tunnel output, then the server is polled, then its replies
 * are parsed and handed to the proxy whose channel they name, and last the proxies write to their
 * browsers. The tunnel parser, the output ring and the channel codecs are shared state outside the
 * rig, so the constructor and destructor reset them and two rigs must not be alive together.
 */
#include "AccelRig.h"

#include <cstring>

#include "common/core/ByteStatistics.h"
#include "common/core/TransientMemory.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/ChannelCodecs.h"
#include "common/engine/ServerInfo.h"
#include "content/accel/ProxyLayers.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/images/DecodeGifWriteStream.h"
#include "content/images/DecodeJpegWriteStream.h"
#include "content/layers/BufferingWriteStream.h"
#include "content/layers/ChecksumWriteStream.h"
#include "content/layers/ProviderFilterWriteStream.h"
#include "content/layers/StoreCaptureWriteStream.h"
#include "content/layers/TeeWriteStream.h"
#include "content/layers/WinInetCacheWriteStream.h"
#include "common/http/HTTPBodyWriteStreams.h"

namespace acceltest {

// Inactive while its make function is empty. Being global, it also applies to proxies built by
// later tests unless the test that set it clears it.
RequestHeaderHook g_requestHeaderHook;

namespace {

// Makes a Connection own its socket, which is why no MemorySocket is deleted in this code.
ConnectionConfig kOwned{true};

HTTPProxyConfig ProxyDefaults(uint32_t channel, const std::atomic<uint32_t>* quality) {
    HTTPProxyConfig c{};
    c.clientLimit = 32768;
    c.serverLimit = 32768;
    // Each proxy takes its browser connection down with it, but the tunnel connection serves
    // several proxies and is deleted once, by the rig.
    c.ownsClientConnection = true;
    c.ownsServerConnection = false;
    c.rateInterval = 300;
    c.allowPipelining = true;
    c.keepSentRequests = false;
    c.ownsHeaderConfigs = true;
    c.channelId = int32_t(channel);
    c.imageQuality = quality;
    return c;
}

// The first matching cast wins, so a class derived from a listed one has to stand above its base
// to be reported under its own name.
std::string Name(WriteStream* s) {
#define ACC_NAME(T) \
    if (dynamic_cast<T*>(s)) return #T;
    ACC_NAME(NativeDecompressWriteStream)
    ACC_NAME(NativeCompressWriteStream)
    ACC_NAME(ChecksumWriteStream)
    ACC_NAME(BufferingWriteStream)
    ACC_NAME(StoreCaptureWriteStream)
    ACC_NAME(WinInetCacheWriteStream)
    ACC_NAME(ProviderFilterWriteStream)
    ACC_NAME(DecodeJpegWriteStream)
    ACC_NAME(DecodeGifWriteStream)
    ACC_NAME(CaptureLimitWriteStream)
    ACC_NAME(UnchangedBodyWriteStream)
    ACC_NAME(DiscardWriteStream)
    ACC_NAME(HTTPChunkWriteStream)
    ACC_NAME(HTTPCloseWriteStream)
    ACC_NAME(HTTPContentLengthWriteStream)
    ACC_NAME(HTTPDechunkWriteStream)
    ACC_NAME(HTTPResponseHeaderWriteStream)
    ACC_NAME(ConnectionWriteStream)
#undef ACC_NAME
    return "?";
}

}  // namespace

// Follows Next() until a stream is not layered. A tee's second chain is rendered by recursion: a
// tee with A over B on the side and C below it gives "Tee[A > B] > C".
std::string ChainShape(WriteStream* top) {
    std::string shape;
    for (WriteStream* s = top; s;) {
        if (!shape.empty()) shape += " > ";
        if (auto* tee = dynamic_cast<TeeWriteStream*>(s)) {
            shape += "Tee[" + ChainShape(tee->Second()) + "]";
        } else {
            shape += Name(s);
        }
        auto* layer = dynamic_cast<LayeredWriteStream*>(s);
        s = layer ? layer->Next() : nullptr;
    }
    return shape;
}

AccelRig::AccelRig(ChannelACodec codec, uint32_t channelId, uint32_t q)
    : channel(channelId),
      quality(q),
      tunnel(new MemorySocket),
      tunnelConnection(new Connection(tunnel, &kOwned)),
      server(tunnel, codec) {
    TransientString::Initialize();
    if (!TransientHeap::GetInstance()) TransientHeap::CreateInstance();
    if (!ByteStatistics::GetInstance()) ByteStatistics::Create(0, 0, 0, 0);
    TunnelReadStream::ResetParser();
    GetTunnelOutputRing()->Clear();

    // The engine's shared codecs as a server with these feature flags gets them,
    // and its request settings table with the defaults.
    ServerFeatureFlags::Set(codec == ChannelACodec::kDeflate  ? ServerFeatureFlags::kChannelAGzip
                            : codec == ChannelACodec::kNative ? ServerFeatureFlags::kChannelANative
                                                              : 0);
    RecreateChannelAStreams();
    if (!AcceleratorSettings::GetInstance()) AcceleratorSettings::CreateInstance();
    AcceleratorSettings::GetInstance()->ResetToDefaults();

    Client* first = AddClient(channel);
    proxy = first->proxy;
    browser = first->browser;
    TunnelReadStreamConfig header{kTunnelControlChannelId, true};
    m_headerReader = new TunnelReadStream(new ConnectionReadStream(tunnelConnection), &header);
}

AccelRig::Client* AccelRig::AddClient(uint32_t channelId) {
    auto* c = new Client;
    c->browser = new MemorySocket;
    HTTPProxyConfig config = ProxyDefaults(channelId, &quality);
    c->proxy = new TestProxy(new Connection(c->browser, &kOwned), tunnelConnection, &config);
    m_clients.push_back(c);
    return c;
}

// Proxies go first, then the header reader, as both work on the tunnel connection deleted after
// them. A proxy already destroyed is null here, and deleting null does nothing.
AccelRig::~AccelRig() {
    for (Client* c : m_clients) {
        delete c->proxy;
        delete c;
    }
    delete m_headerReader;
    delete tunnelConnection;
    DestroyChannelAStreams();
    GetTunnelOutputRing()->Clear();
    TunnelReadStream::ResetParser();
}

// Clearing the client's entry first keeps later passes from stepping the proxy and the destructor
// from deleting it twice. The browser socket goes with the proxy, so read what it received before
// this call.
void AccelRig::DestroyProxy() {
    for (Client* c : m_clients)
        if (c->proxy == proxy) c->proxy = nullptr;
    delete proxy;
    proxy = nullptr;
}

void AccelRig::FlushTunnel() {
    // Stops when a write makes no progress, so a tunnel that takes nothing can't hang the loop.
    while (GetTunnelOutputRing()->GetLength() > 0 && tunnelConnection->Write(GetTunnelOutputRing(), -1, -1) > 0) {
    }
    server.Poll();
}

bool AccelRig::StepClient(Client& c) {
    TestProxy* p = c.proxy;
    if (!p || !c.alive) return false;
    bool moved = false;
    // As the select loop's registration asks every pass: the proxy may send its XOn.
    p->WantServerRead();
    // The close is delivered once, after the browser's last bytes were consumed, and even if the
    // proxy wants no reads. Without closeSeen each pass would count as movement and Run would go
    // on to its step limit.
    const bool closeWaiting = c.browser->peerClosed && c.browser->inbound.empty() && !c.closeSeen;
    if ((!c.browser->inbound.empty() && p->WantClientRead()) || closeWaiting) {
        moved |= p->HandleClientReadEvent() > 0;
        if (closeWaiting) {
            c.closeSeen = true;
            moved = true;
        }
    }
    if (p->WantServerWrite()) moved |= p->HandleServerWriteEvent() > 0;
    return moved;
}

bool AccelRig::Step() {
    bool moved = false;
    for (Client* c : m_clients) moved |= StepClient(*c);
    const size_t sentBefore = tunnel->inbound.size();
    server.Poll();
    moved |= tunnel->inbound.size() != sentBefore;

    for (int guard = 0; guard < 4096; ++guard) {
        const int32_t state = TunnelReadStream::GetParseState();
        if (state == TunnelReadStream::PS_Data || state == TunnelReadStream::PS_CDSData) {
            TestProxy* owner = nullptr;
            for (Client* c : m_clients)
                if (c->proxy && c->alive && c->proxy->GetChannelId() == TunnelReadStream::GetCurrentChannelId())
                    owner = c->proxy;
            // Payload has to be consumed before the next header can be parsed, so a channel that
            // refuses to read, or has no live proxy, holds up the whole tunnel for this pass.
            if (!owner || !owner->WantServerRead()) break;
            if (owner->HandleServerReadEvent() <= 0) break;
            moved = true;
            continue;
        }
        // Bytes received ahead of the reads wait in memory, as the handler knows.
        if (tunnel->inbound.empty() && TunnelReadStream::GetBytesWaiting() == 0) break;
        int32_t got = 0;
        m_headerReader->Read(&m_scratch, 65536, &got);
        // While the parser is still in the header state the scratch bytes stay for the next read;
        // they are dropped once it has moved on.
        if (TunnelReadStream::GetParseState() != TunnelReadStream::PS_Header) m_scratch.Clear();
        if (got <= 0) break;
        moved = true;
    }
    for (Client* c : m_clients) {
        TestProxy* p = c->proxy;
        if (!p || !c->alive) continue;
        // A canned page waits in the server read buffer without a tunnel read.
        if (p->HasPendingServerData() && tunnel->inbound.empty() && TunnelReadStream::GetBytesWaiting() == 0 &&
            p->WantServerRead()) {
            // Progress is measured by the change in bytes held for the browser, not by the
            // handler's return value.
            const int32_t before = p->ClientHeld();
            p->HandleServerReadEvent();
            moved |= p->ClientHeld() != before;
        }
        if (p->WantClientWrite()) moved |= p->HandleClientWriteEvent() > 0;
        if (p->WantServerWrite()) moved |= p->HandleServerWriteEvent() > 0;
        // Checked after the writes, so output ready in this pass still gets its chance; a client
        // found dead is skipped from then on but deleted only with the rig.
        c->alive = p->CheckAlive();
    }
    proxyAlive = m_clients[0]->alive && m_clients[0]->proxy;
    return moved;
}

// Gives up at the fourth idle pass in a row, since movement resets the count. The condition is
// tested again at the end so that the last pass counts too.
bool AccelRig::RunUntil(const std::function<bool()>& done, int maxSteps) {
    int idle = 0;
    for (int i = 0; i < maxSteps; ++i) {
        if (done()) return true;
        if (Step()) idle = 0;
        else if (++idle > 3) break;
    }
    return done();
}

}  // namespace acceltest
