// Keeps the pipeline CRC-32 and the count of the bytes the stream below took.
#pragma once

#include "common/core/Stream.h"

class ChecksumWriteStream : public LayeredWriteStream {
public:
    explicit ChecksumWriteStream(WriteStream* next) : LayeredWriteStream(next) {}

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    virtual void ResetChecksum() { m_crc = 0xFFFFFFFFu; }

    uint32_t GetCrc() const { return m_crc; }
    uint32_t GetCount() const { return m_count; }

private:
    WriteStatus Pass(const char* data, int32_t length, bool final, bool batch, int32_t* written);

    uint32_t m_crc = 0xFFFFFFFFu;
    uint32_t m_count = 0;
};
