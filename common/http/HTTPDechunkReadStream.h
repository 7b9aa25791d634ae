// Reads HTTP messages from below and hands each on as a header followed by
// plain body bytes: chunked framing is removed (the message leaves as HTTP/1.0
// and its end is the 0 result), Content-Length bodies pass counted, and
// messages without length information switch the stream to pass-through.
#pragma once

#include <cstdint>

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class HTTPHeaderParser;

class HTTPDechunkReadStream : public LayeredReadStream {
public:
    explicit HTTPDechunkReadStream(ReadStream* next);
    ~HTTPDechunkReadStream() override;

    // 1 while more may follow; 0 when the stream below is closed or a chunked
    // message has been read whole (the stream then starts over). `got` is what
    // was taken from below in this call. A max of -1 takes nothing from below
    // and treats it as closed.
    int32_t Read(Buffer* into, int32_t max, int32_t* got) override;

    void reset();
    int32_t GetState() const { return m_state; }

private:
    enum State : int32_t {
        kHeader = 0,
        kChunkLine = 1,
        kChunkData = 2,
        kChunkEnd = 3,
        kTrailer = 4,
        kLengthBody = 5,
        kPassThrough = 6,
    };

    // false: more data is needed
    bool ReadHeader(Buffer* into, bool sourceOpen);
    void AppendHeader(Buffer* into, const char* data, HTTPHeaderParser* parser, bool chunked);
    // Hands what the caller's buffer holds, the header just appended, to the byte accounting.
    void ReportHeader(Buffer* into);

    int32_t m_state = kHeader;
    int32_t m_remaining = 0;
    LinearBuffer m_readAhead;
};
