// Test-only encoder of the server's JPEG body: the 13-byte fixed header, the
// sampling factors and quantisation tables, then every real block's quantised
// coefficients through the run-level (table kind 1) or significance-map
// (kinds 0, 2, 3) model and the binary arithmetic coder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CoefficientImage {
    uint32_t width = 0, height = 0;
    uint8_t components = 1;       // 1 or 3
    uint8_t adobe = 0;
    uint16_t colourCode = 0;
    uint8_t tableKind = 0;        // 0..3
    uint32_t h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    uint8_t quant[2][64] = {};    // natural order; kind 3 ignores them
    // Per component, blocksWide x blocksHigh blocks in raster order, each 64
    // quantised coefficients in zigzag order (absolute DC first).
    std::vector<int16_t> blocks[3];

    // Block geometry as the client computes it.
    uint32_t BlocksWide(int c) const;
    uint32_t BlocksHigh(int c) const;
    // Sizes the block arrays (zero coefficients).
    void Allocate();
    int16_t* Block(int c, uint32_t row, uint32_t col) {
        return &blocks[c][(static_cast<size_t>(row) * BlocksWide(c) + col) * 64];
    }
};

// False with a reason when the image is outside what the format carries.
bool EncodeJpegBody(const CoefficientImage& image, std::vector<uint8_t>* body, std::string* error);
