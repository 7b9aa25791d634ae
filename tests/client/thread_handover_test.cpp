// The accelerator thread's handover: what an enable does to the records, and a
// shutdown that comes before, while or after the thread makes its window, with
// a thread of the test playing the accelerator thread and a queue its window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/k4/ThreadHandover.h"

namespace {

// A window of the accelerator thread as a queue of the requests it took.
struct QueueWindow {
    struct Request {
        ThreadRequest request;
        int32_t value;
    };
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Request> queue;
    std::vector<Request> taken;  // every request, in order

    void Push(ThreadRequest r, int32_t value) {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back({r, value});
        taken.push_back({r, value});
        arrived.notify_all();
    }
    // The next request, or false when none came within the wait.
    bool Next(Request& out, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> hold(lock);
        if (!arrived.wait_for(hold, wait, [this] { return !queue.empty(); })) return false;
        out = queue.front();
        queue.pop_front();
        return true;
    }
    // True once a request of that kind came, within the wait.
    bool WaitFor(ThreadRequest r, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, wait, [&] {
            for (const Request& q : taken)
                if (q.request == r) return true;
            return false;
        });
    }
    size_t Count(ThreadRequest r) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (const Request& q : taken) n += q.request == r ? 1 : 0;
        return n;
    }

    static bool Ask(void* window, ThreadRequest r, int32_t value) {
        if (!window) return false;
        static_cast<QueueWindow*>(window)->Push(r, value);
        return true;
    }
};

const AskThread kQueueWindow = &QueueWindow::Ask;
// Generous for a loaded machine; the waits end as soon as the thread answers.
const std::chrono::seconds kWait(20);

// The user's record as it stands after some use of the program.
AcceleratorParams UsedRecord() {
    AcceleratorParams p;
    p.m_UserName = "joe";
    p.m_ImageQuality = 4;
    p.m_UserExclusionList = {"a.example", "b.example"};
    p.m_IEWarningCount = 2;
    p.m_ShowIEWarning = 0;
    p.m_BhoDisabled = 1;
    p.m_BrandMatch = 1;
    p.m_ToolbarX = 300;
    return p;
}

// A record as the collector after a log-in makes it: the user's fields at their initial values.
AcceleratorParams FreshRecord() {
    AcceleratorParams p;
    p.m_UserName = "joe";
    p.m_AuthToken = "new token";
    p.m_ExclusionList = {"server.example"};
    return p;
}

TEST(ThreadHandover, AnEnableHandsOverTheFreshRecordAndKeepsTheOneInForce) {
    QueueWindow window;
    ThreadHandover handover(kQueueWindow);
    handover.Keep(UsedRecord());
    handover.Attach(&window);

    handover.Enable(FreshRecord());
    {
        const AcceleratorParams& current = *handover.Current();
        EXPECT_EQ(current.m_ImageQuality, 4);
        EXPECT_EQ(current.m_IEWarningCount, 2);
        EXPECT_EQ(current.m_ShowIEWarning, 0);
        EXPECT_EQ(current.m_BhoDisabled, 1);
        EXPECT_EQ(current.m_BrandMatch, 1);
        EXPECT_EQ(current.m_ToolbarX, 300);
        EXPECT_EQ(current.m_AuthToken, "") << "the fresh token waits in the pending record";
        EXPECT_EQ(handover.Pending().Record().m_AuthToken, "new token");
        EXPECT_TRUE(handover.Pending().IsWaiting());
        EXPECT_EQ(handover.Pending().Record().m_ExclusionList, std::vector<std::string>{"server.example"});
    }
    EXPECT_EQ(handover.UserExclusionText(), "a.example;b.example");
    QueueWindow::Request r;
    ASSERT_TRUE(window.Next(r, std::chrono::milliseconds(0)));
    EXPECT_EQ(r.request, ThreadRequest::ExclusionsAsked) << "the browsers hear the excluded sites first";
    ASSERT_TRUE(window.Next(r, std::chrono::milliseconds(0)));
    EXPECT_EQ(r.request, ThreadRequest::Enable);

    handover.ReEnable();
    ASSERT_TRUE(window.Next(r, std::chrono::milliseconds(0)));
    EXPECT_EQ(r.request, ThreadRequest::ReEnable);
    EXPECT_EQ(handover.Pending().Record().m_AuthToken, "new token") << "a re-enable leaves the log-in's record waiting";
    EXPECT_TRUE(handover.Pending().IsWaiting());
}

// Before, during and after the window exists, the shutdown reaches the
// thread exactly once.
TEST(ThreadHandover, AShutdownIsPassedOnOnceWhenEverItComes) {
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "asked before the window exists" : "asked after");
        QueueWindow window;
        ThreadHandover handover(kQueueWindow);
        if (stopFirst) handover.Stop();
        EXPECT_FALSE(handover.Attach(&window));
        if (!stopFirst) handover.Stop();
        EXPECT_EQ(window.Count(ThreadRequest::Stop), 1u);
    }
}

TEST(ThreadHandover, AThreadWithoutAWindowEndsWithoutItsLoopWhenAsked) {
    ThreadHandover handover(kQueueWindow);
    handover.Stop();
    EXPECT_TRUE(handover.Attach(nullptr));
    ThreadHandover notAsked(kQueueWindow);
    EXPECT_FALSE(notAsked.Attach(nullptr));
}

