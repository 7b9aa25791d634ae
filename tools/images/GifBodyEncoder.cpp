/*
 * Checks a GIF image, writes its headers and palettes with 16-bit values low byte first, then
 * appends the pixels of all frames as one coded string. Each pixel is coded under a context made
 * from neighbours already coded, in stream row order, and the table of that context adapts after
 * each symbol. Context tables start afresh in each frame, while the single coder runs on across
 * frames and is finished once. Narrow palettes use three neighbours and full tables; the rest use
 * two neighbours and an escape symbol for colours the table does not hold yet.
 */
#include "tools/images/GifBodyEncoder.h"

#include <map>

#include "tools/images/ArithmeticEncoder.h"

namespace {

// The symbol coder's range stays above 16384 between symbols, so with totals no higher than this a
// symbol with a count of one still gets a non-empty interval.
constexpr uint32_t kMaxTotal = 16383;

// Bits per neighbour in a context number, and raw bits after an escape. Counts 5 to 7 also get 2,
// so in the three-neighbour sum different neighbours can share a table: (0,1,0) and (0,0,4) both
// give 4.
uint32_t CodeWidth(uint32_t n) {
    switch (n) {
    case 8: return 3;
    case 16: return 4;
    case 32: return 5;
    case 64: return 6;
    default: return 2;
    }
}

// Adds one to symbol s (1-based) and rescales at the limit, as the client does.
void Update(std::vector<uint16_t>& cum, uint32_t s) {
    // The count of symbol s is cum[s - 1] - cum[s], so raising each entry before s adds one to s
    // alone.
    for (uint32_t i = 0; i < s; ++i) ++cum[i];
    if (cum[0] == kMaxTotal) {
        const size_t m = cum.size() - 1;
        cum[m] /= 2;
        // Works from the end upwards so that each entry is compared with its already halved
        // successor. The bump keeps the table strictly falling: 16383, 1, 0 becomes 8191, 1, 0. It
        // also gives a count of one to colours that had none.
        for (size_t i = m; i-- > 0;) {
            cum[i] /= 2;
            if (cum[i] <= cum[i + 1]) cum[i] = cum[i + 1] + 1;
        }
    }
}

void PutU16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

// Row order of the GIF data stream: the four interlace passes, or top to bottom.
std::vector<uint32_t> RowOrder(uint32_t height, bool interlaced) {
    std::vector<uint32_t> rows;
    if (!interlaced) {
        for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    // A height of 10 gives rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
    return rows;
}

void EncodeFrame(SymbolArithmeticEncoder& coder, const GifSourceFrame& f) {
    const uint32_t n = f.colours, w = CodeWidth(n), width = f.width;
    const bool threeNeighbours = n <= 8 && width != 1;
    std::map<uint32_t, std::vector<uint16_t>> tables;
    // Holds the row coded before this one, which in an interlaced frame is not the row just above
    // in the picture. Entries are replaced as x advances, so above[x] and above[x + 1] are still
    // the old row when read.
    std::vector<uint8_t> above(width, 0);
    const std::vector<uint32_t> order = RowOrder(f.height, f.interlaced);
    static const uint16_t kBitTable[3] = {2, 1, 0};
    for (size_t r = 0; r < order.size(); ++r) {
        const uint8_t* row = &f.pixels[size_t(order[r]) * width];
        uint32_t left = r == 0 ? 0 : above[0];
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = row[x];
            if (threeNeighbours) {
                // In the first coded row there is nothing above, so left stands in for all three
                // neighbours.
                uint32_t a = left, b = left, c = left;
                if (r > 0) {
                    b = above[x];
                    c = x + 1 < width ? above[x + 1] : above[x];
                }
                const uint32_t number = (a << (2 * w)) + (b << w) + c;
                auto it = tables.find(number);
                if (it == tables.end()) {
                    std::vector<uint16_t> cum(n + 1);
                    // Every colour starts with a count of one, so no escape is needed: n = 4 gives
                    // 4, 3, 2, 1, 0.
                    for (uint32_t s = 0; s <= n; ++s) cum[s] = static_cast<uint16_t>(n - s);
                    it = tables.emplace(number, std::move(cum)).first;
                }
                coder.EncodeSymbol(it->second.data(), v + 1);
                Update(it->second, v + 1);
            } else {
                const uint32_t number = (left << w) + (r == 0 ? left : above[x]);
                auto it = tables.find(number);
                if (it == tables.end()) {
                    std::vector<uint16_t> cum(n + 2, 0);
                    // Only symbol 1, the escape, has a count at first. Colour v is symbol v + 2,
                    // hence n + 2 entries.
                    cum[0] = 1;
                    it = tables.emplace(number, std::move(cum)).first;
                }
                std::vector<uint16_t>& cum = it->second;
                // A non-zero count means the colour can be coded directly; a symbol with no count
                // would get an empty interval.
                if (cum[v + 1] > cum[v + 2]) {
                    coder.EncodeSymbol(cum.data(), v + 2);
                    Update(cum, v + 2);
                } else {
                    coder.EncodeSymbol(cum.data(), 1);
                    Update(cum, 1);
                    // The raw value goes out at even odds, lowest bit first: v = 5 with w = 3
                    // sends symbols 2, 1, 2. The colour is then counted, so it needs no escape the
                    // next time this context meets it.
                    for (uint32_t i = 0; i < w; ++i) coder.EncodeSymbol(kBitTable, ((v >> i) & 1) + 1);
                    Update(cum, v + 2);
                }
            }
            left = v;
            above[x] = static_cast<uint8_t>(v);
        }
    }
}

}  // namespace

