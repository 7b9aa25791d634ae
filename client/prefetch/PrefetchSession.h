// A prefetch session's logic, portable: the manifest read into items, cookies and
// header lines; ROOT, then REQUIRED, then OPTIONAL items fetched one at a time;
// ROOT bodies extending the session; an item's time-out; the counts at the end.
// What it needs outside itself (the downloads, the cookie store, a timer, its
// thread's next step and its end) goes through PrefetchSessionPort: the engine
// (PrefetchEngine.h) puts in WinInet, the hidden browser and its thread, the
// fuzz test stand-ins that answer as they do.
//
// Everything runs on the session's one thread: the port's calls, the download
// reports (IHttpStatusCallback) and the timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "client/prefetch/HttpStatusCallback.h"
#include "client/prefetch/Nvmap.h"

enum PrefetchItemFlag : uint32_t { kItemRoot = 1u << 0, kItemRequired = 1u << 1 };
enum PrefetchItemState : uint32_t { kItemPending = 0, kItemInProgress = 1, kItemDone = 2, kItemFailed = 3 };

// The overall outcome of a session.
enum PrefetchOutcome : uint32_t {
    kPrefetchAllDone = 0,
    kPrefetchOptionalMissing = 1,
    kPrefetchRequiredMissing = 2,
    kPrefetchRunning = 3,
};

// Codes of the session's own notifications.
enum PrefetchErrorCode : uint32_t {
    kPrefetchOutOfMemory = 8,
    kPrefetchManifestError = 13,
    kPrefetchCookieRefused = 87,      // the store's answer to a domain it must not take
    kPrefetchItemTimedOut = 12002,    // WinInet's ERROR_INTERNET_TIMEOUT
    kPrefetchNotWebUrl = 12006,       // WinInet's ERROR_INTERNET_UNRECOGNIZED_SCHEME
};

struct PrefetchItem {
    std::string url;
    std::string contentType;
    uint32_t flags;
    uint32_t state;
    uint32_t id;
    uint32_t depth;  // 0 for the session's manifest, one more for each ROOT body it came from
};

struct PrefetchStatus {
    uint32_t all, root, required, optional, rootDone, requiredDone, optionalDone;
};

class IPrefetchNotifications {
public:
    virtual ~IPrefetchNotifications() = default;
    virtual void OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) = 0;
    virtual void OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) = 0;
    virtual void OnError(uint32_t code, const std::string& context, const std::string& message) = 0;
    virtual void OnItemStarted(const PrefetchItem& item) = 0;
    virtual void OnManifestData(const char* data, uint32_t length) = 0;
};

// The session's calls out, as one table.
struct PrefetchSessionPort {
    void* context;
    // 0 when the download runs; its outcome comes back through the session's
    // IHttpStatusCallback. html: a page for the browser; root: keep the body.
    uint32_t (*download)(void* context, uint32_t id, const std::string& url, bool html, const std::string& headerBlock,
                         const std::string& cookieBlock, bool root);
    // Lets go of the download in flight for good.
    void (*abandon)(void* context);
    // 0 when the store took the cookie, else the store's error.
    uint32_t (*setCookie)(void* context, const std::string& domain, const std::string& name, const std::string& value,
                          const std::string& path, const std::string& expires, bool prefetchOnly);
    // The time-out of the download in flight: armed for the seconds, or disarmed.
    void (*armTimer)(void* context, uint32_t seconds);
    void (*disarmTimer)(void* context);
    // StartNextItem later, from the thread's loop (a report may come from inside a download's call).
    void (*postNextItem)(void* context);
    // The end: the status and counts to report; then the session's loop ends.
    void (*finish)(void* context, uint32_t status, const PrefetchStatus& counts);
};

class PrefetchSession : public IHttpStatusCallback, public IManifestHandler {
public:
    // A ROOT body may name ROOT urls that name more: the chain is cut here, and a
    // session never holds more items than its limit.
    static constexpr uint32_t kMaxRootDepth = 8;
    static constexpr uint32_t kMaxItems = 2000;
    // An item that has not ended after this long fails, so that a page that never
    // loads cannot hold the paid line.
    static constexpr uint32_t kDefaultItemTimeoutSeconds = 120;

