// A few coded bytes can claim any picture: the rebuilders refuse a claim beyond
// what a browser shows at its header, and rebuild one within it no faster than the
// browser takes it, whatever framing presents the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/log_capture.h"
#include "content/images/DecodeGifWriteStream.h"
#include "content/images/DecodeJpegWriteStream.h"
#include "tools/images/GifBodyEncoder.h"
#include "tools/images/ImageRebuild.h"
#include "tools/images/JpegBodyEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The browser's end of the chain: what it is given is held until the test lets it go.
class SlowBrowser : public CollectingStream {
public:
    int32_t held = 0;
    int32_t most = 0;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override {
        const WriteStatus r = CollectingStream::Write(data, length, final, written);
        held += *written;
        most = std::max(most, held);
        return r;
    }
    int32_t GetBufferedLength() override { return held; }
    void Take(int32_t n) { held = n < held ? held - n : 0; }
};

WriteStream* Rebuilder(ImageKind kind, WriteStream* next) {
    const ImageDecoderParams params = {"1", 0, nullptr};
    if (kind == ImageKind::kJpeg) return new DecodeJpegWriteStream(next, &params);
    return new DecodeGifWriteStream(next, &params);
}

void U16(Bytes* b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v));
    b->push_back(static_cast<uint8_t>(v >> 8));
}

void U32(Bytes* b, uint32_t v) {
    U16(b, v & 0xFFFF);
    U16(b, v >> 16);
}

// A JPEG header: greyscale, standard tables, 1x1 sampling; then filler.
Bytes JpegClaim(uint32_t width, uint32_t height) {
    Bytes b;
    U32(&b, width);
    U32(&b, height);
    b.insert(b.end(), {1, 0, 0, 0, 3});
    U32(&b, 1);
    U32(&b, 1);
    b.resize(b.size() + 64, 0x55);
    return b;
}

// A GIF header and frames of n colours, each frame's colour table; then filler.
Bytes GifClaim(uint32_t frames, uint32_t screenWidth, uint32_t screenHeight,
               const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
    Bytes b;
    U16(&b, frames);
    b.push_back(0);
    U16(&b, screenWidth);
    U16(&b, screenHeight);
    b.push_back(0);
    for (auto [w, h] : sizes) {
        U16(&b, 2);
        b.insert(b.end(), {0, 0, 0});
        U16(&b, h);
        U16(&b, w);
        U16(&b, 0);
        U16(&b, 0);
        U16(&b, 0);
        b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    }
    b.resize(b.size() + 64, 0x55);
    return b;
}

TEST(ImageBounds, PicturesClaimingMoreThanABrowserShowsEndAtTheirHeader) {
    const uint32_t side = 8192;  // side * side is the most a picture may hold
    struct Case {
        const char* what;
        ImageKind kind;
        Bytes body;
        size_t before;  // output bytes written before the refusal
    };
    const Case cases[] = {
        {"JPEG of 65535 x 65535", ImageKind::kJpeg, JpegClaim(65535, 65535), 0},
        {"JPEG one row over", ImageKind::kJpeg, JpegClaim(side, side + 1), 0},
        {"GIF screen of 65535 x 65535", ImageKind::kGif, GifClaim(1, 65535, 65535, {{8, 8}}), 0},
        {"GIF of 65535 frames", ImageKind::kGif, GifClaim(65535, 8, 8, {{8, 8}}), 0},
        {"GIF frame of 65535 x 65535", ImageKind::kGif, GifClaim(1, 8, 8, {{65535, 65535}}), 13},
        {"GIF frames over the sum", ImageKind::kGif,
         GifClaim(5, 8, 8, {{side, side}, {side, side}, {side, side}, {side, side}, {side, 1}}), 13 + 10 + 384},
    };
    for (const Case& c : cases) {
        for (bool final : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (final ? ", final" : ""));
            ScopedLogCapture log;
            auto* browser = new CollectingStream;
            WriteStream* s = Rebuilder(c.kind, browser);
            int32_t written = -1;
            EXPECT_EQ(s->Write(reinterpret_cast<const char*>(c.body.data()), static_cast<int32_t>(c.body.size()),
                               final, &written),
                      WS_FATAL);
            EXPECT_EQ(written, static_cast<int32_t>(c.body.size()));
            EXPECT_EQ(browser->bytes.size(), c.before);
            EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const CapturedLine& l) {
                return l.level == 4 && l.text.find("than a browser shows") != std::string::npos;
            }));
            delete s;
        }
    }
    // At the limit a picture is taken: its header goes out and the coefficients are awaited.
    auto* browser = new CollectingStream;
    WriteStream* s = Rebuilder(ImageKind::kJpeg, browser);
    const Bytes claim = JpegClaim(side, side);
    const Bytes limit(claim.begin(), claim.begin() + 13 + 8 + 2);
    int32_t written = -1;
    EXPECT_EQ(s->Write(reinterpret_cast<const char*>(limit.data()), static_cast<int32_t>(limit.size()), false, &written),
              WS_ACCEPTED);
    EXPECT_EQ(written, 13 + 8);
    EXPECT_FALSE(browser->bytes.empty());
    delete s;
}

