// Writes to the stream below, and the bytes it took to a second stream as well.
#pragma once

#include "common/core/Stream.h"

// Owns the second stream and deletes it in the destructor. A null second stream is allowed: each
// use checks for it, and data then simply goes down the chain.
class TeeWriteStream : public LayeredWriteStream {
public:
    TeeWriteStream(WriteStream* next, WriteStream* second);
    ~TeeWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    bool Close(int32_t reason) override;

    WriteStream* Second() const { return m_second; }
    WriteStatus SecondStatus() const { return m_secondStatus; }
    int32_t SecondTook() const { return m_secondTook; }

private:
    WriteStatus Both(const char* data, int32_t length, bool final, bool batch, int32_t* written);

    WriteStream* m_second;  // owned
    // Both sets this and m_secondTook only when it calls the second stream. After a write that it
    // did not forward, they still describe an earlier one.
    WriteStatus m_secondStatus = WS_ACCEPTED;
    int32_t m_secondTook = 0;
};
