// A clock-dial session of the dialer's mode: the prefetch engine it drives
// (started once the engine logged in), its completion told to the dialer once,
// the summary kept for the notifier of the next start, and its end when the
// line goes down or the server turns Brisk off.
//
// Nothing here waits: a stop asks the prefetch engine to end and returns, and
// the engine's end comes back as one more event (WM_K4_PREFETCH_ENDED, posted
// to the accelerator window by the engine's thread as its last act). So every
// handler of the manager, of its mode and of this session runs whole, one at a
// time, in the order its event came. The prefetch engine as the session moves
// it (kEngineMoves below):
//
//   Idle      no engine thread; a start starts one (Running)
//   Running   its thread runs; a stop asks it to end (Stopping); it may also
//             complete by itself (the session's results are then in) and end
//   Stopping  asked to end; a start waits for that end (Starting)
//   Starting  a start waits for the last engine's end
//   its end   Idle; a start that waited is made now
//
// Threads: everything but the prefetch notifications runs on the accelerator
// thread. The notifications come on the prefetch engine's threads and touch
// only the session's results: the flags are atomic, the manifest and the
// once-only completion are under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/accelerator/ManagerCore.h"
#include "client/solvane/SolvaneLinks.h"

class ClockDialSession : public IPrefetchNotifications {
public:
    static const uint32_t kDefaultClockDialSeconds = 2400;
    // The server's bounds of one prefetch item (the property "prefetch_item_timeout", seconds).
    static const int32_t kMinItemTimeoutSeconds = 10;
    static const int32_t kMaxItemTimeoutSeconds = 3600;

    // Where the prefetch engine stands (the table above).
    enum class Engine { Idle, Running, Stopping, Starting };
    // What moves it.
    enum class EngineStep { Start, Stop, Ended };
    struct EngineMove {
        Engine from;
        EngineStep step;
        Engine to;
    };

    ClockDialSession(ModeHost& host, const SolvaneLinks& links);
    // The engine's thread may still run: it is stopped and waited for here, where
    // the window that would hear its end hears nothing any more.
    ~ClockDialSession() override;
    ClockDialSession(const ClockDialSession&) = delete;
    ClockDialSession& operator=(const ClockDialSession&) = delete;

    // The RAS clock: an engine left from the last session makes way, and this
    // session starts with its own results, at full picture quality.
    void Begin();
    // The line came up for browsing: no session.
    void Forget() { m_active = false; }
    bool IsActive() const { return m_active; }
    // The engine logged in for the session: the prefetch starts where the server
    // allows it, unless the session already ended (the dialer was told).
    void OnLoggedIn();
    // The line went down: a running session fails, or the quality of one that
    // ended is the user's again.
    void OnHangUp();
    // The dialer ends the session.
    void OnDialerComplete();
    // The session's time is up: the engine is stopped, and what it got so far is
    // kept once it has ended.
    void OnTimeout();
    // The server turned Brisk off: a running session ends.
    void EndForBriskOff();
    // The prefetch engine's thread has ended (its notice, through the window).
    void OnEngineEnded();
    // At start-up in the disconnected state: the notifier with the last session's
    // summary when that session succeeded; true then.
    bool ShowNotification();
    Engine EngineState() const { return m_engine; }

    // IPrefetchNotifications
    void OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) override;
    void OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) override;
    void OnError(uint32_t code, const std::string& context, const std::string& message) override;
    void OnItemStarted(const PrefetchItem& item) override;
    void OnManifestData(const char*, uint32_t) override {}

private:
    void Start();
    void Stop();
    void StartEngine();
    // The summary a time-out left to the engine's end.
    void TakeOwedSummary();
    void Move(EngineStep step);
    void NotifyComplete();
    void UpdateSummary(uint32_t status, const PrefetchStatus& counts, int32_t newMailCount);
    bool IsHomePage(const std::string& url);

    ModeHost& m_host;
    SolvaneComponent& m_component;
    DialerLink& m_dialer;
    PrefetchSessionEngine& m_prefetch;
    SolvaneUi& m_ui;

    // On the accelerator thread only.
    Engine m_engine = Engine::Idle;
    // The engine's ends it posted, and those handled.
    std::atomic<uint32_t> m_endsPosted{0};
    uint32_t m_endsTaken = 0;
    bool m_summaryOwed = false;

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_homePageOk{true};
    // The prefetch state both threads reach.
    std::mutex m_lock;
    std::string m_manifest;
    bool m_completeSent = false;
    // The session manifest's home page, read once per session.
    std::string m_homePage;
    bool m_homePageKnown = false;
};

// Every move of the prefetch engine a session makes; a step not listed from a
// state leaves it where it is.
inline constexpr ClockDialSession::EngineMove kEngineMoves[] = {
    {ClockDialSession::Engine::Idle, ClockDialSession::EngineStep::Start, ClockDialSession::Engine::Running},
    {ClockDialSession::Engine::Running, ClockDialSession::EngineStep::Stop, ClockDialSession::Engine::Stopping},
    {ClockDialSession::Engine::Running, ClockDialSession::EngineStep::Ended, ClockDialSession::Engine::Idle},
    {ClockDialSession::Engine::Stopping, ClockDialSession::EngineStep::Start, ClockDialSession::Engine::Starting},
    {ClockDialSession::Engine::Stopping, ClockDialSession::EngineStep::Ended, ClockDialSession::Engine::Idle},
    {ClockDialSession::Engine::Starting, ClockDialSession::EngineStep::Stop, ClockDialSession::Engine::Stopping},
    {ClockDialSession::Engine::Starting, ClockDialSession::EngineStep::Ended, ClockDialSession::Engine::Idle},
};
