// Parsers of the chunked transfer coding: the chunk-size line and the trailer.
// One parser object serves one line or one trailer.
#pragma once

#include <cstdint>

#include "common/core/Object.h"
#include "common/http/HTTPHeaderParser.h"
#include "common/http/Tokenizer.h"

constexpr int kMaxIncompleteChunkLine = 256;
constexpr int kMaxIncompleteTrailer = 8192;
// Chunk sizes are counted in signed 32-bit fields by every stream that uses them.
constexpr uint32_t kMaxChunkSize = 0x7FFFFFFFu;

class HTTPChunkHeaderParser : public Object {
public:
    ParseStatus Parse(const uint8_t* data, int length);
    int32_t GetParsedLength() const { return m_parsedLength; }  // the size line with its line end
    uint32_t GetChunkSize() const { return m_chunkSize; }

private:
    Tokenizer m_tokenizer;
    int32_t m_parsedLength = -1;
    uint32_t m_chunkSize = 0;
};

class HTTPChunkTrailerParser : public Object {
public:
    ParseStatus Parse(const uint8_t* data, int length);
    int32_t GetParsedLength() const { return m_parsedLength; }  // the trailer with its final line end

private:
    int32_t m_parsedLength = -1;
};
