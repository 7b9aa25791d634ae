/*
 * Decides, without touching a real menu, which resource a display state uses, how it is edited and
 * which request a command stands for. PlanMenu returns edits that the caller must apply in order,
 * and RunMenuCommand later looks the chosen id up in kMenuCommands and passes its request to the
 * UI manager.
 */
#include "ui/AppMenuPlan.h"

namespace Ui {

MenuResource MenuFor(DisplayState state) {
    switch (state) {
        case DisplayState::Unavailable: return MenuResource::None;
        case DisplayState::Starting: return MenuResource::Startup;
        default: return MenuResource::Main;
    }
}

// Example: Authenticated, extended, with the toolbar hidden, plans show-toolbar, remove-status,
// disable and the default item. Applied in turn at the top, they read from above: enabled text,
// disable, show toolbar, then the resource's own items.
std::vector<MenuEdit> PlanMenu(DisplayState state, bool extended, AccUIDlgInterface* ui) {
    std::vector<MenuEdit> plan;
    auto above = [&](unsigned command, unsigned text) {
        plan.push_back({MenuEdit::InsertAboveSeparator, command, text});
    };
    // Default items appear only in the extended menu; a plain one silently drops them.
    auto byDefault = [&](unsigned command, unsigned text) {
        if (extended) plan.push_back({MenuEdit::InsertDefault, command, text});
    };
    // Starting tracks the startup menu, which is left without these edits.
    if (state != DisplayState::Starting) {
        if (ui && !ui->IsToolbarShown() && state != DisplayState::Connecting)
            above(IDC_MENU_SHOW_TOOLBAR, IDS_MENU_SHOW_TOOLBAR);
        plan.push_back({MenuEdit::Remove, IDC_MENU_STATUS, 0});
    }
    switch (state) {
        case DisplayState::Authenticated:
        case DisplayState::Connected:
            above(IDC_MENU_DISABLE, IDS_MENU_DISABLE);
            byDefault(kMenuNoCommand, IDS_TRAY_ENABLED);
            break;
        case DisplayState::ServiceDisabled:
            above(IDC_MENU_ENABLE, IDS_MENU_ENABLE);
            byDefault(kMenuNoCommand, IDS_TRAY_DISABLED);
            break;
        case DisplayState::PrefetchNotice:
            byDefault(kMenuNoCommand, IDS_TRAY_DISABLED);
            byDefault(IDC_MENU_LAST_ERROR, IDS_TRAY_UNAVAILABLE);
            break;
        // Unavailable gets a plan too, although MenuFor gives it no menu to track.
        case DisplayState::Unavailable:
        case DisplayState::Starting:
        case DisplayState::Connecting:
            byDefault(IDC_MENU_LAST_ERROR, IDS_TRAY_UNAVAILABLE);
            break;
    }
    if (ui && ui->IsSAAMode()) plan.push_back({MenuEdit::Remove, IDC_MENU_SPEED, 0});
    return plan;
}

namespace {

// Every command of the menus and the request it stands for.
struct MenuCommand {
    unsigned id;
    Request request;
};
// Fields left out keep the defaults of Request. Id 0 must stay out of the table, since it also
// means that nothing was chosen.
const MenuCommand kMenuCommands[] = {
    {IDC_MENU_ENABLE, {Command::Enable}},
    {IDC_MENU_DISABLE, {Command::Disable}},
    {IDC_MENU_LAST_ERROR, {Command::ReShowLastError}},
    {IDC_MENU_SHOW_TOOLBAR, {Command::ShowToolbar}},
    {IDC_MENU_ABOUT, {Command::ShowAbout}},
    {IDC_MENU_HELP, {Command::ShowPage, 0, Page::Help}},
    {IDC_MENU_LOCAL_HELP, {Command::ShowPage, 0, Page::LocalHelp}},
    {IDC_MENU_SETTINGS, {Command::ShowSettings, 0}},
    {IDC_MENU_REFERRAL, {Command::ShowPage, 0, Page::Referral}},
    {IDC_MENU_SPEED, {Command::ShowPage, 0, Page::Speed}},
    {IDC_MENU_FEATURE, {Command::FeatureItem}},
    {IDC_MENU_NOTICE, {Command::ShowNotice}},
    {IDC_MENU_STATUS, {Command::StatusClick}},
    {IDC_MENU_INACTIVE, {Command::InactiveItem}},
    {IDC_MENU_PAT, {Command::ShowPage, 0, Page::Pat}},
    {IDC_MENU_EMAIL_ON, {Command::SetEmailAcceleration, 2}},
    {IDC_MENU_EMAIL_OFF, {Command::SetEmailAcceleration, 0}},
};

}  // namespace

// On false, *request is left untouched.
bool MenuRequest(unsigned command, Request* request) {
    for (const MenuCommand& entry : kMenuCommands) {
        if (entry.id != command) continue;
        *request = entry.request;
        return true;
    }
    return false;
}

bool RunMenuCommand(unsigned command, AccUIDlgInterface* ui) {
    // The initial command is only a filler; it is overwritten before the request is used.
    Request request{Command::InactiveItem};
    if (!ui || !MenuRequest(command, &request)) return false;
    // The manager's answer is dropped: true means the request was handed over, not that it
    // succeeded.
    ui->Handle(request);
    return true;
}

}  // namespace Ui
