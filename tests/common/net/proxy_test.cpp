// The proxy pump: its edge cases against scripted streams, then a channel
// pumped between a loopback "browser" and a loopback tunnel whose far end
// plays the server, with slow consumers on either side, XOn/XOff and the
// throttle.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/core/Buffer.h"
#include "common/instrumentation/Instrumentation.h"
#include "common/log_capture.h"
#include "common/net/Connection.h"
#include "common/net/NetTestSupport.h"
#include "common/net/Proxy.h"
#include "common/net/Socket.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelStreamTestSupport.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "support/StreamDoubles.h"

using namespace NetTest;

namespace {

class TestProxy : public Proxy {
public:
    bool CheckAlive() override { return true; }
    bool IsSendingRequestBody() override { return false; }
    bool IsAwaitingResponse() override { return false; }
    void handleSuccessfulServerWrite() override { ++serverComplete; }
    void handleMalformedServerWrite() override { ++serverMalformed; }
    void handleFatalServerWrite() override { ++serverFatal; }
    void handleSuccessfulClientWrite() override { ++clientComplete; }
    void handleMalformedClientWrite() override { ++clientMalformed; }
    void handleFatalClientWrite() override { ++clientFatal; }
    int serverComplete = 0, serverMalformed = 0, serverFatal = 0;
    int clientComplete = 0, clientMalformed = 0, clientFatal = 0;
    LinearBuffer* ClientReadBuffer() { return m_clientReadBuffer; }
    WriteStream* ClientWrite() { return m_clientWrite; }
    WriteStream* ServerWrite() { return m_serverWrite; }
};

// A write chain that records what it is given.
class RecordingStream : public RingTerminal {
public:
    struct Call {
        std::string data;
        bool final;
    };
    RecordingStream() : RingTerminal(&m_ring), m_ring(64) {}
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        calls.push_back({std::string(data, size_t(length)), final});
        int32_t n = take < 0 || take > length ? length : take;
        *written = 0;
        if (n > 0) RingTerminal::Write(data, n, final, written);
        return status;
    }
    int32_t GetBufferedLength() override { return buffered; }
    std::vector<Call> calls;
    int32_t take = -1;  // most taken per write (-1: all)
    int32_t buffered = 0;
    WriteStatus status = WS_ACCEPTED;

private:
    CircularWriteBuffer m_ring;
};

struct Scripted {
    TestProxy proxy;
    RecordingStream* clientWrite = new RecordingStream();
    RecordingStream* serverWrite = new RecordingStream();
    ScriptedReadStream* clientRead;
    ScriptedReadStream* serverRead;
    Scripted(std::deque<std::string> fromClient, bool clientCloses, int32_t limit = 32768) {
        clientRead = new ScriptedReadStream(std::move(fromClient), clientCloses);
        serverRead = new ScriptedReadStream({}, false);
        ProxyConfig c{limit, limit, false, false, clientRead, clientWrite, serverRead, serverWrite, 300};
        EXPECT_TRUE(proxy.Initialize(nullptr, nullptr, &c));
    }
};

TEST(Proxy, ClosedClientWithNothingWaitingMakesOneEmptyFinalWrite) {
    Scripted s({}, true);
    EXPECT_EQ(s.proxy.HandleClientReadEvent(), 0);
    ASSERT_EQ(s.serverWrite->calls.size(), 1u);
    EXPECT_EQ(s.serverWrite->calls[0].data, "");
    EXPECT_TRUE(s.serverWrite->calls[0].final);
}

TEST(Proxy, ClientLimitGatesReading) {
    Scripted s({}, false);
    // A read of the limit must fit whole, with its packet header, in twice the limit.
    s.serverWrite->buffered = 32757;
    EXPECT_FALSE(s.proxy.WantClientRead());
    s.serverWrite->buffered = 32756;
    EXPECT_TRUE(s.proxy.WantClientRead());
    s.proxy.EnableClientRead(false);  // XOff
    EXPECT_FALSE(s.proxy.WantClientRead());
    s.proxy.EnableClientRead(true);  // XOn
    EXPECT_TRUE(s.proxy.WantClientRead());
    s.clientWrite->buffered = 32768;
    EXPECT_FALSE(s.proxy.WantServerRead());
    s.clientWrite->buffered = 32767;
    EXPECT_TRUE(s.proxy.WantServerRead());
    s.proxy.EnableServerRead(false);
    EXPECT_FALSE(s.proxy.WantServerRead());
    s.clientWrite->buffered = 0;
    EXPECT_FALSE(s.proxy.WantClientWrite());
    s.clientWrite->buffered = 1;
    EXPECT_TRUE(s.proxy.WantClientWrite());
}

