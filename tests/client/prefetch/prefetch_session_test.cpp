// Prefetch sessions against the scripted origin (run_with_origin.py starts it):
// order, cookies, headers, statuses and counts, and the ends a session must reach.
#include <gtest/gtest.h>

#include <cstdio>

#include "client/prefetch/PrefetchEngine.h"
#include "client/prefetch/PrefetchTestSupport.h"
#include "client/prefetch/StandInBrowser.h"

using PrefetchTest::OriginRequest;
using PrefetchTest::OriginUrl;
using PrefetchTest::TakeOriginRequests;

namespace {

// Keeps what the session reports, in order of arrival, so that a test can compare whole lists
// afterwards. The status starts at 99, which no test here expects, so a completion that did not
// come cannot pass for a good one.
struct Notifications : IPrefetchNotifications {
    int completions = 0;
    uint32_t status = 99;
    PrefetchStatus counts = {};
    std::vector<std::pair<uint32_t, uint32_t>> itemErrors;  // code, item id
    std::vector<std::string> itemErrorTexts;
    std::vector<std::pair<uint32_t, std::string>> errors;   // code, context
    std::vector<uint32_t> started;                          // item ids
    std::vector<std::string> manifests;

    void OnPrefetchComplete(uint32_t s, const PrefetchStatus& c) override {
        ++completions;
        status = s;
        counts = c;
    }
    void OnItemError(uint32_t code, const PrefetchItem& item, const std::string& text) override {
        itemErrors.push_back({code, item.id});
        itemErrorTexts.push_back(text);
    }
    void OnError(uint32_t code, const std::string& context, const std::string&) override { errors.push_back({code, context}); }
    void OnItemStarted(const PrefetchItem& item) override { started.push_back(item.id); }
    // The body is built from pointer and length, so it needs no terminator and may hold zero
    // bytes.
    void OnManifestData(const char* data, uint32_t length) override { manifests.emplace_back(data, length); }
};

// Percent-encodes everything but letters and digits, so | becomes %7C and ^ becomes %5E. The loop
// variable is unsigned because isalnum is undefined for negative values, and because a
// sign-extended byte would print more than the two hex digits that fit into hex.
std::string Encode(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        if (isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Builds a url record that is downloaded rather than shown in the browser: without the
// content-type field the parser would fall back to text/html. Text in extra has to bring its own
// leading semicolon.
std::string Url(const std::string& path, const char* extra = "") {
    return std::string("t^url;url^") + OriginUrl(path) + ";content-type^text/plain" + extra;
}

// A ROOT url whose body is the manifest text given.
std::string RootServing(const std::string& manifest, const char* extra = "") {
    // The inner manifest must be encoded: its own |, ; and ^ would otherwise be read as part of
    // the outer manifest and cut this record short.
    return "t^url;url^" + OriginUrl("/manifest?text=" + Encode(manifest)) + ";url_type^root;content-type^text/plain" + extra;
}

// Runs a session to its end (or the time-out); false when it did not end.
bool RunSession(CPrefetchEngine& engine, Notifications& n, const std::string& manifest) {
    // Start prepares the session, Run sets it going and Join waits for its end, in that order. Run
    // also returns true for a manifest that turns out unusable, and such a session does not end by
    // itself, so the test of that case calls the steps directly instead of using this helper.
    if (!engine.Start(&n, manifest, 60, false)) return false;
    if (!engine.Run()) return false;
    // Longer than WinInet's own 30-second waits, which a download on a loaded machine may sit out.
    return engine.Join(60000) == 0;
}

// Keeps order and duplicates, so a comparison with the result checks the order of the fetches and
// that nothing was fetched twice.
std::vector<std::string> Paths(const std::vector<OriginRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& r : requests) paths.push_back(r.path);
    return paths;
}

// The fixture shares its name with the notion it tests, but the object under test is the
// CPrefetchEngine that each test creates for itself.
class PrefetchSession : public ::testing::Test {
protected:
    void SetUp() override {
        // OriginUrl gives an empty string when the origin is not running; the fatal check then
        // skips the test body instead of letting it fail on unusable urls.
        ASSERT_FALSE(OriginUrl("/").empty()) << "run through run_with_origin.py";
        // Throws away requests left over from an earlier test, so the counts and orders checked
        // later belong to this test alone.
        TakeOriginRequests();
    }
};

// Items get their ids as they are read: 1 is the ROOT, 2 /ok?optional, 3 /ok?required, then from
// the ROOT body 4 from-root-optional and 5 from-root-required. The fetch order is 1, 3, 5, 2, 4:
// the ROOT first, then required items by id, then optional ones by id. That the new required item
// 5 overtakes the older optional item 2 shows that the choice is made anew after the ROOT body was
// read.
TEST_F(PrefetchSession, FetchesRootThenRequiredThenOptionalWithCookiesHeadersAndUserAgent) {
    CPrefetchEngine engine;
    Notifications n;
    std::string manifest =
        "t^header;name^X-Prefetch;value^yes|t^header;name^X-Prefetch;value^yes|t^header;name^X-Mode;value^a|"
        "t^header;name^X-Mode;value^b|"
        "t^cookie;name^pf;value^one;domains^127.0.0.1, www.example.org;prefetch_only^false|"
        "t^cookie;name^other;value^two;domains^www.example.org|" +
        RootServing(Url("/ok?from-root-optional") + "|" + Url("/ok?from-root-required", ";required^true")) + "|" +
        Url("/ok?optional") + "|" + Url("/ok?required", ";required^true");
    ASSERT_TRUE(RunSession(engine, n, manifest));
    EXPECT_EQ(n.completions, 1);
    EXPECT_EQ(n.status, kPrefetchAllDone);
    // The session fetches nothing from www.example.org: no cookie of the manifest is set for it.
    const std::pair<uint32_t, std::string> refused{CookieManager::kRejectedDomain, "CookieManager"};
    // One refusal comes from the second domain of pf and one from the single domain of other.
    // Domains are judged one by one, so pf is still set for 127.0.0.1.
    EXPECT_EQ(n.errors, (std::vector<std::pair<uint32_t, std::string>>{refused, refused}));
    auto requests = TakeOriginRequests();
    std::vector<std::string> paths = Paths(requests);
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0].compare(0, 10, "/manifest?"), 0);
    EXPECT_EQ(std::vector<std::string>(paths.begin() + 1, paths.end()),
              (std::vector<std::string>{"/ok?required", "/ok?from-root-required", "/ok?optional", "/ok?from-root-optional"}));
    // The ROOT request is in this loop too: the manifest's headers and cookies have to be in place
    // before the first download starts. The cookie header is searched rather than compared, as
    // WinInet's cookie store is shared by the tests of one process and may add cookies for the
    // same host.
    for (const auto& r : requests) {
        EXPECT_TRUE(r.Has("x-prefetch: yes")) << r.path;
        EXPECT_TRUE(r.Has("x-mode: a") && r.Has("x-mode: b")) << r.path;
        EXPECT_TRUE(r.Has("user-agent: Mozilla/4.0 (compatible; )")) << r.path;
        EXPECT_NE(r.Header("cookie").find("pf=one"), std::string::npos) << r.path;
        EXPECT_EQ(r.Header("cookie").find("other="), std::string::npos) << r.path;
    }
    // Whole lines are the unit of comparison: the repeated X-Prefetch line collapses into one,
    // while the two X-Mode lines differ in value and both stay.
    EXPECT_EQ(engine.HeaderLines(), (std::set<std::string>{"X-Mode: a", "X-Mode: b", "X-Prefetch: yes"}));
    // This list also holds other=two, whose domain was refused, so an entry here does not mean
    // that the cookie is sent.
    EXPECT_EQ(engine.CookieLines(), (std::vector<std::string>{"other=two", "pf=one"}));
    // The cookie block a page request carries holds only the cookies of its host.
    EXPECT_EQ(engine.CookieBlockFor(OriginUrl("/x")), "Cookie: pf=one\r\n");
    EXPECT_EQ(engine.CookieBlockFor("http://a.www.example.org/"), "");
    EXPECT_EQ(engine.CookieBlockFor("http://example.org/"), "");
    EXPECT_EQ(engine.CookieBlockFor("http://evilwww.example.org/"), "");
    // Ids in arrival order; the ROOT body's items came after the manifest's.
    ASSERT_EQ(engine.Items().size(), 5u);
    EXPECT_EQ(engine.Items()[3].url, OriginUrl("/ok?from-root-optional"));
    EXPECT_EQ(engine.Items()[3].id, 4u);
    ASSERT_EQ(n.manifests.size(), 1u);
}

