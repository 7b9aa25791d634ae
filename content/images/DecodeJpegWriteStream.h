// Rebuilds a baseline JPEG file from the server's arithmetic-coded
// coefficients. Input arrives in pieces of any size; every decision can be
// interrupted by the end of a piece and resumed with the next one.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"
#include "content/images/ArithmeticDecoder.h"
#include "content/images/ImageDecoderParams.h"
#include "content/images/ImageRebuildStream.h"
#include "content/images/JpegWriter.h"

class DecodeJpegWriteStream : public ImageRebuildStream, private BaselineJpegWriter {
public:
    DecodeJpegWriteStream(WriteStream* next, const ImageDecoderParams* params);
    ~DecodeJpegWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;

    // Context counts per component: 60 used by the run-level model, 71 by the significance map.
    static constexpr uint32_t kContexts = 71;

private:
    enum State : uint8_t { kFixedHeader, kVariableHeader, kRunLevel, kSignificance, kComplete, kFailed };
    // Results of the block decoders.
    enum : uint32_t { kNeedInput = 0, kBlockDone = 1, kDecoderError = 2, kMalformed = 3, kPaused = 4 };

    struct Component {
        uint32_t h, v, tableClass;
        uint32_t blocksWide, blocksHigh;
        uint32_t lastColumnBlocks, lastRowBlocks;
    };
    // What the models remember of the block to the left (row copies) and above (column copies).
    struct RowRecord {
        uint8_t noAc;
        uint8_t sig[64];
        uint8_t inside[64];
        uint8_t sign[64];
    };
    struct ColumnRecord {
        int32_t dc;
        uint32_t dcFlag;
        RowRecord r;
    };

    void Emit(const uint8_t* data, int32_t length, bool final) override;
    void Initialize();
    // Null when the header is usable, else why not.
    const char* ReadFixedHeader(const uint8_t* p);
    bool ReadVariableHeader(const uint8_t* p);
    void ResetRunLevelModel();
    void ResetSignificanceModel();
    void ResetCursor();
    uint32_t DecodeBlocks();
    uint32_t Decide(uint32_t context, uint32_t* bit);
    uint32_t DecodeRunLevelBlock();
    uint32_t DecodeSignificanceBlock();
    WriteStatus Fail(const char* why);

    State m_state = kFixedHeader;
    int32_t m_bytesNeeded = 13;
    bool m_started = false;

    // Fixed header.
    uint32_t m_width = 0, m_height = 0;
    uint8_t m_components = 0, m_adobe = 0, m_tableKind = 0;
    uint16_t m_colourCode = 0;
    uint32_t m_variableSize = 0;

    Component m_comp[3] = {};
    uint32_t m_maxH = 1, m_maxV = 1;
    uint32_t m_mcuColumns = 0, m_mcuRows = 0;
    uint8_t m_quant[2][64] = {};
    int32_t m_zeroBlock[64] = {};

    ArithmeticDecoder m_decoder;
    uint32_t m_contexts[3][kContexts][2] = {};
    int32_t m_dcPredictor[3] = {};
    uint32_t m_columnCount = 0;            // the first component's blocks wide
    ColumnRecord* m_columns = nullptr;     // [component][column]
    RowRecord m_rows[3][2] = {};

    // Cursor: where in the block order, and where inside the block.
    uint32_t m_mcuRow = 0, m_mcuColumn = 0, m_c = 0, m_j = 0, m_b = 0;
    uint32_t m_column = 0;
    bool m_inBlock = false;
    uint32_t m_resume = 0;
    uint32_t m_ctx = 0, m_bit = 0, m_sign = 0, m_count = 0;
    uint32_t m_p = 0, m_w = 0, m_k = 0, m_run = 0, m_end = 0, m_prevMagnitude = 0;
    bool m_first = false;
    int32_t m_difference = 0;
    int32_t m_block[64] = {};
};