TEST(Proxy, PartialTakesLeaveTheRestAndNothingTakenEndsTheLoop) {
    Scripted s({"abcdefghij"}, false);
    s.serverWrite->take = 4;
    EXPECT_EQ(s.proxy.HandleClientReadEvent(), 10);
    // 4 + 4 + 2: the loop goes on while something is taken.
    ASSERT_EQ(s.serverWrite->calls.size(), 3u);
    EXPECT_EQ(s.serverWrite->calls[1].data, "efghij");
    EXPECT_EQ(s.proxy.ClientReadBuffer()->GetLength(), 0);

    Scripted t({"abcdefghij"}, false);
    t.serverWrite->take = 0;
    t.proxy.HandleClientReadEvent();
    EXPECT_EQ(t.serverWrite->calls.size(), 1u);
    EXPECT_EQ(t.proxy.ClientReadBuffer()->GetLength(), 10) << "kept for the next event";
    t.serverWrite->take = -1;
    t.proxy.ForwardClientToServer(1);
    EXPECT_EQ(t.proxy.ClientReadBuffer()->GetLength(), 0);
}

TEST(Proxy, WriteResultsGoToTheHooks) {
    ScopedLogCapture log;
    Scripted s({"a", "b", "c"}, false);
    s.serverWrite->take = 1;
    s.serverWrite->status = WS_COMPLETE;
    s.proxy.ForwardClientToServer(1);  // nothing read yet: no write
    EXPECT_EQ(s.serverWrite->calls.size(), 0u);
    s.proxy.HandleClientReadEvent();
    EXPECT_EQ(s.proxy.serverComplete, 3);
    Scripted m({"x"}, false);
    m.serverWrite->status = WS_MALFORMED;
    m.proxy.HandleClientReadEvent();
    EXPECT_EQ(m.proxy.serverMalformed, 1);
    EXPECT_TRUE(log.Contains(1, "Malformed error writing from client to server"));
    Scripted f({"x"}, false);
    f.serverWrite->status = WS_FATAL;
    f.proxy.HandleClientReadEvent();
    EXPECT_EQ(f.proxy.serverFatal, 1);
    EXPECT_TRUE(log.Contains(1, "Fatal error writing from client to server"));
}

TEST(Proxy, ThrottleAndByteCountIntervals) {
    Scripted s({std::string(5000, 'q')}, false);
    s.proxy.ThrottleServerSide();
    EXPECT_EQ(s.proxy.ServerLimit(), 1024);
    EXPECT_TRUE(s.proxy.IsThrottled());
    EXPECT_EQ(s.proxy.HandleClientReadEvent(), 1024) << "a throttled side reads 1/32 per event";
    s.proxy.UnthrottleServerSide();
    EXPECT_EQ(s.proxy.ServerLimit(), 32768);
    EXPECT_FALSE(s.proxy.IsThrottled());
    s.proxy.ThrottleClientSide();
    EXPECT_EQ(s.proxy.ClientLimit(), 1024);
    s.proxy.UnthrottleClientSide();
    EXPECT_EQ(s.proxy.ClientLimit(), 32768);

    Proxy::SetTimeBase(1000);
    s.proxy.ResetServerByteCount();
    s.proxy.HandleClientReadEvent();
    EXPECT_EQ(s.proxy.GetServerByteCount(), 3976);
    Proxy::SetTimeBase(1299);
    EXPECT_EQ(s.proxy.GetServerByteCount(), 3976);
    Proxy::SetTimeBase(1300);
    EXPECT_EQ(s.proxy.GetServerByteCount(), 3976) << "the finished interval's count";
    EXPECT_EQ(s.proxy.GetServerByteCount(), 0) << "and a new interval";
}

