/*
 * Carries one dial session's prefetch from login to its recorded result. Begin resets the session,
 * OnLoggedIn starts the engine, and a hang-up, a timeout, the dialer's end or a brisk error stops
 * it. Stopping is only a request: the engine's end comes back as a window event, and OnEngineEnded
 * then settles the state, takes an owed summary and starts a session that was waiting. The
 * engine's callbacks and the session's events can run on different threads, so m_lock covers the
 * manifest, the home page lookup and the mark that the dialer was told.
 */
#include "client/solvane/ClockDialSession.h"

#include <cstdio>
#include <cstdlib>

#include "client/accelerator/EngineEvents.h"
#include "client/accelerator/ScopeLog.h"
#include "client/errors/K4Error.h"
#include "client/hooks/ClientLog.h"
#include "client/params/PropertyKeys.h"
#include "client/prefetch/Nvmap.h"
#include "Shared/UrlForLog.h"

namespace {

// The three flag words of an item's log lines: "ROOT", "REQUIRED", "OPTIONAL" or "".
struct FlagWords {
    explicit FlagWords(uint32_t flags)
        : root((flags & kItemRoot) ? "ROOT" : ""), required((flags & kItemRequired) ? "REQUIRED" : ""),
          optional((flags & kItemRequired) ? "" : "OPTIONAL") {}
    const char* root;
    const char* required;
    const char* optional;
};

const char* OutcomeText(uint32_t status) {
    switch (status) {
    case kPrefetchAllDone: return "All items downloaded successfully";
    case kPrefetchOptionalMissing: return "All ROOT/REQUIRED items successful, but some OPTIONAL items failed";
    case kPrefetchRequiredMissing: return "At least one ROOT or REQUIRED item failed to download";
    default: return "Unexpected prefetch status";
    }
}

}  // namespace

ClockDialSession::ClockDialSession(ModeHost& host, const SolvaneLinks& links)
    : m_host(host), m_component(links.component), m_dialer(links.dialer), m_prefetch(links.prefetch),
      m_ui(links.ui) {
    // The engine's thread tells the session of its end through the window, as one more event.
    void (*post)(void*, unsigned) = links.postToWindow;
    void* window = links.context;
    m_prefetch.SetEndNotice([this, post, window] {
        // Counted before posting, because OnEngineEnded ignores a message that finds no new count.
        ++m_endsPosted;
        if (post) post(window, WM_K4_PREFETCH_ENDED);
    });
}

ClockDialSession::~ClockDialSession() {
    if (m_engine != Engine::Idle) m_prefetch.Stop();
    // The notice holds this object's pointer, so it must not outlast the session.
    m_prefetch.SetEndNotice(nullptr);
}

// A step that the table does not list for the current state changes nothing, so callers need not
// check the state first.
void ClockDialSession::Move(EngineStep step) {
    for (const EngineMove& move : kEngineMoves)
        if (move.from == m_engine && move.step == step) {
            m_engine = move.to;
            return;
        }
}

void ClockDialSession::Begin() {
    // An engine left from the last session makes way for this one.
    if (m_engine == Engine::Running || m_engine == Engine::Starting) Stop();
    {
        // Each session reports its own completion and keeps its own results.
        std::lock_guard<std::mutex> hold(m_lock);
        m_active = true;
        m_completed = false;
        m_summaryOwed = false;
        m_completeSent = false;
        m_homePageOk = true;
        // Makes IsHomePage look into the new session's manifest instead of keeping the last one's
        // answer.
        m_homePageKnown = false;
        m_homePage.clear();
    }
    // Until this session has a result of its own, ShowNotification has nothing to show.
    m_component.SetLastPrefetchStatus(false);
    m_host.BeginSessionQuality();
}

void ClockDialSession::OnLoggedIn() {
    {
        // A session that ended already (the line went down, Brisk was turned off) fetches nothing more.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_completeSent) {
            ClientLog("solvane - the clockdial session has ended, so not starting the prefetch engine");
            return;
        }
    }
    if (m_component.IsClockDialAllowed()) {
        ClientLog("solvane - starting the prefetch Engine...");
        Start();
    } else {
        ClientLog("solvane - prefetching is not allowed by the server");
        m_component.ReportClientError(kK4PrefetchSessionFailed, "clockdial disabled by server");
        // No engine will run to report an end, so the dialer is told here.
        NotifyComplete();
    }
}