bool GifColourCountCarried(uint32_t n, uint32_t width) {
    if (n < 1 || n > 128) return false;
    if (n <= 4) return true;
    // At width 1 the escape model is used, and counts 5 to 7 would send only two raw bits, too few
    // for values of 4 and up.
    if (n <= 8) return width != 1 || n == 8;
    return CodeWidth(n) != 2;
}

uint32_t GifCarriedColourCount(uint32_t needed, uint32_t width) {
    // A need of 9 gives 16; a need above 64 finds nothing and gives 0.
    for (uint32_t n = needed < 1 ? 1 : needed; n <= 128; ++n)
        if (GifColourCountCarried(n, width)) return n;
    return 0;
}

bool EncodeGifBody(const GifSourceImage& im, std::vector<uint8_t>* body, std::string* error) {
    if (im.frames.empty() || im.frames.size() > 65535) return *error = "frame count must be 1 to 65535", false;
    body->clear();
    PutU16(body, static_cast<uint32_t>(im.frames.size()));
    body->push_back(im.loop);
    PutU16(body, im.screenWidth);
    PutU16(body, im.screenHeight);
    body->push_back(im.background);
    for (const GifSourceFrame& f : im.frames) {
        if (f.width < 1 || f.height < 1) return *error = "frame width and height must be at least 1", false;
        if (!GifColourCountCarried(f.colours, f.width))
            return *error = "colour count " + std::to_string(f.colours) + " cannot be carried in a frame " +
                            std::to_string(f.width) + " wide", false;
        if (f.palette.size() != 3u * f.colours) return *error = "palette size does not match the colour count", false;
        if (f.pixels.size() != size_t(f.width) * f.height) return *error = "pixel count does not match the frame", false;
        // Pixel values index the cumulative tables, so this check has to come before EncodeFrame.
        for (uint8_t p : f.pixels)
            if (p >= f.colours) return *error = "pixel value not below the colour count", false;
        PutU16(body, f.colours);
        body->push_back(f.flags);
        body->push_back(f.transparent);
        body->push_back(f.interlaced ? 1 : 0);
        PutU16(body, f.height);
        PutU16(body, f.width);
        PutU16(body, f.left);
        PutU16(body, f.top);
        PutU16(body, f.delay);
        body->insert(body->end(), f.palette.begin(), f.palette.end());
    }
    SymbolArithmeticEncoder coder;
    for (const GifSourceFrame& f : im.frames) EncodeFrame(coder, f);
    const std::vector<uint8_t> data = coder.Finish();
    body->insert(body->end(), data.begin(), data.end());
    return true;
}
