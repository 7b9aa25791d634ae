// The packet framer and the demultiplexer: framing and splitting limits, the
// placeholder header, short writes, and packet streams made by the stand-in
// server's codec read back per channel whatever the pieces they arrive in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "common/core/Buffer.h"
#include "common/log_capture.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelStreamTestSupport.h"
#include "common/tunnel/TunnelTestFiles.h"
#include "common/tunnel/TunnelWriteStream.h"

namespace {

// For a CDS packet the payload still begins with its four-byte id.
struct Packet {
    uint8_t type;
    uint32_t channel;
    std::string payload;
};

// Splits whole packets; fails the test on a malformed stream.
std::vector<Packet> Split(const std::string& bytes) {
    std::vector<Packet> out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        // EXPECT does not stop the function, so the break below is what keeps a header from being
        // read past the end.
        EXPECT_GE(bytes.size() - pos, 8u);
        if (bytes.size() - pos < 8) break;
        const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(bytes.data() + pos);
        EXPECT_EQ(h->Version(), 1);
        EXPECT_LE(pos + h->Size(), bytes.size());
        out.push_back({h->Type(), h->ChannelId(), bytes.substr(pos + 8, h->PayloadLength())});
        pos += size_t(h->Size());
    }
    return out;
}

// Builds the 8 header bytes alone. The length is only a claim written into them; the caller
// appends a payload that matches it.
std::string Header(uint8_t type, uint32_t channel, uint16_t length) {
    TunnelPacketHeader h(type, channel, length);
    // The explicit length keeps the zero bytes inside a header, where a C string would end.
    return std::string(h.Data(), 8);
}

// Tunnel bytes received ahead of the reads, not yet parsed or decoded.
size_t RawBytesAhead() {
    // The waiting count covers decoded bytes as well, so these are subtracted to leave the raw
    // ones.
    return size_t(TunnelReadStream::GetBytesWaiting() - TunnelReadStream::GetDecodedBytesWaiting());
}

// The ring is declared before the stream and so destroyed after it. This order matters, because a
// stream that goes away while open still writes a close packet into the ring.
struct WriteFixture {
    explicit WriteFixture(uint32_t channel, bool closeLower = false, int32_t room = -1) : ring(kTunnelOutputRingSize) {
        TunnelWriteStreamConfig config{channel, closeLower};
        terminal = new RingTerminal(&ring, room);
        stream = std::make_unique<TunnelWriteStream>(terminal, &config);
    }
    std::string Bytes() { return Contents(&ring); }
    CircularWriteBuffer ring;
    // A plain pointer for looking at the terminal the stream writes to; the fixture never deletes
    // it.
    RingTerminal* terminal;
    std::unique_ptr<TunnelWriteStream> stream;
};

