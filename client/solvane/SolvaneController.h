// The Solvane manager's own behaviour: the dialer's events, the log-in data it
// hands over, the clock-dial sessions with their prefetch, and the operations of
// the dialer's mode (enable, disable, errors and failover). It calls the
// manager's core directly (ModeHost) and the dialer's proxy rules, answers the
// dialer through DialerLink and drives the prefetch engine.
//
// Threads: the dialer events, the authenticated event and the session
// operations run on the accelerator thread, where the record in force and the
// dialer session are; the prefetch notifications arrive on the prefetch
// engine's threads and touch only the session's prefetch state, under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "client/accelerator/ManagerCore.h"
#include "client/accelerator/ManagerMode.h"
#include "client/solvane/SolvaneEvents.h"
#include "client/solvane/SolvaneLinks.h"

// The dialer's commands the client sends.
enum SolvaneDialerNotice : uint16_t {
    kNoticeRasDisconnected = 33,
    kNoticeDodDial = 34,
    kNoticeClockDialComplete = 35,
    kNoticeRasStartedAck = 44,
};

// The dialer session's state as the engine is told it: the session's, never a
// stored setting. The controller keeps it on the accelerator thread.
struct DialerSession {
    uint8_t closeTunnel = 0;
    int32_t authStatus = 0;
    int32_t connectionStatus = 0;
};

class SolvaneController : public SolvaneAcceleratorEvents, public IPrefetchNotifications, public ModeOperations {
public:
    static const uint32_t kDefaultClockDialSeconds = 2400;
    // The server's bounds of one prefetch item (the property "prefetch_item_timeout", seconds).
    static const int32_t kMinItemTimeoutSeconds = 10;
    static const int32_t kMaxItemTimeoutSeconds = 3600;

    SolvaneController(ModeHost& host, DialerBrowsers& browsers, const SolvaneLinks& links);
    ~SolvaneController() override;
    SolvaneController(const SolvaneController&) = delete;
    SolvaneController& operator=(const SolvaneController&) = delete;

    // SolvaneAcceleratorEvents
    void OnDialRequest() override;
    void OnRasStarted() override;
    void OnRasUser() override;
    void OnRasDisconnect() override;
    void OnRasFailed() override;
    void OnRasClock() override;
    void OnClockDialComplete() override;
    void OnDodOn() override;
    void OnDodOff() override;
    void OnClockDialOn() override;
    void OnClockDialOff() override;
    void OnISPshutDownRequest() override;
    void OnUsernameAndPassword() override;
    void OnHijackMessage(uintptr_t wParam, intptr_t lParam) override;
    void OnLANStarted() override;
    void OnNewToken() override;
    void OnClockDialTimeout() override;

    // The engine reports the log-in: state 3, then the session's prefetch.
    void OnAuthenticated() override;

    // IPrefetchNotifications
    void OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) override;
    void OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) override;
    void OnError(uint32_t code, const std::string& context, const std::string& message) override;
    void OnItemStarted(const PrefetchItem& item) override;
    void OnManifestData(const char*, uint32_t) override {}

    void StartPrefetchEngine();
    void StopPrefetchEngine();
    void NotifyClockDialComplete();
    // At start-up in the disconnected state: the notifier with the last session's
    // summary when that session succeeded; true then.
    bool ShowPrefetchNotification();
    void UpdatePrefetchSummary(uint32_t status, const PrefetchStatus& counts, int32_t newMailCount);
    // The server turned Brisk off: a running session ends.
    void HandleBriskOffInClockDial();

    // The dialer's mode's operations.
    // The component reports a successful AUTH: take its token and servers.
    void ExternalEnable(bool reEnable) override;
    // Hands the engine the user, token and current server and opens the tunnel;
    // true only when the engine took all of it.
    bool Enable() override;
    // Takes the browsers' proxy back and closes the tunnel.
    bool Disable() override;
    // An error the engine reported (its own handling of invalid log-ins, server
    // failures and Brisk turned off).
    void ReportError(K4Error error) override;
    // The next QZ server; at the end of the list the engine is disabled.
    bool FailoverToNextServer() override;
    // Dial on demand on; the answer of applying the proxy settings.
    bool EnableDialOnDemand() override;

    void InitializeParams();
    void SaveAuthData();
    // The first AUTH result was applied (the manager's external enable).
    void SetInitialAuthDone() { m_initialAuthDone = true; }
    bool IsInitialAuthDone() const { return m_initialAuthDone; }
    bool IsClockDialSession() const { return m_clockDialSession; }
    const DialerSession& Session() const { return m_session; }
    DialerSession& Session() { return m_session; }
    // The tunnel is to stay open (the user's enable).
    void KeepTunnelOpen() { m_session.closeTunnel = 0; }

private:
    // Runs the handler inside its scope log, or keeps it for later while the
    // prefetch engine is being stopped (its wait lets window messages through).
    void Handle(const char* scope, const std::function<void()>& body);
    bool IsHomePage(const std::string& url);
    // The Brisk state of the record in force.
    int32_t BriskStatus();

    ModeHost& m_host;
    DialerBrowsers& m_browsers;
    SolvaneComponent& m_component;
    DialerLink& m_dialer;
    PrefetchSessionEngine& m_prefetch;
    SolvaneUi& m_ui;
    void (*m_postToWindow)(void* context, unsigned message);
    void* m_windowContext;

    DialerSession m_session;
    bool m_initialAuthDone = false;
    std::atomic<bool> m_clockDialSession{false};
    std::atomic<bool> m_prefetchRunning{false};
    std::atomic<bool> m_prefetchCompleted{false};
    std::atomic<bool> m_homePageOk{true};
    // The prefetch state both threads reach.
    std::mutex m_prefetchLock;
    std::string m_prefetchData;
    bool m_clockDialCompleteSent = false;
    // The session manifest's home page, read once per session.
    std::string m_homePage;
    bool m_homePageKnown = false;

    bool m_stoppingPrefetch = false;
    int m_depth = 0;
    std::vector<std::function<void()>> m_deferred;
};
