// Builds one AUTH request from values on standard input, for the Python check:
// each line "name value-in-hex" ("=" for an empty text); a name that does not
// appear is passed as absent. Prints the status, a newline, then the request.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "client/auth/AuthRequest.h"

namespace {

std::string Unhex(const std::string& hex) {
    std::string out;
    if (hex == "=") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

}  // namespace

int main() {
    std::map<std::string, std::string> in;
    std::string name, hex;
    while (std::cin >> name >> hex) in[name] = Unhex(hex);
    auto text = [&](const char* key) -> const char* { return in.count(key) ? in[key].c_str() : nullptr; };
    auto number = [&](const char* key, long long fallback) {
        return in.count(key) ? std::strtoll(in[key].c_str(), nullptr, 10) : fallback;
    };
    if (in.count("ffextversion")) SetFirefoxExtensionVersion(in["ffextversion"].c_str());
    AuthRequestValues v;
    v.k4authcntr = int32_t(number("k4authcntr", 1));
    v.password = text("usrpwd");
    v.usrnum = number("usrnum", 0);
    v.globalid = text("globalid");
    v.genmchid = text("genmchid");
    v.mchid = number("mchid", 0);
    v.k4aver = text("k4aver");
    v.k4atype = text("k4atype");
    v.rblookup = text("rblookup");
    v.exclulst = text("exclulst");
    v.appVer = text("appVer");
    v.qzbldnum = text("qzbldnum");
    v.qzips = text("qzips");
    v.pbusts = int32_t(number("pbusts", 1));
    v.mdmname = text("mdmname");
    v.conmode = text("conmode");
    v.sessiontype = text("sessiontype");
    v.homepage = text("user_homepage_url");
    v.computerTime = text("user_computer_time");
    v.osversion = text("osversion");
    v.ieversion = text("ieversion");
    v.ffversion = text("ffversion");
    v.defbrowser = text("defbrowser");
    AuthRequestStatus status;
    std::string request = BuildAuthRequest(v, &status);
    std::printf("%d\n", int(status));
    std::fwrite(request.data(), 1, request.size(), stdout);
    return 0;
}