// The final flag reaches the chain twice (with the data, then alone); the
// tunnel framer makes one packet of it and nothing of the repeat.
TEST(Proxy, RepeatedFinalThroughTheTunnelFramer) {
    CircularWriteBuffer ring(1024);
    TunnelWriteStreamConfig tc{100, false};
    auto* framer = new TunnelWriteStream(new RingTerminal(&ring), &tc);
    TestProxy proxy;
    auto* clientRead = new ScriptedReadStream({"request"}, true);
    ProxyConfig c{32768, 32768, false, false, clientRead, new RecordingStream(), new ScriptedReadStream({}, false), framer,
                  300};
    ASSERT_TRUE(proxy.Initialize(nullptr, nullptr, &c));
    proxy.HandleClientReadEvent();  // data, then the close: one read event
    proxy.HandleClientReadEvent();  // and a later event on the closed side
    TunnelPacketHeader h(PT_Data, 100, 7);
    EXPECT_EQ(Contents(&ring), std::string(h.Data(), 8) + "request");
}

// ---- a channel through a loopback tunnel ------------------------------------------

const uint32_t kChannel = 100;

struct TunnelPump {
    LoopbackPair browserPair;  // client: the browser; server: the proxy's client side
    LoopbackPair tunnelPair;   // client: the engine's tunnel socket; server: the far end
    std::unique_ptr<Connection> tunnel;
    std::unique_ptr<TunnelReadStream> header;
    LinearBuffer control{1024};
    std::unique_ptr<TestProxy> proxy;
    LinearBuffer farIn{1024};
    std::string farData;  // channel data the far end received
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    Socket* browserSocket = nullptr;  // the proxy's client side (its connection owns it)

