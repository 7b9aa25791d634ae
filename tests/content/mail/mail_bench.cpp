// Benchmark of the mail message streams (scripts/bench mail): a 20 MB multipart
// message fed in 512-byte and 64 KB pieces through a pass-through layer (the
// baseline), the scanner alone, the SMTP stream (toward the tunnel, bzip2 for the
// binary parts) and the POP3 stream (restoring them). Prints one "ROW" line per
// run; with a folder argument it also writes the binary parts' bodies there, so
// that the script can time `bzip2 -1` on the same bytes. Every stream must take the
// whole message and find its end; what the SMTP and POP3 streams made of it is then
// checked once more, untimed, against bzip2's and zlib's own decoders.
//
//   mail_bench [PARTS_FILE]
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "common/core/TransientMemory.h"
#include "common/tunnel/TunnelWriteStream.h"
#include "content/codec/Bzip2Streams.h"
#include "content/codec/DeflateStreams.h"
#include "content/codec/LineFeedEscapeStreams.h"
#include "content/mail/MailCodecStreams.h"
#include "support/BenchCheck.h"
#include "support/BenchOptions.h"

using namespace mailtest;

namespace {

// Keeps only what the tunnel writer may still patch: emptied between writes.
class NullSink : public Sink {
public:
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        if (length > 0) bytes.append(data, size_t(length));
        *written = length;
        return final ? WS_COMPLETE : WS_ACCEPTED;
    }
    size_t total = 0;
    void Drop() {
        total += bytes.size();
        bytes.clear();
    }
};

class PassThrough : public LayeredWriteStream {
public:
    explicit PassThrough(WriteStream* next) : LayeredWriteStream(next) {}
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        return m_next->Write(data, length, final, written);
    }
};

std::string Base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    size_t col = 0;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += a[v >> 18];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
        if ((col += 4) == 76) {
            out += "\r\n";
            col = 0;
        }
    }
    return out + "\r\n";
}

// Text of words, and binary data that compresses somewhat (as images and documents do).
std::string Words(size_t n, std::mt19937* rng) {
    static const char* w[] = {"the", "mail", "message", "accelerator", "of", "and", "line", "server", "a",
                              "client", "part", "boundary", "text", "is", "to", "with", "dial-up", "tunnel"};
    std::string out;
    size_t col = 0;
    while (out.size() < n) {
        const char* word = w[(*rng)() % (sizeof w / sizeof *w)];
        out += word;
        col += std::strlen(word) + 1;
        if (col > 70) {
            out += "\r\n";
            col = 0;
        } else {
            out += ' ';
        }
    }
    return out + "\r\n";
}

std::string Binary(size_t n, std::mt19937* rng) {
    std::string out(n, '\0');
    uint8_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t r = (*rng)();
        last = (r & 3) ? uint8_t(last + (r >> 28)) : uint8_t(r >> 8);
        out[i] = char(last);
    }
    return out;
}

struct Message {
    std::string text;
    std::vector<std::string> binaryBodies;  // each with the CR LF before its boundary
};

Message MakeMessage(size_t size) {
    std::mt19937 rng(42);
    Message m;
    m.text = Crlf("From: bench@example.com\nSubject: twenty megabytes\nMIME-Version: 1.0\n"
                  "Content-Type: multipart/mixed; boundary=\"=_bench_boundary\"\n\nThis is a MIME message.\n");
    // Parts of the 20 MB message's sizes, scaled with the message.
    const size_t textPart = size_t(2400000ull * size / (20u << 20));
    const size_t binaryPart = size_t(900000ull * size / (20u << 20));
    for (int i = 0; m.text.size() < size; ++i) {
        if (i % 3 == 0) {
            m.text += Crlf("--=_bench_boundary\nContent-Type: text/plain; charset=us-ascii\n\n");
            m.text += Words(textPart, &rng);
        } else {
            m.text += Crlf("--=_bench_boundary\nContent-Type: image/jpeg\nContent-Transfer-Encoding: base64\n\n");
            std::string body = Base64(Binary(binaryPart, &rng)) + "\r\n";
            m.binaryBodies.push_back(body);
            m.text += body.substr(0, body.size() - 2);
            m.text += "\r\n";
        }
    }
    m.text += Crlf("--=_bench_boundary--\n.\n");
    return m;
}

struct Fed {
    double seconds;
    size_t consumed;  // input bytes the stream took
    int status;       // its first answer other than accepted; -1 when none came
};

