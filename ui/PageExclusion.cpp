/*
 * Tries each site in list order, the domain rule before the star test, and stops at the first
 * match; a null isHostInDomain leaves only the star test.
 */
#include "ui/PageExclusion.h"

namespace Ui {

namespace {
bool WildcardMatch(const std::string& host, std::string site) {
    const size_t star = site.find('*');
    if (star == std::string::npos) return false;  // only a starred entry is a substring test
    // "*.ads" becomes ".ads"; a lone "*" becomes empty and matches every host.
    site.erase(star, 1);
    return host.find(site) != std::string::npos;
}
}  // namespace

int FindExcludedSite(const std::string& host, const std::vector<std::string>& sites,
                     bool (*isHostInDomain)(const char* domain, const char* host)) {
    for (size_t i = 0; i < sites.size(); ++i) {
        if ((isHostInDomain && isHostInDomain(sites[i].c_str(), host.c_str())) || WildcardMatch(host, sites[i]))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace Ui
