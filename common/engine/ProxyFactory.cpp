#include "common/engine/ProxyFactory.h"

#include <new>

#include "common/core/LogRouter.h"
#include "common/core/TransientMemory.h"
#include "common/engine/ChannelCodecs.h"
#include "common/engine/TunnelChannelProxy.h"
#include "common/net/Connection.h"
#include "common/net/Socket.h"
#include "common/tunnel/TunnelPacket.h"
#include "content/objstore/ObjectStore.h"

namespace {

uint32_t* g_imageQuality = nullptr;
DWLClientProxyFactory::Maker g_maker = nullptr;

// The common values of every channel's proxy.
ProxyConfig ChannelProxyConfig() {
    ProxyConfig c{};
    c.clientLimit = 32768;
    c.serverLimit = 32768;
    c.ownsClientConnection = true;
    c.ownsServerConnection = false;
    c.rateInterval = 300;
    return c;
}

Proxy* MakeProxy(int32_t kind, uint32_t channelId, Connection* client, Connection* tunnel, uint32_t ipv4,
                 uint16_t port) {
    ProxyConfig base = ChannelProxyConfig();
    switch (kind) {
    case PFK_HTTP:
        return TunnelChannelProxy::Create(client, tunnel, channelId, SK_HTTP, 0, 0, &base);
    case PFK_POP3:
        return TunnelChannelProxy::Create(client, tunnel, channelId, SK_POP3, ipv4, port, &base);
    case PFK_SMTP:
        return TunnelChannelProxy::Create(client, tunnel, channelId, SK_SMTP, ipv4, port, &base);
    default:
        return nullptr;
    }
}

}  // namespace

namespace ContentLibrary {

bool Start(uint32_t* imageQuality) {
    if (g_imageQuality || !imageQuality) return false;
    if (!CreateSharedLinearBuffer()) return false;
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    CreateChannelAStreams();
    CreateChannelBCDecompressors();
    CreateChannelBCCompressors();
    g_imageQuality = imageQuality;
    return true;
}

bool Shutdown() {
    if (!g_imageQuality) return false;
    DestroyChannelAStreams();
    DestroyChannelBCDecompressors();
    DestroyChannelBCCompressors();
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
uint32_t* ImageQuality() { return g_imageQuality; }

bool StartObjectStore(const char* path, int32_t sizeKB) {
    if (!path || !*path || sizeKB < 1) return false;
    return ObjectStore::OpenAtStart(path, uint32_t(sizeKB));
}

void ShutdownObjectStore() { ObjectStore::Shutdown(); }

}  // namespace ContentLibrary

Proxy* DWLClientProxyFactory::CreateProxy(int32_t kind, uint32_t channelId, Socket* clientSocket, Connection* tunnel,
                                          uint32_t ipv4, uint16_t port) {
    if (!g_imageQuality || !clientSocket || !tunnel) {
        ENGINE_LOG(1, "Invalid arguments passed to CreateProxy");
        delete clientSocket;
        return nullptr;
    }
    ConnectionConfig owned{true};
    Connection* client = new (std::nothrow) Connection(clientSocket, &owned);
    if (!client) {
        ENGINE_LOG(4, "Insufficient memory to create Connection object");
        delete clientSocket;
        return nullptr;
    }
    Proxy* proxy = g_maker ? g_maker(kind, channelId, client, tunnel, ipv4, port)
                           : MakeProxy(kind, channelId, client, tunnel, ipv4, port);
    if (!proxy) delete client;
    return proxy;
}

void DWLClientProxyFactory::SetMakerForTests(Maker maker) { g_maker = maker; }