TEST(TunnelWriteStream, OneWriteIsOnePacket) {
    WriteFixture f(100);
    int32_t written = -1;
    EXPECT_EQ(f.stream->Write("0123456789", 10, false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 10);
    EXPECT_EQ(f.Bytes(), Header(PT_Data, 100, 10) + "0123456789");

    // Emptied so that the length checked below comes from the empty write alone.
    f.ring.Clear();
    EXPECT_EQ(f.stream->Write("", 0, false, &written), WS_ACCEPTED);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(f.ring.GetLength(), 0) << "an empty write leaves nothing, its header is taken back";
}

TEST(TunnelWriteStream, LongWritesSplitAtThePayloadLimit) {
    ScopedLogCapture log;
    // More than one packet can carry, since the header's length field has 16 bits and ends at
    // 65535.
    const std::string data(70000, 'd');
    for (bool cds : {false, true}) {
        WriteFixture f(100);
        if (cds) f.stream->SetPacketType(PT_CDS, 2);
        int32_t written = 0;
        EXPECT_EQ(f.stream->Write(data.data(), 70000, false, &written), WS_ACCEPTED);
        EXPECT_EQ(written, 70000);
        auto packets = Split(f.Bytes());
        ASSERT_EQ(packets.size(), 2u);
        // The CDS id takes 4 bytes of the payload limit, so the first packet carries 65535 - 4 =
        // 65531 data bytes and the second 70000 - 65531 = 4469. Without an id the split is 65535
        // and 4465.
        const size_t first = cds ? 65531 : 65535;
        const size_t id = cds ? 4 : 0;
        EXPECT_EQ(packets[0].type, cds ? PT_CDS : PT_Data);
        EXPECT_EQ(packets[0].payload.size(), first + id);
        EXPECT_EQ(packets[1].payload.size(), 70000 - first + id);
        std::string joined;
        for (auto& p : packets) {
            if (cds) {
                // Each packet repeats the id, big-endian, and not just the first of a split write.
                // The length of 4 is given because the literal starts with zero bytes.
                EXPECT_EQ(p.payload.substr(0, 4), std::string("\0\0\0\2", 4));
            }
            joined += p.payload.substr(id);
        }
        EXPECT_EQ(joined, data);
    }
    // One line per committed CDS packet, its data length without the id.
    EXPECT_TRUE(log.Contains(0, "Sent CDS packet: [ID=2] [DataLength=65531]"));
    EXPECT_TRUE(log.Contains(0, "Sent CDS packet: [ID=2] [DataLength=4469]"));
    // Both passes share one log, so exactly two lines also show that the plain data pass logs
    // none. The search from position 0 accepts only lines that begin with the text.
    int cdsLines = 0;
    for (auto& l : log.lines) cdsLines += l.text.rfind("Sent CDS packet", 0) == 0;
    EXPECT_EQ(cdsLines, 2);
}

TEST(TunnelWriteStream, DirectWriteCommitsTheOpenPacketFirst) {
    WriteFixture f(7);
    f.stream->SetPacketType(PT_CDS, 1);
    int32_t written = 0;
    // The batch keeps a CDS packet open across calls, which gives the direct write something to
    // interrupt.
    f.stream->StartBatchWrites();
    f.stream->BatchWrite("12345", 5, false, &written);
    // The open packet with 12345 is closed first, then the direct bytes go out as a plain data
    // packet. Bytes thus keep the order of the calls even though the packet type changes in
    // between.
    EXPECT_EQ(f.stream->DirectWrite("direct", 6, false, &written), WS_ACCEPTED);
    // After the direct write a new packet is already open and the stream is back in CDS mode, so
    // the next batch write needs no setup.
    EXPECT_TRUE(f.stream->IsPacketOpen());
    EXPECT_TRUE(f.stream->IsCDSMode());
    f.stream->BatchWrite("67", 2, false, &written);
    f.stream->CommitBatchWrites();
    auto packets = Split(f.Bytes());
    ASSERT_EQ(packets.size(), 3u);
    // Three packets come out, CDS, data and CDS, and each CDS packet carries its own id.
    EXPECT_EQ(packets[0].type, PT_CDS);
    EXPECT_EQ(packets[0].payload, std::string("\0\0\0\1", 4) + "12345");
    EXPECT_EQ(packets[1].type, PT_Data);
    EXPECT_EQ(packets[1].payload, "direct");
    EXPECT_EQ(packets[2].type, PT_CDS);
    EXPECT_EQ(packets[2].payload, std::string("\0\0\0\1", 4) + "67");
}

TEST(TunnelWriteStream, GoingAwaySendsTheChannelsClosePacket) {
    {
        // Declared outside the stream's scope, since the close packet is written by the destructor
        // and read afterwards.
        CircularWriteBuffer ring(64);
        TunnelWriteStreamConfig config{321, false};
        auto* terminal = new RingTerminal(&ring);
        { TunnelWriteStream stream(terminal, &config); }
        // A close packet carries four payload bytes, all zero here.
        EXPECT_EQ(Contents(&ring), Header(PT_Close, 321, 4) + std::string(4, '\0'));
    }
    {
        // The tunnel handler's own stream closes the connection instead.
        WriteFixture f(kTunnelControlChannelId, true);
        // With closeLower set, Close goes down to the terminal and writes no packet, so the ring
        // stays empty.
        EXPECT_TRUE(f.stream->Close(0));
        EXPECT_FALSE(f.terminal->IsOpen());
        EXPECT_FALSE(f.stream->IsOpen());
        EXPECT_EQ(f.ring.GetLength(), 0);
    }
    {
        // Closed once, closed for good: the destructor sends nothing more.
        CircularWriteBuffer ring(64);
        TunnelWriteStreamConfig config{5, false};
        {
            TunnelWriteStream stream(new RingTerminal(&ring), &config);
            EXPECT_TRUE(stream.Close(0));
            EXPECT_FALSE(stream.IsOpen());
            // The second call reports false and writes nothing.
            EXPECT_FALSE(stream.Close(0));
        }
        // The one packet is from the first Close; a second would mean that the destructor had sent
        // its own.
        EXPECT_EQ(Split(Contents(&ring)).size(), 1u);
    }
}

// The stream below taking less than it was given is fatal, with the true count,
// and the packet in the ring still says exactly what it holds.
TEST(TunnelWriteStream, ShortWriteBelowIsFatalWithTheTrueCount) {
    const std::string data(70000, 's');
    // Room counts headers too. With 100, the header takes 8 and 92 data bytes fit. With 70000, the
    // first packet uses 65535 + 8 = 65543, which leaves 4457, and after the second header 4449
    // data bytes fit, 69984 in all. With 8 only a header fits, and it is taken back.
    struct Case {
        int32_t room, length, written;
        std::vector<size_t> payloads;
    } cases[] = {
        {100, 200, 92, {92}},
        {70000, 70000, 65535 + (70000 - 65543 - 8), {65535, 70000 - 65543 - 8}},
        {8, 10, 0, {}},
    };
    for (auto& c : cases) {
        WriteFixture f(9, false, c.room);
        int32_t written = -1;
        EXPECT_EQ(f.stream->Write(data.data(), c.length, false, &written), WS_FATAL) << c.room;
        EXPECT_EQ(written, c.written) << c.room;
        // Splitting the ring checks that the header of the cut packet was corrected to the bytes
        // really stored; a header with the length first asked for would run past the end.
        auto packets = Split(f.Bytes());
        ASSERT_EQ(packets.size(), c.payloads.size()) << c.room;
        for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].payload.size(), c.payloads[i]);
    }
}

