// A url as logs and reports may carry it: the query, where session tokens live,
// replaced by its length. Shared by the engine and the client.
#pragma once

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