void ClockDialSession::OnHangUp() {
    if (!m_active) {
        m_host.EndSessionQuality();
        return;
    }
    // After the engine's own completion there is nothing left to stop.
    if (!m_completed) Stop();
    if (m_component.IsAvailable())
        m_component.ReportClientError(kK4TooTechnical, "clockdial failed due to RAS Disconnect");
    NotifyComplete();
}

void ClockDialSession::OnDialerComplete() {
    m_host.EndSessionQuality();
    // A later OnHangUp then only ends the session quality, and EndForBriskOff does nothing.
    m_active = false;
    m_host.Engine().SetClockDialSession(false);
    if (!m_completed) Stop();
}

// What the engine got is counted once it has ended: while it runs it has no
// status but "running".
void ClockDialSession::OnTimeout() {
    m_host.EndSessionQuality();
    if (m_completed) return;
    // Set before Stop so that OnEngineEnded finds it. With an idle engine no end event will come,
    // and the summary is taken at once below.
    m_summaryOwed = true;
    Stop();
    if (m_engine == Engine::Idle) TakeOwedSummary();
}

void ClockDialSession::TakeOwedSummary() {
    if (!m_summaryOwed) return;
    m_summaryOwed = false;
    // The engine's own completion came first: it stored the summary.
    if (m_completed) return;
    PrefetchStatus counts = {};
    const uint32_t status = m_prefetch.GetStatus(counts);
    UpdateSummary(status, counts, m_prefetch.GetNewMessageCount());
}

void ClockDialSession::EndForBriskOff() {
    ScopeLog log("handle brisk off in clockdial session");
    if (!m_active) return;
    ClientLog("stopping the clockdial session due to brisk error");
    m_component.ReportClientError(kK4PrefetchSessionFailed, "clockdial failed due to brisk error");
    // The dialer is told without waiting for the engine, whose end is still handled by
    // OnEngineEnded when it arrives.
    Stop();
    NotifyComplete();
}

void ClockDialSession::Start() {
    ScopeLog log("SolvaneAcceleratorManager::StartPrefetchEngine");
    switch (m_engine) {
    case Engine::Running:
        ClientLog("solvane - prefetch engine already running...");
        return;
    case Engine::Stopping:
    case Engine::Starting:
        // The last session's engine has not ended yet: this one starts at its end.
        Move(EngineStep::Start);
        return;
    case Engine::Idle:
        StartEngine();
        return;
    }
}

void ClockDialSession::StartEngine() {
    if (!m_component.IsAvailable()) return;
    std::string manifest;
    // Without a manifest there is nothing to fetch, so the session ends here and the dialer is
    // told at once.
    if (!m_component.GetPrefetchData(manifest) || manifest.empty()) {
        ClientLog("solvane - does not have the auth manifest for clockdial session");
        m_component.ReportClientError(kK4PrefetchSessionFailed, "does not have the authmanifest");
        NotifyComplete();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Kept for IsHomePage and UpdateSummary, which may read it on the engine's thread.
        m_manifest = manifest;
    }
    int32_t seconds = 0;
    if (!m_component.GetClockDialTimeout(seconds)) {
        ClientLog(
            "solvane - does not have the session duration value for clockdial session, so using the default value");
        seconds = int32_t(kDefaultClockDialSeconds);
    }
    // Whole minutes, rounded down: 90 seconds give 1 and 59 give 0. A negative time gives 0 too,
    // where the cast alone would make it huge.
    uint32_t minutes = seconds > 0 ? uint32_t(seconds) / 60 : 0;
    // A page that never ends must not hold the paid line: one item's time is bounded.
    std::string itemTimeout;
    int32_t itemSeconds =
        m_component.GetString(PropertyKey::kPrefetchItemTimeout, itemTimeout) ? std::atoi(itemTimeout.c_str()) : 0;
    // Only a positive time is pulled into the range. A missing, negative or non-numeric setting
    // goes to the engine as 0.
    if (itemSeconds > 0) {
        if (itemSeconds < kMinItemTimeoutSeconds) itemSeconds = kMinItemTimeoutSeconds;
        if (itemSeconds > kMaxItemTimeoutSeconds) itemSeconds = kMaxItemTimeoutSeconds;
    }
    m_prefetch.SetItemTimeout(itemSeconds > 0 ? uint32_t(itemSeconds) : 0);
    // The state moves on only when both calls succeed. After a failure it stays idle, so a later
    // Start can try again.
    if (m_prefetch.Start(this, manifest, minutes, m_component.GetShowIE()) && m_prefetch.Run())
        Move(EngineStep::Start);
}