    // Small kernel buffers, so that a consumer that does not read backs up quickly.
    static void SmallBuffers(Socket* s) {
        int size = 16384;
        setsockopt(s->GetHandle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
        setsockopt(s->GetHandle(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    }

    bool Open(int32_t clientLimit, int32_t serverLimit) {
        if (!browserPair.Open() || !tunnelPair.Open()) return false;
        for (Socket* s : {browserPair.client.get(), browserPair.server.get(), tunnelPair.client.get(),
                          tunnelPair.server.get()})
            SmallBuffers(s);
        ring->Clear();
        TunnelReadStream::ResetParser();
        ConnectionConfig notOwned{false}, owned{true};
        tunnel = std::make_unique<Connection>(tunnelPair.client.get(), &notOwned);
        TunnelReadStreamConfig hc{kTunnelControlChannelId, true};
        header = std::make_unique<TunnelReadStream>(new ConnectionReadStream(tunnel.get()), &hc);
        ConnectionWriteStreamConfig shared{ring, 0, false};
        TunnelWriteStreamConfig wc{kChannel, false};
        TunnelReadStreamConfig rc{kChannel, false};
        ProxyConfig c{clientLimit,
                      serverLimit,
                      true,
                      false,
                      nullptr,
                      nullptr,
                      new TunnelReadStream(new ConnectionReadStream(tunnel.get()), &rc),
                      new TunnelWriteStream(new ConnectionWriteStream(tunnel.get(), &shared), &wc),
                      300};
        proxy = std::make_unique<TestProxy>();
        browserSocket = browserPair.server.get();
        return proxy->Initialize(new Connection(browserPair.server.release(), &owned), tunnel.get(), &c);
    }

    bool DataForChannel() {
        int32_t s = TunnelReadStream::GetParseState();
        return (s == TunnelReadStream::PS_Data || s == TunnelReadStream::PS_CDSData) &&
               TunnelReadStream::GetCurrentChannelId() == kChannel;
    }

    // One pass of a select loop like the tunnel handler's; the far end is not served here.
    void PumpOnce(int ms = 50) {
        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        SOCKET b = proxy->GetClientFD(), t = tunnelPair.client->GetHandle();
        if (b != INVALID_SOCKET && proxy->WantClientRead()) FD_SET(b, &r);
        if (b != INVALID_SOCKET && proxy->WantClientWrite()) FD_SET(b, &w);
        // The tunnel is read for headers, and for this channel's data while it wants it.
        if (!DataForChannel() || proxy->WantServerRead()) FD_SET(t, &r);
        if (proxy->WantServerWrite()) FD_SET(t, &w);
        if (r.fd_count == 0 && w.fd_count == 0) return;
        // Tunnel bytes received ahead wait in memory: they are read, when the tunnel would be,
        // without waiting for the socket.
        const bool ahead = TunnelReadStream::GetBytesWaiting() > 0 && (!DataForChannel() || proxy->WantServerRead());
        timeval tv{0, ahead ? 0 : ms * 1000};
        if (select(0, &r, &w, nullptr, &tv) <= 0 && !ahead) return;
        if (FD_ISSET(b, &r) || (proxy->HasPendingClientData() && proxy->WantClientRead()))
            proxy->HandleClientReadEvent();
        if (FD_ISSET(b, &w)) proxy->HandleClientWriteEvent();
        if (FD_ISSET(t, &r) || ahead) {
            if (!DataForChannel()) {
                int32_t got = 0;
                header->Read(&control, 32768, &got);
                control.Clear();  // only data packets are sent in these tests
            }
            if (DataForChannel()) proxy->HandleServerReadEvent();
        }
        if (FD_ISSET(t, &w)) proxy->HandleServerWriteEvent();
    }

    // The far end takes what waits for it and keeps channel data in order.
    void FarReceive() {
        int32_t got = 0;
        while (WaitReadable(tunnelPair.server->GetHandle(), 0)) {
            tunnelPair.server->Recv(&farIn, 65536, &got);
            if (got <= 0) break;
        }
        for (;;) {
            const char* p;
            int32_t n;
            farIn.Peek(&p, &n);
            if (n < 8) break;
            const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(p);
            if (n < h->Size()) break;
            EXPECT_EQ(h->Type(), PT_Data);
            EXPECT_EQ(h->ChannelId(), kChannel);
            farData.append(p + 8, h->PayloadLength());
            farIn.Consume(h->Size());
        }
    }

    // Peers send from threads of their own: their sockets block while the pump holds them back.
    std::vector<std::thread> senders;
    ~TunnelPump() { JoinSenders(); }
    void JoinSenders() {
        for (auto& t : senders) t.join();
        senders.clear();
    }
    void FarSend(const std::string& data) {
        senders.emplace_back([this, data] { FarSendData(data); });
    }
    void BrowserSend(const std::string& data) {
        senders.emplace_back([this, data] { SendAll(browserPair.client.get(), data, 60000); });
    }

    void FarSendData(const std::string& data) {
        std::string packets;
        for (size_t i = 0; i < data.size(); i += 65535) {
            std::string piece = data.substr(i, 65535);
            TunnelPacketHeader h(PT_Data, kChannel, uint16_t(piece.size()));
            packets += std::string(h.Data(), 8) + piece;
        }
        SendAll(tunnelPair.server.get(), packets, 60000);
    }
};

TEST(ProxyPump, BothDirectionsThroughTheTunnel) {
    TunnelPump p;
    ASSERT_TRUE(p.Open(32768, 32768));
    std::string request(50000, 'r'), response(70000, 's');
    for (size_t i = 0; i < request.size(); ++i) request[i] = char('a' + i % 23);
    for (size_t i = 0; i < response.size(); ++i) response[i] = char('A' + i % 19);
    p.BrowserSend(request);
    for (int i = 0; i < 400 && p.farData.size() < request.size(); ++i) {
        p.PumpOnce();
        p.FarReceive();
    }
    EXPECT_TRUE(p.farData == request);

    p.FarSend(response);
    std::string got;
    for (int i = 0; i < 400 && got.size() < response.size(); ++i) {
        p.PumpOnce();
        got += ReceiveAll(p.browserPair.client.get(), response.size() - got.size(), 0);
    }
    EXPECT_TRUE(got == response);
}

// Byte accounting learns the channel: the tunnel socket's record follows its
// packets, the browser socket's record carries the channel id and the URL.
TEST(ProxyPump, AccountingFollowsTheChannel) {
    TunnelPump p;
    ASSERT_TRUE(p.Open(32768, 32768));
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    ASSERT_NE(instrumentation, nullptr);
    const std::string request = "GET http://example.com/x HTTP/1.1\r\nHost: example.com\r\n\r\n";
    p.BrowserSend(request);
    for (int i = 0; i < 200 && p.farData.size() < request.size(); ++i) {
        p.PumpOnce();
        p.FarReceive();
    }
    ASSERT_EQ(p.farData, request);
    InstrumentationDataWrapper* browser = instrumentation->GetWrapper(p.browserSocket);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->GetKind(), uint32_t(InstrumentationDataWrapper::kClientSide));
    auto* record = dynamic_cast<NonTunnelInstrumentationData*>(browser->Record());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, uint32_t(ClientSideNonTunnel));
    EXPECT_EQ(record->GetChannelId(), kChannel);

    InstrumentationDataWrapper* tunnel = instrumentation->GetWrapper(p.tunnelPair.client.get());
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->GetKind(), uint32_t(InstrumentationDataWrapper::kTunnel));
    auto* tunnelRecord = dynamic_cast<TunnelInstrumentationData*>(tunnel->Record());
    ASSERT_NE(tunnelRecord, nullptr);
    EXPECT_EQ(tunnelRecord->kind, uint32_t(ServerSideTunnel));
    EXPECT_EQ(tunnelRecord->WriteState().channelId, kChannel) << "the data packet went out on the channel";
    EXPECT_EQ(tunnelRecord->WriteState().phase, 2u);
}

