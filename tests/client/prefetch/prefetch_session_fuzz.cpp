// A whole prefetch session over an arbitrary manifest: the bytes before the first
// zero are the log-in manifest, the bytes after it script how each download ends
// (a body, an error, a refused start, never) and carry the ROOT bodies. The
// downloader and the browser stand-ins answer as the real ones do: reports come
// later, from the session's loop, never from inside the download call; once per
// download; a body only for a kept (ROOT) download of the WinInet kind; an
// abandoned download reports nothing more. The session must end (or read no
// manifest and start nothing), keep one download in flight at most, open only
// web urls, send no header or cookie line with a control character in it, set
// cookies only for sites it fetches, and count what it did.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "client/prefetch/PrefetchSession.h"

namespace {

// Names the failed condition's line before the abort, so a finding reads at once.
void Fail(int line) {
    std::fprintf(stderr, "prefetch_session_fuzz: check at line %d failed\n", line);
    std::abort();
}
#define Check(ok) ((ok) ? void(0) : Fail(__LINE__))

bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

// Every line of a block ends with CR LF and holds no control character.
void CheckBlock(const std::string& block) {
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find("\r\n", start);
        Check(end != std::string::npos);
        Check(!HasControl(block.substr(start, end - start)));
        start = end + 2;
    }
}

class Script {
public:
    explicit Script(const std::string& bytes) : m_bytes(bytes) {}
    uint8_t Next() { return m_at < m_bytes.size() ? static_cast<uint8_t>(m_bytes[m_at++]) : 0; }
    // The text up to the next 0x01 (a ROOT body).
    std::string Body() {
        size_t end = m_bytes.find('\x01', m_at);
        if (end == std::string::npos) end = m_bytes.size();
        std::string body = m_bytes.substr(m_at, end - m_at);
        m_at = end < m_bytes.size() ? end + 1 : end;
        return body;
    }

private:
    std::string m_bytes;
    size_t m_at = 0;
};

struct World : IPrefetchNotifications {
    enum Event { kNextItem, kReport, kTimer };
    struct Report {
        uint32_t id;
        bool complete;      // else an error
        uint32_t code;
        bool withBody;
        std::string body;
    };

    explicit World(const std::string& script) : script(script) {}

    Script script;
    PrefetchSession* session = nullptr;
    std::deque<Event> events;
    bool inFlight = false;
    bool reportPending = false;
    Report report{};
    bool timerArmed = false;
    int finishes = 0;
    int downloads = 0;
    std::vector<std::string> cookieDomains;

    static PrefetchSessionPort Port(World* w) {
        PrefetchSessionPort port;
        port.context = w;
        port.download = [](void* c, uint32_t id, const std::string& url, bool html, const std::string& headers,
                           const std::string& cookies, bool root) {
            return static_cast<World*>(c)->Download(id, url, html, headers, cookies, root);
        };
        port.abandon = [](void* c) {
            World* w = static_cast<World*>(c);
            w->reportPending = false;
            w->inFlight = false;
        };
        port.setCookie = [](void* c, const std::string& domain, const std::string&, const std::string&,
                            const std::string&, const std::string&, bool) -> uint32_t {
            World* w = static_cast<World*>(c);
            // The store refuses a domain without a dot, as the cookie manager does.
            if (domain.find('.') == std::string::npos) return kPrefetchCookieRefused;
            w->cookieDomains.push_back(domain);
            return 0;
        };
        port.armTimer = [](void* c, uint32_t seconds) {
            Check(seconds > 0);
            static_cast<World*>(c)->timerArmed = true;
        };
        port.disarmTimer = [](void* c) { static_cast<World*>(c)->timerArmed = false; };
        port.postNextItem = [](void* c) { static_cast<World*>(c)->events.push_back(kNextItem); };
        port.finish = [](void* c, uint32_t status, const PrefetchStatus& counts) {
            World* w = static_cast<World*>(c);
            ++w->finishes;
            PrefetchStatus again;
            Check(w->session->ComputeStatus(again) == status);
            Check(counts.all == counts.required + counts.optional && counts.root <= counts.all);
            Check(counts.rootDone <= counts.root && counts.requiredDone <= counts.required &&
                  counts.optionalDone <= counts.optional);
            for (const PrefetchItem& item : w->session->Items()) Check(item.state != kItemInProgress);
        };
        return port;
    }

