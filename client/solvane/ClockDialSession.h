// A clock-dial session of the dialer's mode: the prefetch engine it drives
// (started once the engine logged in, stopped with a wait that lets window
// messages through), its completion told to the dialer once, the summary kept
// for the notifier of the next start, and its end when the server turns Brisk
// off. The dialer's events, the engine's log-in report and its errors run
// through Run, so that those a window message reaches while the stop waits take
// their turn after it; the rest a message reaches meanwhile (the engine's other
// reports, the component threads' and the user's requests) touches neither the
// session nor its prefetch engine beyond reading whether a session runs.
//
// Threads: everything but the prefetch notifications runs on the accelerator
// thread. The notifications come on the prefetch engine's threads and touch
// only the session's prefetch state: the flags are atomic, the manifest and the
// once-only completion are under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/accelerator/ManagerCore.h"
#include "client/solvane/SolvaneLinks.h"

class ClockDialSession : public IPrefetchNotifications {
public:
    static const uint32_t kDefaultClockDialSeconds = 2400;
    // The server's bounds of one prefetch item (the property "prefetch_item_timeout", seconds).
    static const int32_t kMinItemTimeoutSeconds = 10;
    static const int32_t kMaxItemTimeoutSeconds = 3600;

    ClockDialSession(ModeHost& host, const SolvaneLinks& links);
    ~ClockDialSession() override;
    ClockDialSession(const ClockDialSession&) = delete;
    ClockDialSession& operator=(const ClockDialSession&) = delete;

    // Runs a handler inside its scope log (none for a null scope), or keeps it
    // while the prefetch engine is being stopped; the kept ones run after the
    // outermost handler, in their order.
    void Run(const char* scope, const std::function<void()>& body);

    // The RAS clock: an engine left from the last session makes way, and this
    // session starts with its own results, at full picture quality.
    void Begin();
    // The line came up for browsing: no session.
    void Forget() { m_active = false; }
    bool IsActive() const { return m_active; }
    // The engine logged in for the session: the prefetch starts where the server allows it.
    void OnLoggedIn();
    // The line went down: a running session fails, or the quality of one that
    // ended is the user's again.
    void OnHangUp();
    // The dialer ends the session.
    void OnDialerComplete();
    // The session's time is up: what the engine got so far is kept.
    void OnTimeout();
    // The server turned Brisk off: a running session ends.
    void EndForBriskOff();
    // At start-up in the disconnected state: the notifier with the last session's
    // summary when that session succeeded; true then.
    bool ShowNotification();

    // IPrefetchNotifications
    void OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) override;
    void OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) override;
    void OnError(uint32_t code, const std::string& context, const std::string& message) override;
    void OnItemStarted(const PrefetchItem& item) override;
    void OnManifestData(const char*, uint32_t) override {}

private:
    void Start();
    void Stop();
    void NotifyComplete();
    void UpdateSummary(uint32_t status, const PrefetchStatus& counts, int32_t newMailCount);
    bool IsHomePage(const std::string& url);

    ModeHost& m_host;
    SolvaneComponent& m_component;
    DialerLink& m_dialer;
    PrefetchSessionEngine& m_prefetch;
    SolvaneUi& m_ui;

    std::atomic<bool> m_active{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_homePageOk{true};
    // The prefetch state both threads reach.
    std::mutex m_lock;
    std::string m_manifest;
    bool m_completeSent = false;
    // The session manifest's home page, read once per session.
    std::string m_homePage;
    bool m_homePageKnown = false;

    // The handlers' turns around the stop's wait.
    bool m_stopping = false;
    int m_depth = 0;
    std::vector<std::function<void()>> m_deferred;
};