// Asks the engine to end; its end comes as an event of its own (OnEngineEnded).
void ClockDialSession::Stop() {
    ScopeLog log("SolvaneAcceleratorManager::StopPrefetchEngine");
    // In the stopping and starting states the engine has already been asked, so it is not asked
    // twice.
    if (m_engine == Engine::Running) m_prefetch.AskToStop();
    Move(EngineStep::Stop);
    ClientLog("solvane - stopped the prefetch engine...");
}

void ClockDialSession::OnEngineEnded() {
    // Only an end the engine posted counts (the window's class is anybody's to post to);
    // the notice is its thread's last act.
    if (m_endsTaken == m_endsPosted.load()) return;
    ++m_endsTaken;
    if (!m_prefetch.AwaitEnd()) return;
    // Read before the move, which would lose the fact that a new session is waiting.
    const Engine was = m_engine;
    Move(EngineStep::Ended);
    // Has to come before Start: the counts are read from the same engine, which would then be
    // working for the next session.
    TakeOwedSummary();
    if (was == Engine::Starting) Start();
}

// The accelerator thread and the prefetch engine's both end sessions: the
// dialer hears of each one once.
void ClockDialSession::NotifyComplete() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Test and mark happen under one lock, so of two threads arriving together only one sends.
        // The sending is done outside it, so the dialer is not called with the lock held.
        if (m_completeSent) return;
        m_completeSent = true;
    }
    ScopeLog log("SolvaneAcceleratorManager::NotifyClockDialComplete");
    m_host.EndSessionQuality();
    m_dialer.Send(kNoticeClockDialComplete);
}

// ---- the summary

void ClockDialSession::UpdateSummary(uint32_t status, const PrefetchStatus& c, int32_t newMailCount) {
    ScopeLog log("updating prefetched summary data");
    if (!m_component.IsAvailable()) return;
    ClientLog("prefetch overall status" + std::to_string(status));
    if (status == kPrefetchAllDone || status == kPrefetchOptionalMissing) {
        // Zero new mails is a valid result. A negative count turns the status into a failure, so
        // no summary is saved and the last status becomes false.
        if (newMailCount >= 0) {
            PrefetchSummary summary;
            summary.newMailCount = newMailCount;
            std::string manifest;
            {
                // Only the copy is made under the lock; the parsing can then take its time without
                // holding up the other thread.
                std::lock_guard<std::mutex> hold(m_lock);
                manifest = m_manifest;
            }
            CAuthManifestParser parser;
            parser.Parse(manifest);
            summary.eow = parser.GetValue(CAuthManifestParser::kEmail);
            summary.startPage = parser.GetValue(CAuthManifestParser::kStartPage);
            // Left empty when the page failed to download, so that the summary does not offer a
            // page that was not fetched.
            summary.homePage = m_homePageOk ? parser.GetValue(CAuthManifestParser::kHomePage) : std::string();
            m_component.SavePrefetchSummary(summary);
        } else {
            ClientLog("solvane - new mail count is negative, the prefetch notification window will not be shown. The "
                "prefetch session fails.");
            status = kPrefetchRequiredMissing;
        }
    }
    m_component.SetLastPrefetchStatus(status == kPrefetchAllDone || status == kPrefetchOptionalMissing);
    ClientLog(std::string("solvane - prefetch completed") + OutcomeText(status));
    char counts[512];
    std::snprintf(counts, sizeof counts,
                  "Total %u items\r\n\tROOT items : %u\r\n\tREQUIRED items : %u\r\n\tOPTIONAL items : %u\r\n\t"
                  "successful ROOT items : %u\r\n\t successful REQUIRED items: %u\r\n\t successful OPTIONAL items : "
                  "%u\r\n",
                  c.all, c.root, c.required, c.optional, c.rootDone, c.requiredDone, c.optionalDone);
    ClientLog(counts);
}