// A proxy passes the final flag twice (with the data, then alone): the second is a no-op.
TEST(TunnelWriteStream, RepeatedFinalIsANoOp) {
    WriteFixture f(11);
    int32_t written = 0;
    EXPECT_EQ(f.stream->Write("last", 4, true, &written), WS_ACCEPTED);
    EXPECT_EQ(f.stream->Write("", 0, true, &written), WS_ACCEPTED);
    // A null pointer is accepted as long as the length is zero.
    EXPECT_EQ(f.stream->Write(nullptr, 0, true, &written), WS_ACCEPTED);
    // The final flag adds nothing to the bytes: one data packet, no close packet, and the stream
    // stays open.
    EXPECT_EQ(f.Bytes(), Header(PT_Data, 11, 4) + "last");
    EXPECT_TRUE(f.stream->IsOpen());
}

// ---- the read side -------------------------------------------------------------

class TunnelRead : public ::testing::Test {
protected:
    // All readers share one static parse state, so each test has to start from a fresh one.
    void SetUp() override { TunnelReadStream::ResetParser(); }
    // Runs after the test body's locals are gone, so a decompressor registered there no longer
    // exists; its slot must be freed before the next test registers its own.
    void TearDown() override {
        TunnelReadStream::UnregisterCDSReader(0);
        TunnelReadStream::ResetParser();
    }
    // A header reader parses packet headers and control payloads; the others only take data of
    // their own channel. The feed is borrowed and has to outlive the reads.
    TunnelReadStream* Reader(Feed* feed, uint32_t channel, bool header = false) {
        TunnelReadStreamConfig config{channel, header};
        m_readers.emplace_back(new TunnelReadStream(new FeedReadStream(feed), &config));
        return m_readers.back().get();
    }
    // The readers live until the fixture is destroyed, later than a Feed local to the test body,
    // so destroying a reader must not touch its feed.
    std::vector<std::unique_ptr<TunnelReadStream>> m_readers;
};

TEST_F(TunnelRead, HeaderSplitOverTwoReads) {
    Feed feed(Header(PT_Ping, 0, 0) + Header(PT_XOn, 100, 0));
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    LinearBuffer into(64);
    int32_t got = 0;
    // Only 3 of the 8 header bytes are there. The read hands them out at once and the parser
    // remembers the position, so the next 5 bytes complete the same header.
    feed.Arrive(3);
    EXPECT_EQ(header->Read(&into, 100, &got), 1);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Header);
    feed.Arrive(5);
    header->Read(&into, 100, &got);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(Contents(&into), Header(PT_Ping, 0, 0));
    // The second header arrives in one piece and is appended behind the first, which shows that
    // the parser started afresh after the completed packet.
    feed.Arrive(8);
    header->Read(&into, 100, &got);
    EXPECT_EQ(Contents(&into), Header(PT_Ping, 0, 0) + Header(PT_XOn, 100, 0));
}

TEST_F(TunnelRead, DataGoesOnlyToItsChannel) {
    const std::string data(300, 'x');
    Feed feed(Header(PT_Data, 100, 300) + data + Header(PT_Ping, 0, 0));
    // More than the stream holds, so everything is available from the first read on.
    feed.Arrive(1000);
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    TunnelReadStream* ch100 = Reader(&feed, 100);
    TunnelReadStream* ch200 = Reader(&feed, 200);
    LinearBuffer control(64), buf100(64), buf200(64);
    int32_t got = 0;
    // The header reader stops right behind the data header, with 8 bytes, although the payload and
    // a further packet are waiting.
    header->Read(&control, 32768, &got);
    EXPECT_EQ(got, 8);
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Data);
    EXPECT_EQ(TunnelReadStream::GetCurrentChannelId(), 100u);
    // Not its data, so the reader takes nothing. The return value is still 1; only the count tells
    // whether bytes came.
    EXPECT_EQ(ch200->Read(&buf200, 500, &got), 1);
    EXPECT_EQ(got, 0);
    // The maximum cuts the payload: 200 of 300 bytes are taken, and the state stays on data with
    // 100 to go.
    ch100->Read(&buf100, 200, &got);
    EXPECT_EQ(got, 200);
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Data);
    EXPECT_EQ(TunnelReadStream::GetDataBytesToRead(), 100);
    ch100->Read(&buf100, 500, &got);
    EXPECT_EQ(got, 100) << "a channel reader stops at the end of its data";
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Header);
    EXPECT_EQ(Contents(&buf100), data);
    // The ping header is next in the tunnel, but only the header reader may take it.
    ch100->Read(&buf100, 500, &got);
    EXPECT_EQ(got, 0) << "a channel reader never reads a header";
}

