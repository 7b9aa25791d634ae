// The byte pump between a client connection (a browser or mail client on
// 127.0.0.1) and a server side (a tunnel channel, or a direct connection). It
// owns four stream chains (client read, client write, server read, server
// write). The tunnel handler's select loop asks it which sockets it wants and
// calls its event handlers; a read event reads one side into that side's read
// buffer and pushes the bytes through the other side's write chain. Flow
// control is by limits: a side is read only while the opposite write chain
// holds less than that side's limit. What the write chains answer goes to six
// hooks of the derived proxies.
#pragma once

#include <winsock2.h>

#include <cstdint>

#include "common/core/Stream.h"

class Connection;
class LinearBuffer;

struct ProxyConfig {
    int32_t clientLimit;  // bytes that may wait in the client write chain; most read from the server per event
    int32_t serverLimit;  // the same for the server write chain and reading from the client
    bool ownsClientConnection;
    bool ownsServerConnection;
    // Any may be null: the proxy then builds the terminal stream itself.
    ReadStream* clientRead;
    WriteStream* clientWrite;
    ReadStream* serverRead;
    WriteStream* serverWrite;
    int32_t rateInterval;  // seconds of one byte-count interval (throttling)
};

class Proxy : public Object {
public:
    // The tunnel handler's clock (seconds), published before it asks for byte counts.
    static void SetTimeBase(int64_t seconds);
    static int64_t GetTimeBase();

    Proxy();
    ~Proxy() override;
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    // False when a buffer or stream could not be allocated.
    bool Initialize(Connection* client, Connection* server, const ProxyConfig* config);

    // Each returns the bytes moved, negative when there was nothing to do.
    virtual int32_t HandleClientReadEvent();
    virtual int32_t HandleClientWriteEvent();
    virtual int32_t HandleServerReadEvent();
    virtual int32_t HandleServerWriteEvent();
    // False when the proxy is finished and may be deleted.
    virtual bool CheckAlive() = 0;
    virtual bool WantClientRead();
    virtual bool HasPendingClientData();
    virtual bool WantClientWrite();
    virtual bool WantServerRead();
    virtual bool HasPendingServerData();
    virtual bool WantServerWrite();
    virtual SOCKET GetClientFD();
    virtual SOCKET GetServerFD();
    // The tunnel handler switches client reading off on an XOff packet, on on XOn.
    virtual bool EnableClientRead(bool enable);
    virtual bool EnableServerRead(bool enable);
    virtual bool IsSendingRequestBody() = 0;
    virtual bool IsAwaitingResponse() = 0;
    // Throttling divides a side's limit by 32; unthrottling multiplies it back.
    virtual void ThrottleClientSide();
    virtual void UnthrottleClientSide();
    virtual void ResetClientByteCount();
    // The bytes forwarded to the client in the current interval; a finished
    // interval starts a new one after its count was taken.
    virtual int32_t GetClientByteCount();
    virtual void ThrottleServerSide();
    virtual void UnthrottleServerSide();
    virtual void ResetServerByteCount();
    virtual int32_t GetServerByteCount();
    virtual bool IsThrottled();

    virtual int32_t ReadFromClient(int32_t* got);
    virtual void ForwardClientToServer(int32_t readResult);
    virtual void handleSuccessfulServerWrite() = 0;
    virtual void handleMalformedServerWrite() = 0;
    virtual void handleFatalServerWrite() = 0;
    virtual int32_t ReadFromServer(int32_t* got);
    virtual void ForwardServerToClient(int32_t readResult);
    virtual void handleSuccessfulClientWrite() = 0;
    virtual void handleMalformedClientWrite() = 0;
    virtual void handleFatalClientWrite() = 0;

    // Bytes handed to the client's socket while forwarding (DrainClientSide), all told.
    int64_t ClientBytesDrained() const { return m_clientBytesDrained; }

    int32_t ClientLimit() const { return m_clientLimit; }
    int32_t ServerLimit() const { return m_serverLimit; }
    bool ClientReadEnabled() const { return m_clientReadEnabled; }
    bool ServerReadEnabled() const { return m_serverReadEnabled; }
    // The stream toward the server (the tunnel's channel), which the server's Close of
    // the channel closes; null before the proxy has one.
    WriteStream* ServerWriteStream() const { return m_serverWrite; }

protected:
    Connection* m_clientConnection = nullptr;
    Connection* m_serverConnection = nullptr;
    bool m_ownsClientConnection = false;
    bool m_ownsServerConnection = false;
    ReadStream* m_clientRead = nullptr;
    WriteStream* m_clientWrite = nullptr;
    ReadStream* m_serverRead = nullptr;
    WriteStream* m_serverWrite = nullptr;
    LinearBuffer* m_clientReadBuffer = nullptr;
    LinearBuffer* m_serverReadBuffer = nullptr;
    int32_t m_clientLimit = 0;
    int32_t m_serverLimit = 0;
    bool m_clientReadEnabled = false;
    bool m_serverReadEnabled = false;
    int32_t m_bytesToClient = 0;
    int32_t m_bytesToServer = 0;
    bool m_throttled = false;
    int32_t m_rateInterval = 0;
    int64_t m_intervalStart = 0;
    uint16_t m_reviveAttempts = 0;  // the HTTP/1.1 proxy's
    int64_t m_clientBytesDrained = 0;

    // While the client write chain holds its limit, hands the client's socket what it takes
    // now, instead of at the write event of the loop's next pass; the bytes it took.
    int32_t DrainClientSide();
    // Whether bytes on their way to the server still hold a proxy whose client has gone:
    // its own send buffer holds them until they are out.
    virtual bool ServerBytesPending() { return !m_serverWrite->IsEmpty(); }
};
