// The tunneled POP3 and SMTP proxies between a loopback mail client and a loopback
// tunnel whose far end the test plays (the accelerator server and the mail server
// in one): the channel's opening, the dialogue's commands and replies, messages
// with binary parts both ways, the failure lines of an unreachable server, TLS
// relayed unchanged and flow control.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "MailTestSupport.h"
#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/net/Connection.h"
#include "common/net/NetTestSupport.h"
#include "common/net/Socket.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "content/mail/MailProxies.h"

using namespace mailtest;
using namespace NetTest;

namespace {

constexpr uint32_t kChannel = 140;
constexpr uint32_t kServerAddress = 0x0302010A;  // 10.1.2.3 in network order



std::string ServerPacket(uint8_t type, const std::string& payload) {
    TunnelPacketHeader h(type, kChannel, uint16_t(payload.size()));
    return std::string(h.Data(), 8) + payload;
}

// What a test proxy adds: the tunnel handler's handling of a Close packet.
template <class Base>
class Testable : public Base {
public:
    using Base::Base;
    void ServerClosed() {
        this->m_serverWrite->Close(0);
        int32_t got = 0;
        this->ForwardServerToClient(this->ReadFromServer(&got));
    }
    int32_t ClientHeld() { return this->m_clientWrite->GetBufferedLength(); }
    bool ClientOpen() { return this->m_clientWrite->IsOpen(); }
};

template <class ProxyType>
class Rig {
public:
    Rig() {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
        EXPECT_TRUE(m_tunnelPair.Open());
        EXPECT_TRUE(m_clientPair.Open());
        ConnectionConfig notOwned{false};
        m_tunnel.reset(new Connection(m_tunnelPair.client.get(), &notOwned));
        ConnectionConfig owned{true};
        auto* client = new Connection(m_clientPair.server.release(), &owned);
        MailProxyConfig config{};
        config.clientLimit = 32768;
        config.serverLimit = 32768;
        config.ownsClientConnection = true;
        config.rateInterval = 300;
        config.compressCommands = true;
        config.compressReplies = false;
        config.channelId = kChannel;
        config.ipv4 = kServerAddress;
        config.port = 110;
        proxy.reset(new ProxyType(client, m_tunnel.get(), &config));
        TunnelReadStreamConfig headerConfig{0, true};
        m_header.reset(new TunnelReadStream(new ConnectionReadStream(m_tunnel.get()), &headerConfig));
        TunnelReadStream::ResetParser();
    }
    ~Rig() {
        proxy.reset();
        GetTunnelOutputRing()->Consume(GetTunnelOutputRing()->GetLength());
        TunnelReadStream::ResetParser();
    }

