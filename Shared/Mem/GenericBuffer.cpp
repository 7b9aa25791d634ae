/*
 * Keeps one heap block and its size together under a lock, and zero-fills whatever the block
 * gains. The constructor stores what Allocate returns, ReAlloc replaces it and Free empties the
 * buffer, after which it has a null address and size 0. Methods call each other while holding the
 * lock, as ReAlloc does with ZeroBuffer and GetMemoryAt, so the lock must let its own thread enter
 * again.
 */
#include "Shared/Mem/GenericBuffer.h"

#include <cerrno>

#include "Shared/Ex/Exception.h"
#include "Shared/Sys/SystemCalls.h"

namespace Mem {

GenericBuffer::GenericBuffer(uint32_t size) {
    try {
        EX_PRECONDITION(size != 0, "Mem::GenericBuffer::GenericBuffer");
        m_data = Allocate(size);
        m_size = size;
    }
    EX_PASS_ON("Mem::GenericBuffer::GenericBuffer")
}

GenericBuffer::~GenericBuffer() {
    try {
        Free();
    }
    EX_END_JOURNEY_NOTHROW("Mem::GenericBuffer::~GenericBuffer")
}

// The caller owns the returned block; the buffer's own address and size are left alone.
void* GenericBuffer::Allocate(uint32_t size) {
    try {
        Sync::ScopedLock hold(m_lock);
        EX_PRECONDITION(size != 0, "Mem::GenericBuffer::Allocate");
        void* block = Crt::Malloc(size);
        if (!block) {
            Crt::ErrnoException cause("Crt::Malloc", errno, nullptr);
            throw CantAllocateMemoryException(size, &cause);
        }
        Win32::ZeroFill(block, size);
        return block;
    }
    EX_PASS_ON("Mem::GenericBuffer::Allocate")
}

void GenericBuffer::ReAlloc(uint32_t newSize) {
    try {
        Sync::ScopedLock hold(m_lock);
        EX_PRECONDITION(newSize != 0, "Mem::GenericBuffer::ReAlloc");
        uint32_t oldSize = m_size;
        void* block = Crt::Realloc(m_data, newSize);
        if (!block) {
            Crt::ErrnoException cause("Crt::Realloc", errno, nullptr);
            throw CantAllocateMemoryException(newSize, &cause);
        }
        // Stored only after success, so a failed resize leaves the old address and size valid
        // together.
        m_data = block;
        m_size = newSize;
        // Growing from 100 to 160 bytes clears the 60 bytes from offset 100; shrinking has nothing
        // to clear. The new size must be set already, since ZeroBuffer works up to m_size.
        if (newSize > oldSize) ZeroBuffer(oldSize);
    }
    EX_PASS_ON("Mem::GenericBuffer::ReAlloc")
}

void GenericBuffer::Free() {
    try {
        Sync::ScopedLock hold(m_lock);
        if (!m_data) return;
        Crt::Free(m_data);
        m_data = nullptr;
        m_size = 0;
    }
    EX_PASS_ON("Mem::GenericBuffer::Free")
}

void* GenericBuffer::GetMemoryAt(uint32_t offset) {
    try {
        Sync::ScopedLock hold(m_lock);
        // Thrown by hand so that the text carries both numbers, which the macro's text would not.
        if (!(offset <= m_size)) {
            throw Ex::Precondition("memOffset <= m_size, static_cast<UINT>( memOffset ) = " + std::to_string(offset) +
                                       ", static_cast<UINT>( m_size ) = " + std::to_string(m_size),
                                   EX_SOURCE_FILE, "Mem::GenericBuffer::GetMemoryAt", __LINE__, nullptr);
        }
        return static_cast<char*>(m_data) + offset;
    }
    EX_PASS_ON("Mem::GenericBuffer::GetMemoryAt")
}

void GenericBuffer::ZeroBuffer(uint32_t offset) {
    try {
        Sync::ScopedLock hold(m_lock);
        void* at = GetMemoryAt(offset);
        ZeroBuffer(at, m_size - offset);
    }
    EX_PASS_ON("Mem::GenericBuffer::ZeroBuffer")
}

void GenericBuffer::ZeroBuffer(void* address, uint32_t count) {
    Sync::ScopedLock hold(m_lock);
    // An offset equal to the size gives a count of 0, and so does an emptied buffer, whose address
    // is null.
    if (count) Win32::ZeroFill(address, count);
}

// The lock covers only the reading of the pointer; after a ReAlloc or Free the address must be
// fetched again.
void* GenericBuffer::GetData() const {
    Sync::ScopedLock hold(m_lock);
    return m_data;
}

uint32_t GenericBuffer::GetSize() const {
    Sync::ScopedLock hold(m_lock);
    return m_size;
}

}  // namespace Mem
