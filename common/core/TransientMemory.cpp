#include "common/core/TransientMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/core/LogRouter.h"
#include "common/core/Platform.h"

static_assert(alignof(std::max_align_t) >= 16, "the C heap must hand out 16-byte aligned blocks");

namespace {

constexpr uint64_t RoundUp16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

void* HeapPageAllocate(uint32_t size) { return std::malloc(size); }
void HeapPageRelease(void* page) { std::free(page); }

}  // namespace

// ---------------------------------------------------------------- TransientString

namespace {

struct StringPage {
    uint32_t handedOut;
    uint32_t freed;
    uint32_t used;  // bytes used after the header
    uint32_t reserved;
};
static_assert(sizeof(StringPage) == TransientString::kPageHeaderSize, "string page header");

struct StringBlock {
    int32_t length;
    int32_t reserved;
    StringPage* page;  // null for a string alone on the C heap
};
static_assert(sizeof(StringBlock) == TransientString::kBlockHeaderSize, "string block header");

StringPage* g_currentStringPage = nullptr;
TransientPageFunctions g_stringPages = {HeapPageAllocate, HeapPageRelease};

StringBlock* BlockOf(const char* s) {
    return reinterpret_cast<StringBlock*>(const_cast<char*>(s) - sizeof(StringBlock));
}

}  // namespace

namespace TransientString {

bool Initialize() {
    if (!g_currentStringPage) NewPage();
    return g_currentStringPage != nullptr;
}

char* Allocate(int32_t n) {
    if (n < 0) return nullptr;
    uint64_t size = RoundUp16(uint64_t(n) + sizeof(StringBlock) + 1);
    StringBlock* block;
    if (n <= kLongestPagedString) {
        if (!g_currentStringPage) {
            ENGINE_LOG(kLogTrace, "Out of memory");
            return nullptr;
        }
        if (size > uint64_t(kPageRoom) - g_currentStringPage->used) {
            NewPage();
            if (!g_currentStringPage) {
                ENGINE_LOG(kLogTrace, "Out of memory");
                return nullptr;
            }
        }
        StringPage* page = g_currentStringPage;
        block = reinterpret_cast<StringBlock*>(reinterpret_cast<char*>(page) + sizeof(StringPage) + page->used);
        block->page = page;
        page->handedOut++;
        page->used += static_cast<uint32_t>(size);
    } else {
        block = static_cast<StringBlock*>(std::malloc(static_cast<size_t>(size)));
        if (!block) return nullptr;
        block->page = nullptr;
    }
    block->length = n;
    return reinterpret_cast<char*>(block + 1);
}

char* AllocateTerminated(int32_t n) {
    char* s = Allocate(n);
    if (s) s[n] = '\0';
    return s;
}

char* Duplicate(const char* source, int32_t n) {
    char* s = Allocate(n);
    if (s && source) {
        if (n > 0) std::memcpy(s, source, static_cast<size_t>(n));
        s[n] = '\0';
    }
    return s;
}

int32_t GetLength(const char* s) { return s ? BlockOf(s)->length : -1; }

void Free(const char* s) {
    if (!s) return;
    StringBlock* block = BlockOf(s);
    StringPage* page = block->page;
    if (!page) {
        std::free(block);
        return;
    }
    page->freed++;
    if (page != g_currentStringPage && page->freed == page->handedOut) g_stringPages.release(page);
}

void NewPage() {
    StringPage* old = g_currentStringPage;
    g_currentStringPage = nullptr;
    // A page with strings still out lives on until its last one is freed.
    if (old && old->freed == old->handedOut) g_stringPages.release(old);
    auto* page = static_cast<StringPage*>(g_stringPages.allocate(kPageSize));
    if (page) std::memset(page, 0, sizeof(StringPage));
    g_currentStringPage = page;
}

void ReleaseCurrentPage() {
    StringPage* page = g_currentStringPage;
    g_currentStringPage = nullptr;
    if (page && page->freed == page->handedOut) g_stringPages.release(page);
}

TransientPageFunctions SetPageFunctions(TransientPageFunctions functions) {
    TransientPageFunctions previous = g_stringPages;
    g_stringPages = functions;
    return previous;
}

}  // namespace TransientString

