// Header parsing speed on a corpus of 0.3-8 KB request and response headers:
// our HTTPHeaderParser and the whole request/response header streams, against
// Debian's http-parser in the same run; --quick: one short round.
#include <http_parser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/core/TransientMemory.h"
#include "common/http/HTTPHeaderParser.h"
#include "common/http/HTTPHeaderWriteStream.h"
#include "support/BenchCheck.h"
#include "support/BenchOptions.h"
#include "support/StreamDoubles.h"

namespace {

std::string RandomText(std::mt19937& rng, size_t n) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=.;/";
    std::string s;
    // The modulus leaves out the string's terminating zero. The alphabet has no space, colon, CR
    // or LF, so random text cannot split a header line or a request line.
    for (size_t i = 0; i < n; ++i) s += chars[rng() % (sizeof chars - 1)];
    return s;
}

// A header of about `size` bytes: the usual lines, then cookies to fill.
std::string MakeHeader(std::mt19937& rng, size_t size, bool request) {
    std::string h;
    if (request) {
        h = "GET /" + RandomText(rng, 20 + rng() % 60) + " HTTP/1.1\r\nHost: www." + RandomText(rng, 10) + ".example\r\n";
        h += "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)\r\n";
        h += "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
        h += "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n";
        h += "Referer: http://www." + RandomText(rng, 12) + ".example/\r\n";
    } else {
        h = "HTTP/1.1 200 OK\r\nDate: Tue, 11 Jun 2024 10:00:00 GMT\r\nServer: Apache\r\n";
        h += "Content-Type: text/html; charset=UTF-8\r\nContent-Length: " + std::to_string(rng() % 100000) + "\r\n";
        h += "Cache-Control: private, max-age=0\r\nConnection: keep-alive\r\n";
    }
    // The target is approximate. The fixed lines of a request alone take more than 300 bytes, so
    // the smallest sizes get no cookie at all.
    while (h.size() + 4 < size) {
        const size_t room = size - h.size() - 4;
        // Leaves 20 bytes for the field name and line end, and caps a value at 40 to 439 bytes so
        // that big headers get many lines. With 20 or less left the value is one character, which
        // may overshoot: with 5 bytes of room a request still gains an 11-byte line.
        const size_t value = std::min<size_t>(room > 20 ? room - 20 : 1, 40 + rng() % 400);
        h += (request ? "Cookie: " : "Set-Cookie: ") + RandomText(rng, value) + "\r\n";
    }
    return h + "\r\n";
}

struct Result {
    double seconds = 0;
    uint64_t headers = 0, bytes = 0, checksum = 0;
};

// One timed pass of at least `seconds` over the corpus.
template <typename F>
Result Pass(const std::vector<std::string>& corpus, F& parse, double seconds) {
    Result r;
    const auto start = std::chrono::steady_clock::now();
    do {
        for (const std::string& h : corpus) {
            r.checksum += parse(h);
            r.bytes += h.size();
            ++r.headers;
        }
        // The clock is read once per run over the whole corpus, so that its cost hardly counts and
        // every result covers the same mix of headers. The loop may therefore last longer than
        // asked, but never less.
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (r.seconds < seconds);
    return r;
}

double Rate(const Result& r) { return r.bytes / r.seconds; }

int OnCount(http_parser* p, const char*, size_t) {
    // The parser's data pointer has to be set to a uint64_t counter before execution. Returning 0
    // lets http-parser go on; another value would stop it with an error.
    ++*static_cast<uint64_t*>(p->data);
    return 0;
}

// Header lines as our parser's tree holds them.
int HeaderLines(const HTTPHeaderParser& parser) {
    // Walks the top level only, where the request or status line and the end mark are siblings of
    // the header lines and are passed over.
    int lines = 0;
    for (const Production* p = parser.GetFirstProduction(); p; p = parser.GetNextSibling(p))
        lines += p->kind == PK_HEADER_LINE;
    return lines;
}

// Every header of the corpus parsed whole by ours, with as many header lines as
// http-parser finds fields.
void CheckCorpus(const std::vector<std::string>& corpus) {
    int wrong = 0;
    for (const std::string& h : corpus) {
        HTTPHeaderParser parser;
        const ParseStatus status = parser.Parse(reinterpret_cast<const uint8_t*>(h.data()), static_cast<int>(h.size()));
        http_parser_settings fields;
        http_parser_settings_init(&fields);
        // Only field names are counted. The whole header is passed in one buffer, so a name is not
        // reported in pieces and the count equals the number of fields.
        fields.on_header_field = OnCount;
        http_parser theirs;
        uint64_t count = 0;
        // HTTP_BOTH lets the parser tell requests from responses by their first bytes, as the
        // corpus holds both.
        http_parser_init(&theirs, HTTP_BOTH);
        theirs.data = &count;
        http_parser_execute(&theirs, &fields, h.data(), h.size());
        // A header counts as wrong once, however many of the three checks fail: not complete, a
        // length other than the input's, or a different number of lines.
        wrong += status != PS_COMPLETE || parser.GetHeaderLength() != static_cast<int32_t>(h.size()) ||
                 static_cast<uint64_t>(HeaderLines(parser)) != count;
    }
    BenchCheck(wrong == 0, "%d of %zu headers parsed otherwise than http-parser reads them", wrong, corpus.size());
}

// A timed parse that did not do its work ends the run.
[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "http bench: %s\n", what);
    std::exit(1);
}

