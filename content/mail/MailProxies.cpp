/*
 * Relays a mail dialogue by swapping layers on top of two write chains: commands run down
 * m_serverWrite, replies down m_clientWrite. Each direction has its own state, and the
 * handleSuccessful and handleMalformed methods change that state together with the layers on its
 * chain. Messages cross the reply chain in POP3 and the command chain in SMTP, so the two protocol
 * proxies mirror each other. TunneledMailProxy puts a connection state on top: it holds the client
 * back until the server's first bytes arrive, and sends the client an error line if the server
 * side ends before that.
 */
#include "content/mail/MailProxies.h"

#include <cstdio>
#include <new>

#include "common/core/Buffer.h"
#include "common/core/ByteStatistics.h"
#include "common/net/Connection.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/mail/MailCodecStreams.h"
#include "content/mail/MailLineWriteStreams.h"
#include "content/mail/MailLog.h"

namespace {

// Service kinds that go into the Open packet written by the tunneled proxy's constructor.
constexpr uint8_t kServicePOP3 = 2;
constexpr uint8_t kServiceSMTP = 3;

// Adds a positive event result to one of the engine's byte counters (none before the engine made them).
void Count(void (ByteStatistics::*add)(uint32_t), int32_t n) {
    ByteStatistics* statistics = ByteStatistics::GetInstance();
    // The n > 0 test also keeps a negative event result from becoming a huge count in the cast.
    if (n > 0 && statistics) (statistics->*add)(uint32_t(n));
}

}  // namespace

// ---------------------------------------------------------------- MailProxy

MailProxy::~MailProxy() {
    // Whatever each direction still holds goes; the trackers are deleted once, here.
    PopAll(&m_serverWrite, &m_commandLayers);
    PopAll(&m_clientWrite, &m_replyLayers);
    // Must follow both PopAll calls, which compare layers with these pointers to spare the
    // trackers. Either may be null after a failed Setup.
    delete m_commandTracker;
    delete m_replyTracker;
}

// The old top becomes the layer's next stream, which is why layers are made with a null next. The
// count has to match the chain, as PopAll relies on it alone.
void MailProxy::Push(LayeredWriteStream* layer, WriteStream** top, int32_t* count) {
    layer->InsertBelow(*top);
    *top = layer;
    ++*count;
}

void MailProxy::PopAll(WriteStream** top, int32_t* count) {
    while (*count > 0) {
        // The cast holds because the count covers just the streams that Push placed; the stream
        // beneath them is not reached. With a count of 0 the chain is not touched at all, so the
        // destructor also works after a Setup that pushed nothing.
        auto* layer = static_cast<LayeredWriteStream*>(*top);
        *top = layer->DetachNext();
        // A tracker is pushed again later, so it outlives its time on the chain; a message stream
        // serves one message and goes.
        if (layer != m_commandTracker && layer != m_replyTracker) delete layer;
        --*count;
    }
}

void MailProxy::PushCommandTracker() { Push(m_commandTracker, &m_serverWrite, &m_commandLayers); }
void MailProxy::PopCommandLayers() { PopAll(&m_serverWrite, &m_commandLayers); }
void MailProxy::PopCommandMessageLayers() { PopAll(&m_serverWrite, &m_commandLayers); }
void MailProxy::PushReplyTracker() { Push(m_replyTracker, &m_clientWrite, &m_replyLayers); }
void MailProxy::PopReplyLayers() { PopAll(&m_clientWrite, &m_replyLayers); }
void MailProxy::PopReplyMessageLayers() { PopAll(&m_clientWrite, &m_replyLayers); }

WriteStream* MailProxy::MakeMessageStream(WriteStream* next) { return new (std::nothrow) MailMessageWriteStream(next); }

// Call it before changing the state, since the state tells which layers are on the chain. In
// kPassThrough there are none.
void MailProxy::PopDirection(int32_t state, bool commands) {
    if (state == kTracking) {
        if (commands)
            PopCommandLayers();
        else
            PopReplyLayers();
    } else if (state == kMessage) {
        if (commands)
            PopCommandMessageLayers();
        else
            PopReplyMessageLayers();
    }
}

