/*
 * Runs two page-based allocators, TransientString and TransientHeap, against page functions that
 * the fixtures swap in. PageWatch sits behind those functions and records which pages are live, so
 * a test can tell whether a pointer came from a page or was served apart, and at which call a page
 * went back. The hooks reach the watch through g_watch, which therefore has to be set before they
 * are installed and cleared only after the previous functions are back. The last group of tests
 * leaves the page functions alone and moves a clock of its own to see when returned pages are kept
 * and when they go.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "common/core/Platform.h"
#include "common/core/TransientMemory.h"
#include "log_capture.h"

namespace {

// Watches the pages both allocators take and give back.
struct PageWatch {
    // Holds page start addresses. A page enters in Allocate and leaves in Release, so what remains
    // at TearDown is a leak.
    std::set<char*> live;
    int allocations = 0, releases = 0;
    // A refused request returns before any counting, so allocations, size and live stay as they
    // were.
    bool refuse = false;
    // The size of the latest request. PageOf applies it to all live pages, which is right only
    // while an allocator asks for one page size.
    uint32_t size = 0;
    void* (*realAllocate)(uint32_t) = nullptr;
    void (*realRelease)(void*) = nullptr;

    void* Allocate(uint32_t n) {
        if (refuse) return nullptr;
        size = n;
        void* p = realAllocate(n);
        live.insert(static_cast<char*>(p));
        ++allocations;
        return p;
    }
    void Release(void* p) {
        // erase returns how many entries it removed, so a page released twice, or a pointer the
        // watch never handed out, shows up as 0.
        EXPECT_EQ(live.erase(static_cast<char*>(p)), 1u) << "released a page that is not live";
        ++releases;
        realRelease(p);
    }
    // The live page holding p, or null.
    char* PageOf(const void* p) const {
        // The range is half-open: the byte at page + size already belongs to something else.
        // Memory taken straight from the C heap lies in no live page and gives null, which is how
        // the tests recognise a string or block served alone.
        for (char* page : live)
            if (static_cast<const char*>(p) >= page && static_cast<const char*>(p) < page + size) return page;
        return nullptr;
    }
};

// The page functions are plain function pointers without a context argument, so the fixture's
// watch has to be reachable from a global. It is valid only between SetUp and TearDown.
PageWatch* g_watch = nullptr;
void* WatchAllocate(uint32_t n) { return g_watch->Allocate(n); }
void WatchRelease(void* p) { g_watch->Release(p); }
// malloc takes a size_t, so its address does not fit a pointer to a function taking uint32_t; this
// wrapper converts the argument.
void* CAllocate(uint32_t n) { return std::malloc(n); }
void CRelease(void* p) { std::free(p); }

// A multiple of 16 has its low four bits clear: 0x1010 & 15 is 0, while 0x1018 & 15 is 8.
bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

class TransientStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_watch = &watch;
        watch.realAllocate = CAllocate;
        watch.realRelease = CRelease;
        // A page left from before the test came from the previous functions and must go back
        // through them. Released after the swap, it would reach WatchRelease as a page the watch
        // never saw. Initialize then takes a fresh page through the watch, so a test body starts
        // with allocations at 1.
        TransientString::ReleaseCurrentPage();
        previous = TransientString::SetPageFunctions({WatchAllocate, WatchRelease});
        ASSERT_TRUE(TransientString::Initialize());
    }
    void TearDown() override {
        // The reverse order of SetUp: the current page goes back while the watch is still
        // installed, and only then can live be empty. A string that a test forgot to free keeps
        // its page live and fails the check.
        TransientString::ReleaseCurrentPage();
        EXPECT_TRUE(watch.live.empty()) << "pages leaked";
        TransientString::SetPageFunctions(previous);
        g_watch = nullptr;
    }
    PageWatch watch;
    TransientPageFunctions previous{};
};

// Pages here belong to TransientHeap objects made inside the test bodies, so SetUp has no page to
// take or drop. Those heaps are destroyed before TearDown, which then finds live empty only if
// they returned their pages.
class TransientHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_watch = &watch;
        // The heap needs pages aligned to their own size, which malloc does not promise, so the
        // real functions are the platform's aligned ones.
        watch.realAllocate = Platform::AllocateAlignedPages;
        watch.realRelease = Platform::ReleaseAlignedPages;
        previous = TransientHeap::SetPageFunctions({WatchAllocate, WatchRelease});
    }
    void TearDown() override {
        EXPECT_TRUE(watch.live.empty()) << "pages leaked";
        TransientHeap::SetPageFunctions(previous);
        g_watch = nullptr;
    }
    PageWatch watch;
    TransientPageFunctions previous{};
};

}  // namespace

TEST_F(TransientStringTest, EmptyStringTakesOneHeaderAndOneAlignedUnit) {
    char* a = TransientString::Allocate(0);
    char* b = TransientString::Allocate(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The two strings lie next to each other in the page, so their distance is the whole footprint
    // of the first: 16 + 0 + 1 = 17, rounded up to 32.
    EXPECT_EQ(b - a, 32);  // 16-byte header, the NUL, rounded to 16
    EXPECT_TRUE(Aligned16(a));
    EXPECT_EQ(TransientString::GetLength(a), 0);
    // A null string reports -1, which keeps it apart from an empty one with length 0.
    EXPECT_EQ(TransientString::GetLength(nullptr), -1);
    TransientString::Free(a);
    TransientString::Free(b);
}

TEST_F(TransientStringTest, LongestPagedStringAndTheFirstOneAlone) {
    // A page has room for 4080 bytes: 16 for the header, 4063 characters and the NUL make exactly
    // that. One character more needs 4081 and is served outside the pages.
    ASSERT_EQ(TransientString::kLongestPagedString, 4063);
    char* paged = TransientString::Allocate(4063);
    ASSERT_NE(paged, nullptr);
    EXPECT_NE(watch.PageOf(paged), nullptr);
    char* alone = TransientString::Allocate(4064);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(watch.PageOf(alone), nullptr);
    EXPECT_TRUE(Aligned16(alone));
    EXPECT_EQ(TransientString::GetLength(alone), 4064);
    std::memset(alone, 'x', 4065);  // room for the NUL too
    TransientString::Free(alone);
    TransientString::Free(paged);
    EXPECT_EQ(watch.allocations, 1);  // 4063 fills the first page exactly
}

TEST_F(TransientStringTest, DuplicateTerminatesAndTerminatedAllocationToo) {
    char* s = TransientString::Duplicate("hello, world", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hello");
    EXPECT_EQ(TransientString::GetLength(s), 5);
    char* t = TransientString::AllocateTerminated(3);
    ASSERT_NE(t, nullptr);
    // Only the terminator is checked; nothing is asserted about the three characters before it.
    EXPECT_EQ(t[3], '\0');
    TransientString::Free(s);
    TransientString::Free(t);
}

TEST_F(TransientStringTest, AnOldPageIsFreedWithItsLastStringButNeverTheCurrentOne) {
    std::vector<char*> first;
    char* page1 = nullptr;
    for (;;) {
        char* s = TransientString::Allocate(100);  // 128 bytes each
        ASSERT_NE(s, nullptr);
        if (!page1) page1 = watch.PageOf(s);
        if (watch.PageOf(s) != page1) {
            EXPECT_EQ(watch.allocations, 2);
            // 16 + 100 + 1 = 117 rounds up to 128, and 31 such strings take 3968 of the 4080
            // bytes. The 32nd would end at 4096, so it opens the second page and retires the
            // first.
            EXPECT_EQ(first.size(), 4080u / 128u);
            // Stops one short, leaving a single string on the retired page. That one must be
            // enough to hold the page back until it is freed below.
            for (size_t i = 0; i + 1 < first.size(); ++i) TransientString::Free(first[i]);
            EXPECT_EQ(watch.releases, 0);
            TransientString::Free(first.back());
            EXPECT_EQ(watch.releases, 1);
            EXPECT_EQ(watch.live.count(page1), 0u);
            // Freeing everything on the current page keeps it.
            TransientString::Free(s);
            EXPECT_EQ(watch.releases, 1);
            EXPECT_EQ(watch.live.size(), 1u);
            return;
        }
        first.push_back(s);
    }
}

TEST_F(TransientStringTest, WithoutAPageItLogsOutOfMemory) {
    ScopedLogCapture log;
    TransientString::ReleaseCurrentPage();
    // The watch would grant a page here, yet the call fails: Allocate does not fetch a first page
    // itself, so Initialize has to come before any string short enough for a page.
    EXPECT_EQ(TransientString::Allocate(10), nullptr);
    EXPECT_TRUE(log.Contains(0, "Out of memory"));
    // A long string never needs a page.
    char* alone = TransientString::Allocate(5000);
    EXPECT_NE(alone, nullptr);
    TransientString::Free(alone);
    watch.refuse = true;
    EXPECT_FALSE(TransientString::Initialize());
    watch.refuse = false;
}

TEST_F(TransientStringTest, ShutdownRetiresAPageThatStillHoldsStrings) {
    char* s = TransientString::Duplicate("kept", 4);
    TransientString::ReleaseCurrentPage();
    // The page leaves its role as current but still counts one string, so giving it back waits for
    // that string's Free.
    EXPECT_EQ(watch.releases, 0);
    EXPECT_STREQ(s, "kept");
    TransientString::Free(s);
    EXPECT_EQ(watch.releases, 1);
}

// Random allocate/free runs: pages are released exactly when their last string goes,
// and no string ever overlaps another.
TEST_F(TransientStringTest, RandomRunsReleasePagesExactlyWithTheirLastString) {
    // A fixed seed repeats the same run each time, so the step number in a failure message can be
    // reproduced.
    std::mt19937 rng(7);
    // What the test knows of a string still allocated: its length, the byte it was filled with,
    // and its page, null when it was served alone.
    struct Live { char* s; int32_t n; char fill; char* page; };
    std::vector<Live> live;
    // The test's own count of live strings on a page, kept apart from the allocator's count so
    // that the two can be compared.
    std::map<char*, int> perPage;
    ASSERT_EQ(watch.live.size(), 1u);
    char* current = *watch.live.begin();
    for (int step = 0; step < 20000; ++step) {
        // Allocating in 55 of 100 steps and freeing in 45 lets the set grow by about one string in
        // ten steps, so many pages are live at once.
        if (live.empty() || rng() % 100 < 55) {
            // One request in ten may reach 5999 characters and so cross the 4063 limit; the others
            // stay below 200. Both routes are mixed in one run.
            int32_t n = rng() % 10 == 0 ? int32_t(rng() % 6000) : int32_t(rng() % 200);
            int before = watch.allocations;
            char* s = TransientString::Allocate(n);
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(Aligned16(s));
            char fill = char('a' + rng() % 26);
            std::memset(s, fill, size_t(n) + 1);
            char* page = watch.PageOf(s);
            if (n <= TransientString::kLongestPagedString) {
                ASSERT_NE(page, nullptr);
                // A paged string can only come from the current page or from one just taken, so a
                // raised allocation count is the sole sign that current has moved.
                if (watch.allocations != before) current = page;
                ASSERT_EQ(page, current);
                ++perPage[page];
            } else {
                ASSERT_EQ(page, nullptr);
            }
            live.push_back({s, n, fill, page});
        } else {
            size_t i = rng() % live.size();
            // Copied out first, because the last entry then overwrites slot i. This also works
            // when i is the last slot.
            Live l = live[i];
            live[i] = live.back();
            live.pop_back();
            // Includes the byte at index n, which was filled as well. A different value means that
            // another string's memory overlapped this one.
            for (int32_t k = 0; k <= l.n; ++k) ASSERT_EQ(l.s[k], l.fill);
            int releases = watch.releases;
            TransientString::Free(l.s);
            if (l.page) {
                bool last = --perPage[l.page] == 0;
                // A release is due only when the count reaches 0 on a page that is no longer
                // current. A current page may empty and stay; if it is retired while empty,
                // TearDown's leak check is what notices whether it went back.
                ASSERT_EQ(watch.releases - releases, (last && l.page != current) ? 1 : 0) << "step " << step;
            }
        }
    }
    for (auto& l : live) TransientString::Free(l.s);
}

TEST_F(TransientHeapTest, PagesAreAlignedToTheirSizeAndBlocksTo16) {
    TransientHeap heap;
    ASSERT_EQ(watch.allocations, 1);
    char* page = *watch.live.begin();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % TransientHeap::kPageSize, 0u);
    void* a = heap.Allocate(1);
    void* b = heap.Allocate(17);
    void* c = heap.Allocate(3);
    EXPECT_TRUE(Aligned16(a) && Aligned16(b) && Aligned16(c));
    // 16 + 1 rounds up to 32, and 16 + 17 = 33 rounds up to 48. The third block is there to
    // measure the second.
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 32);
    EXPECT_EQ(static_cast<char*>(c) - static_cast<char*>(b), 48);
    heap.Free(a);
    heap.Free(b);
    heap.Free(c);
}

TEST_F(TransientHeapTest, LargestPagedBlockAndTheFirstOneAlone) {
    TransientHeap heap;
    ASSERT_EQ(TransientHeap::kLargestPagedBlock, 65504u);
    void* paged = heap.Allocate(65504);  // 65520 with its header: a whole page's room
    ASSERT_NE(paged, nullptr);
    EXPECT_NE(watch.PageOf(paged), nullptr);
    void* alone = heap.Allocate(65505);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(watch.PageOf(alone), nullptr);
    EXPECT_TRUE(Aligned16(alone));
    std::memset(alone, 1, 65505);
    std::memset(paged, 2, 65504);
    heap.Free(alone);
    heap.Free(paged);
    // Unlike a string of length 0, a block of size 0 is not allocated, so there is nothing to
    // free.
    EXPECT_EQ(heap.Allocate(0), nullptr);
}

TEST_F(TransientHeapTest, ARetiredPageGoesWithItsSecondBlock) {
    TransientHeap heap;
    void* a = heap.Allocate(30000);
    void* b = heap.Allocate(30000);
    char* page = watch.PageOf(a);
    ASSERT_EQ(watch.PageOf(b), page);
    // With its header a block takes 30016 bytes. Two make 60032 of the 65520 available, and a
    // third would need 90048.
    void* c = heap.Allocate(30000);  // starts a new page; the first is retired
    EXPECT_NE(watch.PageOf(c), page);
    heap.Free(a);
    EXPECT_EQ(watch.live.count(page), 1u);
    heap.Free(b);
    EXPECT_EQ(watch.live.count(page), 0u);
    heap.Free(c);
    EXPECT_EQ(watch.live.size(), 1u);  // the current page stays until the heap goes
}

TEST_F(TransientHeapTest, ReallocateKeepsTheBytesThatFit) {
    TransientHeap heap;
    void* p = heap.Reallocate(nullptr, 0, 10);  // like Allocate
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "0123456789", 10);
    // The caller supplies the old size, and the smaller of the two sizes is copied: 10 here, 4 in
    // the next two calls. The last call also passes the 65504 limit, so the bytes move from a page
    // to a block of its own.
    void* grown = heap.Reallocate(p, 10, 20000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    void* shrunk = heap.Reallocate(grown, 20000, 4);  // copies 4, not 20000
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
    void* big = heap.Reallocate(shrunk, 4, 100000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(std::memcmp(big, "0123", 4), 0);
    heap.Free(big);
}

TEST_F(TransientHeapTest, WithoutPagesItLogsOutOfMemoryAndRecoversLater) {
    ScopedLogCapture log;
    // Set before the heap is constructed, so the heap starts without the page its constructor
    // would take.
    watch.refuse = true;
    TransientHeap heap;
    EXPECT_EQ(heap.Allocate(100), nullptr);
    EXPECT_TRUE(log.Contains(0, "Out of memory"));
    void* alone = heap.Allocate(100000);  // the C heap still serves large blocks
    EXPECT_NE(alone, nullptr);
    heap.Free(alone);
    watch.refuse = false;
    // The heap asks for a page again when it has none, so a refusal is not remembered.
    void* p = heap.Allocate(100);
    EXPECT_NE(p, nullptr);
    heap.Free(p);
}

TEST_F(TransientHeapTest, TheSharedInstance) {
    TransientHeap::CreateInstance();
    TransientHeap* heap = TransientHeap::GetInstance();
    ASSERT_NE(heap, nullptr);
    TransientHeap::CreateInstance();
    // A second CreateInstance keeps the existing heap, so pointers obtained earlier stay valid.
    EXPECT_EQ(TransientHeap::GetInstance(), heap);
    TransientHeap::DestroyInstance();
    EXPECT_EQ(TransientHeap::GetInstance(), nullptr);
}

TEST_F(TransientHeapTest, RandomRunsReleasePagesExactlyWithTheirLastBlock) {
    std::mt19937 rng(11);
    struct Live { char* p; uint32_t n; char fill; char* page; };
    std::vector<Live> live;
    std::map<char*, int> perPage;
    char* current = nullptr;
    {
        TransientHeap heap;
        current = *watch.live.begin();
        for (int step = 0; step < 20000; ++step) {
            if (live.empty() || rng() % 100 < 55) {
                // Starts at 1 because a size of 0 returns null. One request in twenty may reach
                // 90000 and so pass the paged limit.
                uint32_t n = rng() % 20 == 0 ? 1 + rng() % 90000 : 1 + rng() % 3000;
                int before = watch.allocations;
                char* p = static_cast<char*>(heap.Allocate(n));
                ASSERT_NE(p, nullptr);
                ASSERT_TRUE(Aligned16(p));
                char fill = char(rng());
                std::memset(p, fill, n);
                char* page = watch.PageOf(p);
                if (n <= TransientHeap::kLargestPagedBlock) {
                    ASSERT_NE(page, nullptr);
                    if (watch.allocations != before) current = page;
                    ASSERT_EQ(page, current);
                    ++perPage[page];
                } else {
                    ASSERT_EQ(page, nullptr);
                }
                live.push_back({p, n, fill, page});
            } else {
                size_t i = rng() % live.size();
                Live l = live[i];
                live[i] = live.back();
                live.pop_back();
                // Samples every 97th byte from index 0, so a block of 3000 bytes is checked at 31
                // places.
                for (uint32_t k = 0; k < l.n; k += 97) ASSERT_EQ(l.p[k], l.fill);
                int releases = watch.releases;
                heap.Free(l.p);
                if (l.page) {
                    bool last = --perPage[l.page] == 0;
                    ASSERT_EQ(watch.releases - releases, (last && l.page != current) ? 1 : 0) << "step " << step;
                }
            }
        }
        // Free the blocks on retired pages; the heap releases its current page itself.
        for (auto& l : live)
            if (l.page != current) heap.Free(l.p);
    }
}

namespace {

// The heap's clock, moved by the tests of kept pages.
uint64_t g_now = 0;
// Time stands still unless a test changes g_now, so the age of a kept page is exact to the
// millisecond.
uint64_t TestClock() { return g_now; }

// Kept pages are counted by static functions, across heaps and tests. SetUp gives back what it
// can, but some may remain, so counts after a burst are compared with "at least".
class TransientHeapKeptPages : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(ACC_SANITIZED)
        // GTEST_SKIP returns from SetUp at once but TearDown still runs, with previous still null;
        // that is why TearDown tests it before restoring the clock.
        GTEST_SKIP() << "the sanitizer build keeps no pages, so that a block used after it was given back is caught";
#endif
        g_now = Platform::MillisecondsSinceStart();
        previous = TransientHeap::SetClock(TestClock);
        TransientHeap::GiveBackKeptPages();
    }
    void TearDown() override {
        if (previous) TransientHeap::SetClock(previous);
    }
    // A burst: pages taken by a heap of their own, all given back at once.
    static void Burst(int pages) {
        // Two blocks of 40016 bytes do not fit in 65520, so a new block retires the page before
        // it. Freeing then returns the retired pages, and the last one goes with the heap at the
        // end of the function.
        TransientHeap heap;
        std::vector<void*> blocks;
        for (int i = 0; i < pages; ++i) blocks.push_back(heap.Allocate(40000));  // a page each
        for (void* b : blocks) heap.Free(b);
    }
    // A page taken and given back, as a trickling download moves one now and then.
    static void Trickle() {
        TransientHeap heap;
        // Taking and returning a page gives the allocator an occasion to look at the age of the
        // pages it keeps.
        heap.Free(heap.Allocate(40000));
    }
    TransientHeap::Clock previous = nullptr;
};

// Pages held by a heap until it goes.
struct Busy {
    explicit Busy(int pages) {
        for (int i = 0; i < pages; ++i) blocks.push_back(heap.Allocate(40000));
    }
    ~Busy() {
        // The destructor body runs before the members are destroyed, so the heap is still alive
        // for these calls.
        for (void* b : blocks) heap.Free(b);
    }
    TransientHeap heap;
    std::vector<void*> blocks;
};

}  // namespace

// Pages a burst gives back stay for the responses that follow at once; once the engine is
// idle all but a few go back to the system.
TEST_F(TransientHeapKeptPages, ABurstIsKeptUntilIdleThenAllButAFewGoBack) {
    Burst(300);
    EXPECT_GE(TransientHeap::KeptPageCount(), 300u);
    TransientHeap::GiveBackKeptPages();
    EXPECT_EQ(TransientHeap::KeptPageCount(), 16u);  // a megabyte beside a quiet engine
}

// A slow download keeps the engine from ever being idle: kept pages go back by their age,
// down to a share of the pages in use, whether pages move or only the loop turns.
TEST_F(TransientHeapKeptPages, PagesKeptPastTwoSecondsGoBackDownToAShareOfThoseInUse) {
    auto busy = std::make_unique<Busy>(200);
    Burst(300);
    // With 200 pages in use the share lies from 50 up to 99. It is read before the clock moves and
    // compared again once the aged pages have gone.
    const uint32_t wanted = TransientHeap::KeptPagesWanted();
    EXPECT_GE(wanted, 200u / 4);
    EXPECT_LT(wanted, 200u / 2);
    g_now += 1999;
    Trickle();
    EXPECT_GE(TransientHeap::KeptPageCount(), 300u) << "pages went back before their time";
    // 1999 + 2 = 2001 ms since the burst, just past the two seconds.
    g_now += 2;
    Trickle();
    EXPECT_EQ(TransientHeap::KeptPageCount(), wanted);

    // The busy heap goes: its pages are kept afresh, then the loop's check gives back all but a few.
    busy.reset();
    EXPECT_GE(TransientHeap::KeptPageCount(), 200u);
    g_now += 1000;
    // No page moves here; this is the check by itself. 1000 ms after the reset nothing is due, and
    // at 2001 ms the second call gives the pages back.
    TransientHeap::GiveBackAgedPages();
    EXPECT_GE(TransientHeap::KeptPageCount(), 200u) << "pages went back before their time";
    g_now += 1001;
    TransientHeap::GiveBackAgedPages();
    EXPECT_EQ(TransientHeap::KeptPageCount(), TransientHeap::KeptPagesWanted());
    EXPECT_LE(TransientHeap::KeptPagesWanted(), 16u);  // a megabyte beside a quiet engine
}

// A released model gave back a burst of pages: all but the share of those in use go at once.
TEST_F(TransientHeapKeptPages, AReleasedModelGivesKeptPagesBackAtOnce) {
    Busy busy(100);
    Burst(300);
    EXPECT_GE(TransientHeap::KeptPageCount(), 300u);
    // The clock has not moved since the burst, so age cannot be what sends these pages back.
    TransientHeap::ModelReleased();
    EXPECT_EQ(TransientHeap::KeptPageCount(), TransientHeap::KeptPagesWanted());
    EXPECT_GE(TransientHeap::KeptPagesWanted(), 100u / 4);
    EXPECT_LT(TransientHeap::KeptPagesWanted(), 100u / 2);
    // What is kept is taken again before the system is asked for more.
    const uint32_t kept = TransientHeap::KeptPageCount();
    // One block fills one page, so this heap needs exactly as many pages as are kept and leaves
    // none over.
    Busy again{int(kept)};
    EXPECT_EQ(TransientHeap::KeptPageCount(), 0u);
}
