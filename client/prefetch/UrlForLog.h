// A url as logs and reports may carry it: the query replaced by its length.
#pragma once

#include <string>

inline std::string UrlForLog(const std::string& url) {
    size_t query = url.find('?');
    if (query == std::string::npos) return url;
    return url.substr(0, query) + "?(" + std::to_string(url.size() - query - 1) + " bytes)";
}
