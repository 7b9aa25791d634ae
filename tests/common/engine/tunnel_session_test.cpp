// The tunnel session against a scripted world: the handshake and its refusals,
// the server's address list and failover, redirects, channels opened, fed and
// closed by packets, the open-rate limit, the pending mail connection, the
// server's close of the tunnel, malformed packets, the prefetch packets
// (PConf, PConfAck, URL and URL acknowledgement) and offline browsing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <set>

#include "common/log_capture.h"
#include "tests/common/engine/TunnelSessionRig.h"

using namespace rig;

namespace {

// Passes until the session has sent its Hello.
void ToHandshake(TunnelSession& s, World& w) {
    // Three passes cover the lookup or connect and the Hello. An ASSERT in a helper returns from
    // the helper alone, not from the test that called it, so callers that go on must check the
    // state themselves.
    for (int i = 0; i < 3 && s.GetState() != TunnelSession::ST_Handshake; ++i) ASSERT_TRUE(Pass(s, w));
    ASSERT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Handshake));
}

// Through the handshake into the connected state, with what was sent and posted forgotten.
void ToConnected(TunnelSession& s, World& w) {
    // ToHandshake accepts a session at any stage before the handshake, so this also works for one
    // that is already connecting.
    ToHandshake(s, w);
    // Bytes appended to fromServer are read by the next pass, so a packet must be queued before
    // the Pass that should handle it.
    w.fromServer += HelloAck(HAR_Accepted);
    ASSERT_TRUE(Pass(s, w));
    ASSERT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Connected));
    // Without the two clears the Hello and the connect messages would still be in the records, and
    // tests that expect exactly one packet, or none, would count them.
    w.TakeSent();
    w.posts.clear();
}

// Google Test builds a new fixture object for each TEST_F, so clock, channels and records start
// fresh. Tests that run a table of cases build their own World per case instead, because state
// left by one case would change the next.
class TunnelSessionTest : public ::testing::Test {
protected:
    void ConnectToHandshake() { ToHandshake(session, world); }
    void Connect() { ToConnected(session, world); }
    // One pass is enough for most packets. A test whose packet is finished only in a following
    // pass, such as discarded data with a header behind it, adds that pass itself.
    void Serve(const std::string& bytes) {
        world.fromServer += bytes;
        ASSERT_TRUE(Pass(session, world));
    }
    // A browser connection accepted and opened as a channel; its channel id.
    uint32_t OpenBrowserChannel() {
        // The number identifies the waiting connection. Its value matters only in the mail tests,
        // where a destination must name the same number.
        world.waiting[SL_HTTP].push_back(0x1234);
        EXPECT_TRUE(Pass(session, world));
        // EXPECT is used here because ASSERT needs a function that returns void. If no channel was
        // made the result is 0, which keeps back() from being called on an empty vector.
        EXPECT_FALSE(world.created.empty());
        return world.created.empty() ? 0 : world.created.back();
    }
    // Seconds are widened to 64 bits before the multiplication. The clock moves only when a test
    // moves it, so time-outs can be checked to the second without waiting.
    void AdvanceSeconds(int seconds) { world.nowMs += uint64_t(seconds) * 1000; }
    // The state after a pass that many seconds later.
    uint32_t StateAfter(int seconds) {
        // The clock moves first and the pass follows, since a time-out is noticed only during a
        // pass. Calls add up: StateAfter(30) and then StateAfter(1) looks at 31 seconds.
        AdvanceSeconds(seconds);
        EXPECT_TRUE(Pass(session, world));
        return session.GetState();
    }
    // The one mail channel opened, to its destination, and the interceptor let go.
    void ExpectMailChannel(int32_t kind, uint32_t address, uint16_t port) {
        // Exactly one channel must exist before its id is used as a key. The port is compared in
        // host order, although the tests hand it over in network order, so this also checks the
        // conversion.
        ASSERT_EQ(world.created.size(), 1u);
        FakeProxy* p = world.proxies[world.created[0]];
        EXPECT_EQ(p->kind, kind);
        EXPECT_EQ(p->address, address);
        EXPECT_EQ(p->port, port);
        // One release, not merely some: a missing one would leave the interceptor held, and a
        // second would let through one connection too many.
        EXPECT_EQ(world.released[SEM_EmailLSP], 1);
    }

    World world;
    PrefetchHooks noPrefetch;
    // The session keeps to the world and hooks it is given by address, so it is declared last:
    // members are built in order and destroyed in reverse, and the session goes before what it
    // points to.
    TunnelSession session{&world, &noPrefetch};
};

TEST_F(TunnelSessionTest, HelloCarriesVersionAndCredentials) {
    ConnectToHandshake();
    std::vector<SentPacket> sent = world.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PT_Hello);
    EXPECT_EQ(sent[0].channel, 0u);
    const std::string& p = sent[0].payload;
    // The version takes 4 + 2 + 2 = 8 bytes, which puts the redirect count at offset 8.
    EXPECT_EQ(p.substr(0, 8), U32(3) + U16(3) + U16(7));
    EXPECT_EQ(p.substr(8, 4), U32(0)) << "no redirect yet";
    // The texts run from offset 28 to the end of the payload, each with its closing NUL: 6 + 7 =
    // 13 bytes. The length is given explicitly because a plain literal would stop at the first
    // NUL.
    EXPECT_EQ(p.substr(28), std::string("alice\0secret\0", 13));
    // Comparing the whole vector also proves that the address was tried once.
    EXPECT_EQ(world.attempts, std::vector<uint32_t>{Address(192, 0, 2, 1)});
    EXPECT_TRUE(world.Posted(WM_DWL_CONNECTING, Address(192, 0, 2, 1)));
    EXPECT_TRUE(world.Posted(WM_DWL_CONNECTED, 0));
}

TEST_F(TunnelSessionTest, HelloAckResults) {
    // A row gives the result code and what must follow from it. A minor version mismatch is the
    // mixed case: the tunnel is accepted, yet the client is sent an error. 77 stands for a code
    // the session does not know, which counts as a refusal.
    struct Case {
        uint32_t result;
        bool accepted;
        uint32_t message;
        uintptr_t wParam;
    } cases[] = {
        {HAR_Accepted, true, WM_DWL_AUTHENTICATED, 0},
        {HAR_MinorVersionMismatch, true, WM_DWL_ERROR, DWLE_MinorVersion},
        {HAR_MajorVersionMismatch, false, WM_DWL_ERROR, DWLE_MajorVersion},
        {HAR_RefusedByAddressList, false, WM_DWL_ERROR, DWLE_AddressRefused},
        {HAR_InvalidAuthentication, false, WM_DWL_ERROR, DWLE_Authentication},
        {HAR_ConcurrentSessionLimit, false, WM_DWL_ERROR, DWLE_SessionLimit},
        {HAR_OutOfResources, false, WM_DWL_ERROR, DWLE_ServerResources},
        {77, false, WM_DWL_ERROR, DWLE_Unrecognised},
    };
    // A new world per row keeps currentServerTried and the posted messages from carrying over. The
    // session comes after the objects it points to, so it is destroyed first.
    for (const Case& c : cases) {
        World w;
        PrefetchHooks hooks;
        TunnelSession s(&w, &hooks);
        ToHandshake(s, w);
        w.fromServer += HelloAck(c.result);
        ASSERT_TRUE(Pass(s, w));
        EXPECT_EQ(s.GetState(), uint32_t(c.accepted ? TunnelSession::ST_Connected : TunnelSession::ST_Error)) << c.result;
        EXPECT_TRUE(w.Posted(c.message, c.wParam)) << c.result;
        // A refusal moves on to the next server, from 0 to 1; an accepted answer keeps the present
        // one.
        EXPECT_EQ(w.config.session.currentServerTried, c.accepted ? 0 : 1) << c.result;
        EXPECT_EQ(w.config.v5Pending, c.accepted) << c.result;
        // The capabilities are recorded from the answer whatever its result, so a refused row
        // shows the same pair as an accepted one.
        EXPECT_EQ(w.capabilities, std::make_pair(3u, uint16_t(3))) << c.result;
        if (!c.accepted) {
            // Outside Solvane mode the error state gives way to the catatonic one.
            ASSERT_TRUE(Pass(s, w));
            EXPECT_TRUE(w.Posted(WM_DWL_DISCONNECTED, DWLD_ErrorState));
            EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Catatonic));
        }
    }
}

