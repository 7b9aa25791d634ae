// A self-locking heap buffer and its typed view. Every byte a buffer gains
// starts as zero. Failures throw the Ex family (Precondition for a size of 0
// or an offset past the end, CantAllocateMemoryException when out of memory).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "Shared/Sync/Lockable.h"

namespace Mem {

class GenericBuffer {
public:
    explicit GenericBuffer(uint32_t size);
    virtual ~GenericBuffer();
    GenericBuffer(const GenericBuffer&) = delete;
    GenericBuffer& operator=(const GenericBuffer&) = delete;

    // A new zero-filled block of size bytes; stores nothing in the buffer.
    void* Allocate(uint32_t size);
    // Resizes the block; a grown block is zero-filled past the old size. On failure the old block stays.
    void ReAlloc(uint32_t newSize);
    // Gives the block back; the buffer is then empty (null, 0).
    void Free();
    // The address offset bytes into the block; offset may equal the size.
    void* GetMemoryAt(uint32_t offset);
    void ZeroBuffer(uint32_t offset);
    void ZeroBuffer(void* address, uint32_t count);

    void* GetData() const;
    uint32_t GetSize() const;

protected:
    Sync::Lockable& BufferLock() const { return m_lock; }

private:
    void* m_data = nullptr;
    uint32_t m_size = 0;
    mutable Sync::CriticalSection m_lock;
};

template <class T>
class SmartBuffer : public GenericBuffer {
    static_assert(std::is_trivially_copyable<T>::value, "SmartBuffer holds plain elements");

public:
    explicit SmartBuffer(uint32_t count) : GenericBuffer(ByteSize(count)) {}

    uint32_t GetCount() const { return GetSize() / sizeof(T); }
    T* Get() const { return static_cast<T*>(GetData()); }

    // The bytes before the first zero byte, or all of them when there is none.
    std::string AsString() const {
        static_assert(std::is_same<T, char>::value, "AsString is for character buffers");
        Sync::ScopedLock hold(this->BufferLock());
        const char* p = Get();
        if (!p) return std::string();
        const void* zero = memchr(p, 0, GetSize());
        return std::string(p, zero ? static_cast<const char*>(zero) - p : GetSize());
    }

private:
    static uint32_t ByteSize(uint32_t count) {
        uint64_t bytes = uint64_t(count) * sizeof(T);
        return bytes > UINT32_MAX ? 0 : uint32_t(bytes);   // 0 fails the size precondition
    }
};

}  // namespace Mem
