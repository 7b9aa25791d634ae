// The client's control path composed as the program composes it, without its
// windows and its engine: the accelerator component's lifecycle, the record
// handover between the component and the accelerator thread, and an
// accelerator thread (a thread of the test) that runs the real manager in the
// plain or the dialer's mode. That thread takes the component's requests, the
// dialer's messages, the engine's and the user interface's in the order they
// were posted, as the thread's message loop does, and its loop ends as the real
// one does: once the manager asked it to and nothing else waits. The engine is
// the fake engine; the collectors, the user interface, the browsers, the e-mail
// interceptor, the dialer and the prefetch engine are recording stand-ins (a
// test may put the real collectors in).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FakeEngine.h"
#include "ManagerBench.h"
#include "client/component/ComponentLifecycle.h"
#include "client/k4/ThreadHandover.h"
#include "client/solvane/DialerMode.h"
#include "solvane/SolvaneStandIns.h"

namespace CompositionTest {

using ManagerTest::Trace;

enum class Mode { Plain, Dialer };

// Generous for a loaded machine; every wait ends as soon as its condition holds.
const std::chrono::seconds kWait(20);

// A thread serving a queue of work in order, as a message loop serves its
// messages. It ends once asked to end (by its work) and its queue is empty.
class Loop {
public:
    using Work = std::function<void()>;
    ~Loop() {
        if (m_thread.joinable()) {
            EndNow();
            m_thread.join();
        }
    }
    // Runs started, then the queue, then ended, on the loop's own thread.
    void Start(Work started, std::function<bool()> endAsked, Work ended) {
        m_thread = std::thread([this, started, endAsked, ended] {
            if (started) started();
            for (;;) {
                Work next;
                {
                    std::unique_lock<std::mutex> hold(m_lock);
                    m_busy = false;
                    m_changed.notify_all();
                    m_changed.wait(hold, [&] {
                        return m_abandoned || (!m_held && !m_queue.empty()) || (m_queue.empty() && endAsked());
                    });
                    if (m_abandoned || m_queue.empty()) break;
                    next = std::move(m_queue.front());
                    m_queue.pop_front();
                    m_busy = true;
                }
                next();
            }
            if (ended) ended();
            std::lock_guard<std::mutex> hold(m_lock);
            m_ended = true;
            m_busy = false;
            m_changed.notify_all();
        });
    }
    void Post(Work work) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_ended) return;
        m_queue.push_back(std::move(work));
        m_changed.notify_all();
    }
    // Runs the work on the loop and waits for it; false when the loop ended first.
    bool Send(Work work) {
        auto done = std::make_shared<bool>(false);
        Post([this, work, done] {
            work();
            std::lock_guard<std::mutex> hold(m_lock);
            *done = true;
            m_changed.notify_all();
        });
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, kWait, [&] { return *done || m_ended; }) && *done;
    }
    // Nothing waits and nothing runs (or the loop has ended).
    bool Idle() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, kWait, [&] { return m_ended || (m_queue.empty() && !m_busy); });
    }
    // Work queued and not yet taken reaches at least that number.
    bool Waiting(size_t count) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, kWait, [&] { return m_queue.size() >= count; });
    }
    bool Ended() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, kWait, [&] { return m_ended; });
    }
    bool Running() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_thread.joinable() && !m_ended;
    }
    // While held the loop takes no more work (the work already taken ends).
    void Hold() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = true;
    }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    // Something else told the loop to end: its end runs after the work under way.
    void Wake() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_changed.notify_all();
    }

private:
    void EndNow() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_abandoned = true;
        m_held = false;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Work> m_queue;
    bool m_busy = true;
    bool m_held = false;
    bool m_ended = false;
    bool m_abandoned = false;
    std::thread m_thread;
};

// What a collector finds; the rig's stand-in answers these, a test may put the real ones in.
struct Records {
    AcceleratorParams startUp;   // the plain start-up's
    AcceleratorParams afterLogIn;  // the plain log-in's
    AcceleratorParams dialer;    // the dialer's mode's, at start-up and after each log-in
};

class Rig;

// The accelerator thread as the lifecycle drives it: the real handover, with
// the loop as its thread.
class RigThread : public LifecycleThread {
public:
    explicit RigThread(Rig& rig) : m_rig(rig) {}
    bool StartWithParams(const AcceleratorParams& params) override;
    bool IsRunning() override;
    bool HasManager() override;
    void SetLocalSessionId(const std::string&) override {}
    void Enable(const AcceleratorParams& params) override;
    void ReEnable() override;
    void Stop() override;
    bool Join(uint32_t) override;
    AcceleratorParams GetCurrentParams() override;
    std::string GetUserExclusionText() override;
    void* Window() override;

private:
    Rig& m_rig;
};