// The update server's URL reaches the engine log without its query.
TEST_F(TunnelSessionTest, TheUpdateUrlIsLoggedWithoutItsQuery) {
    // The capture must exist before the session logs anything that the test wants to see.
    ScopedLogCapture log;
    ConnectToHandshake();
    // HelloAck gives a whole packet. Its 8-byte header is cut off below and the payload is wrapped
    // again, so that the length in the new header counts the added texts too.
    std::string ack = HelloAck(HAR_Accepted);
    // Three lone NULs are three empty texts, which puts the URL in fourth place. It needs its own
    // closing NUL, appended separately.
    const std::string texts = std::string("\0\0\0", 3) + "http://u/update?token=SECRET9" + std::string(1, '\0');
    ack = Packet(PT_HelloAck, 0, ack.substr(8) + texts);
    Serve(ack);
    // The query is replaced by its size: "token=SECRET9" has 13 characters, and the question mark
    // stays in the logged part and is not counted.
    EXPECT_TRUE(log.Mentions("Server sent the update server URL: http://u/update?(13 bytes)"));
    EXPECT_FALSE(log.Mentions("SECRET9"));
}

TEST_F(TunnelSessionTest, HelloAckWithoutTheConstantIsTakenForVersion3_0) {
    ConnectToHandshake();
    // The fields add up to 28 bytes, the shortest payload that still passes, as 27 is refused
    // among the malformed packets. 0x12345678 sits in the place of the constant, and the 4 behind
    // it is therefore not taken as a version.
    std::string p = U32(HAR_Accepted) + U32(3) + U16(2) + U16(50) + U32(0x12345678) + U32(4) + U16(0) + U16(0) + U32(0);
    Serve(Packet(PT_HelloAck, 0, p));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Connected));
    EXPECT_EQ(world.capabilities, std::make_pair(3u, uint16_t(0)));
    // The server's own minor version and build are still read from the packet; the missing
    // constant affects the capabilities alone.
    EXPECT_EQ(session.ServerInfo().serverMinor, 2);
    EXPECT_EQ(session.ServerInfo().serverBuild, 50);
}

TEST_F(TunnelSessionTest, HandshakeTimeout) {
    world.config.handshakeTimeout = 30;
    ConnectToHandshake();
    ASSERT_TRUE(Pass(session, world));  // the wait begins
    // The limit is exclusive: at exactly 30 seconds the session still waits, and at 31 it gives
    // up. The connect time-out and the idle period differ, as they act when the full time is
    // reached.
    EXPECT_EQ(StateAfter(30), uint32_t(TunnelSession::ST_Handshake));
    EXPECT_EQ(StateAfter(1), uint32_t(TunnelSession::ST_Error));
    EXPECT_TRUE(world.Posted(WM_DWL_ERROR, DWLE_HandshakeTimeout));
    // The error state must not leave the connection to the silent server open.
    EXPECT_FALSE(world.connected);
}

TEST_F(TunnelSessionTest, LookedUpAddressesAreTriedInTurnAndTheWaitGrows) {
    strcpy(world.config.serverHost, "accel.example");
    const uint32_t a = Address(192, 0, 2, 1), b = Address(192, 0, 2, 2), c = Address(192, 0, 2, 3);
    world.resolved = {a, b, c};
    // A hanging address neither connects nor refuses, so nothing but the running out of the wait
    // can move the session on.
    world.outcomes = {{a, CO_Hang}, {b, CO_Hang}, {c, CO_Hang}};
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.lookups, std::vector<std::string>{"accel.example"});
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Connecting));
    // The addresses are already set in the world but count for nothing until lookupDone is raised,
    // which lets the test look at the session in the middle of a lookup.
    EXPECT_TRUE(world.attempts.empty()) << "nothing is tried before the lookup ends";
    world.lookupDone = true;
    ASSERT_TRUE(Pass(session, world));
    ASSERT_EQ(world.attempts.size(), 1u);
    // Each wait that runs out makes the next one 5 s longer than the connect time-out (10 s).
    const struct {
        int seconds;
        size_t attempts;
    } waits[] = {{9, 1}, {1, 2}, {14, 2}, {1, 3}, {19, 3}};
    // Seconds count from the row before. The first attempt lasts 9 + 1 = 10 s, the second 14 + 1 =
    // 15 s, and the third has had 19 s when the loop ends; one second more makes its 20 s. The
    // pairs check both sides of each limit.
    for (const auto& w : waits) {
        AdvanceSeconds(w.seconds);
        ASSERT_TRUE(Pass(session, world));
        EXPECT_EQ(world.attempts.size(), w.attempts);
        EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Connecting));
    }
    // The order of the list is not fixed, so the attempts are compared as a set. Three attempts
    // and three different addresses mean that none was repeated.
    EXPECT_EQ(std::set<uint32_t>(world.attempts.begin(), world.attempts.end()), (std::set<uint32_t>{a, b, c}));
    // Three addresses and no retries configured: three attempts, then the client hears row 7.
    AdvanceSeconds(1);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.attempts.size(), 3u);
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Error));
    EXPECT_TRUE(world.Posted(WM_DWL_ERROR, DWLE_NoServerAddress));
    // Giving up after the last address counts as one server tried, not three.
    EXPECT_EQ(world.config.session.currentServerTried, 1);
}

TEST_F(TunnelSessionTest, PreferredAddressIsTriedFirstAndRefusalsMoveOnAtOnce) {
    strcpy(world.config.serverHost, "accel.example");
    // The preferred address is kept as text and is the second in the resolved list, so that trying
    // it first cannot be mistaken for plain list order.
    strcpy(world.config.preferredAddress, "192.0.2.2");
    const uint32_t a = Address(192, 0, 2, 1), b = Address(192, 0, 2, 2), c = Address(192, 0, 2, 3);
    world.resolved = {a, b, c};
    world.lookupDone = true;
    world.outcomes = {{a, CO_Refuse}, {b, CO_Refuse}, {c, CO_Refuse}};
    // The clock stands still here, so the moves from address to address come from the refusals and
    // not from a wait. Four passes are enough for the three attempts and the skipped entry.
    for (int i = 0; i < 4 && session.GetState() != TunnelSession::ST_Error; ++i) ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Error));
    // Four attempts: the preferred address first, then the list, whose entry of the
    // preferred address is skipped (and counted).
    ASSERT_EQ(world.attempts.size(), 3u);
    EXPECT_EQ(world.attempts[0], b);
    // The first attempt is fixed; the order of the other two is left open.
    EXPECT_EQ(std::set<uint32_t>(world.attempts.begin(), world.attempts.end()), (std::set<uint32_t>{a, b, c}));
    EXPECT_TRUE(world.Posted(WM_DWL_ERROR, DWLE_NoServerAddress));
}

TEST_F(TunnelSessionTest, FailedLookupAndMissingHost) {
    strcpy(world.config.serverHost, "nowhere.example");
    // A lookup that ends with an empty list is a failure, unlike one that has not ended, which
    // keeps the session connecting.
    world.lookupDone = true;  // and nothing resolved
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Error));
    EXPECT_TRUE(world.Posted(WM_DWL_ERROR, DWLE_NoServerAddress));

    World w;
    // With no host name there is nothing to look up. The session must reach the error state in its
    // first pass and attempt no address.
    w.config.serverHost[0] = '\0';
    TunnelSession s(&w, &noPrefetch);
    ASSERT_TRUE(Pass(s, w));
    EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Error));
    EXPECT_TRUE(w.attempts.empty());
}