// Tiny bodies of large pictures: one colour over a million pixels, and a grey
// picture whose every block holds two AC values.
Bytes OneColourGif(uint16_t width, uint16_t height) {
    GifSourceFrame f;
    f.colours = 1;
    f.width = width;
    f.height = height;
    f.palette = {10, 20, 30};
    f.pixels.assign(size_t(width) * height, 0);
    GifSourceImage im;
    im.screenWidth = width;
    im.screenHeight = height;
    im.frames.push_back(f);
    Bytes body;
    std::string error;
    EXPECT_TRUE(EncodeGifBody(im, &body, &error)) << error;
    return body;
}

Bytes GreyJpeg(uint32_t width, uint32_t height) {
    CoefficientImage im;
    im.width = width;
    im.height = height;
    im.tableKind = 3;
    im.Allocate();
    for (size_t b = 0; b < im.blocks[0].size() / 64; ++b) {
        im.blocks[0][b * 64 + 1] = 1;
        im.blocks[0][b * 64 + 63] = -1;
    }
    Bytes body;
    std::string error;
    EXPECT_TRUE(EncodeJpegBody(im, &body, &error)) << error;
    return body;
}

struct Paced {
    int status = -1;
    Bytes file;
    int32_t most = 0;
};

// Presents the body as the proxy does: what was not taken comes again with what
// arrived since, `piece` bytes more each round; between rounds the browser takes
// `rate` bytes. The end of the body is a final write; with finalOnce the writes
// after it are not (a framing that learns the end from a closed source says it once).
Paced Pace(ImageKind kind, const Bytes& body, size_t piece, int32_t rate, bool finalOnce) {
    auto* browser = new SlowBrowser;
    WriteStream* s = Rebuilder(kind, browser);
    Paced out;
    size_t arrived = 0, begin = 0;
    bool finalSent = false;
    for (int round = 0; round < 100000; ++round) {
        arrived = std::min(body.size(), arrived + piece);
        const bool end = arrived == body.size();
        const bool final = end && !(finalOnce && finalSent);
        finalSent = finalSent || final;
        int32_t written = 0;
        out.status = s->Write(reinterpret_cast<const char*>(body.data()) + begin, static_cast<int32_t>(arrived - begin),
                              final, &written);
        begin += static_cast<size_t>(written);
        if (out.status != WS_ACCEPTED) break;
        // While the picture goes on a byte stays with the caller, to be presented again.
        EXPECT_LT(begin, body.size());
        if (end && browser->held >= ImageRebuildStream::kHeldOutputLimit) {
            // A browser that takes nothing gets nothing more, whatever is presented.
            const size_t got = browser->bytes.size();
            s->Write(reinterpret_cast<const char*>(body.data()) + begin, static_cast<int32_t>(arrived - begin), final,
                     &written);
            EXPECT_EQ(browser->bytes.size(), got);
            begin += static_cast<size_t>(written);
        }
        browser->Take(rate);
    }
    out.file = browser->bytes;
    out.most = browser->most;
    delete s;
    return out;
}

TEST(ImageBounds, ALargePictureFromAFewBytesIsRebuiltAtTheBrowsersPace) {
    struct Case {
        const char* what;
        ImageKind kind;
        Bytes body;
    };
    const Case cases[] = {
        {"GIF of one colour, 1024 x 1024", ImageKind::kGif, OneColourGif(1024, 1024)},
        {"grey JPEG, 2048 x 2048", ImageKind::kJpeg, GreyJpeg(2048, 2048)},
    };
    // A unit of output (a block, a sub-block, a frame's end and the next frame's
    // headers) and the JPEG writer's buffer may pass the limit before the check.
    const int32_t slack = 1024;
    for (const Case& c : cases) {
        Bytes whole;
        ASSERT_EQ(RebuildImage(c.kind, c.body, 0, &whole), WS_COMPLETE) << c.what;
        ASSERT_LT(c.body.size() * 100, whole.size()) << c.what << ": not a small body for a large file";
        for (size_t piece : {c.body.size(), size_t(97)})
            for (bool finalOnce : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece) +
                             (finalOnce ? ", final once" : ", final every time"));
                const Paced p = Pace(c.kind, c.body, piece, 20000, finalOnce);
                EXPECT_EQ(p.status, WS_COMPLETE);
                EXPECT_TRUE(p.file == whole) << p.file.size() << " bytes, expected " << whole.size();
                EXPECT_LE(p.most, ImageRebuildStream::kHeldOutputLimit + slack);
            }
    }
}

}  // namespace