// The browser reads nothing: the proxy stops taking the tunnel's data once its
// client write chain holds the client limit, and delivers everything later.
TEST(ProxyPump, SlowBrowserHoldsTheServerSideBack) {
    TunnelPump p;
    const int32_t limit = 4096;
    ASSERT_TRUE(p.Open(limit, 32768));
    std::string response(200000, 'x');
    for (size_t i = 0; i < response.size(); ++i) response[i] = char(i * 7);
    p.FarSend(response);
    int32_t most = 0;
    bool heldBack = false;
    for (int i = 0; i < 60; ++i) {
        p.PumpOnce(10);
        int32_t held = p.proxy->ClientWrite()->GetBufferedLength();
        most = std::max(most, held);
        if (held >= limit) {
            EXPECT_FALSE(p.proxy->WantServerRead());
            heldBack = true;
        }
    }
    EXPECT_TRUE(heldBack);
    EXPECT_LT(most, 2 * limit) << "at most one read past the limit";
    std::string got;
    for (int i = 0; i < 5000 && got.size() < response.size(); ++i) {
        p.PumpOnce(10);
        got += ReceiveAll(p.browserPair.client.get(), response.size() - got.size(), 0);
        EXPECT_LT(p.proxy->ClientWrite()->GetBufferedLength(), 2 * limit);
    }
    p.JoinSenders();
    EXPECT_EQ(got.size(), response.size());
    EXPECT_TRUE(got == response);
}

// The tunnel drains slowly: the shared output ring, not the browser, holds the limit.
TEST(ProxyPump, SlowTunnelHoldsTheBrowserBack) {
    TunnelPump p;
    const int32_t limit = 8192;
    ASSERT_TRUE(p.Open(32768, limit));
    std::string request(300000, 'y');
    for (size_t i = 0; i < request.size(); ++i) request[i] = char(i * 13);
    p.BrowserSend(request);
    int32_t most = 0;
    // The far end does not read: the kernel buffers fill, then the ring.
    for (int i = 0; i < 60; ++i) {
        p.PumpOnce(10);
        most = std::max(most, p.ring->GetLength());
        if (p.ring->GetLength() >= limit) {
            EXPECT_FALSE(p.proxy->WantClientRead());
        }
    }
    EXPECT_GE(most, limit) << "the ring filled up to the limit";
    EXPECT_LT(most, 2 * limit + 64) << "one read past the limit, with its packet headers";
    for (int i = 0; i < 5000 && p.farData.size() < request.size(); ++i) {
        p.PumpOnce(10);
        p.FarReceive();
    }
    p.JoinSenders();
    EXPECT_EQ(p.farData.size(), request.size());
    EXPECT_TRUE(p.farData == request);
}

