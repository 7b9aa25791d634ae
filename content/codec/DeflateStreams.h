// Deflate in the zlib format for the shared channels, when the server asks for it:
// one deflate stream per channel for its whole life, each entity ended by a flush
// point so later entities keep the shared history. Plus one-shot calls for the
// tunnel's URL packets.
#pragma once

#include <cstdint>

#include <zlib.h>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

struct GZipStreamParams {
    int32_t level;          // writer only
    uint8_t useSharedHeap;  // zlib allocates through the shared TransientHeap
    uint8_t syncFlush;      // writer only: sync flush, else full flush, at the end of an entity

    // What the channel set-up passes.
    static GZipStreamParams ChannelCompressor() { return {9, 0, 1}; }
    static GZipStreamParams ChannelDecompressor() { return {0, 0, 0}; }
};

class GZipWriteStream : public LayeredWriteStream {
public:
    GZipWriteStream(WriteStream* next, const GZipStreamParams* params);
    ~GZipWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}

private:
    bool m_initialised = false;
    bool m_syncFlush = true;
    z_stream m_zs = {};
};

class GUnzipReadStream : public LayeredReadStream {
public:
    GUnzipReadStream(ReadStream* inner, const GZipStreamParams* params);
    ~GUnzipReadStream() override;

    // One read appends at most about this much: the input that would inflate to more
    // stays staged and goes first at the next read. It is above what one step of the
    // tunnel read stream (4096 bytes in) can make, so there it never holds output back.
    static constexpr int64_t kMaximumOutputPerRead = 8 << 20;

    // Reads up to max compressed bytes (got counts them) and appends what they inflate to.
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override;

private:
    bool m_initialised = false;
    z_stream m_zs = {};
    LinearBuffer m_staging{32768};
};

// zlib's result as the tunnel handler sees it: 0 ok, -1 memory, -2 data, -3 buffer, -99 other.
int MapZlibError(int zlibResult);
// One-shot compress (default level) and uncompress. destinationLength gives the capacity and
// receives the length written; a null destination or source gives -1.
int ZlibCompressBuffer(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                       uint32_t sourceLength);
int ZlibUncompressBuffer(uint8_t* destination, uint32_t* destinationLength, const uint8_t* source,
                         uint32_t sourceLength);
