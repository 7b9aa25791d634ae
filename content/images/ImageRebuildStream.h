// What the JPEG and GIF rebuild streams share: the transient heap they work in
// (the engine's, or a private one when asked or when the engine has none), the
// counter of consumed bytes, no batch writes, output that goes on whatever the
// stream below answers, and failures logged under the stream's own tag.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"
#include "content/images/ImageDecoderParams.h"

class TransientHeap;

class ImageRebuildStream : public LayeredWriteStream {
public:
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}
    // A rebuilt picture is never written in batches.
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override {}

protected:
    ImageRebuildStream(WriteStream* next, const ImageDecoderParams* params, const char* logTag);
    ~ImageRebuildStream() override;

    void Put(const uint8_t* data, int32_t length, bool final = false);
    // Logs why; WS_FATAL.
    WriteStatus LogFailure(const char* why);

    TransientHeap* m_heap = nullptr;
    bool m_ownHeap = false;
    uint32_t* m_counter = nullptr;

private:
    const char* m_logTag;
};
