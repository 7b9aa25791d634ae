/*
 * Runs one prefetch session at a time on a thread of its own and links the session's logic to the
 * downloads, the cookies and a timer. Start prepares the session, Run launches the thread, and
 * Stop asks it to quit and waits for it. On the thread, the session calls out through the port,
 * and the message loop calls the session back for the next item or an expired timer. Start and Run
 * refuse while the thread is running, so a session is not replaced in the middle of its work.
 */
#include "client/prefetch/PrefetchEngine.h"

#include <objbase.h>

CPrefetchEngine::CPrefetchEngine(const BrowserSeam& browser, uint32_t maxItems)
    : m_session(Port(this), maxItems), m_browser(browser), m_queueReady(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    // A session that a crash ended left the browser's registry values replaced.
    RegistryValueGuard::RestorePending();
}

CPrefetchEngine::~CPrefetchEngine() {
    Stop();
    CloseHandle(m_queueReady);
}

// The session's calls out: on the engine thread, to the dispatcher made there, the
// cookie store, a thread timer and the thread's own queue.
PrefetchSessionPort CPrefetchEngine::Port(CPrefetchEngine* engine) {
    PrefetchSessionPort port;
    port.context = engine;
    port.download = [](void* c, uint32_t id, const std::string& url, bool html, const std::string& headers,
                       const std::string& cookies, bool root) {
        // The dispatcher exists only while RunThread is at work, so the session may call out only
        // from that thread.
        return static_cast<CPrefetchEngine*>(c)->m_dispatcher->Download(id, url, html, headers, cookies, root);
    };
    port.abandon = [](void* c) { static_cast<CPrefetchEngine*>(c)->m_dispatcher->Abandon(); };
    port.setCookie = [](void* c, const std::string& domain, const std::string& name, const std::string& value,
                        const std::string& path, const std::string& expires, bool prefetchOnly) {
        return static_cast<CPrefetchEngine*>(c)->m_cookies.SetCookie(domain, name, value, path, expires, prefetchOnly);
    };
    port.armTimer = [](void* c, uint32_t seconds) {
        CPrefetchEngine* e = static_cast<CPrefetchEngine*>(c);
        if (e->m_itemTimer) KillTimer(nullptr, e->m_itemTimer);
        // Without a window SetTimer chooses the id itself; it is kept to kill the timer and to
        // recognise its WM_TIMER.
        e->m_itemTimer = SetTimer(nullptr, 0, seconds * 1000u, nullptr);
    };
    port.disarmTimer = [](void* c) {
        CPrefetchEngine* e = static_cast<CPrefetchEngine*>(c);
        if (e->m_itemTimer) KillTimer(nullptr, e->m_itemTimer);
        e->m_itemTimer = 0;
    };
    port.postNextItem = [](void* c) {
        // Posted rather than called, so the next item starts from the message loop and not inside
        // the call that asked for it.
        PostThreadMessageA(static_cast<CPrefetchEngine*>(c)->GetThreadId(), kNextItemMessage, 0, 0);
    };
    port.finish = [](void* c, uint32_t status, const PrefetchStatus& counts) {
        static_cast<CPrefetchEngine*>(c)->Finish(status, counts);
    };
    return port;
}

bool CPrefetchEngine::Start(IPrefetchNotifications* notifications, const std::string& manifest, uint32_t cookieMinutes,
                            bool showBrowser, HWND completionWindow, UINT completionMessage) {
    if (IsRunning()) return false;
    Join();
    m_notifications = notifications;
    m_cookies.SetDefaultExpiry(cookieMinutes);
    m_showBrowser = showBrowser;
    m_completionWindow = completionWindow;
    m_completionMessage = completionMessage;
    m_session.Reset(notifications, manifest);
    m_prepared = true;
    return true;
}

