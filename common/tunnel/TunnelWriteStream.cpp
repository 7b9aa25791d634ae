/*
 * Frames one channel's outgoing bytes as tunnel packets, plain data or CDS, and writes them to the
 * stream below. A packet opens with a placeholder header in the batch, data is appended behind it,
 * and the commit overwrites the header once the length is known. The header's offset and length
 * and the byte count carry that open packet from start to commit, so each start needs its commit
 * before the next one. Data over a packet's limit is split across several packets.
 */
#include "common/tunnel/TunnelWriteStream.h"

#include "common/core/Buffer.h"
#include "common/tunnel/TunnelLog.h"
#include "common/tunnel/TunnelPacket.h"

TunnelWriteStream::TunnelWriteStream(WriteStream* next, const TunnelWriteStreamConfig* config)
    : LayeredWriteStream(next), m_channelId(config->channelId), m_closeLower(config->closeLowerStream) {
    TUNNEL_LOG(kLogTrace, "TunnelWriteStream created");
}

TunnelWriteStream::~TunnelWriteStream() {
    // A channel that goes away tells the server with its Close packet.
    if (m_next && IsOpen() && !IsClosing()) Close(0);
    TUNNEL_LOG(kLogTrace, "TunnelWriteStream destroyed");
}

// Call this between packets: the start fixes the header's size from the mode, while the data limit
// and the commit read the mode again.
void TunnelWriteStream::SetPacketType(int32_t type, uint32_t cdsId) {
    m_cdsMode = type == PT_CDS;
    m_cdsId = cdsId;
}

WriteStatus TunnelWriteStream::WritePacket(const TunnelPacketHeader* packet) {
    int32_t written = 0;
    return m_next->Write(packet->Data(), packet->Size(), false, &written);
}

// Must not run while a packet is open, since the start would overwrite the saved header offset;
// DirectWrite commits first for that reason.
WriteStatus TunnelWriteStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    StartBatchWrites();
    WriteStatus status = BatchWrite(data, length, final, written);
    CommitBatchWrites();
    return status;
}

WriteStatus TunnelWriteStream::DirectWrite(const char* data, int32_t length, bool final, int32_t* written) {
    bool wasOpen = IsPacketOpen();
    if (wasOpen) CommitBatchWrites();
    bool cds = m_cdsMode;
    // These bytes go out as plain data even on a CDS channel; the mode is restored before the
    // batch reopens.
    m_cdsMode = false;
    WriteStatus status = Write(data, length, final, written);
    m_cdsMode = cds;
    if (wasOpen) StartBatchWrites();
    return status;
}

int32_t TunnelWriteStream::Flush() {
    int32_t n = m_next->Flush();
    // A lower stream may still be open after its Close, so the closed flag is taken again from it
    // here.
    if (m_closeLower) m_closed = !m_next->IsOpen();
    return n;
}

bool TunnelWriteStream::Close(int32_t reason) {
    if (!IsOpen() || IsClosing()) return false;
    if (m_closeLower) {
        m_next->Close(0);
        m_closed = !m_next->IsOpen();
    } else {
        // The stream below stays open here; only this channel ends.
        ClosePacket packet(m_channelId, 0);
        WritePacket(&packet.header);
        m_closed = true;
    }
    return true;
}

bool TunnelWriteStream::CloseFitsInRing() {
    CircularWriteBuffer* ring = GetTunnelOutputRing();
    return ring->GetCapacity() - ring->GetLength() >= ClosePacket(0, 0).Size();
}

bool TunnelWriteStream::IsOpen() { return !m_closed && m_next->IsOpen(); }

void TunnelWriteStream::StartBatchWrites() {
    CDSPacket placeholder(m_channelId, 0, m_cdsId);
    TunnelPacketHeader plain(PT_Data, m_channelId, 0);
    const char* header = m_cdsMode ? placeholder.Data() : plain.Data();
    m_headerLength = m_cdsMode ? CDSPacket::FixedSize() : DataPacket::FixedSize();
    m_next->StartBatchWrites();
    // Taken after the lower batch starts and before the header goes in, so it points at the
    // header's first byte.
    m_headerOffset = m_next->GetOffset();
    int32_t took = 0;
    m_next->BatchWrite(header, m_headerLength, false, &took);
    m_headerFailed = took != m_headerLength;
    if (m_headerFailed && took > 0) m_next->TruncateBatch(took);
}

WriteStatus TunnelWriteStream::BatchWrite(const char* data, int32_t length, bool final, int32_t* written) {
    *written = 0;
    if (m_headerFailed) return WS_FATAL;
    const int32_t limit = m_cdsMode ? kMaxCDSData : kMaxData;
    // With a limit of 10 and 4 bytes batched, a write of 15 adds 6, commits, opens a new packet
    // and leaves 9 for it.
    while (m_batchByteCount + length > limit) {
        int32_t chunk = limit - m_batchByteCount;
        if (chunk > 0) {
            int32_t took = 0;
            m_next->BatchWrite(data, chunk, false, &took);
            m_batchByteCount += took;
            *written += took;
            // What the stream below refused would leave a hole in the channel.
            if (took < chunk) return WS_FATAL;
        }
        CommitBatchWrites();
        StartBatchWrites();
        if (m_headerFailed) return WS_FATAL;
        length -= chunk;
        data += chunk;
    }
    if (length >= 1) {
        int32_t took = 0;
        m_next->BatchWrite(data, length, false, &took);
        m_batchByteCount += took;
        *written += took;
        if (took < length) return WS_FATAL;
    }
    return WS_ACCEPTED;
}

void TunnelWriteStream::CommitBatchWrites() {
    if (m_headerLength < 0) {  // no packet open
        m_next->CommitBatchWrites();
        return;
    }
    if (m_headerFailed) {
        m_next->CommitBatchWrites();
    } else if (m_batchByteCount < 1) {
        // Nothing was written into the packet: it vanishes.
        m_next->TruncateBatch(m_headerLength);
        m_next->CommitBatchWrites();
    } else {
        int32_t written = 0;
        if (m_cdsMode) {
            // The length cast keeps its value only while the packet limits fit in 16 bits.
            CDSPacket header(m_channelId, uint16_t(m_batchByteCount), m_cdsId);
            m_next->CommitBatchWrites();
            TUNNEL_LOG(kLogTrace, "Sent CDS packet: [ID=%u] [DataLength=%ld]", m_cdsId, long(m_batchByteCount));
            m_next->DirectWriteToOffset(header.Data(), m_headerLength, m_headerOffset, false, &written);
        } else {
            DataPacket header(m_channelId, uint16_t(m_batchByteCount));
            m_next->CommitBatchWrites();
            m_next->DirectWriteToOffset(header.Data(), m_headerLength, m_headerOffset, false, &written);
        }
    }
    m_headerOffset = -1;
    m_headerLength = -1;
    m_headerFailed = false;
    m_batchByteCount = 0;
}

// n may not exceed the data bytes batched, or the cut reaches into the header; cutting all of them
// makes the commit drop the packet.
void TunnelWriteStream::TruncateBatch(int32_t n) {
    m_batchByteCount -= n;
    m_next->TruncateBatch(n);
}
