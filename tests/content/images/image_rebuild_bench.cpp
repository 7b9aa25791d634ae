// Benchmarks of the image rebuilders.
//   image_rebuild_bench speed jpeg|gif BODY PIXELS SECONDS
//       rebuilds BODY repeatedly for about SECONDS and prints
//       "bodies/s MB-out/s Mpixel/s" (MB of rebuilt file).
//   image_rebuild_bench memory
//       peak heap held while rebuilding 65535-pixel-wide images.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/images/GifBodyEncoder.h"
#include "content/images/DecodeGifWriteStream.h"
#include "content/images/DecodeJpegWriteStream.h"
#include "tools/images/ImageRebuild.h"
#include "tools/images/JpegBodyEncoder.h"

namespace {

// A sink that only counts, so the output costs no memory.
class CountingStream : public CollectingStream {
public:
    size_t count = 0;
    WriteStatus Write(const char*, int32_t length, bool final, int32_t* written) override {
        count += static_cast<size_t>(length);
        *written = length;
        return final ? WS_COMPLETE : WS_ACCEPTED;
    }
};

std::vector<uint8_t> ReadFile(const char* path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path, "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

int Speed(const std::string& kind, const char* path, double pixels, double seconds) {
    const std::vector<uint8_t> body = ReadFile(path);
    const ImageKind k = kind == "jpeg" ? ImageKind::kJpeg : ImageKind::kGif;
    std::vector<uint8_t> out;
    if (RebuildImage(k, body, 0, &out) != 0) {
        std::fprintf(stderr, "rebuild failed\n");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    int runs = 0;
    do {
        auto* sink = new CountingStream;
        const ImageDecoderParams params = {"1", 0, nullptr};
        WriteStream* s = k == ImageKind::kJpeg ? static_cast<WriteStream*>(new DecodeJpegWriteStream(sink, &params))
                                               : static_cast<WriteStream*>(new DecodeGifWriteStream(sink, &params));
        FeedStream(s, body, 4096);
        delete s;
        ++runs;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    std::printf("%.2f %.2f %.2f\n", runs / elapsed, runs * out.size() / elapsed / 1e6, runs * pixels / elapsed / 1e6);
    return 0;
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Feeds the body in 4096-byte writes and returns the most heap the stream held
// after any write (the stream object included), in kB.
size_t PeakHeapKb(ImageKind kind, const std::vector<uint8_t>& body) {
    const size_t before = HeapInUse();
    size_t peak = 0;
    auto* sink = new CountingStream;
    WriteStream* s = kind == ImageKind::kJpeg ? static_cast<WriteStream*>(new DecodeJpegWriteStream(sink, nullptr))
                                              : static_cast<WriteStream*>(new DecodeGifWriteStream(sink, nullptr));
    for (size_t at = 0; at <= body.size(); at += 4096) {
        const size_t n = body.size() - at < 4096 ? body.size() - at : 4096;
        int32_t written = 0;
        s->Write(reinterpret_cast<const char*>(body.data()) + at, static_cast<int32_t>(n), at + n == body.size(), &written);
        const size_t now = HeapInUse() - before;
        if (now > peak) peak = now;
        if (at + n == body.size()) break;
    }
    delete s;
    return peak / 1024;
}

int Memory() {
    struct Case {
        const char* what;
        uint8_t components;
        uint32_t h0, v0;
    };
    for (const Case& c : {Case{"JPEG greyscale 65535x16", 1, 1, 1}, Case{"JPEG colour 4:2:0 65535x16", 3, 2, 2},
                          Case{"JPEG colour 4:4:4 65535x16", 3, 1, 1}}) {
        CoefficientImage im;
        im.width = 65535;
        im.height = 16;
        im.components = c.components;
        im.h[0] = c.h0;
        im.v[0] = c.v0;
        im.tableKind = 1;
        for (auto& q : im.quant) std::memset(q, 4, 64);
        im.Allocate();
        for (int k = 0; k < c.components; ++k)
            for (size_t b = 0; b < im.blocks[k].size(); b += 64) {
                im.blocks[k][b] = static_cast<int16_t>((b / 64) % 50);
                im.blocks[k][b + 1 + (b / 64) % 20] = 3;
            }
        std::vector<uint8_t> body;
        std::string error;
        if (!EncodeJpegBody(im, &body, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        std::printf("peak memory, %s: %zu kB (body %zu bytes)\n", c.what, PeakHeapKb(ImageKind::kJpeg, body), body.size());
    }
    GifSourceImage gif;
    gif.screenWidth = 65535;
    gif.screenHeight = 4;
    for (uint16_t n : {8, 64}) {
        GifSourceFrame f;
        f.colours = n;
        f.width = 65535;
        f.height = 4;
        f.palette.assign(3u * n, 7);
        f.pixels.resize(65535u * 4);
        for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>((i / 7 + i / 65535) % n);
        gif.frames = {f};
        std::vector<uint8_t> body;
        std::string error;
        if (!EncodeGifBody(gif, &body, &error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        std::printf("peak memory, GIF %u colours 65535x4: %zu kB (body %zu bytes)\n", n, PeakHeapKb(ImageKind::kGif, body), body.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "memory")) return Memory();
    if (argc == 6 && !std::strcmp(argv[1], "speed")) return Speed(argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr, "usage: image_rebuild_bench speed jpeg|gif BODY PIXELS SECONDS | memory\n");
    return 2;
}
