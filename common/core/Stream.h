// Byte sinks and sources of the engine and the layering bases every filter derives from.
// A chain is written from its top; each layer owns the stream below it.
#pragma once

#include <cstdint>

#include "common/core/Object.h"

class Buffer;

enum WriteStatus : int32_t {
    WS_COMPLETE = 0,   // the last byte of the unit this stream frames or parses was taken
    WS_ACCEPTED = 1,   // taken as far as `written` says; more input expected
    WS_MALFORMED = 2,  // the input breaks the stream's grammar
    WS_FATAL = 3,      // the stream cannot go on
};

class WriteStream : public Object {
public:
    virtual WriteStatus Write(const char* data, int32_t length, bool final, int32_t* written) = 0;
    virtual WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) = 0;
    virtual WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                            int32_t* written) = 0;
    virtual int32_t GetOffset() = 0;
    virtual int32_t Flush() = 0;
    virtual bool Close(int32_t reason) = 0;
    virtual bool IsOpen() = 0;
    virtual bool IsClosing() = 0;
    virtual bool IsEmpty() = 0;
    virtual int32_t GetBufferedLength() = 0;
    virtual void StartBatchWrites() = 0;
    virtual void CommitBatchWrites() = 0;
    virtual WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) = 0;
    virtual void TruncateBatch(int32_t n) = 0;
    virtual void ResetByteCount() = 0;
    virtual void PushMark() = 0;
    virtual void PopMark() = 0;
    virtual void truncate(int32_t n) = 0;

    int32_t m_batchByteCount = 0;  // payload bytes taken since the last StartBatchWrites
};

class ReadStream : public Object {
public:
    // Appends at most `max` bytes to `into`; `got` is the count appended, -1 when already closed.
    // Returns 1 while the source can deliver more, 0 once it is closed or failed.
    virtual int32_t Read(Buffer* into, int32_t max, int32_t* got) = 0;
};

class LayeredWriteStream : public WriteStream {
public:
    explicit LayeredWriteStream(WriteStream* next);
    ~LayeredWriteStream() override;

    // Write stays abstract: every concrete layer defines it.
    WriteStatus DirectWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    WriteStatus DirectWriteToOffset(const char* data, int32_t length, int32_t offset, bool final,
                                    int32_t* written) override;
    int32_t GetOffset() override;
    int32_t Flush() override;
    bool Close(int32_t reason) override;
    bool IsOpen() override;
    bool IsClosing() override;
    bool IsEmpty() override;
    int32_t GetBufferedLength() override;
    void StartBatchWrites() override;
    void CommitBatchWrites() override;
    WriteStatus BatchWrite(const char* data, int32_t length, bool final, int32_t* written) override;
    void TruncateBatch(int32_t n) override;
    void ResetByteCount() override;
    void PushMark() override;
    void PopMark() override;
    void truncate(int32_t n) override {}  // a layer has nothing of its own to take back

    // Places x directly below this stream (x's own next is taken by the same rule).
    void InsertBelow(WriteStream* x);
    // Unlinks the stream directly below without deleting it.
    WriteStream* RemoveNext();
    // Hands over the next stream; nothing is deleted.
    WriteStream* DetachNext();

    WriteStream* Next() const { return m_next; }
    bool NextIsLayered() const { return m_nextIsLayered; }

protected:
    bool m_nextIsLayered = false;
    WriteStream* m_next = nullptr;
};

class LayeredReadStream : public ReadStream {
public:
    explicit LayeredReadStream(ReadStream* next);
    ~LayeredReadStream() override;

    int32_t Read(Buffer* into, int32_t max, int32_t* got) override;

    void InsertBelow(ReadStream* x);
    ReadStream* DetachNext();

    ReadStream* Next() const { return m_next; }
    bool NextIsLayered() const { return m_nextIsLayered; }

protected:
    ReadStream* m_next = nullptr;
    bool m_nextIsLayered = false;
};