// When the server side has closed, the proxy lives on until the client's buffered bytes are out.
// When the client has closed, it lives on only while the server side is open and has bytes
// pending.
bool MailProxy::CheckAlive() {
    const bool serverOpen = m_serverWrite->IsOpen();
    if (m_clientWrite->IsOpen()) return serverOpen || !m_clientWrite->IsEmpty();
    return serverOpen && ServerBytesPending();
}

void MailProxy::handleFatalServerWrite() {
    m_clientWrite->Close(0);
    m_serverWrite->Close(0);
}

void MailProxy::handleFatalClientWrite() {
    m_clientWrite->Close(0);
    m_serverWrite->Close(0);
}

// ---------------------------------------------------------------- POP3ProtocolProxy

POP3LineWriteStream* POP3ProtocolProxy::Commands() const { return static_cast<POP3LineWriteStream*>(m_commandTracker); }
POP3LineWriteStream* POP3ProtocolProxy::Replies() const { return static_cast<POP3LineWriteStream*>(m_replyTracker); }

bool POP3ProtocolProxy::Setup(Connection* client, Connection* server, const MailProxyConfig* config) {
    if (!Proxy::Initialize(client, server, config)) return false;
    m_commandTracker = new (std::nothrow) POP3LineWriteStream(nullptr, MailLineWriteStream::kCommands,
                                                              config->compressCommands);
    m_replyTracker = new (std::nothrow) POP3LineWriteStream(nullptr, MailLineWriteStream::kReplies,
                                                            config->compressReplies);
    // Nothing is pushed until both trackers exist; one made alone stays in its member for the
    // destructor.
    if (!m_commandTracker || !m_replyTracker) return false;
    PushCommandTracker();
    PushReplyTracker();
    return true;
}

void POP3ProtocolProxy::PushMessageStream() {
    // The cast requires overrides of MakeMessageStream to return a LayeredWriteStream.
    auto* stream = static_cast<LayeredWriteStream*>(MakeMessageStream(nullptr));
    if (!stream) {
        MAIL_LOG(kLogOutOfMemory, "POP3 proxy: no memory for a message stream; relaying the rest unchanged");
        // handleSuccessfulClientWrite checks for this state afterwards, so it does not enter
        // kMessage without a stream.
        m_replyState = kPassThrough;
        return;
    }
    Push(stream, &m_clientWrite, &m_replyLayers);
}

// A command line has gone to the server: its reply is to come.
void POP3ProtocolProxy::handleSuccessfulServerWrite() {
    if (m_commandState == kPassThrough) return;
    // Replies may have been passing unchanged since a message that could not be followed; a new
    // command is a point where tracking can resume. The reset has to come before ExpectReply
    // below, or it would void this command's expectation too.
    if (m_replyState == kPassThrough) {
        // The reply tracker starts again from this command on; what it expected before is void.
        Replies()->Reset();
        m_replyState = kTracking;
        PushReplyTracker();
    }
    Replies()->ExpectReply(Commands()->LastCommandKind());
}

void POP3ProtocolProxy::handleSuccessfulClientWrite() {
    if (m_replyState == kTracking) {  // a positive answer to RETR or TOP: the message follows
        PopReplyLayers();
        PushMessageStream();
        if (m_replyState != kPassThrough) m_replyState = kMessage;
    } else if (m_replyState == kMessage) {  // the message ended
        PopReplyMessageLayers();
        PushReplyTracker();
        m_replyState = kTracking;
    }
}

// A reply is judged by the command it answers, so losing the commands ends tracking in both
// directions. This is lasting: nothing in the POP3 proxy takes m_commandState out of kPassThrough,
// and handleSuccessfulServerWrite then returns at once.
void POP3ProtocolProxy::handleMalformedServerWrite() {
    if (m_commandState != kPassThrough) PopCommandLayers();
    PopDirection(m_replyState, false);
    m_commandState = kPassThrough;
    m_replyState = kPassThrough;
}

void POP3ProtocolProxy::handleMalformedClientWrite() {
    // Once TLS is accepted the commands are encrypted as well, so they lose their tracker too.
    // Otherwise only the replies pass unchanged, until the next command restores their tracker.
    if (Replies()->TLSAccepted() && m_commandState != kPassThrough) {
        PopCommandLayers();
        m_commandState = kPassThrough;
    }
    PopDirection(m_replyState, false);
    m_replyState = kPassThrough;
}

