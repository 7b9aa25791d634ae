// The stand-in accelerator server's use of the own compression engine: a helper
// process (native, Linux) that the Python server drives over its stdin and
// stdout. It holds the server's side of the shared channel codecs and codes
// response and request bodies with the parameters the client's streams expect.
//
// Request frame:  u8 op, u32 id, u32 length, length bytes     (integers big-endian)
// Answer frame:   u8 status (0 done, 1 failed), u8 raw (the coder fell back to raw), u32 length, bytes
//
// Ops: 1 channel compressor (data: u32 message limit)   2 channel decompressor (same)
//      3 compress one message with codec id              4 decompress one compressed unit with codec id
//      5 free codec id
//      6 code a body: data = u32 n, n plain bytes of the previous object (primes the model; may be 0),
//        then the body; the answer is the body coded as the client's stored-object and Keep
//        decoders read it
//      7 decode a request body (the client's request-body coding) as one whole entity
//      8 open a body coder with id (data as op 6 without the body): a body coded piece by piece
//      9 code a piece with that id: data = u8 final, then the piece; the answer is what the
//        piece adds to the coded body (free the coder with op 5 once the final piece is done)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "common/core/Buffer.h"
#include "common/core/ByteOrder.h"
#include "common/core/Stream.h"
#include "common/core/TransientMemory.h"
#include "content/codec/NativeCodecStreams.h"
#include "support/StreamDoubles.h"