class Rig : public LifecycleParts {
public:
    explicit Rig(Mode mode) : mode(mode) {
        machine.dialup = false;
        records.startUp = records.afterLogIn = records.dialer = ManagerTest::TwoServerParams();
        dialerComponent.properties["usrid"] = "user";
        dialerComponent.properties["conntype"] = "202";
        // The dialer's hand-over collects with the dialer's collector, as the lifecycle's.
        component.collector = [this](AcceleratorParams& params) { return Collect(ParamsCollector::Dialer, params); };
    }
    ~Rig() override {
        // The loop ends before what it uses.
        loop.reset();
    }

    // ---- the lifecycle's parts
    std::unique_ptr<LifecycleThread> NewThread() override {
        return std::unique_ptr<LifecycleThread>(new RigThread(*this));
    }
    std::unique_ptr<LifecycleStatistics> NewStatistics() override {
        struct None : LifecycleStatistics {
            StatisticsStart Start(LifecycleThread*) override { return StatisticsStart::Started; }
            void Stop() override {}
            void ClearOfflinePending() override {}
        };
        return std::unique_ptr<LifecycleStatistics>(new None);
    }
    bool Collect(ParamsCollector collector, AcceleratorParams& params) override {
        if (collect) return collect(collector, params);
        params = collector == ParamsCollector::Dialer      ? records.dialer
                 : collector == ParamsCollector::StartUp ? records.startUp
                                                         : records.afterLogIn;
        return true;
    }
    void Save(const AcceleratorParams& params) override {
        if (save) save(params);
        saved = params;
    }
    bool IsSolvaneMode() override { return mode == Mode::Dialer; }
    bool IsSAAMode() override { return false; }
    int32_t GetInt(const char*, int32_t fallback) override { return fallback; }
    bool GetBool(const char*, bool fallback) override { return fallback; }
    void PublishClientInfo() override {}
    std::string LocalSessionId() override { return "session"; }
    void ReAuth() override { trace.push_back("component.ReAuth"); }
    uint32_t Now() override { return 1; }

    // ---- the test's side
    // The component starts the accelerator thread (with the start-up record).
    bool Start() {
        lifecycle.StartAcceleratorThread();
        return Settle();
    }
    // The component's log-in succeeded: the fresh record, the enable.
    bool LogIn() {
        lifecycle.EnableAcceleratorThread();
        return Settle();
    }
    // Everything posted so far has been handled.
    bool Settle() { return !loop || loop->Idle(); }
    // The machine's connection, as both the manager's and the dialer's mode's component see it.
    void SetConnectionValid(bool valid) { component.connectionValid = valid; }
    // A dialer's command as the executive's listener relays it to the accelerator window.
    void Dialer(void (SolvaneAcceleratorEvents::*event)()) {
        Post([this, event] { (dialerMode->Solvane().*event)(); });
    }
    // An engine's message to the accelerator window, as the window hands it on.
    void Engine(uint32_t message, uintptr_t wParam = 0) {
        Post([this, message, wParam] {
            EngineEvent event;
            if (manager && EngineEventOf(message, wParam, 0, &event)) manager->OnEngineEvent(event);
        });
    }
    // A request of the user interface (a menu command, the settings dialog).
    void UserAsks(const Ui::Request& request) {
        Post([this, request] { manager->HandleRequest(request); });
    }
    // Runs on the accelerator thread, in turn.
    void Post(Loop::Work work) {
        if (loop) loop->Post(std::move(work));
    }
    void Run(Loop::Work work) {
        if (loop) loop->Send(std::move(work));
    }
    // The record in force as the other threads read it.
    AcceleratorParams InForce() { return handover.CurrentCopy(); }

    // The component's requests, as the accelerator window hands them to the
    // manager: posted, or sent when the asker waits for them.
    static bool Ask(void* rig, ThreadRequest request, int32_t value) {
        Rig* self = static_cast<Rig*>(rig);
        if (!self || !self->loop) return false;
        Loop::Work work = [self, request, value] {
            if (self->manager) self->manager->OnThreadRequest(request, value);
        };
        if (IsWaitedFor(request)) return self->loop->Send(work);
        self->loop->Post(work);
        return true;
    }