// The counts are written in the order all, root, required, optional, rootDone, requiredDone,
// optionalDone. A ROOT item is counted under root and again under required or optional. A
// newMessages of -1 is what the engine answers when no mailbox record was read.
struct SessionCase {
    const char* what;
    std::string manifest;
    uint32_t status;
    PrefetchStatus counts;
    std::vector<uint32_t> itemErrorCodes;
    int32_t newMessages;
};

// Joins the fixture with the parameter interface, so the origin check and the emptying of the
// request list also run before each row.
class ScriptedSession : public PrefetchSession, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(ScriptedSession, EndsWithItsStatusAndCounts) {
    const SessionCase& c = GetParam();
    CPrefetchEngine engine;
    Notifications n;
    ASSERT_TRUE(RunSession(engine, n, c.manifest)) << c.what;
    EXPECT_EQ(n.completions, 1);
    EXPECT_EQ(n.status, c.status);
    const PrefetchStatus& s = n.counts;
    EXPECT_EQ(std::vector<uint32_t>({s.all, s.root, s.required, s.optional, s.rootDone, s.requiredDone, s.optionalDone}),
              std::vector<uint32_t>({c.counts.all, c.counts.root, c.counts.required, c.counts.optional, c.counts.rootDone,
                                     c.counts.requiredDone, c.counts.optionalDone}));
    std::vector<uint32_t> codes;
    for (const auto& e : n.itemErrors) codes.push_back(e.first);
    EXPECT_EQ(codes, c.itemErrorCodes);
    EXPECT_EQ(engine.GetNewMessageCount(), c.newMessages);
    // Asking the engine after the end must give the same status as the completion callback did.
    PrefetchStatus again;
    EXPECT_EQ(engine.GetStatus(again), c.status);
}