namespace {

struct Compressor {
    StringWriteStream* sink = nullptr;  // owned by the stream
    std::unique_ptr<NativeCompressWriteStream> stream;
    std::string pending;                // a body coder's input not taken yet
};
struct Decompressor {
    ScriptedReadStream* source = nullptr;  // owned by the stream
    std::unique_ptr<NativeDecompressReadStream> stream;
};

std::map<uint32_t, Compressor> g_compressors;
std::map<uint32_t, Decompressor> g_decompressors;

bool ReadAll(void* to, size_t n) {
    char* p = static_cast<char*>(to);
    while (n > 0) {
        ssize_t r = read(0, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

void WriteAll(const void* from, size_t n) {
    const char* p = static_cast<const char*>(from);
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w <= 0) _exit(1);
        p += w;
        n -= size_t(w);
    }
}

void Answer(bool ok, bool raw, const std::string& bytes) {
    unsigned char head[6] = {uint8_t(ok ? 0 : 1), uint8_t(raw ? 1 : 0), uint8_t(bytes.size() >> 24),
                             uint8_t(bytes.size() >> 16), uint8_t(bytes.size() >> 8), uint8_t(bytes.size())};
    WriteAll(head, sizeof head);
    WriteAll(bytes.data(), bytes.size());
}

std::string Compress(NativeCompressWriteStream* stream, StringWriteStream* sink, const std::string& plain, bool* ok) {
    sink->bytes.clear();
    int32_t written = 0;
    *ok = stream->Write(plain.data(), int32_t(plain.size()), true, &written) != WS_FATAL &&
          written == int32_t(plain.size());
    return sink->bytes;
}

void Handle(uint8_t op, uint32_t id, const std::string& data) {
    switch (op) {
    case 1: {
        NativeCodecParams p = NativeCodecParams::ChannelCompressor(int32_t(GetU32BE(reinterpret_cast<const uint8_t*>(data.data()))));
        Compressor& c = g_compressors[id];
        c.sink = new StringWriteStream;
        c.stream.reset(new NativeCompressWriteStream(c.sink, &p));
        Answer(true, false, "");
        return;
    }
    case 2: {
        NativeCodecParams p = NativeCodecParams::ChannelDecompressor(int32_t(GetU32BE(reinterpret_cast<const uint8_t*>(data.data()))));
        Decompressor& d = g_decompressors[id];
        d.source = new ScriptedReadStream;
        d.stream.reset(new NativeDecompressReadStream(d.source, &p));
        Answer(true, false, "");
        return;
    }
    case 3: {
        auto it = g_compressors.find(id);
        if (it == g_compressors.end()) return Answer(false, false, "");
        bool ok;
        std::string out = Compress(it->second.stream.get(), it->second.sink, data, &ok);
        return Answer(ok, it->second.stream->IsRaw(), out);
    }
    case 4: {
        auto it = g_decompressors.find(id);
        if (it == g_decompressors.end()) return Answer(false, false, "");
        Decompressor& d = it->second;
        d.source->pieces = {data};
        LinearBuffer out(int32_t(data.size() * 4 + 1024));
        int32_t got = 0;
        int32_t r = d.stream->Read(&out, int32_t(data.size()), &got);
        const char* p;
        int32_t n;
        out.Peek(&p, &n);
        return Answer(r == 1 && got == int32_t(data.size()), d.stream->IsRaw(), std::string(p ? p : "", size_t(n)));
    }
    case 5: {
        auto c = g_compressors.find(id);
        if (c != g_compressors.end()) {
            c->second.stream.reset();  // deletes its sink
            g_compressors.erase(c);
        }
        g_decompressors.erase(id);
        return Answer(true, false, "");
    }
    case 6: {
        if (data.size() < 4) return Answer(false, false, "");
        uint32_t n = GetU32BE(reinterpret_cast<const uint8_t*>(data.data()));
        if (data.size() < 4 + size_t(n)) return Answer(false, false, "");
        NativeCodecParams p = NativeCodecParams::KeepRecompression();
        StringWriteStream* sink = new StringWriteStream;
        NativeCompressWriteStream stream(sink, &p);
        bool ok = true;
        if (n > 0) Compress(&stream, sink, data.substr(4, n), &ok);
        std::string out = ok ? Compress(&stream, sink, data.substr(4 + n), &ok) : std::string();
        return Answer(ok, stream.IsRaw(), out);
    }
    case 8: {
        if (data.size() < 4) return Answer(false, false, "");
        uint32_t n = GetU32BE(reinterpret_cast<const uint8_t*>(data.data()));
        if (data.size() != 4 + size_t(n)) return Answer(false, false, "");
        NativeCodecParams p = NativeCodecParams::KeepRecompression();
        Compressor& c = g_compressors[id];
        c.sink = new StringWriteStream;
        c.stream.reset(new NativeCompressWriteStream(c.sink, &p));
        bool ok = true;
        if (n > 0) Compress(c.stream.get(), c.sink, data.substr(4), &ok);
        return Answer(ok, false, "");
    }
    case 9: {
        auto it = g_compressors.find(id);
        if (it == g_compressors.end() || data.empty()) return Answer(false, false, "");
        // The coder may keep back the end of a piece that is not final: it comes again
        // in front of the next one.
        Compressor& c = it->second;
        const bool final = data[0] != 0;
        c.pending.append(data, 1, std::string::npos);
        c.sink->bytes.clear();
        int32_t written = 0;
        const bool ok = c.stream->Write(c.pending.data(), int32_t(c.pending.size()), final, &written) != WS_FATAL &&
                        written >= 0 && written <= int32_t(c.pending.size()) &&
                        (!final || written == int32_t(c.pending.size()));
        c.pending.erase(0, ok ? size_t(written) : c.pending.size());
        return Answer(ok, c.stream->IsRaw(), c.sink->bytes);
    }
    case 7: {
        NativeCodecParams p = NativeCodecParams::ResponseBody();
        StringWriteStream* sink = new StringWriteStream;
        NativeDecompressWriteStream stream(sink, &p);
        int32_t written = 0;
        WriteStatus s = stream.Write(data.data(), int32_t(data.size()), true, &written);
        return Answer(s != WS_FATAL && written == int32_t(data.size()), stream.IsRaw(), sink->bytes);
    }
    default:
        Answer(false, false, "");
    }
}

}  // namespace

int main() {
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    for (;;) {
        unsigned char head[9];
        if (!ReadAll(head, sizeof head)) break;
        uint32_t id = GetU32BE(head + 1), length = GetU32BE(head + 5);
        std::string data(length, '\0');
        if (length && !ReadAll(&data[0], length)) break;
        Handle(head[0], id, data);
    }
    g_compressors.clear();
    g_decompressors.clear();
    TransientHeap::DestroyInstance();
    TransientString::ReleaseCurrentPage();
    return 0;
}
