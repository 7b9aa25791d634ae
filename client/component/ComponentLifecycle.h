// The accelerator component's lifecycle: it starts the accelerator thread once
// the properties manager is reachable, enables it after every successful log-in,
// turns a failed log-in into a start-up error and a retry where the code
// warrants one, follows the dial-up connection, runs the statistics thread while
// the accelerator is enabled, and takes everything down in order at shutdown,
// saving the user's settings. What it drives outside itself comes through
// LifecycleParts, so it runs without the framework and the windows in tests.
//
// Threads: the handlers run on the component's queue thread, the retry timers'
// callbacks on their own threads, the shutdown on the broadcaster's thread; the
// thread objects are guarded by one lock, and nothing is armed once shutdown began.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "client/component/ThreadRequests.h"
#include "client/params/AcceleratorParams.h"

// The accelerator thread as the component drives it.
class LifecycleThread {
public:
    virtual ~LifecycleThread() = default;
    // Keeps the record and starts the thread; true once its parts exist.
    virtual bool StartWithParams(const AcceleratorParams& params) = 0;
    virtual bool IsRunning() = 0;
    virtual bool HasManager() = 0;
    virtual void SetLocalSessionId(const std::string& id) = 0;
    virtual void Enable(const AcceleratorParams& params) = 0;
    virtual void ReEnable() = 0;
    // Asks for the shutdown; Join waits at most that long, true once the thread has ended.
    virtual void Stop() = 0;
    virtual bool Join(uint32_t milliseconds) = 0;
    // After the thread has ended: the manager's last settings.
    virtual AcceleratorParams GetCurrentParams() = 0;
    virtual std::string GetUserExclusionText() = 0;
    // The thread's window that requests go to (null while there is none).
    virtual void* Window() = 0;
};

// A one-shot timer: runs the callback after the delay unless stopped first.
class RetryTimer {
public:
    virtual ~RetryTimer() = default;
    virtual void Start(uint32_t milliseconds, std::function<void()> callback) = 0;
    virtual void Stop() = 0;
    // Waits until its thread has ended (a pending callback runs first unless stopped).
    virtual void Join() = 0;
    virtual bool IsRunning() = 0;
};

// Why the statistics thread did not start.
enum class StatisticsStart { Started, NoAcceleratorThread, NoProperties, NoTransactions, NotStarted };

// The statistics thread as the component drives it.
class LifecycleStatistics {
public:
    virtual ~LifecycleStatistics() = default;
    // Reads the accelerator thread (may be null) until stopped.
    virtual StatisticsStart Start(LifecycleThread* thread) = 0;
    // Stops the thread and waits for it; its last interval persists the report.
    virtual void Stop() = 0;
    virtual void ClearOfflinePending() = 0;
};

// The parameter collectors (the accelerator component's).
enum class ParamsCollector { Dialer, StartUp, AfterLogIn };

// Everything outside the lifecycle: the framework's services and the parts it makes.
class LifecycleParts {
public:
    virtual ~LifecycleParts() = default;
    virtual std::unique_ptr<LifecycleThread> NewThread() = 0;
    virtual std::unique_ptr<LifecycleStatistics> NewStatistics() = 0;
    // False without the properties manager (the record is then untouched).
    virtual bool Collect(ParamsCollector collector, AcceleratorParams& params) = 0;
    // Writes the user's settings back and the store to its file.
    virtual void Save(const AcceleratorParams& params) = 0;
    virtual bool IsSolvaneMode() = 0;
    virtual bool IsSAAMode() = 0;
    // A property, or the fallback when it is missing.
    virtual int32_t GetInt(const char* name, int32_t fallback) = 0;
    virtual bool GetBool(const char* name, bool fallback) = 0;
    // The machine's versions and browsers for the log-in request.
    virtual void PublishClientInfo() = 0;
    // The debug log's session id.
    virtual std::string LocalSessionId() = 0;
    // Asks the properties manager for another log-in (event 10004).
    virtual void ReAuth() = 0;
    // Seconds since 1970, the seed of the retry period's draw.
    virtual uint32_t Now() = 0;
};

class ComponentLifecycle {
public:
    // How long shutdown waits for the accelerator thread to end.
    static const uint32_t kThreadStopTimeoutMs = 30000;

    ComponentLifecycle(LifecycleParts& parts, AskThread ask, RetryTimer& authTimer, RetryTimer& reconnectTimer)
        : m_parts(parts), m_ask(ask), m_authTimer(authTimer), m_reconnectTimer(reconnectTimer) {}
    // The timers are stopped and joined by their owner.
    ComponentLifecycle(const ComponentLifecycle&) = delete;
    ComponentLifecycle& operator=(const ComponentLifecycle&) = delete;

    // ---- the queue thread's handlers
    // Once per run: the thread starts with the start-up record (again when its
    // record could not be collected before).
    void StartAcceleratorThread();
    // The log-in succeeded: a fresh record, the enable, the statistics.
    void EnableAcceleratorThread();
    // The log-in failed with the code: its start-up error, and a retry where it warrants one.
    void OnAuthFailed(int32_t code);
    void OnRasRestored();
    void OnRasLost();
    // ---- the broadcaster's thread
    // Saves the user's settings and takes everything down; nothing is armed or started afterwards.
    void StopAll();

    // ---- services to the managers and the statistics thread
    // Seconds before a retry: at random between the SAA or the plain bounds; 0 for none.
    int GetRetryPeriod();
    void WaitRetryAUTH();
    void K4WaitRetryConnection();
    void ReEnableAcceleratorThread();
    void SetStartUpError(int32_t row);
    void StartStatistics();
    void StopStatistics();
    bool GetUserExclusionText(std::string& out);
    // For the shutdown's own checks and tests.
    bool HasThread();

private:
    // The thread's window, read under the lock; found says whether a thread
    // exists (without one the line is logged). Requests go without the lock.
    void* WindowOrLog(const char* missing, bool& found);
    void CheckLanMode();
    ParamsCollector StartCollector();

    LifecycleParts& m_parts;
    AskThread m_ask;
    RetryTimer& m_authTimer;
    RetryTimer& m_reconnectTimer;
    // Guards the thread objects; handlers, timer callbacks and shutdown take it.
    std::recursive_mutex m_lock;
    // Guards arming the timers; set once shutdown began, nothing is armed any more.
    std::mutex m_timerLock;
    bool m_stopping = false;
    std::unique_ptr<LifecycleThread> m_thread;
    std::unique_ptr<LifecycleStatistics> m_statistics;
    int32_t m_lastAuthFailure = 0;
};
