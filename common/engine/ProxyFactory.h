// What connects the engine's core to the content pipeline: the content library's
// start, shutdown and per-server re-initialisation (the shared channel codecs,
// the shared header buffer, the transient heap and strings), the object store's
// start, and the proxy factory that builds one proxy per tunnel channel.
#pragma once

#include <atomic>
#include <cstdint>

class Connection;
class Proxy;
class Socket;

namespace ContentLibrary {

// False when already started or given no image-quality value. Every HTTP proxy
// reads the quality there at each request.
bool Start(const std::atomic<uint32_t>* imageQuality);
// False when not started.
bool Shutdown();
// After every handshake: the shared channel codecs afresh for the server's flags.
bool Reinitialize();
bool IsStarted();
const std::atomic<uint32_t>* ImageQuality();

// Opens the object store file, creating it afresh at sizeKB when it cannot be
// opened or is damaged; false when that fails.
bool StartObjectStore(const char* path, int32_t sizeKB);
void ShutdownObjectStore();

}  // namespace ContentLibrary

enum ProxyFactoryKind : int32_t {
    PFK_HTTP = 1,
    PFK_POP3 = 2,
    PFK_SMTP = 3,
    PFK_None = 4,  // no proxy: the tunnel handler's mail slot is free
};

class DWLClientProxyFactory {
public:
    // One proxy for a new channel: kind 1 HTTP, 2 POP3 and 3 SMTP (with the mail
    // destination, IPv4 in network order and port). The client socket is owned by
    // the result; on any failure it is deleted and the result is null.
    static Proxy* CreateProxy(int32_t kind, uint32_t channelId, Socket* clientSocket, Connection* tunnel,
                              uint32_t ipv4, uint16_t port);

    // Tests replace the proxy built over the client connection (null restores).
    using Maker = Proxy* (*)(int32_t kind, uint32_t channelId, Connection* client, Connection* tunnel, uint32_t ipv4,
                             uint16_t port);
    static void SetMakerForTests(Maker maker);
};
