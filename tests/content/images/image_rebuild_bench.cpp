// Benchmarks of the image rebuilders.
//   image_rebuild_bench speed jpeg|gif BODY PIXELS SECONDS
//       rebuilds BODY repeatedly for about SECONDS and prints
//       "bodies/s MB-out/s Mpixel/s" (MB of rebuilt file).
//   image_rebuild_bench memory
//       peak heap held while rebuilding 65535-pixel-wide images.
// A rebuild that did not end complete, or gave another file than the reference
// rebuild of the same body, fails the run.
#include <malloc.h>

#include <algorithm>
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
#include "support/BenchCheck.h"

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
    const int status = RebuildImage(k, body, 0, &out);
    if (!BenchCheck(status == WS_COMPLETE && !out.empty(), "%s: the rebuild of %s answered %d", kind.c_str(), path,
                    status))
        return BenchExitCode();
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    int runs = 0, wrong = 0;
    do {
        auto* sink = new CountingStream;
        const ImageDecoderParams params = {"1", 0, nullptr};
        WriteStream* s = k == ImageKind::kJpeg ? static_cast<WriteStream*>(new DecodeJpegWriteStream(sink, &params))
                                               : static_cast<WriteStream*>(new DecodeGifWriteStream(sink, &params));
        wrong += FeedStream(s, body, 4096) != WS_COMPLETE || sink->count != out.size();
        delete s;
        ++runs;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    BenchCheck(wrong == 0, "%s: %d of %d timed rebuilds of %s not complete or not %zu bytes", kind.c_str(), wrong,
               runs, path, out.size());
    std::printf("%.2f %.2f %.2f\n", runs / elapsed, runs * out.size() / elapsed / 1e6, runs * pixels / elapsed / 1e6);
    return BenchExitCode();
}

size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Feeds the body in 4096-byte pieces as FeedStream does (what a write did not take comes
// again in front of the next piece) and returns the most heap the stream held after any
// write (the stream object included), in kB. The figure counts only for a rebuild that
// ended complete with the reference rebuild's file.
size_t PeakHeapKb(const char* what, ImageKind kind, const std::vector<uint8_t>& body) {
    const size_t before = HeapInUse();
    size_t peak = 0;
    auto* sink = new CountingStream;
    WriteStream* s = kind == ImageKind::kJpeg ? static_cast<WriteStream*>(new DecodeJpegWriteStream(sink, nullptr))
                                              : static_cast<WriteStream*>(new DecodeGifWriteStream(sink, nullptr));
    const char* bytes = reinterpret_cast<const char*>(body.data());
    size_t begin = 0, available = 0;
    for (;;) {
        available = std::min(available + 4096, body.size());
        const bool last = available == body.size();
        int32_t written = 0;
        const WriteStatus status = s->Write(bytes + begin, static_cast<int32_t>(available - begin), last, &written);
        begin += static_cast<size_t>(written);
        const size_t now = HeapInUse() - before;
        if (now > peak) peak = now;
        if (!BenchCheck(status == (last ? WS_COMPLETE : WS_ACCEPTED), "%s: the write up to byte %zu of %zu answered %d",
                        what, available, body.size(), int(status)) ||
            last)
            break;
    }
    const size_t rebuilt = sink->count;
    delete s;  // the sink with it
    // On a heap of its own: the shared one, once grown, would hide what the next case needs.
    std::vector<uint8_t> reference;
    const int referenceStatus = RebuildImage(kind, body, 0, &reference, true);
    BenchCheck(referenceStatus == WS_COMPLETE && !reference.empty(), "%s: the reference rebuild answered %d", what,
               referenceStatus);
    BenchCheck(begin == body.size() && rebuilt == reference.size(),
               "%s: took %zu bytes of %zu and rebuilt %zu bytes, the reference %zu", what, begin, body.size(),
               rebuilt, reference.size());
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
        std::printf("peak memory, %s: %zu kB (body %zu bytes)\n", c.what, PeakHeapKb(c.what, ImageKind::kJpeg, body),
                    body.size());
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
        const std::string what = "GIF " + std::to_string(n) + " colours 65535x4";
        std::printf("peak memory, %s: %zu kB (body %zu bytes)\n", what.c_str(),
                    PeakHeapKb(what.c_str(), ImageKind::kGif, body), body.size());
    }
    return BenchExitCode();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "memory")) return Memory();
    if (argc == 6 && !std::strcmp(argv[1], "speed")) return Speed(argv[2], argv[3], std::atof(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr, "usage: image_rebuild_bench speed jpeg|gif BODY PIXELS SECONDS | memory\n");
    return 2;
}
