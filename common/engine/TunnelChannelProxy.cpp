/*
 * Relays one channel between a client connection and the shared tunnel and counts its traffic.
 * Create builds the channel's read and write streams over the tunnel, sends the opening packet and
 * hands the streams to the base Proxy, whose event handlers the overrides wrap to count bytes and
 * keep m_awaiting current. WantServerRead turns the amount held for the client into XOn and XOff
 * packets. Fatal write errors close only the client connection, which CheckAlive then reports as
 * the channel's end.
 */
#include "common/engine/TunnelChannelProxy.h"

#include <new>

#include "common/core/Buffer.h"
#include "common/core/ByteStatistics.h"
#include "common/core/LogRouter.h"
#include "common/net/Connection.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"

TunnelChannelProxy* TunnelChannelProxy::Create(Connection* client, Connection* tunnel, uint32_t channelId,
                                               uint8_t serviceKind, uint32_t ipv4, uint16_t port,
                                               const ProxyConfig* base) {
    TunnelChannelProxy* proxy = new (std::nothrow) TunnelChannelProxy();
    if (!proxy) return nullptr;
    proxy->m_channelId = channelId;

    TunnelReadStreamConfig readConfig{channelId, false};
    ConnectionReadStream* tunnelRead = new (std::nothrow) ConnectionReadStream(tunnel);
    TunnelReadStream* channelRead = tunnelRead ? new (std::nothrow) TunnelReadStream(tunnelRead, &readConfig) : nullptr;
    if (!channelRead) delete tunnelRead;

    ConnectionWriteStreamConfig ringConfig{GetTunnelOutputRing(), 0, false};
    ConnectionWriteStream* tunnelWrite = new (std::nothrow) ConnectionWriteStream(tunnel, &ringConfig);
    TunnelWriteStreamConfig writeConfig{channelId, false};
    TunnelWriteStream* channelWrite = tunnelWrite ? new (std::nothrow) TunnelWriteStream(tunnelWrite, &writeConfig) : nullptr;
    if (!channelWrite) delete tunnelWrite;

    if (!channelRead || !channelWrite) {
        delete channelRead;
        delete channelWrite;
        // On null the factory deletes the client connection, so the proxy must let go of it before
        // its destructor runs.
        proxy->m_ownsClientConnection = false;
        delete proxy;
        return nullptr;
    }
    proxy->m_tunnelWrite = channelWrite;

    // The channel is opened before anything else goes out on it.
    if (serviceKind == SK_HTTP) {
        // An HTTP channel opens without a destination; ipv4 and port count only in the other
        // branch.
        OpenHostPacket open(channelId, nullptr, 0, SK_HTTP);
        channelWrite->WritePacket(&open.header);
    } else {
        OpenIPPacket open(channelId, ipv4, port, serviceKind);
        channelWrite->WritePacket(&open.header);
    }

    ProxyConfig config = *base;
    config.ownsServerConnection = false;
    config.serverRead = channelRead;
    config.serverWrite = channelWrite;
    config.clientRead = nullptr;
    config.clientWrite = nullptr;
    if (!proxy->Initialize(client, tunnel, &config)) {
        proxy->m_ownsClientConnection = false;  // the factory deletes the connection
        delete proxy;
        return nullptr;
    }
    return proxy;
}

TunnelChannelProxy::~TunnelChannelProxy() { ENGINE_LOG(0, "Plain tunnel channel %u ends", unsigned(m_channelId)); }

// Everything on a plain channel is unaccelerated traffic.
int32_t TunnelChannelProxy::HandleClientReadEvent() {
    int32_t n = Proxy::HandleClientReadEvent();
    if (n > 0) {
        // Set by client bytes and cleared by server bytes; a read that brings nothing leaves it
        // alone.
        m_awaiting = true;
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) stats->AddBytesFromClient(uint32_t(n));
    }
    return n;
}

int32_t TunnelChannelProxy::HandleServerReadEvent() {
    int32_t n = Proxy::HandleServerReadEvent();
    if (n > 0) {
        m_awaiting = false;
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) {
            stats->AddBytesFromServer(uint32_t(n));
            stats->AddUnacceleratedServerBytes(uint32_t(n));
        }
    }
    return n;
}

int32_t TunnelChannelProxy::HandleServerWriteEvent() {
    int32_t n = Proxy::HandleServerWriteEvent();
    if (n > 0)
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) stats->AddBytesToServer(uint32_t(n));
    return n;
}

void TunnelChannelProxy::ForwardServerToClient(int32_t readResult) {
    // The base returns nothing, so the growth of the client buffer stands for the bytes forwarded:
    // 100 held before and 1600 after count as 1500. A buffer that shrank must not reach the
    // unsigned cast.
    int32_t before = m_clientWrite->GetBufferedLength();
    Proxy::ForwardServerToClient(readResult);
    int32_t grown = m_clientWrite->GetBufferedLength() - before;
    if (grown > 0)
        if (ByteStatistics* stats = ByteStatistics::GetInstance()) {
            stats->AddBytesToClient(uint32_t(grown));
            stats->AddUnacceleratedClientBytes(uint32_t(grown));
        }
}

// Server reading stops at the client limit held for the browser and resumes below half of it.
bool TunnelChannelProxy::WantServerRead() {
    int32_t held = m_clientWrite->GetBufferedLength();
    // With a limit of 32768, XOff goes out at 32768 held and XOn only below 16384; in between the
    // state stays, so small changes do not send packets back and forth.
    EnableServerRead(m_serverReadEnabled ? held < m_clientLimit : held < m_clientLimit / 2);
    return Proxy::WantServerRead();
}

bool TunnelChannelProxy::EnableServerRead(bool enable) {
    // A packet goes out only on a change, and only while the tunnel stream is open; the new state
    // is kept either way.
    if (enable != m_serverReadEnabled && m_tunnelWrite && m_tunnelWrite->IsOpen()) {
        TunnelPacketHeader packet = enable ? XOnPacket(m_channelId) : XOffPacket(m_channelId);
        m_tunnelWrite->WritePacket(&packet);
    }
    m_serverReadEnabled = enable;
    return true;
}

void TunnelChannelProxy::handleFatalServerWrite() {
    ENGINE_LOG(4, "Channel %u cannot write into the tunnel; closing it", unsigned(m_channelId));
    // The tunnel stays open for the other channels; CheckAlive sees the closed client and ends
    // this one.
    m_clientConnection->Close();
}

void TunnelChannelProxy::handleFatalClientWrite() {
    ENGINE_LOG(1, "Channel %u cannot write to its client; closing it", unsigned(m_channelId));
    m_clientConnection->Close();
}

// The channel lives while its client does and, once the server has closed the
// channel, until what the server sent has reached the client.
bool TunnelChannelProxy::CheckAlive() {
    if (m_clientConnection->IsClosed()) return false;  // the tunnel write stream's end sends Close
    if (!m_serverWrite->IsOpen()) {                    // the server closed the channel
        // Bytes read from the server but not yet forwarded keep the channel alive.
        if (m_serverReadBuffer->GetLength() > 0) return true;
        if (m_clientWrite->IsEmpty()) {
            m_clientConnection->Close();
            return false;
        }
        // Say 500 bytes are held: this check asks for the close and returns true, and a later one
        // ends the channel once they are gone. IsClosing keeps the close from being asked for
        // twice.
        if (!m_clientWrite->IsClosing()) m_clientWrite->Close(0);  // after what is held went out
    }
    return true;
}