TEST_F(TunnelRead, ControlPayloadsAndEmptyPacketsInOneCall) {
    // The payload is 4 + 5 bytes and a closing zero, 10 as the header says. The literal is split
    // because the letters a to e would otherwise be read as part of the hex escape.
    const std::string open = Header(PT_OpenHost, 7, 10) + std::string("\x06\x01\x00\x50" "abcde", 9) + '\0';
    const std::string all = open + Header(PT_XOff, 3, 0) + Header(PT_Data, 4, 0) + Header(PT_Data, 4, 2) + "hi";
    Feed feed(all);
    feed.Arrive(all.size());
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    LinearBuffer into(64);
    int32_t got = 0;
    // One call passes the control packet with its payload, the packet without payload and the
    // empty data packet, which has nothing for a channel to read. It stops behind the last header,
    // whose 2 bytes belong to channel 4.
    header->Read(&into, 32768, &got);
    EXPECT_EQ(Contents(&into), all.substr(0, all.size() - 2));
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Data);
    EXPECT_EQ(TunnelReadStream::GetCurrentChannelId(), 4u);
    EXPECT_EQ(TunnelReadStream::GetDataBytesToRead(), 2);
}

TEST_F(TunnelRead, BadHeaderEndsTheReadAndStaysInTheBuffer) {
    for (int bad = 0; bad < 2; ++bad) {
        // The passes use separate feeds, so state left by the first bad header must not reach the
        // second.
        TunnelReadStream::ResetParser();
        // The first pass spoils the version byte, the second uses a type the header check refuses.
        std::string h = Header(bad ? 107 : PT_Ping, 0, 0);
        if (!bad) h[0] = 2;
        Feed feed(h + Header(PT_Ping, 0, 0));
        feed.Arrive(100);
        TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
        LinearBuffer into(64);
        int32_t got = 0;
        header->Read(&into, 32768, &got);
        EXPECT_EQ(Contents(&into), h);
        EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Header);
        // The ping's 8 bytes may still be in the feed or already received into memory, so both
        // places are added up.
        EXPECT_EQ(feed.Waiting() + RawBytesAhead(), 8u) << "nothing behind the bad header is parsed";
    }
}

TEST_F(TunnelRead, CDSDataWithoutDecompressorIsDropped) {
    ScopedLogCapture log;
    // The payload length of 9 is the four-byte id plus 5 data bytes.
    Feed feed(Header(PT_CDS, 100, 9) + std::string("\0\0\0\x07" "abcde", 9) + Header(PT_Ping, 0, 0));
    feed.Arrive(100);
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    TunnelReadStream* ch = Reader(&feed, 100);
    LinearBuffer control(64), data(64);
    int32_t got = 0;
    header->Read(&control, 32768, &got);
    // The header reader also takes the id, 8 + 4 = 12 bytes, and leaves the compressed data to the
    // channel.
    EXPECT_EQ(got, 12);
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_CDSData);
    EXPECT_EQ(TunnelReadStream::GetCurrentCDSId(), 7u);
    EXPECT_TRUE(log.Contains(0, "Received CDS packet header: [ID=7] [DataLength=5]"));
    // No decompressor is registered, so the 5 bytes are taken out of the tunnel and thrown away.
    // The count stays 0, yet the parser moves on to the next header and the stream remains usable.
    ch->Read(&data, 32768, &got);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(data.GetLength(), 0);
    EXPECT_TRUE(log.Contains(1, "Received CDS packet with an invalid ID=7, truncating 5 bytes"));
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Header);
    EXPECT_EQ(feed.Waiting() + RawBytesAhead(), 8u);
}