TEST_F(TunnelSessionTest, RedirectReconnectsThereAndCountsInTheNextHello) {
    strcpy(world.config.serverHost, "accel.example");
    const uint32_t there = Address(198, 51, 100, 7);
    // The redirect's target is also in the resolved list, so its choice after the redirect must
    // come from the preferred address and not from it being the one known address.
    world.resolved = {Address(192, 0, 2, 1), there};
    world.lookupDone = true;
    world.outcomes = {{Address(192, 0, 2, 1), CO_Accept}, {there, CO_Accept}};
    ConnectToHandshake();
    // The first Hello is taken out here, so that the one packet expected after the redirect is the
    // second Hello.
    world.TakeSent();
    // The payload is the address in network order: C6, 33, 64 and 07 are 198, 51, 100 and 7.
    Serve(Packet(PT_Redirect, 0, std::string("\xC6\x33\x64\x07", 4)));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Redirect));
    // The target is stored as the preferred address, which is tried before the list. That is how
    // the next connect finds its way there.
    EXPECT_STREQ(world.config.preferredAddress, "198.51.100.7");
    size_t before = world.attempts.size();
    for (int i = 0; i < 3 && session.GetState() != TunnelSession::ST_Handshake; ++i) ASSERT_TRUE(Pass(session, world));
    ASSERT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Handshake));
    // Exactly one attempt more: the redirect goes straight to its target without a try at another
    // address.
    ASSERT_EQ(world.attempts.size(), before + 1);
    EXPECT_EQ(world.attempts.back(), there);
    std::vector<SentPacket> sent = world.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // Bytes 8 to 11 of the Hello hold the number of redirects, 0 in a first Hello and 1 here.
    EXPECT_EQ(sent[0].payload.substr(8, 4), U32(1));
    // An accepted HelloAck starts the count again.
    Serve(HelloAck(HAR_Accepted));
    // This is the second redirect of the session. Without the restart by the accepted answer the
    // Hello below would carry 2.
    Serve(Packet(PT_Redirect, 0, std::string("\xC6\x33\x64\x07", 4)));
    for (int i = 0; i < 3 && session.GetState() != TunnelSession::ST_Handshake; ++i) ASSERT_TRUE(Pass(session, world));
    sent = world.TakeSent();
    ASSERT_FALSE(sent.empty());
    // The connected session may have sent other packets before the redirect, so the last one is
    // looked at instead of the number of packets.
    EXPECT_EQ(sent.back().type, PT_Hello);
    EXPECT_EQ(sent.back().payload.substr(8, 4), U32(1));
}

TEST_F(TunnelSessionTest, BrowserChannelOpenDataCloseAndReap) {
    Connect();
    uint32_t id = OpenBrowserChannel();
    // The client's own ids start at 100. The channel id tests rely on this to make the server's
    // choice collide with it.
    EXPECT_EQ(id, 100u);
    EXPECT_EQ(world.proxies[id]->kind, PFK_HTTP);
    // The accepted connection must release the listening port's semaphore once, just as a mail
    // channel does for the interceptor's.
    EXPECT_EQ(world.released[SEM_ListeningPort], 1);
    EXPECT_EQ(session.ChannelCount(), 1);

    Serve(Packet(PT_Data, id, "x"));
    EXPECT_EQ(world.proxies[id]->actions, std::vector<ProxyAction>{PA_HandleServerRead});
    EXPECT_EQ(world.proxies[id]->received, "x");
    world.proxies[id]->actions.clear();

    // Three packets in one delivery show that a pass handles several packets, and the list below
    // that it keeps their order.
    Serve(Packet(PT_XOff, id, "") + Packet(PT_XOn, id, "") + Packet(PT_Close, id, U32(0)));
    // The extra parentheses keep the commas of the braced list from being read by the preprocessor
    // as further macro arguments.
    EXPECT_EQ(world.proxies[id]->actions,
              (std::vector<ProxyAction>{PA_DisableClientRead, PA_EnableClientRead, PA_CloseServerSide}));

    // Packets for channels that do not exist change nothing and keep the tunnel.
    Serve(Packet(PT_XOn, 999, "") + Packet(PT_Close, 999, U32(0)));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Connected));

    // A proxy that is no longer alive is removed in the next pass. Its pointer must not be used
    // after that, so the test goes on with ids and counts alone.
    world.proxies[id]->alive = false;
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.deleted, std::vector<uint32_t>{id});
    EXPECT_EQ(session.ChannelCount(), 0);
    EXPECT_EQ(OpenBrowserChannel(), 101u) << "channel ids move on";
}

TEST_F(TunnelSessionTest, DataForAnUnknownChannelIsDiscarded) {
    Connect();
    uint32_t id = OpenBrowserChannel();
    // The 100 bytes must be skipped by the length in the header. If they were left in the stream,
    // the next header would be read from the letters and the tunnel would end; the XOff that
    // arrives on the known channel proves that the reading stayed in step.
    Serve(Packet(PT_Data, 555, std::string(100, 'z')) + Packet(PT_XOff, id, ""));
    ASSERT_TRUE(Pass(session, world));  // the header behind the discarded data
    EXPECT_EQ(world.proxies[id]->actions, std::vector<ProxyAction>{PA_DisableClientRead});
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Connected));
}

TEST_F(TunnelSessionTest, ServerOpenedChannelHasNoClient) {
    Connect();
    Serve(Packet(PT_OpenHost, 7000, std::string("\x06\x01\x00\x00", 4)));
    ASSERT_EQ(world.created, std::vector<uint32_t>{7000});
    // No local program stands behind a channel that the server opens, so its client side is closed
    // from the start.
    EXPECT_TRUE(world.proxies[7000]->client->closed);
    // The second open uses the other packet type with the same id. The id decides, not the way it
    // was opened.
    Serve(Packet(PT_OpenIP, 7000, std::string(8, '\0')));
    EXPECT_EQ(world.created.size(), 1u) << "an open channel is not opened twice";
    // From here the world makes no proxies. The failed open has to be reported to the client
    // instead of passing unnoticed.
    world.failProxies = true;
    Serve(Packet(PT_OpenIP, 7001, std::string(8, '\0')));
    EXPECT_TRUE(world.Posted(WM_DWL_ERROR, DWLE_PrefetchChannel));
}

TEST_F(TunnelSessionTest, BrowserConnectionsWhileDisconnectedWaitForTheTunnel) {
    world.config.connectRequested = false;
    world.config.session.connectionStatus = Conn_NotEstablished;
    world.waiting[SL_HTTP] = {1, 2};
    // The session takes both connections from the listener and holds them as pending sockets, with
    // no channel yet, because there is no tunnel to carry them.
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(session.PendingSocketCount(), 2);
    EXPECT_TRUE(world.created.empty());
    // Both settings are needed: the line must be up and the connection asked for.
    world.config.session.connectionStatus = Conn_Success;
    world.config.connectRequested = true;
    Connect();
    ASSERT_TRUE(Pass(session, world));
    ASSERT_TRUE(Pass(session, world));
    // No new connection was offered after the first pass, so the two channels can only be the held
    // ones.
    EXPECT_EQ(world.created.size(), 2u);
    EXPECT_EQ(session.PendingSocketCount(), 0);
}

TEST_F(TunnelSessionTest, OpenRateLimit) {
    world.config.openRateLimit = 2;
    world.config.openRatePeriod = 10;
    Connect();
    // Three passes with a waiting connection within the period accept twice.
    for (int i = 0; i < 3; ++i) {
        // Assigning replaces the list, and a connection that was refused stays in it. The passes
        // run at 0, 1 and 2 seconds; the first two connections are accepted and the third is left
        // waiting.
        world.waiting[SL_HTTP] = {uint16_t(i + 1)};
        ASSERT_TRUE(Pass(session, world));
        AdvanceSeconds(1);
    }
    EXPECT_EQ(world.created.size(), 2u);
    // The loop ends at 3 seconds, so this makes 12, past the period of 10. The connection left in
    // the list is accepted now, which shows that the limit delays connections and does not drop
    // them.
    AdvanceSeconds(9);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.created.size(), 3u) << "a new period accepts again";
}

