// libFuzzer target: the native decoder on arbitrary input, fed in pieces. (That the encoder's
// output decodes back is fuzz_native_roundtrip's, over the same seeds.)
#include "native_fuzz_util.h"

namespace {

using namespace native_fuzz;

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

// A few bytes of arbitrary input can stand for a great deal of output (one byte can carry
// thousands of decisions of a skewed model): past this much, the rest of such an input is not
// fed, so that the time goes to other inputs rather than to more of the same decisions.
constexpr uint64_t kEnoughOutput = 16 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in;
    if (!in.Read(data, size)) return 0;
    const uint32_t variant = in.variant;
    const size_t piece = in.piece;
    const std::string& body = in.body;
    KeptPages::Install();
    // One heap for every input, as the engine's shared heap serves one response after another:
    // its current page is not made again for each input.
    static TransientHeap heap;

    // Arbitrary bytes as a compressed stream: whatever happens, no fault.
    CountingStream out;
    NativeDecoder d(variant, &heap, &out, nullptr, 128, true, 0);
    // In pieces, so that the output is looked at often enough.
    Feed(Decode, &d, body, piece ? piece : 16, &out.count, kEnoughOutput);
    Feed(Decode, &d, body, piece + 1, &out.count, kEnoughOutput);  // and again, on whatever model is left
    return 0;
}
