// Test-only tool: runs our codec streams over files so that tools we did not write
// (the Python reference decoder, Python's zlib, the bzip2 command) can check the output.
//
//   codec_tool native VARIANT CHUNK LIMIT RESET_AFTER_RAW PIECE IN.msgs OUT.msgs
//   codec_tool deflate PIECE IN.msgs OUT.msgs
//   codec_tool bzip2 PIECE IN ESCAPED UNESCAPED
//
// A .msgs file is a sequence of messages, each a 32-bit little-endian length and its bytes.
// PIECE is the size of each write (0: the whole message at once); unconsumed bytes are
// presented again with the next write, as the layers above do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "content/codec/Bzip2Streams.h"
#include "content/codec/DeflateStreams.h"
#include "content/codec/LineFeedEscapeStreams.h"
#include "content/codec/NativeCodecStreams.h"

namespace {

bool ReadFile(const char* path, std::string* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    std::fclose(f);
    return true;
}

bool WriteFile(const char* path, const std::string& data) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bool ReadMessages(const char* path, std::vector<std::string>* out) {
    std::string all;
    if (!ReadFile(path, &all)) return false;
    size_t at = 0;
    while (at + 4 <= all.size()) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(all.data() + at);
        size_t n = size_t(p[0]) | size_t(p[1]) << 8 | size_t(p[2]) << 16 | size_t(p[3]) << 24;
        at += 4;
        if (at + n > all.size()) return false;
        out->push_back(all.substr(at, n));
        at += n;
    }
    return at == all.size();
}

void AppendMessage(std::string* out, const std::string& m) {
    uint32_t n = uint32_t(m.size());
    char len[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    out->append(len, 4);
    *out += m;
}

int Fail(const char* what) {
    std::fprintf(stderr, "codec_tool: %s\n", what);
    return 1;
}

int Native(char** argv) {
    NativeCodecParams p = {1, 0, uint8_t(std::atoi(argv[3])), nullptr, 0,
                           std::atoi(argv[0]), std::atoi(argv[2]), std::atoi(argv[1]), 0, 0x7fffffff};
    size_t piece = size_t(std::atol(argv[4]));
    std::vector<std::string> messages;
    if (!ReadMessages(argv[5], &messages)) return Fail("cannot read the messages");
    auto* out = new RecordingStream;
    NativeCompressWriteStream stream(out, &p);
    std::string result;
    for (auto& m : messages) {
        out->Clear();
        auto st = WriteInPieces(&stream, m, piece);
        if (st.back() != WS_COMPLETE) return Fail("a final write did not complete");
        AppendMessage(&result, out->bytes);
    }
    return WriteFile(argv[6], result) ? 0 : Fail("cannot write the output");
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
    if (argc == 9 && !std::strcmp(argv[1], "native")) return Native(argv + 2);
    if (argc == 5 && !std::strcmp(argv[1], "deflate")) return Deflate(argv + 2);
    if (argc == 6 && !std::strcmp(argv[1], "bzip2")) return Bzip2(argv + 2);
    std::fprintf(stderr, "usage: codec_tool native|deflate|bzip2 ... (see the source)\n");
    return 2;
}
