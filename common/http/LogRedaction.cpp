/*
 * Turns raw HTTP message bytes into text for a log. RedactedForLog walks the header line by line:
 * the first line goes through FirstLineWithoutQuery, later ones are judged by their field name,
 * and a folded line follows the verdict on the line before it. URLs are cut out by WithUrlForLog
 * and rewritten by UrlForLog. FirstLineForLog applies the first-line rule alone. Both entry points
 * give an empty string for null data or a length of zero or less.
 */
#include "common/http/LogRedaction.h"

#include <cstring>

#include "common/http/HTTPParserUtils.h"

namespace {

constexpr size_t kMaximumLogged = 2000;

const char* const kSecretHeaders[] = {"cookie", "set-cookie", "cookie2", "set-cookie2", "authorization",
                                      "proxy-authorization"};

// Header lines whose value is a URL (the client cache's own among them).
const char* const kUrlHeaders[] = {"referer", "location", "content-location", "x-ktl-url", "x-ktl-url-alias",
                                   "x-ktl-url-isaliasfor"};

std::string HeaderName(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::string();
    // Blanks before the colon are dropped, so "Cookie : a=1" still yields "Cookie" and matches the
    // secret list.
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.substr(0, end);
}

bool IsOneOf(const std::string& name, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (EqualsNoCase(name, std::string(names[i]))) return true;
    return false;
}

// The line with the URL that runs from start to the next blank (or the line end) shortened.
std::string WithUrlForLog(const std::string& line, size_t start) {
    // For "GET /a?x=1 HTTP/1.1" start is 4 and end is 10, so just "/a?x=1" is rewritten. Stopping
    // at CR keeps the line's ending.
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string::npos) end = line.size();
    return line.substr(0, start) + UrlForLog(line.data() + start, end - start) + line.substr(end);
}

// A request line's target loses its query; a status line stays as it is.
std::string FirstLineWithoutQuery(const std::string& line) {
    if (line.compare(0, 5, "HTTP/") == 0) return line;
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? line : WithUrlForLog(line, blank + 1);
}

}  // namespace

std::string RedactedForLog(const char* data, int length) {
    if (!data || length <= 0) return std::string();
    // When no header end is found the whole input counts as header, so a partial header goes
    // through the same line rules.
    const int end = FindHeaderEnd(data, length);
    const size_t headerLength = end > 0 ? static_cast<size_t>(end) : static_cast<size_t>(length);
    std::string out;
    size_t start = 0;
    bool secret = false;  // a folded line continues the line before it
    // The cap is tested between lines, so one long line can overshoot it; the resize after the
    // loop trims that, and the body note is added past the cap.
    while (start < headerLength && out.size() < kMaximumLogged) {
        size_t stop = start;
        while (stop < headerLength && data[stop] != '\n') ++stop;
        // The line keeps its CR but not its LF, which is why the replacement texts below end in
        // CR.
        std::string line(data + start, stop - start);
        const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (folded) {
            if (secret) line = " <not logged>\r";
        } else if (start == 0) {
            line = FirstLineWithoutQuery(line);
        } else {
            const std::string name = HeaderName(line);
            secret = IsOneOf(name, kSecretHeaders, sizeof kSecretHeaders / sizeof *kSecretHeaders);
            if (secret) {
                line = line.substr(0, line.find(':') + 1) + " <not logged>\r";
            } else if (IsOneOf(name, kUrlHeaders, sizeof kUrlHeaders / sizeof *kUrlHeaders)) {
                const size_t value = line.find_first_not_of(" \t", line.find(':') + 1);
                if (value != std::string::npos) line = WithUrlForLog(line, value);
            }
        }
        out += line;
        if (stop < headerLength) out += '\n';
        start = stop + 1;
    }
    if (out.size() > kMaximumLogged) out.resize(kMaximumLogged);
    if (headerLength < static_cast<size_t>(length))
        out += "[" + std::to_string(static_cast<size_t>(length) - headerLength) + " bytes of body not logged]";
    return out;
}

std::string FirstLineForLog(const char* data, int length) {
    if (!data || length <= 0) return std::string();
    size_t n = 0;
    while (n < static_cast<size_t>(length) && n < kMaximumLogged && data[n] != '\r' && data[n] != '\n') ++n;
    return FirstLineWithoutQuery(std::string(data, n));
}
