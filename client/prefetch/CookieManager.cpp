/*
 * Stores cookies in WinInet and takes the temporary ones back. SetCookie turns a domain into a
 * URL, fills in the default expiry where none is given, and remembers cookies marked prefetchOnly.
 * The destructor sets those again with a past expiry, so they last only as long as the manager.
 */
#include "client/prefetch/CookieManager.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>

namespace {

// The scheme before "://" when WinInet knows it; empty otherwise.
std::string KnownScheme(const std::string& text) {
    size_t end = text.find("://");
    if (end == std::string::npos || end == 0) return std::string();
    std::string scheme = text.substr(0, end);
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    // A dummy host completes the URL, so that WinInet's answer depends on the scheme alone.
    std::string probe = scheme + "://x/";
    if (!InternetCrackUrlA(probe.c_str(), 0, 0, &parts) || parts.nScheme <= INTERNET_SCHEME_UNKNOWN) return std::string();
    return scheme;
}

}  // namespace

CookieManager::~CookieManager() {
    // URL, name and path are those used at storing, so the expired cookie replaces the same one.
    for (const Remembered& c : m_cookies) {
        InternetSetCookieA(c.url.c_str(), nullptr, FormatCookie(c.url, c.name, c.value, c.path, kExpired).c_str());
    }
}

// Weekday counts from 0 for Sunday and month from 1, as in SYSTEMTIME: month 1 gives index 12 % 12
// = 0, "Jan". The remainders keep both indexes inside their tables.
std::string CookieManager::FormatExpiry(uint16_t weekday, uint16_t day, uint16_t month, uint16_t year, uint16_t hour,
                                        uint16_t minute, uint16_t second) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02hu-%s-%4hu %02hu:%02hu:%02hu GMT", kDays[weekday % 7], day,
                  kMonths[(month + 11) % 12], year, hour, minute, second);
    return text;
}

void CookieManager::SetDefaultExpiry(uint32_t minutes) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // FILETIME counts units of 100 ns, 10,000,000 to the second, so one minute adds 600,000,000.
    // The expiry is fixed from the time of this call, not from when a cookie is set.
    ticks.QuadPart += static_cast<ULONGLONG>(minutes) * 60ull * 10000000ull;
    FILETIME later = {ticks.LowPart, ticks.HighPart};
    SYSTEMTIME t;
    FileTimeToSystemTime(&later, &t);
    m_defaultExpiry = FormatExpiry(t.wDayOfWeek, t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

// A host with no dot gives an empty result, which SetCookie rejects. With one dot it gets a
// leading dot, so "a.b" becomes ".a.b", while "a.b.c" stays as it is. Without a known scheme, http
// is put in front.
std::string CookieManager::MakeCookieUrl(const std::string& domain) {
    std::string scheme = KnownScheme(domain);
    std::string host = scheme.empty() ? domain : domain.substr(scheme.size() + 3);
    size_t dots = std::count(host.begin(), host.end(), '.');
    if (dots == 0) return std::string();
    if (!scheme.empty()) return dots < 2 ? scheme + "://." + host : domain;
    return dots < 2 ? "http://." + domain : "http://" + domain;
}

std::string CookieManager::FormatCookie(const std::string& url, const std::string& name, const std::string& value,
                                        const std::string& path, const std::string& expires) {
    std::string scheme = KnownScheme(url);
    std::string host = scheme.empty() ? url : url.substr(scheme.size() + 3);
    std::string text = name + "=" + value + "; domain=" + host + "; expires=" + expires;
    if (!path.empty()) text += "; path=" + path;
    return text;
}

uint32_t CookieManager::SetCookie(const std::string& domain, const std::string& name, const std::string& value,
                                  const std::string& path, const std::string& expires, bool prefetchOnly) {
    std::string url = MakeCookieUrl(domain);
    if (url.empty()) return kRejectedDomain;
    const std::string& expiry = expires.empty() ? m_defaultExpiry : expires;
    if (!InternetSetCookieA(url.c_str(), nullptr, FormatCookie(url, name, value, path, expiry).c_str())) {
        DWORD error = GetLastError();
        if (error) return error;
    }
    // Reached only after the store attempt, and with the built URL rather than the caller's
    // domain, since the destructor needs it.
    if (prefetchOnly) m_cookies.push_back({url, name, value, path});
    return 0;
}
