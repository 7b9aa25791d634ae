// One prefetch session at a time: the manifest's cookies go into WinInet's
// store, its urls are fetched one by one (pages in the hidden browser, the
// rest through WinInet), ROOT bodies extend the session, and the end is
// reported with per-class counts.
//
// Threads: Start, Run, Stop, GetStatus and GetNewMessageCount belong to the
// caller's thread. The session itself runs on the engine thread: the
// downloader and the browser are made there, their reports arrive there and
// the next item is posted there. Item notifications come on the engine
// thread; the completion is posted to the caller's window when one is given.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Shared/SimpleThread.h"
#include "client/prefetch/CookieManager.h"
#include "client/prefetch/HiddenBrowser.h"
#include "client/prefetch/HttpStatusCallback.h"
#include "client/prefetch/Nvmap.h"
#include "client/prefetch/IPrefetchEngine.h"
#include "client/prefetch/PrefetchSession.h"

class CPrefetchEngine : public IHttpStatusCallback, public IPrefetchEngine, public SimpleMsgThread {
public:
    static constexpr uint32_t kMaxRootDepth = PrefetchSession::kMaxRootDepth;
    static constexpr uint32_t kMaxItems = PrefetchSession::kMaxItems;
    static constexpr uint32_t kDefaultItemTimeoutSeconds = PrefetchSession::kDefaultItemTimeoutSeconds;
    static constexpr UINT kFinishMessage = WM_USER + 7;
    static constexpr UINT kNextItemMessage = WM_USER + 8;

    explicit CPrefetchEngine(const BrowserSeam& browser = BrowserSeam::kSystem, uint32_t maxItems = kMaxItems);
    ~CPrefetchEngine() override;

    // Prepares a session; false while the engine thread runs. The completion goes to
    // completionWindow as completionMessage (wParam the status, lParam a PrefetchStatus* for
    // TakeCompletion) when a window is given, else straight to the notifications.
    bool Start(IPrefetchNotifications* notifications, const std::string& manifest, uint32_t cookieMinutes,
               bool showBrowser, HWND completionWindow = nullptr, UINT completionMessage = 0);
    // The completion record a posted completion carries, taken over by the caller's window.
    static std::unique_ptr<PrefetchStatus> TakeCompletion(LPARAM lParam);
    // For the sessions started afterwards; 0 keeps the default.
    void SetItemTimeout(uint32_t seconds) { m_session.SetItemTimeout(seconds); }
    // Called on the engine thread as the last thing it does, each time it ends.
    void SetEndNotice(std::function<void()> notice) { m_endNotice = std::move(notice); }
    // Asks a running thread to end, without waiting for it (its end notice follows).
    void AskToStop();
    // Waits for the thread's end at most timeoutMs without dispatching anything:
    // for the last steps after its end notice. True when it has ended.
    bool AwaitEnd(uint32_t timeoutMs);

    static bool IsWebUrl(const std::string& url) { return PrefetchSession::IsWebUrl(url); }
    static bool CookieDomainFits(const std::string& domain, const std::string& host) {
        return PrefetchSession::CookieDomainFits(domain, host);
    }

    // IPrefetchEngine
    bool Run() override;
    void Stop() override;
    int32_t GetNewMessageCount() override { return m_session.GetNewMessageCount(); }
    uint32_t GetStatus(PrefetchStatus& out) override;

    // The session's items, lines and counts; read them when the thread has ended.
    const std::vector<PrefetchItem>& Items() const { return m_session.Items(); }
    const std::set<std::string>& HeaderLines() const { return m_session.HeaderLines(); }
    std::vector<std::string> CookieLines() const { return m_session.CookieLines(); }
    std::string CookieBlockFor(const std::string& url) const { return m_session.CookieBlockFor(url); }
    uint32_t ComputeStatus(PrefetchStatus& out) const { return m_session.ComputeStatus(out); }

    // SimpleThreadBase
    uint32_t Process(void* arg) override;

    // IHttpStatusCallback: the downloader's and the browser's reports, for the session.
    void OnHeader(uint32_t, const std::string&, const std::string&) override {}
    void OnData(uint32_t id, const char* data, uint32_t length) override { m_session.OnData(id, data, length); }
    void OnComplete(uint32_t id) override { m_session.OnComplete(id); }
    void OnError(uint32_t id, uint32_t code, const std::string& text) override { m_session.OnError(id, code, text); }

private:
    static PrefetchSessionPort Port(CPrefetchEngine* engine);
    void Finish(uint32_t status, const PrefetchStatus& counts);
    uint32_t RunThread();

    PrefetchSession m_session;
    std::unique_ptr<DownloadDispatcher> m_dispatcher;
    IPrefetchNotifications* m_notifications = nullptr;
    CookieManager m_cookies;
    bool m_prepared = false;

    const BrowserSeam& m_browser;
    bool m_showBrowser = false;
    HWND m_completionWindow = nullptr;
    UINT m_completionMessage = 0;
    UINT_PTR m_itemTimer = 0;
    HANDLE m_queueReady;
    std::function<void()> m_endNotice;
};
