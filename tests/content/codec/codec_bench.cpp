// Codec benchmark: the native engine in both variants and zlib on files given in a list,
// one entity per file, and on a sequence of request headers through the shared channel's
// codecs. Prints one row per method:  ROW <name> <bytes in> <bytes out> <encode s> <decode s>
// scripts/bench.d/codec gathers the files and adds the command-line compressors.
// --quick: the headers in a few rounds.
// decode LIST ROUNDS: variant 1 decoding alone, the files coded once and decoded ROUNDS times;
// the row's decode time is the fastest round (the machine may be shared), its encode time 0.
// coder ROUNDS: the arithmetic coder alone on adaptive tables of the engine's sizes (two, four,
// sixteen and 256 symbols, in about the proportions a web page codes them); fastest round.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "content/codec/codec_test_util.h"
#include "content/codec/DeflateStreams.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/codec/NativeCoder.h"
#include "content/codec/NativeModel.h"
#include "support/BenchOptions.h"

namespace {

using Clock = std::chrono::steady_clock;
// Seconds since t on the steady clock, which does not jump when the system time is set. The
// benchmarks call it after a stream's block has closed, so building and destroying the stream
// count as part of the work.
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Prints times in seconds to the microsecond. The fields are split by spaces, so a name must not
// contain one.
void Row(const char* name, size_t in, size_t out, double enc, double dec) {
    std::printf("ROW %s %zu %zu %.6f %.6f\n", name, in, out, enc, dec);
}

// Ends the run at the first failure, so a method whose output is wrong gets no row.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "codec_bench: %s\n", what);
    std::exit(1);
}

// One entity per file, each through a fresh per-object stream pair.
void NativeRoundTrip(const char* name, NativeCodecParams enc, NativeCodecParams dec, const std::vector<std::string>& files) {
    // Sizes and times are summed over the files into one row. The recorders are created before the
    // clock starts and the comparison is made after it stops, so neither is timed.
    size_t in = 0, out = 0;
    double encode = 0, decode = 0;
    for (const std::string& f : files) {
        auto* packed = new RecordingStream;
        auto t = Clock::now();
        {
            NativeCompressWriteStream s(packed, &enc);
            if (WriteInPieces(&s, f, 0).back() != WS_COMPLETE) Die("native encode failed");
            // Detaching keeps packed alive past the stream, since its bytes are the decoder's
            // input; it is deleted at the end of the loop.
            s.DetachNext();
        }
        encode += Since(t);
        auto* plain = new RecordingStream;
        t = Clock::now();
        {
            NativeDecompressWriteStream s(plain, &dec);
            if (WriteInPieces(&s, packed->bytes, 0).back() != WS_COMPLETE) Die("native decode failed");
            s.DetachNext();
        }
        decode += Since(t);
        if (plain->bytes != f) Die("native round trip differs");
        in += f.size();
        out += packed->bytes.size();
        delete packed;
        delete plain;
    }
    Row(name, in, out, encode, decode);
}

// Codes the files once, untimed, then times whole passes over them. A pass builds a new decoder
// for each file, so nothing learned from one file helps the next.
void DecodeOnly(NativeCodecParams enc, NativeCodecParams dec, const std::vector<std::string>& files, int rounds) {
    std::vector<std::string> packed;
    size_t in = 0, out = 0;
    for (const std::string& f : files) {
        RecordingStream* r = new RecordingStream;
        {
            NativeCompressWriteStream s(r, &enc);
            if (WriteInPieces(&s, f, 0).back() != WS_COMPLETE) Die("native encode failed");
            s.DetachNext();
        }
        packed.push_back(r->bytes);
        in += f.size();
        out += r->bytes.size();
        delete r;
    }
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        double decode = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            auto* plain = new RecordingStream;
            auto t = Clock::now();
            {
                NativeDecompressWriteStream s(plain, &dec);
                if (WriteInPieces(&s, packed[i], 0).back() != WS_COMPLETE) Die("native decode failed");
                s.DetachNext();
            }
            decode += Since(t);
            if (plain->bytes != files[i]) Die("native round trip differs");
            delete plain;
        }
        // The first round sets the minimum, since the starting 0 would otherwise win every
        // comparison. With no rounds the row shows 0.
        if (round == 0 || decode < best) best = decode;
    }
    Row("native-variant1-decode", in, out, 0, best);
}

// An adaptive table for symbols 1 to n. Both vectors have n + 1 entries: freq[0] is unused and
// stays 0, and cum runs downward to cum[n] = 0, with cum[0] as the total.
struct CoderTable {
    int n;
    std::vector<uint16_t> freq, cum;
};

// The encoder's output callback; owner is the string given to SetOutput.
void PutInto(void* owner, uint8_t byte) { static_cast<std::string*>(owner)->push_back(char(byte)); }

