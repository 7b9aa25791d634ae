// A url as logs and reports may carry it: the query, where session tokens live,
// replaced by its length. Shared by the engine and the client.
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
