// A url as logs and reports may carry it: the query, where session tokens live,
// replaced by its length, and the credentials before the host masked. Shared by the engine and the client.
#pragma once

#include <cctype>
#include <cstring>
#include <string>

inline std::string UrlForLog(const char* url, size_t length) {
    if (!url) return std::string();
    constexpr size_t kMaximumKept = 2000;
    const char* query = static_cast<const char*>(memchr(url, '?', length));
    const size_t before = query ? static_cast<size_t>(query - url) : length;
    std::string out(url, before < kMaximumKept ? before : kMaximumKept);
    // A user name and password before the host ("scheme://user:pw@host") go as "***".
    const size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const size_t host = scheme + 3;
        size_t end = out.find_first_of("/#", host);
        if (end == std::string::npos) end = out.size();
        const size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= host) out.replace(host, at - host, "***");
    }
    if (query) out += "?(" + std::to_string(length - before - 1) + " bytes)";
    return out;
}

inline std::string UrlForLog(const std::string& url) { return UrlForLog(url.data(), url.size()); }

// Free text (an error text, a manifest record) with the query of every url in it
// replaced by its length. A url runs from its scheme to the first blank, quote,
// bracket or record separator.
inline std::string TextForLog(const std::string& text) {
    static const char kEnds[] = " \t\r\n\"'()<>[]|;^";
    std::string out;
    size_t done = 0;
    for (size_t mark = text.find("://"); mark != std::string::npos; mark = text.find("://", mark + 3)) {
        size_t start = mark;
        while (start > done && (isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                                text[start - 1] == '-' || text[start - 1] == '.'))
            --start;
        size_t end = text.find_first_of(kEnds, mark + 3);
        if (end == std::string::npos) end = text.size();
        out.append(text, done, start - done);
        out += UrlForLog(text.data() + start, end - start);
        done = end;
        mark = end - 3;
    }
    out.append(text, done, std::string::npos);
    return out;
}
