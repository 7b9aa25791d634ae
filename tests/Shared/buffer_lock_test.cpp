/*
 * Checks the heap buffer classes and the lock classes. The buffer tests swap allocation entries in
 * the system call table, so that missing zeroing or a failed allocation shows. The lock tests put
 * a contender on a second thread through Attempt, expect it to time out within kShort while the
 * lock is held, release the lock and then allow it kLong to get through. The release has to come
 * before the Attempt leaves its scope, because its destructor joins the thread without a time
 * limit.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "Shared/Ex/Exception.h"
#include "Shared/Mem/GenericBuffer.h"
#include "Shared/Sync/Lockable.h"
#include "Shared/Sync/Win32Mutex.h"
#include "support/CapturingLogger.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

// Fresh memory full of 0xCD, so that zeroing is the buffer's own doing.
void* DirtyMalloc(size_t size) {
    void* p = malloc(size);
    if (p) memset(p, 0xCD, size);
    return p;
}
void* DirtyRealloc(void* block, size_t size) {
    // The old size is read before realloc, which may free the block. Just the gained tail is
    // dirtied: growing from 4 to 8 fills bytes 4 to 7 and leaves the carried-over bytes for the
    // test to compare.
    size_t old = block ? _msize(block) : 0;
    void* p = realloc(block, size);
    if (p && size > old) memset(static_cast<char*>(p) + old, 0xCD, size - old);
    return p;
}

// Copies by size and not up to the first zero, so zero bytes inside the buffer take part in the
// comparison.
std::string Bytes(const Mem::GenericBuffer& b) {
    return std::string(static_cast<const char*>(b.GetData()), b.GetSize());
}

// Runs fn on a thread of its own; DoneWithin tells whether it finished in time.
// The thread is joined on destruction.
class Attempt {
public:
    // The event is manual-reset: once fn has finished it stays signalled, so DoneWithin may be
    // asked again and still gives true. An exception must not leave fn, as that would end the
    // whole process.
    explicit Attempt(std::function<void()> fn)
        : m_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_thread([this, fn] {
              fn();
              SetEvent(m_done);
          }) {}
    // Join comes first because the thread still uses the event handle in SetEvent. A contender
    // that can never get its lock would hang the test here.
    ~Attempt() {
        m_thread.join();
        CloseHandle(m_done);
    }
    // False means only that the time ran out. The thread keeps waiting for its lock, so the same
    // Attempt can be asked again after the release.
    bool DoneWithin(unsigned ms) { return WaitForSingleObject(m_done, ms) == WAIT_OBJECT_0; }

private:
    // Has to stay declared before m_thread: members are initialised in this order, and the thread
    // may signal the event as soon as it starts.
    HANDLE m_done;
    std::thread m_thread;
};

// A wait with kShort is expected to run out, so a passing test pays for it in full; a wait with
// kLong returns as soon as the event is set.
const unsigned kShort = 150;   // long enough to show that a lock is not taken
const unsigned kLong = 10000;  // bound for what must happen

}  // namespace

TEST(GenericBuffer, SizeZeroIsAPrecondition) {
    try {
        Mem::GenericBuffer b(0);
        FAIL() << "nothing thrown";
    } catch (Ex::Precondition& e) {
        // rfind with position 0 tests for a prefix. The file and line that follow the bracket are
        // left open, so moving code in the buffer's source does not break the test.
        EXPECT_EQ(e.Message().rfind("Precondition( \"size != 0\" ) failed at Mem::GenericBuffer::GenericBuffer (", 0), 0u);
        EXPECT_NE(e.Trace().find("\n    at Mem::GenericBuffer::GenericBuffer ("), std::string::npos);
    }
    // A refused size must leave an existing buffer alone: after both throws the size is still 4.
    Mem::GenericBuffer b(4);
    EXPECT_THROW(b.ReAlloc(0), Ex::Precondition);
    EXPECT_THROW(b.Allocate(0), Ex::Precondition);
    EXPECT_EQ(b.GetSize(), 4u);
}

TEST(GenericBuffer, EveryByteGainedStartsAsZero) {
    ScopedSysCall dirtyMalloc(Sys::Calls().Malloc, &DirtyMalloc);
    ScopedSysCall dirtyRealloc(Sys::Calls().Realloc, &DirtyRealloc);
    Mem::GenericBuffer one(1);
    EXPECT_EQ(Bytes(one), std::string(1, '\0'));

    Mem::GenericBuffer b(4);
    memcpy(b.GetData(), "\x01\x02\x03\x04", 4);
    // Growing from 4 to 8 keeps the first four bytes and zeroes the four new ones; shrinking to 2
    // then keeps the first two. The expected string needs its explicit length of 8, or it would
    // end at the first zero.
    b.ReAlloc(8);
    EXPECT_EQ(Bytes(b), std::string("\x01\x02\x03\x04\0\0\0\0", 8));
    b.ReAlloc(2);
    EXPECT_EQ(Bytes(b), "\x01\x02");

    b.Free();
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);
    b.Free();   // nothing to give back: unchanged
    // After Free this works like a first allocation: the old size counts as 0, so all three bytes
    // are gained and must be zero.
    b.ReAlloc(3);
    EXPECT_EQ(Bytes(b), std::string(3, '\0'));
}

TEST(GenericBuffer, MemoryAtTheEndIsFineOnePastThrowsWithBothNumbers) {
    Mem::GenericBuffer b(4);
    // Offset 4 of a 4-byte buffer is the end pointer and is allowed; 5 is the first offset
    // refused. ZeroBuffer keeps the same bound.
    EXPECT_EQ(b.GetMemoryAt(4), static_cast<char*>(b.GetData()) + 4);
    try {
        b.GetMemoryAt(5);
        FAIL() << "nothing thrown";
    } catch (Ex::Precondition& e) {
        EXPECT_EQ(e.Message().rfind("Precondition( \"memOffset <= m_size, static_cast<UINT>( memOffset ) = 5, "
                                    "static_cast<UINT>( m_size ) = 4\" ) failed at Mem::GenericBuffer::GetMemoryAt (",
                                    0),
                  0u);
    }
    EXPECT_THROW(b.ZeroBuffer(5), Ex::Precondition);
}

TEST(GenericBuffer, ZeroBufferClearsFromTheOffset) {
    Mem::GenericBuffer b(6);
    memcpy(b.GetData(), "abcdef", 6);
    b.ZeroBuffer(4);
    EXPECT_EQ(Bytes(b), std::string("abcd\0\0", 6));
    b.ZeroBuffer(0);
    EXPECT_EQ(Bytes(b), std::string(6, '\0'));
    b.ZeroBuffer(6);   // the end: nothing to clear
}

TEST(GenericBuffer, OutOfMemoryThrowsWithTheRuntimeCause) {
    TestSupport::AllocationFailure failing;
    try {
        Mem::GenericBuffer b(16);
        FAIL() << "nothing thrown";
    } catch (Mem::CantAllocateMemoryException& e) {
        EXPECT_EQ(e.Message(), "Can't allocate 16 bytes.");
        // The buffer's exception names the size, while its cause keeps the errno of the runtime
        // call, so both facts reach the log.
        ASSERT_TRUE(e.Cause());
        EXPECT_EQ(e.Cause()->ToString(),
                  std::string("ErrnoException : Call to Crt::Malloc failed with errno (12) \"") + strerror(ENOMEM) + "\"");
        // Passed on by the constructor (outermost) and by Allocate.
        size_t ctor = e.Trace().find("\n    at Mem::GenericBuffer::GenericBuffer (");
        size_t alloc = e.Trace().find("\n    at Mem::GenericBuffer::Allocate (");
        ASSERT_NE(ctor, std::string::npos);
        ASSERT_NE(alloc, std::string::npos);
        EXPECT_LT(ctor, alloc);
    }
    // One failure means that the allocation was tried once and not repeated.
    EXPECT_EQ(failing.Failures(), 1);
}

TEST(GenericBuffer, FailedGrowthLeavesTheOldBlock) {
    Mem::GenericBuffer b(4);
    memcpy(b.GetData(), "wxyz", 4);
    // Kept to show that the same block is still in place afterwards. A failed realloc leaves the
    // old block valid, so the buffer may replace its pointer and size only after success;
    // otherwise the block and its contents would be lost.
    void* before = b.GetData();
    TestSupport::AllocationFailure failing;
    try {
        b.ReAlloc(1000);
        FAIL() << "nothing thrown";
    } catch (Mem::CantAllocateMemoryException& e) {
        EXPECT_EQ(e.Message(), "Can't allocate 1000 bytes.");
        ASSERT_TRUE(e.Cause());
        EXPECT_EQ(e.Cause()->Message().rfind("Call to Crt::Realloc failed with errno (12)", 0), 0u);
    }
    EXPECT_EQ(b.GetData(), before);
    EXPECT_EQ(Bytes(b), "wxyz");
}

TEST(SmartBuffer, AsStringStopsAtTheFirstZeroByte) {
    // The "abc" row has no zero byte within its three, so the text must end at the buffer's count
    // and not run on past it.
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {std::string("ab\0c", 4), "ab"},
        {"abc", "abc"},
        {std::string("\0bc", 3), ""},
    };
    for (const Case& c : cases) {
        Mem::SmartBuffer<char> b(uint32_t(c.bytes.size()));
        EXPECT_EQ(b.GetCount(), c.bytes.size());
        memcpy(b.Get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(b.AsString(), c.text);
    }
}

TEST(CriticalSection, ReentrantAndScopedUnlockLetsOthersIn) {
    Sync::CriticalSection cs;
    Sync::ScopedLock outer(cs);
    Sync::ScopedLock again(cs);   // the holder may enter again
    std::atomic<bool> inside{false};
    {
        // The section is held twice, and one ScopedUnlock gives back one level, so it takes two
        // before the other thread can enter. At the end of the block the Attempt is joined first,
        // then the two guards take their levels back.
        Sync::ScopedUnlock released(cs);
        Sync::ScopedUnlock releasedAgain(cs);
        Attempt other([&] {
            Sync::ScopedLock hold(cs);
            inside = true;
        });
        EXPECT_TRUE(other.DoneWithin(kLong));
    }
    EXPECT_TRUE(inside);
    // Held again after the block.
    Attempt blocked([&] { Sync::ScopedLock hold(cs); });
    EXPECT_FALSE(blocked.DoneWithin(kShort));
    // Gives back by hand the levels of outer and again; after a single Unlock the waiting thread
    // would still be shut out.
    cs.Unlock();
    cs.Unlock();
    EXPECT_TRUE(blocked.DoneWithin(kLong));
    cs.Lock();   // for the two guards still alive
    cs.Lock();
}

TEST(Win32Mutex, RecursiveForItsOwnerAndExcludesOtherThreads) {
    Win32Mutex mutex;
    EXPECT_TRUE(mutex.IsSystemMutex());
    mutex.Lock();
    mutex.Lock();
    EXPECT_TRUE(mutex.IsLocked());
    // Two locks and one unlock leave a depth of one, so the other thread has to wait until the
    // second Unlock.
    mutex.Unlock();
    Attempt other([&] { Win32MutexLock hold(mutex); });
    EXPECT_FALSE(other.DoneWithin(kShort));
    mutex.Unlock();
    EXPECT_TRUE(other.DoneWithin(kLong));
}

TEST(Win32Mutex, UnnamedOnesAreIndependentSameNamedOnesAreOne) {
    Win32Mutex a, b;
    Win32MutexLock holdA(a);
    // If unnamed mutexes shared one system object, this thread would wait for holdA and time out.
    Attempt otherUnnamed([&] { Win32MutexLock hold(b); });
    EXPECT_TRUE(otherUnnamed.DoneWithin(kLong));

    // A named mutex is visible to other processes, so a fixed name could clash with a second test
    // run.
    std::string name = TestSupport::UniqueName("acc-mutex");
    Win32Mutex first(name.c_str()), second(name.c_str());
    first.Lock();
    Attempt otherNamed([&] { Win32MutexLock hold(second); });
    EXPECT_FALSE(otherNamed.DoneWithin(kShort));
    first.Unlock();
    EXPECT_TRUE(otherNamed.DoneWithin(kLong));
}

TEST(Win32Mutex, AbandonedByItsOwnerCountsAsTaken) {
    Win32Mutex mutex;
    // A thread that ends while holding a mutex leaves it abandoned, and the next wait then reports
    // WAIT_ABANDONED instead of WAIT_OBJECT_0. Lock has to treat that as ownership too, or the
    // taker would not get through.
    std::thread([&] { mutex.Lock(); }).join();   // ends holding it
    Attempt taker([&] {
        mutex.Lock();
        mutex.Unlock();
    });
    EXPECT_TRUE(taker.DoneWithin(kLong));
}

TEST(Win32Mutex, FailedCreationIsLoggedAndStillExcludes) {
    TestSupport::CapturingLogger logger;
    // The plus turns the lambda into a plain function pointer, which is what the call table entry
    // holds.
    ScopedSysCall refuse(Sys::Calls().CreateMutexA, +[](LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) -> HANDLE {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    });
    Win32Mutex mutex("Global\\refused");
    EXPECT_FALSE(mutex.IsSystemMutex());
    ASSERT_EQ(logger.Lines().size(), 1u);
    EXPECT_NE(logger.Lines()[0].find(" gmt - Win32Mutex::Win32Mutex\nWin32Exception : Call to "
                                     "CreateMutexA(\"Global\\refused\") failed with (5) "),
              std::string::npos);

    // Without a system mutex the object must still nest for its owner and shut out other threads:
    // after two locks and one unlock the depth is one.
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    Attempt other([&] { Win32MutexLock hold(mutex); });
    EXPECT_FALSE(other.DoneWithin(kShort));
    mutex.Unlock();
    EXPECT_TRUE(other.DoneWithin(kLong));
}

TEST(Win32Mutex, NamedOneExcludesAcrossProcesses) {
    std::string name = TestSupport::UniqueName("acc-xproc");
    std::string readyName = name + "-ready", releaseName = name + "-release";
    // Both events are created before the child starts, so their names exist when it looks for
    // them.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
    ASSERT_TRUE(ready && release);

    TestSupport::ChildProcess helper(TestSupport::ExeFolder() + "\\foundation_helper.exe",
                                     "mutex-hold " + name + " " + readyName + " " + releaseName);
    ASSERT_TRUE(helper.Started());
    // The contest below means something only once the helper has the mutex, so the test waits for
    // its signal first.
    ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);

    Win32Mutex mutex(name.c_str());
    {
        // The inner block makes the attempt end, and be joined, before the helper's exit is
        // checked. SetEvent has to come before the end of the block, or the join would wait for a
        // mutex that is not given back.
        Attempt mine([&] { Win32MutexLock hold(mutex); });
        EXPECT_FALSE(mine.DoneWithin(kShort * 2));   // the other process holds it
        SetEvent(release);
        EXPECT_TRUE(mine.DoneWithin(kLong));
    }
    ASSERT_TRUE(helper.WaitForExit(kLong));
    EXPECT_EQ(helper.ExitCode(), 0u);
    CloseHandle(ready);
    CloseHandle(release);
}
