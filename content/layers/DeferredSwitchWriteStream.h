// Holds a batch (a request header) and at its commit sends it in one final write
// through an alternate stream (the shared channel-A compressor) hooked in for that
// write, with the tunnel writer below switched to compressed-data packets.
#pragma once

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class DeferredSwitchWriteStream : public LayeredWriteStream {
public:
    DeferredSwitchWriteStream(WriteStream* next, WriteStream* alternate);

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override { Commit(); }

    bool IsBatchOpen() const { return m_batchOpen; }
    int32_t HeldLength() { return m_buffer.GetLength(); }

private:
    WriteStatus Hold(const char* data, int32_t length, bool final, int32_t* written);
    WriteStatus Commit();
    void SetTunnelPacketType(int32_t type, uint32_t id);

    LinearBuffer m_buffer;
    bool m_batchOpen = false;
    WriteStream* m_alternate;  // not owned
    WriteStatus m_failure = WS_ACCEPTED;
};