    // The far end of the tunnel sends a packet for the channel.
    void ServerSends(uint8_t type, const std::string& payload = "") {
        SendAll(m_tunnelPair.server.get(), ServerPacket(type, payload));
    }
    void ServerSendsData(const std::string& data) {
        for (size_t at = 0; at < data.size(); at += 60000) ServerSends(PT_Data, data.substr(at, 60000));
    }
    void ClientSends(const std::string& data) { SendAll(m_clientPair.client.get(), data); }
    // The mail client goes away; the proxy reads its end. False when the end did not come.
    bool ClientGoes() {
        m_clientPair.client->Close();
        if (!WaitReadable(SOCKET(proxy->GetClientFD()))) return false;
        proxy->HandleClientReadEvent();
        return true;
    }
    // The tunnel handler sends its whole send ring, with or without a proxy, and the far
    // end reads it. False when the ring could not be emptied in five seconds.
    bool FlushTunnel() {
        CircularWriteBuffer* ring = GetTunnelOutputRing();
        const uint64_t deadline = GetTickCount64() + 5000;
        while (ring->GetLength() > 0 && GetTickCount64() < deadline) {
            const int32_t sent = m_tunnel->Write(ring, -1, -1);
            if (sent > 0) Arrived(ReceiveAll(m_tunnelPair.server.get(), size_t(sent)));
            else WaitWritable(m_tunnelPair.client->GetHandle(), 100);
        }
        return ring->GetLength() == 0;
    }
    // The socket buffers between the proxy and the mail client: the proxy's send buffer
    // and the client's receive buffer, which the system would otherwise let grow.
    void SetClientBuffers(int bytes) {
        setsockopt(SOCKET(proxy->GetClientFD()), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes);
        setsockopt(m_clientPair.client->GetHandle(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                   sizeof bytes);
    }

    // Runs the engine's side until done() or 30 seconds passed (a loaded machine's Wine
    // takes its time); false on time-out. With clientReads false the mail client reads
    // nothing meanwhile (a slow client).
    template <class Done>
    bool RunUntil(Done done, bool clientReads = true) {
        const uint64_t deadline = GetTickCount64() + 30000;
        while (GetTickCount64() < deadline) {
            Step(clientReads);
            if (done()) {
                Drain();
                return true;
            }
        }
        return false;
    }

    // Packets the far end has received so far, and what the mail client has read.
    std::vector<Packet> packets;
    std::string clientGot;
    bool alive = true;
    std::unique_ptr<ProxyType> proxy;

private:
    void Step(bool clientReads) {
        SOCKET t = m_tunnelPair.client->GetHandle();
        SOCKET c = proxy->GetClientFD();
        fd_set r;
        FD_ZERO(&r);
        FD_SET(t, &r);
        FD_SET(m_tunnelPair.server->GetHandle(), &r);
        FD_SET(m_clientPair.client->GetHandle(), &r);
        if (c != INVALID_SOCKET) FD_SET(c, &r);
        timeval tv{0, 20000};
        select(0, &r, nullptr, nullptr, &tv);

        proxy->WantServerRead();  // the select set's preparation, where flow control acts
        if (proxy->WantServerWrite()) proxy->HandleServerWriteEvent();
        if (FD_ISSET(t, &r) || TunnelReadStream::GetBytesWaiting() > 0) {
            const int32_t state = TunnelReadStream::GetParseState();
            if (state == TunnelReadStream::PS_Data || state == TunnelReadStream::PS_CDSData) {
                proxy->HandleServerReadEvent();
            } else {
                int32_t got = 0;
                m_header->Read(&m_control, 32768, &got);
                Control();
            }
        } else if (proxy->HasPendingServerData()) {
            proxy->HandleServerReadEvent();  // what the client side could not take before
        }
        if (c != INVALID_SOCKET && proxy->WantClientRead() && (FD_ISSET(c, &r) || proxy->HasPendingClientData()))
            proxy->HandleClientReadEvent();
        if (proxy->WantClientWrite()) proxy->HandleClientWriteEvent();
        if (alive) alive = proxy->CheckAlive();

        // The far end and the mail client read what came.
        if (FD_ISSET(m_tunnelPair.server->GetHandle(), &r)) Arrived(ReceiveAll(m_tunnelPair.server.get(), 1 << 20, 0));
        if (clientReads && FD_ISSET(m_clientPair.client->GetHandle(), &r))
            clientGot += ReceiveAll(m_clientPair.client.get(), 1 << 20, 0);
    }

    // What is still on its way to the far end or the mail client arrives.
    void Drain() {
        for (;;) {
            std::string more = ReceiveAll(m_clientPair.client.get(), 1 << 20, 50);
            std::string tunnel = ReceiveAll(m_tunnelPair.server.get(), 1 << 20, 0);
            clientGot += more;
            Arrived(tunnel);
            if (more.empty() && tunnel.empty()) return;
        }
    }

    void Arrived(const std::string& bytes) {
        m_fromTunnel += bytes;
        std::vector<Packet> whole = ParsePackets(m_fromTunnel);
        size_t used = 0;
        for (const Packet& p : whole) used += 8 + (p.type == 6 ? 4 : 0) + p.payload.size();
        m_fromTunnel.erase(0, used);
        packets.insert(packets.end(), whole.begin(), whole.end());
    }

    // Control packets at the header reader: a Close for the channel as the tunnel handler does it.
    void Control() {
        for (;;) {
            const char* p;
            int32_t n;
            m_control.Peek(&p, &n);
            if (n < 8) return;
            const auto* h = reinterpret_cast<const TunnelPacketHeader*>(p);
            const int32_t need = h->Type() == PT_Data ? 8 : h->Type() == PT_CDS ? 12 : h->Size();
            if (n < need) return;
            if (h->Type() == PT_Close && h->ChannelId() == kChannel) proxy->ServerClosed();
            m_control.Consume(need);
        }
    }

    LoopbackPair m_tunnelPair, m_clientPair;
    std::unique_ptr<Connection> m_tunnel;
    std::unique_ptr<TunnelReadStream> m_header;
    LinearBuffer m_control{1024};
    std::string m_fromTunnel;
};

using POP3Rig = Rig<Testable<TunneledPOP3Proxy>>;
using SMTPRig = Rig<Testable<TunneledSMTPProxy>>;

// Channel bytes the far end received as the client sent them: data and CDS payloads
// in order (the test compressors pass bytes through).
std::string ChannelBytes(const std::vector<Packet>& packets) {
    std::string out;
    for (const Packet& p : packets)
        if (p.type == PT_Data || p.type == PT_CDS) out += p.payload;
    return out;
}

TEST(MailProxy, ChannelOpensWithTheServersAddress) {
    for (int kind : {2, 3}) {
        std::unique_ptr<POP3Rig> pop3;
        std::unique_ptr<SMTPRig> smtp;
        std::vector<Packet>* packets;
        if (kind == 2) {
            pop3.reset(new POP3Rig);
            ASSERT_TRUE(pop3->proxy->IsReady());
            ASSERT_TRUE(pop3->RunUntil([&] { return !pop3->packets.empty(); }));
            packets = &pop3->packets;
        } else {
            smtp.reset(new SMTPRig);
            ASSERT_TRUE(smtp->proxy->IsReady());
            ASSERT_TRUE(smtp->RunUntil([&] { return !smtp->packets.empty(); }));
            packets = &smtp->packets;
        }
        const Packet& open = packets->front();
        EXPECT_EQ(open.type, PT_OpenIP);
        EXPECT_EQ(open.channel, kChannel);
        ASSERT_EQ(open.payload.size(), 8u);
        EXPECT_EQ(open.payload[0], 6);
        EXPECT_EQ(open.payload[1], kind);
        EXPECT_EQ(open.payload.substr(2, 2), std::string("\0\x6e", 2));  // 110
        EXPECT_EQ(open.payload.substr(4), std::string("\x0a\x01\x02\x03", 4));
    }
}

TEST(MailProxy, UnreachableServerGivesTheFailureLine) {
    {
        POP3Rig rig;
        rig.ClientSends("USER early\r\n");  // not read while the server has not answered
        rig.ServerSends(PT_Close, std::string(4, '\0'));
        ASSERT_TRUE(rig.RunUntil([&] { return !rig.alive; }));
        EXPECT_EQ(rig.clientGot, "-ERR Failed to connect to POP3 server at 10.1.2.3:110\r\n");
        EXPECT_EQ(ChannelBytes(rig.packets), "");
    }
    {
        SMTPRig rig;
        rig.ServerSends(PT_Close, std::string(4, '\0'));
        ASSERT_TRUE(rig.RunUntil([&] { return !rig.alive; }));
        EXPECT_EQ(rig.clientGot, "554 Failed to connect to SMTP server at 10.1.2.3:110\r\n");
    }
}

TEST(MailProxy, POP3MessageWithBinaryPartsReachesTheClientWhole) {
    CompressorScope scope(new PassThroughCompressor, new PassThroughCompressor);
    POP3Rig rig;
    rig.ServerSendsData("+OK POP3 ready\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot == "+OK POP3 ready\r\n"; }));
    rig.ClientSends("USER bob\r\nRETR 1\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets) == "USER bob\r\nRETR 1\r\n"; }));
    for (const Packet& p : rig.packets) {
        if (p.type == PT_CDS) {
            EXPECT_EQ(p.cds, 1u);  // commands through channel B
        }
    }

    const std::string body = Base64Lines(BinaryBlob(40000, 3));
    const std::string head = Crlf("Subject: pictures\nContent-Type: multipart/mixed; boundary=zz\n\n--zz\n"
                                  "Content-Type: text/plain\n\nhello\n--zz\nContent-Type: image/png\n\n");
    const std::string tail = Crlf("--zz--\n.\n");
    const std::string message = head + body + "\r\n" + tail;
    rig.ServerSendsData("+OK bob\r\n+OK message follows\r\n" + head + Escape(Bzip2(body + "\r\n")) + "\r\n" + tail +
                        "+OK bye\r\n");
    rig.ClientSends("QUIT\r\n");
    const std::string want = "+OK POP3 ready\r\n+OK bob\r\n+OK message follows\r\n" + message + "+OK bye\r\n";
    EXPECT_TRUE(rig.RunUntil([&] { return rig.clientGot.size() >= want.size(); }));
    EXPECT_TRUE(rig.clientGot == want) << rig.clientGot.size() << " of " << want.size() << " bytes, ending "
                                       << rig.clientGot.substr(rig.clientGot.size() > 80 ? rig.clientGot.size() - 80 : 0)
                                       << " reply state " << rig.proxy->ReplyState();
    EXPECT_EQ(rig.proxy->ReplyState(), MailProxy::kTracking);
}

TEST(MailProxy, SMTPMessageTravelsByChannelsAndBzip2) {
    CompressorScope scope(new PassThroughCompressor, new PassThroughCompressor);
    SMTPRig rig;
    rig.ServerSendsData("220 mail ESMTP\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot == "220 mail ESMTP\r\n"; }));
    rig.ClientSends("MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets).size() == 38; }));
    rig.ServerSendsData("250 ok\r\n250 ok\r\n354 go ahead\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return rig.proxy->CommandState() == MailProxy::kMessage; }));

    const std::string body = Base64Lines(BinaryBlob(30000, 8));
    const std::string message = Crlf("Subject: x\nContent-Type: multipart/mixed; boundary=zz\n\n--zz\n"
                                     "Content-Type: application/pdf\n\n") +
                                body + Crlf("--zz--\n.\n");
    rig.ClientSends(message + "QUIT\r\n");
    const size_t before = rig.packets.size();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.proxy->CommandState() == MailProxy::kTracking; }));
    ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets).find("QUIT\r\n") != std::string::npos; }));
    std::vector<Packet> sent(rig.packets.begin() + long(before), rig.packets.end());
    std::vector<std::pair<std::string, std::string>> runs = Runs(sent);
    std::vector<std::string> kinds;
    for (const auto& r : runs) kinds.push_back(r.first);
    EXPECT_EQ(kinds, (std::vector<std::string>{"B", "D", "B"}));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].second, Escape(Bzip2(body)) + "\r\n");
    EXPECT_EQ(runs[2].second, Crlf("--zz--\n.\nQUIT\n"));
}

