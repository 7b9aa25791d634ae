// libFuzzer target: the native encoder's output on arbitrary plain input decodes back to it,
// in one call or in pieces, and again for a second message on the grown models.
#include "native_fuzz_util.h"

using namespace native_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in;
    if (!in.Read(data, size)) return 0;
    const uint32_t variant = in.variant;
    const size_t piece = in.piece;
    const std::string& body = in.body;
    KeptPages::Install();
    // One heap for every input, as the engine's shared heap serves one response after another.
    static TransientHeap heap;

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
    return 0;
}
