// Connections over loopback sockets: the terminal streams, close after the last
// byte, kept messages with their marks and resend, and the revive back-off on
// the engine clock.
#include <gtest/gtest.h>

#include <string>

#include "common/core/Buffer.h"
#include "common/log_capture.h"
#include "common/net/Connection.h"
#include "common/net/EngineClock.h"
#include "common/net/NetTestSupport.h"
#include "common/net/Socket.h"

using namespace NetTest;

namespace {

struct Fixture {
    LoopbackPair pair;
    std::unique_ptr<Connection> connection;  // over the client end, not owning it
    std::unique_ptr<ConnectionWriteStream> out;

    bool Open(bool keepSent) {
        if (!pair.Open()) return false;
        ConnectionConfig c{false};
        connection = std::make_unique<Connection>(pair.client.get(), &c);
        ConnectionWriteStreamConfig w{nullptr, 64, keepSent};
        out = std::make_unique<ConnectionWriteStream>(connection.get(), &w);
        return true;
    }
    void Write(const std::string& s) {
        int32_t written = 0;
        ASSERT_EQ(out->Write(s.data(), int32_t(s.size()), false, &written), WS_ACCEPTED);
        ASSERT_EQ(written, int32_t(s.size()));
    }
    // Flushes until nothing waits (a ring may take two sends).
    void FlushAll() {
        for (int i = 0; i < 10 && !out->IsEmpty(); ++i) {
            ASSERT_TRUE(WaitWritable(pair.client->GetHandle()));
            out->Flush();
        }
        ASSERT_TRUE(out->IsEmpty());
    }
};

TEST(Connection, CreatedOnAClosedSocket) {
    ScopedLogCapture log;
    Socket s;
    ConnectionConfig c{false};
    Connection conn(&s, &c);
    EXPECT_TRUE(conn.IsClosed());
    EXPECT_TRUE(log.Contains(0, "Connection created with a socket that is closed"));
    ConnectionReadStream in(&conn);
    LinearBuffer b(8);
    int32_t got = 0;
    EXPECT_EQ(in.Read(&b, 8, &got), 0);
    EXPECT_EQ(got, -1);
}

TEST(Connection, ReadsAndTheRemoteClose) {
    ScopedLogCapture log;
    Fixture f;
    ASSERT_TRUE(f.Open(false));
    ConnectionReadStream in(f.connection.get());
    LinearBuffer b(8);
    int32_t got = -1;
    EXPECT_EQ(in.Read(&b, 100, &got), 1) << "nothing waiting";
    EXPECT_EQ(got, 0);
    SendAll(f.pair.server.get(), "data");
    ASSERT_TRUE(WaitReadable(f.pair.client->GetHandle()));
    EXPECT_EQ(in.Read(&b, 100, &got), 1);
    EXPECT_EQ(got, 4);
    f.pair.server->Disconnect();
    ASSERT_TRUE(WaitReadable(f.pair.client->GetHandle()));
    EXPECT_EQ(in.Read(&b, 100, &got), 0);
    EXPECT_EQ(got, -1);
    EXPECT_TRUE(f.connection->IsClosed());
    EXPECT_FALSE(f.out->IsOpen());
    EXPECT_TRUE(log.Contains(0, "Connection closed (remote): [RemoteAddr=127.0.0.1:" +
                                    std::to_string(PortOf(f.pair.listener)) + "]"));
}

// In one pass of the engine's loop, a connection whose receive came back short is not asked
// again: what arrives meanwhile waits for the next pass (whose select finds the socket
// readable). Without passes counted, and on a connection read until empty, every read asks
// the socket.
TEST(Connection, AShortReceiveEndsReadingForThePass) {
    Fixture f;
    ASSERT_TRUE(f.Open(false));
    auto read = [&](const std::string& arriving, bool newPass) {
        if (!arriving.empty()) {
            SendAll(f.pair.server.get(), arriving);
            EXPECT_TRUE(WaitReadable(f.pair.client->GetHandle()));
        }
        if (newPass) Connection::NextPass();
        LinearBuffer b(64);
        f.connection->Read(&b, 100);
        const char* p;
        int32_t n;
        b.Peek(&p, &n);
        return std::string(p ? p : "", size_t(n > 0 ? n : 0));
    };
    Connection::NextPass();
    EXPECT_EQ(read("first", false), "first");
    EXPECT_EQ(read("second", false), "") << "the pass's short receive ended its reading";
    EXPECT_EQ(read("", true), "second");
    Connection::EndPasses();
    EXPECT_EQ(read("third", false), "third");
    EXPECT_EQ(read("fourth", false), "fourth") << "without passes every read asks the socket";
    // The tunnel's connection is read until a receive finds nothing, pass or not.
    Connection::NextPass();
    f.connection->ReadUntilEmpty();
    EXPECT_EQ(read("fifth", false), "fifth");
    EXPECT_EQ(read("sixth", false), "sixth");
    Connection::EndPasses();
}

TEST(Connection, CloseWaitsForTheLastByte) {
    Fixture f;
    ASSERT_TRUE(f.Open(false));
    f.Write("0123456789");
    EXPECT_TRUE(f.out->Close(0));
    EXPECT_TRUE(f.out->IsOpen());
    EXPECT_TRUE(f.out->IsClosing());
    ASSERT_TRUE(WaitWritable(f.pair.client->GetHandle()));
    EXPECT_EQ(f.out->Flush(), 10);
    EXPECT_FALSE(f.out->IsOpen()) << "closed in the flush that emptied it";
    EXPECT_FALSE(f.out->IsClosing());
    EXPECT_EQ(ReceiveAll(f.pair.server.get(), 10), "0123456789");
    EXPECT_EQ(f.out->Flush(), 0);

    Fixture g;
    ASSERT_TRUE(g.Open(false));
    EXPECT_TRUE(g.out->Close(0));
    EXPECT_FALSE(g.out->IsOpen()) << "nothing waiting: closed at once";
}

TEST(Connection, WritesFailAsFatalOnlyWhenTheBufferCannotGrow) {
    Fixture f;
    ASSERT_TRUE(f.Open(false));
    int32_t written = -1;
    EXPECT_EQ(f.out->Write("", 0, true, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 0);
    f.Write(std::string(1000, 'g'));  // the 64-byte ring grows
    EXPECT_EQ(f.out->GetBufferedLength(), 1000);
    // Patching inside what is held overwrites it.
    EXPECT_EQ(f.out->DirectWriteToOffset("XY", 2, 10, false, &written), WS_ACCEPTED);
    f.out->StartBatchWrites();
    f.out->BatchWrite("123", 3, false, &written);
    EXPECT_EQ(f.out->m_batchByteCount, 3);
    f.out->TruncateBatch(3);
    EXPECT_EQ(f.out->m_batchByteCount, 0);
    EXPECT_EQ(f.out->GetBufferedLength(), 1000);
    f.FlushAll();
    std::string got = ReceiveAll(f.pair.server.get(), 1000);
    EXPECT_EQ(got, std::string(10, 'g') + "XY" + std::string(988, 'g'));
}

TEST(Connection, ItsOwnSendBufferHoldsAtMostTheLimit) {
    // Whatever a stream above makes of a few bytes from a peer, a connection's send
    // buffer does not grow toward the 2 GB a ring could reach: the write that would
    // pass the limit fails and what was held stays as it was.
    Fixture f;
    ASSERT_TRUE(f.Open(false));
    const std::string piece(1 << 20, 'p');
    int32_t written = -1;
    for (int32_t held = 0; held < kMaxConnectionSendBuffer; held += int32_t(piece.size()))
        ASSERT_EQ(f.out->Write(piece.data(), int32_t(piece.size()), false, &written), WS_ACCEPTED) << held;
    EXPECT_EQ(f.out->GetBufferedLength(), kMaxConnectionSendBuffer);
    EXPECT_EQ(f.out->Write("x", 1, false, &written), WS_FATAL);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(f.out->GetBufferedLength(), kMaxConnectionSendBuffer);
}

TEST(Connection, KeptMessageIsReleasedByItsMark) {
    Fixture f;
    ASSERT_TRUE(f.Open(true));
    f.Write(std::string(100, 'A'));
    f.out->PushMark();
    f.FlushAll();
    EXPECT_EQ(f.out->GetBufferedLength(), 0);
    EXPECT_EQ(f.out->GetSendBuffer()->GetLength(), 100);
    f.out->PopMark();
    EXPECT_EQ(f.out->GetSendBuffer()->GetLength(), 0);
    EXPECT_EQ(f.out->SentKeptCount(), 0);
    EXPECT_EQ(ReceiveAll(f.pair.server.get(), 100), std::string(100, 'A'));
}

TEST(Connection, ResetByteCountResendsEveryUnansweredMessage) {
    Fixture f;
    ASSERT_TRUE(f.Open(true));
    const std::string a(100, 'A'), b(50, 'B');
    f.Write(a);
    f.out->PushMark();
    f.Write(b);
    f.out->PushMark();
    f.FlushAll();
    EXPECT_EQ(ReceiveAll(f.pair.server.get(), 150), a + b);
    f.out->ResetByteCount();
    EXPECT_EQ(f.out->GetBufferedLength(), 150);
    f.FlushAll();
    EXPECT_EQ(ReceiveAll(f.pair.server.get(), 150), a + b) << "both whole, again";
    f.out->PopMark();  // A answered
    f.out->ResetByteCount();
    f.FlushAll();
    EXPECT_EQ(ReceiveAll(f.pair.server.get(), 50), b);
}

// The answer came before the mark: the mark releases the message at once, and
// what was sent of it stops counting, so the next message still goes out.
TEST(Connection, ReleaseBeforeTheMark) {
    Fixture f;
    ASSERT_TRUE(f.Open(true));
    f.Write(std::string(100, 'A'));
    f.FlushAll();
    EXPECT_EQ(f.out->SentKeptCount(), 100);
    f.out->PopMark();
    EXPECT_EQ(f.out->PendingReleases(), 1);
    f.out->PushMark();
    EXPECT_EQ(f.out->PendingReleases(), 0);
    EXPECT_EQ(f.out->MarkCount(), 0);
    EXPECT_EQ(f.out->GetSendBuffer()->GetLength(), 0);
    EXPECT_EQ(f.out->SentKeptCount(), 0);
    f.Write("next");
    EXPECT_EQ(f.out->GetBufferedLength(), 4);
    f.FlushAll();
    EXPECT_EQ(ReceiveAll(f.pair.server.get(), 104), std::string(100, 'A') + "next");
}

uint64_t g_fakeMs = 0;
uint64_t FakeClock() { return g_fakeMs; }

struct FakeEngineClock {
    explicit FakeEngineClock(uint64_t seconds) {
        g_fakeMs = seconds * 1000;
        EngineClock::SetSource(&FakeClock);
    }
    ~FakeEngineClock() { EngineClock::SetSource(nullptr); }
    void Set(uint64_t seconds) { g_fakeMs = seconds * 1000; }
};

TEST(Connection, ReviveBackOffOnTheEngineClock) {
    ScopedLogCapture log;
    Fixture f;
    ASSERT_TRUE(f.Open(false));
    FakeEngineClock clock(1000);
    f.connection->Close();
    ASSERT_TRUE(f.connection->IsClosed());
    // Every attempt reconnects to the listener, which keeps accepting.
    const int64_t expectNext[] = {1002, 1006, 1014, 1030, 1062, 1094, 1126};
    int64_t t = 1000;
    for (int64_t next : expectNext) {
        clock.Set(uint64_t(t));
        ASSERT_TRUE(f.connection->Revive()) << t;
        EXPECT_FALSE(f.connection->IsClosed());
        ASSERT_TRUE(WaitReadable(f.pair.listener.GetHandle()));
        std::unique_ptr<Socket> accepted(f.pair.listener.Accept(true));
        EXPECT_EQ(f.connection->NextReviveTime(), next);
        clock.Set(uint64_t(next - 1));
        EXPECT_FALSE(f.connection->Revive()) << "no attempt before the interval passed";
        f.connection->Close();
        t = next;
    }
    EXPECT_EQ(f.connection->ReviveInterval(), 32u);
    EXPECT_TRUE(log.Contains(0, "Connection revive attempt: [RemoteAddr=127.0.0.1:" +
                                    std::to_string(PortOf(f.pair.listener)) +
                                    "] [CurrentTime=1000] [NextReviveTime=1002]"));

    // A working read (even of nothing) resets the back-off.
    clock.Set(2000);
    ASSERT_TRUE(f.connection->Revive());
    ASSERT_TRUE(WaitReadable(f.pair.listener.GetHandle()));
    std::unique_ptr<Socket> accepted(f.pair.listener.Accept(true));
    ASSERT_TRUE(WaitWritable(f.pair.client->GetHandle()));
    LinearBuffer b(8);
    EXPECT_EQ(f.connection->Read(&b, 8), 0);
    EXPECT_EQ(f.connection->ReviveInterval(), 1u);
    EXPECT_EQ(f.connection->NextReviveTime(), 0);
}

TEST(Connection, ReviveOfAnUnreachablePeerStaysClosed) {
    ASSERT_TRUE(Socket::WsaStartup());
    FakeEngineClock clock(50);
    uint16_t port;
    {
        Socket gone;
        ASSERT_TRUE(gone.Listen(0, "127.0.0.1", true, 5, SOCK_STREAM, -1));
        port = PortOf(gone);
    }
    Socket s;
    ASSERT_TRUE(s.Resolve("127.0.0.1", port, SOCK_STREAM, -1));
    ConnectionConfig c{false};
    Connection conn(&s, &c);
    ASSERT_TRUE(conn.IsClosed());
    ASSERT_TRUE(conn.Revive());
    // Refused at once (Wine) or later (Windows): either way it ends closed.
    if (!conn.IsClosed()) {
        ASSERT_TRUE(WaitFor(s.GetHandle(), true, 10000));
        LinearBuffer b(8);
        EXPECT_EQ(conn.Read(&b, 8), -1);
    }
    EXPECT_TRUE(conn.IsClosed());
    EXPECT_EQ(conn.NextReviveTime(), 52);
}

}  // namespace
