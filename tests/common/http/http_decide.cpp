// Test tool: our accept/reject decisions on a corpus, for a Python driver that
// compares them with another HTTP implementation.
//
//   http_decide INPUT OUTPUT
//
// INPUT is a sequence of items, each a line "KIND LENGTH [ARG]" followed by
// LENGTH raw bytes and a newline. OUTPUT has one line per item:
//   request|response10|response11|responsehead  ->  "accept TYPE LENGTH BODYSTATUS BODYHEX" | "reject STATE"
//   chunked  ->  "accept BODYHEX REST" | "reject"         (a chunked body alone)
//   produce  ->  "HEX"   (ARG: comma-separated piece sizes, the last write final)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/TransientMemory.h"
#include "common/http/HTTPBodyWriteStreams.h"
#include "common/http/HTTPHeaderWriteStream.h"
#include "support/StreamDoubles.h"

namespace {

// Keeps everything written to it; answers like a connection's send buffer.
class Collector : public StringWriteStream {
public:
    // The base class stores the bytes, but its status is dropped: even a final write is answered
    // with WS_ACCEPTED, so a WS_COMPLETE seen below comes from the stream being exercised.
    WriteStatus Write(const char* d, int32_t n, bool final, int32_t* w) override {
        StringWriteStream::Write(d, n, final, w);
        return WS_ACCEPTED;
    }
    // Overwrites bytes already written, or extends past them. The string grows first because
    // replace() throws when the offset lies past the end: 5 bytes held and n = 4 at offset 3 give
    // 7 bytes, of which 3 to 6 are replaced.
    WriteStatus DirectWriteToOffset(const char* d, int32_t n, int32_t offset, bool, int32_t* w) override {
        if (bytes.size() < size_t(offset + n)) bytes.resize(size_t(offset + n));
        bytes.replace(size_t(offset), size_t(n), d, size_t(n));
        *w = n;
        return WS_ACCEPTED;
    }
    bool IsEmpty() override { return bytes.empty(); }
    int32_t GetBufferedLength() override { return int32_t(bytes.size()); }
};

// An empty string becomes "-" so that the field does not vanish from a line split at blanks. The
// loop reads unsigned bytes, since a negative char would index before the digits.
std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Dechunks a body; "accept HEX REST" or "reject".
std::string Dechunk(const std::string& body, size_t* restOut = nullptr) {
    Collector* sink = new Collector;
    HTTPDechunkWriteStreamConfig config{0};
    HTTPDechunkWriteStream stream(sink, &config);
    int32_t written = 0;
    WriteStatus r = stream.Write(body.data(), int32_t(body.size()), false, &written);
    // WS_ACCEPTED after the whole body means the stream still waits for its end; that is reported
    // as "more", a third answer beside accept and reject.
    if (r != WS_COMPLETE) return r == WS_ACCEPTED ? "more" : "reject";
    if (restOut) *restOut = body.size() - size_t(written);
    return "accept " + Hex(sink->bytes) + " " + std::to_string(body.size() - size_t(written));
}

std::string Message(const std::string& kind, const std::string& data) {
    RequestHeaderStreamConfig requestConfig{};
    requestConfig.terminatesHeader = 1;
    requestConfig.defaultScheme = "http";
    requestConfig.defaultSchemeLength = 4;
    HeaderStreamConfig responseConfig{};
    responseConfig.terminatesHeader = 1;
    HTTPRequestHeaderWriteStream request(new Collector, &requestConfig);
    HTTPResponseHeaderWriteStream response(new Collector, &responseConfig);
    // The pairing lets the response stream take the request's version and method into account when
    // it frames the body.
    request.SetPeer(&response);
    response.SetPeer(&request);
    int32_t consumed = 0;
    HTTPHeaderWriteStream* stream = &request;
    // A response is judged against the request it answers, so one is fed first: its version
    // separates response10 from response11, and HEAD announces a response without a body. A kind
    // not named here is treated like response11.
    if (kind != "request") {
        const std::string first = kind == "response10"   ? "GET / HTTP/1.0\r\nHost: h\r\n\r\n"
                                  : kind == "responsehead" ? "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"
                                                           : "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
        request.Write(first.data(), int32_t(first.size()), false, &consumed);
        stream = &response;
    }
    WriteStatus r = stream->Write(data.data(), int32_t(data.size()), false, &consumed);
    if (r == WS_ACCEPTED) return "more";
    // WS_COMPLETE alone is no acceptance: a response header that cannot be parsed is passed
    // through with that status and HS_PASSED_THROUGH, which counts as a reject here.
    if (r != WS_COMPLETE || stream->GetHeaderState() != HS_NORMAL)
        return "reject " + std::to_string(stream->GetHeaderState());
    const int32_t type = stream->GetReceivedBodyType();
    // The last write has overwritten consumed, so it counts header bytes of data, not of the
    // request fed before.
    const std::string rest = data.substr(size_t(consumed));
    std::string body;
    if (type == BT_CHUNKED) {
        body = Dechunk(rest);
    } else if (type == BT_CONTENT_LENGTH) {
        // With length 5 and "helloXY" behind the header the answer is "accept 68656c6c6f 2"; fewer
        // than 5 bytes give "more".
        body = size_t(stream->GetContentLength()) <= rest.size()
                   ? "accept " + Hex(rest.substr(0, size_t(stream->GetContentLength()))) + " " +
                         std::to_string(rest.size() - size_t(stream->GetContentLength()))
                   : "more";
    } else if (type == BT_UNTIL_CLOSE) {
        body = "accept " + Hex(rest) + " 0";
    } else {
        body = "accept - " + std::to_string(rest.size());
    }
    return "accept " + std::to_string(type) + " " + std::to_string(stream->GetContentLength()) + " " + body;
}

std::string Produce(const std::string& sizes, const std::string& data) {
    Collector* sink = new Collector;
    HTTPChunkWriteStreamConfig config{0};
    HTTPChunkWriteStream stream(sink, &config);
    std::vector<size_t> pieces;
    // "3,4" yields 3, then 4: strtoul stops at the comma and strchr finds it again. An empty ARG
    // yields no piece and so no write.
    for (const char* p = sizes.c_str(); *p;) {
        pieces.push_back(strtoul(p, nullptr, 10));
        p = strchr(p, ',');
        if (!p) break;
        ++p;
    }
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        int32_t written = 0;
        stream.Write(data.data() + at, int32_t(pieces[i]), i + 1 == pieces.size(), &written);
        at += pieces[i];
    }
    return Hex(sink->bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: http_decide INPUT OUTPUT\n");
        return 2;
    }
    TransientString::Initialize();
    FILE* in = fopen(argv[1], "rb");
    FILE* out = fopen(argv[2], "wb");
    if (!in || !out) {
        fprintf(stderr, "http_decide: cannot open the files\n");
        return 2;
    }
    char line[4096];
    while (fgets(line, sizeof line, in)) {
        // The scan widths 63 and 2999 leave room for the terminating NUL. arg stays empty when a
        // line has two fields, which is why two matches are enough.
        char kind[64] = "", arg[3000] = "";
        unsigned long length = 0;
        if (sscanf(line, "%63s %lu %2999s", kind, &length, arg) < 2) break;
        std::string data(length, '\0');
        if (length && fread(&data[0], 1, length, in) != length) break;
        fgetc(in);  // the newline after the bytes
        std::string answer;
        const std::string k = kind;
        if (k == "chunked") answer = Dechunk(data);
        else if (k == "produce") answer = Produce(arg, data);
        else answer = Message(k, data);
        fprintf(out, "%s\n", answer.c_str());
    }
    fclose(in);
    fclose(out);
    return 0;
}
