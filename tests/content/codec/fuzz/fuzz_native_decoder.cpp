// libFuzzer target: the native decoder on arbitrary input, fed in pieces, and the encoder's
// output on arbitrary plain input, which must decode back to it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/codec/codec_test_util.h"
#include "content/codec/NativeDecoder.h"
#include "content/codec/NativeEncoder.h"

namespace {

// Counts what arbitrary input decodes to without keeping it: a few bytes can stand for a lot.
class CountingStream : public RecordingStream {
public:
    WriteStatus BatchWrite(const char*, int32_t length, bool final, int32_t* written) override {
        count += uint64_t(length > 0 ? length : 0);
        *written = length;
        return final ? WS_COMPLETE : WS_ACCEPTED;
    }
    uint64_t count = 0;
};

using Call = int (*)(void* engine, const uint8_t* data, int32_t length, bool final, int32_t* used);

int Decode(void* e, const uint8_t* d, int32_t n, bool f, int32_t* u) {
    return static_cast<NativeDecoder*>(e)->Decode(d, n, f, u);
}
int Encode(void* e, const uint8_t* d, int32_t n, bool f, int32_t* u) {
    return static_cast<NativeEncoder*>(e)->Encode(d, n, f, u);
}

// A few bytes of arbitrary input can stand for a great deal of output (one byte can carry
// thousands of decisions of a skewed model): past this much, the rest of such an input is not
// fed, so that the time goes to other inputs rather than to more of the same decisions.
constexpr uint64_t kEnoughOutput = 16 * 1024;

// Feeds data as a caller does: unconsumed bytes are presented again; the last call is final.
// With `output` given, feeding stops once it has passed kEnoughOutput.
bool Feed(Call call, void* engine, const std::string& data, size_t piece, const uint64_t* output = nullptr) {
    std::string pending;
    size_t at = 0;
    if (piece == 0) piece = data.size() ? data.size() : 1;
    do {
        if (output && *output > kEnoughOutput) return true;
        size_t n = std::min(piece, data.size() - at);
        pending.append(data, at, n);
        at += n;
        bool final = at == data.size();
        int32_t used = 0;
        if (call(engine, U8(pending), int32_t(pending.size()), final, &used) != 1) return false;
        if (used < 0 || size_t(used) > pending.size()) abort();
        pending.erase(0, size_t(used));
    } while (at < data.size());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t variant = data[0] & 1;
    const size_t piece = data[1] % 16 == 0 ? 0 : data[1] % 16;
    std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    // One heap for every input, as the engine's shared heap serves one response after another:
    // its current page is not made again for each input.
    static TransientHeap heap;

    // Arbitrary bytes as a compressed stream: whatever happens, no fault.
    {
        CountingStream out;
        NativeDecoder d(variant, &heap, &out, nullptr, 128, true, 0);
        // In pieces, so that the output is looked at often enough.
        Feed(Decode, &d, body, piece ? piece : 16, &out.count);
        Feed(Decode, &d, body, piece + 1, &out.count);  // and again, on whatever model is left
    }
    // Arbitrary bytes as a message: the encoder's output decodes back, in one call or in pieces.
    {
        RecordingStream packed, plain;
        NativeEncoder e(variant, &heap, &packed, nullptr, variant ? 2048 : 128, 0);
        NativeDecoder d(variant, &heap, &plain, nullptr, variant ? 2048 : 128, true, 0);
        if (!Feed(Encode, &e, body, piece)) abort();
        if (!Feed(Decode, &d, packed.bytes, piece ? 17 - piece : 0)) abort();
        if (plain.bytes != body) abort();
        // A second message on the grown model.
        packed.Clear();
        plain.Clear();
        std::string again = body.substr(body.size() / 3) + body.substr(0, body.size() / 2);
        if (!Feed(Encode, &e, again, 0) || !Feed(Decode, &d, packed.bytes, 0)) abort();
        if (plain.bytes != again) abort();
    }
    return 0;
}