void CoderOnly(int rounds) {
    std::mt19937 rng(7);
    std::vector<CoderTable> tables;
    // Tables are picked evenly below, so the number of entries of a size sets its share: of 19
    // tables, eight have two symbols and one has 256, which makes 8/19 and 1/19 of the symbols.
    for (int n : {2, 2, 2, 2, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 16, 16, 16, 16, 256}) {
        CoderTable t{n, std::vector<uint16_t>(size_t(n) + 1, 1), std::vector<uint16_t>(size_t(n) + 1)};
        t.freq[0] = 0;
        // Summed from the top down, so that cum[s - 1] - cum[s] is the frequency of s. For n = 4
        // with frequencies of 1 this gives cum = 4, 3, 2, 1, 0.
        for (int i = n - 1; i >= 0; --i) t.cum[size_t(i)] = uint16_t(t.cum[size_t(i) + 1] + t.freq[size_t(i) + 1]);
        tables.push_back(t);
    }
    // Skewed symbols, as adaptive tables see them: small ones far more often.
    std::vector<std::pair<int, int>> sent;
    // The symbols are drawn ahead of time so that the random generator is not timed, and the fixed
    // seed gives the same work on each run.
    for (int i = 0; i < 2000000; ++i) {
        const int t = int(rng() % tables.size());
        const int n = tables[size_t(t)].n;
        // The walk stops at a symbol with a chance of one in three: in a 16-symbol table, 1 gets
        // 1/3, 2 gets 2/9, 3 gets 4/27. The bound keeps s within 1 to n.
        int s = 1;
        while (s < n && rng() % 3 != 0) ++s;
        sent.push_back({t, s});
    }
    // Encoding changes the tables, so the untouched copy is kept; a decoding round has to start
    // from the same state as the encoder did.
    std::vector<CoderTable> start = tables;
    std::string packed;
    NativeArithmeticEncoder enc;
    enc.SetOutput(&PutInto, &packed);
    enc.Start();
    for (auto [t, s] : sent) {
        CoderTable& tab = tables[size_t(t)];
        // A symbol is coded with the table as it was before that symbol, and only then is the
        // table updated. The decoder below follows the same order; otherwise the two sets of
        // tables would drift apart.
        enc.Encode(tab.cum.data(), s);
        FrequencyUpdate(tab.freq.data(), tab.cum.data(), tab.n, s);
    }
    // Writes out what the coder still holds; packed is complete only after this.
    enc.FinishMessage();
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        // Restored before the clock starts, so the copying is not timed. The table updates in the
        // loop are, as decoding cannot go on without them.
        tables = start;
        NativeArithmeticDecoder dec;
        dec.SetInput(reinterpret_cast<const uint8_t*>(packed.data()), int32_t(packed.size()), true);
        auto t0 = Clock::now();
        if (dec.Start() != NativeArithmeticDecoder::kDone) Die("coder start failed");
        for (auto [t, s] : sent) {
            CoderTable& tab = tables[size_t(t)];
            int got = 0;
            if (dec.Decode(tab.cum.data(), tab.n, &got) != NativeArithmeticDecoder::kDone || got != s)
                Die("coder round trip differs");
            FrequencyUpdate(tab.freq.data(), tab.cum.data(), tab.n, got);
        }
        const double d = Since(t0);
        if (round == 0 || d < best) best = d;
    }
    // The first size here is the number of symbols, 2000000, not a number of bytes.
    Row("native-coder-decode", sent.size(), packed.size(), 0, best);
}

void Zlib(const std::vector<std::string>& files) {
    size_t in = 0, out = 0;
    double encode = 0, decode = 0;
    std::vector<Bytef> buf, back;
    for (const std::string& f : files) {
        // compressBound is zlib's upper limit for this input size, so the compression cannot run
        // out of room. n goes in as the capacity and comes back as the length used.
        uLongf n = compressBound(uLong(f.size()));
        buf.resize(n);
        auto t = Clock::now();
        if (compress2(buf.data(), &n, U8(f), uLong(f.size()), 9) != Z_OK) Die("zlib compress failed");
        encode += Since(t);
        // The spare byte lets an output that is one byte too long show up as a wrong length in m.
        back.resize(f.size() + 1);
        uLongf m = uLongf(back.size());
        t = Clock::now();
        if (uncompress(back.data(), &m, buf.data(), n) != Z_OK || m != f.size()) Die("zlib uncompress failed");
        decode += Since(t);
        in += f.size();
        out += n;
    }
    Row("zlib-9-in-process", in, out, encode, decode);
}

