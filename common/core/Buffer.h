// The engine's byte buffers: a growable contiguous array and a growable ring.
// Sizes are int32 on the surface; growth is computed in 64 bits and nothing
// ever holds more than 0x7FFFFFFF bytes.
#pragma once

#include <cstdint>

#include "common/core/Object.h"

// Smallest power of two strictly greater than x (1 for 0 and below).
int64_t NextPowerOfTwoAbove(int64_t x);

// Largest size a buffer may hold or allocate.
constexpr int64_t kMaxBufferSize = 0x7FFFFFFF;

class Buffer : public Object {
public:
    virtual int32_t GetLength() = 0;
    virtual int32_t GetEnd() { return GetLength(); }
    virtual void Peek(const char** data, int32_t* length) { PeekAt(data, length, 0); }
    // The contiguous run of held bytes that starts at offset (null and 0 when there is none).
    virtual void PeekAt(const char** data, int32_t* length, int32_t offset) = 0;
    virtual void Consume(int32_t n) = 0;
    virtual bool Append(const char* data, int32_t n) { return WriteAt(data, n, GetEnd()); }
    // Room for n more bytes at the end, counted in the length; null when it cannot grow.
    virtual char* Extend(int32_t n) = 0;
    // Stores n bytes at offset, growing as needed; false (content unchanged) on failure.
    virtual bool WriteAt(const char* data, int32_t n, int32_t offset) = 0;
    // Hands the storage to an empty buffer of the same class; this one is left without storage.
    virtual int32_t MoveTo(Buffer* target) = 0;
    virtual void Truncate(int32_t n) = 0;
    virtual void Clear() = 0;
};

class LinearBuffer : public Buffer {
public:
    explicit LinearBuffer(int32_t capacity);
    ~LinearBuffer() override;
    LinearBuffer(const LinearBuffer&) = delete;
    LinearBuffer& operator=(const LinearBuffer&) = delete;

    int32_t GetLength() override { return m_length; }
    void PeekAt(const char** data, int32_t* length, int32_t offset) override;
    void Consume(int32_t n) override;
    char* Extend(int32_t n) override;
    bool WriteAt(const char* data, int32_t n, int32_t offset) override;
    int32_t MoveTo(Buffer* target) override;
    void Truncate(int32_t n) override;
    void Clear() override;

    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetStart() const { return m_start; }

private:
    char* m_array = nullptr;
    int32_t m_start = 0;     // offset of the first held byte in the array
    int32_t m_capacity = 0;  // size of the array
    int32_t m_length = 0;    // bytes held
};

class CircularWriteBuffer : public Buffer {
public:
    explicit CircularWriteBuffer(int32_t capacity);
    ~CircularWriteBuffer() override;
    CircularWriteBuffer(const CircularWriteBuffer&) = delete;
    CircularWriteBuffer& operator=(const CircularWriteBuffer&) = delete;

    int32_t GetLength() override { return m_first + m_wrapped; }
    // Two peeks cover a wrapped ring: at 0 for the first segment, at its length for the rest.
    void PeekAt(const char** data, int32_t* length, int32_t offset) override;
    void Consume(int32_t n) override;
    char* Extend(int32_t n) override { return nullptr; }  // a ring cannot hand out contiguous room
    bool WriteAt(const char* data, int32_t n, int32_t offset) override;
    int32_t MoveTo(Buffer* target) override;
    void Truncate(int32_t n) override;
    void Clear() override;

    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetHead() const { return m_head; }
    int32_t GetFirstLength() const { return m_first; }
    int32_t GetWrappedLength() const { return m_wrapped; }

private:
    char* m_array = nullptr;
    int32_t m_head = 0;      // offset of the first held byte
    int32_t m_capacity = 0;
    int32_t m_first = 0;     // bytes held from the head onward
    int32_t m_wrapped = 0;   // bytes held at the start of the array after a wrap
};

// The tunnel's single output ring: every channel writes its packets into it and the
// tunnel socket drains it, so packets leave in the order they were written.
constexpr int32_t kTunnelOutputRingSize = 65536;
CircularWriteBuffer* GetTunnelOutputRing();
