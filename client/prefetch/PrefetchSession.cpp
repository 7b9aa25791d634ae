/*
 * Turns a manifest into a queue of downloads and works through it one at a time, with the cookies
 * and headers the manifest sets. The parser calls back to fill the item, cookie and header lists;
 * StartNextItem then picks an item and hands it to the port. The download's report marks the item
 * done or failed and posts the next step, until nothing is pending or a REQUIRED item fails. A
 * ROOT body goes through the same parser and adds to the same lists. Reset has to come before
 * Begin, since it supplies the notifications that the other steps call.
 */
#include "client/prefetch/PrefetchSession.h"

#include <cctype>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Shared/UrlForLog.h"

namespace {

// A cookie set for domain reaches host and the hosts below it.
bool DomainMatches(const std::string& host, std::string domain) {
    // The domain may be written as a url or with leading dots; both are stripped before comparing.
    size_t scheme = domain.find("://");
    if (scheme != std::string::npos) domain.erase(0, scheme + 3);
    while (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
    // Only the domain is lowered here; host has to come lower-cased, as HostOf gives it.
    for (char& c : domain) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (domain.empty() || host.size() < domain.size()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool IsAddress(const std::string& host) {
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// A control character (HTAB aside) would end a header line early and start another.
bool HasControl(const std::string& text) {
    // Read as unsigned: with a signed char, bytes from 0x80 up would be negative and count as
    // control characters.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    }
    return false;
}

bool IsToken(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        // strchr also finds the string's terminator, so a zero byte needs its own test or it would
        // pass as a token character.
        if (!isalnum(c) && (c == 0 || !strchr("!#$%&'*+-.^_`|~", c))) return false;
    }
    return true;
}

}  // namespace

// The port table is copied, but its context pointer must stay valid as long as the session makes
// calls.
PrefetchSession::PrefetchSession(const PrefetchSessionPort& port, uint32_t maxItems)
    : m_port(port), m_maxItems(maxItems) {}

std::string PrefetchSession::HostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    size_t colon = authority.find(':');
    if (colon != std::string::npos) authority.erase(colon);
    for (char& c : authority) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return authority;
}

bool PrefetchSession::IsWebUrl(const std::string& url) {
    size_t end = url.find("://");
    if (end == std::string::npos) return false;
    std::string scheme = url.substr(0, end);
    for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return (scheme == "http" || scheme == "https") && !HostOf(url).empty();
}

bool PrefetchSession::CookieDomainFits(const std::string& domain, const std::string& host) {
    if (host.empty()) return false;
    // Addresses have no parent domains: a suffix match would take the last numbers of one for a
    // parent, so only equality counts.
    if (IsAddress(host)) return HostOf(domain) == host;
    return DomainMatches(host, domain);
}

void PrefetchSession::Reset(IPrefetchNotifications* notifications, const std::string& manifest) {
    // Must come first, while m_timedItem still tells whether the previous session left a timer
    // armed.
    Disarm();
    m_notifications = notifications;
    m_manifest = manifest;
    m_items.clear();
    m_headerLines.clear();
    m_cookieLines.clear();
    m_rootUrls.clear();
    m_pendingCookies.clear();
    m_newMessages = -1;
    // Ids start at 1, so 0 can mean "no item" in m_timedItem and m_rejectedRoot.
    m_nextId = 1;
    m_finished = false;
    m_itemLimitReported = false;
    m_rejectedRoot = 0;
}

void PrefetchSession::Begin() {
    // Depth 0 marks what is read now as the session's own manifest; OnCookie holds its cookies
    // back on that sign.
    m_parseDepth = 0;
    m_parseHost.clear();
    bool parsed = NvmapParser().Parse(*this, m_manifest);
    SetPendingCookies();  // what was read before a bad record stays read
    if (!parsed) return;  // reported; waits for Stop
    StartNextItem();
}

PrefetchItem* PrefetchSession::FindItem(uint32_t id) {
    for (PrefetchItem& item : m_items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

// Each call scans the list anew, once per class, in list order within a class. With optional A,
// required B and root C the order is C, B, A; if C's body adds root D, D still goes ahead of B.
PrefetchItem* PrefetchSession::FindNextItem() {
    static const uint32_t kOrder[] = {kItemRoot, kItemRequired, 0};
    for (uint32_t wanted : kOrder) {
        for (PrefetchItem& item : m_items) {
            if (item.state != kItemPending) continue;
            if (wanted == kItemRoot && (item.flags & kItemRoot)) return &item;
            if (wanted == kItemRequired && (item.flags & kItemRequired)) return &item;
            if (wanted == 0) return &item;
        }
    }
    return nullptr;
}

void PrefetchSession::StartNextItem() {
    if (m_finished) return;
    try {
        for (;;) {
            PrefetchItem* item = FindNextItem();
            if (!item) {
                FinishSession();
                return;
            }
            uint32_t result = StartDownload(*item);
            // The download runs, so the loop stops here; its report posts the next step.
            if (result == 0) return;
            m_notifications->OnItemError(result, *item, "Initialization error");
            // A REQUIRED item that cannot start ends the session at once; the items still pending
            // count as not done.
            if (item->flags & kItemRequired) {
                FinishSession();
                return;
            }
        }
    } catch (const std::bad_alloc& e) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one.
        m_notifications->OnError(kPrefetchOutOfMemory, "Error downloading next item", e.what());
    } catch (const std::exception& e) {
        m_notifications->OnError(kPrefetchManifestError, "Error downloading next item", e.what());
    }
}

uint32_t PrefetchSession::StartDownload(PrefetchItem& item) {
    if (!IsWebUrl(item.url)) {
        // The state must leave pending, or FindNextItem would return this item again and the
        // caller's loop would not end.
        item.state = kItemFailed;
        return kPrefetchNotWebUrl;
    }
    // Set before the port is called, because reports for an item not in progress are ignored and
    // one may arrive inside that call.
    item.state = kItemInProgress;
    std::string headers;
    // Built anew for each item, so a header read from a ROOT body goes with the downloads started
    // after it.
    for (const std::string& line : m_headerLines) headers += line + "\r\n";
    uint32_t result = m_port.download(m_port.context, item.id, item.url, item.contentType == "text/html", headers,
                                      CookieBlockFor(item.url), (item.flags & kItemRoot) != 0);
    if (result == 0) {
        m_timedItem = item.id;
        m_port.armTimer(m_port.context, m_itemTimeoutSeconds);
        m_notifications->OnItemStarted(item);
    } else {
        item.state = kItemFailed;
    }
    return result;
}

void PrefetchSession::Disarm() {
    // m_timedItem doubles as the "timer is armed" flag, which makes a repeated Disarm harmless.
    if (m_timedItem) m_port.disarmTimer(m_port.context);
    m_timedItem = 0;
}

// The download in flight is let go (a browser that never reported is made anew)
// and the item fails as a failed download would.
void PrefetchSession::OnItemTimer() {
    // Copied first, since Disarm clears it. If no timer was armed the id is 0, FindItem finds
    // nothing and the call ends below.
    uint32_t id = m_timedItem;
    Disarm();
    PrefetchItem* item = FindItem(id);
    if (!item || item->state != kItemInProgress) return;
    // The old download is let go before ItemFailed, which may post the next one.
    m_port.abandon(m_port.context);
    ItemFailed(*item, kPrefetchItemTimedOut,
               "The item did not end within " + std::to_string(m_itemTimeoutSeconds) + " seconds");
}

std::vector<std::string> PrefetchSession::CookieLines() const {
    std::set<std::string> lines;
    for (const CookieLine& c : m_cookieLines) lines.insert(c.line);
    return std::vector<std::string>(lines.begin(), lines.end());
}

std::string PrefetchSession::CookieBlockFor(const std::string& url) const {
    std::string host = HostOf(url);
    // A set, so a cookie whose domains match the host more than once is sent once.
    std::set<std::string> lines;
    for (const CookieLine& c : m_cookieLines) {
        for (const std::string& domain : c.domains) {
            if (DomainMatches(host, domain)) lines.insert(c.line);
        }
    }
    std::string block;
    for (const std::string& line : lines) block += "Cookie: " + line + "\r\n";
    return block;
}

uint32_t PrefetchSession::ComputeStatus(PrefetchStatus& out) const {
    out = PrefetchStatus{};
    for (const PrefetchItem& item : m_items) {
        bool done = item.state == kItemDone;
        ++out.all;
        // ROOT is counted beside the other two classes, not instead of them: an item with only the
        // ROOT flag also counts as optional. If it fails, rootDone 0 is below root 1 and the
        // result is kPrefetchRequiredMissing. A session without items gives kPrefetchAllDone.
        if (item.flags & kItemRoot) {
            ++out.root;
            out.rootDone += done;
        }
        if (item.flags & kItemRequired) {
            ++out.required;
            out.requiredDone += done;
        } else {
            ++out.optional;
            out.optionalDone += done;
        }
    }
    if (out.rootDone < out.root || out.requiredDone < out.required) return kPrefetchRequiredMissing;
    if (out.optionalDone < out.optional) return kPrefetchOptionalMissing;
    return kPrefetchAllDone;
}

void PrefetchSession::ItemFailed(PrefetchItem& item, uint32_t code, const std::string& text) {
    if (item.id == m_timedItem) Disarm();
    item.state = kItemFailed;
    m_notifications->OnItemError(code, item, text);
    if (item.flags & kItemRequired) {
        FinishSession();
    } else {
        // Posted, not called: a direct call could enter StartNextItem while an outer one is still
        // in its loop.
        m_port.postNextItem(m_port.context);
    }
}

void PrefetchSession::OnData(uint32_t id, const char* data, uint32_t length) {
    PrefetchItem* item = FindItem(id);
    if (!item || item->state != kItemInProgress) return;
    m_notifications->OnManifestData(data, length);
    // Items of the first manifest have depth 0. The body of a depth 7 item is still read and gives
    // items of depth 8, whose own bodies are not. Such an item can still complete as done.
    if (item->depth >= kMaxRootDepth) {
        m_notifications->OnError(kPrefetchManifestError, UrlForLog(item->url), "ROOT manifests nested too deeply; body not read");
        return;
    }
    m_parseDepth = item->depth + 1;
    m_parseHost = HostOf(item->url);
    // Each call is parsed as a manifest of its own, so a body has to come in one piece. Parsing
    // may append to m_items and move its elements, so item must not be used after this. A bad body
    // is only noted here; OnComplete turns it into a failure.
    if (!NvmapParser().Parse(*this, std::string(data, length))) m_rejectedRoot = id;
}

void PrefetchSession::OnComplete(uint32_t id) {
    PrefetchItem* item = FindItem(id);
    if (!item || item->state != kItemInProgress) return;  // not the download in flight
    if (item->id == m_timedItem) Disarm();
    if (m_rejectedRoot == id) {
        m_rejectedRoot = 0;
        ItemFailed(*item, kPrefetchManifestError, "The ROOT body is no prefetch manifest");
        return;
    }
    item->state = kItemDone;
    m_port.postNextItem(m_port.context);
}

void PrefetchSession::OnError(uint32_t id, uint32_t code, const std::string& text) {
    PrefetchItem* item = FindItem(id);
    // A late error for an item that has already ended takes neither branch: that ending has posted
    // the next item or finished the session, and another post could start a second download beside
    // the first.
    if (item && item->state == kItemInProgress) {
        ItemFailed(*item, code, text);
    } else if (!item) {
        m_port.postNextItem(m_port.context);
    }
}

void PrefetchSession::OnUrl(const std::string& url, const std::string& contentType, bool required, bool root) {
    // A ROOT url named again (by itself or a later body) would fetch the same manifest forever.
    if (root && !m_rootUrls.insert(url).second) return;
    if (m_items.size() >= m_maxItems) {
        // Only the first dropped url is reported, so an oversized manifest does not flood the
        // notifications.
        if (!m_itemLimitReported) m_notifications->OnError(kPrefetchManifestError, UrlForLog(url), "Too many items; url dropped");
        m_itemLimitReported = true;
        return;
    }
    uint32_t flags = (required ? uint32_t{kItemRequired} : 0u) | (root ? uint32_t{kItemRoot} : 0u);
    // The append can move the items, so no pointer from FindItem may be kept across it.
    m_items.push_back({url, contentType, flags, kItemPending, m_nextId++, m_parseDepth});
}

// A manifest sets cookies only for the sites it fetches: a ROOT body for its own
// host and that host's parents, the log-in manifest for the hosts of its urls.
void PrefetchSession::OnCookie(const std::string& name, const std::string& value, const std::vector<std::string>& domains,
                               bool prefetchOnly, const std::string& path, const std::string& expires) {
    // A semicolon would start a further attribute in the cookie's text, so one bad field refuses
    // the whole cookie.
    if (!IsToken(name) || HasControl(value) || value.find(';') != std::string::npos || HasControl(path) ||
        path.find(';') != std::string::npos || HasControl(expires) || expires.find(';') != std::string::npos) {
        m_notifications->OnError(kPrefetchManifestError, "CookieManager",
                                 "Cookie refused: control characters or separators in its text");
        return;
    }
    CookieRecord cookie{name, value, domains, prefetchOnly, path, expires};
    // The manifest may name a cookie before the urls that justify it, so these wait for
    // SetPendingCookies; a ROOT body's host is already known.
    if (m_parseDepth == 0) {
        m_pendingCookies.push_back(cookie);
    } else {
        SetCookieRecord(cookie, {m_parseHost});
    }
}

void PrefetchSession::SetPendingCookies() {
    std::vector<std::string> hosts;
    for (const PrefetchItem& item : m_items) {
        if (item.depth == 0 && IsWebUrl(item.url)) hosts.push_back(HostOf(item.url));
    }
    std::vector<CookieRecord> pending;
    // Swapping empties the member, so each held cookie is set once.
    pending.swap(m_pendingCookies);
    for (const CookieRecord& cookie : pending) SetCookieRecord(cookie, hosts);
}

void PrefetchSession::SetCookieRecord(const CookieRecord& cookie, const std::vector<std::string>& hosts) {
    CookieLine line{cookie.name + "=" + cookie.value, {}};
    for (const std::string& domain : cookie.domains) {
        bool fits = false;
        for (const std::string& host : hosts) fits = fits || CookieDomainFits(domain, host);
        // With no hosts, as when the manifest names no web url, every domain ends up here.
        if (!fits) {
            m_notifications->OnError(kPrefetchCookieRefused, "CookieManager",
                                     "Cookie refused: its domain is not a site the manifest fetches");
            continue;
        }
        uint32_t result = m_port.setCookie(m_port.context, domain, cookie.name, cookie.value, cookie.path,
                                           cookie.expires, cookie.prefetchOnly);
        if (result) {
            m_notifications->OnError(result, "CookieManager", "Error setting cookie");
            // Only a refusal drops the domain. After another store error it is kept, so
            // CookieBlockFor still sends the cookie there.
            if (result == kPrefetchCookieRefused) continue;
        }
        line.domains.push_back(domain);
    }
    // Added even when no domain was taken: CookieLines then lists it, but CookieBlockFor matches
    // it to no host.
    m_cookieLines.push_back(line);
}

void PrefetchSession::OnHeader(const std::string& name, const std::string& value) {
    if (!IsToken(name) || HasControl(value)) {
        m_notifications->OnError(kPrefetchManifestError, "header", "Header refused: control characters in its text");
        return;
    }
    m_headerLines.insert(name + ": " + value);
}

void PrefetchSession::OnError(const std::string& record, const std::string& message) {
    m_notifications->OnError(kPrefetchManifestError, record, message);
}

void PrefetchSession::FinishSession() {
    if (m_finished) return;
    // Set before the calls out, so finish runs once per Reset and a next step already posted does
    // nothing in StartNextItem.
    m_finished = true;
    Disarm();
    PrefetchStatus counts;
    uint32_t status = ComputeStatus(counts);
    m_port.finish(m_port.context, status, counts);
}