bool CPrefetchEngine::Run() {
    if (!m_prepared || IsRunning()) return false;
    Join();
    // The event is manual-reset: a signal left from an earlier run would end the wait below at
    // once.
    ResetEvent(m_queueReady);
    if (!SimpleThreadBase::Start()) return false;
    // Stop posts to the thread's queue: it must exist first.
    HANDLE waits[2] = {m_queueReady, static_cast<HANDLE>(GetHandle())};
    // The thread's handle is in the wait so that a thread that ends before signalling does not
    // hold the caller for the full ten seconds.
    WaitForMultipleObjects(2, waits, FALSE, 10000);
    return true;
}

void CPrefetchEngine::Stop() {
    AskToStop();
    Join();
}

void CPrefetchEngine::AskToStop() {
    if (IsRunning()) PostThreadMessageA(GetThreadId(), WM_QUIT, 0, 0);
}

bool CPrefetchEngine::AwaitEnd(uint32_t timeoutMs) {
    return !GetHandle() || WaitForSingleObject(static_cast<HANDLE>(GetHandle()), timeoutMs) == WAIT_OBJECT_0;
}

uint32_t CPrefetchEngine::GetStatus(PrefetchStatus& out) {
    if (IsRunning()) return kPrefetchRunning;
    return m_session.ComputeStatus(out);
}

std::unique_ptr<PrefetchStatus> CPrefetchEngine::TakeCompletion(LPARAM lParam) {
    // Takes over the record that Finish allocated, so it may be called only once for each
    // completion message.
    return std::unique_ptr<PrefetchStatus>(reinterpret_cast<PrefetchStatus*>(lParam));
}

// The end notice comes last, after the browser and the windows are gone: who
// hears it may wait for the thread without dispatching its messages.
uint32_t CPrefetchEngine::Process(void*) {
    const uint32_t result = RunThread();
    if (m_endNotice) m_endNotice();
    return result;
}

uint32_t CPrefetchEngine::RunThread() {
    MSG msg;
    // Peeking makes the system create this thread's message queue; until then, posts to the thread
    // fail. PM_NOREMOVE leaves any message in place.
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(m_queueReady);
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) return static_cast<uint32_t>(hr);
    // Made here, so that WinInet's and the browser's reports arrive on this thread.
    m_dispatcher.reset(new DownloadDispatcher(this, m_browser));
    m_dispatcher->SetShowBrowser(m_showBrowser);
    m_session.Begin();
    bool quit = false;
    for (;;) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT, which AskToStop posts, and -1 an error; both leave with the download
        // cancelled.
        if (got <= 0) {
            quit = true;
            break;
        }
        // Messages posted to the thread carry no window, which tells them from a window's message
        // with the same number.
        if (msg.hwnd == nullptr && msg.message == kFinishMessage) break;
        if (msg.hwnd == nullptr && msg.message == kNextItemMessage) {
            m_session.StartNextItem();
            continue;
        }
        // The id must be that of the timer armed now, so with none armed a WM_TIMER left in the
        // queue does not count against an item.
        if (msg.hwnd == nullptr && msg.message == WM_TIMER && m_itemTimer && msg.wParam == m_itemTimer) {
            m_session.OnItemTimer();
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (m_itemTimer) KillTimer(nullptr, m_itemTimer);
    m_itemTimer = 0;
    if (quit) m_dispatcher->Cancel();
    // The browser and the windows belong to this thread and its COM apartment.
    m_dispatcher.reset();
    CoUninitialize();
    return 0;
}

void CPrefetchEngine::Finish(uint32_t status, const PrefetchStatus& counts) {
    bool posted = false;
    if (m_completionWindow) {
        auto* record = new PrefetchStatus(counts);
        // Once posted, the record belongs to the receiver. If there is no window or the post
        // fails, the callback is told directly on this thread instead, so the result is reported
        // one way or the other.
        posted = PostMessageA(m_completionWindow, m_completionMessage, status, reinterpret_cast<LPARAM>(record)) != 0;
        if (!posted) delete record;
    }
    if (!posted) m_notifications->OnPrefetchComplete(status, counts);
    // Posted, so that the loop ends and the dispatcher goes only after the session's current call
    // has returned.
    PostThreadMessageA(GetThreadId(), kFinishMessage, 0, 0);
}
