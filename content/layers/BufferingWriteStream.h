// Holds what is written to it: in hold mode until the batch is committed (or the
// final write comes), in pass-through mode only what the stream below has not
// taken yet. Bytes the stream below leaves stay here until it takes them.
#pragma once

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class BufferingWriteStream : public LayeredWriteStream {
public:
    BufferingWriteStream(WriteStream* next, bool passThrough);

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override;

    int32_t HeldLength() { return m_buffer.GetLength(); }
    // Hold mode only: a commit passes nothing on before the final write has come, so the
    // stream below gets the whole body in one write.
    void HoldToEnd() { m_toEnd = true; }

private:
    WriteStatus Take(const char* data, int32_t length, bool final, bool batch, int32_t* written);
    WriteStatus Send(bool final);
    WriteStatus Answer(WriteStatus sent, bool final);

    LinearBuffer m_buffer;
    bool m_finalSeen = false;
    bool m_passThrough;
    bool m_toEnd = false;
    WriteStatus m_failure = WS_ACCEPTED;  // 2 or 3 once the stream below has failed
};