// In the REQUIRED row the items are 1 /ok, 2 /missing and 3 /ok?later. Item 2 is the first
// required one and its failure ends the session, so 3 and 1 are not fetched: status 2 and no done
// counts. In the OPTIONAL row the required /ok succeeds, /missing fails and /ok?2 is still
// fetched, which gives status 1 with one required and one optional item done.
std::vector<SessionCase> SessionCases() {
    // A failed ROOT gives status 2 even when it is optional, yet the session goes on and /ok is
    // counted in optionalDone. The ROOT that names itself leaves all at 1, because a url already
    // in the list is not added again. In the last row the download itself succeeds; it is the
    // reading of its body that fails the item, so rootDone stays 0.
    return {
        {"cookies and mailbox only", "t^cookie;name^a;value^b;domains^127.0.0.1|t^mailbox_status;new_messages^4", 0,
         {0, 0, 0, 0, 0, 0, 0}, {}, 4},
        {"a failing REQUIRED item ends the session",
         Url("/ok") + "|" + Url("/missing", ";required^true") + "|" + Url("/ok?later", ";required^true"), 2,
         {3, 0, 2, 1, 0, 0, 0}, {kDownloadStatus}, -1},
        {"a failing OPTIONAL item", Url("/missing") + "|" + Url("/ok", ";required^true") + "|" + Url("/ok?2"), 1,
         {3, 0, 1, 2, 0, 1, 1}, {kDownloadStatus}, -1},
        {"a failing ROOT that is not REQUIRED",
         "t^url;url^" + OriginUrl("/missing") + ";url_type^root;content-type^text/plain|" + Url("/ok"), 2,
         {2, 1, 0, 2, 0, 0, 1}, {kDownloadStatus}, -1},
        {"a body shorter than its length", Url("/short", ";required^true") + "|t^mailbox_status;new_messages^-2", 2,
         {1, 0, 1, 0, 0, 0, 0}, {kDownloadShortBody}, -2},
        {"a ROOT naming itself ends",
         "t^url;url^" + OriginUrl("/self-root") + ";url_type^root;required^true;content-type^text/plain", 0,
         {1, 1, 1, 0, 1, 1, 0}, {}, -1},
        {"a ROOT body that is no manifest fails",
         "t^url;url^" + OriginUrl("/not-manifest") + ";url_type^root;content-type^text/plain|" + Url("/ok"), 2,
         {2, 1, 0, 2, 0, 0, 1}, {kPrefetchManifestError}, -1},
    };
}

INSTANTIATE_TEST_SUITE_P(Origin, ScriptedSession, ::testing::ValuesIn(SessionCases()));