// The tunnel's output ring nearly half full with another channel's packets: a
// read is admitted only when its largest packet (the limit and a header) fits the
// 65536 bytes, and bytes that wait from a read not yet written are not added to.
TEST(Proxy, AReadIsAdmittedOnlyWhenItsPacketFitsTheRing) {
    struct Case {
        int32_t queued;
        bool admitted;
    };
    for (const Case& k : {Case{32767, false}, Case{32757, false}, Case{32756, true}, Case{0, true}}) {
        SCOPED_TRACE(k.queued);
        CircularWriteBuffer ring(kTunnelOutputRingSize);
        if (k.queued > 0) {
            ASSERT_TRUE(ring.Append(std::string(size_t(k.queued), 'q').data(), k.queued));
        }
        TunnelWriteStreamConfig wc{kChannel, false};
        TestProxy proxy;
        ProxyConfig c{32768,
                      32768,
                      false,
                      false,
                      new ScriptedReadStream({std::string(50000, 'a'), std::string(50000, 'b')}, false),
                      new RecordingStream(),
                      new ScriptedReadStream({}, false),
                      new TunnelWriteStream(new RingTerminal(&ring), &wc),
                      300};
        ASSERT_TRUE(proxy.Initialize(nullptr, nullptr, &c));
        // The tunnel handler reads a channel with bytes waiting, whatever its select set said.
        for (int i = 0; i < 3; ++i) {
            proxy.HandleClientReadEvent();
            EXPECT_LE(ring.GetLength(), kTunnelOutputRingSize);
            EXPECT_EQ(ring.GetCapacity(), kTunnelOutputRingSize) << "the ring grew";
            EXPECT_LE(proxy.ClientReadBuffer()->GetLength(), 32768) << "one read's worth waits at most";
        }
        EXPECT_EQ(ring.GetLength(), k.queued + (k.admitted ? 32768 + 8 : 0));
        EXPECT_EQ(proxy.serverFatal, 0);
        // The tunnel drains: what waited goes as one packet of the limit at most.
        ring.Clear();
        proxy.HandleClientReadEvent();
        EXPECT_EQ(ring.GetLength(), 32768 + 8);
    }
}

// XOff from the server holds the browser's data back until XOn.
TEST(ProxyPump, XOffAndXOn) {
    TunnelPump p;
    ASSERT_TRUE(p.Open(32768, 32768));
    p.proxy->EnableClientRead(false);
    p.BrowserSend("held back");
    for (int i = 0; i < 20; ++i) {
        p.PumpOnce(10);
        p.FarReceive();
    }
    EXPECT_EQ(p.farData, "");
    EXPECT_FALSE(p.proxy->WantClientRead());
    p.proxy->EnableClientRead(true);
    for (int i = 0; i < 100 && p.farData.size() < 9; ++i) {
        p.PumpOnce(10);
        p.FarReceive();
    }
    EXPECT_EQ(p.farData, "held back");
}

// A throttled channel reads 1/32 of its limit per event and waits while the
// ring holds that much; everything still arrives.
TEST(ProxyPump, ThrottledChannel) {
    TunnelPump p;
    ASSERT_TRUE(p.Open(32768, 32768));
    p.proxy->ThrottleServerSide();
    ASSERT_EQ(p.proxy->ServerLimit(), 1024);
    std::string request(40000, 't');
    for (size_t i = 0; i < request.size(); ++i) request[i] = char(i * 3);
    p.BrowserSend(request);
    for (int i = 0; i < 5000 && p.farData.size() < request.size(); ++i) {
        SOCKET b = p.proxy->GetClientFD();
        if (p.proxy->WantClientRead() && WaitReadable(b, 10)) {
            int32_t got = p.proxy->HandleClientReadEvent();
            EXPECT_LE(got, 1024);
            EXPECT_LE(p.ring->GetLength(), 2 * 1024 + 64);
        }
        if (p.proxy->WantServerWrite()) p.proxy->HandleServerWriteEvent();
        p.FarReceive();
    }
    p.JoinSenders();
    EXPECT_TRUE(p.farData == request);
    EXPECT_EQ(p.proxy->GetServerByteCount(), int32_t(request.size()));
}

}  // namespace