    explicit PrefetchSession(const PrefetchSessionPort& port, uint32_t maxItems = kMaxItems);

    // A new session over the manifest; the notifications are not owned.
    void Reset(IPrefetchNotifications* notifications, const std::string& manifest);
    // For the sessions reset afterwards; 0 keeps the default.
    void SetItemTimeout(uint32_t seconds) { m_itemTimeoutSeconds = seconds ? seconds : kDefaultItemTimeoutSeconds; }
    // Reads the manifest and starts the first item.
    void Begin();
    void StartNextItem();
    // The port's timer ran out.
    void OnItemTimer();

    // The session's items, lines and counts.
    const std::vector<PrefetchItem>& Items() const { return m_items; }
    const std::set<std::string>& HeaderLines() const { return m_headerLines; }
    std::vector<std::string> CookieLines() const;
    // The cookie block of requests to url: the cookie lines set for its host.
    std::string CookieBlockFor(const std::string& url) const;
    uint32_t ComputeStatus(PrefetchStatus& out) const;
    int32_t GetNewMessageCount() const { return m_newMessages; }
    bool IsFinished() const { return m_finished; }

    // Whether the manifest may open the url: http and https only.
    static bool IsWebUrl(const std::string& url);
    // The lower-cased host of a url ("" when it names none).
    static std::string HostOf(const std::string& url);
    // Whether a cookie for domain may be set by a manifest that came with host: the
    // host itself or one of its parent domains (an address only itself).
    static bool CookieDomainFits(const std::string& domain, const std::string& host);

    // IHttpStatusCallback
    void OnHeader(uint32_t, const std::string&, const std::string&) override {}
    void OnData(uint32_t id, const char* data, uint32_t length) override;
    void OnComplete(uint32_t id) override;
    void OnError(uint32_t id, uint32_t code, const std::string& text) override;

    // IManifestHandler
    void OnUrl(const std::string& url, const std::string& contentType, bool required, bool root) override;
    void OnCookie(const std::string& name, const std::string& value, const std::vector<std::string>& domains,
                  bool prefetchOnly, const std::string& path, const std::string& expires) override;
    void OnHeader(const std::string& name, const std::string& value) override;
    void OnMailboxStatus(int32_t count) override { m_newMessages = count; }
    void OnNotification(const std::string&, const std::string&) override {}
    void OnError(const std::string& record, const std::string& message) override;

private:
    struct CookieLine {
        std::string line;                  // name=value
        std::vector<std::string> domains;  // where the store took it
    };
    struct CookieRecord {
        std::string name, value;
        std::vector<std::string> domains;
        bool prefetchOnly;
        std::string path, expires;
    };

    PrefetchItem* FindNextItem();
    PrefetchItem* FindItem(uint32_t id);
    uint32_t StartDownload(PrefetchItem& item);
    void ItemFailed(PrefetchItem& item, uint32_t code, const std::string& text);
    void FinishSession();
    void Disarm();
    // Sets the cookie for the domains that fit one of the hosts.
    void SetCookieRecord(const CookieRecord& cookie, const std::vector<std::string>& hosts);
    // The log-in manifest's cookies, once its urls are known.
    void SetPendingCookies();

    PrefetchSessionPort m_port;
    uint32_t m_maxItems;
    IPrefetchNotifications* m_notifications = nullptr;
    std::string m_manifest;
    std::vector<PrefetchItem> m_items;
    std::set<std::string> m_headerLines;
    std::vector<CookieLine> m_cookieLines;
    uint32_t m_nextId = 1;
    std::atomic<int32_t> m_newMessages{-1};  // read by the caller's thread while the session runs
    bool m_finished = false;
    uint32_t m_parseDepth = 0;     // depth given to the items of the text being read
    std::string m_parseHost;       // host of the ROOT item whose body is being read
    std::set<std::string> m_rootUrls;
    bool m_itemLimitReported = false;
    uint32_t m_rejectedRoot = 0;   // a ROOT item whose body was no manifest
    std::vector<CookieRecord> m_pendingCookies;  // of the log-in manifest, until its urls are read
    uint32_t m_itemTimeoutSeconds = kDefaultItemTimeoutSeconds;
    uint32_t m_timedItem = 0;      // the item the armed timer is for
};