TEST_F(TunnelSessionTest, MailConnectionWaitsForItsDestination) {
    Connect();
    const uint16_t source = 0x3412;
    const uint32_t destination = Address(198, 51, 100, 9);
    // Two connections come at once, but just one mail connection can wait for its destination at a
    // time.
    world.waiting[SL_POP3] = {source, 0x9999};
    ASSERT_TRUE(Pass(session, world));
    // A second connection before the first one's destination is closed; a destination
    // naming another connection is dropped.
    world.mail.push_back({destination, MailDestinationWParam(U16Network(110), 0x1111)});
    ASSERT_TRUE(Pass(session, world));
    // The deleted socket is the second connection. The first survives both this and the foreign
    // destination, as it is opened further down.
    EXPECT_EQ(world.socketsDeleted, 1);
    EXPECT_TRUE(world.created.empty());
    // The packed value carries the port in network order and the number of the connection it
    // belongs to. The match on that number is what ties a destination to its connection.
    world.mail.push_back({destination, MailDestinationWParam(U16Network(110), source)});
    ASSERT_TRUE(Pass(session, world));
    ExpectMailChannel(PFK_POP3, destination, 110);
}

// The interceptor posts the destination right after its connect, so it often comes
// before this end has accepted the connection: it must still find it.
TEST_F(TunnelSessionTest, MailDestinationPostedBeforeTheAcceptIsKept) {
    Connect();
    const uint16_t source = 0x5614;
    const uint32_t destination = Address(198, 51, 100, 7);
    // Nobody is waiting yet, so this pass reads the destination and must store it. The connection
    // comes one pass later and is opened at once, with no second posting.
    world.mail.push_back({destination, MailDestinationWParam(U16Network(25), source)});
    ASSERT_TRUE(Pass(session, world));
    world.waiting[SL_SMTP] = {source};
    ASSERT_TRUE(Pass(session, world));
    ExpectMailChannel(PFK_SMTP, destination, 25);
}

TEST_F(TunnelSessionTest, MailConnectionWithoutDestinationIsClosedAfterTenSeconds) {
    Connect();
    world.waiting[SL_SMTP] = {0x2222};
    ASSERT_TRUE(Pass(session, world));
    // Exactly ten seconds are still allowed; the socket goes at eleven.
    AdvanceSeconds(10);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.socketsDeleted, 0);
    AdvanceSeconds(1);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.socketsDeleted, 1);
    // The interceptor is released even though no channel came of it; otherwise later mail
    // connections would be held up.
    EXPECT_EQ(world.released[SEM_EmailLSP], 1);
    EXPECT_TRUE(world.created.empty());
}

TEST_F(TunnelSessionTest, MalformedPacketsEndTheTunnel) {
    // The lengths lie one below what is accepted: 27 of 28 bytes for the HelloAck and 511 of 512
    // for the UpdateToken. 107 is the first type out of range, while 50 is in range but not in
    // use. Hello and URLAck are real types that go the other way, from client to server.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"version 2", std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8)},
        {"type above 106", Packet(107, 0, "")},
        {"HelloAck too short", Packet(PT_HelloAck, 0, std::string(27, '\0'))},
        {"UpdateToken too short", Packet(PT_UpdateToken, 0, std::string(511, '\0'))},
        {"Hello from the server", Packet(PT_Hello, 0, std::string(30, '\0'))},
        {"URLAck from the server", Packet(PT_URLAck, 0, std::string(4, '\0'))},
        {"type 50", Packet(50, 0, "")},
    };
    for (const Case& c : cases) {
        World w;
        PrefetchHooks hooks;
        TunnelSession s(&w, &hooks);
        ToConnected(s, w);
        // A valid Ping follows the bad packet, to show that the tunnel is ended at the bad one and
        // good bytes behind it do not rescue it.
        w.fromServer += c.bytes + Packet(PT_Ping, 0, "");
        ASSERT_TRUE(Pass(s, w));
        // A broken stream leads to the disconnected state and not to the error state, which is for
        // refusals and failed connects.
        EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Disconnected)) << c.what;
        EXPECT_TRUE(w.Posted(WM_DWL_TUNNEL_LOST, 0)) << c.what;
        EXPECT_FALSE(w.connected) << c.what;
    }
}

TEST_F(TunnelSessionTest, ServerClosesTheTunnel) {
    // A message of 0 means that none is checked. The idle reason appears twice because its effect
    // depends on the channels: without one the tunnel closes, with a live one it stays. 42 is an
    // unknown reason and changes nothing.
    struct Case {
        uint32_t reason;
        bool liveChannel;
        uint32_t state;
        uint32_t message;
        uintptr_t wParam;
    } cases[] = {
        {CTR_UpstreamNotResponding, false, TunnelSession::ST_Disconnected, WM_DWL_DISCONNECTED, DWLD_UpstreamNotResponding},
        {CTR_ConcurrentUserLimit, false, TunnelSession::ST_Disconnected, WM_DWL_DISCONNECTED, DWLD_UserLimit},
        {CTR_IdlePeriodExceeded, false, TunnelSession::ST_Disconnected, WM_DWL_ERROR, DWLE_IdleClosed},
        {CTR_IdlePeriodExceeded, true, TunnelSession::ST_Connected, 0, 0},
        {CTR_TokenNotUpdatedInTime, false, TunnelSession::ST_Disconnected, WM_DWL_ERROR, DWLE_HandshakeTimeout},
        {CTR_TokenUpdatedImproperly, false, TunnelSession::ST_Disconnected, WM_DWL_ERROR, DWLE_Authentication},
        {42, false, TunnelSession::ST_Connected, 0, 0},
    };
    for (const Case& c : cases) {
        World w;
        PrefetchHooks hooks;
        TunnelSession s(&w, &hooks);
        ToConnected(s, w);
        if (c.liveChannel) {
            // The channel needs a connection and a pass of its own before the close arrives.
            w.waiting[SL_HTTP] = {1};
            ASSERT_TRUE(Pass(s, w));
        }
        // The pass that opened the channel may have sent or posted something; cleared here, the
        // Ping below is the one packet that the close brought about.
        w.TakeSent();
        w.posts.clear();
        w.fromServer += Packet(PT_CloseTunnel, 0, U32(c.reason));
        ASSERT_TRUE(Pass(s, w));
        EXPECT_EQ(s.GetState(), c.state) << c.reason;
        if (c.message) {
            EXPECT_TRUE(w.Posted(c.message, c.wParam)) << c.reason;
        }
        if (c.reason == CTR_IdlePeriodExceeded) {
            // Clearing connectRequested keeps the session from connecting again by itself after an
            // idle close.
            EXPECT_EQ(w.config.connectRequested, c.liveChannel) << "an idle close without channels stays closed";
            if (c.liveChannel) {
                // With a live channel the server's close is answered by a Ping, so the server
                // hears that the tunnel is still in use.
                EXPECT_EQ(w.SentTypes(), std::vector<uint32_t>{PT_Ping});
            }
        }
    }
}

TEST_F(TunnelSessionTest, IdleTunnelIsPingedThenDeclaredDead) {
    world.config.idlePeriod = 60;
    Connect();
    uint32_t id = OpenBrowserChannel();
    // The idle wait runs while a channel expects an answer. Setting the flag and then making a
    // pass fixes the moment from which the 60 seconds count.
    world.proxies[id]->awaitingResponse = true;
    ASSERT_TRUE(Pass(session, world));  // the wait begins now
    world.TakeSent();
    AdvanceSeconds(59);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_TRUE(world.TakeSent().empty());
    // 59 + 1 = 60 seconds: the period is reached, and the Ping goes out in this very pass.
    AdvanceSeconds(1);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.SentTypes(), std::vector<uint32_t>{PT_Ping});
    // After the Ping the server has 30 seconds to answer. At 29 the tunnel still stands, and at 30
    // it is declared dead.
    EXPECT_EQ(StateAfter(29), uint32_t(TunnelSession::ST_Connected));
    EXPECT_EQ(StateAfter(1), uint32_t(TunnelSession::ST_Disconnected));
    EXPECT_TRUE(world.Posted(WM_DWL_ERROR, DWLE_TunnelDead));
    // The tunnel takes its channels with it; a proxy left behind would wait for an answer that
    // cannot come.
    EXPECT_EQ(world.deleted, std::vector<uint32_t>{id});
    EXPECT_EQ(world.config.serverHost[0], '\0');
}