// After a positive STLS or STARTTLS reply, every byte passes unchanged both ways.
TEST(MailProxy, TLSPassesUnchanged) {
    std::string tls;
    for (int i = 0; i < 6000; ++i) tls += char(i * 37 + (i >> 3));
    tls += "\r\n.\r\nRETR 1\r\n354 \r\n220 \r\n";
    {
        POP3Rig rig;
        rig.ServerSendsData("+OK ready\r\n");
        rig.ClientSends("STLS\r\n");
        ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets) == "STLS\r\n"; }));
        rig.ServerSendsData("+OK begin TLS\r\n" + tls);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot.size() >= 26 + tls.size(); }));
        EXPECT_TRUE(rig.clientGot == "+OK ready\r\n+OK begin TLS\r\n" + tls);
        EXPECT_EQ(rig.proxy->CommandState(), MailProxy::kPassThrough);
        EXPECT_EQ(rig.proxy->ReplyState(), MailProxy::kPassThrough);
        rig.ClientSends(tls);
        ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets).size() >= 6 + tls.size(); }));
        EXPECT_TRUE(ChannelBytes(rig.packets) == "STLS\r\n" + tls);
    }
    {
        SMTPRig rig;
        rig.ServerSendsData("220-mail ESMTP\r\n");
        ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot.size() == 16; }));
        rig.ServerSendsData("220 ready\r\n");  // the greeting's end is no TLS start
        ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot.size() == 27; }));
        EXPECT_EQ(rig.proxy->ReplyState(), MailProxy::kTracking);
        rig.ClientSends("STARTTLS\r\n");
        ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets) == "STARTTLS\r\n"; }));
        rig.ServerSendsData("220 go ahead\r\n" + tls);
        ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot.size() >= 41 + tls.size(); }));
        EXPECT_TRUE(rig.clientGot == "220-mail ESMTP\r\n220 ready\r\n220 go ahead\r\n" + tls);
        rig.ClientSends(tls);
        ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets).size() >= 10 + tls.size(); }));
        EXPECT_TRUE(ChannelBytes(rig.packets) == "STARTTLS\r\n" + tls);
        EXPECT_EQ(rig.proxy->CommandState(), MailProxy::kPassThrough);
    }
}

