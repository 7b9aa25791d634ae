// The engine socket over real Winsock on 127.0.0.1: statuses, the receive and
// send paths through buffers, listeners, connects and their failures.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "common/core/Buffer.h"
#include "common/log_capture.h"
#include "common/net/NetTestSupport.h"
#include "common/net/Socket.h"

using namespace NetTest;

namespace {

// The handle keeps the system's 64-bit type.
static_assert(std::is_same<decltype(std::declval<Socket>().GetHandle()), SOCKET>::value, "SOCKET handle");
static_assert(sizeof(SOCKET) == 8, "x86_64 handle");

// Looks for a fragment in the captured lines whatever their level, whereas log.Contains also takes
// a level. It serves messages whose tail varies from run to run, such as a port number or a
// Winsock error code.
bool Contains(const ScopedLogCapture& log, const std::string& text) {
    for (auto& l : log.lines)
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

TEST(Socket, FreshSocket) {
    Socket s;
    EXPECT_EQ(s.GetStatus(), SS_NoOperation);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.GetHandle(), INVALID_SOCKET);
    EXPECT_FALSE(s.HasPendingData());
}

TEST(Socket, ListenerHoldsItsPortExclusively) {
    ASSERT_TRUE(Socket::WsaStartup());
    Socket listener;
    ASSERT_TRUE(listener.Listen(0, "127.0.0.1", true, 5, SOCK_STREAM, -1));
    // Port 0 leaves the choice to the system, so the number has to be read back from the bound
    // socket; both rival binds below aim at it.
    EXPECT_NE(PortOf(listener), 0) << "the chosen ephemeral port is known";
    BOOL exclusive = FALSE;
    int len = sizeof exclusive;
    ASSERT_EQ(getsockopt(listener.GetHandle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
                         &len),
              0);
    EXPECT_TRUE(exclusive);

    // Another socket asking to share the address still cannot bind it.
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // SO_REUSEADDR on Windows can let a second socket bind a port already in use.
    // SO_EXCLUSIVEADDRUSE on the listener is what defeats it, so the rival sets the option before
    // its bind to make the refusal meaningful.
    BOOL reuse = TRUE;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in a = listener.LocalAddress();
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    closesocket(other);

    // So does a second engine listener.
    ScopedLogCapture log;
    Socket second;
    EXPECT_FALSE(second.Listen(PortOf(listener), "127.0.0.1", true, 5, SOCK_STREAM, -1));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.GetStatus(), SS_OtherFailure);
    EXPECT_TRUE(Contains(log, "Failed to bind socket to address 127.0.0.1:"));
}

TEST(Socket, BindAddresses) {
    ASSERT_TRUE(Socket::WsaStartup());
    ScopedLogCapture log;
    Socket any;
    ASSERT_TRUE(any.Listen(0, "*", true, 5, SOCK_STREAM, -1));
    EXPECT_EQ(any.LocalAddress().sin_addr.s_addr, htonl(INADDR_ANY));
    Socket bad;
    // 999 exceeds the 255 an address octet can hold, so the text cannot be parsed as IPv4 and the
    // listener must fail without keeping a handle.
    EXPECT_FALSE(bad.Listen(0, "1.2.3.999", true, 5, SOCK_STREAM, -1));
    EXPECT_FALSE(bad.IsOpen());
    EXPECT_TRUE(log.Contains(0, "Supplied bind IP address not valid: 1.2.3.999"));
}

TEST(Socket, ProtocolDefaults) {
    ASSERT_TRUE(Socket::WsaStartup());
    ScopedLogCapture log;
    Socket tcp;
    // Protocol -1 asks for the default of the socket type. A stream socket gets one silently,
    // while SOCK_RAW falls back to 0 and logs it.
    ASSERT_TRUE(tcp.OpenStream(SOCK_STREAM, -1, true));
    int type = 0, len = sizeof type;
    getsockopt(tcp.GetHandle(), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len);
    EXPECT_EQ(type, SOCK_STREAM);
    BOOL keepAlive = FALSE;
    // getsockopt overwrites len with the size it returned, so it is set again before each new
    // option.
    len = sizeof keepAlive;
    getsockopt(tcp.GetHandle(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&keepAlive), &len);
    EXPECT_TRUE(keepAlive);
    // Has to run before the raw socket opens: both sockets log into the same capture, and the raw
    // one adds this very message.
    EXPECT_FALSE(log.Contains(0, "defaulting to protocol number 0"));
    Socket raw;
    raw.OpenStream(SOCK_RAW, -1, true);  // may be refused without rights; the default is what counts
    EXPECT_TRUE(log.Contains(0, "defaulting to protocol number 0"));
}

