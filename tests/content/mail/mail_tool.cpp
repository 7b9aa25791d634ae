// Test-only tool: runs the mail message streams over files so that Python's zlib
// and bz2 (and the stand-in server's own mail codec) can check them.
//
//   mail_tool smtp SEED IN.msgs OUT.tunnel   messages -> the channel's tunnel bytes
//   mail_tool pop3 SEED IN.msgs OUT.msgs     what the server sends -> what the client gets
//   mail_tool corpus OUT.msgs                the unit tests' corpus (followable ones)
//
// A .msgs file is a sequence of messages, each a 32-bit little-endian length and
// its bytes; every message ends with its terminator line. SEED picks random read
// pieces (0: each message in one piece). The SMTP side compresses channels B and C
// with the deflate channel compressors, which live across all messages.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "common/core/TransientMemory.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/codec/DeflateStreams.h"
#include "content/mail/MailCodecStreams.h"

using namespace mailtest;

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
        const auto* p = reinterpret_cast<const unsigned char*>(all.data() + at);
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
    out->append(m);
}

std::vector<size_t> Cuts(size_t length, std::mt19937* rng, uint32_t seed) {
    if (seed == 0) return {};
    return RandomCuts(length, 1 + (*rng)() % 8192, rng);
}

int Smtp(uint32_t seed, const std::vector<std::string>& messages, const char* outPath) {
    GZipStreamParams params = GZipStreamParams::ChannelCompressor();
    CompressorScope scope(new GZipWriteStream(nullptr, &params), new GZipWriteStream(nullptr, &params));
    std::mt19937 rng(seed);
    auto* sink = new Sink;
    TunnelWriteStreamConfig config{100, false};
    auto* tunnel = new TunnelWriteStream(sink, &config);
    for (size_t i = 0; i < messages.size(); ++i) {
        SMTPMessageWriteStream stream(tunnel);
        PumpResult r = Pump(&stream, messages[i], Cuts(messages[i].size(), &rng, seed));
        stream.DetachNext();  // the channel's writer outlives each message
        if (r.status != WS_COMPLETE || r.consumed != messages[i].size()) {
            std::fprintf(stderr, "message %zu: status %d, %zu of %zu bytes\n", i, r.status, r.consumed,
                         messages[i].size());
            delete tunnel;
            return 1;
        }
    }
    const std::string bytes = sink->bytes;
    delete tunnel;
    return WriteFile(outPath, bytes) ? 0 : 1;
}

int Pop3(uint32_t seed, const std::vector<std::string>& messages, const char* outPath) {
    std::mt19937 rng(seed);
    std::string out;
    for (size_t i = 0; i < messages.size(); ++i) {
        auto* sink = new Sink;
        POP3MessageWriteStream stream(sink);
        PumpResult r = Pump(&stream, messages[i], Cuts(messages[i].size(), &rng, seed));
        if (r.status != WS_COMPLETE || r.consumed != messages[i].size()) {
            std::fprintf(stderr, "message %zu: status %d, %zu of %zu bytes\n", i, r.status, r.consumed,
                         messages[i].size());
            return 1;
        }
        AppendMessage(&out, sink->bytes);
    }
    return WriteFile(outPath, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "corpus" && argc == 3) {
        std::string out;
        for (const CorpusMessage& m : Corpus())
            if (m.followable) AppendMessage(&out, m.text + ".\r\n");
        return WriteFile(argv[2], out) ? 0 : 1;
    }
    if ((mode == "smtp" || mode == "pop3") && argc == 5) {
        std::vector<std::string> messages;
        if (!ReadMessages(argv[3], &messages)) {
            std::fprintf(stderr, "cannot read %s\n", argv[3]);
            return 2;
        }
        const uint32_t seed = uint32_t(std::strtoul(argv[2], nullptr, 10));
        return mode == "smtp" ? Smtp(seed, messages, argv[4]) : Pop3(seed, messages, argv[4]);
    }
    std::fprintf(stderr, "usage: mail_tool smtp|pop3 SEED IN OUT | mail_tool corpus OUT\n");
    return 2;
}
