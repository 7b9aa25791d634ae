// A tunnel client made of the engine's own pieces (socket, connection, tunnel
// streams, packet builders and readers), run by loopback_standin.py against the
// stand-in accelerator server, which echoes every channel.
//
//   tunnel_loopback_client PORT USER PASSWORD
//
// Says Hello, opens three channels (plain data with a 70000-byte write, small
// writes, and zlib-compressed CDS data), sends PConf, a URL acknowledgement, V5
// settings and a line-speed request, reads every echo and answer back through
// the demultiplexer, closes the channels and the tunnel. Exit code 0 when all
// came back as sent; otherwise a line on stdout says what differed.
#include <winsock2.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/core/Buffer.h"
#include "common/net/Connection.h"
#include "common/net/Socket.h"
#include "common/tunnel/Obfuscator.h"
#include "common/tunnel/TunnelPacket.h"
#include "common/tunnel/TunnelReadStream.h"
#include "common/tunnel/TunnelWriteStream.h"

namespace {

// Returns 1 so that main can report a failure and leave in one statement; the flush gets the line
// out even when stdout is a pipe.
int Fail(const char* what) {
    printf("FAIL: %s\n", what);
    fflush(stdout);
    return 1;
}

// The channels' contents; loopback_standin.py makes the same bytes.
std::string PlainChannelData() {
    // The length is more than a 16-bit count can hold (65535), which makes this the large single
    // write of the test.
    std::string s(70000, '\0');
    // The pattern starts 3, 10, 17 and, as 7 is odd, runs through all 256 byte values before it
    // repeats. Zero bytes are therefore among the data, and a lost or shifted piece shows up in
    // the comparison.
    for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}
std::string SmallWritesData(int i) { return "small-" + std::to_string(i) + ";"; }
std::string CompressedChannelLine(int i) { return "line " + std::to_string(i) + " of the compressed channel\n"; }

// The zlib decompressor of CDS id 0, shared by all channels like the engine's.
class ZlibReader : public LayeredReadStream {
public:
    ZlibReader() : LayeredReadStream(nullptr) {
        // Zeroed allocator fields make zlib use its own malloc and free, and inflateInit also
        // looks at the input fields.
        memset(&m_z, 0, sizeof m_z);
        m_ok = inflateInit(&m_z) == Z_OK;
    }
    ~ZlibReader() override { inflateEnd(&m_z); }
    // Takes up to max compressed bytes from the stream below and appends whatever they inflate to.
    // The count in got and the returned status are those of the lower read, so into can grow by
    // far more than got says.
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override {
        LinearBuffer raw(1024);
        int32_t r = m_next->Read(&raw, max, got);
        const char* p;
        int32_t n;
        raw.Peek(&p, &n);
        // The cast only satisfies zlib's non-const field; inflate does not write to its input.
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        m_z.avail_in = uInt(n);
        // Each round yields at most 16384 bytes. For 40000 bytes of output, two rounds fill the
        // array and the third leaves room in it, which ends the loop.
        for (;;) {
            char out[16384];
            m_z.next_out = reinterpret_cast<Bytef*>(out);
            m_z.avail_out = sizeof out;
            int z = inflate(&m_z, Z_SYNC_FLUSH);
            into->Append(out, int32_t(sizeof out - m_z.avail_out));
            if (z != Z_OK) {
                // Z_BUF_ERROR only means that no progress was possible, as with empty input or
                // after a round that ended exactly at a full array. Anything else counts as a
                // failure, even Z_STREAM_END, because the sender never finishes its stream.
                if (z != Z_BUF_ERROR) m_ok = false;
                break;
            }
            // A full output array can mean that inflate still holds data back, so used-up input
            // alone is not enough to stop.
            if (m_z.avail_in == 0 && m_z.avail_out != 0) break;
        }
        return r;
    }
    bool m_ok;

private:
    z_stream m_z;
};

// Compresses one piece on a stream that the caller keeps between calls, so later pieces may refer
// back to earlier text. The sync flush ends each piece on a byte boundary, and the reader can then
// decode all of it without waiting for the next one.
std::string Deflated(z_stream* z, const std::string& plain) {
    std::string out;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z->avail_in = uInt(plain.size());
    do {
        char buf[16384];
        z->next_out = reinterpret_cast<Bytef*>(buf);
        z->avail_out = sizeof buf;
        deflate(z, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - z->avail_out);
    } while (z->avail_out == 0);
    return out;
}

std::string Contents(Buffer* b) {
    const char* p;
    int32_t n;
    b->Peek(&p, &n);
    // The length is passed on, so zero bytes survive. The substitute for null covers an empty
    // buffer, as a string must not be built from a null pointer.
    return std::string(p ? p : "", size_t(n));
}

// Filled in by ProcessControl and polled by main's loop. An empty failure means nothing has gone
// wrong so far; a later failure overwrites an earlier one.
struct Answers {
    bool helloAck = false, pconfAck = false, v5Ack = false, lineSpeed = false;
    int closes = 0;
    std::string failure;
};

// Handles the whole control packets at the front of the header reader's buffer,
// as the tunnel handler does; data and CDS headers leave their data to the channels.
void ProcessControl(LinearBuffer* control, Answers* a) {
    for (;;) {
        const char* p;
        int32_t n;
        control->Peek(&p, &n);
        // An incomplete header stays in the buffer, and the next call starts again from its first
        // byte.
        if (n < kTunnelHeaderLength) return;
        if (CheckTunnelPacketHeader(p) != THC_Ok) {
            a->failure = "bad packet header from the server";
            return;
        }
        const TunnelPacketHeader* h = reinterpret_cast<const TunnelPacketHeader*>(p);
        // For data and CDS only the header, 8 or 12 bytes, is expected here. Waiting for Size()
        // would stall, because the payload is read by the channel's own stream and never arrives
        // in this buffer.
        int32_t need = h->Type() == PT_Data ? 8 : h->Type() == PT_CDS ? 12 : h->Size();
        if (n < need) return;
        switch (h->Type()) {
        case PT_HelloAck: {
            HelloAckPacket ack(p);
            if (!ack.ConstantMatches() || ack.Result() != HAR_Accepted) a->failure = "HelloAck refused or wrong constant";
            a->helloAck = true;
            break;
        }
        case PT_PConfAck: {
            PConfAckPacket ack(p);
            std::string text(ack.Text(), size_t(ack.TextLength()));
            // The text is decoded in place, hence the copy into a string first.
            Obfuscator::GetInstance()->Process(&text[0], int32_t(text.size()));
            LinkedList<NVPair> pairs;
            // The order of the tests matters: Front() is reached only once the count is known to
            // be 1.
            if (!ack.IsAccepted() || !ParseNameValueLines(text.data(), int32_t(text.size()), '=', '\n', &pairs) ||
                pairs.Count() != 1 || strcmp(pairs.Front()->Name(), "ClientPrefetchTimeout") != 0 ||
                strcmp(pairs.Front()->Value(), "30") != 0)
                a->failure = "PConfAck text: " + text;
            a->pconfAck = true;
            break;
        }
        case PT_V5SettingsAck: {
            V5SettingsAckPacket ack(p);
            if (ack.First() != 1 || ack.Second() != 0) a->failure = "V5SettingsAck values";
            a->v5Ack = true;
            break;
        }
        case PT_LineSpeed:
            // The same 1000 that main asks for in its LineSpeedRequestPacket.
            if (h->PayloadLength() != 1000) a->failure = "LineSpeed length";
            a->lineSpeed = true;
            break;
        case PT_Close:
            ++a->closes;
            break;
        case PT_Data: case PT_CDS: case PT_Pong:
            break;
        default:
            a->failure = "unexpected packet type " + std::to_string(h->Type());
        }
        // Consuming comes last, since p and h point into the buffer and the cases above still read
        // through them.
        control->Consume(need);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Fail("usage: tunnel_loopback_client PORT USER PASSWORD");
    const uint16_t port = uint16_t(atoi(argv[1]));
    const char* user = argv[2];
    const char* password = argv[3];
    if (!Socket::WsaStartup()) return Fail("WSAStartup");

    Socket socket;
    if (!socket.ConnectToHost("127.0.0.1", port, true, SOCK_STREAM, -1)) return Fail("connect");
    ConnectionConfig notOwned{false};
    Connection tunnel(&socket, &notOwned);
    // All write streams below share this one ring through the shared config. Its length therefore
    // tells how much of the control and channel output is still unsent, and the loops flush it
    // through control alone.
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    ConnectionWriteStreamConfig shared{ring, 0, false};
    TunnelWriteStreamConfig controlConfig{kTunnelControlChannelId, true};
    TunnelWriteStream control(new ConnectionWriteStream(&tunnel, &shared), &controlConfig);
    TunnelReadStreamConfig headerConfig{kTunnelControlChannelId, true};
    TunnelReadStream header(new ConnectionReadStream(&tunnel), &headerConfig);
    LinearBuffer controlIn(1024);
    ZlibReader zlib;
    // Id 0 must match the one given to SetPacketType for channel 102.
    TunnelReadStream::RegisterCDSReader(&zlib, 0);

    // The password has to be set before the PConfAck text is decoded in ProcessControl.
    Obfuscator::GetInstance()->Initialize(password);
    HelloPacket hello(kTunnelProtocolMajor, kTunnelProtocolMinor, kTunnelProtocolBuild, 1, user, int32_t(strlen(user)),
                      password, int32_t(strlen(password)), 0);
    control.WritePacket(&hello.header);

    // Three channels, each with its own framer and reader on the one tunnel.
    const uint32_t ids[3] = {100, 101, 102};
    std::map<uint32_t, std::unique_ptr<TunnelWriteStream>> out;
    std::map<uint32_t, std::unique_ptr<TunnelReadStream>> in;
    std::map<uint32_t, std::unique_ptr<LinearBuffer>> echo;
    std::map<uint32_t, std::string> sent;
    for (uint32_t id : ids) {
        OpenHostPacket open(id, nullptr, 0, SK_HTTP);
        // The open request goes out before any data is written for its channel.
        control.WritePacket(&open.header);
        TunnelWriteStreamConfig wc{id, false};
        out[id] = std::make_unique<TunnelWriteStream>(new ConnectionWriteStream(&tunnel, &shared), &wc);
        TunnelReadStreamConfig rc{id, false};
        in[id] = std::make_unique<TunnelReadStream>(new ConnectionReadStream(&tunnel), &rc);
        echo[id] = std::make_unique<LinearBuffer>(1024);
    }
    int32_t written = 0;
    sent[100] = PlainChannelData();
    if (out[100]->Write(sent[100].data(), int32_t(sent[100].size()), false, &written) != WS_ACCEPTED)
        return Fail("write 100");
    for (int i = 0; i < 100; ++i) {
        std::string piece = SmallWritesData(i);
        out[101]->Write(piece.data(), int32_t(piece.size()), false, &written);
        sent[101] += piece;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    // One deflate stream serves all 30 pieces, matching the single inflate state on the reading
    // side.
    deflateInit(&z, 6);
    out[102]->SetPacketType(PT_CDS, 0);
    for (int i = 0; i < 3000; i += 100) {
        std::string plain;
        for (int k = i; k < i + 100; ++k) plain += CompressedChannelLine(k);
        std::string packed = Deflated(&z, plain);
        out[102]->Write(packed.data(), int32_t(packed.size()), true, &written);
        // The plain text is kept, not the packed bytes, because the echo passes through ZlibReader
        // before it is compared.
        sent[102] += plain;
    }
    deflateEnd(&z);

    // Control packets with variable parts go out whole, assembled in a linear buffer.
    char text[kPConfTextCapacity];
    int32_t textLength = MakePConfText(nullptr, text, sizeof text);
    LinearBuffer assembled(256);
    if (!AssemblePConfPacket(&assembled, text, textLength, 1, 3, 3, 7)) return Fail("PConf");
    const std::string ack = "http://example.com/a.gif\t0\t\t\t\t\n";
    if (!AssembleURLAckPacket(&assembled, ack.data(), int32_t(ack.size()), int32_t(ack.size()), false))
        return Fail("URLAck");
    const char* p;
    int32_t n;
    // The pointer is fetched only after both packets are in the buffer, as appending the second
    // could move the first.
    assembled.Peek(&p, &n);
    control.WritePacket(reinterpret_cast<const TunnelPacketHeader*>(p));
    // The second packet starts where the first ends, at p plus the first one's Size().
    control.WritePacket(reinterpret_cast<const TunnelPacketHeader*>(p + reinterpret_cast<const TunnelPacketHeader*>(p)->Size()));
    V5SettingsPacket v5(1, 0, 1);
    control.WritePacket(&v5.header);
    LineSpeedRequestPacket speed(1000);
    control.WritePacket(&speed.header);

    Answers answers;
    bool channelsClosed = false;
    const uint64_t deadline = GetTickCount64() + 30000;
    while (GetTickCount64() < deadline) {
        bool echoed = true;
        // Enough bytes is all that is asked here; surplus or wrong ones are caught by the full
        // comparison after the loop.
        for (uint32_t id : ids) echoed = echoed && size_t(echo[id]->GetLength()) >= sent[id].size();
        // Channels are closed once, and only when every echo and answer is in, so that no close
        // can cut off data still under way.
        if (echoed && answers.helloAck && answers.pconfAck && answers.v5Ack && answers.lineSpeed && !channelsClosed) {
            for (uint32_t id : ids) out[id]->Close(0);
            channelsClosed = true;
        }
        // One close is expected back for each of the three channels, and nothing may be left
        // unsent.
        if (channelsClosed && answers.closes == 3 && ring->GetLength() == 0) break;
        if (!answers.failure.empty()) return Fail(answers.failure.c_str());

        fd_set r, w;
        FD_ZERO(&r);
        FD_ZERO(&w);
        FD_SET(socket.GetHandle(), &r);
        // An idle socket is nearly always writable, so watching it with an empty ring would make
        // select return at once and the loop spin.
        if (ring->GetLength() > 0) FD_SET(socket.GetHandle(), &w);
        // Without waiting bytes select sleeps for at most a second, which keeps the deadline
        // checked; with them it only polls.
        timeval tv{TunnelReadStream::GetBytesWaiting() > 0 ? 0 : 1, 0};
        if (select(0, &r, &w, nullptr, &tv) < 0) return Fail("select");
        if (FD_ISSET(socket.GetHandle(), &w)) control.Flush();
        // Decoded bytes kept back from a read wait in memory, not in the socket.
        if (FD_ISSET(socket.GetHandle(), &r) || TunnelReadStream::GetBytesWaiting() > 0) {
            // The parse state is shared by all the readers and decides whose turn it is: inside a
            // payload the current channel must read, otherwise the header reader. The wrong reader
            // would take bytes that belong to another.
            int32_t state = TunnelReadStream::GetParseState();
            int32_t got = 0;
            if (state == TunnelReadStream::PS_Data || state == TunnelReadStream::PS_CDSData) {
                uint32_t id = TunnelReadStream::GetCurrentChannelId();
                // Looking the id up with in[id] alone would insert a null pointer and then follow
                // it.
                if (!in.count(id)) return Fail("data for an unknown channel");
                // At most 32768 bytes are asked for at a time, so the large echo is spread over
                // several passes.
                in[id]->Read(echo[id].get(), 32768, &got);
            } else {
                header.Read(&controlIn, 32768, &got);
                ProcessControl(&controlIn, &answers);
            }
            if (tunnel.IsClosed()) return Fail("tunnel closed by the server");
        }
    }
    if (GetTickCount64() >= deadline) return Fail("time-out");
    if (!zlib.m_ok) return Fail("inflate");
    for (uint32_t id : ids)
        if (Contents(echo[id].get()) != sent[id]) return Fail(("echo of channel " + std::to_string(id)).c_str());

    CloseTunnelPacket bye(CTR_UserClosedTunnel);
    control.WritePacket(&bye.header);
    // Writing only fills the ring, so the goodbye has to be flushed before exit. The wait shares
    // the deadline of the main loop.
    while (ring->GetLength() > 0 && GetTickCount64() < deadline) {
        fd_set w;
        FD_ZERO(&w);
        FD_SET(socket.GetHandle(), &w);
        timeval tv{1, 0};
        if (select(0, nullptr, &w, nullptr, &tv) > 0) control.Flush();
    }
    // Ends the registration while zlib, a local of this function, is still alive.
    TunnelReadStream::UnregisterCDSReader(0);
    printf("OK\n");
    fflush(stdout);
    return 0;
}
