// A channel's packet framer: one batch of writes becomes one tunnel packet of
// type 5 (data) or, in CDS mode, type 6 (compressed data of a shared codec).
// The header goes below first as a placeholder and is patched at commit.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"

struct TunnelPacketHeader;

struct TunnelWriteStreamConfig {
    uint32_t channelId;
    bool closeLowerStream;  // the tunnel handler's own stream: Close closes the connection
};

class TunnelWriteStream : public LayeredWriteStream {
public:
    static constexpr int32_t kMaxData = 0xFFFF;         // data bytes of one type-5 packet
    static constexpr int32_t kMaxCDSData = 0xFFFF - 4;  // of one type-6 packet, after its CDS id

    TunnelWriteStream(WriteStream* next, const TunnelWriteStreamConfig* config);
    ~TunnelWriteStream() override;

    // Type 6 switches CDS mode on with that id; any other type switches it off.
    void SetPacketType(int32_t type, uint32_t cdsId);
    // Writes a packet the caller built whole: 8 header bytes plus its payload length.
    WriteStatus WritePacket(const TunnelPacketHeader* packet);
    // Whether a channel's Close packet fits in the tunnel's send ring now. The ring is
    // shared by every channel and the tunnel empties it whether a channel lives or not,
    // so this, not the other channels' bytes there, is what a closing channel waits for.
    static bool CloseFitsInRing();

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    int32_t Flush() override;
    bool Close(int32_t reason) override;
    bool IsOpen() override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;
    void truncate(int32_t n) override {}

    uint32_t ChannelId() const { return m_channelId; }
    bool IsCDSMode() const { return m_cdsMode; }
    bool IsPacketOpen() const { return m_headerOffset >= 0; }

private:
    bool m_closed = false;
    uint32_t m_channelId;
    uint32_t m_cdsId = 0;
    bool m_cdsMode = false;
    int32_t m_headerOffset = -1;  // of the open packet's header in the stream below
    int32_t m_headerLength = -1;  // 8, or 12 with the CDS id
    bool m_closeLower;
    bool m_headerFailed = false;  // the placeholder did not fit below: the packet is void
};