// Feeds the input in pieces as the proxy does, emptying the sink after every write.
Fed Feed(WriteStream* top, NullSink* sink, const std::string& input, size_t piece) {
    auto t0 = std::chrono::steady_clock::now();
    size_t consumed = 0, available = 0;
    int status = -1;
    while (status == -1 && consumed < input.size()) {
        available = std::min(input.size(), available + piece);
        for (;;) {
            int32_t written = 0;
            WriteStatus s = top->Write(input.data() + consumed, int32_t(available - consumed), false, &written);
            consumed += size_t(written);
            sink->Drop();
            if (s != WS_ACCEPTED) {
                status = s;
                break;
            }
            if (written == 0 || consumed == available) break;
        }
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), consumed, status};
}

// One timed run: the stream took the whole input and found the message's end where it
// should (the pass-through baseline has none to find) and, where the output's size is
// known, gave that much.
void Row(const char* name, size_t piece, const std::string& input, const Fed& fed, int expected, const NullSink& sink,
         size_t output = 0) {
    BenchCheck(fed.consumed == input.size() && fed.status == expected,
               "%s in %zu-byte pieces: took %zu of %zu bytes and answered %d (expected %d)", name, piece, fed.consumed,
               input.size(), fed.status, expected);
    BenchCheck(!output || sink.total == output, "%s in %zu-byte pieces: gave %zu bytes of %zu", name, piece,
               sink.total, output);
    std::printf("ROW %s %zu %zu %.6f\n", name, piece, input.size(), fed.seconds);
}

// The message as the server sends it toward the POP3 stream.
std::string ServerWire(const Message& m) {
    std::string wire;
    size_t at = 0;
    for (const std::string& body : m.binaryBodies) {
        size_t i = m.text.find(body, at);
        wire.append(m.text, at, i - at);
        auto* sink = new Sink;
        auto* escape = new LFEscapeWriteStream(sink, LFEscapeParams::Mail());
        BZip2WriteStream bz(escape, 1);
        int32_t w;
        bz.Write(body.data(), int32_t(body.size()), true, &w);
        wire += sink->bytes + "\r\n";
        at = i + body.size();
    }
    wire.append(m.text, at, std::string::npos);
    return wire;
}

// Inflates one channel's deflate stream a run at a time, each run ending at a flush point.
class Inflater {
public:
    Inflater() { m_ok = inflateInit(&m_z) == Z_OK; }
    ~Inflater() { inflateEnd(&m_z); }
    std::string Run(const std::string& in) {
        std::string out;
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        m_z.avail_in = uInt(in.size());
        while (m_ok) {
            char chunk[65536];
            m_z.next_out = reinterpret_cast<Bytef*>(chunk);
            m_z.avail_out = sizeof chunk;
            const int r = inflate(&m_z, Z_SYNC_FLUSH);
            out.append(chunk, sizeof chunk - m_z.avail_out);
            m_ok = r == Z_OK || r == Z_BUF_ERROR || r == Z_STREAM_END;
            if (r != Z_OK || (m_z.avail_in == 0 && m_z.avail_out != 0)) break;
        }
        return m_ok ? out : "<inflate failed>";
    }

private:
    z_stream m_z = {};
    bool m_ok;
};

// The message as the server rebuilds it from the SMTP stream's packets: channel text
// as it is (inflated first when the channels deflate), each binary part escaped bzip2
// data ended by CR LF.
std::string Restore(const std::string& tunnel, bool deflated) {
    std::map<std::string, Inflater> channels;
    std::string out;
    for (const auto& run : Runs(ParsePackets(tunnel))) {
        if (run.first != "D") {
            out += deflated ? channels[run.first].Run(run.second) : run.second;
            continue;
        }
        for (size_t at = 0, lf; at < run.second.size(); at = lf + 1) {
            lf = run.second.find('\n', at);
            if (lf == std::string::npos || lf == at || run.second[lf - 1] != '\r') return "<no CR LF after a part>";
            out += Bunzip2(Unescape(run.second.substr(at, lf - 1 - at)));
        }
    }
    return out;
}

// The SMTP stream run again, untimed, with its tunnel output kept.
std::string SendSMTP(const std::string& message, bool deflated) {
    GZipStreamParams p = GZipStreamParams::ChannelCompressor();
    auto compressor = [&]() -> LayeredWriteStream* {
        if (deflated) return new GZipWriteStream(nullptr, &p);
        return new PassThroughCompressor;
    };
    CompressorScope scope(compressor(), compressor());
    auto* sink = new Sink;
    TunnelWriteStreamConfig config{100, false};
    SMTPMessageWriteStream s(new TunnelWriteStream(sink, &config));
    const PumpResult r = Pump(&s, message, EvenCuts(message.size(), 65536));
    BenchCheck(r.status == WS_COMPLETE && r.consumed == message.size(),
               "smtp (checked): answered %d after %zu of %zu bytes", r.status, r.consumed, message.size());
    return sink->bytes;
}

