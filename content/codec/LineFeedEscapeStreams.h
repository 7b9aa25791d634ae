// Byte stuffing that keeps a compressed part free of one byte (the line feed) on a
// line-oriented protocol:  removed -> substitute,  substitute -> escape substitute,
// escape -> escape escape. The mail streams pass 0x0A, 'K' and 'Y'.
#pragma once

#include <cstdint>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

struct LFEscapeParams {
    uint8_t removed;
    uint8_t substitute;
    uint8_t escape;

    static LFEscapeParams Mail() { return {0x0A, 0x4B, 0x59}; }
};

class LFEscapeWriteStream : public LayeredWriteStream {
public:
    LFEscapeWriteStream(WriteStream* next, const LFEscapeParams& params);

    // A batch of its own on the next stream around BatchWrite.
    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;

private:
    uint8_t m_removed;
    uint8_t m_substitute;
    uint8_t m_escape;
};

class LFUnescapeWriteStream : public LayeredWriteStream {
public:
    LFUnescapeWriteStream(WriteStream* next, const LFEscapeParams& params);

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;

private:
    WriteStatus Unescape(const char* data, int32_t length, bool final, int32_t* written, bool batch);

    LinearBuffer m_pending{1016};
    uint8_t m_removed;
    uint8_t m_substitute;
    uint8_t m_escape;
    bool m_escapePending = false;
};