void Print(const char* name, const Result& r) {
    printf("  %-34s %10.0f headers/s %8.1f MB/s\n", name, r.headers / r.seconds, r.bytes / r.seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = TakeQuickFlag(&argc, argv);
    TransientString::Initialize();
    // The fixed seed gives the same corpus in each run, so that results can be compared between
    // runs.
    std::mt19937 rng(20240611);
    std::vector<std::string> corpus;
    uint64_t total = 0;
    for (int i = 0; i < 2000; ++i) {
        // Gives 300 to 8191. Even indexes below make requests and odd ones responses, so the
        // corpus is split evenly.
        const size_t size = 300 + rng() % (8192 - 300);
        corpus.push_back(MakeHeader(rng, size, i % 2 == 0));
        total += corpus.back().size();
    }
    printf("http: %zu headers of 300-8192 bytes (%.1f MB), half requests, half responses\n", corpus.size(),
           total / 1e6);

    auto ours_f = [](const std::string& h) -> uint64_t {
        // A new parser for each header, as in the other two candidates, so that setting up and
        // freeing are part of the time measured.
        HTTPHeaderParser parser;
        if (parser.Parse(reinterpret_cast<const uint8_t*>(h.data()), static_cast<int>(h.size())) != PS_COMPLETE)
            Die("HTTPHeaderParser did not complete a header");
        return parser.GetProductionCount();
    };

    http_parser_settings settings;
    http_parser_settings_init(&settings);
    // The same counter serves all four callbacks, so the result is the number of callbacks, not of
    // header fields as in CheckCorpus.
    settings.on_header_field = OnCount;
    settings.on_header_value = OnCount;
    settings.on_url = OnCount;
    settings.on_status = OnCount;
    auto theirs_f = [&settings](const std::string& h) -> uint64_t {
        http_parser parser;
        uint64_t count = 0;
        http_parser_init(&parser, HTTP_BOTH);
        parser.data = &count;
        const size_t n = http_parser_execute(&parser, &settings, h.data(), h.size());
        // The responses announce a body that never follows. That is no error for http-parser: it
        // has taken the whole header and merely waits for more.
        if (n != h.size() || HTTP_PARSER_ERRNO(&parser) != HPE_OK) Die("http-parser did not take a header");
        return count;
    };

    auto streams_f = [](const std::string& h) -> uint64_t {
        static const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
        // Both configurations are declared before the streams that get their addresses, so they
        // are destroyed after them.
        RequestHeaderStreamConfig rc{};
        rc.terminatesHeader = 1;
        rc.defaultScheme = "http";
        rc.defaultSchemeLength = 4;
        HeaderStreamConfig sc{};
        sc.terminatesHeader = 1;
        HTTPRequestHeaderWriteStream req(new TerminalWriteStream, &rc);
        HTTPResponseHeaderWriteStream res(new TerminalWriteStream, &sc);
        // The streams are linked both ways before the first write, so that each can reach the
        // other while it handles a header.
        req.SetPeer(&res);
        res.SetPeer(&req);
        int32_t consumed = 0;
        // A response starts with "HTTP/1.1" and a request with "GET", so the first letter is
        // enough.
        if (h[0] == 'H') {
            // A response is preceded by a short request on the peer stream. That work is timed
            // too, but its bytes are not in the rate, which counts only the corpus header. The
            // next write sets consumed anew, so the check at the end concerns the response alone.
            req.Write(request.data(), static_cast<int32_t>(request.size()), false, &consumed);
            if (res.Write(h.data(), static_cast<int32_t>(h.size()), false, &consumed) != WS_COMPLETE)
                Die("the response header stream did not complete a header");
        } else if (req.Write(h.data(), static_cast<int32_t>(h.size()), false, &consumed) != WS_COMPLETE) {
            Die("the request header stream did not complete a header");
        }
        if (consumed != static_cast<int32_t>(h.size())) Die("a header stream did not take its whole header");
        return static_cast<uint64_t>(consumed);
    };
    // Comes before the timing, so that the speeds are measured on headers already compared with
    // http-parser's reading.
    CheckCorpus(corpus);

    // Rounds taken in turn; the best of each stands, so that a busy machine
    // slows every candidate alike and the ratio holds.
    Result ours, theirs, streams;
    const double seconds = quick ? 0.05 : 0.3;
    for (int round = 0; round < (quick ? 1 : 7); ++round) {
        const Result a = Pass(corpus, ours_f, seconds), b = Pass(corpus, theirs_f, seconds),
                     c = Pass(corpus, streams_f, seconds);
        // Round 0 needs its own test: an empty Result has the rate 0/0, which is not a number, and
        // no comparison with that is true, so the first result would never be taken.
        if (round == 0 || Rate(a) > Rate(ours)) ours = a;
        if (round == 0 || Rate(b) > Rate(theirs)) theirs = b;
        if (round == 0 || Rate(c) > Rate(streams)) streams = c;
    }

    Print("HTTPHeaderParser (tokens and tree)", ours);
    Print("http-parser 2.9 (callbacks only)", theirs);
    Print("header write streams (parse+rewrite)", streams);
    // Above 1 our parser handles more bytes per second than http-parser; 2.00 means twice as many.
    printf("  ratio HTTPHeaderParser / http-parser: %.2f (MB/s)\n", Rate(ours) / Rate(theirs));
    printf("  ratio header write streams / http-parser: %.2f (MB/s)\n", Rate(streams) / Rate(theirs));
    return BenchExitCode();
}
