// The application menu's logic: which items a display state adds to the
// resource's menu, and which call a chosen command makes on the UI manager.
// Portable; AccAppMenu applies the plan to a real menu.
#pragma once

#include <vector>

#include "ui/AccUIDlgInterface.h"

namespace Ui {

// The seven looks of the tray and the toolbar's menu.
enum class DisplayState : unsigned {
    Authenticated = 0,
    ServiceDisabled = 1,
    Unavailable = 2,
    Starting = 3,
    Connecting = 4,
    PrefetchNotice = 5,
    Connected = 6,
};

enum MenuCommand : unsigned {
    kCmdNone = 0,
    kCmdEnable = 1155,
    kCmdDisable = 1156,
    kCmdReShowError = 1157,
    kCmdShowToolbar = 1158,
    kCmdAbout = 40022,
    kCmdHelp = 40023,
    kCmdLocalHelp = 40024,
    kCmdSettings = 40026,
    kCmdReferral = 40030,
    kCmdSpeedPage = 40032,
    kCmdFeature = 40033,
    kCmdNotice = 40034,
    kCmdStatus = 40040,
    kCmdInactive = 40041,
    kCmdPatPage = 40042,
    kCmdEmailOn = 40044,
    kCmdEmailOff = 40046,
};

// Strings of the inserted items.
enum MenuText : unsigned {
    kTextEnabledTip = 3536,
    kTextDisabledTip = 3534,
    kTextUnavailableTip = 3535,
    kTextEnable = 3538,
    kTextDisable = 3539,
    kTextShowToolbar = 3560,
};

// One change to the tracked submenu, applied in order.
struct MenuEdit {
    enum Kind { InsertAboveSeparator, InsertDefault, Remove } kind;
    unsigned command;
    unsigned text;  // string id; none for Remove

    bool operator==(const MenuEdit& o) const {
        return kind == o.kind && command == o.command && text == o.text;
    }
};

// Which menu a state tracks: none in the unavailable look.
enum class MenuResource { None, Main, Startup };
MenuResource MenuFor(DisplayState state);

// ui may be null: then nothing depending on the manager is added.
std::vector<MenuEdit> PlanMenu(DisplayState state, bool extended, AccUIDlgInterface* ui);

// The call a chosen command makes; false for unknown ids and 0.
bool RunMenuCommand(unsigned command, AccUIDlgInterface* ui);

}  // namespace Ui
