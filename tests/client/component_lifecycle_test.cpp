// The accelerator component's lifecycle over recording parts: the accelerator
// thread's start and enables, the log-in failures with their errors and
// retries, the dial-up connection, the statistics thread, and the shutdown that
// saves the user's settings and leaves nothing armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/component/ComponentLifecycle.h"
#include "client/errors/K4Error.h"

namespace {

using Trace = std::vector<std::string>;

// Stands in for the accelerator thread without running one. Its calls go to the bench's shared
// trace, so one list shows their order against the statistics, the timers and the window's
// requests.
struct RecordingThread : LifecycleThread {
    Trace& trace;
    // Answers both StartWithParams and HasManager. A late start still sets running, because the
    // thread exists and has to be joined.
    bool startsInTime = true;
    bool running = false;
    bool ends = true;  // Join sees the thread end
    AcceleratorParams current;
    int tray = 0;
    explicit RecordingThread(Trace& t) : trace(t) {}
    bool StartWithParams(const AcceleratorParams& p) override {
        trace.push_back("thread.Start(" + p.m_UserName + ")");
        current = p;
        running = true;
        return startsInTime;
    }
    bool IsRunning() override { return running; }
    bool HasManager() override { return startsInTime; }
    void SetLocalSessionId(const std::string& id) override { trace.push_back("thread.SessionId(" + id + ")"); }
    void Enable(const AcceleratorParams& p) override { trace.push_back("thread.Enable(" + p.m_AuthToken + ")"); }
    void ReEnable() override { trace.push_back("thread.ReEnable"); }
    void Stop() override { trace.push_back("thread.Stop"); }
    bool Join(uint32_t) override {
        trace.push_back("thread.Join");
        // With ends false the thread stays running after the join, which is how a hung thread
        // looks to the lifecycle.
        if (ends) running = false;
        return ends;
    }
    AcceleratorParams GetCurrentParams() override { return current; }
    std::string GetUserExclusionText() override { return "mine.example"; }
    // The address of tray serves as a window handle that is merely compared with null. There is no
    // window before the start or after a successful join, so Ask then refuses requests.
    void* Window() override { return running ? &tray : nullptr; }
};

// The statistics double reports the outcome the bench chose, which lets a test drive each failure
// line without a properties or transaction manager.
struct RecordingStatistics : LifecycleStatistics {
    Trace& trace;
    StatisticsStart answer;
    RecordingStatistics(Trace& t, StatisticsStart a) : trace(t), answer(a) {}
    StatisticsStart Start(LifecycleThread* thread) override {
        trace.push_back(thread ? "statistics.Start" : "statistics.Start(no thread)");
        // A missing thread outranks the chosen answer, so a test needs no special setting to see
        // that failure.
        return thread ? answer : StatisticsStart::NoAcceleratorThread;
    }
    void Stop() override { trace.push_back("statistics.Stop"); }
    void ClearOfflinePending() override { trace.push_back("statistics.ClearOfflinePending"); }
};

// A timer the test fires.
struct ManualTimer : RetryTimer {
    Trace& trace;
    std::string name;
    std::function<void()> callback;
    bool running = false;
    ManualTimer(Trace& t, std::string n) : trace(t), name(std::move(n)) {}
    void Start(uint32_t ms, std::function<void()> cb) override {
        // The delay is traced in whole seconds and nothing waits: 4000 ms is written as "4s", and
        // the callback is kept until Fire.
        trace.push_back(name + ".Start(" + std::to_string(ms / 1000) + "s)");
        callback = std::move(cb);
        running = true;
    }
    void Stop() override { running = false; }
    // A pending callback runs before the join returns, unless stopped.
    void Join() override { Fire(); }
    bool IsRunning() override { return running; }
    void Fire() {
        if (!running) return;
        // Cleared before the callback runs, so the timer no longer counts as pending while its
        // callback works, and a second Fire does nothing.
        running = false;
        callback();
    }
};

// The factory and the outside facts the lifecycle asks for. Tests set the public fields first and
// then read what the lifecycle did from the trace.
struct FakeParts : LifecycleParts {
    Trace& trace;
    std::map<std::string, int32_t> properties;
    bool solvane = false;
    bool saa = false;
    bool collects = true;
    StatisticsStart statisticsAnswer = StatisticsStart::Started;
    // Not an owner: the lifecycle holds the thread through the unique_ptr, so this pointer is
    // stale once the lifecycle has freed it.
    RecordingThread* thread = nullptr;  // the last one made
    AcceleratorParams saved;
    int saves = 0;
    explicit FakeParts(Trace& t) : trace(t) {}