TEST(Socket, NonBlockingConnectInProgressIsSuccess) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    // A connect started on a non-blocking socket normally reports WSAEWOULDBLOCK, which maps to
    // SS_Success, so this status alone does not prove that the connection is established.
    EXPECT_EQ(p.client->GetStatus(), SS_Success);
    EXPECT_TRUE(p.client->IsOpen());
    EXPECT_TRUE(p.client->IsNonBlocking());
    // The accepted end knows both addresses and keeps connections alive.
    EXPECT_EQ(p.server->RemoteAddress().sin_port, p.client->LocalAddress().sin_port);
    EXPECT_EQ(PortOf(*p.server), PortOf(p.listener));
    BOOL keepAlive = FALSE;
    int len = sizeof keepAlive;
    getsockopt(p.server->GetHandle(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&keepAlive), &len);
    EXPECT_TRUE(keepAlive);
}

// Under Wine a refused connect fails at once, on Windows only after about a
// second: both are accepted, bounded by the wait.
TEST(Socket, ConnectToAClosedPort) {
    ASSERT_TRUE(Socket::WsaStartup());
    uint16_t port;
    {
        // The inner scope destroys the listener before the connect, leaving a port number that was
        // just valid but has no engine listener behind it.
        Socket gone;
        ASSERT_TRUE(gone.Listen(0, "127.0.0.1", true, 5, SOCK_STREAM, -1));
        port = PortOf(gone);
    }
    Socket s;
    if (!s.ConnectToHost("127.0.0.1", port, true, SOCK_STREAM, -1)) {
        EXPECT_EQ(s.GetStatus(), SS_Refused);
        EXPECT_FALSE(s.IsOpen());
        return;
    }
    EXPECT_EQ(s.GetStatus(), SS_Success);
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(s.GetHandle(), &w);
    // Winsock reports a failed non-blocking connect through the except set and a completed one
    // through the write set. With the write set alone, the refusal would look like a timeout.
    FD_SET(s.GetHandle(), &e);
    timeval tv{10, 0};
    ASSERT_GT(select(0, nullptr, &w, &e, &tv), 0) << "the refusal must show within the wait";
    int error = 0, len = sizeof error;
    getsockopt(s.GetHandle(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
    EXPECT_EQ(error, WSAECONNREFUSED);
    // The first receive reports it and closes the socket.
    LinearBuffer b(16);
    int32_t got = -1;
    // Only inequality is required, because the error recv meets on this unconnected socket need
    // not be the refusal already fetched through SO_ERROR.
    EXPECT_NE(s.Recv(&b, 16, &got), SS_Success);
    EXPECT_FALSE(s.IsOpen());
}

TEST(Socket, HostLookupFailure) {
    ASSERT_TRUE(Socket::WsaStartup());
    ScopedLogCapture log;
    Socket s;
    // The .invalid top-level domain is reserved and never resolves in public DNS, so the lookup
    // fails without depending on a real host.
    EXPECT_FALSE(s.ConnectToHost("no-such-host.invalid", 80, true, SOCK_STREAM, -1));
    EXPECT_EQ(s.GetStatus(), SS_HostLookupFailed);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_TRUE(Contains(log, "Hostname lookup for 'no-such-host.invalid' failed: [Winsock Error Code="));
    Socket r;
    EXPECT_TRUE(r.Resolve("127.0.0.1", 8080, SOCK_STREAM, -1));
    EXPECT_EQ(ntohs(r.RemoteAddress().sin_port), 8080);
    EXPECT_FALSE(r.IsOpen()) << "resolving opens no socket";
}

// Recv outcomes: data, nothing waiting, the peer's close, the peer's reset, a ring.
TEST(Socket, RecvStatusTable) {
    ScopedLogCapture log;
    {
        LoopbackPair p;
        ASSERT_TRUE(p.Open());
        LinearBuffer b(8);
        int32_t got = -1;
        // Success with zero bytes means "nothing yet". A peer's close also yields zero bytes, so
        // callers must tell the two apart by the status, not by the count.
        EXPECT_EQ(p.server->Recv(&b, 100, &got), SS_Success) << "nothing waiting";
        EXPECT_EQ(got, 0);
        EXPECT_EQ(b.GetLength(), 0);
        EXPECT_TRUE(p.server->IsOpen());
        EXPECT_TRUE(log.lines.empty() || !Contains(log, "Failed to receive"));

        SendAll(p.client.get(), "hello");
        ASSERT_TRUE(WaitReadable(p.server->GetHandle()));
        // A byte already in the buffer shows that Recv appends. Of the 100 bytes asked for, 5
        // arrive, so the length must end at 1 + 5 = 6 and not at 101.
        b.Append("x", 1);
        EXPECT_EQ(p.server->Recv(&b, 100, &got), SS_Success);
        EXPECT_EQ(got, 5);
        const char* d;
        int32_t n;
        b.Peek(&d, &n);
        EXPECT_EQ(std::string(d, size_t(n)), "xhello") << "the space not filled is given back";

        CircularWriteBuffer ring(64);
        SendAll(p.client.get(), "r");
        ASSERT_TRUE(WaitReadable(p.server->GetHandle()));
        // Receiving into this ring takes nothing yet still counts as success and leaves the socket
        // open. The "r" stays queued in the system and turns up in the receive after the
        // disconnect.
        EXPECT_EQ(p.server->Recv(&ring, 100, &got), SS_Success);
        EXPECT_EQ(got, 0);
        EXPECT_TRUE(log.Contains(0, "Unlikely: Out of memory in buffer to receive"));
        EXPECT_TRUE(p.server->IsOpen());

        p.client->Disconnect();  // graceful close
        ASSERT_TRUE(WaitReadable(p.server->GetHandle()));
        int32_t before = b.GetLength();
        // The waiting byte first, then the close.
        p.server->Recv(&b, 100, &got);
        // If "r" comes first, the buffer grows from 6 to 7 bytes and a second receive is needed to
        // see the close. The baseline is taken again so that the later check proves the close
        // itself added nothing.
        if (got > 0) {
            ASSERT_TRUE(WaitReadable(p.server->GetHandle()));
            before = b.GetLength();
            p.server->Recv(&b, 100, &got);
        }
        EXPECT_EQ(p.server->GetStatus(), SS_ClosedByPeer);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(b.GetLength(), before);
        EXPECT_FALSE(p.server->IsOpen());
    }
    {
        // A failing receive on a socket that is gone: logged, closed.
        LoopbackPair p;
        ASSERT_TRUE(p.Open());
        // The Socket still holds the old handle value, so recv fails with WSAENOTSOCK (10038). No
        // socket may be opened between here and the Recv, or the system could reuse that value.
        closesocket(p.server->GetHandle());  // behind the socket's back
        LinearBuffer b(8);
        int32_t got = -1;
        // Drops the lines from the first block, so the match below can only come from this
        // receive.
        log.lines.clear();
        EXPECT_EQ(p.server->Recv(&b, 100, &got), SS_OtherFailure);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(b.GetLength(), 0);
        EXPECT_FALSE(p.server->IsOpen());
        EXPECT_TRUE(log.Contains(1, "Failed to receive data on socket (recv): [Winsock Error Code=10038]"));
    }
}

// The system's errors as statuses.
TEST(Socket, ErrorMapping) {
    const struct {
        int error;
        int32_t status;
    } table[] = {
        {WSAEINTR, SS_Success},           {WSAEWOULDBLOCK, SS_Success},   {WSAEINPROGRESS, SS_Success},
        {WSAEALREADY, SS_Success},        {WSAEISCONN, SS_Success},       {WSAEMSGSIZE, SS_MessageTooLarge},
        {WSAENETUNREACH, SS_Unreachable}, {WSAEHOSTUNREACH, SS_Unreachable}, {WSAETIMEDOUT, SS_TimedOut},
        {WSAECONNREFUSED, SS_Refused},    {WSAECONNRESET, SS_OtherFailure}, {WSAENOTSOCK, SS_OtherFailure},
    };
    Socket s;
    for (auto& row : table) {
        // The Winsock error is kept per thread and other calls can change it, so MapLastError must
        // follow directly.
        WSASetLastError(row.error);
        s.MapLastError();
        EXPECT_EQ(s.GetStatus(), row.status) << row.error;
    }
    WSASetLastError(10054);
    EXPECT_STREQ(Socket::LastErrorText(), "[Winsock Error Code=10054]");
}

// A wrapped ring goes out in two sends: the first segment, then the wrapped bytes.
TEST(Socket, SendFromAWrappedRing) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    // After 12 bytes in and 8 out, "ijkl" sits at offsets 8 to 11. The next ten bytes fill 12 to
    // 15 with "0123" and wrap "456789" to the start, giving segments of 8 and 6.
    CircularWriteBuffer ring(16);
    ring.Append("abcdefghijkl", 12);
    ring.Consume(8);
    ring.Append("0123456789", 10);
    ASSERT_EQ(ring.GetWrappedLength(), 6);
    int32_t sent = 0;
    // The first -1 sets no maximum and the last gives no offset, so bytes are sent from the front
    // and consumed. One call covers one contiguous segment, so a caller must call again while the
    // ring is not empty.
    EXPECT_EQ(p.client->Send(&ring, -1, &sent, -1), SS_Success);
    EXPECT_EQ(sent, 8);
    EXPECT_EQ(ring.GetLength(), 6);
    EXPECT_EQ(p.client->Send(&ring, -1, &sent, -1), SS_Success);
    EXPECT_EQ(sent, 6);
    EXPECT_EQ(ring.GetLength(), 0);
    EXPECT_EQ(ReceiveAll(p.server.get(), 14), "ijkl0123456789");

    // With an offset the bytes stay; max limits the run.
    LinearBuffer kept(16);
    kept.Append("ABCDEFGH", 8);
    // Starting at offset 2 with at most 3 bytes picks "CDE" out of "ABCDEFGH". The length stays 8,
    // so the caller has to track its own position.
    EXPECT_EQ(p.client->Send(&kept, 3, &sent, 2), SS_Success);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(kept.GetLength(), 8);
    EXPECT_EQ(ReceiveAll(p.server.get(), 3), "CDE");
}

TEST(Socket, SendOnAClosedPeerFailsAndCloses) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    // Lingering enabled with a zero timeout makes the close abort the connection with a reset. A
    // graceful close would let the client go on sending for a while.
    linger hard{1, 0};
    setsockopt(p.server->GetHandle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    p.server->Close();
    std::string big(1 << 16, 'b');
    LinearBuffer b(int32_t(big.size()));
    int32_t status = SS_Success;
    // The reset arrives at some point; every send before it is a success.
    for (int i = 0; i < 200 && status == SS_Success; ++i) {
        // A successful send may have consumed some or all of the block, so each round starts again
        // from a full 65536 bytes.
        b.Clear();
        b.Append(big.data(), int32_t(big.size()));
        // A timeout here leaves status at SS_Success, so the check after the loop fails and the
        // test cannot pass without having seen an error.
        if (!WaitWritable(p.client->GetHandle(), 2000)) break;
        int32_t sent = 0;
        status = p.client->Send(&b, -1, &sent, -1);
    }
    EXPECT_NE(status, SS_Success);
    EXPECT_FALSE(p.client->IsOpen());
}

TEST(Socket, ReconnectUsesAFreshHandle) {
    LoopbackPair p;
    ASSERT_TRUE(p.Open());
    p.client->Disconnect();
    EXPECT_EQ(p.client->GetStatus(), SS_ClosedLocally);
    EXPECT_FALSE(p.client->IsOpen());
    // Reconnect takes no address, so the socket must keep its target across Disconnect. The pair's
    // listener is still open and receives this second connection.
    ASSERT_TRUE(p.client->Reconnect());
    EXPECT_TRUE(p.client->IsOpen());
    ASSERT_TRUE(WaitReadable(p.listener.GetHandle()));
    // Accept hands back a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<Socket> again(p.listener.Accept(true));
    ASSERT_TRUE(again);
    // Writability marks the end of the non-blocking connect; data sent earlier could fail because
    // the socket is not connected yet.
    ASSERT_TRUE(WaitWritable(p.client->GetHandle()));
    SendAll(p.client.get(), "again");
    EXPECT_EQ(ReceiveAll(again.get(), 5), "again");
}

}  // namespace