// Drives the readers the way the tunnel handler does: the header reader while
// the state is a header or control payload, the current channel's reader while
// it is data. Bytes arrive `piece` at a time (0: random pieces) and every read
// asks for a random maximum.
void RunStream(Feed* feed, TunnelReadStream* header, std::map<uint32_t, TunnelReadStream*>& channels,
               LinearBuffer* control, std::map<uint32_t, std::unique_ptr<LinearBuffer>>& out, size_t piece,
               uint32_t seed) {
    // A fixed seed makes the same sizes come up on each run with the same standard library.
    std::mt19937 rng(seed);
    feed->Arrive(piece ? piece : 1 + rng() % 20000);
    // Never reset: it counts the stalls at which the feed had nothing left, and the third fails
    // the test, so a stream cut off inside a packet cannot loop forever.
    size_t idle = 0;
    // As the handler does, bytes received ahead into memory are read before the socket is waited for.
    while (feed->Unread() > 0 || TunnelReadStream::GetBytesWaiting() > 0 ||
           TunnelReadStream::GetParseState() != TunnelReadStream::PS_Header) {
        // About one read in four asks for 1 to 16 bytes, which cuts headers and ids; the others
        // ask for up to 70000, more than a packet holds.
        int32_t max = int32_t(1 + rng() % (rng() % 4 ? 70000 : 16));
        int32_t state = TunnelReadStream::GetParseState();
        size_t before = feed->Unread();
        int32_t got = 0;
        if (state == TunnelReadStream::PS_Data || state == TunnelReadStream::PS_CDSData) {
            uint32_t ch = TunnelReadStream::GetCurrentChannelId();
            // Each channel in the stream needs an entry in both maps. A failed ASSERT leaves only
            // this function, so callers go on to their own checks.
            ASSERT_TRUE(channels.count(ch)) << ch;
            channels[ch]->Read(out[ch].get(), max, &got);
        } else {
            header->Read(control, max, &got);
        }
        // All three must be unchanged: a read may hand out bytes from memory without touching the
        // feed, or change the state without handing out any.
        if (feed->Unread() == before && TunnelReadStream::GetParseState() == state && got == 0) {
            // Nothing moved: the reader waits for the socket.
            if (!feed->Arrive(piece ? piece : 1 + rng() % 20000)) {
                ASSERT_LT(++idle, 3u) << "stuck in state " << state;
            }
        }
    }
}

// Many small packets waiting in the socket are taken with one receive: the headers and the
// channels' data are read from memory (a receive is a system call, under Wine two round
// trips to its server).
TEST_F(TunnelRead, SmallPacketsWaitingTogetherAreReceivedAtOnce) {
    std::string stream;
    std::map<uint32_t, std::string> sent;
    for (int i = 0; i < 200; ++i) {
        const uint32_t ch = 100 + uint32_t(i % 3);
        const std::string data = "packet " + std::to_string(i);
        // Every tenth data packet has a ping in front, so the header reader also meets control
        // packets between the channels' data.
        stream += (i % 10 == 9 ? Header(PT_Ping, 0, 0) : "") + Header(PT_Data, ch, uint16_t(data.size())) + data;
        sent[ch] += data;
    }
    Feed feed(stream);
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    std::map<uint32_t, TunnelReadStream*> channels;
    std::map<uint32_t, std::unique_ptr<LinearBuffer>> out;
    for (uint32_t ch : {100u, 101u, 102u}) {
        channels[ch] = Reader(&feed, ch);
        out[ch] = std::make_unique<LinearBuffer>(64);
    }
    LinearBuffer control(64);
    // The first arrival covers the whole stream, 200 data packets and 20 pings, 3650 bytes in all.
    RunStream(&feed, header, channels, &control, out, stream.size(), 5);
    // Compared inside EXPECT_TRUE, so a mismatch prints the channel and not both contents.
    for (uint32_t ch : {100u, 101u, 102u}) EXPECT_TRUE(Contents(out[ch].get()) == sent[ch]) << ch;
    EXPECT_EQ(feed.Receives(), 1u) << "the packets' " << stream.size() << " bytes came in one receive";
}

// The parameter pairs a directory of test vectors with the piece size for RunStream.
class RandomStreams : public TunnelRead, public ::testing::WithParamInterface<std::pair<const char*, size_t>> {};

