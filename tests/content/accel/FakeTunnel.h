// An in-process stand-in for the tunnel and the accelerator server behind it,
// for driving one accelerated proxy without sockets: memory sockets for the
// browser and the tunnel, a fake server that parses the 8-byte packets the
// client sends (channel-A headers decoded with zlib's own inflate or the
// native decoder, bodies de-chunked and decoded) and answers each request
// with the response scripted for its channel, and a select-loop stand-in
// that moves bytes the way the tunnel handler does.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Buffer.h"
#include "common/net/Socket.h"

class Connection;
class NativeDecompressReadStream;
class ReadStream;
class ScriptedReadStream;
class StringWriteStream;
class TunnelReadStream;
class WriteStream;
struct NativeCodecParams;

namespace acceltest {

// A socket in memory: what the test queues comes out of Recv, what the
// engine sends is kept. A send budget makes a slow reader.
class MemorySocket : public Socket {
public:
    std::string inbound;      // waiting for Recv
    std::string sent;         // everything Send took
    int64_t sendBudget = -1;  // bytes Send may still take; -1 any
    bool peerClosed = false;  // Recv reports the close once inbound is drained
    bool closed = false;

    bool IsOpen() override { return !closed; }
    int32_t Recv(Buffer* into, int32_t max, int32_t* got) override;
    int32_t Send(Buffer* from, int32_t max, int32_t* sent, int32_t offset) override;
    bool HasPendingData() override { return !inbound.empty(); }
    void Disconnect() override { closed = true; }
    void Close() override { closed = true; }
    bool Reconnect() override { return false; }
};

struct Packet {
    uint8_t type;
    uint32_t channel;
    uint32_t cdsId;       // type 6 only
    std::string payload;  // after the CDS id for type 6
};

// One request as the server understood it.
struct ServerRequest {
    uint32_t channel;
    std::string header;        // decoded from channel A, blank line included
    std::string body;          // de-chunked and decoded
    std::string rawBody;       // de-chunked, as compressed by the client
    bool bodyDecoded = false;  // the native decoder took it whole
};

enum class ChannelACodec { kNone, kNative, kDeflate };

// What the server sends for one request: the bytes of an HTTP response, cut
// into data packets of `piece` bytes.
struct ScriptedResponse {
    std::string bytes;
    int32_t piece = 4096;
};

class FakeAcceleratorServer {
public:
    FakeAcceleratorServer(MemorySocket* tunnel, ChannelACodec codec);
    ~FakeAcceleratorServer();

    // Queued per channel; each completed request takes the oldest. A request
    // already waiting for its answer gets this one at once.
    void Script(uint32_t channel, ScriptedResponse response);
    // At most n more packets of the channel go out (-1: no limit).
    void SetPacketBudget(uint32_t channel, int32_t n) { m_channels[channel].budget = n; }
    // Parses what the client sent since the last call, answers what is
    // complete, and moves queued packets into the tunnel unless the channel
    // is held by an XOff.
    void Poll();

    std::vector<Packet> packets;         // every packet received, in order
    std::vector<ServerRequest> requests; // completed requests, in order
    std::string channelACompressed;      // every CDS id 0 payload, in order
    std::string channelADecoded;         // what they decode to
    bool channelABroken = false;         // the decoder refused a unit
    std::string error;                   // a framing fault seen by the server
    int32_t xoffs = 0, xons = 0;
    // Plain data that arrived for a channel while no request header was complete.
    std::map<uint32_t, std::string> strayData;
    // Called for each control packet (XOn, XOff, OpenHost ...), as it is parsed.
    std::function<void(const Packet&)> onControl;

private:
    struct Channel {
        std::string header;
        bool headerDone = false;
        int32_t bodyKind = 0;  // 0 none, 1 chunked, 2 length
        int64_t bodyLeft = 0;
        std::string chunkBuffer;
        std::string body;
        bool held = false;
        int32_t budget = -1;
        int32_t unanswered = 0;
        std::deque<ScriptedResponse> script;
        std::deque<std::string> outbox;  // packets waiting to be sent
    };

    void Parse();
    void OnPacket(const Packet& p);
    void DecodeChannelA(const Packet& p);
    void HeaderBytes(uint32_t channel, const std::string& bytes);
    void BodyBytes(uint32_t channel, const std::string& bytes);
    bool Dechunk(Channel& c, uint32_t channel);
    void Complete(uint32_t channel);
    void Answer(Channel& c, uint32_t channel, const ScriptedResponse& s);

    MemorySocket* m_tunnel;
    ChannelACodec m_codec;
    size_t m_parsed = 0;
    std::map<uint32_t, Channel> m_channels;
    z_stream m_inflate{};
    bool m_inflateReady = false;
    NativeDecompressReadStream* m_native = nullptr;
    ScriptedReadStream* m_unit = nullptr;  // not owned: below m_native
};

// The server side of the native engine: one compressor with the parameters the
// client's response decoder expects; successive messages share its model, as a
// stored object and the Keep response coded after it do.
class ServerCoder {
public:
    ServerCoder();
    ~ServerCoder();
    std::string Message(const std::string& plain);

private:
    StringWriteStream* m_sink;
    WriteStream* m_stream;
};

// "HTTP/1.1 200 OK" with the given header lines (each ending CR LF) and the
// body sent chunked in pieces of `chunk` bytes.
std::string ChunkedResponse(const std::string& headerLines, const std::string& body, size_t chunk = 3000);
// The same with a Content-Length.
std::string LengthResponse(const std::string& headerLines, const std::string& body);

// What the browser received, split into responses (header, de-framed body).
struct BrowserResponse {
    std::string header;
    std::string body;
    bool complete = false;
};
std::vector<BrowserResponse> SplitResponses(const std::string& bytes);

std::string Header(const std::string& head, const std::string& name);  // the value, "" when absent
std::vector<std::string> HeaderNames(const std::string& head);          // in order

}  // namespace acceltest
