// The transient memory one coded answer takes at its peak, counted block by block by the
// heap (the models live there): the chains of the accelerated proxy for a Save and Process
// answer and for a changed Keep answer, fed as the tunnel delivers a body. Each line checks
// that the browser got the origin's bytes and the store the fresh coding of them.
// Prints:  ANSWER <name> <peak bytes> <target bytes>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/core/TransientMemory.h"
#include "content/codec/NativeCodecStreams.h"
#include "content/codec/codec_test_util.h"
#include "content/layers/BufferingWriteStream.h"
#include "content/layers/ChecksumWriteStream.h"
#include "content/layers/StoreCaptureWriteStream.h"
#include "content/layers/TeeWriteStream.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "answer_memory_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// The store's end of the chain, keeping what would be filed.
class Filed : public StoreCaptureWriteStream {
public:
    Filed() : StoreCaptureWriteStream(nullptr) {}
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        if (length > 0) bytes.append(data, size_t(length));
        ended = ended || final;
        *written = length > 0 ? length : 0;
        return WS_ACCEPTED;
    }
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override {
        return Write(data, length, final, written);
    }
    void CommitBatchWrites() override {}
    std::string bytes;
    bool ended = false;
};

std::string Code(const std::string& first, const std::string* second = nullptr) {
    auto* out = new RecordingStream;
    const NativeCodecParams p = NativeCodecParams::KeepRecompression();
    NativeCompressWriteStream coder(out, &p);
    int32_t written = 0;
    coder.Write(first.data(), int32_t(first.size()), true, &written);
    if (!second) return out->bytes;
    out->Clear();
    coder.Write(second->data(), int32_t(second->size()), true, &written);
    return out->bytes;
}

// The body in the pieces a dial-up tunnel brings, the last one final; what a write did not
// take comes again in front of the next piece.
void Feed(WriteStream* top, const std::string& body) {
    const std::vector<WriteStatus> statuses = WriteInPieces(top, body, 1400);
    for (WriteStatus s : statuses)
        if (s == WS_FATAL || s == WS_MALFORMED) Die("the decoder refused the body");
    if (statuses.back() != WS_COMPLETE) Die("the body did not end");
}

// A Save and Process answer: the decoder over the checksum, the received bytes captured.
uint64_t SaveAndProcess(const std::string& text) {
    const std::string body = Code(text);
    TransientHeap::ResetPeakHeldBytes();
    const uint64_t before = TransientHeap::HeldBytes();
    auto* browser = new RecordingStream;
    auto* capture = new Filed;
    {
        const NativeCodecParams p = NativeCodecParams::ResponseBody().OneMessage();
        auto* checksum = new ChecksumWriteStream(browser);
        auto* decoder = new NativeDecompressWriteStream(checksum, &p);
        TeeWriteStream tee(decoder, capture);
        capture->SetWatchedDecompressor(decoder);
        Feed(&tee, body);
        if (browser->bytes != text) Die("Save and Process: the browser did not get the origin's bytes");
        if (capture->bytes != body) Die("Save and Process: the store did not get the received bytes");
    }
    return TransientHeap::PeakHeldBytes() - before;
}

// A changed Keep answer, stacked as the proxy stacks it: the decoder primed with the stored
// object over a tee to the browser and to the store's side (checksum, the hold, the coder).
uint64_t Keep(const std::string& object, const std::string& text) {
    const std::string stored = Code(object);
    const std::string body = Code(object, &text);
    const std::string fresh = Code(text);
    TransientHeap::ResetPeakHeldBytes();
    const uint64_t before = TransientHeap::HeldBytes();
    auto* browser = new RecordingStream;
    auto* capture = new Filed;
    {
        const NativeCodecParams recode = NativeCodecParams::KeepRecompression().OneMessage();
        auto* coder = new NativeCompressWriteStream(capture, &recode);
        auto* hold = new BufferingWriteStream(coder, false);
        hold->HoldToEnd();
        auto* checksum = new ChecksumWriteStream(hold);
        capture->SetChecksumSource(checksum);
        capture->SetWatchedCompressor(coder);
        auto* tee = new TeeWriteStream(browser, checksum);
        const NativeCodecParams p =
            NativeCodecParams::ResponseBody(stored.data(), int32_t(stored.size())).OneMessage();
        NativeDecompressWriteStream decoder(tee, &p);
        Feed(&decoder, body);
        if (browser->bytes != text) Die("Keep: the browser did not get the origin's bytes");
        if (!capture->ended || capture->bytes != fresh) Die("Keep: the store did not get the fresh coding");
    }
    return TransientHeap::PeakHeldBytes() - before;
}

void Line(const char* name, uint64_t peak, uint64_t target) {
    std::printf("ANSWER %s %llu %llu\n", name, static_cast<unsigned long long>(peak),
                static_cast<unsigned long long>(target));
}

}  // namespace

int main() {
    TransientHeap::CreateInstance();
    TransientString::Initialize();
    const uint64_t MB = 1000 * 1000;
    Line("save-and-process-8000-incompressible", SaveAndProcess(Random(8000, 1)), 0);
    Line("keep-8000-incompressible", Keep(Random(8000, 2), Random(8000, 3)), 2 * MB);
    // Incompressible input is coded up to 16 KB: past it the coder goes raw and stores nothing.
    Line("keep-16384-incompressible", Keep(Random(16384, 4), Random(16384, 5)), 3 * MB);
    TransientHeap::DestroyInstance();
    return 0;
}