// ---------------------------------------------------------------- TransientHeap

struct TransientHeapPage {
    uint32_t handedOut;
    uint32_t freed;
    uint32_t used;       // bytes used after the header
    uint32_t requested;  // bytes asked for in total
};
static_assert(sizeof(TransientHeapPage) == TransientHeap::kPageHeaderSize, "heap page header");

namespace {

struct HeapBlock {
    uint32_t alone;  // 0 carved from a page, 1 alone on the C heap
    uint32_t size;   // alone and small enough to be kept: bytes taken from the C heap, header included
    uint32_t held;   // alone: bytes taken from the C heap, header included
    uint32_t reserved;
};
static_assert(sizeof(HeapBlock) == TransientHeap::kBlockHeaderSize, "heap block header");

TransientHeap* g_heapInstance = nullptr;

// Blocks given back and kept for the next request of the same size. Every page the
// system maps or unmaps, and every stretch the C heap commits or decommits, is a
// change of the address space that each CPU running the process must hear about, and
// fresh memory faults in again; the codecs' models take and give back several heap
// pages and a large node table per response.
//
// Under AddressSanitizer nothing is kept, so that a block used after it was given back
// is still caught.
#if defined(ACC_SANITIZED) || defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
#else
constexpr bool kKeepBlocks = true;
#endif

template <uint32_t N>
class KeptBlocks {
public:
    // A kept block of exactly `size` bytes, or null. The newest first: the oldest are the
    // first to go back to the system.
    void* Take(uint32_t size) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (uint32_t i = m_count; i-- > 0;) {
            if (m_kept[i].size != size) continue;
            void* block = m_kept[i].block;
            for (uint32_t k = i + 1; k < m_count; ++k) m_kept[k - 1] = m_kept[k];
            --m_count;
            return block;
        }
        return nullptr;
    }
    // Gives back all but `keep` blocks (through `release`), the oldest first; with an age,
    // only blocks kept at least that long before `now`.
    void GiveBack(uint32_t keep, void (*release)(void*), uint64_t now = 0, uint64_t age = 0) {
        std::lock_guard<std::mutex> hold(m_lock);
        uint32_t out = 0;
        while (m_count - out > keep && now - m_kept[out].since >= age) release(m_kept[out++].block);
        if (out == 0) return;
        for (uint32_t k = out; k < m_count; ++k) m_kept[k - out] = m_kept[k];
        m_count -= out;
    }
    uint32_t Count() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count;
    }
    // When the oldest block was kept (`now` when none is).
    uint64_t OldestSince(uint64_t now) {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count ? m_kept[0].since : now;
    }
    // Keeps the block; when every place is taken, one of another size makes room (so
    // odd sizes cannot crowd out the common one). Returns the block the caller must
    // give back itself, or null.
    void* Keep(void* block, uint32_t size, uint64_t now) {
        if (!kKeepBlocks) return block;
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_count < N) {
            m_kept[m_count++] = {block, size, now};
            return nullptr;
        }
        for (uint32_t k = 0; k < N; ++k) {
            const uint32_t i = (m_evict + k) % N;
            if (m_kept[i].size == size) continue;
            m_evict = (i + 1) % N;
            void* out = m_kept[i].block;
            for (uint32_t j = i + 1; j < m_count; ++j) m_kept[j - 1] = m_kept[j];
            m_kept[m_count - 1] = {block, size, now};
            return out;
        }
        return block;
    }

private:
    struct Kept {
        void* block;
        uint32_t size;
        uint64_t since;  // when it was kept, oldest first
    };
    std::mutex m_lock;
    Kept m_kept[N] = {};
    uint32_t m_count = 0;
    uint32_t m_evict = 0;
};

