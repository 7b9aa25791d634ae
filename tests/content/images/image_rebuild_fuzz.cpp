// libFuzzer target for both rebuilders: the first byte picks the stream and the
// piece size, the rest is the body. The same body must give the same file and
// status whole and in pieces; a complete image ends with its end marker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/images/ImageRebuild.h"

namespace {

void Check(bool condition) {
    if (!condition) abort();
}

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// Big but valid pictures only cost time; their limits are tested elsewhere.
bool TooLarge(bool jpeg, const std::vector<uint8_t>& body) {
    if (jpeg) {
        if (body.size() < 8) return false;
        const uint64_t w = U32(body.data()), h = U32(body.data() + 4);
        return w <= 65535 && h <= 65535 && w * h > (1u << 18);
    }
    if (body.size() < 8) return false;
    uint64_t pixels = 0;
    const uint32_t frames = body[0] | (body[1] << 8);
    size_t at = 8;
    for (uint32_t f = 0; f < frames && at + 15 <= body.size(); ++f) {
        const uint32_t n = body[at] | (body[at + 1] << 8);
        pixels += uint64_t(body[at + 5] | (body[at + 6] << 8)) * (body[at + 7] | (body[at + 8] << 8));
        at += 15 + 3 * n;
    }
    return pixels > (1u << 18) || frames > 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool jpeg = (data[0] & 0x80) == 0;
    const size_t chunk = (data[0] & 0x7F) % 19 + 1;
    const std::vector<uint8_t> body(data + 1, data + size);
    if (TooLarge(jpeg, body)) return 0;
    const ImageKind kind = jpeg ? ImageKind::kJpeg : ImageKind::kGif;
    std::vector<uint8_t> whole, pieces;
    const int a = RebuildImage(kind, body, 0, &whole);
    const int b = RebuildImage(kind, body, chunk, &pieces, true);
    Check(a == 0 || a == 3);
    Check(a == b);
    Check(whole == pieces);
    if (a == 0) {
        Check(whole.size() >= 2);
        if (jpeg) Check(whole[whole.size() - 2] == 0xFF && whole.back() == 0xD9);
        else Check(whole.back() == 0x3B);
    }
    return 0;
}