// ---------------------------------------------------------------- SMTPProtocolProxy

bool SMTPProtocolProxy::Setup(Connection* client, Connection* server, const MailProxyConfig* config) {
    if (!Proxy::Initialize(client, server, config)) return false;
    auto* commands = new (std::nothrow) SMTPLineWriteStream(nullptr, MailLineWriteStream::kCommands,
                                                            config->compressCommands);
    auto* replies = new (std::nothrow) SMTPLineWriteStream(nullptr, MailLineWriteStream::kReplies,
                                                           config->compressReplies);
    // Stored before the null check so that the destructor frees a tracker whose partner could not
    // be made.
    m_commandTracker = commands;
    m_replyTracker = replies;
    if (!commands || !replies) return false;
    commands->SetReplyPeer(replies);
    PushCommandTracker();
    PushReplyTracker();
    return true;
}

void SMTPProtocolProxy::PushMessageStream() {
    auto* stream = static_cast<LayeredWriteStream*>(MakeMessageStream(nullptr));
    if (!stream) {
        MAIL_LOG(kLogOutOfMemory, "SMTP proxy: no memory for a message stream; relaying the rest unchanged");
        // Callers have set kMessage before the call, so this replaces it; the POP3 proxy sets its
        // state after the call instead.
        m_commandState = kPassThrough;
        return;
    }
    Push(stream, &m_serverWrite, &m_commandLayers);
}

// The server's go-ahead ("354"): the client's message follows.
void SMTPProtocolProxy::handleSuccessfulClientWrite() {
    if (m_replyState != kTracking) return;
    if (m_commandState == kTracking) {
        PopCommandLayers();
        m_commandState = kMessage;
        PushMessageStream();
    } else if (m_commandState == kPassThrough) {
        // No layers lie on the chain in kPassThrough, so there is nothing to pop. The end of this
        // message then brings the command tracker back.
        m_commandState = kMessage;
        PushMessageStream();
    } else {
        // A go-ahead came while an earlier message is still crossing. Say a second 354 arrives
        // during message one: the count becomes 1. When message one ends,
        // handleSuccessfulServerWrite lowers it to 0 and pushes a new message stream at once; when
        // message two ends, the count is 0 and the command tracker returns.
        ++m_earlyGoAheads;
    }
}

// The client's message ended.
void SMTPProtocolProxy::handleSuccessfulServerWrite() {
    if (m_commandState != kMessage) return;
    PopCommandMessageLayers();
    if (m_earlyGoAheads > 0) {
        --m_earlyGoAheads;
        // The state stays kMessage, unless no stream could be made and PushMessageStream has set
        // kPassThrough.
        PushMessageStream();
    } else {
        PushCommandTracker();
        m_commandState = kTracking;
    }
}

// The replies stay tracked, so the next go-ahead can still lead the commands out of kPassThrough.
void SMTPProtocolProxy::handleMalformedServerWrite() {
    PopDirection(m_commandState, true);
    m_commandState = kPassThrough;
}

void SMTPProtocolProxy::handleMalformedClientWrite() {
    // SMTP replies are either tracked or passed through, so PopReplyLayers is enough. Without
    // their tracker no go-ahead is acted on, and nothing here restores it, so both directions pass
    // through from now on.
    if (m_replyState != kPassThrough) {
        PopReplyLayers();
        m_replyState = kPassThrough;
    }
    PopDirection(m_commandState, true);
    m_commandState = kPassThrough;
}

// ---------------------------------------------------------------- TunneledMailProxy

