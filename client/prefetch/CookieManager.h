// Sets a prefetch manifest's cookies in WinInet's cookie store and expires
// the prefetch-only ones when the engine goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/prefetch/PrefetchSession.h"

class CookieManager {
public:
    // The store's answer to a domain it must not take (ERROR_INVALID_PARAMETER).
    static constexpr uint32_t kRejectedDomain = kPrefetchCookieRefused;
    static constexpr const char* kExpired = "Mon, 01-Jan-1990 00:00:00 GMT";

    CookieManager() = default;
    ~CookieManager();
    CookieManager(const CookieManager&) = delete;
    CookieManager& operator=(const CookieManager&) = delete;

    // The default expiry: now (UTC) plus the minutes.
    void SetDefaultExpiry(uint32_t minutes);
    const std::string& GetDefaultExpiry() const { return m_defaultExpiry; }
    // 0 when the store took the cookie, else the system's error.
    uint32_t SetCookie(const std::string& domain, const std::string& name, const std::string& value,
                       const std::string& path, const std::string& expires, bool prefetchOnly);

    // The url the store gets for a domain; empty for a domain without a dot, which names no
    // site of its own and is refused.
    static std::string MakeCookieUrl(const std::string& domain);
    static std::string FormatCookie(const std::string& url, const std::string& name, const std::string& value,
                                    const std::string& path, const std::string& expires);
    // "%s, %02hu-%s-%4hu %02hu:%02hu:%02hu GMT" of a UTC time.
    static std::string FormatExpiry(uint16_t weekday, uint16_t day, uint16_t month, uint16_t year, uint16_t hour,
                                    uint16_t minute, uint16_t second);

private:
    struct Remembered {
        std::string url, name, value, path;
    };
    std::vector<Remembered> m_cookies;
    std::string m_defaultExpiry;
};
