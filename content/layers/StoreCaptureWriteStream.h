// Collects a response body and files it in the object store when the body ends,
// keyed by the request's absolute URL. A body that reaches the capture limit, or
// whose watched codec fell back to raw coding, is not stored.
#pragma once

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class ChecksumWriteStream;
class NativeCompressWriteStream;
class NativeDecompressWriteStream;
class ObjectStore;

class StoreCaptureWriteStream : public WriteStream {
public:
    static constexpr int32_t kCaptureLimit = 512000;

    explicit StoreCaptureWriteStream(ObjectStore* store);
    ~StoreCaptureWriteStream() override;

    void SetKey(const char* key, int32_t length);
    // Gives the stored object's length and CRC-32.
    void SetChecksumSource(ChecksumWriteStream* checksum) { m_checksum = checksum; }
    // The codec that must not have fallen back to raw coding when the body ends: the
    // decompressor when one is set, else the compressor.
    void SetWatchedDecompressor(NativeDecompressWriteStream* decompressor) { m_decompressor = decompressor; }
    void SetWatchedCompressor(NativeCompressWriteStream* compressor) { m_compressor = compressor; }
    virtual void ResetCapture();

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWrite(const char*, int32_t, bool, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char*, int32_t, int32_t, bool, int32_t* written) override;
    int32_t GetOffset() override { return 0; }
    int32_t Flush() override { return 0; }
    bool Close(int32_t reason) override;
    bool IsOpen() override { return !m_closed; }
    bool IsClosing() override { return false; }
    bool IsEmpty() override { return m_buffer.GetLength() == 0; }
    int32_t GetBufferedLength() override { return m_buffer.GetLength(); }
    void StartBatchWrites() override { m_batchOpen = true; }
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t) override {}
    void ResetByteCount() override {}
    void PushMark() override {}
    void PopMark() override {}
    void truncate(int32_t n) override;

    bool IsWithinLimit() const { return m_withinLimit; }

private:
    void Collect(const char* data, int32_t length);
    void Store();

    ObjectStore* m_store;
    ChecksumWriteStream* m_checksum = nullptr;
    NativeDecompressWriteStream* m_decompressor = nullptr;
    NativeCompressWriteStream* m_compressor = nullptr;
    char* m_key = nullptr;  // TransientString
    LinearBuffer m_buffer;
    bool m_finalSeen = false;
    bool m_closed = false;
    bool m_batchOpen = false;
    bool m_withinLimit = true;
    uint32_t m_stamp = 0;
};