template <class ProtocolProxy>
TunneledMailProxy<ProtocolProxy>::TunneledMailProxy(Connection* client, Connection* tunnel, MailProxyConfig* config,
                                                    uint8_t serviceKind, const char* failureFormat)
    : m_channelId(config->channelId), m_ipv4(config->ipv4), m_port(config->port), m_failureFormat(failureFormat) {
    TunnelReadStreamConfig readConfig{m_channelId, false};
    auto* connectionRead = new (std::nothrow) ConnectionReadStream(tunnel);
    auto* reader = connectionRead ? new (std::nothrow) TunnelReadStream(connectionRead, &readConfig) : nullptr;
    // A wrapper that was not made has not taken over its connection stream, which is then deleted
    // here. The writer below follows the same rule.
    if (!reader) delete connectionRead;

    ConnectionWriteStreamConfig ringConfig{GetTunnelOutputRing(), kTunnelOutputRingSize, false};
    TunnelWriteStreamConfig writeConfig{m_channelId, false};
    auto* connectionWrite = new (std::nothrow) ConnectionWriteStream(tunnel, &ringConfig);
    m_tunnelWriter = connectionWrite ? new (std::nothrow) TunnelWriteStream(connectionWrite, &writeConfig) : nullptr;
    if (!m_tunnelWriter) delete connectionWrite;

    if (!reader || !m_tunnelWriter) {
        MAIL_LOG(kLogOutOfMemory, "mail proxy: no memory for the channel's streams");
        delete reader;
        delete m_tunnelWriter;
        // EnableServerRead tests this pointer before it writes a packet.
        m_tunnelWriter = nullptr;
        return;
    }
    config->serverRead = reader;
    config->serverWrite = m_tunnelWriter;
    // Written before Setup pushes the command tracker, so the Open packet precedes the channel's
    // mail data and does not pass through a layer meant for commands.
    OpenIPPacket open(m_channelId, m_ipv4, m_port, serviceKind);
    m_tunnelWriter->WritePacket(&open.header);
    m_ready = this->Setup(client, tunnel, config);
    // A proxy that failed to set up leaves the client connection to its creator.
    if (!m_ready) this->m_ownsClientConnection = false;
}

template <class ProtocolProxy>
bool TunneledMailProxy<ProtocolProxy>::CheckAlive() {
    if (ProtocolProxy::CheckAlive()) return true;
    // With the client still open, the base's answer means that the server side has closed and
    // nothing is left to deliver. The line is due only in kWaiting; after kConnected or kFailed
    // the proxy may end.
    if (m_state != kWaiting || !this->m_clientWrite->IsOpen()) return false;
    // The server side ended before the mail server said a word: tell the client why.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&m_ipv4);
    char address[16];
    // m_ipv4 is in network order, so its bytes in memory already have the dotted order. The
    // longest result, 15 characters and the terminator, just fits address.
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    char line[128];
    int n = std::snprintf(line, sizeof line, m_failureFormat, address, m_port);
    if (n < 0) return false;
    // snprintf returns the full length even when it cuts the text, so n is limited to the 127
    // characters that the buffer can hold.
    if (n >= int(sizeof line)) n = int(sizeof line) - 1;
    int32_t written = 0;
    this->m_clientWrite->Write(line, n, true, &written);
    // The precision n - 2 leaves the line's CR LF out of the log.
    MAIL_LOG(kLogError, "mail proxy: channel %u: %.*s", m_channelId, n - 2, line);
    // Keeps the line from being written twice. The base now holds the proxy alive until the
    // client's buffer is empty.
    m_state = kFailed;
    return true;  // until the line is delivered
}

// Nothing of the client's is relayed before the server has answered, nor after it
// could not be reached.
template <class ProtocolProxy>
bool TunneledMailProxy<ProtocolProxy>::WantClientRead() {
    return m_state == kConnected && ProtocolProxy::WantClientRead();
}

template <class ProtocolProxy>
bool TunneledMailProxy<ProtocolProxy>::WantServerRead() {
    if (m_state == kFailed) return false;
    const int32_t held = this->m_clientWrite->GetBufferedLength();
    const int32_t limit = this->m_clientLimit;
    // Two thresholds keep XOff and XOn from alternating around one value: with a limit of 1000,
    // reading stops at 1000 held bytes and resumes below 500.
    EnableServerRead(this->m_serverReadEnabled ? held < limit : held < limit / 2);
    return ProtocolProxy::WantServerRead();
}

template <class ProtocolProxy>
bool TunneledMailProxy<ProtocolProxy>::EnableServerRead(bool enable) {
    // A packet goes out only on a change, and straight to the tunnel writer, past the layers that
    // would treat it as mail data.
    if (m_tunnelWriter && enable != this->m_serverReadEnabled) {
        TunnelPacketHeader packet = enable ? XOnPacket(m_channelId) : XOffPacket(m_channelId);
        m_tunnelWriter->WritePacket(&packet);
    }
    return ProtocolProxy::EnableServerRead(enable);
}