// A channel whose mail client has gone waits only for room for its own Close packet in
// the tunnel's one send ring, never for the other channels' bytes there: after a burst of
// closing channels each Close packet written would otherwise hold every other channel
// (and its buffers) until the next pass of the loop.
TEST(MailProxy, AChannelWhoseClientHasGoneIsNotHeldByOtherChannelsBytesInTheTunnelRing) {
    struct Case {
        const char* name;
        // Leaves other channels' packets in the ring.
        std::function<void(CircularWriteBuffer* ring)> fill;
    };
    const Case cases[] = {
        {"another channel's Close packet waits",
         [](CircularWriteBuffer* ring) {
             ClosePacket close(kChannel + 1, 0);
             ASSERT_TRUE(ring->Append(close.Data(), close.Size()));
         }},
        {"another channel's Close packet and pings leave room for just a Close packet",
         [](CircularWriteBuffer* ring) {
             ClosePacket close(kChannel + 1, 0);
             ASSERT_TRUE(ring->Append(close.Data(), close.Size()));
             const TunnelPacketHeader ping(PT_Ping, 0, 0);
             while (ring->GetCapacity() - ring->GetLength() > close.Size())
                 ASSERT_TRUE(ring->Append(ping.Data(), ping.Size()));
             ASSERT_EQ(ring->GetCapacity() - ring->GetLength(), close.Size());
         }},
        {"pings fill the ring but for less than a Close packet",
         [](CircularWriteBuffer* ring) {
             const TunnelPacketHeader ping(PT_Ping, 0, 0);
             while (ring->GetCapacity() - ring->GetLength() >= ClosePacket(0, 0).Size())
                 ASSERT_TRUE(ring->Append(ping.Data(), ping.Size()));
         }},
    };
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        POP3Rig rig;
        rig.ServerSendsData("+OK ready\r\n");
        ASSERT_TRUE(rig.RunUntil([&] { return rig.clientGot == "+OK ready\r\n"; }));
        ASSERT_TRUE(rig.FlushTunnel());
        const size_t before = rig.packets.size();

        const int32_t capacity = ring->GetCapacity();
        c.fill(ring);
        const int32_t othersBytes = ring->GetLength();
        ASSERT_GT(othersBytes, 0);
        std::string held;
        for (int32_t at = 0, n = 1; at < othersBytes && n > 0; at += n) {
            const char* data;
            ring->PeekAt(&data, &n, at);
            held.append(data ? data : "", size_t(n));
        }
        const std::vector<Packet> others = ParsePackets(held);
        ASSERT_EQ(held.size(), size_t(othersBytes));
        const bool full = ring->GetCapacity() - othersBytes < ClosePacket(0, 0).Size();

        ASSERT_TRUE(rig.ClientGoes());
        ASSERT_FALSE(rig.proxy->ClientOpen());
        const bool alive = rig.proxy->CheckAlive();
        EXPECT_EQ(alive, full);
        EXPECT_EQ(ring->GetLength(), othersBytes) << "the client's end or the check wrote to the ring";
        if (alive) {
            ASSERT_TRUE(rig.FlushTunnel());
            EXPECT_FALSE(rig.proxy->CheckAlive()) << "the ring has room again";
        }
        // Reaped as the loop does once it is dead: its Close packet follows the others'
        // packets to the server.
        rig.proxy.reset();
        EXPECT_EQ(ring->GetCapacity(), capacity) << "the Close packet did not wait for room: the ring grew";
        ASSERT_TRUE(rig.FlushTunnel());
        std::vector<Packet> sent(rig.packets.begin() + long(before), rig.packets.end());
        ASSERT_EQ(sent.size(), others.size() + 1);
        for (size_t i = 0; i < others.size(); ++i) {
            ASSERT_EQ(sent[i].type, others[i].type) << i;
            ASSERT_EQ(sent[i].channel, others[i].channel) << i;
            ASSERT_EQ(sent[i].payload, others[i].payload) << i;
        }
        EXPECT_EQ(sent.back().type, PT_Close);
        EXPECT_EQ(sent.back().channel, kChannel);
    }
}

