// Test-only encoder of the server's GIF body: the image and frame headers,
// each frame's colour table, then all frames' pixels as one bit string of the
// symbol arithmetic coder under the client's two context models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifSourceFrame {
    uint16_t colours = 0;         // n, 1..128; every pixel below it
    uint8_t flags = 0;            // graphic-control packed byte (disposal, user input, transparency)
    uint8_t transparent = 0;
    bool interlaced = false;
    uint16_t width = 0, height = 0, left = 0, top = 0;
    uint16_t delay = 0;
    std::vector<uint8_t> palette;  // 3 * colours bytes
    std::vector<uint8_t> pixels;   // width * height, rows top to bottom
};

struct GifSourceImage {
    uint8_t loop = 0;             // 1 adds the looping extension
    uint16_t screenWidth = 0, screenHeight = 0;
    uint8_t background = 0;
    std::vector<GifSourceFrame> frames;
};

// Whether the pixel models can carry every value below n in a frame this wide.
bool GifColourCountCarried(uint32_t colours, uint32_t width);
// The smallest colour count >= needed that the models carry (0 if none).
uint32_t GifCarriedColourCount(uint32_t needed, uint32_t width);

bool EncodeGifBody(const GifSourceImage& image, std::vector<uint8_t>* body, std::string* error);
