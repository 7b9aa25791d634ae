// The recently visited sites the settings dialog offers as exclusions, from
// the browser's URL history: each site once, at its latest visit, newest
// first. Portable; CollectRecentSites feeds it from the history.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Ui {

class RecentSites {
public:
    // Entries recorded before the history is no longer read, and sites listed.
    static constexpr size_t kMaxRecorded = 201;
    static constexpr size_t kMaxListed = 10;

    // A URL's site name; empty when it has none.
    using SiteOf = std::string (*)(const std::string& url);
    explicit RecentSites(SiteOf siteOf) : m_siteOf(siteOf) {}

    // One history entry (its last visit as a FILETIME); false once enough are recorded.
    bool Add(const std::string& url, uint64_t lastVisit);
    // The newest sites, each followed by ";".
    std::string List() const;

private:
    SiteOf m_siteOf;
    std::map<std::string, uint64_t> m_visitOf;
    std::map<uint64_t, std::string> m_siteAt;  // the first site recorded for a time
    size_t m_recorded = 0;
};

}  // namespace Ui
