// The application menu's logic: which items a display state adds to the
// resource's menu, and which request each command stands for.
// Portable; AccAppMenu applies the plan to a real menu.
#pragma once

#include <vector>

#include "resources/appres_ids.h"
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

// Menu commands and the texts of the inserted items are the resource library's
// ids (IDC_MENU_*, IDS_TRAY_*, IDS_MENU_*); 0 is the default item that does nothing.
constexpr unsigned kMenuNoCommand = 0;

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

// The request of a menu command; false for unknown ids and 0 (nothing chosen).
bool MenuRequest(unsigned command, Request* request);
// Hands a chosen command's request to the UI manager; false when there is none.
bool RunMenuCommand(unsigned command, AccUIDlgInterface* ui);

}  // namespace Ui
