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
#include "content/codec/msgs_file.h"
#include "content/mail/MailCodecStreams.h"

using namespace mailtest;

namespace {

using msgsfile::AppendMessage;
using msgsfile::ReadFile;
using msgsfile::ReadMessages;
using msgsfile::WriteFile;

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