    uint32_t Download(uint32_t id, const std::string& url, bool html, const std::string& headers,
                      const std::string& cookies, bool root) {
        Check(!inFlight && !reportPending);
        Check(PrefetchSession::IsWebUrl(url));
        CheckBlock(headers);
        CheckBlock(cookies);
        ++downloads;
        uint8_t action = script.Next();
        switch (action % 5) {
            case 0: {  // completes; a kept WinInet download hands its body over first
                std::string body = root && !html ? script.Body() : std::string();
                report = {id, true, 0, !body.empty(), body};
                break;
            }
            case 1: {  // an error report (WinInet's codes, or a browser's status)
                static const uint32_t kCodes[] = {1, 2, 4, 5, 11, 12, 14, 404, 12175};
                report = {id, false, kCodes[script.Next() % 9], false, std::string()};
                break;
            }
            case 2:  // the start fails: the downloader's empty-url code or a WinInet error
                return action & 0x80 ? 13 : 12007;
            case 3:  // never reports: only the time-out ends it
                inFlight = true;
                return 0;
            default:  // completes without a body
                report = {id, true, 0, false, std::string()};
                break;
        }
        inFlight = true;
        reportPending = true;
        events.push_back(kReport);
        return 0;
    }

    void Deliver() {
        if (!reportPending) return;  // abandoned meanwhile
        reportPending = false;
        inFlight = false;
        Report r = report;
        if (r.complete) {
            if (r.withBody) session->OnData(r.id, r.body.data(), static_cast<uint32_t>(r.body.size()));
            session->OnComplete(r.id);
        } else {
            session->OnError(r.id, r.code, "report");
        }
    }

    void Run() {
        session->Begin();
        for (int steps = 0; steps < 100000; ++steps) {
            if (events.empty() && timerArmed) events.push_back(kTimer);  // nothing else will come
            if (events.empty()) return;
            Event e = events.front();
            events.pop_front();
            if (e == kNextItem) session->StartNextItem();
            if (e == kReport) Deliver();
            if (e == kTimer && timerArmed) {
                timerArmed = false;
                session->OnItemTimer();
            }
        }
        Check(false);  // a session that never ends
    }

    // IPrefetchNotifications
    void OnPrefetchComplete(uint32_t, const PrefetchStatus&) override { Check(false); }  // the port's finish reports it
    void OnItemError(uint32_t code, const PrefetchItem&, const std::string&) override { Check(code != 0); }
    void OnError(uint32_t, const std::string&, const std::string&) override {}
    void OnItemStarted(const PrefetchItem& item) override { Check(item.state == kItemInProgress); }
    void OnManifestData(const char*, uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t zero = input.find('\0');
    std::string manifest = input.substr(0, zero);
    World world(zero == std::string::npos ? std::string() : input.substr(zero + 1));
    PrefetchSession session(World::Port(&world), 64);
    world.session = &session;
    session.Reset(&world, manifest);
    world.Run();

    Check(world.finishes <= 1);
    Check(world.finishes == 1 || world.downloads == 0);
    Check(session.Items().size() <= 64);
    uint32_t id = 1;
    std::vector<std::string> hosts;
    for (const PrefetchItem& item : session.Items()) {
        Check(item.id == id++);
        if (world.finishes) Check(item.state != kItemInProgress);
        hosts.push_back(PrefetchSession::HostOf(item.url));
    }
    for (const std::string& line : session.HeaderLines()) Check(!HasControl(line));
    for (const std::string& domain : world.cookieDomains) {
        bool fits = false;
        for (const std::string& host : hosts) fits = fits || PrefetchSession::CookieDomainFits(domain, host);
        Check(fits);
    }
    return 0;
}
