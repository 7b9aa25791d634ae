// The user's settings as the UI manager keeps them: the client's record's own
// fields under its names (the accelerator manager assigns them from the record
// and takes the user's own back), with the recently visited sites the settings
// dialog offers. The settings dialog edits a copy. Portable.
#pragma once

#include <string>

#include "Shared/UserSettings.h"

namespace Ui {

struct AccUISettings : UserSettings {
    std::string recentSitesA;  // recently visited sites offered as exclusions
    std::string recentSitesB;  // second copy of the recently visited sites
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