TEST_F(PrefetchSession, ARootChainIsCutAtItsDepth) {
    // Each body names the next ROOT one level deeper, as a server in a loop with varying urls would.
    std::string manifest = "t^url;url^" + OriginUrl("/chain?n=0") + ";url_type^root;content-type^text/plain";
    CPrefetchEngine engine;
    Notifications n;
    ASSERT_TRUE(RunSession(engine, n, manifest));
    EXPECT_EQ(n.completions, 1);
    // The url differs at each level, so recognising a repeated url would not stop this chain; the
    // depth limit has to. With a depth of 3, for example, n=0 to n=3 become items, and the ROOT
    // named by the body of n=3 is reported as an error instead of being added.
    EXPECT_EQ(engine.Items().size(), CPrefetchEngine::kMaxRootDepth + 1);
    ASSERT_EQ(n.errors.size(), 1u);
    EXPECT_EQ(n.errors[0].first, kPrefetchManifestError);
}

TEST_F(PrefetchSession, ASessionHoldsAtMostItsItemLimit) {
    // Urls that fail at their start keep the run short; so does a small limit.
    const uint32_t limit = 20;
    std::string manifest;
    // Makes 25 records, numbered 0 to 24, for a limit of 20. The bar after the last one leaves an
    // empty record, which the parser ignores.
    for (uint32_t i = 0; i < limit + 5; ++i) manifest += "t^url;url^nosuchscheme:" + std::to_string(i) + "?q|";
    CPrefetchEngine engine(BrowserSeam::kSystem, limit);
    Notifications n;
    ASSERT_TRUE(RunSession(engine, n, manifest));
    EXPECT_EQ(engine.Items().size(), limit);
    EXPECT_EQ(n.itemErrors.size(), limit);
    ASSERT_EQ(n.errors.size(), 1u);
    // Number 20 is the first url past the limit. It is reported once, not once for each of the
    // five surplus records, and its query q appears only as its length of 1 byte.
    EXPECT_EQ(n.errors[0], std::make_pair(uint32_t{kPrefetchManifestError}, std::string("nosuchscheme:20?(1 bytes)")));
}