bool ClockDialSession::ShowNotification() {
    ScopeLog log("SolvaneAcceleratorManager::ShowPrefetchNotification");
    // Needs a successful last status, which is cleared after showing, so each result is shown
    // once.
    if (!m_component.IsAvailable() || !m_component.GetLastPrefetchStatus()) return false;
    PrefetchSummary summary;
    m_component.LoadPrefetchSummary(summary);
    m_ui.ShowPrefetchNotifier(uint32_t(m_host.Record()->m_ClockDialContentLifetime), summary);
    m_component.SetLastPrefetchStatus(false);
    return true;
}

// ---- prefetch notifications

void ClockDialSession::OnPrefetchComplete(uint32_t status, const PrefetchStatus& counts) {
    ScopeLog log("SolvaneAcceleratorManager::OnPrefetchComplete");
    // The summary is stored before the dialer hears of the end, so the result is in place for
    // whatever follows. m_completed then keeps later events from stopping the engine or counting
    // again.
    UpdateSummary(status, counts, m_prefetch.GetNewMessageCount());
    NotifyComplete();
    m_completed = true;
}

void ClockDialSession::OnItemStarted(const PrefetchItem& item) {
    char line[1200];
    FlagWords words(item.flags);
    // The precision limits the url to 1000 characters, which leaves room in the buffer for the id
    // and the flag words.
    std::snprintf(line, sizeof line, "Prefetching [%u] [%s %s %s] URL %.1000s\r\n", item.id, words.root,
                  words.required, words.optional, UrlForLog(item.url).c_str());
    ClientLog(line);
}

bool ClockDialSession::IsHomePage(const std::string& url) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The manifest is parsed once per session. The separate flag also remembers that there is no
    // home page, which an empty string alone could not tell from not having looked.
    if (!m_homePageKnown) {
        CAuthManifestParser parser;
        parser.Parse(m_manifest);
        m_homePage = parser.GetValue(CAuthManifestParser::kHomePage);
        m_homePageKnown = true;
    }
    // The match is exact: a url that differs by one trailing slash is not the home page.
    return !m_homePage.empty() && url == m_homePage;
}

void ClockDialSession::OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) {
    char line[1600];
    FlagWords words(item.flags);
    std::string shown = TextForLog(text);
    std::snprintf(line, sizeof line, "Error[%u] downloading %s %s %s item[%u], URL(%.1000s) - %.400s\r\n", code,
                  words.root, words.required, words.optional, item.id, UrlForLog(item.url).c_str(), shown.c_str());
    m_component.ReportClientError(kK4PrefetchError, shown);
    ClientLog(std::string(K4Error(kK4PrefetchError).GetSource()) + line);
    if (IsHomePage(item.url)) {
        // Remembered until the next Begin; UpdateSummary then leaves the home page out of the
        // summary.
        m_homePageOk = false;
        ClientLog("solvane - failed to download the homepage url");
    }
}

// Only reports and logs an error that belongs to no item; the session's state stays as it is.
void ClockDialSession::OnError(uint32_t code, const std::string& context, const std::string& message) {
    char line[1200];
    // The longest line is 18 characters up to the context, 500, 3, 600 and 2 for the line end:
    // 1123, which fits the 1200.
    std::snprintf(line, sizeof line, "Error %u, %.500s - %.600s\r\n", code, TextForLog(context).c_str(),
                  TextForLog(message).c_str());
    m_component.ReportClientError(kK4PrefetchError, line);
    ClientLog(line);
}
