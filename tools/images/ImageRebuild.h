// Runs bodies through the client's rebuild streams (for tests, tools and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/core/Stream.h"
#include "support/StreamDoubles.h"

// A terminal stream that keeps what it is given.
class CollectingStream : public TerminalWriteStream {
public:
    std::vector<uint8_t> bytes;
    int writes = 0;
    int finalWrites = 0;
    bool open = true;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char*, int32_t, int32_t, bool, int32_t* w) override {
        *w = 0;
        return WS_FATAL;
    }
    int32_t GetOffset() override { return static_cast<int32_t>(bytes.size()); }
    bool Close(int32_t) override { return !(open = false); }
    bool IsOpen() override { return open; }
};

enum class ImageKind { kJpeg, kGif };

// Presents the body in pieces of `chunk` bytes (0: whole), re-presenting what a
// write did not take, the last piece with the final flag. Returns the final
// write's status; the rebuilt file is in *out.
int RebuildImage(ImageKind kind, const std::vector<uint8_t>& body, size_t chunk, std::vector<uint8_t>* out,
                 bool ownHeap = false);

// The same over any stream: returns the final status.
int FeedStream(WriteStream* stream, const std::vector<uint8_t>& body, size_t chunk);