// Pages: as many as a burst of responses gives back, so that the responses that follow at
// once do not map them afresh; kept pages never make the heap hold more than it held at its
// busiest. They are given back by load and by time, so that the footprint falls soon after
// a burst even while a slow download keeps the engine from ever being idle: when a model is
// released, and once pages have been kept for 2 s, all but a small share of the pages in use
// go back. Once the engine is idle all but a megabyte go back.
KeptBlocks<2048> g_keptPages;     // 128 MB at most
constexpr uint32_t kPagesKeptAtLeast = 16;    // 1 MB beside a quiet engine
constexpr uint32_t kPagesKeptWhenIdle = kPagesKeptAtLeast;
constexpr uint32_t kKeptShareOfInUse = 4;     // a quarter of the pages in use
constexpr uint64_t kKeptPageAgeMs = 2000;
std::atomic<uint32_t> g_pagesInUse{0};        // handed to heaps and not given back
std::atomic<uint64_t> g_aloneBytes{0};         // blocks alone on the C heap, not freed
std::atomic<uint64_t> g_peakHeld{0};

uint64_t HeldNow() { return uint64_t(g_pagesInUse.load()) * TransientHeap::kPageSize + g_aloneBytes.load(); }

void NotePeak() {
    const uint64_t now = HeldNow();
    uint64_t peak = g_peakHeld.load();
    while (now > peak && !g_peakHeld.compare_exchange_weak(peak, now)) {
    }
}
std::atomic<uint64_t (*)()> g_clock{Platform::MillisecondsSinceStart};
KeptBlocks<8> g_keptAloneBlocks;  // 2 MB at most
constexpr uint32_t kLargestKeptAloneBlock = 4 * TransientHeap::kPageSize;

uint32_t KeptPagesWanted() {
    const uint32_t share = g_pagesInUse.load() / kKeptShareOfInUse;
    return share > kPagesKeptAtLeast ? share : kPagesKeptAtLeast;
}

// Pages kept past their age go back, down to the share of what is in use. Cheap when there
// is nothing to do: it reads the clock and the oldest page's age.
void GiveBackAgedPages(uint64_t now) {
    if (g_keptPages.Count() <= KeptPagesWanted() || now - g_keptPages.OldestSince(now) < kKeptPageAgeMs) return;
    g_keptPages.GiveBack(KeptPagesWanted(), Platform::ReleaseAlignedPages, now, kKeptPageAgeMs);
}

// A kept page comes back as it was left: blocks are handed out uninitialised (as from
// malloc), and every user writes a block before it reads it, so zeroing 64 KB on each
// reuse would be work for nothing.
void* PooledPageAllocate(uint32_t size) {
    void* page = g_keptPages.Take(size);
    if (!page) page = Platform::AllocateAlignedPages(size);
    if (page) {
        g_pagesInUse++;
        NotePeak();
    }
    GiveBackAgedPages(g_clock.load()());
    return page;
}

// Every page of the heap has the heap's page size.
void PooledPageRelease(void* page) {
    if (!page) return;
    g_pagesInUse--;
    const uint64_t now = g_clock.load()();
    if (void* out = g_keptPages.Keep(page, TransientHeap::kPageSize, now)) Platform::ReleaseAlignedPages(out);
    GiveBackAgedPages(now);
}

TransientPageFunctions g_heapPages = {PooledPageAllocate, PooledPageRelease};

}  // namespace

void TransientHeap::CreateInstance() {
    if (!g_heapInstance) g_heapInstance = new (std::nothrow) TransientHeap();
}

void TransientHeap::DestroyInstance() {
    delete g_heapInstance;
    g_heapInstance = nullptr;
}

TransientHeap* TransientHeap::GetInstance() { return g_heapInstance; }

TransientHeap::TransientHeap() { NewPage(); }

TransientHeap::~TransientHeap() {
    if (m_currentPage) g_heapPages.release(m_currentPage);
}