TEST_F(TunnelSessionTest, UserClosesAndAuthenticationFails) {
    Connect();
    OpenBrowserChannel();
    // The value is set before its event is queued. The event tells that something changed, and the
    // session then reads the configuration, so the reverse order could act on the old value.
    world.config.session.closeTunnel = 1;
    world.events.push_back(PE_CloseTunnel);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Disconnected));
    std::vector<SentPacket> sent = world.TakeSent();
    ASSERT_FALSE(sent.empty());
    // The CloseTunnel packet must be the last one sent, as nothing can follow it. Its reason tells
    // the server that the user closed the tunnel.
    EXPECT_EQ(sent.back().type, PT_CloseTunnel);
    EXPECT_EQ(sent.back().payload, U32(CTR_UserClosedTunnel));
    EXPECT_EQ(session.ChannelCount(), 0);

    World w;
    TunnelSession s(&w, &noPrefetch);
    ToHandshake(s, w);
    w.TakeSent();
    // The failure comes in the middle of the handshake, before any answer from the server. The
    // session still tells the server the reason, in the one packet sent after the Hello.
    w.config.session.authStatus = Auth_Failed;
    w.events.push_back(PE_AuthStatus);
    ASSERT_TRUE(Pass(s, w));
    EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Disconnected));
    sent = w.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, U32(CTR_AuthenticationFailed));
}

// The client opens the tunnel it had closed, in a record of its own: with the line up the
// browsers waiting for the tunnel keep waiting and the tunnel is made; otherwise the
// browsers go and the tunnel waits to be asked for.
TEST(TunnelSessionReopen, WaitingBrowsersAreCarriedWhenTheLineIsUp) {
    // The rows change one condition at a time. Line up and browsers waiting gives one attempt and
    // keeps both; line up and nobody waiting gives no attempt; line down drops the two browsers.
    struct Case {
        uint32_t connectionStatus;
        std::vector<SessionHandle> browsers;
        size_t attempts;
        int32_t waiting;
        uint32_t state;
    } cases[] = {
        {Conn_Success, {1, 2}, 1, 2, TunnelSession::ST_Connecting},
        {Conn_Success, {}, 0, 0, TunnelSession::ST_Disconnected},
        {Conn_NotEstablished, {1, 2}, 0, 0, TunnelSession::ST_Disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.connectionStatus << ", " << c.browsers.size() << " browsers");
        World w;
        w.config.solvaneMode = true;
        // No connect is asked for and the tunnel counts as closed, so an attempt further down can
        // only come from the reopening.
        w.config.connectRequested = false;
        w.config.session.closeTunnel = 1;
        w.config.session.connectionStatus = c.connectionStatus;
        PrefetchHooks hooks;
        TunnelSession s(&w, &hooks);
        w.waiting[SL_HTTP].assign(c.browsers.begin(), c.browsers.end());
        ASSERT_TRUE(Pass(s, w));
        // While the tunnel is closed the browsers are held whatever the line's status. What
        // happens to them is decided at the reopening.
        EXPECT_EQ(s.PendingSocketCount(), int32_t(c.browsers.size()));
        // The same event serves for closing and opening; the flag's value tells which, 1 for
        // closed and 0 for open.
        w.config.session.closeTunnel = 0;
        w.events.push_back(PE_CloseTunnel);
        ASSERT_TRUE(Pass(s, w));
        EXPECT_EQ(w.attempts.size(), c.attempts);
        EXPECT_EQ(s.PendingSocketCount(), c.waiting);
        EXPECT_EQ(s.GetState(), c.state);
    }
}

TEST_F(TunnelSessionTest, DialOnDemandIsAskedForOncePerDisconnection) {
    world.config.connectRequested = false;
    world.config.session.connectionStatus = Conn_NotEstablished;
    world.config.session.dialOnDemand = 1;
    world.waiting[SL_HTTP] = {1};
    ASSERT_TRUE(Pass(session, world));
    world.waiting[SL_HTTP] = {2};
    ASSERT_TRUE(Pass(session, world));
    // Two connections came but one request was posted: the second finds the request already made.
    EXPECT_EQ(world.PostCount(WM_DWL_DIAL_REQUEST, 0), 1);
    // The client reports the line down again: the next connection asks again.
    world.events.push_back(PE_ConnectionStatus);
    world.waiting[SL_HTTP] = {3};
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.PostCount(WM_DWL_DIAL_REQUEST, 0), 2);
    // None of the three browsers is dropped while the client is being asked to dial.
    EXPECT_EQ(session.PendingSocketCount(), 3);
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Disconnected));
}

TEST_F(TunnelSessionTest, ConnectionMadeEventConnectsAndFailedEventDrops) {
    world.config.connectRequested = false;
    world.config.session.connectionStatus = Conn_NotEstablished;
    ASSERT_TRUE(Pass(session, world));
    EXPECT_TRUE(world.attempts.empty());
    world.config.session.connectionStatus = Conn_Success;
    // connectRequested is still false, so the report of a made connection is enough by itself to
    // start the tunnel.
    world.events.push_back(PE_ConnectionStatus);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(world.attempts.size(), 1u);
    ToConnected(session, world);
    OpenBrowserChannel();
    // A failed line ends a connected tunnel at once, with its channels, although the server has
    // sent nothing.
    world.config.session.connectionStatus = Conn_Failed;
    world.events.push_back(PE_ConnectionStatus);
    ASSERT_TRUE(Pass(session, world));
    EXPECT_EQ(session.GetState(), uint32_t(TunnelSession::ST_Disconnected));
    EXPECT_EQ(session.ChannelCount(), 0);
    EXPECT_FALSE(world.connected);
}

TEST_F(TunnelSessionTest, StopDeletesEveryChannel) {
    Connect();
    OpenBrowserChannel();
    OpenBrowserChannel();
    world.stop = true;
    // Pass returns false when the session is told to stop, which ends the loop of a caller. The
    // channels are deleted within this last pass.
    EXPECT_FALSE(Pass(session, world));
    EXPECT_EQ(world.deleted.size(), 2u);
    EXPECT_EQ(session.ChannelCount(), 0);
}

// The repeating-key XOR of the control payloads, keyed by the password.
std::string Obfuscated(std::string text, const std::string& key = "secret") {
    // XOR with the same key undoes itself, so one function both builds the server's payloads and
    // reads the client's. With "secret" byte 6 uses the 's' again, as 6 % 6 is 0. The key must not
    // be empty, or the remainder would divide by zero.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char(text[i] ^ key[i % key.size()]);
    return text;
}

// The prefetch side as the packets set it, and a URL acknowledgement of a chosen text.
class PrefetchRecorder : public PrefetchHooks {
public:
    // The acknowledgement is allocated with new[] and no pointer to it is kept, so it belongs to
    // the caller from here on.
    bool HandleURLPacket(const char* text, int32_t length, char** ack, int32_t* ackLength) override {
        // The text is taken by its length, since it need not end with a NUL.
        urlText.assign(text, size_t(length));
        *ack = new char[ackText.size()];
        memcpy(*ack, ackText.data(), ackText.size());
        *ackLength = int32_t(ackText.size());
        return true;
    }
    void SetPrefetchTimeout(int32_t seconds) override { prefetchTimeout = seconds; }
    void SetURLCacheTimeout(int32_t seconds) override { urlCacheTimeout = seconds; }
    bool IsTextPrefetchingEnabled() override { return textPrefetching; }
    void SetTextPrefetchingEnabled(bool enabled) override { textPrefetching = enabled; }
    // The client's own limit for prefetch channels. It is 0 unless a test raises it, so the other
    // tests see none opened.
    int32_t GetMaxCPPs() override { return maxCPPs; }
    void SetBriskActive(bool active) override { briskActive = active; }
    // Kinds are appended in the order of filing, and true tells the session that the proxy was
    // taken.
    bool AddProxy(Proxy*, int32_t kind, uint32_t, Socket*) override {
        kinds.push_back(kind);
        return true;
    }

