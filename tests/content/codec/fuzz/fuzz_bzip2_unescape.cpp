// libFuzzer target: a binary mail part's incoming path (unescape, then bunzip2) on arbitrary
// input in pieces, and the whole outgoing and incoming path on arbitrary parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/codec/codec_test_util.h"
#include "content/codec/Bzip2Streams.h"
#include "content/codec/LineFeedEscapeStreams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 32;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    SharedHeap shared;
    {
        auto* plain = new RecordingStream;
        LFUnescapeWriteStream in(new BUnzip2WriteStream(plain), LFEscapeParams::Mail());
        WriteInPieces(&in, body, piece);
    }
    {
        std::string escaped;
        {
            auto* out = new RecordingStream;
            BZip2WriteStream bz(new LFEscapeWriteStream(out, LFEscapeParams::Mail()), 1);
            if (WriteInPieces(&bz, body, piece).back() != WS_COMPLETE) abort();
            escaped = out->bytes;
        }
        if (escaped.find('\n') != std::string::npos) abort();
        auto* plain = new RecordingStream;
        LFUnescapeWriteStream in(new BUnzip2WriteStream(plain), LFEscapeParams::Mail());
        WriteInPieces(&in, escaped, piece);
        if (plain->bytes != body) abort();
    }
    return 0;
}
