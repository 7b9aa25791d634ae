// The user-visible settings the UI manager keeps: the manager fills them from
// its parameters and reads them back when settings are applied; the settings
// dialog edits a copy. Each field mirrors the property named beside it.
#pragma once

#include <string>

namespace Ui {

struct AccUISettings {
    int imageQuality = 0;          // "k4imagequality"
    int videoAccel = 0;            // "k4videoaccel"
    int audioAccel = 0;            // "k4audioaccel"
    std::string userExclusions;    // "uexclulst", the items joined with ";"
    std::string recentSitesA;      // recently visited sites offered as exclusions
    int pbplysts = 0;              // "pbplysts"
    int pbcrsrsts = 0;             // "pbcrsrsts"
    int adblkUserSelection = 0;    // "adblk_userselection"
    int adblk = 0;                 // "adblk"
    int briskServerEnabled = 0;    // "brisk_serverenabled"
    int briskUserEnabled = 0;      // "brisk_userenabled"
    int servPopSmtpAccel = 0;      // "servpopsmtpaccel"
    int defEnablePopSmtpAccel = 0; // "defenablepopsmtpaccel"
    int userPopSmtpAccel = 0;      // "userpopsmtpaccel"
    int removedPopSmtpAccel = 0;   // "removedpopsmtpaccel"
    std::string popupIncludeList;  // "pbuincllst"
    std::string recentSitesB;      // second copy of the recently visited sites
    int lspRegFailure = 0;         // "lspregfailure"
    int popupBlockerUserOff = 0;   // 1 when "pbusts" is 0
};

}  // namespace Ui