TEST_P(RandomStreams, SplitBackPerChannelExactly) {
    const std::string dir = std::string("tunnel-vectors/") + GetParam().first + "/";
    std::string stream, expectedControl, channelList;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_TUNNEL_VECTORS_ROOT", dir + "stream"), &stream))
        << "run the fixture tunnel_vectors first";
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_TUNNEL_VECTORS_ROOT", dir + "control"),
                                         &expectedControl));
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_TUNNEL_VECTORS_ROOT", dir + "channels"),
                                         &channelList));
    ZlibCDSReader zlib;
    ASSERT_TRUE(TunnelReadStream::RegisterCDSReader(&zlib, 0));
    // A slot holds one decompressor; a second registration is refused until the first is taken
    // out.
    EXPECT_FALSE(TunnelReadStream::RegisterCDSReader(&zlib, 0));
    Feed feed(stream);
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    std::map<uint32_t, TunnelReadStream*> channels;
    std::map<uint32_t, std::unique_ptr<LinearBuffer>> out;
    std::istringstream ids(channelList);
    // The list holds the channel ids separated by white space, and each gets a reader and a buffer
    // before the run starts.
    for (unsigned long id; ids >> id;) {
        channels[uint32_t(id)] = Reader(&feed, uint32_t(id));
        out[uint32_t(id)] = std::make_unique<LinearBuffer>(1024);
    }
    LinearBuffer control(1024);
    RunStream(&feed, header, channels, &control, out, GetParam().second, 12345);
    EXPECT_FALSE(zlib.Failed());
    // The transcript is what the header reader hands out: headers, CDS ids and control payloads,
    // without channel data.
    EXPECT_TRUE(Contents(&control) == expectedControl) << "control transcript differs";
    for (auto& [id, buf] : out) {
        std::string expected;
        ASSERT_TRUE(TunnelTestFiles::ReadAll(
            TunnelTestFiles::EnvPath("ACC_TUNNEL_VECTORS_ROOT", dir + "ch" + std::to_string(id)), &expected));
        // The length is checked separately, so a failure tells missing or extra bytes from changed
        // ones.
        EXPECT_EQ(buf->GetLength(), int32_t(expected.size())) << id;
        EXPECT_TRUE(Contents(buf.get()) == expected) << "channel " << id;
    }
    // The decompressor was always offered the rest of its packet.
    for (int32_t m : zlib.m_maxSeen) EXPECT_LE(m, TunnelWriteStream::kMaxCDSData);
}

// The small stream arrives one byte at a time, which splits each header at each position; size 0
// makes the pieces of the large one random.
INSTANTIATE_TEST_SUITE_P(Pieces, RandomStreams,
                         ::testing::Values(std::make_pair("random-small", size_t(1)),
                                           std::make_pair("random-large", size_t(0))));

// URL packets compressed by the stand-in's zlib come apart into their texts.
TEST_F(TunnelRead, URLPacketsFromTheStandIn) {
    std::string stream, texts;
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_TUNNEL_VECTORS_ROOT", "tunnel-vectors/urls/stream"),
                                         &stream));
    ASSERT_TRUE(TunnelTestFiles::ReadAll(TunnelTestFiles::EnvPath("ACC_TUNNEL_VECTORS_ROOT", "tunnel-vectors/urls/texts"),
                                         &texts));
    // The phrase has to be the one the vectors were made with, or the texts come out garbled.
    ASSERT_TRUE(Obfuscator::GetInstance()->Initialize("pw"));
    size_t pos = 0, tpos = 0;
    int compressed = 0;
    // Walks two files in step: one packet from the stream, and one text with a four-byte
    // big-endian length in front from the other.
    while (pos < stream.size()) {
        const char* p = stream.data() + pos;
        ASSERT_EQ(CheckTunnelPacketHeader(p), THC_Ok);
        const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(p);
        ASSERT_EQ(h->Type(), PT_URL);
        URLPacket url(p);
        std::string data(url.Data(), size_t(url.DataLength()));
        ASSERT_TRUE(Obfuscator::GetInstance()->Process(&data[0], int32_t(data.size())));
        // Sized from the packet's own field, because uncompress needs the whole output buffer
        // beforehand; the real length it returns must then match.
        std::string text(url.UncompressedLength(), '\0');
        if (url.IsCompressed()) {
            ++compressed;
            uLongf n = uLongf(text.size());
            ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&text[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
                                 uLong(data.size())),
                      Z_OK);
            ASSERT_EQ(n, text.size());
        } else {
            text = data;
        }
        uint32_t len = GetU32BE(reinterpret_cast<const uint8_t*>(texts.data() + tpos));
        EXPECT_EQ(text, texts.substr(tpos + 4, len));
        tpos += 4 + len;
        pos += size_t(h->Size());
    }
    // Both files must end together, so no text is left without a packet. The count below makes
    // sure that the compressed branch ran at all.
    EXPECT_EQ(tpos, texts.size());
    EXPECT_GT(compressed, 0);
}