    // The accelerator thread's start: its manager, its first state, its window.
    void Started() {
        ManagerTest::ScriptedMachine::Instance().quits = 0;
        const ManagerLinks links{facade, ui, component, proxy, mail, ManagerTest::ScriptedMachine::Calls()};
        if (mode == Mode::Dialer) {
            manager.reset(new AcceleratorManager(
                links, handover.Current(), handover.Pending(),
                DialerMode::Maker({dialerComponent, dialer, prefetch, solvaneUi, &Rig::PostToWindow, this},
                                  &dialerMode)));
        } else {
            manager.reset(new AcceleratorManager(links, handover.Current(), handover.Pending()));
        }
        manager->Core().Transition(AS_Disconnected, "startup sequence ");
        stopUnheard = handover.Attach(this);
    }
    // The loop's end: the manager's last settings in the record, published, then the record is the component's.
    void Ended() {
        manager->Core().Settings().SyncParams();
        handover.Detach();
        manager.reset();
        dialerMode = nullptr;
    }
    static void PostToWindow(void* rig, unsigned message) {
        Rig* self = static_cast<Rig*>(rig);
        self->Engine(message);
    }

    Mode mode;
    Records records;
    std::function<bool(ParamsCollector, AcceleratorParams&)> collect;
    std::function<void(const AcceleratorParams&)> save;
    AcceleratorParams saved;  // the component's save at its shutdown

    Trace trace;
    FakeEngine& engine = FakeEngine::Reset(&trace);
    ManagerTest::ScriptedMachine& machine = ManagerTest::ScriptedMachine::Reset(&trace);
    ClientTest::LogCapture log;
    // Each move the manager makes is checked against the list of moves.
    bool movesChecked = (log.onLine = &ManagerTest::CheckMove, true);
    int window = 0;
    Accelerator facade{FakeEngine::Calls(), &window, reinterpret_cast<BrowserCacheWriterFactory*>(&window),
                       "C:\\data\\"};
    ManagerTest::RecordingUi ui{trace};
    ManagerTest::RecordingComponent component{trace};
    ManagerTest::RecordingProxy proxy{trace};
    ManagerTest::RecordingMail mail{trace};
    SolvaneTest::Trace solvaneTrace;
    SolvaneTest::RecordingComponent dialerComponent{solvaneTrace, component};
    SolvaneTest::TestDialer dialer{solvaneTrace};
    SolvaneTest::TestPrefetch prefetch{solvaneTrace};
    SolvaneTest::TestSolvaneUi solvaneUi{solvaneTrace};

    ThreadHandover handover{&Rig::Ask};
    std::unique_ptr<AcceleratorManager> manager;  // on the loop's thread, while it runs
    DialerMode* dialerMode = nullptr;
    bool stopUnheard = false;
    std::unique_ptr<Loop> loop;

    struct Timer : RetryTimer {
        void Start(uint32_t, std::function<void()>) override {}
        void Stop() override {}
        void Join() override {}
        bool IsRunning() override { return false; }
    } authTimer, reconnectTimer;
    ComponentLifecycle lifecycle{*this, &Rig::Ask, authTimer, reconnectTimer};
};

inline bool RigThread::StartWithParams(const AcceleratorParams& params) {
    Rig& r = m_rig;
    r.handover.Keep(params);
    r.loop.reset(new Loop);
    r.loop->Start([&r] { r.Started(); },
                  [&r] { return r.stopUnheard || ManagerTest::ScriptedMachine::Instance().quits > 0; },
                  [&r] { r.Ended(); });
    return r.handover.WaitAttached(20000);
}
inline bool RigThread::IsRunning() { return m_rig.loop && m_rig.loop->Running(); }
inline bool RigThread::HasManager() { return IsRunning(); }
inline void RigThread::Enable(const AcceleratorParams& params) { m_rig.handover.Enable(params); }
inline void RigThread::ReEnable() { m_rig.handover.ReEnable(); }
inline void RigThread::Stop() { m_rig.handover.Stop(); }
inline bool RigThread::Join(uint32_t) { return !m_rig.loop || m_rig.loop->Ended(); }
inline AcceleratorParams RigThread::GetCurrentParams() { return m_rig.handover.CurrentCopy(); }
inline std::string RigThread::GetUserExclusionText() { return m_rig.handover.UserExclusionText(); }
inline void* RigThread::Window() { return m_rig.handover.Window(); }

}  // namespace CompositionTest
