#include "common/core/TransientMemory.h"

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
    uint32_t size;   // alone: bytes taken from the C heap, header included
    uint32_t reserved[2];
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
#if defined(__SANITIZE_ADDRESS__)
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
    // A kept block of exactly `size` bytes, or null.
    void* Take(uint32_t size) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (uint32_t i = m_count; i-- > 0;) {
            if (m_kept[i].size != size) continue;
            void* block = m_kept[i].block;
            m_kept[i] = m_kept[--m_count];
            return block;
        }
        return nullptr;
    }
    // Gives back all but `keep` blocks (through `release`).
    void GiveBack(uint32_t keep, void (*release)(void*)) {
        std::lock_guard<std::mutex> hold(m_lock);
        while (m_count > keep) release(m_kept[--m_count].block);
    }
    uint32_t Count() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_count;
    }
    // Keeps the block; when every place is taken, one of another size makes room (so
    // odd sizes cannot crowd out the common one). Returns the block the caller must
    // give back itself, or null.
    void* Keep(void* block, uint32_t size) {
        if (!kKeepBlocks) return block;
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_count < N) {
            m_kept[m_count++] = {block, size};
            return nullptr;
        }
        for (uint32_t k = 0; k < N; ++k) {
            Kept& other = m_kept[(m_evict + k) % N];
            if (other.size == size) continue;
            m_evict = (m_evict + k + 1) % N;
            void* out = other.block;
            other = {block, size};
            return out;
        }
        return block;
    }

private:
    struct Kept {
        void* block;
        uint32_t size;
    };
    std::mutex m_lock;
    Kept m_kept[N] = {};
    uint32_t m_count = 0;
    uint32_t m_evict = 0;
};

// Pages: as many as a burst of responses gives back (70 browser connections at once, each
// with a primed Keep decoder and a recompressor, hold some 1,000 pages), so that the next
// burst does not map them afresh; kept pages never make the heap hold more than it held at
// its busiest. Once the engine is idle all but the first 64 go back to the system.
KeptBlocks<2048> g_keptPages;     // 128 MB at most, 4 MB when idle
constexpr uint32_t kPagesKeptWhenIdle = 64;
KeptBlocks<8> g_keptAloneBlocks;  // 2 MB at most
constexpr uint32_t kLargestKeptAloneBlock = 4 * TransientHeap::kPageSize;

// Kept pages are zeroed on reuse, as fresh ones are.
void* PooledPageAllocate(uint32_t size) {
    if (void* page = g_keptPages.Take(size)) {
        std::memset(page, 0, size);
        return page;
    }
    return Platform::AllocateAlignedPages(size);
}

// Every page of the heap has the heap's page size.
void PooledPageRelease(void* page) {
    if (void* out = page ? g_keptPages.Keep(page, TransientHeap::kPageSize) : nullptr)
        Platform::ReleaseAlignedPages(out);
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
        if (!block) block = static_cast<HeapBlock*>(std::malloc(static_cast<size_t>(size)));
        if (!block) return nullptr;
        block->alone = 1;
        block->size = size <= kLargestKeptAloneBlock ? uint32_t(size) : 0;
    }
    return block + 1;
}

void TransientHeap::Free(void* p) {
    if (!p) return;
    HeapBlock* block = static_cast<HeapBlock*>(p) - 1;
    if (block->alone == 1) {
        std::free(block->size ? g_keptAloneBlocks.Keep(block, block->size) : block);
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

uint32_t TransientHeap::KeptPageCount() { return g_keptPages.Count(); }

TransientPageFunctions TransientHeap::SetPageFunctions(TransientPageFunctions functions) {
    TransientPageFunctions previous = g_heapPages;
    g_heapPages = functions;
    return previous;
}
