/*
 * Checks the records kept of socket traffic: the framing of tunnel packets, the byte rate over
 * samples of 0.1 s, the request line of plain connections, two length tags of a response header,
 * and the tables that map addresses to wrappers and channel ids. Encode builds the packets that
 * are fed to the tunnel records, while Terminal and Layer form the read stream chain for the
 * channel id search. The meter tests pass their times in as arguments; the test that goes through
 * ProcessSocketIO swaps in a fake clock. The table tests share the one Instrumentation object, so
 * they use made-up addresses and remove what they registered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"
#include "common/instrumentation/Instrumentation.h"
#include "log_capture.h"

namespace {

struct Packet {
    uint16_t firstWord;
    uint32_t channel;
    std::string payload;
};

// Lays out an eight-byte header, high byte first: first word, payload length in 16 bits, then
// channel. Encode({0x330A, 7, ""}) gives 33 0A 00 00 00 00 00 07. The payload must stay below
// 65536 bytes for its length to fit.
std::string Encode(const Packet& p) {
    std::string s;
    s += char(p.firstWord >> 8);
    s += char(p.firstWord);
    s += char(p.payload.size() >> 8);
    s += char(p.payload.size());
    for (int shift : {24, 16, 8, 0}) s += char(p.channel >> shift);
    return s + p.payload;
}

// A terminal read stream standing in for a connection's.
struct Terminal : ReadStream {
    // Delivers no bytes. The tests need this stream for its place at the bottom of a chain and for
    // its address as a table key.
    int32_t Read(Buffer*, int32_t, int32_t* got) override {
        *got = 0;
        return 1;
    }
};
struct Layer : LayeredReadStream {
    using LayeredReadStream::LayeredReadStream;
};

double g_now = 1000.0;
double FakeNow() { return g_now; }

// Makes a table key, not a pointer to follow: nothing lives at these addresses. Pointers must be
// 64 bits wide, or the upper part that the key test depends on would be lost.
const void* FakeAddress(uint64_t a) { return reinterpret_cast<const void*>(uintptr_t(a)); }

}  // namespace

// Every packet of a random tunnel stream, cut anywhere, ends in phase 2 with its own
// channel id and payload length.
TEST(TunnelInstrumentation, PacketBoundariesSurviveAnySplit) {
    // The fixed seed gives the same packets and cuts on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(5);
    std::vector<Packet> packets;
    std::string stream;
    for (int i = 0; i < 300; ++i) {
        // About one packet in five has no payload, which makes it complete with its header. The
        // others hold up to 699 bytes.
        Packet p{uint16_t(0x3300 | (rng() % 16)), uint32_t(rng()), std::string(rng() % 5 == 0 ? 0 : rng() % 700, char(i))};
        packets.push_back(p);
        stream += Encode(p);
    }
    for (int round = 0; round < 20; ++round) {
        TunnelInstrumentationData record;
        ASSERT_TRUE(record.Initialize());
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        size_t at = 0;
        while (at < stream.size()) {
            // Round 0 feeds single bytes, so each possible split inside a header occurs. Round 19
            // takes pieces of up to 5700 bytes, which can span several packets.
            size_t piece = round == 0 ? 1 : 1 + rng() % (round * 300);
            piece = std::min(piece, stream.size() - at);
            const char* data = stream.data() + at;
            int left = int(piece);
            while (left > 0) {
                int rest = left;
                // The call takes the number of bytes offered in rest and leaves there the number
                // it did not use. It stops at the end of a packet, so a piece holding three
                // packets needs several calls.
                record.ProcessTunnelDataPacket(data, &rest, true);
                // Progress on each call is what lets this loop end.
                ASSERT_LT(rest, left);
                data += left - rest;
                left = rest;
                // The state has to be read here, between two calls, because the next call starts
                // on the following packet and overwrites the channel and length.
                if (record.ReadState().phase == 2) seen.push_back({record.ReadState().channelId, record.ReadState().payloadLength});
            }
            at += piece;
        }
        ASSERT_EQ(seen.size(), packets.size()) << "round " << round;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(seen[i].first, packets[i].channel);
            EXPECT_EQ(seen[i].second, packets[i].payload.size());
        }
        EXPECT_EQ(record.WriteState().phase, 0u);  // the other direction is untouched
    }
}

TEST(TunnelInstrumentation, AnEmptyPayloadCompletesWithItsHeader) {
    TunnelInstrumentationData record;
    ASSERT_TRUE(record.Initialize());
    std::string header = Encode({0x330A, 7, ""});
    // Seven of the eight header bytes are not enough to leave phase 0. The eighth completes the
    // header, and with a length of 0 it completes the packet too.
    record.ProcessSocketIOData(header.data(), 7, false, nullptr);
    EXPECT_EQ(record.WriteState().phase, 0u);
    record.ProcessSocketIOData(header.data() + 7, 1, false, nullptr);
    EXPECT_EQ(record.WriteState().phase, 2u);
    EXPECT_EQ(record.WriteState().channelId, 7u);
    EXPECT_EQ(record.WriteState().firstWord, 0x330A);
}

TEST(TunnelBandwidth, AnEvenCountIsRaisedByOne) {
    TunnelBandwidthData meter(0.1);
    // A count of 0 is refused. The 100 below becomes 101, of which one, the sample being filled,
    // is in use from the start.
    EXPECT_FALSE(meter.Initialize(0, 0.0));
    ASSERT_TRUE(meter.Initialize(100, 0.0));
    EXPECT_EQ(meter.SampleCount(), 101);
    EXPECT_EQ(meter.SamplesInUse(), 1);
}

TEST(TunnelBandwidth, SamplesCompleteEveryTenthOfASecond) {
    TunnelBandwidthData meter(0.1);
    ASSERT_TRUE(meter.Initialize(101, 1000.0));
    // Both calls fall within the sample from 1000.0 to 1000.1, so their bytes add up to 800 and no
    // sample completes.
    meter.AddBytes(1000.05, 500, nullptr);
    meter.AddBytes(1000.09, 300, nullptr);
    EXPECT_EQ(meter.SamplesInUse(), 1);
    EXPECT_EQ(meter.Sample(0).bytes, 800);
    // Sample 0 is the one being filled, and completed samples move to higher indexes. 1001.05 lies
    // in the interval that starts at 1001.0, ten intervals on, so the 800 bytes are now at index
    // 10 and the nine between are empty.
    meter.AddBytes(1001.05, 0, nullptr);  // a pause of one second: ten samples complete at once
    EXPECT_EQ(meter.SamplesInUse(), 11);
    EXPECT_EQ(meter.Sample(10).bytes, 800);
    // 800 bytes in 0.1 s make a rate of 8000 per second.
    EXPECT_DOUBLE_EQ(meter.Sample(10).rate, 8000.0);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(meter.Sample(i).bytes, 0) << i;
    // The average covers the ten completed samples, one second in total, and leaves out the one
    // being filled.
    EXPECT_DOUBLE_EQ(meter.LastAverage(), 800 / 1.0);
}

// A gap longer than the whole window ends as the sample-by-sample shifting would, without it.
TEST(TunnelBandwidth, ALongGapResetsTheWindow) {
    // The window of 101 samples spans 10.1 s. The gaps from 10.0 to 10.55 lie close around that
    // length, where a shortcut for long gaps and plain shifting could differ by a sample.
    for (double gap : {5.0, 10.0, 10.15, 10.25, 10.35, 10.45, 10.55, 20.0, 3600.0, 86400.0 * 30}) {
        auto* instrumentation = Instrumentation::GetInstance();
        ASSERT_NE(instrumentation, nullptr);
        TunnelBandwidthData meter(0.1);
        ASSERT_TRUE(meter.Initialize(101, 50.0));
        for (int i = 0; i < 30; ++i) meter.AddBytes(50.0 + i * 0.05, 1000, nullptr);  // 1.5 s of traffic
        // The model: the same meter stepped one interval at a time up to the same moment.
        TunnelBandwidthData model(0.1);
        ASSERT_TRUE(model.Initialize(101, 50.0));
        for (int i = 0; i < 30; ++i) model.AddBytes(50.0 + i * 0.05, 1000, nullptr);
        double now = 51.45 + gap;
        // The last traffic was at 50.0 + 29 * 0.05 = 51.45, and the model is stepped from there.
        // For the gaps of an hour and of 30 days it is not stepped and takes the same single call
        // as the meter.
        if (gap < 1000) {
            for (double t = 51.45; t < now; t += 0.1) model.AddBytes(t, 0, nullptr);
        }
        meter.AddBytes(now, 77, nullptr);
        model.AddBytes(now, 77, nullptr);
        EXPECT_EQ(meter.SamplesInUse(), model.SamplesInUse()) << gap;
        // Repeated steps of 0.1 do not add up exactly in binary, hence the tolerance on the start
        // time. The two checks after it require the current sample to contain the present moment.
        EXPECT_NEAR(meter.Sample(0).startTime, model.Sample(0).startTime, 1e-6) << gap;
        EXPECT_LE(meter.Sample(0).startTime, now);
        EXPECT_GE(meter.Sample(0).startTime + 0.1, now - 1e-9);
        for (int i = 0; i < meter.SampleCount(); ++i) ASSERT_EQ(meter.Sample(i).bytes, model.Sample(i).bytes) << gap << " sample " << i;
    }
}

TEST(TunnelBandwidth, TheAverageOfCompletedSamplesBecomesThePeak) {
    Instrumentation* instrumentation = Instrumentation::GetInstance();
    ASSERT_NE(instrumentation, nullptr);
    // The peak belongs to the shared object and may already have been raised, so the test measures
    // against the value it finds.
    double before = instrumentation->GetPeakRate();
    TunnelBandwidthData meter(0.1);
    ASSERT_TRUE(meter.Initialize(101, 0.0));
    // The extra 1000000 bytes within 0.1 s put the rate about 10000000 per second above the old
    // peak. They count once the call at 0.15 has completed their sample.
    meter.AddBytes(0.05, int32_t(before * 0.1) + 1000000, instrumentation);
    meter.AddBytes(0.15, 0, instrumentation);
    EXPECT_GT(instrumentation->GetPeakRate(), before);
    // A rate equal to the peak is not a new peak, so the update reports false.
    EXPECT_FALSE(instrumentation->UpdatePeakRate(instrumentation->GetPeakRate()));
    EXPECT_FALSE(instrumentation->UpdatePeakRate(0.0));
}

TEST(RequestLine, AnAbsoluteGetYieldsItsUri) {
    NonTunnelInstrumentationData record;
    record.SetSide(false);
    std::string request = "GET http://example.com/a/b.html?q=1 HTTP/1.1\r\nHost: example.com\r\n\r\n";
    // The first piece ends after "GET http:/", in the middle of the URI. The record has to keep it
    // and join it to the second piece.
    record.ExtractRequestURL(request.data(), 10);
    EXPECT_FALSE(record.RequestLineFound());
    record.ExtractRequestURL(request.data() + 10, int(request.size() - 10));
    EXPECT_TRUE(record.RequestLineFound());
    EXPECT_EQ(record.GetURL(), "http://example.com/a/b.html?q=1");
}

TEST(RequestLine, ALineEndSplitBetweenPieces) {
    NonTunnelInstrumentationData record;
    // The line stops after the carriage return, so the line feed that completes it opens the next
    // piece. The end must be found across the two, and without the following header line getting
    // into the URI.
    std::string line = "POST http://h/x HTTP/1.0\r";
    record.ExtractRequestURL(line.data(), int(line.size()));
    EXPECT_FALSE(record.RequestLineFound());
    record.ExtractRequestURL("\nContent-Length: 3\r\n", 20);
    EXPECT_TRUE(record.RequestLineFound());
    EXPECT_EQ(record.GetURL(), "http://h/x");
}

// A HEAD line is not looked at further: one complaint, however many pieces follow.
TEST(RequestLine, AnotherMethodLogsOnceAndStops) {
    ScopedLogCapture log;
    NonTunnelInstrumentationData record;
    record.SetSide(false);
    std::string request = "HEAD http://h/ HTTP/1.1\r\nHost: h\r\n\r\n";
    record.ProcessSocketIOData(request.data(), int(request.size()), true, nullptr);
    // The first piece ended the sniffing, so these five, which also hold line ends, must not bring
    // the complaint again.
    for (int i = 0; i < 5; ++i) record.ProcessSocketIOData("more\r\n", 6, true, nullptr);
    int complaints = 0;
    for (auto& l : log.lines)
        if (l.text == "We found the CRLF - but not the GET or POST prefix - possible protocol violation") {
            EXPECT_EQ(l.level, 4);
            ++complaints;
        }
    EXPECT_EQ(complaints, 1);
    EXPECT_TRUE(record.SniffingDone());
    EXPECT_FALSE(record.RequestLineFound());
}

TEST(RequestLine, EightKilobytesWithoutALineEndEndTheSniffing) {
    ScopedLogCapture log;
    NonTunnelInstrumentationData record;
    record.SetSide(false);
    std::string chunk(1000, 'a');
    // The limit of 8192 bytes is passed on the ninth piece, at 9000. The other eleven must neither
    // be collected nor logged.
    for (int i = 0; i < 20; ++i) record.ProcessSocketIOData(chunk.data(), int(chunk.size()), true, nullptr);
    EXPECT_TRUE(record.SniffingDone());
    // A proper request line comes too late: sniffing that has ended does not start again.
    record.ProcessSocketIOData("GET http://h/ HTTP/1.1\r\n", 24, true, nullptr);
    EXPECT_FALSE(record.RequestLineFound());
    int lines = 0;
    for (auto& l : log.lines) lines += l.text.find("8192") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST(RequestLine, OnlyTheRequestDirectionIsWatched) {
    NonTunnelInstrumentationData client, server;
    client.SetSide(false);  // requests are read from a browser connection
    server.SetSide(true);   // and written to a server connection
    std::string line = "GET http://h/ HTTP/1.1\r\n";
    client.ExtractRequestURL(line.data(), 0);
    // Both calls go against the direction of the requests: a write on the browser's connection and
    // a read on the server's. A complete request line there must leave the sniffing open.
    client.ProcessSocketIOData(line.data(), int(line.size()), false, nullptr);
    server.ProcessSocketIOData(line.data(), int(line.size()), true, nullptr);
    EXPECT_FALSE(client.SniffingDone());
    EXPECT_FALSE(server.SniffingDone());
    client.ProcessSocketIOData(line.data(), int(line.size()), true, nullptr);
    server.ProcessSocketIOData(line.data(), int(line.size()), false, nullptr);
    EXPECT_TRUE(client.SniffingDone());
    EXPECT_TRUE(server.SniffingDone());
}

TEST(HDRSDataState, TagsAndAMissingOne) {
    ScopedLogCapture log;
    HDRSDataState state;
    std::string header = "HTTP/1.1 200 OK\r\nX-OriginalLength: 12345\r\nContent-Type: text/html\r\n\r\n";
    state.StoreHeader(header.data(), int(header.size()));
    EXPECT_TRUE(state.ExtractTag(0));
    EXPECT_EQ(state.OriginalLength(), "12345");
    // The header lacks the second tag, so the call fails and logs the tag's number at level 0.
    EXPECT_FALSE(state.ExtractTag(1));
    EXPECT_TRUE(log.Contains(0, "Did not find the desired tag: 1"));
    std::string both = "X-CompressedLength: 77\r\nX-OriginalLength: 9\r\n";
    state.StoreHeader(both.data(), int(both.size()));
    EXPECT_TRUE(state.ExtractTag(1));
    EXPECT_EQ(state.CompressedLength(), "77");
    // The tag is there but the buffer ends right where its value should begin. The tag still
    // counts as found, and the message at level 4 tells this case from a missing tag.
    std::string cut = "X-OriginalLength: ";
    state.StoreHeader(cut.data(), int(cut.size()));
    EXPECT_TRUE(state.ExtractTag(0));
    EXPECT_TRUE(log.Contains(4, "The position of the tag and the length of the tag are greater than the end of the buffer... Is there a bug?"));
    state.SetHeader(both.data(), int(both.size()));
    EXPECT_EQ(state.OriginalLength(), "");  // SetHeader resets after taking the tags
    // 0xFFFFFFFF stands for no channel id.
    EXPECT_EQ(state.channelId, 0xFFFFFFFFu);
}

TEST(InstrumentationWrapper, InitializeAndDistribute) {
    ScopedLogCapture log;
    InstrumentationDataWrapper unclassified;
    ASSERT_TRUE(unclassified.Initialize(InstrumentationDataWrapper::kUnclassified));
    // An unclassified wrapper starts out with a tunnel record, since its side is not known yet.
    EXPECT_NE(dynamic_cast<TunnelInstrumentationData*>(unclassified.Record()), nullptr);
    unclassified.DistributeChannelId(42, false);
    EXPECT_EQ(unclassified.GetKind(), uint32_t(InstrumentationDataWrapper::kClientSide));
    // The record has to be fetched again, because handing out the channel id put one of another
    // type in place of the first. A wrapper of the tunnel kind, tested below, keeps its record.
    auto* client = dynamic_cast<NonTunnelInstrumentationData*>(unclassified.Record());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetChannelId(), 42u);
    EXPECT_EQ(client->kind, uint32_t(ClientSideNonTunnel));

    InstrumentationDataWrapper tunnel;
    ASSERT_TRUE(tunnel.Initialize(InstrumentationDataWrapper::kTunnel));
    InstrumentationData* record = tunnel.Record();
    tunnel.DistributeChannelId(42, true);
    EXPECT_EQ(tunnel.Record(), record);
    EXPECT_EQ(record->kind, uint32_t(ServerSideTunnel));

    // A second id on a classified wrapper is answered with a log entry at level 4.
    unclassified.DistributeChannelId(43, false);  // already classified
    EXPECT_TRUE(log.Contains(4, "InstrumentationDataWrapper::DistributeChannelId() - Unexpected InstrumentationDataType for Channel ID = 43"));
    InstrumentationDataWrapper bad;
    EXPECT_FALSE(bad.Initialize(7));
    EXPECT_TRUE(log.Contains(4, "InstrumentationDataWrapper::Initialize() - called with improper InstrumentationDataType"));
}

// Two objects whose addresses differ only above bit 31 must never share a record.
TEST(InstrumentationTables, KeysAreWholeAddresses) {
    Instrumentation* in = Instrumentation::GetInstance();
    ASSERT_NE(in, nullptr);
    // Both addresses have the same lower 32 bits, 0x00001000. A table that cut its keys to 32 bits
    // would mix them up, and would also find an entry for the plain 0x1000 looked up below.
    const void* a = FakeAddress(0x100001000ull);
    const void* b = FakeAddress(0x200001000ull);
    auto* wa = new InstrumentationDataWrapper();
    auto* wb = new InstrumentationDataWrapper();
    in->RegisterWrapper(a, wa);
    in->RegisterWrapper(b, wb);
    EXPECT_EQ(in->GetWrapper(a), wa);
    EXPECT_EQ(in->GetWrapper(b), wb);
    EXPECT_EQ(in->GetWrapper(FakeAddress(0x1000)), nullptr);
    // The casts give the keys the type that the channel id table takes; the streams do not exist
    // and must not be called.
    auto* sa = static_cast<const ReadStream*>(a);
    auto* sb = static_cast<const ReadStream*>(b);
    in->RegisterChannelId(sa, 1);
    in->RegisterChannelId(sb, 2);
    EXPECT_EQ(in->GetChannelId(sa), 1u);
    EXPECT_EQ(in->GetChannelId(sb), 2u);
    in->RemoveChannelId(sa);
    EXPECT_EQ(in->GetChannelId(sa), 0xFFFFFFFFu);
    EXPECT_EQ(in->GetChannelId(nullptr), 0xFFFFFFFFu);
    in->RemoveChannelId(sb);
    // RemoveWrapper hands the wrapper back, and the caller deletes it.
    delete in->RemoveWrapper(a);
    delete in->RemoveWrapper(b);
    EXPECT_EQ(in->GetWrapper(a), nullptr);
}

TEST(InstrumentationTables, OwnedRecordsAreReplacedSharedOnesAreNot) {
    Instrumentation* in = Instrumentation::GetInstance();
    const void* socket = FakeAddress(0x300002000ull);
    const void* stream = FakeAddress(0x300003000ull);
    auto* w = new InstrumentationDataWrapper();
    in->RegisterWrapper(socket, w);            // the socket's entry owns it
    in->RegisterWrapper(stream, w, false);     // the stream's shares it
    // The stream's entry was registered as shared, so replacing it must not destroy w, which the
    // socket's entry still owns. The new wrapper is owned by its entry.
    in->RegisterWrapper(stream, new InstrumentationDataWrapper(), true);  // replacing a shared one keeps w alive
    EXPECT_EQ(in->GetWrapper(socket), w);
    w->SetKind(3);  // still alive (ASan would catch it otherwise)
    // Deletes the replacement, not w. The socket's entry still returns w after this.
    delete in->RemoveWrapper(stream);
    EXPECT_EQ(in->RemoveWrapper(socket), w);  // handed back, not destroyed
    delete w;
}

TEST(InstrumentationTables, PropagateFindsTheConnectionAtTheBottom) {
    ScopedLogCapture log;
    Instrumentation* in = Instrumentation::GetInstance();
    auto* terminal = new Terminal();
    // Two layers lie above the terminal, so the search must go down more than one step to reach
    // the registered address.
    Layer chain(new Layer(terminal));
    auto* w = new InstrumentationDataWrapper();
    ASSERT_TRUE(w->Initialize(InstrumentationDataWrapper::kUnclassified));
    in->RegisterWrapper(terminal, w, false);  // as a connection read stream does
    in->RegisterChannelId(terminal, 9);

    InstrumentationDataWrapper* found = nullptr;
    // The id passed in is unknown, so the one registered for the terminal is taken. The wrapper is
    // returned through the second argument.
    EXPECT_EQ(in->PropagateChannelId(0xFFFFFFFFu, &found, &chain), 9u);
    EXPECT_EQ(found, w);
    EXPECT_EQ(in->PropagateChannelId(5, &found, &chain), 5u);  // a known id is kept
    EXPECT_EQ(found, w);

    in->RemoveChannelId(terminal);
    in->RemoveWrapper(terminal);
    delete w;
    // With both entries gone the search still reaches the bottom but finds nothing there. It
    // returns the unknown id, sets the wrapper to null and logs at level 4.
    EXPECT_EQ(in->PropagateChannelId(0xFFFFFFFFu, &found, &chain), 0xFFFFFFFFu);
    EXPECT_EQ(found, nullptr);
    bool logged = false;
    for (auto& l : log.lines)
        logged |= l.level == 4 && l.text.find("sequence does not terminate with a ConnectionReadStream.") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(InstrumentationTables, TunnelReadsFeedTheRateMeter) {
    // The clock is shared by the whole process, so the old one is kept and put back at the end of
    // the test.
    Instrumentation::Clock previous = Instrumentation::SetClock(FakeNow);
    g_now = 5000.0;
    Instrumentation* in = Instrumentation::GetInstance();
    const void* socket = FakeAddress(0x400004000ull);
    auto* w = new InstrumentationDataWrapper();
    ASSERT_TRUE(w->Initialize(InstrumentationDataWrapper::kTunnel));
    // The wrapper was initialized as a tunnel and keeps its tunnel record through this call, which
    // is what makes the static_cast below valid.
    w->DistributeChannelId(0, true);  // the tunnel connection, server side
    in->RegisterWrapper(socket, w);
    std::string packet = Encode({0x3305, 3, std::string(100, 'x')});
    g_now = 5000.02;
    in->ProcessSocketIO(socket, packet.data(), int(packet.size()), true);
    auto* record = static_cast<TunnelInstrumentationData*>(w->Record());
    EXPECT_EQ(record->ReadState().phase, 2u);
    // The meter counts the packet as it is on the wire, header included: 8 + 100 = 108 bytes. The
    // time has moved on by 0.02 s, so sample 0 is still the one being filled.
    EXPECT_EQ(record->Meter().Sample(0).bytes, int32_t(packet.size()));
    // The same packet written moves the write state to channel 3 and leaves the meter's count at
    // 108.
    in->ProcessSocketIO(socket, packet.data(), int(packet.size()), false);  // writes move the write state only
    EXPECT_EQ(record->Meter().Sample(0).bytes, int32_t(packet.size()));
    EXPECT_EQ(record->WriteState().channelId, 3u);
    delete in->RemoveWrapper(socket);
    Instrumentation::SetClock(previous);
}
