// What the JPEG and GIF rebuild streams share: the transient heap they work in
// (the engine's, or a private one when asked or when the engine has none), the
// counter of consumed bytes, no batch writes, output that goes on whatever the
// stream below answers, failures logged under the stream's own tag, the limits
// on what a picture may claim, and the pacing of their output.
//
// A few coded bytes can stand for a picture of any size, so the output is paced
// by what the browser takes: a rebuilder stops at a block or sub-block boundary
// while the chain below holds kHeldOutputLimit bytes, and goes on when the rest of
// its body is presented again. It always leaves at least one byte of a write
// unreported while it has more to make, so the caller keeps a byte to present
// (and the framing layers above do not take the body for ended); after a final
// write it knows where its body ends, whatever later writes say.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"
#include "content/images/ImageDecoderParams.h"

class ArithmeticDecoder;
class TransientHeap;

// The largest picture a rebuilder makes: what a browser decodes at all (a quarter
// of a gigabyte as 32-bit pixels), per picture and per GIF frame and screen.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 26;
// A GIF's frames: their count, and their pixels together.
constexpr uint32_t kMaxGifFrames = 4096;
constexpr uint64_t kMaxGifTotalPixels = uint64_t(1) << 28;

// The coded data of a picture as the arithmetic decoder takes it from the writes
// presented to a rebuilder (see the pacing note above).
class CodedInput {
public:
    void Reset() { *this = CodedInput(); }
    // Hands the decoder this write's coded bytes: past the byte already taken, and
    // without the last one unless the body ends here.
    void Present(ArithmeticDecoder* decoder, const uint8_t* data, int32_t length, bool final);
    // After the decoding step: the bytes of the presentation to report as taken.
    // unfinished: the picture needs more input or more room below.
    int32_t Taken(const ArithmeticDecoder& decoder, bool unfinished);
    // Bytes the decoder took for the first time in the last step.
    int32_t NewlyTaken(const ArithmeticDecoder& decoder) const;
    // Every byte presented was taken: nothing follows the end of the picture.
    bool AllTaken(const ArithmeticDecoder& decoder) const { return m_skip + NewlyTaken(decoder) == m_presented; }
    // A final write has been seen: the body ends where the caller's bytes say.
    bool BodyEnded() const { return m_ended; }
    // The bytes presented that belonged to the picture (the rest of a write after
    // the body's end is not the rebuilder's).
    int32_t Presented() const { return m_presented; }

private:
    int32_t m_ahead = 0;       // bytes at the front of the next write that the decoder has
    bool m_ended = false;
    int32_t m_left = 0;        // with m_ended: the body's bytes still to be presented
    int32_t m_presented = 0;
    int32_t m_skip = 0;
    int32_t m_fed = 0;
    bool m_finalNow = false;
};

class ImageRebuildStream : public LayeredWriteStream {
public:
    // The chain below may hold this much before a rebuilder waits for the browser.
    static constexpr int32_t kHeldOutputLimit = 65536;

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
    // The browser has not taken enough of what was made: the rebuilder waits.
    bool OutputBacklogged();
    void Count(int32_t bytes);

    TransientHeap* m_heap = nullptr;
    bool m_ownHeap = false;
    uint32_t* m_counter = nullptr;
    CodedInput m_input;

private:
    const char* m_logTag;
};
