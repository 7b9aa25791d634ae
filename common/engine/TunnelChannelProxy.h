// A plain tunnel channel: the bytes of one local connection travel unchanged as
// data packets of one channel, and what the server sends on the channel goes
// back to the connection. It opens its channel with OpenHost (HTTP, no host) or
// OpenIP (mail, with the intercepted destination) and holds the server back with
// XOff while the local reader is slow (32768 bytes held; XOn below 16384).
// The proxy factory makes it for the kinds whose accelerated proxy this build
// does not have.
#pragma once

#include <cstdint>

#include "common/net/Proxy.h"

class TunnelWriteStream;

class TunnelChannelProxy : public Proxy {
public:
    // Null when a stream cannot be made; the client connection is then not deleted.
    static TunnelChannelProxy* Create(Connection* client, Connection* tunnel, uint32_t channelId, uint8_t serviceKind,
                                      uint32_t ipv4, uint16_t port, const ProxyConfig* base);
    ~TunnelChannelProxy() override;

    bool CheckAlive() override;
    bool WantServerRead() override;
    bool EnableServerRead(bool enable) override;
    bool IsSendingRequestBody() override { return false; }
    bool IsAwaitingResponse() override { return m_awaiting; }
    int32_t HandleClientReadEvent() override;
    int32_t HandleServerReadEvent() override;
    int32_t HandleServerWriteEvent() override;
    void ForwardServerToClient(int32_t readResult) override;
    void handleSuccessfulServerWrite() override {}
    void handleMalformedServerWrite() override {}
    void handleFatalServerWrite() override;
    void handleSuccessfulClientWrite() override {}
    void handleMalformedClientWrite() override {}
    void handleFatalClientWrite() override;

    uint32_t ChannelId() const { return m_channelId; }

private:
    TunnelChannelProxy() = default;

    TunnelWriteStream* m_tunnelWrite = nullptr;  // owned by the server write chain
    uint32_t m_channelId = 0;
    bool m_awaiting = false;
};
