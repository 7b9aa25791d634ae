// Body framing layers of an HTTP message: each knows where its message ends,
// answers WS_COMPLETE there, and may close the connection at that point.
#pragma once

#include <cstdint>

#include "common/core/Stream.h"

// How a message body is framed.
enum BodyType : int32_t {
    BT_NONE = 0,
    BT_UNTIL_CLOSE = 1,
    BT_CONTENT_LENGTH = 2,
    BT_CHUNKED = 3,
    BT_UNKNOWN = 4,
};

struct HTTPCloseWriteStreamConfig {
    uint8_t closeOnEnd;
};

struct HTTPContentLengthWriteStreamConfig {
    uint32_t length;  // at most 0x7FFFFFFF; larger values are cut to it
    uint8_t closeOnEnd;
};

struct HTTPChunkWriteStreamConfig {
    uint8_t closeOnEnd;
};

struct HTTPDechunkWriteStreamConfig {
    uint8_t closeOnEnd;
};

// A body that runs until the connection closes: bytes pass unchanged.
class HTTPCloseWriteStream : public LayeredWriteStream {
public:
    HTTPCloseWriteStream(WriteStream* next, const HTTPCloseWriteStreamConfig* config);
    ~HTTPCloseWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    bool Close(int32_t reason) override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;

private:
    uint8_t m_closeOnEnd;
    uint8_t m_closing = 0;
    uint8_t m_endPending = 0;
    uint8_t m_ended = 0;  // a final write was taken: a repeated empty final is a no-op
};

// Exactly so many bytes; surplus bytes are not taken.
class HTTPContentLengthWriteStream : public LayeredWriteStream {
public:
    HTTPContentLengthWriteStream(WriteStream* next, const HTTPContentLengthWriteStreamConfig* config);
    ~HTTPContentLengthWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    bool Close(int32_t reason) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;

    int32_t GetRemaining() const { return m_remaining; }

private:
    WriteStatus WriteBody(const char* data, int32_t length, bool final, int32_t* written, bool batch);

    int32_t m_remaining;
    int32_t m_length;
    uint8_t m_closeOnEnd;
    uint8_t m_closing = 0;
    uint8_t m_ended = 0;
};

// Sends each batch as one chunk whose 10-byte size line is patched in at commit.
class HTTPChunkWriteStream : public LayeredWriteStream {
public:
    HTTPChunkWriteStream(WriteStream* next, const HTTPChunkWriteStreamConfig* config);
    ~HTTPChunkWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    bool Close(int32_t reason) override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;

private:
    void EndChunk();

    int32_t m_placeholderOffset = -1;
    uint8_t m_finalSeen = 0;
    uint8_t m_closeOnEnd;
    uint8_t m_closing = 0;
    uint8_t m_ended = 0;  // the last chunk went out
};

// Removes chunked framing; the bytes after the trailer are not taken.
class HTTPDechunkWriteStream : public LayeredWriteStream {
public:
    HTTPDechunkWriteStream(WriteStream* next, const HTTPDechunkWriteStreamConfig* config);
    ~HTTPDechunkWriteStream() override;

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    bool Close(int32_t reason) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}
    void TruncateBatch(int32_t) override {}
    WriteStatus BatchWrite(const char*, int32_t, bool, int32_t* written) override {
        if (written) *written = 0;
        return WS_FATAL;
    }

    int32_t GetState() const { return m_state; }

private:
    // 0 and 1 a chunk-size line, 2 chunk data, 3 the line end after the data, 4 the trailer.
    int32_t m_state = 0;
    int32_t m_remaining = 0;
    uint8_t m_closeOnEnd;
    uint8_t m_closing = 0;
    uint8_t m_ended = 0;  // the last message ended; an empty final after it is a no-op
};