TEST(ThreadHandover, RequestsWithoutAWindowGoNowhere) {
    QueueWindow window;
    ThreadHandover handover(kQueueWindow);
    handover.Enable(FreshRecord());
    handover.ReEnable();
    EXPECT_EQ(handover.Window(), nullptr);
    handover.Attach(&window);
    EXPECT_EQ(handover.Window(), &window);
    handover.Detach();
    handover.Enable(FreshRecord());
    EXPECT_EQ(handover.Window(), nullptr);
    EXPECT_TRUE(window.taken.empty());
}

// The test's thread plays the accelerator thread: it makes its parts (held up
// until the test lets it go on), attaches its window, serves requests until the
// shutdown, and leaves the manager's last settings in the record in force.
class AcceleratorThreadStandIn {
public:
    // The value of a request that stands for the loop ending by itself.
    static const int32_t kLoopEnds = 0x10ad;

    explicit AcceleratorThreadStandIn(ThreadHandover& handover) : m_handover(handover) {}
    ~AcceleratorThreadStandIn() {
        Release();
        if (m_thread.joinable()) m_thread.join();
    }
    void Start() {
        m_thread = std::thread([this] {
            m_gate.get_future().wait();
            if (!m_handover.Attach(&m_window)) {
                QueueWindow::Request r;
                while (m_window.Next(r, kWait) && r.request != ThreadRequest::Stop) {
                    if (r.value == kLoopEnds) break;
                }
            }
            // The user's last choice, published before the thread lets go of the record
            // (the user interface's copy synced back, as the real thread does).
            RecordInForce::Choice(m_handover.Current())->m_ImageQuality = 1;
            m_handover.Detach();
            m_ended.set_value();
        });
    }
    void Release() {
        if (!m_released) m_gate.set_value();
        m_released = true;
    }
    bool Ended() { return m_endedFuture.wait_for(kWait) == std::future_status::ready; }
    // The engine shut itself down: the loop ends without a shutdown request.
    void EndByItself() { QueueWindow::Ask(&m_window, ThreadRequest::Disable, kLoopEnds); }
    QueueWindow& Window() { return m_window; }

private:
    ThreadHandover& m_handover;
    QueueWindow m_window;
    std::promise<void> m_gate;
    bool m_released = false;
    std::promise<void> m_ended;
    std::future<void> m_endedFuture = m_ended.get_future();
    std::thread m_thread;
};

TEST(ThreadHandover, AThreadStillStartingEndsOnAShutdownAskedMeanwhile) {
    ThreadHandover handover(kQueueWindow);
    handover.Keep(UsedRecord());
    AcceleratorThreadStandIn thread(handover);
    thread.Start();
    EXPECT_FALSE(handover.WaitAttached(50)) << "the start is still held up";
    handover.Stop();
    thread.Release();
    ASSERT_TRUE(thread.Ended());
    EXPECT_EQ(handover.CurrentCopy().m_ImageQuality, 1) << "the last settings are there to be saved";
    EXPECT_EQ(handover.CurrentCopy().m_IEWarningCount, 2);
}

// The engine shut itself down and the accelerator thread ended; the next
// log-in starts it again and enables it. The start waits for the new thread's
// window (not the ended one's), and an enable asked before that window
// exists reaches it once it does.
TEST(ThreadHandover, AThreadStartedAgainHearsTheEnableOfTheLogInThatStartedIt) {
    for (bool enableBeforeAttach : {false, true}) {
        SCOPED_TRACE(enableBeforeAttach ? "enabled while the thread starts" : "enabled once it has started");
        ThreadHandover handover(kQueueWindow);
        handover.Keep(UsedRecord());
        {
            AcceleratorThreadStandIn first(handover);
            first.Start();
            first.Release();
            ASSERT_TRUE(handover.WaitAttached(20000));
            first.EndByItself();
            ASSERT_TRUE(first.Ended());
        }
        AcceleratorThreadStandIn second(handover);
        AcceleratorParams startUp = UsedRecord();
        startUp.m_ImageQuality = 2;  // as stored before this run
        handover.Keep(startUp);
        second.Start();
        EXPECT_FALSE(handover.WaitAttached(0)) << "the new thread has no window yet";
        if (enableBeforeAttach) handover.Enable(FreshRecord());
        second.Release();
        ASSERT_TRUE(handover.WaitAttached(20000));
        if (!enableBeforeAttach) handover.Enable(FreshRecord());
        ASSERT_TRUE(second.Window().WaitFor(ThreadRequest::Enable, kWait)) << "the enable reached the new thread";
        EXPECT_EQ(second.Window().Count(ThreadRequest::Enable), 1u);
        EXPECT_EQ(second.Window().Count(ThreadRequest::ReEnable), 0u) << "an enable, not a re-enable";
        EXPECT_EQ(handover.CurrentCopy().m_ImageQuality, 1)
            << "the user's last choice in the ended thread outlives the start-up record";
        handover.Stop();
        EXPECT_TRUE(second.Ended());
    }
}

TEST(ThreadHandover, AStartedThreadEndsOnAShutdown) {
    ThreadHandover handover(kQueueWindow);
    AcceleratorThreadStandIn thread(handover);
    thread.Start();
    thread.Release();
    ASSERT_TRUE(handover.WaitAttached(20000));
    handover.Stop();
    EXPECT_TRUE(thread.Ended());
}

}  // namespace