    std::unique_ptr<LifecycleThread> NewThread() override {
        trace.push_back("new thread");
        thread = new RecordingThread(trace);
        return std::unique_ptr<LifecycleThread>(thread);
    }
    std::unique_ptr<LifecycleStatistics> NewStatistics() override {
        // The answer is copied when the statistics are made, so a test must set statisticsAnswer
        // before the lifecycle first starts them.
        return std::unique_ptr<LifecycleStatistics>(new RecordingStatistics(trace, statisticsAnswer));
    }
    bool Collect(ParamsCollector collector, AcceleratorParams& p) override {
        // Indexed by the enum's value, so the order here has to follow ParamsCollector's.
        static const char* const names[] = {"dialer", "start-up", "after log-in"};
        trace.push_back(std::string("collect ") + names[int(collector)]);
        if (!collects) return false;
        p.m_UserName = "joe";
        // The start-up record carries no token. "thread.Enable(fresh)" in a trace therefore proves
        // that the enable used a record collected after the log-in, not the one the thread started
        // with.
        p.m_AuthToken = collector == ParamsCollector::StartUp ? "" : "fresh";
        return true;
    }
    void Save(const AcceleratorParams& p) override {
        trace.push_back("save");
        saved = p;
        ++saves;
    }
    bool IsSolvaneMode() override { return solvane; }
    bool IsSAAMode() override { return saa; }
    int32_t GetInt(const char* name, int32_t fallback) override {
        auto found = properties.find(name);
        // An absent property yields the caller's fallback, so an empty map exercises the
        // lifecycle's own defaults.
        return found == properties.end() ? fallback : found->second;
    }
    bool GetBool(const char* name, bool fallback) override { return GetInt(name, fallback ? 1 : 0) != 0; }
    void PublishClientInfo() override { trace.push_back("publish client info"); }
    std::string LocalSessionId() override { return "session-7"; }
    void ReAuth() override { trace.push_back("reauth"); }
    uint32_t Now() override { return 12345; }
};

// Ask is handed over as a plain function pointer and cannot capture a trace, hence this global.
// The newest Bench takes it over, so a test with two benches has to finish the first one's window
// requests before it makes the second.
Trace* g_sent = nullptr;
// The thread's window: the requests the lifecycle asks of it.
bool Ask(void* window, ThreadRequest request, int32_t value) {
    // A request without a window leaves no trace entry, so a "tray." entry also shows that the
    // thread was running at that moment.
    if (!window) return false;
    g_sent->push_back(request == ThreadRequest::Disable        ? "tray.Disable"
                      : request == ThreadRequest::StartUpError ? "tray.StartUpError(" + std::to_string(value) + ")"
                                                               : "tray.other");
    return true;
}

// Member order matters: the trace comes first because the parts and timers hold references to it,
// and the lifecycle comes last so that it is destroyed before the parts and timers it refers to.
struct Bench {
    Trace trace;
    ClientTest::LogCapture log;
    FakeParts parts{trace};
    ManualTimer authTimer{trace, "auth timer"};
    ManualTimer reconnectTimer{trace, "reconnect timer"};
    ComponentLifecycle lifecycle{parts, &Ask, authTimer, reconnectTimer};
    Bench() { g_sent = &trace; }
    bool Logged(const std::string& line) const { return log.Logged(line); }
    // A started thread, everything so far forgotten.
    void Started() {
        // Properties and modes that the start reads must be set before this call.
        lifecycle.StartAcceleratorThread();
        trace.clear();
        log.Clear();
    }
};

TEST(ComponentLifecycle, TheThreadStartsOnceWithTheModesStartUpRecord) {
    for (bool solvane : {false, true}) {
        SCOPED_TRACE(solvane ? "dialer's mode" : "plain mode");
        Bench b;
        b.parts.solvane = solvane;
        b.lifecycle.StartAcceleratorThread();
        // The facts for the log-in's request are stored before the thread's start announces the component.
        EXPECT_EQ(b.trace, (Trace{"new thread", solvane ? "collect dialer" : "collect start-up", "publish client info",
                                  "thread.Start(joe)", "thread.SessionId(session-7)"}));
        b.trace.clear();
        // A start that succeeded is not repeated: no second thread, no new record and no second
        // announcement.
        b.lifecycle.StartAcceleratorThread();  // the properties manager announced again
        EXPECT_TRUE(b.trace.empty());
        EXPECT_TRUE(b.lifecycle.HasThread());
    }
}

// The thread object outlives the failed collection, so the log-in's trace has no second "new
// thread". EnableAcceleratorThread first completes the start with the start-up record, then
// collects again for the enable, and starts the statistics last.
TEST(ComponentLifecycle, AStartWithoutItsRecordIsTriedAgainByTheNextLogIn) {
    Bench b;
    b.parts.collects = false;
    b.lifecycle.StartAcceleratorThread();
    EXPECT_EQ(b.trace, (Trace{"new thread", "collect start-up"}));
    EXPECT_TRUE(b.Logged("Failed to start AcceleratorThread because could not collect accelerator parameters."));
    b.parts.collects = true;
    b.trace.clear();
    b.lifecycle.EnableAcceleratorThread();
    EXPECT_EQ(b.trace, (Trace{"collect start-up", "publish client info", "thread.Start(joe)",
                              "thread.SessionId(session-7)", "collect after log-in", "thread.Enable(fresh)",
                              "statistics.Start"}));
}

// The dialer's mode uses one collector for both the start and the log-in, while the plain mode
// switches from the start-up collector to the after-log-in one.
TEST(ComponentLifecycle, ALogInEnablesWithAFreshRecordAndStartsTheStatisticsOnce) {
    for (bool solvane : {false, true}) {
        SCOPED_TRACE(solvane ? "dialer's mode" : "plain mode");
        Bench b;
        b.parts.solvane = solvane;
        b.Started();
        b.lifecycle.EnableAcceleratorThread();
        EXPECT_EQ(b.trace, (Trace{solvane ? "collect dialer" : "collect after log-in", "thread.Enable(fresh)",
                                  "statistics.Start"}));
        b.trace.clear();
        b.lifecycle.EnableAcceleratorThread();
        EXPECT_EQ(b.trace.back(), "statistics.ClearOfflinePending") << "the running statistics are kept";
    }
    // An enable makes no thread of its own. Unlike the failed start above, where a thread object
    // was left to retry with, there is nothing here to work on, so it logs and stops.
    Bench none;
    none.lifecycle.EnableAcceleratorThread();
    EXPECT_TRUE(none.Logged("Failed to Enable AcceleratorThread because m_pAcceleratorThread == NULL."));
    EXPECT_TRUE(none.trace.empty());
}

// A failed start does not discard the statistics object. The second StartStatistics finds it and
// clears the offline mark, without another attempt to start.
TEST(ComponentLifecycle, StatisticsThatCannotStartAreKeptAndTheirFailureLogged) {
    const struct {
        StatisticsStart answer;
        const char* line;
    } cases[] = {
        {StatisticsStart::NoProperties, "Failed to StartStatistics because could not find PM."},
        {StatisticsStart::NoTransactions, "Failed to StartStatistics because could not find TM."},
        {StatisticsStart::NotStarted, "Failed to StartStatistics because StatisticsThread would not Start."},
    };
    for (const auto& c : cases) {
        Bench b;
        b.parts.statisticsAnswer = c.answer;
        b.Started();
        b.lifecycle.StartStatistics();
        EXPECT_TRUE(b.Logged(c.line)) << c.line;
        b.trace.clear();
        b.lifecycle.StartStatistics();
        EXPECT_EQ(b.trace, Trace{"statistics.ClearOfflinePending"});
    }
    Bench b;
    b.lifecycle.StartStatistics();
    EXPECT_TRUE(b.Logged("Failed to StartStatistics because AcceleratorThread not valid."));
}

// Each failure code shows its error row; some arm a re-AUTH after the retry period.
TEST(ComponentLifecycle, LogInFailuresShowTheirRowAndRetryWhereTheyShould) {
    // Codes 600, 608, 601 and 650 share the unknown row, yet just the first two of them are
    // retried, so the retry cannot be derived from the row.
    const struct {
        int32_t code;
        int32_t row;
        bool retried;
    } cases[] = {
        {602, kK4AuthUserMismatch, false}, {603, kK4AuthOutdated, false}, {604, kK4AuthUserMismatch, false},
        {605, kK4AuthBooted, false},       {609, kK4AuthServiceDown, true}, {600, kK4AuthUnknown, true},
        {608, kK4AuthUnknown, true},       {601, kK4AuthUnknown, false},   {650, kK4AuthUnknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Bench b;
        // Equal bounds leave one possible period, which makes the traced "4s" predictable.
        b.parts.properties = {{"unretrytimemin", 4}, {"unretrytimemax", 4}};
        b.Started();
        b.lifecycle.OnAuthFailed(c.code);
        Trace expected;
        // The retry is armed before the error is shown, so the order of the two entries is part of
        // the check.
        if (c.retried) expected.push_back("auth timer.Start(4s)");
        expected.push_back("tray.StartUpError(" + std::to_string(c.row) + ")");
        EXPECT_EQ(b.trace, expected);
        if (c.retried) {
            b.trace.clear();
            b.authTimer.Fire();
            EXPECT_EQ(b.trace, Trace{"reauth"});
            EXPECT_TRUE(b.Logged("Re-AUTHing."));
        }
    }
}

// In plain mode with no stored bounds both limits are 0, so the period is 0 and the timers stay
// idle. Each of the two waits logs under its own name.
TEST(ComponentLifecycle, WithoutRetryBoundsNothingIsArmed) {
    Bench b;
    b.Started();
    b.lifecycle.OnAuthFailed(600);
    EXPECT_FALSE(b.authTimer.running);
    EXPECT_TRUE(b.Logged("CK4Component::WaitRetryAUTH() - Failed to WaitRetry because nTime <= 0."));
    b.lifecycle.K4WaitRetryConnection();
    EXPECT_FALSE(b.reconnectTimer.running);
    EXPECT_TRUE(b.Logged("CK4Component::K4WaitRetryConnection() - Failed to WaitRetry because nTime <= 0."));
}

// SAA mode reads its own pair of keys and falls back to 10 to 60 seconds; otherwise the fallback
// is 0. Reversed bounds are taken in either order, so 10 and 5 mean 5 to 10, and negative bounds
// come out as 0.
TEST(ComponentLifecycle, RetryPeriodsLieWithinTheModesBounds) {
    const struct {
        bool saa;
        std::map<std::string, int32_t> stored;
        int low, high;
    } cases[] = {
        {true, {}, 10, 60},
        {false, {}, 0, 0},
        {false, {{"unretrytimemin", 2}, {"unretrytimemax", 9}}, 2, 9},
        {true, {{"saaunretrymin", 4}, {"saaunretrymax", 6}}, 4, 6},
        {false, {{"unretrytimemin", 10}, {"unretrytimemax", 5}}, 5, 10},
        {false, {{"unretrytimemin", -9}, {"unretrytimemax", -3}}, 0, 0},
    };
    for (const auto& c : cases) {
        Bench b;
        b.parts.saa = c.saa;
        b.parts.properties = c.stored;
        const int period = b.lifecycle.GetRetryPeriod();
        EXPECT_GE(period, c.low);
        EXPECT_LE(period, c.high);
    }
}

TEST(ComponentLifecycle, AReconnectIsArmedOnceAndReEnablesWhenItFires) {
    Bench b;
    b.parts.properties = {{"unretrytimemin", 3}, {"unretrytimemax", 3}};
    b.Started();
    b.lifecycle.K4WaitRetryConnection();
    // While a reconnect is pending, a second request is logged and dropped; the running delay is
    // not restarted.
    b.lifecycle.K4WaitRetryConnection();
    EXPECT_EQ(b.trace, Trace{"reconnect timer.Start(3s)"});
    EXPECT_TRUE(b.Logged("CK4Component::K4WaitRetryConnection() - m_ReconnectRetryTimer is ALREADY RUNNING!"));
    b.trace.clear();
    b.reconnectTimer.Fire();
    EXPECT_EQ(b.trace, Trace{"thread.ReEnable"});

    // A second re-AUTH waits for the pending one, then is armed anew.
    b.trace.clear();
    b.lifecycle.WaitRetryAUTH();
    // Unlike the reconnect, this joins the pending timer first. The manual timer's Join runs its
    // callback, so "reauth" appears between the two starts.
    b.lifecycle.WaitRetryAUTH();
    EXPECT_EQ(b.trace, (Trace{"auth timer.Start(3s)", "reauth", "auth timer.Start(3s)"}));
}

// A lost line disables acceleration through the thread's window and leaves the thread itself
// alive. The restored line can then re-enable it without collecting a new record, and the
// statistics start afresh instead of merely having their offline mark cleared.
TEST(ComponentLifecycle, TheDialUpConnectionDisablesAndEnablesAgain) {
    Bench b;
    b.Started();
    b.lifecycle.EnableAcceleratorThread();
    b.trace.clear();
    b.lifecycle.OnRasLost();
    EXPECT_EQ(b.trace, (Trace{"tray.Disable", "statistics.Stop"}));
    b.trace.clear();
    b.lifecycle.OnRasRestored();
    EXPECT_EQ(b.trace, (Trace{"thread.ReEnable", "statistics.Start"}));

    // After a failed log-in the restored line asks for another log-in instead.
    b.lifecycle.OnAuthFailed(605);
    // Drops the error entry of the failed log-in. Code 605 arms no retry, so the "reauth" that
    // follows can come only from the restored line.
    b.trace.clear();
    b.lifecycle.OnRasRestored();
    EXPECT_EQ(b.trace, Trace{"reauth"});

    Bench none;
    none.lifecycle.OnRasLost();
    EXPECT_TRUE(none.Logged("Failed to Disable AcceleratorThread because m_pAcceleratorThread == NULL."));
}

TEST(ComponentLifecycle, ARestoredLineCancelsPendingRetries) {
    Bench b;
    b.parts.properties = {{"unretrytimemin", 3}, {"unretrytimemax", 3}};
    b.Started();
    b.lifecycle.K4WaitRetryConnection();
    b.trace.clear();
    // The retry must be stopped before it is joined. Joined while still armed, the manual timer
    // would run its callback and add a second "thread.ReEnable" to the one the restored line makes
    // itself.
    b.lifecycle.OnRasRestored();
    EXPECT_FALSE(b.reconnectTimer.running);
    EXPECT_EQ(std::count(b.trace.begin(), b.trace.end(), "thread.ReEnable"), 1) << "the cancelled retry did not run";
}

// Connection type 203 is refused unless k4allowlanmode is set. The error travels through the
// thread's window, which exists only once the thread has started, so the check comes after the
// start and its entry is the last.
TEST(ComponentLifecycle, ALanConnectionWithoutLanModeIsAStartUpError) {
    Bench b;
    b.parts.properties = {{"conntype", 203}};
    b.lifecycle.StartAcceleratorThread();
    EXPECT_EQ(b.trace.back(), "tray.StartUpError(" + std::to_string(kK4LanModeNotAllowed) + ")");
    Bench allowed;
    allowed.parts.properties = {{"conntype", 203}, {"k4allowlanmode", 1}};
    allowed.lifecycle.StartAcceleratorThread();
    EXPECT_EQ(allowed.trace.back(), "thread.SessionId(session-7)");
}

// The expected order is the contract: the thread is stopped and joined before the save, so that
// the record saved is its final one. No "thread.ReEnable" may appear, which shows that the pending
// reconnect was stopped rather than run.
TEST(ComponentLifecycle, ShutdownSavesTheLastSettingsAndLeavesNothingArmed) {
    Bench b;
    b.parts.properties = {{"unretrytimemin", 3}, {"unretrytimemax", 3}};
    b.Started();
    b.lifecycle.EnableAcceleratorThread();
    b.lifecycle.K4WaitRetryConnection();
    // Changed in the thread's own record, not in the one it was started with, so the save passes
    // only if the lifecycle asks the thread for its current parameters.
    b.parts.thread->current.m_ImageQuality = 4;  // the manager's last choice
    b.trace.clear();
    b.lifecycle.StopAll();
    EXPECT_EQ(b.trace, (Trace{"statistics.Stop", "thread.Stop", "thread.Join", "save"}));
    EXPECT_EQ(b.parts.saved.m_ImageQuality, 4);
    EXPECT_FALSE(b.lifecycle.HasThread());

    b.trace.clear();
    // The retry bounds are still 3, so an empty trace here is due to the shutdown and not to a
    // missing period.
    b.lifecycle.K4WaitRetryConnection();
    b.lifecycle.WaitRetryAUTH();
    b.lifecycle.StartAcceleratorThread();
    b.lifecycle.EnableAcceleratorThread();
    b.lifecycle.StartStatistics();
    EXPECT_TRUE(b.trace.empty()) << "nothing starts after shutdown";
}

TEST(ComponentLifecycle, AThreadThatDoesNotEndIsNeitherSavedNorFreed) {
    Bench b;
    b.Started();
    // Kept because the lifecycle must give up ownership of a thread that fails to join: freeing an
    // object that a live thread still uses would pull its memory away. If StopAll did free it, the
    // delete at the end would be a second one.
    RecordingThread* thread = b.parts.thread;
    thread->ends = false;
    b.lifecycle.StopAll();
    EXPECT_EQ(b.parts.saves, 0);
    EXPECT_TRUE(b.Logged("AcceleratorThread did not end; its parameters are not saved."));
    delete thread;  // the process would leave it; the test frees it
}

TEST(ComponentLifecycle, TheUsersExclusionsComeFromTheThread) {
    Bench b;
    std::string text;
    // With no thread there is nobody to ask, and the false result tells the caller that text was
    // not supplied.
    EXPECT_FALSE(b.lifecycle.GetUserExclusionText(text));
    b.Started();
    EXPECT_TRUE(b.lifecycle.GetUserExclusionText(text));
    EXPECT_EQ(text, "mine.example");
}

}  // namespace