TEST_F(PrefetchSession, AnUnusableManifestStartsNothingAndWaitsForStop) {
    CPrefetchEngine engine;
    Notifications n;
    // The first record is good and the second lacks its domains field. No request reaches the
    // origin for the first one either, so downloads wait until the whole manifest has been parsed.
    ASSERT_TRUE(engine.Start(&n, Url("/ok") + "|t^cookie;name^sid;value^secret", 60, false));
    ASSERT_TRUE(engine.Run());
    // Filled with sevens to show that GetStatus leaves the struct alone while it answers
    // kPrefetchRunning.
    PrefetchStatus s = {7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(engine.GetStatus(s), kPrefetchRunning);
    EXPECT_EQ(s.all, 7u);
    // The engine is still taken by the unusable session and refuses another Start until Stop is
    // called.
    EXPECT_FALSE(engine.Start(&n, Url("/ok"), 60, false));
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(n.completions, 0);
    ASSERT_EQ(n.errors.size(), 1u);
    EXPECT_EQ(n.errors[0].first, kPrefetchManifestError);
    // The context quotes the failed record, so the cookie's value has to be masked in it.
    EXPECT_EQ(n.errors[0].second.find("secret"), std::string::npos) << n.errors[0].second;
    EXPECT_TRUE(TakeOriginRequests().empty());
}

TEST_F(PrefetchSession, AnItemThatCannotStartFailsAndTheSessionGoesOn) {
    CPrefetchEngine engine;
    Notifications n;
    ASSERT_TRUE(RunSession(engine, n, "t^url;url^nosuchscheme:zz;content-type^text/plain|" + Url("/ok")));
    EXPECT_EQ(n.status, kPrefetchOptionalMissing);
    ASSERT_EQ(n.itemErrors.size(), 1u);
    EXPECT_EQ(n.itemErrors[0].first, static_cast<uint32_t>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
    EXPECT_EQ(n.itemErrorTexts[0], "Initialization error");
    EXPECT_EQ(engine.Items()[0].state, kItemFailed);
    EXPECT_EQ(engine.Items()[1].state, kItemDone);
    // OnItemStarted is reported after a successful start, so item 1 shows up among the errors but
    // not here.
    EXPECT_EQ(n.started, std::vector<uint32_t>{2});
}

// Without a Start beforehand there is no session to run, and Run says so instead of waiting.
TEST_F(PrefetchSession, RunNeedsAPreparedSession) {
    CPrefetchEngine engine;
    EXPECT_FALSE(engine.Run());
}

TEST_F(PrefetchSession, StopCancelsTheDownloadInFlight) {
    CPrefetchEngine engine;
    Notifications n;
    ASSERT_TRUE(engine.Start(&n, Url("/hang", ";required^true") + "|" + Url("/ok"), 60, false));
    ASSERT_TRUE(engine.Run());
    // Waits until the origin has seen the request; an earlier Stop could come before the download
    // is under way and would not test its cancelling. The predicate uses up the requests it takes.
    ASSERT_TRUE(PrefetchTest::PumpUntil([&] { return !TakeOriginRequests().empty(); }));
    engine.Stop();
    EXPECT_FALSE(engine.IsRunning());
    EXPECT_EQ(n.completions, 0);
    PrefetchStatus s;
    // Stop reports no completion and does not mark the cancelled item as failed: it stays in
    // progress and the next one pending. The required item is not done, which decides the status.
    EXPECT_EQ(engine.GetStatus(s), kPrefetchRequiredMissing);
    EXPECT_EQ(engine.Items()[0].state, kItemInProgress);
    EXPECT_EQ(engine.Items()[1].state, kItemPending);
}

TEST_F(PrefetchSession, DotlessCookieDomainsAreRefused) {
    CPrefetchEngine engine;
    Notifications n;
    // Both domains stand in one record. The one without a dot is refused and reported, the other
    // is still set.
    ASSERT_TRUE(RunSession(engine, n, "t^cookie;name^a;value^b;domains^localhost,127.0.0.1|" + Url("/ok")));
    ASSERT_EQ(n.errors.size(), 1u);
    EXPECT_EQ(n.errors[0], std::make_pair(CookieManager::kRejectedDomain, std::string("CookieManager")));
    EXPECT_EQ(engine.CookieBlockFor("http://localhost/"), "");
    EXPECT_EQ(engine.CookieBlockFor(OriginUrl("/")), "Cookie: a=b\r\n");
}

TEST(CookieManagerText, UrlsAndCookieTexts) {
    struct {
        const char* domain;
        const char* url;
    } cases[] = {
        {"localhost", ""},
        {"example.org", "http://.example.org"},
        {"www.example.org", "http://www.example.org"},
        {"http://example.org", "http://.example.org"},
        {"https://a.b.example.org", "https://a.b.example.org"},
        {"http://intranet", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CookieManager::MakeCookieUrl(c.domain), c.url) << c.domain;
    EXPECT_EQ(CookieManager::FormatCookie("http://.example.org", "n", "v", "/p", "E"),
              "n=v; domain=.example.org; expires=E; path=/p");
    // An empty path leaves out the path attribute altogether.
    EXPECT_EQ(CookieManager::FormatCookie("http://.example.org", "n", "v", "", "E"), "n=v; domain=.example.org; expires=E");
    // The arguments are weekday, day, month, year, hour, minute and second. Weekday 3 gives Wed
    // and month 1 gives Jan; day and time are padded to two digits.
    EXPECT_EQ(CookieManager::FormatExpiry(3, 6, 1, 2027, 9, 5, 0), "Wed, 06-Jan-2027 09:05:00 GMT");
}

// The accelerator's window in small: it takes the posted completion.
struct CompletionWindow {
    static constexpr UINT kMessage = WM_APP + 40;
    // The results are static because the window procedure is a plain callback without an object to
    // store them in.
    static uint32_t status;
    static std::unique_ptr<PrefetchStatus> counts;
    static DWORD thread;
    HWND window;
    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        // Everything else has to reach DefWindowProcA, including the messages sent while the
        // window is being created; creation fails if WM_NCCREATE is not answered with TRUE.
        if (m != kMessage) return DefWindowProcA(w, m, wp, lp);
        status = static_cast<uint32_t>(wp);
        // The posted lParam carries the counts, and TakeCompletion turns it into an owning
        // pointer. Call it once per message, or two owners would hold the same object.
        counts = CPrefetchEngine::TakeCompletion(lp);
        thread = GetCurrentThreadId();
        return 0;
    }
    CompletionWindow() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = "PrefetchCompletionTest";
        RegisterClassA(&wc);
        // A message-only window is not shown and gets no broadcasts, but it does receive posted
        // messages.
        window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    }
    ~CompletionWindow() { DestroyWindow(window); }
};
uint32_t CompletionWindow::status = 99;
std::unique_ptr<PrefetchStatus> CompletionWindow::counts;
DWORD CompletionWindow::thread = 0;

TEST_F(PrefetchSession, TheCompletionIsPostedToTheCallersWindow) {
    // Declared before the engine and therefore destroyed after it, so the window outlives anything
    // that might still post to it.
    CompletionWindow target;
    CPrefetchEngine engine;
    Notifications n;
    ASSERT_TRUE(engine.Start(&n, Url("/ok") + "|" + Url("/missing"), 60, false, target.window, CompletionWindow::kMessage));
    ASSERT_TRUE(engine.Run());
    // The completion waits in this thread's message queue, so messages must be pumped before the
    // procedure can run. A non-null counts marks its arrival.
    ASSERT_TRUE(PrefetchTest::PumpUntil([] { return CompletionWindow::counts != nullptr; }));
    EXPECT_EQ(CompletionWindow::thread, GetCurrentThreadId());
    EXPECT_EQ(CompletionWindow::status, kPrefetchOptionalMissing);
    EXPECT_EQ(CompletionWindow::counts->optionalDone, 1u);
    // With a window given, the posted message takes the place of the OnPrefetchComplete callback.
    EXPECT_EQ(n.completions, 0);
    EXPECT_EQ(engine.Join(10000), 0u);
}

// Pages go to the browser (here the stand-in) with the header and cookie blocks.
TEST_F(PrefetchSession, PagesLoadInTheBrowserWithHeadersAndTheirHostsCookies) {
    static const BrowserSeam standIn = {&StandInBrowser::Create, [] { return 8; }};
    CPrefetchEngine engine(standIn);
    Notifications n;
    // The two page records name no content type and so count as text/html, which sends them to the
    // browser. Url marks /ok as text/plain, so it is downloaded; that is why two of the three
    // items are navigated.
    std::string manifest = "t^header;name^X-Prefetch;value^page|"
                           "t^cookie;name^pc;value^1;domains^127.0.0.1|t^cookie;name^far;value^2;domains^example.org|"
                           "t^url;url^" + OriginUrl("/page-popup") + ";required^true|"
                           "t^url;url^" + OriginUrl("/page-frame-bad") + "|" + Url("/ok");
    ASSERT_TRUE(RunSession(engine, n, manifest));
    EXPECT_EQ(n.status, kPrefetchOptionalMissing);
    const StandInBrowser::Record& browser = StandInBrowser::Last();
    EXPECT_FALSE(browser.alive);  // let go with the session
    ASSERT_EQ(browser.navigated.size(), 2u);
    // Header lines come first, then the cookie line, each ended by CR LF. The cookie far belongs
    // to example.org and must not be sent to this host.
    EXPECT_EQ(browser.headers[0], "X-Prefetch: page\r\nCookie: pc=1\r\n");
    EXPECT_EQ(browser.newWindowsCancelled, 1);
    EXPECT_EQ(browser.newWindowsAllowed, 0);
    ASSERT_EQ(n.itemErrors.size(), 1u);
    // The error code is the HTTP status of the failed frame, 404, which the text below shows in
    // hex as 0x194. Item 2 is /page-frame-bad.
    EXPECT_EQ(n.itemErrors[0], std::make_pair(404u, 2u));
    EXPECT_NE(n.itemErrorTexts[0].find("Navigation failure (0x194) in frame (inner)"), std::string::npos);
}

// A manifest opens only web urls: pages and downloads of other schemes fail at
// their start, nothing reaches the browser, and the session goes on.
TEST_F(PrefetchSession, OnlyHttpAndHttpsUrlsAreOpened) {
    static const BrowserSeam standIn = {&StandInBrowser::Create, [] { return 8; }};
    // The last entry has a web scheme but no host, so checking the scheme alone would not be
    // enough.
    const char* const refused[] = {"file:///C:/windows/win.ini", "javascript:alert(1)", "res://ieframe.dll/x.htm",
                                   "ftp://127.0.0.1/x", "about:blank", "http:///nohost"};
    // Runs once with the urls as pages and once as downloads, as both ways of opening a url must
    // refuse them.
    for (const char* type : {"text/html", "text/plain"}) {
        std::string manifest;
        for (const char* url : refused) manifest += std::string("t^url;url^") + url + ";content-type^" + type + "|";
        manifest += "t^url;url^" + OriginUrl("/page") + ";required^true";
        CPrefetchEngine engine(standIn);
        Notifications n;
        ASSERT_TRUE(RunSession(engine, n, manifest)) << type;
        EXPECT_EQ(n.status, kPrefetchOptionalMissing) << type;
        ASSERT_EQ(n.itemErrors.size(), 6u) << type;
        for (const auto& e : n.itemErrors) EXPECT_EQ(e.first, uint32_t{kPrefetchNotWebUrl}) << type;
        // The refused urls have ids 1 to 6 and are optional; the page is item 7 and the only one
        // to get past its start.
        EXPECT_EQ(n.started, std::vector<uint32_t>{7}) << type;
        EXPECT_EQ(engine.Items()[6].state, kItemDone) << type;
        EXPECT_EQ(StandInBrowser::Last().navigated, std::vector<std::string>{OriginUrl("/page")}) << type;
        EXPECT_EQ(Paths(TakeOriginRequests()), std::vector<std::string>{"/page"}) << type;
    }
}

// Header and cookie records that would add header lines are refused; the rest of
// the session goes on.
TEST_F(PrefetchSession, HeaderAndCookieTextsWithControlCharactersAreRefused) {
    CPrefetchEngine engine;
    Notifications n;
    // The parser hands over CR LF inside a value unchanged. Joined into a header block, the first
    // record would become two lines, the second being X-Injected: yes. The name X Bad is refused
    // for the blank in it, whereas a blank in a value, as in fine still, is allowed.
    std::string manifest = "t^header;name^X-Bad;value^one\r\nX-Injected: yes|t^header;name^X-Ok;value^fine still|"
                           "t^header;name^X Bad;value^two|"
                           "t^cookie;name^sid;value^a\r\nX-Cookie-Injected: yes;domains^127.0.0.1|"
                           "t^cookie;name^good;value^1;domains^127.0.0.1|" +
                           Url("/ok", ";required^true");
    ASSERT_TRUE(RunSession(engine, n, manifest));
    EXPECT_EQ(n.status, kPrefetchAllDone);
    // The context names the kind of record and does not repeat the refused text.
    EXPECT_EQ(n.errors, (std::vector<std::pair<uint32_t, std::string>>{
                            {kPrefetchManifestError, "header"}, {kPrefetchManifestError, "header"},
                            {kPrefetchManifestError, "CookieManager"}}));
    auto requests = TakeOriginRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].Has("x-ok: fine still"));
    for (const char* name : {"x-bad", "x-injected", "x-cookie-injected", "x bad"})
        EXPECT_EQ(requests[0].Header(name), "") << name;
    EXPECT_NE(requests[0].Header("cookie").find("good=1"), std::string::npos);
    EXPECT_EQ(requests[0].Header("cookie").find("sid="), std::string::npos);
    EXPECT_EQ(engine.HeaderLines(), std::set<std::string>{"X-Ok: fine still"});
}

