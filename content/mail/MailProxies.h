// The POP3 and SMTP relays. A protocol proxy pumps a mail dialogue between the
// mail client and the server side with a line tracker in each direction; where a
// tracker sees a message begin, the proxy swaps it for a message stream until the
// message's end; where the dialogue turns into something the trackers cannot
// follow (TLS, an over-long line), it drops them and relays bytes unchanged. The
// tunneled proxies are what the engine builds for an intercepted mail connection:
// their server side is a tunnel channel to the real mail server.
#pragma once

#include <cstdint>

#include "common/net/Proxy.h"

class MailLineWriteStream;
class POP3LineWriteStream;
class SMTPLineWriteStream;
class TunnelWriteStream;

struct MailProxyConfig : ProxyConfig {
    bool compressCommands;
    bool compressReplies;
    uint32_t channelId;
    uint32_t ipv4;  // the mail server, network order
    uint16_t port;  // host order
};

// What both protocol proxies share: the direction states and their layer stacks.
class MailProxy : public Proxy {
public:
    enum DirectionState : int32_t { kTracking = 0, kMessage = 1, kPassThrough = 2 };

    ~MailProxy() override;

    bool CheckAlive() override;
    bool IsSendingRequestBody() override { return false; }
    bool IsAwaitingResponse() override { return false; }
    void handleFatalServerWrite() override;
    void handleFatalClientWrite() override;

    int32_t CommandState() const { return m_commandState; }
    int32_t ReplyState() const { return m_replyState; }

    virtual void PushCommandTracker();
    virtual void PopCommandLayers();
    virtual void PopReplyMessageLayers();
    virtual void PushReplyTracker();
    virtual void PopReplyLayers();
    virtual void PushMessageStream() = 0;
    virtual void PopCommandMessageLayers();

protected:
    // A message stream for the direction; the protocol proxies relay messages unchanged.
    virtual WriteStream* MakeMessageStream(WriteStream* next);
    // Places a layer on top of a chain and counts it.
    static void Push(LayeredWriteStream* layer, WriteStream** top, int32_t* count);
    // Takes the counted layers off a chain: the trackers are kept, the rest deleted.
    void PopAll(WriteStream** top, int32_t* count);
    void PopDirection(int32_t state, bool commands);

    int32_t m_commandState = kTracking;
    int32_t m_replyState = kTracking;
    int32_t m_commandLayers = 0;  // on the server write chain
    int32_t m_replyLayers = 0;    // on the client write chain
    MailLineWriteStream* m_commandTracker = nullptr;
    MailLineWriteStream* m_replyTracker = nullptr;
};

class POP3ProtocolProxy : public MailProxy {
public:
    // False when a tracker or a stream could not be made.
    bool Setup(Connection* client, Connection* server, const MailProxyConfig* config);

    void PushMessageStream() override;
    void handleSuccessfulServerWrite() override;
    void handleMalformedServerWrite() override;
    void handleSuccessfulClientWrite() override;
    void handleMalformedClientWrite() override;

protected:
    POP3LineWriteStream* Commands() const;
    POP3LineWriteStream* Replies() const;
};

class SMTPProtocolProxy : public MailProxy {
public:
    bool Setup(Connection* client, Connection* server, const MailProxyConfig* config);

    void PushMessageStream() override;
    void handleSuccessfulServerWrite() override;
    void handleMalformedServerWrite() override;
    void handleSuccessfulClientWrite() override;
    void handleMalformedClientWrite() override;

    int32_t EarlyGoAheads() const { return m_earlyGoAheads; }

private:
    int32_t m_earlyGoAheads = 0;
};

// A protocol proxy whose server side is a tunnel channel to the real mail server.
template <class ProtocolProxy>
class TunneledMailProxy : public ProtocolProxy {
public:
    enum ConnectionState : int32_t { kWaiting = 0, kConnected = 1, kFailed = 2 };

    bool IsReady() const { return m_ready; }
    int32_t GetConnectionState() const { return m_state; }
    uint32_t ChannelId() const { return m_channelId; }

    bool CheckAlive() override;
    bool WantClientRead() override;
    bool WantServerRead() override;
    bool EnableServerRead(bool enable) override;
    int32_t HandleClientReadEvent() override;
    int32_t HandleClientWriteEvent() override;
    int32_t HandleServerReadEvent() override;
    int32_t HandleServerWriteEvent() override;
    int32_t ReadFromServer(int32_t* got) override;
    void handleMalformedServerWrite() override;
    void handleFatalServerWrite() override;

protected:
    // The server side is a channel in the tunnel's one send ring: other channels' bytes
    // there must not hold a channel whose mail client has gone (after a burst they would
    // go one pass at a time, holding their buffers); it waits only while its Close packet
    // would not fit.
    bool ServerBytesPending() override;

    // failureFormat: the line the mail client reads when the server cannot be reached,
    // with the server's dotted address and port.
    TunneledMailProxy(Connection* client, Connection* tunnel, MailProxyConfig* config, uint8_t serviceKind,
                      const char* failureFormat);

    bool m_ready = false;
    int32_t m_state = kWaiting;
    uint32_t m_channelId;
    uint32_t m_ipv4;
    uint16_t m_port;
    const char* m_failureFormat;
    TunnelWriteStream* m_tunnelWriter = nullptr;  // owned by the server write chain
};

class TunneledPOP3Proxy : public TunneledMailProxy<POP3ProtocolProxy> {
public:
    // Check IsReady(): false when a stream could not be made.
    TunneledPOP3Proxy(Connection* client, Connection* tunnel, MailProxyConfig* config);

protected:
    WriteStream* MakeMessageStream(WriteStream* next) override;
};

class TunneledSMTPProxy : public TunneledMailProxy<SMTPProtocolProxy> {
public:
    TunneledSMTPProxy(Connection* client, Connection* tunnel, MailProxyConfig* config);

protected:
    WriteStream* MakeMessageStream(WriteStream* next) override;
};
