/*
 * Turns typed text into a bare site name and checks it. Check works directly on the caller's
 * string, so the text is changed even when it is refused. It trims, lower-cases, reduces to the
 * host, cuts a prefix and then tests dots and characters; the first broken rule ends the run
 * through Refuse, which stores the reason.
 */
#include "ui/SiteValidator.h"

#include <utility>

#include "ui/SettingsLogic.h"

namespace Ui {

namespace {

bool IsBlank(char c) { return c == ' '; }

void Trim(std::string& text) {
    size_t first = 0;
    while (first < text.size() && IsBlank(text[first])) ++first;
    text.erase(0, first);
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) --end;
    text.erase(end);
}

void ToLower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsSchemeChar(char c) { return IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; }

// True as well when nothing follows, so TakeHost also drops a colon at the very end.
bool AllDigits(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A pasted address stands for its host: the scheme, a user's name and password, the
// port and everything from the path on are dropped. A bare site name stays as it is.
// Runs on lower-cased text.
void TakeHost(std::string& text) {
    const size_t schemeEnd = text.find("://");
    bool scheme = schemeEnd != std::string::npos && schemeEnd > 0 && text[0] >= 'a' && text[0] <= 'z';
    for (size_t i = 0; scheme && i < schemeEnd; ++i) scheme = IsSchemeChar(text[i]);
    if (scheme) text.erase(0, schemeEnd + 3);
    // The path is cut before the searches for '@' and ':', so one inside the path is not taken for
    // a user name or port.
    const size_t pathStart = text.find_first_of("/?#");
    if (pathStart != std::string::npos) text.erase(pathStart);
    const size_t user = text.rfind('@');
    // Without a scheme an '@' stays in the text and leads to a refusal later.
    if (scheme && user != std::string::npos) text.erase(0, user + 1);
    const size_t port = text.rfind(':');
    if (port != std::string::npos && AllDigits(text, port + 1)) text.erase(port);
}

}  // namespace

CURLValidator::CURLValidator(std::string& text, const std::string& prefixList) : m_text(text) {
    // SplitSites skips empty pieces; an empty prefix would match every text in CutPrefix.
    for (std::string& prefix : SplitSites(prefixList)) m_prefixes.insert(std::move(prefix));
}

bool CURLValidator::Refuse(SiteFault fault, std::string detail) {
    m_fault = fault;
    m_detail = std::move(detail);
    return false;
}

// Cuts the first prefix of the walk the text starts with; refused when what is left
// starts with a later prefix of the walk as well.
bool CURLValidator::CutPrefix() {
    bool cut = false;
    for (const std::string& prefix : m_prefixes) {
        if (m_text.compare(0, prefix.size(), prefix) != 0) continue;
        if (cut) return Refuse(SiteFault::TwoPrefixes, prefix);
        m_text.erase(0, prefix.size());
        cut = true;
    }
    return true;
}

bool CURLValidator::CheckDots() {
    if (m_text.find('.') == std::string::npos) return Refuse(SiteFault::NoDot);
    if (m_text.front() == '.' || m_text.back() == '.') return Refuse(SiteFault::DotAtEdge);
    if (m_text.find("..") != std::string::npos) return Refuse(SiteFault::TwoDots);
    return true;
}

bool CURLValidator::CheckCharacters() {
    for (size_t i = 0; i < m_text.size(); ++i) {
        const char c = m_text[i];
        if (IsAsciiAlnum(c) || c == '.') continue;
        if (c != '-') return Refuse(SiteFault::Character, std::string(1, c));
        // The tests for first and last position come first and keep the neighbour lookups inside
        // the text.
        if (i == 0 || i + 1 == m_text.size() || m_text[i - 1] == '.' || m_text[i + 1] == '.')
            return Refuse(SiteFault::Hyphen);
    }
    return true;
}

bool CURLValidator::Check() {
    m_fault = SiteFault::None;
    m_detail.clear();
    Trim(m_text);
    ToLower(m_text);
    // Needs lower-cased text, as its scheme test accepts only a to z as the first letter.
    TakeHost(m_text);
    if (m_text.empty()) return Refuse(SiteFault::NoName);
    if (m_text.size() > kMaxLength) return Refuse(SiteFault::TooLong);
    if (!CutPrefix()) return false;
    // A text that was nothing but a prefix ends up empty here.
    if (m_text.empty()) return Refuse(SiteFault::NoName);
    return CheckDots() && CheckCharacters();
}

}  // namespace Ui
