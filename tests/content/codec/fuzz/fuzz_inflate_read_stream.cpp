// libFuzzer target: the inflating read stream of the shared channels on arbitrary input read
// in pieces, and a deflate round trip of arbitrary entities through both channel streams.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/codec/codec_test_util.h"
#include "content/codec/DeflateStreams.h"

// Runs the inflating read stream on raw fuzz bytes, then sends the same bytes through compressor
// and decompressor and aborts on any difference. The first input byte sets the piece size, 1 to 64
// (65 gives 2), and the rest is the body. The heap is declared first so that it outlives the
// streams.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t piece = 1 + data[0] % 64;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    SharedHeap shared;
    GZipStreamParams rp = GZipStreamParams::ChannelDecompressor();

    {
        auto* inner = new ScriptedReadStream;
        inner->Push(body);
        inner->perRead = piece;
        GUnzipReadStream r(inner, &rp);
        LinearBuffer out(1016);
        int32_t left = int32_t(body.size());
        while (left > 0) {
            int32_t got = 0;
            // Bad data is a normal end here, and a read without progress would otherwise loop
            // forever.
            if (r.Read(&out, left, &got) == 0 || got <= 0) break;
            left -= got;
        }
    }
    {
        // The input split into two entities.
        size_t cut = body.size() / 2;
        // A body of 5 bytes splits into 2 and 3; a body of 1 byte makes the first entity empty.
        std::string entities[2] = {body.substr(0, cut), body.substr(cut)};
        auto* packed = new RecordingStream;
        GZipStreamParams wp = GZipStreamParams::ChannelCompressor();
        GZipWriteStream w(packed, &wp);
        auto* inner = new ScriptedReadStream;
        inner->perRead = piece;
        GUnzipReadStream r(inner, &rp);
        for (auto& entity : entities) {
            packed->Clear();
            WriteInPieces(&w, entity, size_t(piece));
            inner->Push(packed->bytes);
            LinearBuffer out(1016);
            int32_t left = int32_t(packed->bytes.size());
            while (left > 0) {
                int32_t got = 0;
                // These bytes come from our own compressor, so a failed read is a defect.
                if (r.Read(&out, left, &got) == 0) abort();
                left -= got;
            }
            const char* p;
            int32_t n;
            out.Peek(&p, &n);
            if (std::string(p ? p : "", size_t(n)) != entity) abort();
        }
    }
    return 0;
}
