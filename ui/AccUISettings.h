// The user-visible settings the UI manager keeps and the settings dialog edits
// a copy of; each field mirrors the property named beside it.
#pragma once

#include <cstdint>
#include <string>

namespace Ui {

struct AccUISettings {
    int32_t imageQuality = 0;            // "k4imagequality", 0 to 5
    int32_t videoAccel = 0;              // "k4videoaccel", 0 to 2
    int32_t audioAccel = 0;              // "k4audioaccel", 0 to 2
    std::string userExclusions;          // "uexclulst", the sites each followed by ";"
    std::string recentSitesA;            // recently visited sites offered by the exclusion dialog
    int32_t pbplysts = 0;                // "pbplysts"
    int32_t pbcrsrsts = 0;               // "pbcrsrsts"
    int32_t adblkUserSelection = 0;      // "adblk_userselection"
    int32_t adblk = 0;                   // "adblk"
    int32_t briskServerEnabled = 0;      // "brisk_serverenabled"
    int32_t briskUserEnabled = 0;        // "brisk_userenabled"
    int32_t servPopSmtpAccel = 0;        // "servpopsmtpaccel"
    int32_t defEnablePopSmtpAccel = 0;   // "defenablepopsmtpaccel"
    int32_t userPopSmtpAccel = 0;        // "userpopsmtpaccel"
    int32_t removedPopSmtpAccel = 0;     // "removedpopsmtpaccel"
    std::string popupIncludeList;        // "pbuincllst"
    std::string recentSitesB;            // second copy of the recently visited sites
    int32_t lspRegFailure = 0;           // "lspregfailure"
    int32_t popupBlockerUserOff = 0;     // 1 when "pbusts" is 0
};

}  // namespace Ui
