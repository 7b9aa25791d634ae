// libFuzzer target: hostile bytes through the header write streams, the
// dechunking write stream and the dechunking read stream, cut at a
// fuzzer-chosen offset and written again the way the proxy does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HttpTestSupport.h"
#include "common/core/Buffer.h"
#include "common/core/TransientMemory.h"
#include "common/http/HTTPBodyWriteStreams.h"
#include "common/http/HTTPDechunkReadStream.h"
#include "common/http/HTTPHeaderWriteStream.h"

namespace {

// Uses abort and not assert, so the check also works in builds with NDEBUG, and libFuzzer reports
// the input as a crash.
void Check(bool condition) {
    if (!condition) abort();
}

// Writes the two pieces like the pump: untaken bytes are presented again with more.
void Feed(WriteStream* s, const std::string& data, size_t cut) {
    // The cut must not lie beyond the end of data, or substr throws. The caller keeps it within 0
    // to data.size().
    std::string pending = data.substr(0, cut);
    for (int piece = 0; piece < 2; ++piece) {
        if (piece == 1) pending += data.substr(cut);
        for (int i = 0; i < 64; ++i) {
            // Preset to -1, so a stream that returns without setting the count fails the check
            // below. The check also keeps the erase within the bytes that were offered.
            int32_t taken = -1;
            const WriteStatus r = s->Write(pending.data(), static_cast<int32_t>(pending.size()), piece == 1, &taken);
            Check(taken >= 0 && static_cast<size_t>(taken) <= pending.size());
            pending.erase(0, static_cast<size_t>(taken));
            if (r != WS_ACCEPTED || taken == 0) return;
        }
    }
}

}  // namespace

// Byte 0 picks the stream under test by its remainder modulo 4: request header, response header,
// dechunking writer or dechunking reader. Byte 1 supplies the cut and the options, and the rest is
// the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > 70000) return 0;
    TransientString::Initialize();
    const uint8_t mode = bytes[0] % 4;
    const std::string data(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    // The remainder lets the cut fall at either end too: with 10 data bytes, a byte of 25 gives 25
    // % 11 = 3. One byte cannot place it beyond offset 255.
    const size_t cut = data.empty() ? 0 : bytes[1] % (data.size() + 1);

    if (mode <= 1) {
        RequestHeaderStreamConfig rc{};
        rc.terminatesHeader = 1;
        // The low bits of byte 1 double as option switches, so the options and the cut are not
        // chosen independently.
        rc.absoluteURI = bytes[1] & 1;
        rc.detectFullQuality = 1;
        rc.defaultScheme = "http";
        rc.defaultSchemeLength = 4;
        HeaderStreamConfig sc{};
        sc.terminatesHeader = 1;
        sc.reframeBody = bytes[1] & 2;
        sc.useXContentLength = bytes[1] & 4;
        auto* request = new HTTPRequestHeaderWriteStream(new httptest::RecordingSink, &rc);
        auto* response = new HTTPResponseHeaderWriteStream(new httptest::RecordingSink, &sc);
        request->SetPeer(response);
        response->SetPeer(request);
        if (mode == 0) {
            Feed(request, data, cut);
        } else {
            // The response stream is linked to the request stream, so it is first given a
            // complete, valid GET to answer.
            const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
            int32_t taken = 0;
            request->Write(get.data(), static_cast<int32_t>(get.size()), false, &taken);
            Feed(response, data, cut);
        }
        delete request;
        delete response;
    } else if (mode == 2) {
        HTTPDechunkWriteStreamConfig config{1};
        HTTPDechunkWriteStream stream(new httptest::RecordingSink, &config);
        Feed(&stream, data, cut);
    } else {
        HTTPDechunkReadStream stream(new ScriptedReadStream({data.substr(0, cut), data.substr(cut)}));
        LinearBuffer out(1016);
        for (int i = 0; i < 20000; ++i) {
            int32_t got = 0;
            // Asks for 1 to 256 bytes, depending on byte 1. Clearing the buffer after each read
            // leaves room for the next one.
            const int32_t r = stream.Read(&out, 1 + bytes[1], &got);
            out.Clear();
            // Ends on a result of 0 without bytes; other results read on, up to the bound of the
            // loop.
            if (r == 0 && got <= 0) break;
        }
    }
    return 0;
}
