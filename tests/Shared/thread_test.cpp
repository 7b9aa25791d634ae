/*
 * Tests the thread classes with real threads: starting, joining, stopping, delayed and repeated
 * callbacks, and joins that keep serving window messages. Order is enforced with events and a hook
 * in Wait rather than with sleeps, so a thread can be held until the join has really begun. Waits
 * that must succeed are bounded by kLong. Objects used by a thread are declared before it, so the
 * thread is joined before they are destroyed. The last test runs in a child process because its
 * exception ends the process.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>

#include "Shared/Ex/Exception.h"
#include "Shared/SimpleThread.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

const unsigned kLong = 10000;   // bound for what must happen

class Event {
public:
    // Manual reset and initially unset: once set it stays set, so a Set that comes before the wait
    // is not lost.
    Event() : m_handle(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(m_handle); }
    void Set() { SetEvent(m_handle); }
    bool WaitFor(unsigned ms) { return WaitForSingleObject(m_handle, ms) == WAIT_OBJECT_0; }

private:
    HANDLE m_handle;
};

// A SimpleThread running a function; joined before it dies. m_onWait runs when a join
// starts waiting: a thread released there is surely still running when the join begins.
class FnThread : public SimpleThread {
public:
    explicit FnThread(std::function<uint32_t(void*)> fn) : m_fn(std::move(fn)) {}
    // Joins here and not in a base class, because m_fn and m_onWait are gone by the time a base
    // destructor runs.
    ~FnThread() override { Join(); }
    uint32_t Process(void* arg) override {
        ++m_runs;
        return m_fn(arg);
    }
    void Stop() override {}
    uint32_t Wait(void* handle, uint32_t timeoutMs) override {
        // Runs on the joining thread, just before the real wait. Without a hook the wait behaves
        // as usual.
        if (m_onWait) m_onWait();
        return SimpleThread::Wait(handle, timeoutMs);
    }
    // Atomic because the worker counts while the test may read.
    std::atomic<int> m_runs{0};
    std::function<void()> m_onWait;

private:
    std::function<uint32_t(void*)> m_fn;
};

}  // namespace

TEST(SimpleThread, StartWhileRunningStartsNothingMore) {
    Event release;
    FnThread thread([&](void*) -> uint32_t {
        release.WaitFor(kLong);
        return 0;
    });
    int arg = 0;
    ASSERT_TRUE(thread.Start(&arg));
    uint32_t id = thread.GetThreadId();
    EXPECT_TRUE(thread.IsRunning());
    // Success means only that a thread is running. The null argument is ignored, as the id and the
    // single run show.
    EXPECT_TRUE(thread.Start(nullptr));
    EXPECT_EQ(thread.GetThreadId(), id);
    // Released any earlier, the thread could end before Join looks at it, and Join would then keep
    // the handle instead of clearing it.
    thread.m_onWait = [&] { release.Set(); };
    EXPECT_EQ(thread.Join(), 0u);
    EXPECT_EQ(thread.GetHandle(), nullptr);
    EXPECT_EQ(thread.m_runs, 1);
}

TEST(SimpleThread, JoinOfAnEndedThreadHoldsOnToItsHandle) {
    FnThread thread([](void*) -> uint32_t { return 0; });
    ASSERT_TRUE(thread.Start());
    // Waits on the handle directly, so that Join meets a thread that has already ended. In that
    // case the handle is kept.
    ASSERT_EQ(WaitForSingleObject(thread.GetHandle(), kLong), WAIT_OBJECT_0);
    EXPECT_EQ(thread.Join(), 0u);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_NE(thread.GetHandle(), nullptr);
}

TEST(SimpleThread, ProcessGetsTheArgumentAndItsResultIsTheExitCode) {
    int value = 41;
    // Adds one to the caller's variable and returns it: 41 becomes 42, which proves both the
    // argument and the exit code.
    FnThread thread([](void* arg) -> uint32_t { return uint32_t(++*static_cast<int*>(arg)); });
    ASSERT_TRUE(thread.Start(&value));
    ASSERT_EQ(WaitForSingleObject(thread.GetHandle(), kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread.GetHandle(), &code);
    EXPECT_EQ(code, 42u);
}

TEST(SimpleThread, JoinOfANeverStartedThreadReturnsAtOnce) {
    FnThread thread([](void*) -> uint32_t { return 0; });
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.Join(), 0u);
}

TEST(SimpleThread, JoinFromTheThreadItselfDoesNotWait) {
    // 99 is a value Join does not give here, so 0 at the end shows that the inner call returned.
    std::atomic<uint32_t> selfJoin{99};
    // The lambda is built before the thread object exists, so it reaches the object through this
    // pointer, which is set before Start.
    FnThread* self = nullptr;
    Event started;
    FnThread thread([&](void*) -> uint32_t {
        // Holds the worker until Start has returned, so the self-join does not overlap with the
        // starting.
        started.WaitFor(kLong);
        selfJoin = self->Join();
        return 0;
    });
    self = &thread;
    ASSERT_TRUE(thread.Start());
    started.Set();
    EXPECT_EQ(thread.Join(), 0u);
    EXPECT_EQ(selfJoin, 0u);
}

TEST(SimpleThread, ExitCode259DoesNotLookAlive) {
    // GetExitCodeThread gives the same number for a running thread, so IsRunning must not judge by
    // the exit code.
    FnThread thread([](void*) -> uint32_t { return 259; });   // STILL_ACTIVE
    ASSERT_TRUE(thread.Start());
    ASSERT_EQ(WaitForSingleObject(thread.GetHandle(), kLong), WAIT_OBJECT_0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.Join(), 0u);
    // And it can be started again.
    ASSERT_TRUE(thread.Start());
    ASSERT_EQ(WaitForSingleObject(thread.GetHandle(), kLong), WAIT_OBJECT_0);
    EXPECT_EQ(thread.m_runs, 2);
}

TEST(SimpleThread, FailedStartKeepsTheSystemError) {
    TestSupport::ScopedSysCall refuse(
        Sys::Calls().BeginThreadEx,
        +[](void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) -> uintptr_t {
            // A thread handle of 0 reports failure, and the error set here must be the one the
            // object keeps.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        });
    FnThread thread([](void*) -> uint32_t { return 0; });
    EXPECT_FALSE(thread.Start());
    EXPECT_EQ(thread.GetLastErrorCode(), uint32_t(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(thread.m_runs, 0);
}

TEST(SimpleThread, BoundedJoinKeepsARunningThread) {
    Event release;
    FnThread thread([&](void*) -> uint32_t {
        release.WaitFor(kLong);
        return 0;
    });
    ASSERT_TRUE(thread.Start());
    // The worker is still held, so 10 ms must run out. A timed-out join leaves thread and handle
    // as they were, and a later join can finish the job.
    EXPECT_EQ(thread.Join(10), SimpleThreadBase::kWaitTimeout);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_NE(thread.GetHandle(), nullptr);
    thread.m_onWait = [&] { release.Set(); };
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(thread.GetHandle(), nullptr);
}

namespace {

// Shared between test and callbacks. lastArg needs no atomic because it is read only after the
// join.
struct Calls {
    std::atomic<int> a{0}, b{0};
    void* lastArg = nullptr;
};
// The callbacks are plain functions without an object, so each test points this at its own
// counters before starting a thread.
Calls* s_calls = nullptr;
void CallbackA(void* arg) {
    ++s_calls->a;
    s_calls->lastArg = arg;
}
void CallbackB(void*) { ++s_calls->b; }

}  // namespace

TEST(OneTimeThread, CallsOnceAfterTheDelayWithTheArgument) {
    Calls calls;
    s_calls = &calls;
    OneTimeThread thread;
    int arg = 0;
    ASSERT_TRUE(thread.Start(20, &CallbackA, &arg));
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(calls.a, 1);
    EXPECT_EQ(calls.lastArg, &arg);
}

TEST(OneTimeThread, StoppedBeforeTheDelayNeverCalls) {
    Calls calls;
    s_calls = &calls;
    OneTimeThread thread;
    // The delay of 60 seconds is longer than kLong, so a join that succeeds proves that Stop cut
    // the wait short.
    ASSERT_TRUE(thread.Start(60000, &CallbackA, nullptr));
    thread.Stop();
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(calls.a, 0);
}

TEST(OneTimeThread, NullCallbackJustEnds) {
    OneTimeThread thread;
    ASSERT_TRUE(thread.Start(1, nullptr, nullptr));
    EXPECT_EQ(thread.Join(kLong), 0u);
}

TEST(OneTimeThread, StopBeforeStartSkipsTheNextCallback) {
    Calls calls;
    s_calls = &calls;
    OneTimeThread thread;
    // The stop request is remembered and not cleared by Start, so even a delay of 0 does not lead
    // to a call.
    thread.Stop();
    ASSERT_TRUE(thread.Start(0, &CallbackA, nullptr));
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(calls.a, 0);
}

TEST(OneTimeThread, StartWhileRunningKeepsDelayAndCallback) {
    Calls calls;
    s_calls = &calls;
    OneTimeThread thread;
    // A delay no loaded machine sleeps through between the two starts.
    ASSERT_TRUE(thread.Start(2000, &CallbackA, nullptr));
    // Returns true but changes nothing: the first delay and CallbackA stay in force.
    EXPECT_TRUE(thread.Start(0, &CallbackB, nullptr));
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(calls.a, 1);
    EXPECT_EQ(calls.b, 0);
}

TEST(OneTimeThread, DestroyingItCancelsTheCallback) {
    Calls calls;
    s_calls = &calls;
    {
        OneTimeThread thread;
        // The thread is destroyed at the end of this block while still waiting; calls lives on
        // outside it.
        ASSERT_TRUE(thread.Start(60000, &CallbackA, nullptr));
    }
    EXPECT_EQ(calls.a, 0);
}

namespace {

// Counts the calls of an IntervalThread and can stop itself after a given number of ticks. The
// default 0 never matches, because the first tick compares as 1.
class CountingInterval : public IntervalThread {
public:
    explicit CountingInterval(int stopAfter = 0) : m_stopAfter(stopAfter) {}
    ~CountingInterval() override {
        // Must happen in this class: the thread calls the overrides below and uses these members,
        // so it has to end before they are destroyed.
        Stop();
        Join();
    }
    void OnStart() override {
        ++starts;
        started.Set();
    }
    void OnInterval(bool stopping) override {
        // The last call announces the stop and is counted apart from the ticks.
        if (stopping) {
            ++stops;
            return;
        }
        if (++ticks == m_stopAfter) Stop();   // the next wait ends at once
    }
    std::atomic<int> starts{0}, ticks{0}, stops{0};
    Event started;

private:
    int m_stopAfter;
};

}  // namespace

TEST(IntervalThread, TicksEachPeriodThenOnceMoreWhenStopping) {
    CountingInterval thread(3);
    ASSERT_TRUE(thread.Start(20));
    // Stop comes from the third tick, so the run ends by itself after 3 ticks and one stopping
    // call.
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(thread.starts, 1);
    EXPECT_EQ(thread.ticks, 3);
    EXPECT_EQ(thread.stops, 1);
}

TEST(IntervalThread, InfiniteIntervalOnlyStartsUntilStopped) {
    CountingInterval thread;
    ASSERT_TRUE(thread.Start(SimpleThreadBase::kInfinite));
    // Waits for OnStart, so Stop reaches a thread already under way; the next test covers a stop
    // before the start.
    ASSERT_TRUE(thread.started.WaitFor(kLong));
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(thread.starts, 1);
    EXPECT_EQ(thread.ticks, 0);
    EXPECT_EQ(thread.stops, 1);
}

TEST(IntervalThread, StopBeforeStartStopsRightAfterOnStart) {
    CountingInterval thread;
    // An early stop drops neither OnStart nor the final stopping call, only the ticks.
    thread.Stop();
    ASSERT_TRUE(thread.Start(SimpleThreadBase::kInfinite));
    EXPECT_EQ(thread.Join(kLong), 0u);
    EXPECT_EQ(thread.starts, 1);
    EXPECT_EQ(thread.ticks, 0);
    EXPECT_EQ(thread.stops, 1);
}

namespace {

// Adds up the wParam of each WM_APP message. With 1, 10 and 100 each message has its own digit, so
// a wrong sum tells which one is missing or doubled.
std::atomic<int> s_sent{0};
// Set when the posted message (10) has been handled; the worker waits for it before it posts the
// quit request.
HANDLE s_postedSeen = nullptr;
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) s_sent += int(wParam);
    if (message == WM_APP && wParam == 10) SetEvent(s_postedSeen);
    // WM_QUIT belongs to no window; the waiting loop must take it out and not dispatch it.
    if (message == WM_QUIT) ADD_FAILURE() << "WM_QUIT dispatched";
    return DefWindowProcA(window, message, wParam, lParam);
}

class MsgThread : public SimpleMsgThread {
public:
    explicit MsgThread(std::function<void()> fn) : m_fn(std::move(fn)) {}
    // Joined here because Process uses m_fn, which is destroyed with this class.
    ~MsgThread() override { Join(); }
    uint32_t Process(void*) override {
        m_fn();
        return 0;
    }
    void Stop() override {}

private:
    std::function<void()> m_fn;
};

}  // namespace

TEST(SimpleMsgThread, JoinServesMessagesAndRepostsQuitWithCodeZero) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "AccMsgThreadTest";
    RegisterClassA(&wc);
    // A message-only window belongs to the thread that creates it, so what the worker sends is
    // handled only while this thread serves messages during the join.
    HWND window = CreateWindowA("AccMsgThreadTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    s_sent = 0;
    s_postedSeen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD joiner = GetCurrentThreadId();

    // Sent and posted messages are served by the joining thread while it waits; the quit
    // request is posted before the last sent message, so it is taken before the thread ends.
    MsgThread thread([&] {
        // SendMessageA returns only after the joining thread has handled the message, so a join
        // that served nothing would leave the worker stuck here.
        SendMessageA(window, WM_APP, 1, 0);
        PostMessageA(window, WM_APP, 10, 0);
        WaitForSingleObject(s_postedSeen, kLong);
        PostThreadMessageA(joiner, WM_QUIT, 5, 0);
        SendMessageA(window, WM_APP, 100, 0);
    });
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.Join(kLong), 0u);
    // 1 + 10 + 100: each of the three messages was handled exactly once, and the quit request did
    // not end the join early.
    EXPECT_EQ(s_sent, 111);

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);   // reposted, not the original 5
    // The quit request is reposted once only.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    DestroyWindow(window);
    CloseHandle(s_postedSeen);
}

TEST(SimpleMsgThread, WaitReturnsOneWhenTheThreadEnds) {
    MsgThread thread([] {});
    ASSERT_TRUE(thread.Start());
    // This wait gives 1 for an ended thread, while Join gives 0 for the same event.
    EXPECT_EQ(thread.Wait(thread.GetHandle(), kLong), 1u);
    MSG msg;
    // Without a quit request during the wait none may be left in the queue.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

namespace {

// Lets a child process throw inside a thread and returns its log. If the child does not start or
// end, a short text comes back instead and exitCode is left untouched.
std::string RunThrower(const char* kind, unsigned long* exitCode) {
    TestSupport::TempDir dir;
    std::string log = dir.File("thread.log");
    // The log path is quoted because a temporary folder may contain spaces.
    TestSupport::ChildProcess helper(TestSupport::ExeFolder() + "\\foundation_helper.exe",
                                     "thread-throw \"" + log + "\" " + kind);
    if (!helper.Started()) return "not started";
    if (!helper.WaitForExit(30000)) return "did not end";
    *exitCode = helper.ExitCode();
    // Read before returning, while the temporary folder still exists.
    return TestSupport::ReadFileBytes(log);
}

}  // namespace

TEST(SimpleThread, ExceptionLeavingProcessIsLoggedBeforeTheProcessEnds) {
    unsigned long code = 0;
    std::string log = RunThrower("ex", &code);
    // The error text comes from the system, so the test does not depend on the language of
    // Windows.
    EXPECT_NE(log.find(" gmt - SimpleThreadBase::InternalThreadProc\r\nWin32Exception : Call to ReadFile failed with (38) " +
                       Win32::GetErrorText(38) + "\r\n\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(code, 0u);   // it left the thread: the process did not go on as if nothing happened

    // The second kind leaves Process as a standard exception and gets its own heading in the log,
    // with the text of what was thrown.
    log = RunThrower("std", &code);
    EXPECT_NE(log.find(" gmt - SimpleThreadBase::InternalThreadProc\r\nStlException : STL Exception \"worker failed\"\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(code, 0u);
}
