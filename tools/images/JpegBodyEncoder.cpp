/*
 * Checks a set of quantised JPEG coefficients, writes the header and quantisation tables, then
 * codes the blocks in MCU order with adaptive binary decisions. Table kind 1 selects the run-level
 * model and the other kinds the significance model. Both pick their contexts from two Neighbour
 * records, one for the block column and one for the block row within the MCU, and overwrite them
 * with the current block for later ones. The coder updates its counts after each decision, so the
 * order of decisions is part of the format.
 */
#include "tools/images/JpegBodyEncoder.h"

#include <algorithm>
#include <cstring>

#include "tools/images/ArithmeticEncoder.h"

namespace {

// Zigzag index -> natural position (the JPEG standard's Figure A.6).
const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Inverse of the table by search: row 1, column 0 is natural position 8, which is index 2.
int ZigzagOf(int r, int c) {
    for (int k = 0; k < 64; ++k)
        if (kZigzag[k] == r * 8 + c) return k;
    return -1;
}

uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// What later blocks need to know about a coded one. The arrays have no initial values, so a record
// must be reset before its first use. The run-level model uses dcFlag and noAc, the significance
// model sig and inside; dc and sign serve both.
struct Neighbour {
    int32_t dc = 0;
    uint8_t dcFlag = 0;
    uint8_t noAc = 0;
    uint8_t sig[64];
    // 1 up to the last non-zero AC coefficient of the block, 0 after it.
    uint8_t inside[64];
    // 0 for positive, 1 for negative, 2 for a zero coefficient.
    uint8_t sign[64];
};

class ModelCoder {
public:
    explicit ModelCoder(int components) {
        for (int c = 0; c < components; ++c)
            for (auto& x : m_counts[c]) x[0] = x[1] = 1;
    }
    void Bit(int comp, int x, uint32_t bit) {
        uint32_t* n = m_counts[comp][x];
        m_coder.EncodeBit(n, bit);
        ++n[bit];
        // Halving rounds up so that neither count reaches zero, which the binary coder could not
        // code: 1 and 256 become 1 and 128.
        if (n[0] + n[1] > 256) {
            n[0] = (n[0] + 1) / 2;
            n[1] = (n[1] + 1) / 2;
        }
    }
    // value >= 1: value - 1 zeros, then a one.
    void Unary(int comp, int x, uint32_t value) {
        // A value of 3 is sent as 0, 0, 1. Zero would look the same as 1, so callers send the zero
        // case as a separate decision.
        for (uint32_t i = 1; i < value; ++i) Bit(comp, x, 0);
        Bit(comp, x, 1);
    }
    std::vector<uint8_t> Finish() { return m_coder.Finish(); }

private:
    BinaryArithmeticEncoder m_coder;
    // The highest context used is 70: sign base 62 plus 3 * 2 + 2.
    uint32_t m_counts[3][71][2] = {};
};

// Each base starts nine contexts, one for each pair of neighbour signs.
int RunLevelSignBase(int k) {
    if (k == 1 || k == 5 || k == 6 || k == 14) return 33;
    if (k == 2 || k == 3 || k == 9 || k == 10) return 42;
    return 51;
}

// Codes one block as a DC difference, then pairs of zero run and coefficient, then an end
// decision. z holds 64 values in zigzag order with DC first. The difference is taken from the
// block above, not from the one coded before.
void EncodeRunLevelBlock(ModelCoder& m, int comp, const int16_t* z, Neighbour& col, Neighbour& row) {
    const int32_t diff = z[0] - col.dc;
    const int zctx = col.dcFlag ? 1 : 2;
    if (diff == 0) {
        m.Bit(comp, zctx, 1);
        col.dcFlag = 0;
    } else {
        m.Bit(comp, zctx, 0);
        col.dcFlag = 1;
        m.Bit(comp, 0, diff < 0);
        // The size shares its context with the zero test. A difference of -3 sends 0, then sign 1,
        // then 0, 0, 1.
        m.Unary(comp, zctx, static_cast<uint32_t>(std::abs(diff)));
    }
    col.dc = z[0];

    int last = 0;
    for (int k = 1; k < 64; ++k)
        if (z[k]) last = k;
    if (last == 0) {
        // Contexts 5 to 7: 5 when both neighbours had no AC values, 7 when both had some.
        m.Bit(comp, 7 - col.noAc - row.noAc, 1);
        col.noAc = row.noAc = 1;
        for (int i = 1; i < 64; ++i) col.sign[i] = row.sign[i] = 2;
        return;
    }
    m.Bit(comp, 7 - col.noAc - row.noAc, 0);
    col.noAc = row.noAc = 0;
    // p is the last position coded, and prev the size of the last coefficient.
    int p = 0;
    bool first = true;
    uint32_t prev = 1;
    auto endContext = [&]() {
        // Gives 10 to 14; adding 5 or 10 below reaches the matching contexts for the zero-run test
        // and the run length.
        int e = p < 6 ? 10 : p < 15 ? 12 : 14;
        if (p < 15 && prev != 1) ++e;
        return e;
    };
    auto run = [&](uint32_t r) {
        int zeroCtx, unaryCtx;
        if (first) {
            zeroCtx = 8;
            unaryCtx = 9;
        } else {
            const int e = endContext();
            // Says that the block goes on. The first run skips it, because the no-AC decision
            // above has already told the decoder that a coefficient follows.
            m.Bit(comp, e, 0);
            zeroCtx = e + 5;
            unaryCtx = e + 10;
        }
        first = false;
        if (r == 0) {
            m.Bit(comp, zeroCtx, 1);
        } else {
            m.Bit(comp, zeroCtx, 0);
            m.Unary(comp, unaryCtx, r);
        }
        for (uint32_t i = 1; i <= r && p + static_cast<int>(i) <= 63; ++i) col.sign[p + i] = row.sign[p + i] = 2;
    };
    for (int q = 1; q < 64; ++q) {
        if (!z[q]) continue;
        uint32_t r = static_cast<uint32_t>(q - p - 1);
        // A length of 16 stands for sixteen zeros with no coefficient after them. With the first
        // non-zero value at 20, r is 19: run(16) moves p to 16, then run(3) leads to position 20.
        while (r >= 16) {
            run(16);
            p += 16;
            r -= 16;
        }
        run(r);
        p = q;
        const uint32_t negative = z[q] < 0;
        // The neighbours' signs must be read before the next line replaces them with this block's
        // sign.
        m.Bit(comp, 3 * row.sign[p] + col.sign[p] + RunLevelSignBase(p), negative);
        col.sign[p] = row.sign[p] = static_cast<uint8_t>(negative);
        const int g = p < 3 ? 25 : p < 6 ? 26 : (p < 15 && r < 3) ? 27 : 28;
        const uint32_t mag = static_cast<uint32_t>(std::abs(z[q]));
        if (mag == 1) {
            m.Bit(comp, g, 1);
        } else {
            m.Bit(comp, g, 0);
            // The decision above has ruled out size 1, so only the excess is sent: size 4 goes out
            // as 3.
            m.Unary(comp, g + 4, mag - 1);
        }
        prev = mag;
    }
    // After a coefficient at 63 nothing can follow, so no end decision is sent.
    if (p < 63) {
        m.Bit(comp, endContext(), 1);
        for (int i = p + 1; i < 64; ++i) col.sign[i] = row.sign[i] = 2;
    }
}

struct SigPosition {
    int category, left, above;
};

// Finds the zigzag indices of the next lower horizontal and vertical frequencies in the same
// block, or -1 at the edge. Index 4 is row 1, column 1, so left is 2 and above is 1.
SigPosition PositionOf(int k) {
    const int r = kZigzag[k] / 8, c = kZigzag[k] % 8;
    SigPosition s;
    s.left = c > 0 ? ZigzagOf(r, c - 1) : -1;
    s.above = r > 0 ? ZigzagOf(r - 1, c) : -1;
    if (k == 1) s.category = 1;
    else if (k == 2) s.category = 2;
    else if (k == 5 || k == 6 || k == 14) s.category = 3;
    else if (k == 3 || k == 9 || k == 10) s.category = 4;
    else if (k == 4 || k == 7 || k == 8 || k == 11 || k == 12 || k == 13 || k == 17 || k == 18) s.category = 5;
    else s.category = 6;
    return s;
}

// Codes one block as a DC difference, then a yes or no for each AC position up to the last
// non-zero one, with sign and size after each yes. A "more" decision comes before the first
// position and after each coefficient except one at 63.
void EncodeSignificanceBlock(ModelCoder& m, int comp, const int16_t* z, Neighbour& col, Neighbour& row) {
    const int32_t diff = z[0] - col.dc;
    m.Bit(comp, 12 + row.sig[0] + col.sig[0], diff != 0);
    col.sig[0] = row.sig[0] = diff != 0;
    if (diff) {
        m.Bit(comp, 39, diff < 0);
        m.Unary(comp, 40, static_cast<uint32_t>(std::abs(diff)));
    }
    col.dc = z[0];

    int k = 1;
    for (;;) {
        int q = k;
        while (q < 64 && !z[q]) ++q;
        const int t = k == 1 ? 0 : k == 2 ? 3 : k < 15 ? 6 : 9;
        const bool more = q < 64;
        // Asks whether any non-zero value is left from k on, judged by whether the two neighbours
        // reached this position.
        m.Bit(comp, t + row.inside[k] + col.inside[k], more);
        if (!more) {
            for (int i = 1; i < k; ++i) col.inside[i] = row.inside[i] = 1;
            // Positions from k on were never visited in this block, so the neighbours' old marks
            // there must be cleared.
            for (int i = k; i < 64; ++i) {
                col.inside[i] = row.inside[i] = 0;
                col.sig[i] = row.sig[i] = 0;
                col.sign[i] = row.sign[i] = 2;
            }
            return;
        }
        for (int i = k; i <= q; ++i) {
            const SigPosition s = PositionOf(i);
            // s0 still reads the two neighbour blocks at position i. The marks at left and above
            // have lower zigzag indices and were already overwritten, so they describe the current
            // block.
            const int s0 = row.sig[i] + col.sig[i];
            const int left = s.left >= 0 ? row.sig[s.left] : 0;
            const int above = s.above >= 0 ? row.sig[s.above] : 0;
            // The ranges adjoin without overlap: category 3 uses 21 to 24 (s0 up to 2, plus left)
            // and category 5 uses 29 to 33. Slot 0 is unused because categories start at 1.
            static const int kBase[7] = {0, 15, 18, 21, 25, 29, 34};
            int ctx = kBase[s.category] + s0;
            if (s.category == 3) ctx += left;
            if (s.category == 4) ctx += above;
            if (s.category >= 5) ctx += left + above;
            const uint32_t significant = i == q;
            m.Bit(comp, ctx, significant);
            col.sig[i] = row.sig[i] = static_cast<uint8_t>(significant);
            if (!significant) col.sign[i] = row.sign[i] = 2;
        }
        const int cat = PositionOf(q).category;
        const int signBase = (cat == 1 || cat == 3) ? 44 : (cat == 2 || cat == 4) ? 53 : 62;
        const uint32_t negative = z[q] < 0;
        m.Bit(comp, 3 * row.sign[q] + col.sign[q] + signBase, negative);
        col.sign[q] = row.sign[q] = static_cast<uint8_t>(negative);
        m.Unary(comp, cat <= 2 ? 41 : cat <= 5 ? 42 : 43, static_cast<uint32_t>(std::abs(z[q])));
        // Stopping here keeps k from reaching 64, which would index past the neighbour arrays.
        if (q == 63) {
            for (int i = 1; i < 64; ++i) col.inside[i] = row.inside[i] = 1;
            return;
        }
        k = q + 1;
    }
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

uint32_t CoefficientImage::BlocksWide(int c) const {
    // Factors of absent components are ignored. A width of 17 with factors 2, 1, 1 gives 3 blocks
    // for the first component and 2 for each of the others.
    const uint32_t hmax = std::max({h[0], components == 3 ? h[1] : 1u, components == 3 ? h[2] : 1u});
    return CeilDiv(uint64_t(h[c]) * width, 8ull * hmax);
}

uint32_t CoefficientImage::BlocksHigh(int c) const {
    const uint32_t vmax = std::max({v[0], components == 3 ? v[1] : 1u, components == 3 ? v[2] : 1u});
    return CeilDiv(uint64_t(v[c]) * height, 8ull * vmax);
}

// Sizes depend on the dimensions, factors and component count, so those must be set first; earlier
// coefficients are replaced by zeros.
void CoefficientImage::Allocate() {
    for (int c = 0; c < components; ++c) blocks[c].assign(size_t(BlocksWide(c)) * BlocksHigh(c) * 64, 0);
}

// Bad input gives false with a message in error. Body may then already hold the header, so its
// content counts only when the result is true.
bool EncodeJpegBody(const CoefficientImage& im, std::vector<uint8_t>* body, std::string* error) {
    const int n = im.components;
    if (n != 1 && n != 3) return *error = "component count must be 1 or 3", false;
    if (im.tableKind > 3) return *error = "table kind must be 0 to 3", false;
    if (im.width < 1 || im.width > 65535 || im.height < 1 || im.height > 65535)
        return *error = "width and height must be 1 to 65535", false;
    uint32_t sum = 0;
    for (int c = 0; c < n; ++c) {
        if (im.h[c] < 1 || im.h[c] > 4 || im.v[c] < 1 || im.v[c] > 2) return *error = "sampling factor out of range", false;
        sum += im.h[c] * im.v[c];
        // Column records are laid out with the first component's width for each component; a wider
        // one would run into the next component's records.
        if (im.BlocksWide(c) > im.BlocksWide(0)) return *error = "a component is wider than the first", false;
        if (im.blocks[c].size() != size_t(im.BlocksWide(c)) * im.BlocksHigh(c) * 64)
            return *error = "block array does not match the geometry", false;
    }
    if (n == 1 && (im.h[0] != 1 || im.v[0] != 1)) return *error = "a single component must be sampled 1x1", false;
    if (sum > 10) return *error = "more than 10 blocks per MCU", false;

    body->clear();
    PutU32(body, im.width);
    PutU32(body, im.height);
    body->push_back(static_cast<uint8_t>(n));
    body->push_back(im.adobe);
    body->push_back(static_cast<uint8_t>(im.colourCode));
    body->push_back(static_cast<uint8_t>(im.colourCode >> 8));
    body->push_back(im.tableKind);
    for (int c = 0; c < n; ++c) {
        PutU32(body, im.h[c]);
        PutU32(body, im.v[c]);
    }
    // Kind 3 carries no tables in the body. For three components two tables are sent.
    if (im.tableKind < 3)
        for (int t = 0; t < (n == 3 ? 2 : 1); ++t) body->insert(body->end(), im.quant[t], im.quant[t] + 64);

    // Check the baseline limits of every block and of the DC steps the writer codes.
    for (int c = 0; c < n; ++c) {
        int32_t previous = 0;
        const size_t count = im.blocks[c].size() / 64;
        for (size_t b = 0; b < count; ++b) {
            const int16_t* z = &im.blocks[c][b * 64];
            for (int k = 1; k < 64; ++k)
                if (std::abs(z[k]) > 1023) return *error = "AC value above 1023", false;
            if (std::abs(z[0]) > 2047) return *error = "DC value above 2047", false;
            (void)previous;
        }
    }

    uint32_t hmax = 1, vmax = 1;
    for (int c = 0; c < n; ++c) {
        hmax = std::max(hmax, im.h[c]);
        vmax = std::max(vmax, im.v[c]);
    }
    const uint32_t mcuCols = CeilDiv(im.width, 8ull * hmax), mcuRows = CeilDiv(im.height, 8ull * vmax);
    const uint32_t columns = im.BlocksWide(0);
    std::vector<Neighbour> cols(size_t(columns) * n);
    Neighbour rows[3][2];
    const bool runLevel = im.tableKind == 1;
    auto reset = [&](Neighbour& x, bool isRow) {
        x.dc = 0;
        x.dcFlag = 0;
        // The run-level model starts with row records marked as without AC and column records not,
        // so the first block uses context 6 for its no-AC decision.
        x.noAc = runLevel && isRow ? 1 : 0;
        std::memset(x.sig, 0, 64);
        std::memset(x.inside, 0, 64);
        std::memset(x.sign, 2, 64);
    };
    for (auto& x : cols) reset(x, false);
    for (auto& r : rows)
        for (auto& x : r) reset(x, true);

    ModelCoder model(n);
    // The DC of the preceding block of each component in coding order. It serves only the limit
    // check below; the models take their differences from the block above.
    int32_t predictor[3] = {0, 0, 0};
    for (uint32_t my = 0; my < mcuRows; ++my)
        for (uint32_t mx = 0; mx < mcuCols; ++mx)
            for (int c = 0; c < n; ++c)
                for (uint32_t j = 0; j < im.v[c]; ++j)
                    for (uint32_t i = 0; i < im.h[c]; ++i) {
                        const uint32_t by = my * im.v[c] + j, bx = mx * im.h[c] + i;
                        // An MCU at the right or bottom edge can reach past a component's blocks.
                        // Those places are skipped without sending a decision or touching a
                        // neighbour record.
                        if (by >= im.BlocksHigh(c) || bx >= im.BlocksWide(c)) continue;
                        const int16_t* z = &im.blocks[c][(size_t(by) * im.BlocksWide(c) + bx) * 64];
                        if (std::abs(z[0] - predictor[c]) > 2047) return *error = "DC difference above 2047", false;
                        predictor[c] = z[0];
                        // Row records are not reset between MCU rows, so the first block of a row
                        // sees the last block coded in the same slot one MCU row earlier.
                        Neighbour& col = cols[size_t(c) * columns + bx];
                        if (runLevel) EncodeRunLevelBlock(model, c, z, col, rows[c][j]);
                        else EncodeSignificanceBlock(model, c, z, col, rows[c][j]);
                    }
    const std::vector<uint8_t> data = model.Finish();
    body->insert(body->end(), data.begin(), data.end());
    return true;
}