// The channel's flow packets in their order: '-' held back, '+' let go.
std::string Flow(const std::vector<Packet>& packets) {
    std::string flow;
    for (const Packet& p : packets)
        if (p.type == PT_XOff || p.type == PT_XOn) flow += p.type == PT_XOff ? '-' : '+';
    return flow;
}

// A mail client that does not read: the channel is held back at 32768 bytes and
// let go again below 16384.
TEST(MailProxy, SlowClientHoldsTheChannelBack) {
    POP3Rig rig;
    rig.ServerSendsData("+OK ready\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.clientGot.empty(); }));
    rig.ClientSends("LIST\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return ChannelBytes(rig.packets) == "LIST\r\n"; }));
    // The client stops reading; the socket buffers between it and the proxy (small ones)
    // fill before the proxy's own.
    rig.SetClientBuffers(4096);
    std::string listing = "+OK\r\n";
    for (int i = 1; listing.size() < 120000; ++i) listing += std::to_string(i) + " 1000\r\n";
    rig.ServerSendsData(listing + ".\r\n");
    ASSERT_TRUE(rig.RunUntil([&] { return Flow(rig.packets) == "-"; }, false));
    EXPECT_GE(rig.proxy->ClientHeld(), 32768);
    // The client reads again. It may fall behind the tunnel now and then, and be held
    // again; every hold is let go, in turn, and the listing arrives whole.
    rig.SetClientBuffers(1 << 20);
    EXPECT_TRUE(rig.RunUntil([&] {
        const std::string flow = Flow(rig.packets);
        return rig.clientGot.size() == 11 + listing.size() + 3 && flow.back() == '+';
    })) << Flow(rig.packets) << " " << rig.clientGot.size();
    const std::string flow = Flow(rig.packets);
    for (size_t i = 0; i < flow.size(); ++i) EXPECT_EQ(flow[i], i % 2 ? '+' : '-') << flow;
}

}  // namespace
