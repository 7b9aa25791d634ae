// libFuzzer target: hostile messages through the mail message streams, whole and
// in fuzzer-chosen pieces. How a message is cut into reads must not change what a
// stream makes of it; the base stream passes every byte it takes unchanged; what
// the SMTP stream sends restores to exactly what it took; the POP3 stream decodes
// hostile binary parts without harm.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MailTestSupport.h"
#include "common/core/TransientMemory.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/mail/MailCodecStreams.h"

namespace {

void Fail(int line) {
    std::fprintf(stderr, "mail_stream_fuzz: check at line %d failed\n", line);
    std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))

struct Outcome {
    mailtest::PumpResult pump;
    std::string out;
};

Outcome Run(int mode, const std::string& data, const std::vector<size_t>& cuts) {
    auto* sink = new mailtest::Sink;
    Outcome o;
    if (mode == 0) {
        MailMessageWriteStream stream(sink);  // owns the sink
        o.pump = mailtest::Pump(&stream, data, cuts);
        o.out = sink->bytes;
    } else if (mode == 1) {
        POP3MessageWriteStream stream(sink);
        o.pump = mailtest::Pump(&stream, data, cuts);
        o.out = sink->bytes;
    } else {
        mailtest::CompressorScope scope(new mailtest::PassThroughCompressor, new mailtest::PassThroughCompressor);
        TunnelWriteStreamConfig config{100, false};
        auto* tunnel = new TunnelWriteStream(sink, &config);
        SMTPMessageWriteStream stream(tunnel);
        o.pump = mailtest::Pump(&stream, data, cuts);
        stream.DetachNext();
        o.out = sink->bytes;
        delete tunnel;
    }
    return o;
}

std::string Unescape(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == 'Y' && i + 1 < in.size())
            out += in[++i];
        else
            out += in[i] == 'K' ? '\n' : in[i];
    }
    return out;
}

// What the server makes of the SMTP stream's packets.
std::string Restore(const std::string& tunnelBytes, size_t most) {
    std::string out;
    for (const auto& run : mailtest::Runs(mailtest::ParsePackets(tunnelBytes))) {
        if (run.first != "D") {
            out += run.second;
            continue;
        }
        // Each binary part: escaped bzip2 data, then CR LF.
        size_t at = 0;
        while (at < run.second.size()) {
            size_t lf = run.second.find('\n', at);
            Check(lf != std::string::npos && lf > at && run.second[lf - 1] == '\r');
            std::string packed = Unescape(run.second.substr(at, lf - 1 - at));
            std::string part(most + 1, '\0');
            unsigned n = unsigned(part.size());
            Check(BZ2_bzBuffToBuffDecompress(&part[0], &n, &packed[0], unsigned(packed.size()), 0, 0) == BZ_OK);
            out.append(part.data(), n);
            at = lf + 1;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > 20000) return 0;
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    const int mode = bytes[0] % 3;
    const std::string data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    std::mt19937 rng(uint32_t(bytes[0]) << 8 | bytes[1]);

    const Outcome whole = Run(mode, data, {});
    const Outcome pieces = Run(mode, data, mailtest::RandomCuts(data.size(), 1 + bytes[0] % 64, &rng));
    Check(whole.pump.consumed <= data.size());
    Check(pieces.pump.status == whole.pump.status);
    if (mode == 1 && whole.pump.status == WS_FATAL) return 0;  // a broken part: output up to it may differ
    Check(pieces.pump.consumed == whole.pump.consumed);
    if (mode == 0) {
        Check(whole.out == data.substr(0, whole.pump.consumed));
        Check(pieces.out == whole.out);
    } else if (mode == 1) {
        Check(pieces.out == whole.out);
    } else if (whole.pump.status == WS_COMPLETE || whole.pump.status == WS_MALFORMED) {
        // (A message still open may hold bytes of a binary part inside its bzip2 stream.)
        Check(Restore(whole.out, data.size()) == data.substr(0, whole.pump.consumed));
        Check(Restore(pieces.out, data.size()) == data.substr(0, pieces.pump.consumed));
    }
    return 0;
}
