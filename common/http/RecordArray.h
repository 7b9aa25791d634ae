// A growable array of plain records that never throws: Add answers false when
// the storage cannot grow. Starts at 1016 bytes and doubles.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
class RecordArray {
    static_assert(std::is_trivially_copyable<T>::value, "records are copied as bytes");

public:
    RecordArray() = default;
    ~RecordArray() { free(m_items); }
    RecordArray(const RecordArray&) = delete;
    RecordArray& operator=(const RecordArray&) = delete;

    bool Add(const T& item) {
        if (m_count == m_capacity) {
            // For 12-byte records the capacity goes 84, 168, 336.
            uint32_t capacity = m_capacity ? m_capacity * 2 : static_cast<uint32_t>(1016 / sizeof(T));
            // A record larger than 1016 bytes starts with capacity 0 and is refused here; the
            // second test keeps the storage below 2 GB.
            if (capacity <= m_capacity || capacity > 0x7FFFFFFFu / sizeof(T)) return false;
            // The result gets its own pointer because a failed realloc leaves the old block
            // allocated, and m_items must go on owning it. A successful one may move the records,
            // so references from operator[] do not outlast an Add.
            void* grown = realloc(m_items, static_cast<size_t>(capacity) * sizeof(T));
            if (!grown) return false;
            m_items = static_cast<T*>(grown);
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
        return true;
    }
    uint32_t Count() const { return m_count; }
    T& operator[](uint32_t index) { return m_items[index]; }
    const T& operator[](uint32_t index) const { return m_items[index]; }

private:
    T* m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};
