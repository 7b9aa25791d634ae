/*
 * Holds bytes in two kinds of queue: a linear one whose content is a single run, and a ring whose
 * content may be split between a segment at the head and a wrapped one at the start of the array.
 * WriteAt appends or overwrites, PeekAt exposes a contiguous run without copying, and Consume
 * drops bytes from the front. Offsets count from the oldest held byte, not from the start of the
 * array. Both kinds share the growth and allocation helpers, which rely on the recorded capacity
 * being the size allocated.
 */
#include "common/core/Buffer.h"

#include <cstdlib>
#include <cstring>

#include "common/core/Platform.h"

// The result is strictly greater than x: 1000 gives 1024, but 1024 gives 2048. Zero and negative
// values give 1.
int64_t NextPowerOfTwoAbove(int64_t x) {
    int64_t p = 1;
    while (p <= x) p <<= 1;
    return p;
}

namespace {

// Grown arrays are twice the next power of two, capped at the largest size.
int64_t GrownCapacity(int64_t needed) {
    // For 1000 needed bytes this gives 2048, and for 1024 it gives 4096. Callers have already
    // refused sizes above kMaxBufferSize, so the capped value still holds what is needed.
    int64_t capacity = 2 * NextPowerOfTwoAbove(needed);
    return capacity > kMaxBufferSize ? kMaxBufferSize : capacity;
}

// Limits a byte count to what is held: negative counts become 0 and larger ones the held amount.
int32_t Clamp(int32_t n, int32_t held) { return n < 0 ? 0 : (n > held ? held : n); }

// Arrays of 64 KB and more (each connection's read buffers and send ring) have a mapping of
// their own, which goes back to the system when they are freed: the C heap would keep a
// burst of connections' worth of them resident long after the connections closed.
constexpr int64_t kOwnMappingSize = 65536;

char* AllocateArray(int64_t size) {
    if (size <= 0) return nullptr;
    void* array = size >= kOwnMappingSize ? Platform::AllocateBlock(static_cast<size_t>(size))
                                          : std::malloc(static_cast<size_t>(size));
    return static_cast<char*>(array);
}

// capacity: the size the array was allocated with.
void ReleaseArray(char* array, int64_t capacity) {
    // The capacity alone selects the matching release call, so it must be changed together with
    // the array. An empty buffer has capacity 0 and a null array, which free accepts.
    if (capacity >= kOwnMappingSize) Platform::ReleaseBlock(array);
    else std::free(array);
}

}  // namespace

// ---------------------------------------------------------------- LinearBuffer

LinearBuffer::LinearBuffer(int32_t capacity) {
    m_array = AllocateArray(capacity);
    // A failed allocation leaves a valid empty buffer of capacity 0, and the first write tries to
    // allocate again.
    m_capacity = m_array ? capacity : 0;
}

LinearBuffer::~LinearBuffer() { ReleaseArray(m_array, m_capacity); }

void LinearBuffer::PeekAt(const char** data, int32_t* length, int32_t offset) {
    int32_t run = offset >= 0 ? m_length - offset : 0;
    if (run > 0) {
        *data = m_array + m_start + offset;
        *length = run;
    } else {
        *data = nullptr;
        *length = 0;
    }
}

void LinearBuffer::Consume(int32_t n) {
    n = Clamp(n, m_length);
    // Only the start moves, so no bytes are copied. Once the buffer is empty the start returns to
    // 0, making the whole array available again.
    m_start += n;
    m_length -= n;
    if (m_length == 0) m_start = 0;
}

