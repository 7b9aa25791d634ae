/*
 * Sets up the shared codecs, buffer, heap and strings behind the content proxies, then wraps each
 * client socket in a Connection and builds the proxy of the wanted kind over it and the tunnel.
 * The image-quality pointer doubles as the started mark: Start stores it last, Shutdown clears it,
 * and Reinitialize and CreateProxy refuse to work without it. Ownership of the socket moves from
 * the caller to the Connection and then to the proxy, and a failure on the way deletes whatever
 * holds it at that point.
 */
#include "common/engine/ProxyFactory.h"

#include <new>

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "common/engine/ChannelCodecs.h"
#include "common/net/Connection.h"
#include "common/net/Socket.h"
#include "common/tunnel/TunnelPacket.h"
#include "content/accel/AcceleratedHTTPProxy.h"
#include "content/mail/MailChannels.h"
#include "content/mail/MailProxies.h"
#include "content/objstore/ObjectStore.h"

namespace {

const std::atomic<uint32_t>* g_imageQuality = nullptr;
DWLClientProxyFactory::Maker g_maker = nullptr;

// The common values of every channel's proxy.
ProxyConfig ChannelProxyConfig() {
    ProxyConfig c{};
    c.clientLimit = 32768;
    c.serverLimit = 32768;
    c.ownsClientConnection = true;
    // Channels share the tunnel connection, so a proxy that ends must not delete it.
    c.ownsServerConnection = false;
    c.rateInterval = 300;
    return c;
}

Proxy* MakeProxy(int32_t kind, uint32_t channelId, Connection* client, Connection* tunnel, uint32_t ipv4,
                 uint16_t port) {
    ProxyConfig base = ChannelProxyConfig();
    switch (kind) {
    case PFK_HTTP: {
        HTTPProxyConfig http{};
        static_cast<ProxyConfig&>(http) = base;
        http.allowPipelining = true;
        http.keepSentRequests = false;
        http.ownsHeaderConfigs = true;
        http.channelId = int32_t(channelId);
        http.imageQuality = g_imageQuality;
        // A proxy whose set-up failed owns its client connection and reports itself
        // dead at its first check.
        return new (std::nothrow) AcceleratedHTTPProxy(client, tunnel, &http);
    }
    case PFK_POP3:
    case PFK_SMTP: {
        MailProxyConfig mail{};
        static_cast<ProxyConfig&>(mail) = base;
        mail.compressCommands = true;
        mail.compressReplies = false;
        mail.channelId = channelId;
        mail.ipv4 = ipv4;
        mail.port = port;
        MailProxy* proxy = kind == PFK_POP3 ? static_cast<MailProxy*>(new (std::nothrow) TunneledPOP3Proxy(client, tunnel, &mail))
                                            : static_cast<MailProxy*>(new (std::nothrow) TunneledSMTPProxy(client, tunnel, &mail));
        // The cast goes back to the class that kind chose above, and a failed allocation counts as
        // not ready. Unlike the HTTP case, a mail proxy that is not ready is reported at once as
        // null.
        bool ready = kind == PFK_POP3 ? static_cast<TunneledPOP3Proxy*>(proxy) && static_cast<TunneledPOP3Proxy*>(proxy)->IsReady()
                                      : static_cast<TunneledSMTPProxy*>(proxy) && static_cast<TunneledSMTPProxy*>(proxy)->IsReady();
        if (!ready) {
            delete proxy;  // it leaves the client connection to the factory
            return nullptr;
        }
        return proxy;
    }
    default:
        return nullptr;
    }
}

// The mail layers take the shared channel B and C compressors of the engine.
LayeredWriteStream* EngineMailCompressor(uint32_t cdsId) {
    // Looked up at every call, so no compressor pointer is kept here across a Reinitialize; other
    // ids get null.
    return cdsId == kMailChannelB ? GetChannelBCompressor() : cdsId == kMailChannelC ? GetChannelCCompressor() : nullptr;
}

}  // namespace

namespace ContentLibrary {

// A second call fails before it touches anything. The shared buffer comes first because its
// failure is the one that stops the start, and at that point there is nothing else to undo.
bool Start(const std::atomic<uint32_t>* imageQuality) {
    if (g_imageQuality || !imageQuality) return false;
    if (!CreateSharedLinearBuffer()) return false;
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    CreateChannelAStreams();
    CreateChannelBCDecompressors();
    CreateChannelBCCompressors();
    SetMailCompressorSource(EngineMailCompressor);
    g_imageQuality = imageQuality;
    return true;
}

bool Shutdown() {
    if (!g_imageQuality) return false;
    DestroyChannelAStreams();
    DestroyChannelBCDecompressors();
    DestroyChannelBCCompressors();
    SetMailCompressorSource(nullptr);
    DestroySharedLinearBuffer();
    TransientHeap::DestroyInstance();
    TransientString::ReleaseCurrentPage();
    g_imageQuality = nullptr;
    return true;
}

bool Reinitialize() {
    if (!g_imageQuality) return false;
    RecreateChannelAStreams();
    RecreateChannelBCDecompressors();
    RecreateChannelBCCompressors();
    return true;
}

bool IsStarted() { return g_imageQuality != nullptr; }
const std::atomic<uint32_t>* ImageQuality() { return g_imageQuality; }

bool StartObjectStore(const char* path, int32_t sizeKB) {
    // A size below 1 must stop here: -1 cast to uint32_t would ask for 4294967295 KB.
    if (!path || !*path || sizeKB < 1) return false;
    return ObjectStore::OpenAtStart(path, uint32_t(sizeKB));
}

void ShutdownObjectStore() { ObjectStore::Shutdown(); }

}  // namespace ContentLibrary

Proxy* DWLClientProxyFactory::CreateProxy(int32_t kind, uint32_t channelId, Socket* clientSocket, Connection* tunnel,
                                          uint32_t ipv4, uint16_t port) {
    if (!g_imageQuality || !clientSocket || !tunnel) {
        ENGINE_LOG(kLogInfo, "Invalid arguments passed to CreateProxy");
        delete clientSocket;
        return nullptr;
    }
    // From here the Connection owns the socket, so later failures delete only the Connection.
    ConnectionConfig owned{true};
    Connection* client = new (std::nothrow) Connection(clientSocket, &owned);
    if (!client) {
        ENGINE_LOG(kLogError, "Insufficient memory to create Connection object");
        delete clientSocket;
        return nullptr;
    }
    Proxy* proxy = g_maker ? g_maker(kind, channelId, client, tunnel, ipv4, port)
                           : MakeProxy(kind, channelId, client, tunnel, ipv4, port);
    // A maker that returns null must leave the client connection alone, or it would be deleted
    // twice.
    if (!proxy) delete client;
    return proxy;
}

// CreateProxy still checks the started mark first, so a test needs Start before its maker is
// called.
void DWLClientProxyFactory::SetMakerForTests(Maker maker) { g_maker = maker; }
