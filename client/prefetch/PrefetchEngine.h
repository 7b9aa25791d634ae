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
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Shared/SimpleThread.h"
#include "client/prefetch/CookieManager.h"
#include "client/prefetch/HiddenBrowser.h"
#include "client/prefetch/HttpStatusCallback.h"
#include "client/prefetch/Nvmap.h"
#include "client/prefetch/PrefetchTypes.h"

class CPrefetchEngine : public IHttpStatusCallback, public IManifestHandler, public IPrefetchEngine, public SimpleMsgThread {
public:
    // A ROOT body may name ROOT urls that name more: the chain is cut here, and a
    // session never holds more items than this.
    static constexpr uint32_t kMaxRootDepth = 8;
    static constexpr uint32_t kMaxItems = 2000;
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

    // IPrefetchEngine
    bool Run() override;
    void Stop() override;
    int32_t GetNewMessageCount() override { return m_newMessages; }
    uint32_t GetStatus(PrefetchStatus& out) override;

    // The session's items, lines and counts; read them when the thread has ended.
    const std::vector<PrefetchItem>& Items() const { return m_items; }
    const std::set<std::string>& HeaderLines() const { return m_headerLines; }
    std::vector<std::string> CookieLines() const;
    // The cookie block of requests to url: the cookie lines set for its host.
    std::string CookieBlockFor(const std::string& url) const;
    uint32_t ComputeStatus(PrefetchStatus& out) const;

    // SimpleThreadBase
    uint32_t Process(void* arg) override;

    // IHttpStatusCallback
    void OnHeader(uint32_t id, const std::string& name, const std::string& value) override {}
    void OnData(uint32_t id, const char* data, uint32_t length) override;
    void OnComplete(uint32_t id) override;
    void OnError(uint32_t id, uint32_t code, const std::string& text) override;

    // IManifestHandler
    void OnUrl(const std::string& url, const std::string& contentType, bool required, bool root) override;
    void OnCookie(const std::string& name, const std::string& value, const std::vector<std::string>& domains,
                  bool prefetchOnly, const std::string& path, const std::string& expires) override;
    void OnHeader(const std::string& name, const std::string& value) override;
    void OnMailboxStatus(int32_t count) override { m_newMessages = count; }
    void OnNotification(const std::string& type, const std::string& url) override {}
    void OnError(const std::string& record, const std::string& message) override;

private:
    struct CookieLine {
        std::string line;                  // name=value
        std::vector<std::string> domains;  // where the store took it
    };

    void StartSession();
    PrefetchItem* FindNextItem();
    PrefetchItem* FindItem(uint32_t id);
    void StartNextItem();
    void PostNextItem();
    uint32_t StartDownload(PrefetchItem& item);
    void ItemFailed(PrefetchItem& item, uint32_t code, const std::string& text);
    void FinishSession();

    std::vector<PrefetchItem> m_items;
    std::set<std::string> m_headerLines;
    std::vector<CookieLine> m_cookieLines;
    uint32_t m_nextId = 1;
    std::atomic<int32_t> m_newMessages{-1};
    std::unique_ptr<DownloadDispatcher> m_dispatcher;
    IPrefetchNotifications* m_notifications = nullptr;
    CookieManager m_cookies;
    std::string m_manifest;
    bool m_prepared = false;

    const BrowserSeam& m_browser;
    uint32_t m_maxItems;
    bool m_showBrowser = false;
    HWND m_completionWindow = nullptr;
    UINT m_completionMessage = 0;
    bool m_finished = false;
    uint32_t m_parseDepth = 0;     // depth given to the items of the text being read
    std::set<std::string> m_rootUrls;
    bool m_itemLimitReported = false;
    uint32_t m_rejectedRoot = 0;   // a ROOT item whose body was no manifest
    HANDLE m_queueReady;
};
