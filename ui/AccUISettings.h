// The user-visible settings the UI manager keeps and the toolbar's placement:
// the accelerator manager fills both from its parameters and reads them back
// (the one record of these settings on both sides); the settings dialog edits
// a copy of the settings. Each field mirrors the property named beside it.
// Portable.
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

// The toolbar's position and flags as the UI manager keeps them: they outlive
// the toolbar's window, and what the user does to the toolbar changes them here.
struct ToolbarPosition {
    int x = -1, y = -1;             // "k4toolbarx", "k4toolbary"; -1: never placed
    bool positionAdjusted = false;  // "k4toolbaradjusted"
    bool userClosed = false;        // "mintb_user": the user closed the toolbar
    bool allowHide = false;         // "serverallowmintb": the user may close it
};

}  // namespace Ui
