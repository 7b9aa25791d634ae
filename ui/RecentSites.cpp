/*
 * Remembers each site's latest visit, plus an index by visit time that is read from the newest end
 * for the list.
 */
#include "ui/RecentSites.h"

namespace Ui {

bool RecentSites::Add(const std::string& url, uint64_t lastVisit) {
    if (m_recorded >= kMaxRecorded) return false;
    const std::string site = url.empty() ? std::string() : m_siteOf(url);
    if (site.empty()) return true;
    auto known = m_visitOf.find(site);
    if (known != m_visitOf.end() && known->second > lastVisit) return true;
    m_visitOf[site] = lastVisit;
    m_siteAt.emplace(lastVisit, site);
    return ++m_recorded < kMaxRecorded;
}

std::string RecentSites::List() const {
    std::map<std::string, uint64_t> visitOf = m_visitOf;  // zeroed once listed
    std::string out;
    size_t listed = 0;
    for (auto it = m_siteAt.rbegin(); it != m_siteAt.rend() && listed < kMaxListed; ++it) {
        auto known = visitOf.find(it->second);
        // A site added at time 5 and then at 9 stands twice in the index: it is listed at 9,
        // zeroed, and skipped at 5.
        if (known != visitOf.end() && known->second == 0) continue;
        out += it->second + ";";
        if (known != visitOf.end()) known->second = 0;
        ++listed;
    }
    return out;
}

}  // namespace Ui
