// Binary mail parts travel bzip2-compressed: BZip2WriteStream compresses a part,
// BUnzip2WriteStream restores one. Both allocate through the shared TransientHeap.
#pragma once

#include <cstdint>

#include <bzlib.h>

#include "common/core/Stream.h"

class BZip2WriteStream : public LayeredWriteStream {
public:
    // Block size in units of 100000 bytes; the SMTP message stream passes 1.
    BZip2WriteStream(WriteStream* next, int32_t blockSize100k);
    ~BZip2WriteStream() override;

    // The first final write finishes the bzip2 stream.
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

private:
    bool m_initialised = false;
    bz_stream m_bz = {};
};

class BUnzip2WriteStream : public LayeredWriteStream {
public:
    explicit BUnzip2WriteStream(WriteStream* next);
    ~BUnzip2WriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

private:
    bool m_initialised = false;
    bool m_ended = false;   // the bzip2 stream's end was decoded
    bool m_failed = false;  // libbzip2 reported an error: its state may not be used again
    bz_stream m_bz = {};
};