// What the SMTP streams sent and what the POP3 stream restored, against the message.
void CheckOutputs(const Message& m, const std::string& wire) {
    for (bool deflated : {false, true}) {
        const std::string back = Restore(SendSMTP(m.text, deflated), deflated);
        BenchCheck(back == m.text, "%s (checked): the server would rebuild %zu bytes of the %zu-byte message%s",
                   deflated ? "smtp-deflate-channels" : "smtp", back.size(), m.text.size(),
                   back.size() == m.text.size() ? ", other bytes" : "");
    }
    auto* sink = new Sink;
    POP3MessageWriteStream pop3(sink);
    const PumpResult r = Pump(&pop3, wire, EvenCuts(wire.size(), 65536));
    const bool same = sink->bytes == m.text;
    BenchCheck(r.status == WS_COMPLETE && same,
               "pop3 (checked): answered %d, restored %zu bytes of the %zu-byte message%s", r.status,
               sink->bytes.size(), m.text.size(), !same && sink->bytes.size() == m.text.size() ? ", other bytes" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = TakeQuickFlag(&argc, argv);  // a 1 MB message
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    const Message m = MakeMessage(quick ? 1u << 20 : 20u << 20);
    size_t binaryBytes = 0;
    for (const std::string& b : m.binaryBodies) binaryBytes += b.size();
    std::printf("MESSAGE %zu %zu %zu\n", m.text.size(), m.binaryBodies.size(), binaryBytes);
    if (argc > 1) {
        FILE* f = std::fopen(argv[1], "wb");
        for (const std::string& b : m.binaryBodies) std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    const std::string wire = ServerWire(m);

    // The baseline never finds the message's end; the streams must.
    for (size_t piece : {size_t(512), size_t(65536)}) {
        {
            auto* sink = new NullSink;
            PassThrough s(sink);
            const Fed fed = Feed(&s, sink, m.text, piece);
            Row("pass-through", piece, m.text, fed, -1, *sink, m.text.size());
        }
        {
            auto* sink = new NullSink;
            MailMessageWriteStream s(sink);
            const Fed fed = Feed(&s, sink, m.text, piece);
            Row("scanner", piece, m.text, fed, WS_COMPLETE, *sink, m.text.size());
        }
        {
            CompressorScope scope(new PassThroughCompressor, new PassThroughCompressor);
            auto* sink = new NullSink;
            TunnelWriteStreamConfig config{100, false};
            SMTPMessageWriteStream s(new TunnelWriteStream(sink, &config));
            const Fed fed = Feed(&s, sink, m.text, piece);
            Row("smtp", piece, m.text, fed, WS_COMPLETE, *sink);
        }
        {
            GZipStreamParams p = GZipStreamParams::ChannelCompressor();
            CompressorScope scope(new GZipWriteStream(nullptr, &p), new GZipWriteStream(nullptr, &p));
            auto* sink = new NullSink;
            TunnelWriteStreamConfig config{100, false};
            SMTPMessageWriteStream s(new TunnelWriteStream(sink, &config));
            const Fed fed = Feed(&s, sink, m.text, piece);
            Row("smtp-deflate-channels", piece, m.text, fed, WS_COMPLETE, *sink);
        }
        {
            auto* sink = new NullSink;
            POP3MessageWriteStream s(sink);
            const Fed fed = Feed(&s, sink, wire, piece);
            Row("pop3", piece, wire, fed, WS_COMPLETE, *sink, m.text.size());
        }
    }
    CheckOutputs(m, wire);

    // The bzip2 path alone on the binary parts: compress and escape, one stream per part.
    std::vector<std::string> packed;
    auto t0 = std::chrono::steady_clock::now();
    size_t out = 0;
    int refused = 0;
    for (const std::string& body : m.binaryBodies) {
        auto* sink = new NullSink;
        auto* escape = new LFEscapeWriteStream(sink, LFEscapeParams::Mail());
        BZip2WriteStream bz(escape, 1);
        int32_t w;
        refused += bz.Write(body.data(), int32_t(body.size()), true, &w) != WS_COMPLETE || size_t(w) != body.size();
        out += sink->bytes.size();
        packed.push_back(sink->bytes);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t i = 0; i < packed.size(); ++i)
        BenchCheck(Bunzip2(Unescape(packed[i])) == m.binaryBodies[i], "bzip2 path: part %zu does not unpack to itself",
                   i);
    BenchCheck(refused == 0, "bzip2 path: %d parts not taken whole", refused);
    std::printf("BZIP2 %zu %zu %.6f\n", binaryBytes, out, s);
    return BenchExitCode();
}