char* LinearBuffer::Extend(int32_t n) {
    if (n < 0) return nullptr;
    int64_t newLength = int64_t(m_length) + n;
    if (newLength <= 0 || newLength > kMaxBufferSize) return nullptr;
    // Space freed at the front does not count. With capacity 4096, start 4000 and length 50,
    // adding 100 would end at 4150, so the 50 bytes move to a new array of 512.
    if (int64_t(m_start) + newLength > m_capacity) {
        // Never compacts in place: a fresh array whenever the end would pass the capacity.
        int64_t capacity = GrownCapacity(newLength);
        char* array = AllocateArray(capacity);
        if (!array) return nullptr;
        if (m_length > 0) std::memcpy(array, m_array + m_start, static_cast<size_t>(m_length));
        ReleaseArray(m_array, m_capacity);
        m_array = array;
        m_capacity = static_cast<int32_t>(capacity);
        m_start = 0;
    }
    // The added bytes count as held at once although they are not yet written, so the caller has
    // to fill them. The pointer is good until the array is next replaced or released.
    char* room = m_array + m_start + m_length;
    m_length = static_cast<int32_t>(newLength);
    return room;
}

bool LinearBuffer::WriteAt(const char* data, int32_t n, int32_t offset) {
    if (n < 0 || offset < 0) return false;
    int64_t end = int64_t(offset) + n;
    if (end < 1 || end > kMaxBufferSize) return false;
    // Only the part beyond the current end is added; a write that lies within the held bytes
    // overwrites them and leaves the length alone.
    if (end > m_length && !Extend(static_cast<int32_t>(end - m_length))) return false;
    if (n > 0) std::memcpy(m_array + m_start + offset, data, static_cast<size_t>(n));
    return true;
}

int32_t LinearBuffer::MoveTo(Buffer* target) {
    auto* to = dynamic_cast<LinearBuffer*>(target);
    if (!to || to == this) return 0;
    // The target's old content is dropped and the array changes owner without copying. Clearing
    // this side afterwards keeps the two destructors from releasing the same array.
    ReleaseArray(to->m_array, to->m_capacity);
    to->m_array = m_array;
    to->m_start = m_start;
    to->m_capacity = m_capacity;
    to->m_length = m_length;
    m_array = nullptr;
    m_start = m_capacity = m_length = 0;
    return 0;
}

void LinearBuffer::Truncate(int32_t n) { m_length -= Clamp(n, m_length); }

void LinearBuffer::Clear() { m_start = m_length = 0; }

// ---------------------------------------------------------------- CircularWriteBuffer

CircularWriteBuffer::CircularWriteBuffer(int32_t capacity) {
    m_array = AllocateArray(capacity);
    m_capacity = m_array ? capacity : 0;
}

CircularWriteBuffer::~CircularWriteBuffer() { ReleaseArray(m_array, m_capacity); }

void CircularWriteBuffer::PeekAt(const char** data, int32_t* length, int32_t offset) {
    *data = nullptr;
    *length = 0;
    // An empty first segment means an empty ring, because Consume moves the wrapped bytes up as
    // soon as the first segment is used up.
    if (m_first == 0 || offset < 0) return;
    if (offset < m_first) {
        *data = m_array + m_head + offset;
        *length = m_first - offset;
        return;
    }
    // Past the first segment the offset continues at the start of the array. To read everything, a
    // caller asks again at its offset plus the length returned.
    int32_t w = offset - m_first;
    int32_t run = m_wrapped - w;
    if (run > 0) {
        *data = m_array + w;
        *length = run;
    }
}

void CircularWriteBuffer::Consume(int32_t n) {
    n = Clamp(n, GetLength());
    // With 10 bytes in the first segment and 6 wrapped, consuming 12 uses up the first, makes the
    // 6 the new first segment and then advances the head by 2, leaving 4.
    if (n >= m_first) {
        n -= m_first;
        m_head = 0;
        m_first = m_wrapped;
        m_wrapped = 0;
    }
    if (n > 0) {
        m_head += n;
        m_first -= n;
    }
    if (m_first == 0) m_head = 0;
}