template <class ProtocolProxy>
bool TunneledMailProxy<ProtocolProxy>::ServerBytesPending() {
    return !TunnelWriteStream::CloseFitsInRing();
}

template <class ProtocolProxy>
int32_t TunneledMailProxy<ProtocolProxy>::HandleClientReadEvent() {
    if (m_state != kConnected) return 0;
    const int32_t n = ProtocolProxy::HandleClientReadEvent();
    Count(&ByteStatistics::AddBytesFromClient, n);
    return n;
}

template <class ProtocolProxy>
int32_t TunneledMailProxy<ProtocolProxy>::HandleClientWriteEvent() {
    const int32_t n = ProtocolProxy::HandleClientWriteEvent();
    Count(&ByteStatistics::AddBytesToClient, n);
    return n;
}

template <class ProtocolProxy>
int32_t TunneledMailProxy<ProtocolProxy>::HandleServerReadEvent() {
    if (m_state == kFailed) {
        // Nothing goes to the client any more; what still comes for the channel is
        // taken off the tunnel all the same, so the other channels' data can follow.
        int32_t got = -1;
        ProtocolProxy::ReadFromServer(&got);
        this->m_serverReadBuffer->Consume(this->m_serverReadBuffer->GetLength());
        return got;
    }
    const int32_t n = ProtocolProxy::HandleServerReadEvent();
    Count(&ByteStatistics::AddBytesFromServer, n);
    return n;
}

template <class ProtocolProxy>
int32_t TunneledMailProxy<ProtocolProxy>::HandleServerWriteEvent() {
    // There is no state check here, unlike in HandleClientReadEvent, so output queued while
    // waiting, such as the Open packet, is not held up.
    const int32_t n = ProtocolProxy::HandleServerWriteEvent();
    Count(&ByteStatistics::AddBytesToServer, n);
    return n;
}

template <class ProtocolProxy>
int32_t TunneledMailProxy<ProtocolProxy>::ReadFromServer(int32_t* got) {
    const int32_t r = ProtocolProxy::ReadFromServer(got);
    // The server's first bytes prove that it was reached: from here on the client is read, and
    // CheckAlive no longer sends the failure line.
    if (*got > 0 && m_state == kWaiting) m_state = kConnected;
    return r;
}

template <class ProtocolProxy>
void TunneledMailProxy<ProtocolProxy>::handleMalformedServerWrite() {
    if (m_state == kConnected) ProtocolProxy::handleMalformedServerWrite();
}

template <class ProtocolProxy>
void TunneledMailProxy<ProtocolProxy>::handleFatalServerWrite() {
    // The base would close the client as well, and the failure line could then not be written in
    // kWaiting or delivered in kFailed.
    if (m_state == kConnected) ProtocolProxy::handleFatalServerWrite();
}

// The member bodies are in this .cpp, so other files can link only against the instantiations
// named here. Another protocol proxy needs its own line.
template class TunneledMailProxy<POP3ProtocolProxy>;
template class TunneledMailProxy<SMTPProtocolProxy>;

// The format must take a dotted address and an unsigned short, as CheckAlive passes them, and end
// in CR LF, which CheckAlive cuts for its log. -ERR marks a negative POP3 reply.
TunneledPOP3Proxy::TunneledPOP3Proxy(Connection* client, Connection* tunnel, MailProxyConfig* config)
    : TunneledMailProxy(client, tunnel, config, kServicePOP3, "-ERR Failed to connect to POP3 server at %s:%hu\r\n") {}

// Runs when a message begins, after construction, so this override replaces the base's unchanged
// relay for each message.
WriteStream* TunneledPOP3Proxy::MakeMessageStream(WriteStream* next) {
    return new (std::nothrow) POP3MessageWriteStream(next);
}

// A reply code starting with 5 tells an SMTP client that the failure is permanent.
TunneledSMTPProxy::TunneledSMTPProxy(Connection* client, Connection* tunnel, MailProxyConfig* config)
    : TunneledMailProxy(client, tunnel, config, kServiceSMTP, "554 Failed to connect to SMTP server at %s:%hu\r\n") {}

WriteStream* TunneledSMTPProxy::MakeMessageStream(WriteStream* next) {
    return new (std::nothrow) SMTPMessageWriteStream(next);
}
