// Test-only tool: runs our codec streams over files so that tools we did not write
// (the Python reference decoder, Python's zlib, the bzip2 command) can check the output.
//
//   codec_tool native VARIANT CHUNK LIMIT RESET_AFTER_RAW PIECE IN.msgs OUT.msgs [DICTIONARY]
//   codec_tool unpack VARIANT CHUNK LIMIT RESET_AFTER_RAW PIECE IN.msgs OUT.msgs [DICTIONARY MODE]
//   codec_tool deflate PIECE IN.msgs OUT.msgs
//   codec_tool bzip2 PIECE IN ESCAPED UNESCAPED
//
// native compresses each message with one compressing stream (primed by encoding DICTIONARY when
// given); unpack decompresses each with one decompressing write stream, primed with DICTIONARY in
// MODE 0 (decode it) or 1 (encode it and hand the model over).
// A .msgs file is a sequence of messages, each a 32-bit little-endian length and its bytes.
// PIECE is the size of each write (0: the whole message at once); unconsumed bytes are
// presented again with the next write, as the layers above do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "msgs_file.h"
#include "content/codec/Bzip2Streams.h"
#include "content/codec/DeflateStreams.h"
#include "content/codec/LineFeedEscapeStreams.h"
#include "content/codec/NativeCodecStreams.h"

namespace {

using msgsfile::AppendMessage;
using msgsfile::ReadFile;
using msgsfile::ReadMessages;
using msgsfile::WriteFile;

int Fail(const char* what) {
    std::fprintf(stderr, "codec_tool: %s\n", what);
    return 1;
}

// Codes each message of IN with one stream of the given kind, as native and unpack do.
template <class CodecStream>
int CodeMessages(char** argv, NativeCodecParams p, const char* dictionaryPath, const char* mode) {
    std::string dictionary;
    if (dictionaryPath) {
        if (!ReadFile(dictionaryPath, &dictionary)) return Fail("cannot read the dictionary");
        p.hasDictionary = 1;
        p.dictionary = dictionary.data();
        p.dictionaryLength = int32_t(dictionary.size());
        if (mode) p.w2 = std::atoi(mode);
    }
    size_t piece = size_t(std::atol(argv[4]));
    std::vector<std::string> messages;
    if (!ReadMessages(argv[5], &messages)) return Fail("cannot read the messages");
    auto* out = new RecordingStream;
    CodecStream stream(out, &p);
    std::string result;
    for (auto& m : messages) {
        out->Clear();
        auto st = WriteInPieces(&stream, m, piece);
        if (st.back() != WS_COMPLETE) return Fail("a final write did not complete");
        AppendMessage(&result, out->bytes);
    }
    return WriteFile(argv[6], result) ? 0 : Fail("cannot write the output");
}

int Native(char** argv, const char* dictionaryPath) {
    const NativeCodecParams p = {1, 0, uint8_t(std::atoi(argv[3])), nullptr, 0,
                                 std::atoi(argv[0]), std::atoi(argv[2]), std::atoi(argv[1]), 0, 0x7fffffff};
    return CodeMessages<NativeCompressWriteStream>(argv, p, dictionaryPath, nullptr);
}

int Unpack(char** argv, const char* dictionaryPath, const char* mode) {
    const NativeCodecParams p = {1, 0, uint8_t(std::atoi(argv[3])), nullptr, 0,
                                 std::atoi(argv[0]), 0, std::atoi(argv[2]), std::atoi(argv[1]), 0};
    return CodeMessages<NativeDecompressWriteStream>(argv, p, dictionaryPath, mode);
}

int Deflate(char** argv) {
    size_t piece = size_t(std::atol(argv[0]));
    std::vector<std::string> messages;
    if (!ReadMessages(argv[1], &messages)) return Fail("cannot read the messages");
    auto* out = new RecordingStream;
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    GZipWriteStream stream(out, &p);
    std::string result;
    for (auto& m : messages) {
        out->Clear();
        auto st = WriteInPieces(&stream, m, piece);
        if (st.back() != WS_COMPLETE) return Fail("a final write did not complete");
        AppendMessage(&result, out->bytes);
    }
    return WriteFile(argv[2], result) ? 0 : Fail("cannot write the output");
}

int Bzip2(char** argv) {
    size_t piece = size_t(std::atol(argv[0]));
    std::string part, escapedBytes;
    if (!ReadFile(argv[1], &part)) return Fail("cannot read the part");
    {
        auto* escaped = new RecordingStream;
        BZip2WriteStream bz(new LFEscapeWriteStream(escaped, LFEscapeParams::Mail()), 1);
        auto st = WriteInPieces(&bz, part, piece);
        if (st.back() != WS_COMPLETE) return Fail("the final write did not complete");
        escapedBytes = escaped->bytes;
    }
    auto* unescaped = new RecordingStream;
    LFUnescapeWriteStream un(unescaped, LFEscapeParams::Mail());
    WriteInPieces(&un, escapedBytes, piece);
    if (!WriteFile(argv[2], escapedBytes) || !WriteFile(argv[3], unescaped->bytes)) return Fail("cannot write");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SharedHeap shared;
    if ((argc == 9 || argc == 10) && !std::strcmp(argv[1], "native")) return Native(argv + 2, argc == 10 ? argv[9] : nullptr);
    if ((argc == 9 || argc == 11) && !std::strcmp(argv[1], "unpack"))
        return Unpack(argv + 2, argc == 11 ? argv[9] : nullptr, argc == 11 ? argv[10] : nullptr);
    if (argc == 5 && !std::strcmp(argv[1], "deflate")) return Deflate(argv + 2);
    if (argc == 6 && !std::strcmp(argv[1], "bzip2")) return Bzip2(argv + 2);
    std::fprintf(stderr, "usage: codec_tool native|deflate|bzip2 ... (see the source)\n");
    return 2;
}