// Makes a request whose host, path of one to three words, and session value vary while the other
// lines repeat, as in a browser's successive requests. That repetition is what a channel codec can
// exploit. The number i makes every cookie different.
std::string Header(int i, std::mt19937& rng) {
    static const char* hosts[] = {"www.example.org", "news.example.com", "static.example.net", "mail.example.org"};
    static const char* words[] = {"index", "news", "images", "style", "script", "article", "2007", "world", "sport"};
    static const char* ext[] = {".html", ".css", ".js", ".gif", ".jpg", "/"};
    std::string host = hosts[rng() % 4], path;
    for (int k = 1 + int(rng() % 3); k > 0; --k) path += std::string("/") + words[rng() % 9];
    path += ext[rng() % 6];
    char cookie[64];
    std::snprintf(cookie, sizeof cookie, "session=%08x; seen=%d", unsigned(rng()), i);
    return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\nAccept: */*\r\n"
           "Accept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\nReferer: http://" + host +
           "/index.html\r\nCookie: " + cookie + "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
}

// Reads each message back as the tunnel does: one read for the whole compressed unit.
std::string ReadUnit(ReadStream* s, ScriptedReadStream* inner, const std::string& unit) {
    inner->Push(unit);
    LinearBuffer out(1016);
    int32_t got = 0;
    // The count returned by Read is of compressed bytes taken, not of text produced, so it must
    // equal the unit's size: a shorter count would leave bytes behind for the next message.
    if (s->Read(&out, int32_t(unit.size()), &got) != 1 || got != int32_t(unit.size())) Die("channel read failed");
    const char* p;
    int32_t n;
    out.Peek(&p, &n);
    return std::string(p ? p : "", size_t(n));
}

// Sends the same 100 headers through both channel codecs. A round makes one writer and one reader
// and keeps them for all its messages, so later headers are coded with what the earlier ones
// taught, and both ends must see the messages in the same order.
void Headers(int rounds) {
    std::mt19937 rng(1);
    std::vector<std::string> messages;
    for (int i = 0; i < 100; ++i) messages.push_back(Header(i, rng));
    for (int kind = 0; kind < 2; ++kind) {
        size_t in = 0, out = 0;
        double encode = 0, decode = 0;
        for (int round = 0; round < rounds; ++round) {
            auto* packed = new RecordingStream;
            auto* inner = new ScriptedReadStream;
            NativeCodecParams np = NativeCodecParams::ChannelCompressor(kChannelAMessageLimit);
            NativeCodecParams nd = NativeCodecParams::ChannelDecompressor(kChannelAMessageLimit);
            GZipStreamParams gp = GZipStreamParams::ChannelCompressor();
            GZipStreamParams gd = GZipStreamParams::ChannelDecompressor();
            // The casts give the two branches of the conditional a common type.
            WriteStream* w = kind == 0 ? static_cast<WriteStream*>(new NativeCompressWriteStream(packed, &np))
                                       : new GZipWriteStream(packed, &gp);
            ReadStream* r = kind == 0 ? static_cast<ReadStream*>(new NativeDecompressReadStream(inner, &nd))
                                      : new GUnzipReadStream(inner, &gd);
            for (const std::string& m : messages) {
                // Drops the previous message's bytes but not the codec's state, so packed holds
                // just this message's unit for ReadUnit.
                packed->Clear();
                auto t = Clock::now();
                if (WriteInPieces(w, m, 0).back() != WS_COMPLETE) Die("channel write failed");
                encode += Since(t);
                t = Clock::now();
                std::string back = ReadUnit(r, inner, packed->bytes);
                decode += Since(t);
                if (back != m) Die("channel round trip differs");
                in += m.size();
                out += packed->bytes.size();
            }
            // Nothing was detached, so the recorder and the scripted input go with the streams
            // above them.
            delete w;
            delete r;
        }
        // Rounds repeat the same messages on new codecs, so dividing the sums gives the sizes of
        // one round. The times are averages here, not the fastest round.
        Row(kind == 0 ? "headers-native-channel" : "headers-zlib-sync-flush", in / rounds, out / rounds,
            encode / rounds, decode / rounds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes argc by address because the exact argument counts tested below must not include the
    // flag.
    const bool quick = TakeQuickFlag(&argc, argv);
    // Has to come before the first stream is made, and outlives them all as a local of main.
    SharedHeap shared;
    std::vector<std::string> files;
    if (argc >= 3 && (std::string(argv[1]) == "files" || std::string(argv[1]) == "decode")) {
        std::ifstream list(argv[2]);
        for (std::string path; std::getline(list, path);) {
            std::ifstream f(path, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            // A path that cannot be opened also reads as empty and is skipped without a message,
            // so the row covers only files that had content.
            if (!ss.str().empty()) files.push_back(ss.str());
        }
    }
    if (argc == 4 && std::string(argv[1]) == "decode") {
        // The encoder uses the request body's settings and the decoder the response body's; the
        // round trip works only if the two describe the same coding.
        DecodeOnly(NativeCodecParams::RequestBody(), NativeCodecParams::ResponseBody(), files, std::atoi(argv[3]));
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "files") {
        NativeRoundTrip("native-variant1", NativeCodecParams::RequestBody(), NativeCodecParams::ResponseBody(), files);
        NativeCodecParams v0 = {0, 0, 0, nullptr, 0, 0, -1, 128, 0, 0x7fffffff};
        NativeCodecParams v0d = {0, 0, 0, nullptr, 0, 0, 0, -1, 128, 0};
        NativeRoundTrip("native-variant0", v0, v0d, files);
        Zlib(files);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "coder") {
        CoderOnly(std::atoi(argv[2]));
        return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "headers") {
        Headers(quick ? 3 : 50);
        return 0;
    }
    // Reached when the mode or its argument count does not match, for instance decode without
    // ROUNDS. The exit code 2 sets this apart from the 1 of a failed benchmark.
    std::fprintf(stderr, "usage: codec_bench [--quick] files LIST | decode LIST ROUNDS | coder ROUNDS | headers\n");
    return 2;
}