    std::string urlText;
    std::string ackText;
    int32_t prefetchTimeout = 0;
    int32_t urlCacheTimeout = 0;
    bool textPrefetching = false;
    int32_t maxCPPs = 0;
    bool briskActive = false;
    std::vector<int32_t> kinds;
};

TEST(TunnelSessionPrefetch, PConfFollowsTheConnectionWithThePolicyText) {
    World w;
    w.config.briskEnabled = true;
    w.config.briskOptions.playBackgroundSounds = 1;
    w.config.briskOptions.displayInlineVideos = 0;
    w.config.briskOptions.displayInlineImages = 1;
    w.config.briskOptions.scriptPolicy = BP_Disallow;
    w.config.briskOptions.appletPolicy = BP_Prompt;
    PrefetchRecorder hooks;
    TunnelSession s(&w, &hooks);
    ToConnected(s, w);
    // The PConf goes out in the pass after the connect. ToConnected has already forgotten the
    // Hello, so it is the first packet found.
    ASSERT_TRUE(Pass(s, w));
    std::vector<SentPacket> sent = w.TakeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].type, PT_PConf);
    const std::string text = "Audio=1\nVideo=0\nImage=1\nScript=disallow\nApplet=prompt\n";
    // The first 2 + 2 + 4 + 2 + 2 = 12 bytes are plain; the XOR starts with the policy text, and
    // with the first letter of the key.
    EXPECT_EQ(sent[0].payload, U16(1) + U16(0) + U32(3) + U16(3) + U16(7) + Obfuscated(text));
    EXPECT_TRUE(hooks.briskActive);
    ASSERT_TRUE(Pass(s, w));
    EXPECT_TRUE(w.TakeSent().empty()) << "once per change of the settings";
}

TEST(TunnelSessionPrefetch, PConfAck) {
    // The first two fields make the packet and the rest are the expected effects. A key that is
    // missing from the text counts as 0, as the third row shows with its allowed channels.
    struct Case {
        bool accepted;
        std::string text;
        bool textPrefetching;
        int32_t allowedCPPs;
        int32_t prefetchTimeout;
        uint32_t message;
        uintptr_t wParam;
    } cases[] = {
        {true, "ClientPrefetchTimeout=45\nTextPrefetchingEnabledForClient=1\nURLCacheTimeoutForClient=900\n"
               "MaxTextPrefetchProxyForClient=2\n",
         true, 2, 45, WM_DWL_PCONF_ACCEPTED, 0},
        // No concurrent prefetch channel allowed: text prefetching goes off.
        {true, "TextPrefetchingEnabledForClient=1\nMaxTextPrefetchProxyForClient=0\n", false, 0, 0,
         WM_DWL_PCONF_ACCEPTED, 0},
        // Names compare without case over the known key's length.
        {true, "clientprefetchtimeoutX=30\nSomethingElse=1\n", false, 0, 30, WM_DWL_PCONF_ACCEPTED, 0},
        {false, "TextPrefetchingEnabledForClient=1\nMaxTextPrefetchProxyForClient=3\n", false, 0, 0, WM_DWL_ERROR,
         DWLE_NoPrefetch},
    };
    for (const Case& c : cases) {
        World w;
        PrefetchRecorder hooks;
        TunnelSession s(&w, &hooks);
        ToConnected(s, w);
        // Starting from 5 makes an expected 0 meaningful: the answer must overwrite the old
        // allowance, also when it is a refusal.
        w.allowedCPPs = 5;
        w.fromServer += Packet(PT_PConfAck, 0, U16(c.accepted ? 1 : 0) + U16(0) + Obfuscated(c.text));
        ASSERT_TRUE(Pass(s, w));
        // In the refused row the text asks for prefetching and three channels, and none of it may
        // take effect.
        EXPECT_EQ(hooks.textPrefetching, c.textPrefetching) << c.text;
        EXPECT_EQ(w.allowedCPPs, c.allowedCPPs) << c.text;
        EXPECT_EQ(hooks.prefetchTimeout, c.prefetchTimeout) << c.text;
        EXPECT_TRUE(w.Posted(c.message, c.wParam)) << c.text;
        // A refusal of prefetching costs the prefetching alone; the tunnel goes on.
        EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Connected)) << c.text;
    }
}

TEST(TunnelSessionPrefetch, AllowedPrefetchChannelsAreOpened) {
    World w;
    PrefetchRecorder hooks;
    // The client would allow three channels and the server allows two, so the smaller number
    // decides.
    hooks.maxCPPs = 3;
    TunnelSession s(&w, &hooks);
    ToConnected(s, w);
    w.fromServer += Packet(PT_PConfAck, 0,
                           U16(1) + U16(0) +
                               Obfuscated("TextPrefetchingEnabledForClient=1\nMaxTextPrefetchProxyForClient=2\n"));
    // Two passes leave time for the answer and for the channels that follow from it.
    ASSERT_TRUE(Pass(s, w));
    ASSERT_TRUE(Pass(s, w));
    EXPECT_EQ(hooks.kinds, (std::vector<int32_t>{PK_CPP, PK_CPP}));
    // The allowance counts down as channels open: 2 at the answer, 0 after two channels. In the
    // PConfAck test it stays at 2, because there the client's own limit is 0.
    EXPECT_EQ(w.allowedCPPs, 0);
    EXPECT_EQ(s.ChannelCount(), 2);
    for (uint32_t id : w.created) EXPECT_TRUE(w.proxies[id]->client->closed) << "a prefetch channel has no client";
}

// The client's own channels on demand: prefetch channels and those of offline records.
class LocalChannels : public PrefetchRecorder {
public:
    // Reports how many offline records wait for a channel; one is enough to make the session open
    // a channel of its own.
    int32_t PendingOfflineCount() override { return pendingOffline; }
    int32_t pendingOffline = 0;
};

