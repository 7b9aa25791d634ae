/*
 * Pushes a whole body through a write stream in pieces of a chosen size and gathers what comes
 * out. RebuildImage places a GIF or JPEG decoder before a collecting sink, lets FeedStream drive
 * it, and copies the result before deleting the decoder.
 */
#include "tools/images/ImageRebuild.h"

#include "content/images/DecodeGifWriteStream.h"
#include "content/images/DecodeJpegWriteStream.h"

WriteStatus CollectingStream::Write(const char* data, int32_t length, bool final, int32_t* written) {
    ++writes;
    if (final) ++finalWrites;
    if (length > 0) bytes.insert(bytes.end(), data, data + length);
    *written = length;
    return final ? WS_COMPLETE : WS_ACCEPTED;
}

int FeedStream(WriteStream* stream, const std::vector<uint8_t>& body, size_t chunk) {
    const size_t size = body.size();
    if (chunk == 0) chunk = size ? size : 1;
    size_t begin = 0, avail = 0;
    for (;;) {
        // The end advances by one chunk a pass and the start only by what was taken. With 10 bytes
        // in chunks of 4, if the first write takes 3, the next one offers bytes 3 to 7.
        avail = avail + chunk < size ? avail + chunk : size;
        const bool final = avail == size;
        int32_t written = 0;
        // An empty body still gets one write, final, with a null pointer and length 0.
        const char* p = size ? reinterpret_cast<const char*>(body.data()) + begin : nullptr;
        const int status = stream->Write(p, static_cast<int32_t>(avail - begin), final, &written);
        begin += static_cast<size_t>(written);
        if (final) return status;
        if (status != WS_ACCEPTED && status != WS_COMPLETE) {
            // Give the stream its final write so it can report, as a proxy would at the end.
            const int last = stream->Write(p + written, static_cast<int32_t>(size - begin), true, &written);
            // A clean finish must not hide the earlier failure, so that status is returned unless
            // the last write gives its own.
            return last == WS_COMPLETE ? status : last;
        }
    }
}

int RebuildImage(ImageKind kind, const std::vector<uint8_t>& body, size_t chunk, std::vector<uint8_t>* out,
                 bool ownHeap) {
    auto* sink = new CollectingStream;
    const ImageDecoderParams params = {"1", ownHeap ? 1u : 0u, nullptr};
    WriteStream* stream;
    if (kind == ImageKind::kJpeg) stream = new DecodeJpegWriteStream(sink, &params);
    else stream = new DecodeGifWriteStream(sink, &params);
    const int status = FeedStream(stream, body, chunk);
    *out = sink->bytes;
    delete stream;
    return status;
}
