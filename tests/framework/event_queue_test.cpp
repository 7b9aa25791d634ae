/*
 * Exercises RComEventQ and RComEventQTask with real threads, swapping system calls only to make
 * Start fail. Work items write their names into a Journal or count themselves; the tests then end
 * the queue with StopAndDelete and compare what ran, in which order and on which thread. A true
 * result means the queue has ended and deleted itself, so results can be read without a lock and
 * the pointer must not be used again. After a false result the queue still exists and has to be
 * stopped once more.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/RComEventQ.h"
#include "support/SysCallSeam.h"

using TestSupport::ScopedSysCall;

namespace {

// What ran, in order, and on which thread.
struct Journal {
    // Held in Add for both vectors, so entries[i] and threads[i] describe the same call.
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<DWORD> threads;
    void Add(const std::string& s) {
        std::lock_guard<std::mutex> hold(mutex);
        entries.push_back(s);
        threads.push_back(GetCurrentThreadId());
    }
};

// The queue gets only the address of an Item as its void* argument, so the Item must live until
// the queue has run it or ended.
struct Item {
    Journal* journal;
    std::string name;
};

void Record(void* arg) {
    Item* item = static_cast<Item*>(arg);
    item->journal->Add(item->name);
}

// The prefix tells a callback's entry from a plain function's: item b run through the callback is
// logged as "cb:b", through Record as "b".
class RecordingCallback : public IRComEventQCallback {
public:
    explicit RecordingCallback(Journal& j, const std::string& prefix) : m_journal(j), m_prefix(prefix) {}
    void Invoke(void* arg) override { m_journal.Add(m_prefix + static_cast<Item*>(arg)->name); }

private:
    Journal& m_journal;
    std::string m_prefix;
};

class TrackedQueue : public RComEventQ {
public:
    // A bare nullptr would fit both the function and the callback constructor, so the cast picks
    // one.
    TrackedQueue(bool* deleted) : RComEventQ(static_cast<Function>(nullptr), nullptr, nullptr, nullptr), m_deleted(deleted) {}
    // The flag belongs to the test, which can therefore still read it after the queue is gone.
    ~TrackedQueue() override { *m_deleted = true; }

private:
    bool* m_deleted;
};

}  // namespace

TEST(RComEventQ, RunsStartItemsStopInOrderOnItsThread) {
    Journal journal;
    Item start{&journal, "start"}, stop{&journal, "stop"}, a{&journal, "a"}, b{&journal, "b"}, c{&journal, "c"};
    RecordingCallback callback(journal, "cb:");
    RComEventQ* q = new RComEventQ(&Record, &start, &Record, &stop);
    ASSERT_TRUE(q->Start());
    EXPECT_TRUE(q->PostFunction(&Record, &a));
    EXPECT_TRUE(q->PostToCallback(&callback, &b));
    EXPECT_TRUE(q->Post(&Record, &c, &callback));   // both: the function first
    // Read before StopAndDelete, since q is deleted by the time that returns.
    DWORD queueThread = q->GetThreadId();
    EXPECT_TRUE(q->StopAndDelete());
    // StopAndDelete lets the posted items run before the stop function. Item c appears twice
    // because Post hands the same argument to the function and then to the callback.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"start", "a", "cb:b", "c", "cb:c", "stop"}));
    for (DWORD t : journal.threads) EXPECT_EQ(t, queueThread);
    EXPECT_NE(queueThread, GetCurrentThreadId());
}

TEST(RComEventQ, CallbackObjectsAtStartAndStop) {
    Journal journal;
    Item start{&journal, "start"}, stop{&journal, "stop"};
    RecordingCallback starter(journal, "s:"), stopper(journal, "e:");
    RComEventQ* q = new RComEventQ(&starter, &start, &stopper, &stop);
    ASSERT_TRUE(q->Start());
    EXPECT_TRUE(q->StopAndDelete());
    // Nothing was posted: the start and stop callbacks run even when the queue stays empty.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"s:start", "e:stop"}));
}

TEST(RComEventQ, ItemsPostedFromAnItemRunInTheSamePass) {
    // No thread: Dispatch is called here, once.
    Journal journal;
    struct Context {
        RComEventQ* q;
        Journal* journal;
        Item later1, later2;
    };
    RComEventQ* q = new RComEventQ(static_cast<RComEventQ::Function>(nullptr), nullptr, nullptr, nullptr);
    Context context{q, &journal, {&journal, "later1"}, {&journal, "later2"}};
    Item tail{&journal, "tail"};
    // The first item posts two more while Dispatch is running it. They join the end, behind tail,
    // and the same Dispatch call still reaches them.
    q->PostFunction(
        [](void* arg) {
            Context* c = static_cast<Context*>(arg);
            c->journal->Add("first");
            c->q->PostFunction(&Record, &c->later1);
            c->q->PostFunction(&Record, &c->later2);
        },
        &context);
    q->PostFunction(&Record, &tail);
    q->Dispatch();
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"first", "tail", "later1", "later2"}));
    // A second pass finds nothing left; an item that was not removed would raise the count above
    // 4.
    q->Dispatch();
    EXPECT_EQ(journal.entries.size(), 4u);
    EXPECT_TRUE(q->StopAndDelete());
}

TEST(RComEventQ, StopAndDeleteWithoutAThreadOnlyDeletes) {
    bool deleted = false;
    RComEventQ* q = new TrackedQueue(&deleted);
    EXPECT_TRUE(q->StopAndDelete());
    EXPECT_TRUE(deleted);
}

TEST(RComEventQ, EveryItemPostedBeforeTheStopRuns) {
    const int kThreads = 4, kEach = 500;
    std::atomic<int> count{0};
    // One vector per poster, sized up front so that the &seen[t] pointers stored in the items stay
    // valid.
    std::vector<std::vector<int>> seen(kThreads);
    struct Posted {
        std::atomic<int>* count;
        std::vector<int>* seen;
        int n;
    };
    std::vector<Posted> items;
    items.reserve(kThreads * kEach);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) items.push_back(Posted{&count, &seen[t], i});
    RComEventQ* q = new RComEventQ(static_cast<RComEventQ::Function>(nullptr), nullptr, nullptr, nullptr);
    ASSERT_TRUE(q->Start());
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            // Poster t owns the slice starting at t * 500, so item 7 of poster 2 is items[1007].
            // The items are complete before any poster starts.
            for (int i = 0; i < kEach; ++i)
                q->PostFunction(
                    [](void* arg) {
                        Posted* p = static_cast<Posted*>(arg);
                        p->seen->push_back(p->n);   // one queue thread: no lock needed
                        ++*p->count;
                    },
                    &items[t * kEach + i]);
        });
    // Posting must be over before StopAndDelete, because a late poster would use a deleted queue.
    for (auto& p : posters) p.join();
    EXPECT_TRUE(q->StopAndDelete());
    EXPECT_EQ(count.load(), kThreads * kEach);
    // Posters may interleave freely, but the items of one poster must run in the order it posted
    // them, 0 to 499.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
    }
}

TEST(RComEventQ, StartFailures) {
    {
        // The unary plus turns the captureless lambda into a plain function pointer.
        ScopedSysCall noEvent(Sys::Calls().CreateEventA, +[](LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) -> HANDLE {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        });
        RComEventQ* q = new RComEventQ(static_cast<RComEventQ::Function>(nullptr), nullptr, nullptr, nullptr);
        EXPECT_FALSE(q->Start());
        // With Start failed there is no thread to wait for, so stopping just deletes the queue and
        // succeeds.
        EXPECT_TRUE(q->StopAndDelete());
    }
    {
        ScopedSysCall noThread(Sys::Calls().BeginThreadEx,
                               +[](void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) -> uintptr_t {
                                   // _beginthreadex reports failure as 0, not as -1 like
                                   // _beginthread.
                                   return 0;
                               });
        RComEventQ* q = new RComEventQ(static_cast<RComEventQ::Function>(nullptr), nullptr, nullptr, nullptr);
        EXPECT_FALSE(q->Start());
        EXPECT_TRUE(q->StopAndDelete());
    }
}

TEST(RComEventQ, StopWaitsABoundedTime) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Handles {
        HANDLE release, running;
    } handles{release, running};
    Journal journal;
    Item stop{&journal, "stop"};
    RComEventQ* q = new RComEventQ(static_cast<RComEventQ::Function>(nullptr), nullptr, &Record, &stop);
    ASSERT_TRUE(q->Start());
    q->PostFunction(
        [](void* arg) {
            Handles* h = static_cast<Handles*>(arg);
            SetEvent(h->running);
            // Bounded, so that a failing test cannot leave the queue thread blocked for good.
            WaitForSingleObject(h->release, 10000);
        },
        &handles);
    // The item has to be running before the stop is tried; otherwise the 100 ms might meet an idle
    // thread and the stop would succeed.
    ASSERT_EQ(WaitForSingleObject(running, 10000), WAIT_OBJECT_0);
    q->SetStopTimeout(100);
    EXPECT_FALSE(q->StopAndDelete());   // the item still runs: the queue stays
    EXPECT_TRUE(journal.entries.empty());
    SetEvent(release);
    q->SetStopTimeout(10000);
    EXPECT_TRUE(q->StopAndDelete());
    // One entry although StopAndDelete was called twice: the attempt that timed out did not run
    // the stop function.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"stop"}));
    CloseHandle(release);
    CloseHandle(running);
}

TEST(RComEventQ, StopFromItsOwnThreadDoesNotHang) {
    struct Context {
        RComEventQ* q;
        // Differs from both outcomes the item can store, 0 and 1, so an item that never ran is
        // noticed.
        std::atomic<int> result{-1};
        HANDLE done;
    } context;
    context.done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    context.q = new RComEventQ(static_cast<RComEventQ::Function>(nullptr), nullptr, nullptr, nullptr);
    ASSERT_TRUE(context.q->Start());
    context.q->PostFunction(
        [](void* arg) {
            Context* c = static_cast<Context*>(arg);
            // A thread waiting for its own end would never return. The call answers false instead
            // and leaves the queue alive for the stop from outside.
            c->result = c->q->StopAndDelete() ? 1 : 0;
            SetEvent(c->done);
        },
        &context);
    ASSERT_EQ(WaitForSingleObject(context.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(context.result.load(), 0);
    EXPECT_TRUE(context.q->StopAndDelete());   // from outside it ends and goes
    CloseHandle(context.done);
}

TEST(RComEventQTask, CopiesAndReleases) {
    RComEvent event{nullptr, kEventAuthFailed, 0, 606};
    int ran = 0;
    RComEventQTask* task = RComEventQTask::Create(
        [&ran](RComEventQTask* t) {
            // Adds 1 only if both the event value and the text reached the task, so ran ends at 1
            // after one good run.
            ran += t->event.value == 606 && std::string(t->text) == "RCOM_pm";
            RComEventQTask::Release(t, 1);
        },
        "RCOM_pm", &event);
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(task->hasEvent);
    RComEventQTask::Run(task);
    EXPECT_EQ(ran, 1);

    RComEventQTask* kept = RComEventQTask::Create(nullptr, "x");
    RComEventQTask::Release(kept, 0);   // the text only
    EXPECT_EQ(kept->text, nullptr);
    RComEventQTask::Run(kept);          // no handler: nothing
    // Release with 0 kept the task itself usable; with 1 the task goes too, so kept must not be
    // touched afterwards.
    RComEventQTask::Release(kept, 1);
}