void* TransientHeap::Allocate(uint32_t n) {
    if (n == 0) return nullptr;
    uint64_t size = RoundUp16(n) + sizeof(HeapBlock);
    HeapBlock* block;
    if (size <= m_smallBlockLimit) {
        // Without a page (an earlier one could not be had) try again before giving up.
        if (!m_currentPage || size > m_smallBlockLimit - m_currentPage->used) NewPage();
        if (!m_currentPage) {
            ENGINE_LOG(kLogTrace, "Out of memory");
            return nullptr;
        }
        TransientHeapPage* page = m_currentPage;
        block = reinterpret_cast<HeapBlock*>(reinterpret_cast<char*>(page) + sizeof(TransientHeapPage) + page->used);
        block->alone = 0;
        page->handedOut++;
        page->used += static_cast<uint32_t>(size);
        page->requested += n;
    } else {
        block = size <= kLargestKeptAloneBlock ? static_cast<HeapBlock*>(g_keptAloneBlocks.Take(uint32_t(size))) : nullptr;
        if (!block) block = static_cast<HeapBlock*>(Platform::AllocateBlock(static_cast<size_t>(size)));
        if (!block) return nullptr;
        block->alone = 1;
        block->size = size <= kLargestKeptAloneBlock ? uint32_t(size) : 0;
        block->held = uint32_t(size);
        g_aloneBytes += size;
        NotePeak();
    }
    return block + 1;
}

void TransientHeap::Free(void* p) {
    if (!p) return;
    HeapBlock* block = static_cast<HeapBlock*>(p) - 1;
    if (block->alone == 1) {
        g_aloneBytes -= block->held;
        Platform::ReleaseBlock(block->size ? g_keptAloneBlocks.Keep(block, block->size, 0) : block);
        return;
    }
    // Pages are aligned to their size, so the page is the address with its low bits cleared.
    auto* page = reinterpret_cast<TransientHeapPage*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kPageSize - 1));
    page->freed++;
    if (page != m_currentPage && page->freed == page->handedOut) g_heapPages.release(page);
}

void* TransientHeap::Reallocate(void* old, uint32_t oldLength, uint32_t newSize) {
    void* p = Allocate(newSize);
    if (p && old) {
        uint32_t keep = oldLength < newSize ? oldLength : newSize;
        if (keep > 0) std::memcpy(p, old, keep);
        Free(old);
    }
    return p;
}

void TransientHeap::NewPage() {
    TransientHeapPage* old = m_currentPage;
    m_currentPage = nullptr;
    if (old && old->freed == old->handedOut) g_heapPages.release(old);
    auto* page = static_cast<TransientHeapPage*>(g_heapPages.allocate(m_pageSize));
    if (page) std::memset(page, 0, sizeof(TransientHeapPage));
    m_currentPage = page;
}

void TransientHeap::GiveBackKeptPages() { g_keptPages.GiveBack(kPagesKeptWhenIdle, Platform::ReleaseAlignedPages); }

void TransientHeap::ModelReleased() { g_keptPages.GiveBack(KeptPagesWanted(), Platform::ReleaseAlignedPages); }

void TransientHeap::GiveBackAgedPages() { ::GiveBackAgedPages(g_clock.load()()); }

uint32_t TransientHeap::KeptPageCount() { return g_keptPages.Count(); }

uint32_t TransientHeap::PagesInUse() { return g_pagesInUse.load(); }

uint32_t TransientHeap::KeptPagesWanted() { return ::KeptPagesWanted(); }

uint64_t TransientHeap::HeldBytes() { return HeldNow(); }

uint64_t TransientHeap::PeakHeldBytes() { return g_peakHeld.load(); }

void TransientHeap::ResetPeakHeldBytes() { g_peakHeld.store(HeldNow()); }

TransientHeap::Clock TransientHeap::SetClock(Clock clock) { return g_clock.exchange(clock); }

TransientPageFunctions TransientHeap::SetPageFunctions(TransientPageFunctions functions) {
    TransientPageFunctions previous = g_heapPages;
    g_heapPages = functions;
    return previous;
}
