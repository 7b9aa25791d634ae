// The page URL test: is the page's host on the user's list of sites that are
// not accelerated? Portable; the host and domain rules come from the client.
#pragma once

#include <string>
#include <vector>

namespace Ui {

// A site matches when the domain rule holds (the host is the site or ends with
// "." and the site), or when the site with its first "*" taken out occurs in
// the host. The index of the first matching site, -1 when none does.
int FindExcludedSite(const std::string& host, const std::vector<std::string>& sites,
                     bool (*isHostInDomain)(const char* domain, const char* host));

}  // namespace Ui