// What our framer writes in CDS mode, our demultiplexer reads back.
TEST_F(TunnelRead, CDSStreamMadeWithZlibRoundTrips) {
    z_stream z;
    // Zeroed allocator fields make zlib use its default allocation functions.
    memset(&z, 0, sizeof z);
    // One deflate stream serves both channels, so later units can refer back to earlier ones of
    // either channel. They decode only in the order in which they were written.
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    CircularWriteBuffer ring(kTunnelOutputRingSize);
    std::map<uint32_t, std::unique_ptr<TunnelWriteStream>> writers;
    std::map<uint32_t, std::string> sent;
    std::mt19937 rng(7);
    for (uint32_t ch : {100u, 101u}) {
        TunnelWriteStreamConfig config{ch, false};
        writers[ch] = std::make_unique<TunnelWriteStream>(new RingTerminal(&ring), &config);
        // Both channels use id 0, so a single decompressor sees all the units.
        writers[ch]->SetPacketType(PT_CDS, 0);
    }
    for (int i = 0; i < 40; ++i) {
        uint32_t ch = 100 + rng() % 2;
        std::string plain;
        for (size_t n = rng() % 30000; plain.size() < n;) plain += "line " + std::to_string(rng() % 1000) + "\n";
        // Random letters carry about 4.7 bits each, so 150000 of them stay near 88000 bytes, above
        // the 65531 that one CDS packet can carry.
        if (i == 20) {  // a unit that stays large when compressed spans several packets
            plain.clear();
            for (int k = 0; k < 150000; ++k) plain += char('a' + rng() % 26);
        }
        // A sync flush puts out all of the unit's data without ending the stream, so it can be
        // decoded before the next unit arrives.
        std::string packed = ZlibSyncFlushed(&z, plain);
        int32_t written = 0;
        ASSERT_EQ(writers[ch]->Write(packed.data(), int32_t(packed.size()), true, &written), WS_ACCEPTED);
        ASSERT_EQ(written, int32_t(packed.size()));
        sent[ch] += plain;
    }
    deflateEnd(&z);
    // Copied while the writers still exist; once destroyed they would add their close packets to
    // the ring.
    std::string bytes = Contents(&ring);
    ZlibCDSReader zlib;
    ASSERT_TRUE(TunnelReadStream::RegisterCDSReader(&zlib, 0));
    Feed feed(bytes);
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    std::map<uint32_t, TunnelReadStream*> channels{{100, Reader(&feed, 100)}, {101, Reader(&feed, 101)}};
    std::map<uint32_t, std::unique_ptr<LinearBuffer>> out;
    out[100] = std::make_unique<LinearBuffer>(64);
    out[101] = std::make_unique<LinearBuffer>(64);
    LinearBuffer control(64);
    // Piece size 0 lets the bytes arrive in random amounts.
    RunStream(&feed, header, channels, &control, out, 0, 99);
    EXPECT_TRUE(Contents(out[100].get()) == sent[100]);
    EXPECT_TRUE(Contents(out[101].get()) == sent[101]);
}