TEST(PrefetchCookieDomains, OnlyTheHostAndItsParents) {
    const struct {
        const char* domain;
        const char* host;
        bool fits;
    } cases[] = {
        {"www.example.org", "www.example.org", true}, {"example.org", "www.example.org", true},
        {".example.org", "a.b.example.org", true},    {"http://example.org", "www.example.org", true},
        {"EXAMPLE.org", "www.example.org", true},     {"other.example", "www.example.org", false},
        {"a.www.example.org", "www.example.org", false}, {"ample.org", "www.example.org", false},
        {"127.0.0.1", "127.0.0.1", true},             {"0.0.1", "127.0.0.1", false},
        {"example.org", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPrefetchEngine::CookieDomainFits(c.domain, c.host), c.fits) << c.domain << " for " << c.host;
}

// A ROOT body sets cookies only for its own host; the log-in manifest only for
// the hosts of its urls. The refused ones never reach WinInet's store.
TEST_F(PrefetchSession, ManifestCookiesStayWithTheSitesTheSessionFetches) {
    CPrefetchEngine engine;
    Notifications n;
    std::string root = "t^cookie;name^fromroot;value^1;domains^127.0.0.1|"
                       "t^cookie;name^rootfar;value^2;domains^far-from-root.example|" + Url("/ok?after-root");
    std::string manifest = "t^cookie;name^login;value^3;domains^127.0.0.1|"
                           "t^cookie;name^loginfar;value^4;domains^far-from-login.example|" + RootServing(root);
    ASSERT_TRUE(RunSession(engine, n, manifest));
    EXPECT_EQ(n.status, kPrefetchAllDone);
    const std::pair<uint32_t, std::string> refused{CookieManager::kRejectedDomain, "CookieManager"};
    EXPECT_EQ(n.errors, (std::vector<std::pair<uint32_t, std::string>>{refused, refused}));
    auto requests = TakeOriginRequests();
    // The first request fetches the ROOT and the second /ok?after-root. The cookie set by the ROOT
    // body can be expected from the second one on.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].Header("cookie").find("fromroot=1"), std::string::npos);
    EXPECT_NE(requests[1].Header("cookie").find("login=3"), std::string::npos);
    for (const char* site : {"http://far-from-root.example/", "http://far-from-login.example/"}) {
        char cookie[256] = {};
        // InternetGetCookieA changes size, so it is set anew for each site. Asking WinInet
        // directly also catches a cookie that was stored but not sent to the origin.
        DWORD size = sizeof cookie;
        EXPECT_FALSE(InternetGetCookieA(site, nullptr, cookie, &size)) << site << ": " << cookie;
    }
}

// An item that never ends fails at its time-out and the session goes on: a
// download that stalls, and a page whose load never ends in the browser.
TEST_F(PrefetchSession, AnItemThatNeverEndsFailsAtItsTimeOut) {
    static const BrowserSeam standIn = {&StandInBrowser::Create, [] { return 8; }};
    // The first entry is a text/plain download and the second, without a content type, a page for
    // the browser, so the time-out is tested on both paths.
    const std::string stalled[] = {Url("/hang"), "t^url;url^" + OriginUrl("/page-stuck")};
    for (const std::string& item : stalled) {
        CPrefetchEngine engine(standIn);
        // Set before the session starts, so that it applies from the first item on.
        engine.SetItemTimeout(1);
        Notifications n;
        DWORD start = GetTickCount();
        ASSERT_TRUE(RunSession(engine, n, item + "|" + Url("/ok"))) << item;
        // The unsigned difference stays right when the tick count wraps around. The bound lies
        // well below the 60 seconds RunSession would wait, so an item ended by something slower
        // than its own time-out fails here.
        EXPECT_LT(GetTickCount() - start, 15000u) << item;
        EXPECT_EQ(n.completions, 1) << item;
        EXPECT_EQ(n.status, kPrefetchOptionalMissing) << item;
        ASSERT_EQ(n.itemErrors.size(), 1u) << item;
        EXPECT_EQ(n.itemErrors[0], std::make_pair(uint32_t{kPrefetchItemTimedOut}, 1u)) << item;
        EXPECT_EQ(engine.Items()[0].state, kItemFailed) << item;
        EXPECT_EQ(engine.Items()[1].state, kItemDone) << item;
    }
    // The browser that never reported was let go.
    EXPECT_FALSE(StandInBrowser::Last().alive);
    // The page entry comes second in stalled, so the last browser is the one that got stuck; it
    // must have been told to stop as well as released.
    EXPECT_GE(StandInBrowser::Last().stops, 1);
}

// A kept (ROOT) body is a manifest: one past a sensible size fails its item.
TEST_F(PrefetchSession, AManifestBodyPastItsLimitFailsItsItem) {
    CPrefetchEngine engine;
    Notifications n;
    ASSERT_TRUE(RunSession(engine, n, "t^url;url^" + OriginUrl("/huge") + ";url_type^root;content-type^text/plain|" +
                                          Url("/ok", ";required^true")));
    // The required /ok is fetched and done, but a failed ROOT outweighs that in the status.
    EXPECT_EQ(n.status, kPrefetchRequiredMissing);  // the ROOT item failed
    ASSERT_EQ(n.itemErrors.size(), 1u);
    EXPECT_EQ(n.itemErrors[0], std::make_pair(uint32_t{kDownloadBodyTooLarge}, 1u));
    EXPECT_EQ(engine.Items()[1].state, kItemDone);
    EXPECT_EQ(engine.GetNewMessageCount(), -1);  // nothing of the body was read
    // An oversized body is not handed on in part either: OnManifestData is not called for it.
    EXPECT_TRUE(n.manifests.empty());
}

}  // namespace
