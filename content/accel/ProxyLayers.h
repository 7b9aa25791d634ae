// Small layers of the accelerated proxy's own: a sink that swallows a response
// nobody can decode, a guard that gives up the Keep capture once it can no
// longer be stored, a check that files an unchanged Keep body as the stored
// object it already is, and a guard that keeps a request header the browser cut
// short from going out.
#pragma once

#include "common/core/Buffer.h"
#include "common/core/Stream.h"

class BufferingWriteStream;
class NativeDecompressWriteStream;
class StoreCaptureWriteStream;

// Takes everything and passes nothing on; answers by the final flag.
class DiscardWriteStream : public LayeredWriteStream {
public:
    explicit DiscardWriteStream(WriteStream* next) : LayeredWriteStream(next) {}

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override {}
    void CommitBatchWrites() override {}
};

// Tops the capture side of a Keep response (the chain that re-encodes the
// decoded body into the object store). Once the capture has dropped its data
// at the store's limit, or the hold buffer has reached that limit, nothing of
// the response can be stored any more: the whole capture chain is freed and
// what follows is swallowed.
class CaptureLimitWriteStream : public LayeredWriteStream {
public:
    CaptureLimitWriteStream(WriteStream* next, BufferingWriteStream* hold, StoreCaptureWriteStream* capture)
        : LayeredWriteStream(next), m_hold(hold), m_capture(capture) {}

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    bool Close(int32_t reason) override;

    bool IsAbandoned() const { return m_abandoned; }

private:
    WriteStatus Pass(const char* data, int32_t length, bool final, bool batch, int32_t* written);
    void CheckLimit();

    BufferingWriteStream* m_hold;        // in the chain below
    StoreCaptureWriteStream* m_capture;  // at its bottom
    bool m_abandoned = false;
};

// Sits between the checksum and the hold buffer of a Keep response's capture
// side. Most Keep bodies are the stored object again: while the decoded body
// matches the stored object's text nothing is passed on, and a body that ends
// matching all of it is filed as the stored object's coded bytes, sparing a
// codec pass. At the first difference the matched part goes on, then the rest.
class UnchangedBodyWriteStream : public LayeredWriteStream {
public:
    // The coded bytes (owned from here on) are filed again through the capture at
    // the bottom of the chain below.
    UnchangedBodyWriteStream(WriteStream* next, StoreCaptureWriteStream* capture, LinearBuffer* storedCoded);
    ~UnchangedBodyWriteStream() override;

    // The stored object's text, as priming the body's decoder leaves it.
    Buffer* StoredText() { return &m_text; }
    // The body's decoder, to write above this check: its model primed with the stored
    // object's coded bytes held here, their text left here to match the body against.
    // A stored object that leaves the decoder no model (it does not decode, or it went
    // raw) is no copy of any body: it is never filed again. Null without memory.
    NativeDecompressWriteStream* MakePrimedDecoder(WriteStream* next);

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;

private:
    // A text past the capture limit could not be stored again anyway: it is dropped
    // rather than held, and the body goes the ordinary way.
    class TextCopy : public LinearBuffer {
    public:
        TextCopy() : LinearBuffer(1016) {}
        bool Append(const char* data, int32_t n) override;
        bool overflowed = false;
    };

    WriteStatus Pass(const char* data, int32_t length, bool final, bool batch, int32_t* written);
    WriteStatus Forward(const char* data, int32_t length, bool final, bool batch, int32_t* written);
    void Drop();

    StoreCaptureWriteStream* m_capture;  // at the bottom of the chain below
    LinearBuffer* m_coded;
    TextCopy m_text;
    int32_t m_matched = 0;
    bool m_matching = true;
};

// Sits on the request header stream. A final write whose bytes hold only the
// start of a header (the browser closed in the middle of it) is dropped, so no
// truncated request reaches the server.
class IncompleteHeaderGuard : public LayeredWriteStream {
public:
    explicit IncompleteHeaderGuard(WriteStream* next) : LayeredWriteStream(next) {}

    WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) override;
};