// One small CDS packet that inflates to megabytes is decoded a bounded amount
// per read: never more than the read's maximum, the rest of a step's output kept
// for the next read; the raw bytes not yet needed stay in the tunnel.
TEST_F(TunnelRead, CompressedDataNeverExceedsTheMaximumOfARead) {
    struct Case {
        int32_t max;
        size_t plainSize;
    };
    // The maxima reach from an ordinary read down to a single byte, where nearly everything a step
    // decodes has to be kept for later reads.
    for (const Case& k : {Case{32768, size_t(8) << 20}, Case{7, size_t(200000)}, Case{1, size_t(70000)}}) {
        SCOPED_TRACE(k.max);
        // SetUp runs once for the test and not for each case, so the parser is reset here.
        TunnelReadStream::ResetParser();
        z_stream z;
        memset(&z, 0, sizeof z);
        ASSERT_EQ(deflateInit(&z, 9), Z_OK);
        std::string plain(k.plainSize, '\0');
        // The zeros make the text shrink strongly, and a letter every 4099 bytes marks the
        // position: a at 0, r at 4099, since 4099 % 26 is 17. Lost or swapped blocks show up in
        // the comparison.
        for (size_t i = 0; i < plain.size(); i += 4099) plain[i] = char('a' + i % 26);  // order shows
        std::string packed = ZlibSyncFlushed(&z, plain);
        deflateEnd(&z);
        // The packet is put together by hand and has to fit in one; beyond that the 16-bit length
        // would wrap.
        ASSERT_LT(packed.size(), size_t(TunnelWriteStream::kMaxCDSData));
        // The four zero bytes are CDS id 0, and the ping marks where the packet must end.
        const std::string stream =
            Header(PT_CDS, 100, uint16_t(packed.size() + 4)) + std::string(4, '\0') + packed + Header(PT_Ping, 0, 0);
        ZlibCDSReader zlib;
        ASSERT_TRUE(TunnelReadStream::RegisterCDSReader(&zlib, 0));
        Feed feed(stream);
        feed.Arrive(stream.size());
        TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
        TunnelReadStream* ch = Reader(&feed, 100);
        LinearBuffer control(64), data(64);
        int32_t got = 0;
        header->Read(&control, 32768, &got);
        ASSERT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_CDSData);
        size_t reads = 0;
        bool kept = false;
        // The state stays on CDS data until both the raw bytes and the decoded rest are used up,
        // so the loop covers exactly this packet.
        while (TunnelReadStream::GetParseState() == TunnelReadStream::PS_CDSData) {
            int32_t before = data.GetLength();
            ch->Read(&data, k.max, &got);
            ASSERT_EQ(got, data.GetLength() - before) << "got counts the decoded bytes";
            ASSERT_LE(got, k.max);
            kept |= TunnelReadStream::GetDecodedBytesWaiting() > 0;
            if (TunnelReadStream::GetParseState() == TunnelReadStream::PS_CDSData) {
                ASSERT_EQ(got, k.max) << "a read short of its maximum ends the packet";
                if (TunnelReadStream::GetDecodedBytesWaiting() == 0) {
                    // Eight bytes belong to the ping, so more than that means part of the packet
                    // is still raw. With no decoded bytes left, only raw ones can keep the packet
                    // open.
                    ASSERT_GT(feed.Waiting() + RawBytesAhead(), 8u) << "input not yet needed stays undecoded";
                }
            }
            // Bounds the loop. With a maximum of 1 each of the 70000 bytes takes its own read, so
            // the limit allows one read per byte and a few more.
            ASSERT_LT(++reads, k.plainSize + 10);
        }
        EXPECT_TRUE(kept) << "one step inflated past the maximum";
        EXPECT_EQ(TunnelReadStream::GetDecodedBytesWaiting(), 0);
        EXPECT_EQ(size_t(data.GetLength()), plain.size());
        EXPECT_TRUE(Contents(&data) == plain);
        EXPECT_EQ(feed.Waiting() + RawBytesAhead(), 8u);
        for (size_t i = 0; i < zlib.m_maxSeen.size(); ++i)
            EXPECT_LE(zlib.m_maxSeen[i], int32_t(packed.size())) << "the decompressor is offered the packet's rest";
        EXPECT_FALSE(zlib.Failed());
        // The decompressor ends with this pass, and the slot must be free or the next registration
        // would fail.
        TunnelReadStream::UnregisterCDSReader(0);
    }
}

// Decoded bytes kept from a read go to the channel's next read even after the
// packet's raw bytes are all taken: the packet is not over until they are.
TEST_F(TunnelRead, KeptBytesOutliveThePacketsRawData) {
    z_stream z;
    memset(&z, 0, sizeof z);
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    // A single repeated letter, so 20000 bytes shrink to a small packet.
    const std::string plain(20000, 'k');
    std::string packed = ZlibSyncFlushed(&z, plain);
    deflateEnd(&z);
    ASSERT_LT(packed.size(), size_t(TunnelReadStream::kCDSMinStep)) << "one step takes the whole packet";
    const std::string stream = Header(PT_CDS, 100, uint16_t(packed.size() + 4)) + std::string(4, '\0') + packed;
    ZlibCDSReader zlib;
    ASSERT_TRUE(TunnelReadStream::RegisterCDSReader(&zlib, 0));
    Feed feed(stream);
    feed.Arrive(stream.size());
    TunnelReadStream* header = Reader(&feed, kTunnelControlChannelId, true);
    TunnelReadStream* ch = Reader(&feed, 100);
    TunnelReadStream* other = Reader(&feed, 200);
    LinearBuffer control(64), data(64), otherData(64);
    int32_t got = 0;
    header->Read(&control, 32768, &got);
    // One step inflates all 20000 bytes; the read hands out its maximum of 1000 and keeps 19000.
    ch->Read(&data, 1000, &got);
    EXPECT_EQ(got, 1000);
    EXPECT_EQ(feed.Waiting(), 0u);
    // No raw bytes are left, yet the state must still say CDS data, or the header reader would run
    // while the channel is owed its rest.
    EXPECT_EQ(TunnelReadStream::GetDataBytesToRead(), 0);
    EXPECT_EQ(TunnelReadStream::GetDecodedBytesWaiting(), 19000);
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_CDSData);
    // Channel 100 is still the current one, so a reader of another channel gets nothing and the
    // kept bytes stay.
    other->Read(&otherData, 32768, &got);
    EXPECT_EQ(got, 0) << "they belong to their channel";
    // Served from the kept bytes alone; only when they are gone does the parser return to headers.
    ch->Read(&data, 32768, &got);
    EXPECT_EQ(got, 19000);
    EXPECT_EQ(TunnelReadStream::GetParseState(), TunnelReadStream::PS_Header);
    EXPECT_TRUE(Contents(&data) == plain);
}

}  // namespace
