// Rebuilds a GIF89a file from the server's GIF body: headers and colour
// tables as sent, pixels decoded from one arithmetic-coded bit string under
// two adaptive context models, written as uncompressed LZW (one 8-bit literal
// per pixel, a clear code at the start of every sub-block).
#pragma once

#include <cstdint>

#include "common/core/Stream.h"
#include "content/images/ArithmeticDecoder.h"
#include "content/images/ImageDecoderParams.h"
#include "content/images/ImageRebuildStream.h"

class LinearBuffer;

class DecodeGifWriteStream : public ImageRebuildStream {
public:
    DecodeGifWriteStream(WriteStream* next, const ImageDecoderParams* params);
    ~DecodeGifWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;

    static constexpr uint16_t kTableLimit = 16383;

private:
    enum State : uint8_t { kImageHeader, kFrameHeader, kColourTable, kPixels, kComplete, kFailed };
    enum : uint32_t { kNeedInput = 0, kDone = 1, kDecoderError = 2, kMalformed = 3, kNoMemory = 4, kPaused = 5 };

    struct FrameRecord {
        uint16_t colours, width, height;
        uint16_t bufferedBytes;  // headers and colour table waiting in the buffer
    };

    void Initialize();
    void PutFrameBytes(const uint8_t* data, int32_t length);
    WriteStatus Fail(const char* why);
    uint32_t DecodePixels();
    uint32_t StartFrame();
    void EndFrame();
    uint32_t DecodePixel();
    void AppendPixel(uint8_t value);
    void FreeFrameStorage();

    ArithmeticDecoder m_decoder;
    LinearBuffer* m_pending = nullptr;

    State m_state = kImageHeader;
    int32_t m_bytesNeeded = 8;
    uint32_t m_frameCount = 0;
    uint32_t m_headerFrame = 0;   // frame whose header is being read
    uint32_t m_pixelFrame = 0;    // frame whose pixels are being decoded
    uint64_t m_totalPixels = 0;   // of the frames whose headers were read
    FrameRecord* m_frames = nullptr;

    // The frame being decoded.
    bool m_frameStarted = false;
    uint32_t m_n = 0, m_width = 0, m_height = 0, m_codeWidth = 0;
    bool m_threeNeighbours = false;
    uint32_t m_tableCount = 0;      // tables (three neighbours) or slots (two)
    uint16_t* m_tables = nullptr;   // three neighbours: m_tableCount tables of n + 1 entries
    uint16_t** m_slots = nullptr;   // two neighbours: tables of n + 2 entries, made on first use
    uint8_t* m_row = nullptr;       // the previous row, overwritten as the current one is decoded

    // Cursor.
    uint32_t m_y = 0, m_x = 0;
    uint32_t m_resume = 0;
    uint32_t m_left = 0;
    uint32_t m_context = 0;
    uint32_t m_symbol = 0, m_rawSymbol = 0, m_rawBit = 0, m_value = 0;

    uint8_t m_subBlock[128] = {};
    uint32_t m_subBlockUsed = 0;
};