TEST(TunnelSessionChannelIds, TheServersChannelKeepsAnIdTheClientWasAboutToTake) {
    // The server opens a channel with the id the client would give its next one. The
    // client's next channel, of each kind it opens itself, takes another id, and both
    // live until the session ends.
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and receive the
        // world and hooks of their own case.
        void (*open)(World&, LocalChannels&);
        // The server's channel is filed as PK_SPP. The browser's is not filed at all, which is why
        // its row has a single kind although two channels exist.
        std::vector<int32_t> kinds;  // as filed with the prefetch side
    } cases[] = {
        {"browser", [](World& w, LocalChannels&) { w.waiting[SL_HTTP].push_back(0x1234); }, {PK_SPP}},
        {"prefetch",
         [](World& w, LocalChannels& h) {
             h.maxCPPs = 1;
             h.textPrefetching = true;
             w.allowedCPPs = 1;
         },
         {PK_SPP, PK_CPP}},
        {"offline record", [](World&, LocalChannels& h) { h.pendingOffline = 1; }, {PK_SPP, PK_OOP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        LocalChannels hooks;
        {
            // The session lives in an inner block, so the counts after it also cover what its
            // destructor does.
            TunnelSession s(&w, &hooks);
            ToConnected(s, w);
            // 100 is the id that the client gives to its first channel, so the server takes it
            // just before the client would.
            w.fromServer += Packet(PT_OpenHost, 100, std::string("\x06\x01\x00\x00", 4));
            ASSERT_TRUE(Pass(s, w));
            // The client's channel is asked for only after the server's is open; the other order
            // would be the case of the next test.
            c.open(w, hooks);
            ASSERT_TRUE(Pass(s, w));
            EXPECT_EQ(w.created, (std::vector<uint32_t>{100, 101}));
            EXPECT_EQ(hooks.kinds, c.kinds);
            EXPECT_TRUE(w.deleted.empty());
            EXPECT_EQ(s.ChannelCount(), 2);
            w.stop = true;
            EXPECT_FALSE(Pass(s, w));
        }
        // Two deletions for two channels: the destructor must not delete again what the stop has
        // already deleted.
        EXPECT_EQ(w.deleted.size(), 2u);
        EXPECT_TRUE(w.proxies.empty()) << "every channel's proxy deleted";
    }
}

// The other way round: the server opens the id of a channel the client opened. The
// open is refused where it arrives and the client's channel keeps its proxy and its
// data. (Every id reaches the channel table free: its own check of an id in use is
// reached by no caller, and the world aborts on a second live proxy for one id.)
TEST(TunnelSessionChannelIds, TheServerCannotOpenAChannelOverTheClients) {
    World w;
    PrefetchHooks hooks;
    TunnelSession s(&w, &hooks);
    ToConnected(s, w);
    w.waiting[SL_HTTP].push_back(0x1234);
    ASSERT_TRUE(Pass(s, w));
    ASSERT_EQ(w.created, std::vector<uint32_t>{100});
    // The refused open and the data travel together, so the data is read right after the refusal.
    // It must reach the browser's proxy, which shows that the id still leads there.
    w.fromServer += Packet(PT_OpenHost, 100, std::string("\x06\x01\x00\x00", 4)) + Packet(PT_Data, 100, "x");
    ASSERT_TRUE(Pass(s, w));
    EXPECT_EQ(w.created, std::vector<uint32_t>{100});
    EXPECT_TRUE(w.deleted.empty());
    EXPECT_EQ(s.ChannelCount(), 1);
    EXPECT_FALSE(w.proxies[100]->client->closed) << "the browser's connection stays";
    EXPECT_EQ(w.proxies[100]->received, "x");
}

// A client cache that serves while offline: channels filed as CUPs stay CUPs.
class OfflineCache : public PrefetchRecorder {
public:
    bool HasClientCache() override { return true; }
    void BeginOfflineMode() override { offline = true; }
    void EndOfflineMode() override { offline = false; }
    bool AddProxy(Proxy* proxy, int32_t kind, uint32_t channel, Socket* socket) override {
        // The kind is remembered per proxy, and the call then goes on to the base class so that
        // the kinds list is filled as in the other tests.
        byProxy[proxy] = kind;
        return PrefetchRecorder::AddProxy(proxy, kind, channel, socket);
    }
    // count comes first because operator[] would add an entry for an unknown proxy. A proxy that
    // was never filed counts as regular.
    int32_t GetProxyKind(Proxy* proxy) override { return byProxy.count(proxy) ? byProxy[proxy] : PK_Regular; }
    // The entry goes with the proxy; a later proxy at the same address would otherwise inherit its
    // kind.
    void RemoveProxy(Proxy* proxy) override { byProxy.erase(proxy); }

    bool offline = false;
    std::map<Proxy*, int32_t> byProxy;
};

// No line, offline browsing asked for, Brisk on; the session flags steer the tunnel.
void AskForOfflineBrowsing(World* w) {
    w->config.solvaneMode = true;
    w->config.connectRequested = false;
    w->config.briskEnabled = true;
    w->config.session.connectionStatus = Conn_NotEstablished;
    w->config.session.offlineBrowsing = 1;
}

TEST(TunnelSessionOffline, BrowsersAreServedFromTheCacheUntilTheLineIsUp) {
    // The line comes up by the connection status alone; or the tunnel the client had
    // closed is opened again, in the same record (the open finds the connect on its way)
    // or in the next one, as the client hands them (the line's connect was refused).
    enum Reopen { NotClosed, SameRecord, NextRecord };
    // The three ways run the same steps up to the line coming up and must end alike: one attempt,
    // and the cache's channel still open.
    for (Reopen reopen : {NotClosed, SameRecord, NextRecord}) {
        SCOPED_TRACE(reopen == NotClosed ? "connection status" : reopen == SameRecord ? "same record" : "next record");
        const bool closedByClient = reopen != NotClosed;
        World w;
        AskForOfflineBrowsing(&w);
        w.config.session.closeTunnel = closedByClient ? 1 : 0;
        OfflineCache cache;
        TunnelSession s(&w, &cache);
        w.waiting[SL_HTTP] = {1};
        ASSERT_TRUE(Pass(s, w));
        EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Offline));
        EXPECT_TRUE(cache.offline);
        // The first pass enters offline mode, and the channel for the waiting browser is opened in
        // the second.
        ASSERT_TRUE(Pass(s, w));
        ASSERT_EQ(w.created.size(), 1u);
        EXPECT_EQ(cache.kinds, std::vector<int32_t>{PK_CUP});
        EXPECT_EQ(w.released[SEM_ListeningPort], 1);
        // Offline mode ends, the tunnel is made, the cache's channel stays.
        w.config.session.connectionStatus = Conn_Success;
        w.events.push_back(PE_ConnectionStatus);
        // The line is reported up while the tunnel is still closed by the client. Offline mode
        // ends, but nothing is tried until the tunnel is opened in the next pass.
        if (reopen == NextRecord) {
            ASSERT_TRUE(Pass(s, w));
            EXPECT_FALSE(cache.offline);
            EXPECT_TRUE(w.attempts.empty());
            EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Disconnected));
        }
        if (closedByClient) {
            w.config.session.closeTunnel = 0;
            // In the same-record case this event stands behind the connection status in one pass.
            // The first one already starts the connect, and the second must not start another.
            w.events.push_back(PE_CloseTunnel);
        }
        ASSERT_TRUE(Pass(s, w));
        EXPECT_FALSE(cache.offline);
        EXPECT_EQ(w.attempts.size(), 1u);
        EXPECT_EQ(s.ChannelCount(), 1);
        EXPECT_TRUE(w.deleted.empty());
        ToHandshake(s, w);
        // Reaching the handshake takes no further attempt, so the connect that was begun is the
        // one that succeeds.
        EXPECT_EQ(w.attempts.size(), 1u);
        EXPECT_EQ(s.ChannelCount(), 1);
    }
}

TEST(TunnelSessionOffline, NotWithoutAUserName) {
    World w;
    AskForOfflineBrowsing(&w);
    w.config.userName[0] = '\0';
    OfflineCache cache;
    TunnelSession s(&w, &cache);
    w.waiting[SL_HTTP] = {1};
    ASSERT_TRUE(Pass(s, w));
    // Offline browsing was asked for with a cache at hand, and still the session stays
    // disconnected. The browser is kept waiting instead of being served or dropped.
    EXPECT_EQ(s.GetState(), uint32_t(TunnelSession::ST_Disconnected));
    EXPECT_FALSE(cache.offline);
    EXPECT_EQ(s.PendingSocketCount(), 1);
}

std::string Deflated(const std::string& text) {
    // compressBound gives the largest size the result can have. compress then writes the real size
    // into length, and the string is cut to it.
    uLongf length = compressBound(uLong(text.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(&out[0]), &length, reinterpret_cast<const Bytef*>(text.data()),
                       uLong(text.size())),
              Z_OK);
    out.resize(length);
    return out;
}

std::string Inflated(const std::string& data, size_t length) {
    std::string out(length, '\0');
    // On entry n is the room available and on return the bytes written, so the length passed in
    // must be at least that of the plain text.
    uLongf n = uLongf(length);
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
                   uLong(data.size())) != Z_OK)
        return "(not a zlib stream)";
    out.resize(n);
    return out;
}

