// Page allocators for the engine's many small, short-lived blocks. Both carve
// blocks by moving a pointer forward in the current page and give a page back
// only when every block carved from it has been freed. Engine thread only.
//
// Blocks carry 16-byte headers and are 16-byte aligned, so zlib, bzip2 and codec
// structures placed in them are aligned as on any x86_64 heap.
#pragma once

#include <cstdint>

#include "common/core/Object.h"

// Where pages come from; tests replace it to watch or refuse page allocations.
struct TransientPageFunctions {
    void* (*allocate)(uint32_t size);
    void (*release)(void* page);
};

// Counted byte strings from 4096-byte pages of the C heap; longer ones alone on the C heap.
// A TransientString is a char* to the first byte after its header; it has room for a NUL.
namespace TransientString {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kPageHeaderSize = 16;   // strings handed out, strings freed, bytes used
constexpr int32_t kBlockHeaderSize = 16;  // length, owning page (null alone on the C heap)
constexpr int32_t kPageRoom = kPageSize - kPageHeaderSize;
// Longest string carved from a page: header, bytes and NUL rounded to 16 fill the room.
constexpr int32_t kLongestPagedString = kPageRoom - kBlockHeaderSize - 1;

bool Initialize();
char* Allocate(int32_t n);            // n bytes, not initialised; null on failure
char* AllocateTerminated(int32_t n);  // with a NUL after the n bytes
char* Duplicate(const char* source, int32_t n);
int32_t GetLength(const char* s);     // -1 for null
void Free(const char* s);
void NewPage();
// Engine shutdown: retires the current page (freed now, or with its last string).
void ReleaseCurrentPage();

TransientPageFunctions SetPageFunctions(TransientPageFunctions functions);  // returns the previous

}  // namespace TransientString

// Blocks from 64 KB pages aligned to their size; larger requests alone on the C heap.
class TransientHeap : public Object {
public:
    static constexpr uint32_t kPageSize = 0x10000;
    static constexpr uint32_t kPageHeaderSize = 16;  // handed out, freed, bytes used, bytes requested
    static constexpr uint32_t kBlockHeaderSize = 16; // 0 carved from a page, 1 alone on the C heap
    static constexpr uint32_t kSmallBlockLimit = kPageSize - kPageHeaderSize;
    static constexpr uint32_t kLargestPagedBlock = kSmallBlockLimit - kBlockHeaderSize;

    // The process-wide heap, made before any channel exists.
    static void CreateInstance();
    static void DestroyInstance();
    static TransientHeap* GetInstance();

    TransientHeap();
    ~TransientHeap() override;  // releases the current page
    TransientHeap(const TransientHeap&) = delete;
    TransientHeap& operator=(const TransientHeap&) = delete;

    void* Allocate(uint32_t n);  // n bytes, not initialised; null for 0 or on failure
    void Free(void* block);      // null is ignored
    // A new block holding the old bytes (as many as fit), the old one freed; null (old kept) on failure.
    void* Reallocate(void* old, uint32_t oldLength, uint32_t newSize);
    void NewPage();

    static TransientPageFunctions SetPageFunctions(TransientPageFunctions functions);  // returns the previous
    // Pages given back are kept for reuse while the engine is busy; when it is idle, all but
    // a few go back to the system. KeptPageCount: how many are kept now.
    static void GiveBackKeptPages();
    static uint32_t KeptPageCount();
    // Kept pages also go back by load and by time, down to KeptPagesWanted (a small share of
    // the pages in use): at once when a model has been released (a burst of pages came back),
    // and once they have been kept for 2 s. Every page taken or given back checks their age;
    // GiveBackAgedPages lets a loop that moves no page check it too.
    static void ModelReleased();
    static void GiveBackAgedPages();
    static uint32_t PagesInUse();
    static uint32_t KeptPagesWanted();
    // What the heaps hold from the system now (pages in use and blocks alone on the C heap,
    // kept pages not counted), and the most since ResetPeakHeldBytes.
    static uint64_t HeldBytes();
    static uint64_t PeakHeldBytes();
    static void ResetPeakHeldBytes();
    using Clock = uint64_t (*)();  // milliseconds
    static Clock SetClock(Clock clock);  // returns the previous; tests drive time with it

private:
    uint32_t m_pageSize = kPageSize;
    uint32_t m_smallBlockLimit = kSmallBlockLimit;
    struct TransientHeapPage* m_currentPage = nullptr;
};
