// The tunnel's demultiplexer. Several streams read the one tunnel: the tunnel
// handler's header reader and one reader per channel. They share one parse state
// (there is one tunnel at a time): the header reader reads a packet header, the
// handler looks at the state to learn whose data follows and lets that channel's
// reader take the data straight into its proxy's buffer. CDS data passes through
// the shared decompressor registered under the packet's CDS id.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"

struct TunnelReadStreamConfig {
    uint32_t channelId;
    bool headerReader;
};

class TunnelReadStream : public LayeredReadStream {
public:
    enum ParseState : int32_t {
        PS_Header = 0,        // reading a packet header
        PS_OtherPayload = 1,  // the payload of a control packet (header reader only)
        PS_Data = 2,          // data of a type-5 packet
        PS_CDSId = 3,         // the CDS id of a type-6 packet (header reader only)
        PS_CDSData = 4,       // data of a type-6 packet, through its decompressor
    };

    // CDS data reaches its decompressor in steps of raw bytes: the first small,
    // the next sized by the ratio seen so far to what is left of `max`; a read
    // stops once it has decoded `max` bytes and never hands out more: what one
    // step decoded past `max` is kept for the channel's next read, and the
    // packet's data is not done (the state stays PS_CDSData) until it is taken.
    static constexpr int32_t kCDSMinStep = 64;
    static constexpr int32_t kCDSMaxStep = 4096;

    TunnelReadStream(ReadStream* next, const TunnelReadStreamConfig* config);
    ~TunnelReadStream() override;

    // Appends to `into` and sets got to the bytes appended: raw bytes of headers,
    // control payloads and data, decoded bytes of CDS data. Returns the last
    // result of the stream below (1 when none was asked).
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override;

    // A decompressor read(into, max, got) reads at most max raw bytes from its
    // next stream, appends what it decodes and sets got to the raw bytes taken;
    // max is the rest of the packet, so a read that takes all of it ends the
    // packet's compressed unit. The table does not own the readers.
    static bool RegisterCDSReader(LayeredReadStream* reader, uint32_t cdsId);
    static LayeredReadStream* UnregisterCDSReader(uint32_t cdsId);

    static int32_t GetParseState();
    static uint32_t GetCurrentChannelId();
    static uint32_t GetCurrentCDSId();
    static int32_t GetDataBytesToRead();
    // Tunnel bytes received and not yet taken by a reader: raw bytes received ahead of
    // the reads, and decoded bytes kept for the current channel's next read. They wait in
    // memory, not in the tunnel socket, so the tunnel handler must not wait for the socket.
    static int32_t GetBytesWaiting();
    // Of those, the decoded ones.
    static int32_t GetDecodedBytesWaiting();
    // Back to a packet boundary (a new tunnel connection).
    static void ResetParser();


    uint32_t ChannelId() const { return m_channelId; }
    bool IsHeaderReader() const { return m_headerReader; }

private:
    bool ReadBelow(Buffer* into, int32_t n, int32_t* result, int32_t* got);
    void ReadCDSData(Buffer* into, int32_t max, int32_t* result, int32_t* total);

    uint32_t m_channelId;
    bool m_headerReader;
};
