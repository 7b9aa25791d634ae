#include "ui/AppMenuPlan.h"

namespace Ui {

MenuResource MenuFor(DisplayState state) {
    switch (state) {
        case DisplayState::Unavailable: return MenuResource::None;
        case DisplayState::Starting: return MenuResource::Startup;
        default: return MenuResource::Main;
    }
}

std::vector<MenuEdit> PlanMenu(DisplayState state, bool extended, AccUIDlgInterface* ui) {
    std::vector<MenuEdit> plan;
    auto above = [&](unsigned command, unsigned text) {
        plan.push_back({MenuEdit::InsertAboveSeparator, command, text});
    };
    auto byDefault = [&](unsigned command, unsigned text) {
        if (extended) plan.push_back({MenuEdit::InsertDefault, command, text});
    };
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
        case DisplayState::Unavailable:
        case DisplayState::Starting:
        case DisplayState::Connecting:
            byDefault(IDC_MENU_LAST_ERROR, IDS_TRAY_UNAVAILABLE);
            break;
    }
    if (ui && ui->IsSAAMode()) plan.push_back({MenuEdit::Remove, IDC_MENU_SPEED, 0});
    return plan;
}

bool RunMenuCommand(unsigned command, AccUIDlgInterface* ui) {
    if (!ui) return false;
    switch (command) {
        case IDC_MENU_ENABLE: ui->UserEnable(); break;
        case IDC_MENU_DISABLE: ui->UserDisable(); break;
        case IDC_MENU_LAST_ERROR: ui->ReShowLastError(); break;
        case IDC_MENU_SHOW_TOOLBAR: ui->ShowToolbar(true); break;
        case IDC_MENU_ABOUT: ui->ShowAbout(); break;
        case IDC_MENU_HELP: ui->ShowHelp(); break;
        case IDC_MENU_LOCAL_HELP: ui->ShowLocalHelp(-1); break;
        case IDC_MENU_SETTINGS: ui->ShowSettings(0); break;
        case IDC_MENU_REFERRAL: ui->ShowReferralPage(); break;
        case IDC_MENU_SPEED: ui->ShowSpeedPage(); break;
        case IDC_MENU_FEATURE: ui->OnFeatureMenuCommand(); break;
        case IDC_MENU_NOTICE: ui->ShowNotice(); break;
        case IDC_MENU_STATUS: ui->OnStatusClick(); break;
        case IDC_MENU_INACTIVE: ui->OnInactiveMenuCommand(); break;
        case IDC_MENU_PAT: ui->ShowPatPage(); break;
        case IDC_MENU_EMAIL_ON: ui->SetEmailAcceleration(2); break;
        case IDC_MENU_EMAIL_OFF: ui->SetEmailAcceleration(0); break;
        default: return false;
    }
    return true;
}

}  // namespace Ui