TEST(TunnelSessionPrefetch, URLPacketsAndTheirAcknowledgements) {
    const std::string list = "http://a.example/\t1\nhttp://b.example/\t2\n";
    // The limit for compressing the acknowledgement is 512 bytes: 511 go plain, 512 compressed.
    // The last row sends the list plain and gets a compressed answer, so the choice depends on the
    // answer's size and not on how the list came.
    struct Case {
        bool compressedIn;
        size_t ackLength;
        bool compressedOut;
    } cases[] = {{false, 511, false}, {true, 512, true}, {false, 2000, true}};
    for (const Case& c : cases) {
        World w;
        PrefetchRecorder hooks;
        hooks.ackText = std::string(c.ackLength, 'k');
        TunnelSession s(&w, &hooks);
        ToConnected(s, w);
        ASSERT_TRUE(Pass(s, w));  // the PConf goes first
        w.TakeSent();
        std::string data = c.compressedIn ? Deflated(list) : list;
        // The first field is the plain size, 40 bytes here, also when the data is compressed. The
        // order matters: compress first, then XOR, so the reader removes the XOR before it
        // inflates.
        w.fromServer += Packet(PT_URL, 0, U16(uint16_t(list.size())) + U16(c.compressedIn) + Obfuscated(data));
        ASSERT_TRUE(Pass(s, w));
        EXPECT_EQ(hooks.urlText, list) << c.ackLength;
        std::vector<SentPacket> sent = w.TakeSent();
        ASSERT_EQ(sent.size(), 1u) << c.ackLength;
        ASSERT_EQ(sent[0].type, PT_URLAck);
        const std::string& p = sent[0].payload;
        // The acknowledgement has the same 4-byte head as the URL packet: the plain length, then
        // the flag for compression. The head itself is not XORed.
        EXPECT_EQ(p.substr(0, 4), U16(uint16_t(c.ackLength)) + U16(c.compressedOut)) << c.ackLength;
        std::string body = Obfuscated(p.substr(4));
        EXPECT_EQ(c.compressedOut ? Inflated(body, c.ackLength) : body, hooks.ackText) << c.ackLength;
    }
}

TEST(TunnelSessionPrefetch, URLPacketThatDoesNotInflateEndsTheTunnel) {
    World w;
    PrefetchRecorder hooks;
    TunnelSession s(&w, &hooks);
    ToConnected(s, w);
    // The flag claims compressed data, but the 15 bytes are no zlib stream. The prefetch side must
    // not see them, and the tunnel ends as for a malformed packet.
    w.fromServer += Packet(PT_URL, 0, U16(100) + U16(1) + Obfuscated("not zlib at all"));
    ASSERT_TRUE(Pass(s, w));
    EXPECT_TRUE(hooks.urlText.empty());
    EXPECT_TRUE(w.Posted(WM_DWL_TUNNEL_LOST, 0));
}

// Every message the session posts arrives as the engine's list of messages says: with
// a copy of the server information, which the receiver frees, or with none; an error
// carries one when it is the server's answer to the Hello. (The rig refuses a copy on
// a message that carries none in every scenario; these post every message of the list
// but the two the session never posts: the HTTP thread's end and the mail destination,
// which is posted to that thread.)
TEST(TunnelSessionMessages, EachCarriesTheServerInformationItsListSays) {
    // The texts take 4 + 4 + 1 + 16 = 25 bytes with their NULs. The third is empty, and the update
    // URL stands fourth.
    const std::string kTexts = std::string("one\0two\0\0http://u/update\0", 25);
    struct Scenario {
        const char* name;
        // The scenarios return void so that they can use ASSERT. A failed one leaves the lambda,
        // and the messages posted up to then are still examined.
        void (*run)(World&, PrefetchRecorder&, TunnelSession&, const std::string& texts);
    } scenarios[] = {
        {"a log-in with the server's texts and a slow line",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string& texts) {
             // The size of the line test is set before the handshake, and the LineSpeed packet
             // later brings exactly that many bytes.
             w.config.lineSpeedTestSize = 1000;
             ToHandshake(s, w);
             w.fromServer += Packet(PT_HelloAck, 0, HelloAck(HAR_Accepted).substr(8) + texts);
             ASSERT_TRUE(Pass(s, w));
             w.fromServer += Packet(PT_LineSpeed, 0, std::string(1000, 'x'));
             ASSERT_TRUE(Pass(s, w));
         }},
        {"a fast line",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string&) {
             w.config.lineSpeedTestSize = 1000;
             w.config.lineSpeedThreshold = 1;  // bytes a second: slower only after 1000 s
             ToConnected(s, w);
             w.fromServer += Packet(PT_LineSpeed, 0, std::string(1000, 'x'));
             ASSERT_TRUE(Pass(s, w));
         }},
        {"a refused log-in",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string&) {
             ToHandshake(s, w);
             w.fromServer += HelloAck(HAR_InvalidAuthentication);
             ASSERT_TRUE(Pass(s, w));
             // The second pass takes the session out of the error state, which posts a message of
             // its own.
             ASSERT_TRUE(Pass(s, w));
         }},
        {"traffic, then a packet that ends the tunnel",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string&) {
             ToConnected(s, w);
             w.waiting[SL_HTTP].push_back(0x1234);
             ASSERT_TRUE(Pass(s, w));
             ASSERT_EQ(w.created.size(), 1u);
             w.fromServer += Packet(PT_Data, w.created[0], "x");
             ASSERT_TRUE(Pass(s, w));
             w.fromServer += Packet(107, 0, "");
             ASSERT_TRUE(Pass(s, w));
         }},
        {"prefetching accepted and a token asked for",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string&) {
             ToConnected(s, w);
             // The two packets arrive together and both are handled in the one pass. 512 bytes is
             // the shortest UpdateToken that is accepted.
             w.fromServer += Packet(PT_PConfAck, 0, U16(1) + U16(0) + Obfuscated("ClientPrefetchTimeout=45\n")) +
                             Packet(PT_UpdateToken, 0, std::string(512, '\0'));
             ASSERT_TRUE(Pass(s, w));
         }},
        {"prefetching refused",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string&) {
             ToConnected(s, w);
             w.fromServer += Packet(PT_PConfAck, 0, U16(0) + U16(0) + Obfuscated("MaxTextPrefetchProxyForClient=3\n"));
             ASSERT_TRUE(Pass(s, w));
         }},
        {"a browser while the line is down",
         [](World& w, PrefetchRecorder&, TunnelSession& s, const std::string&) {
             w.config.connectRequested = false;
             w.config.session.connectionStatus = Conn_NotEstablished;
             w.config.session.dialOnDemand = 1;
             w.waiting[SL_HTTP] = {1};
             ASSERT_TRUE(Pass(s, w));
         }},
    };
    // The messages are gathered over all scenarios, as no single one posts the whole list.
    std::set<uint32_t> seen;
    std::set<std::pair<uintptr_t, bool>> errors;  // (row, with the information)
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        World w;
        PrefetchRecorder hooks;
        {
            // The session is gone before the messages are read, so those posted while it is
            // destroyed would be checked too.
            TunnelSession s(&w, &hooks);
            sc.run(w, hooks, s, kTexts);
        }
        for (const PostedMessage& p : w.posts) {
            seen.insert(p.message);
            // An error may come with the information or without it, depending on its row, so it
            // cannot be compared by message number alone. Its pairs are collected and two of them
            // are checked after the loop.
            if (p.message == WM_DWL_ERROR)
                errors.insert({p.wParam, p.serverInfo});
            else
                EXPECT_EQ(p.serverInfo, DWLCoreCarriesServerInfo(p.message)) << "message 0x" << std::hex << p.message;
        }
    }
    EXPECT_TRUE(errors.count({DWLE_Authentication, true})) << "the server's answer";
    EXPECT_TRUE(errors.count({DWLE_NoPrefetch, false})) << "not the server's answer to the Hello";
// The engine's own list is expanded here to the names alone. A message added to that list makes
// this test fail until a scenario posts it, so the list and the scenarios cannot drift apart.
#define ACC_TEST_MESSAGE(name, number, lParam) name,
    const uint32_t declared[] = {DWL_CORE_MESSAGES(ACC_TEST_MESSAGE)};
#undef ACC_TEST_MESSAGE
    for (uint32_t message : declared) {
        if (message == WM_DWL_THREAD_ENDED || message == WM_DWL_MAIL_DESTINATION) continue;
        EXPECT_TRUE(seen.count(message)) << "message 0x" << std::hex << message << " posted by none";
    }
}

}  // namespace