bool CircularWriteBuffer::WriteAt(const char* data, int32_t n, int32_t offset) {
    if (n < 0 || offset < 0) return false;
    int64_t held = GetLength();
    int64_t end = int64_t(offset) + n;
    int64_t total = end > held ? end : held;
    if (total < 1 || total > kMaxBufferSize) return false;

    if (total > m_capacity) {
        // Grow into one linear segment: the held bytes before offset in order, then the new ones.
        int64_t capacity = GrownCapacity(total);
        char* array = AllocateArray(capacity);
        if (!array) return false;
        // Held bytes never exceed the capacity, so growth means that the write itself ends past
        // them. Everything from offset on is then overwritten, and only the bytes before it need
        // copying.
        int32_t keep = static_cast<int32_t>(offset < held ? offset : held);
        int32_t fromFirst = keep < m_first ? keep : m_first;
        if (fromFirst > 0) std::memcpy(array, m_array + m_head, static_cast<size_t>(fromFirst));
        if (keep > fromFirst) std::memcpy(array + fromFirst, m_array, static_cast<size_t>(keep - fromFirst));
        if (n > 0) std::memcpy(array + offset, data, static_cast<size_t>(n));
        ReleaseArray(m_array, m_capacity);
        m_array = array;
        m_capacity = static_cast<int32_t>(capacity);
        m_head = 0;
        m_wrapped = 0;
        m_first = static_cast<int32_t>(total);
        return true;
    }
    if (n == 0) return true;

    // The total is known to fit the capacity here, so the wrapped segment can extend up to the
    // head but never over it.
    if (m_wrapped > 0) {
        // The first segment runs to the end of the array; the rest lies at its start.
        if (offset < m_first) {
            int32_t a = m_first - offset;
            if (n <= a) {
                std::memcpy(m_array + m_head + offset, data, static_cast<size_t>(n));
            } else {
                std::memcpy(m_array + m_head + offset, data, static_cast<size_t>(a));
                std::memcpy(m_array, data + a, static_cast<size_t>(n - a));
                if (n - a > m_wrapped) m_wrapped = n - a;
            }
        } else {
            int32_t w = offset - m_first;
            std::memcpy(m_array + w, data, static_cast<size_t>(n));
            if (w + n > m_wrapped) m_wrapped = w + n;
        }
        return true;
    }

    int32_t room = m_capacity - m_head;  // bytes from the head to the end of the array
    if (end <= room) {
        std::memcpy(m_array + m_head + offset, data, static_cast<size_t>(n));
        if (end > m_first) m_first = static_cast<int32_t>(end);
        return true;
    }
    // With capacity 100, head 80 and 10 bytes held, writing 30 at offset 10 puts 10 at index 90
    // and 20 at the start. Both segments then hold 20 bytes.
    if (offset < room) {
        int32_t a = room - offset;
        std::memcpy(m_array + m_head + offset, data, static_cast<size_t>(a));
        std::memcpy(m_array, data + a, static_cast<size_t>(n - a));
    } else {
        std::memcpy(m_array + (offset - room), data, static_cast<size_t>(n));
    }
    m_first = room;
    m_wrapped = static_cast<int32_t>(end - room);
    return true;
}

int32_t CircularWriteBuffer::MoveTo(Buffer* target) {
    auto* to = dynamic_cast<CircularWriteBuffer*>(target);
    if (!to || to == this) return 0;
    ReleaseArray(to->m_array, to->m_capacity);
    to->m_array = m_array;
    to->m_head = m_head;
    to->m_capacity = m_capacity;
    to->m_first = m_first;
    to->m_wrapped = m_wrapped;
    m_array = nullptr;
    m_head = m_capacity = m_first = m_wrapped = 0;
    return 0;
}

void CircularWriteBuffer::Truncate(int32_t n) {
    n = Clamp(n, GetLength());
    // The wrapped bytes are the newest, so they go first: with 10 and 6 held, cutting 8 removes
    // all 6 and then 2 from the first segment.
    if (n <= m_wrapped) {
        m_wrapped -= n;
    } else {
        m_first -= n - m_wrapped;
        m_wrapped = 0;
    }
    if (m_first == 0) m_head = 0;
}

void CircularWriteBuffer::Clear() { m_head = m_first = m_wrapped = 0; }

CircularWriteBuffer* GetTunnelOutputRing() {
    // Built on the first call and shared by all callers, who must not delete it.
    static CircularWriteBuffer ring(kTunnelOutputRingSize);
    return &ring;
}
