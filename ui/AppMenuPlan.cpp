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
        if (ui && !ui->IsToolbarShown() && state != DisplayState::Connecting) above(kCmdShowToolbar, kTextShowToolbar);
        plan.push_back({MenuEdit::Remove, kCmdStatus, 0});
    }
    switch (state) {
        case DisplayState::Authenticated:
        case DisplayState::Connected:
            above(kCmdDisable, kTextDisable);
            byDefault(kCmdNone, kTextEnabledTip);
            break;
        case DisplayState::ServiceDisabled:
            above(kCmdEnable, kTextEnable);
            byDefault(kCmdNone, kTextDisabledTip);
            break;
        case DisplayState::PrefetchNotice:
            byDefault(kCmdNone, kTextDisabledTip);
            byDefault(kCmdReShowError, kTextUnavailableTip);
            break;
        case DisplayState::Unavailable:
        case DisplayState::Starting:
        case DisplayState::Connecting:
            byDefault(kCmdReShowError, kTextUnavailableTip);
            break;
    }
    if (ui && ui->IsSAAMode()) plan.push_back({MenuEdit::Remove, kCmdSpeedPage, 0});
    return plan;
}

bool RunMenuCommand(unsigned command, AccUIDlgInterface* ui) {
    if (!ui) return false;
    switch (command) {
        case kCmdEnable: ui->UserEnable(); break;
        case kCmdDisable: ui->UserDisable(); break;
        case kCmdReShowError: ui->ReShowLastError(); break;
        case kCmdShowToolbar: ui->ShowToolbar(true); break;
        case kCmdAbout: ui->ShowAbout(); break;
        case kCmdHelp: ui->ShowHelp(); break;
        case kCmdLocalHelp: ui->ShowLocalHelp(-1); break;
        case kCmdSettings: ui->ShowSettings(0); break;
        case kCmdReferral: ui->ShowReferralPage(); break;
        case kCmdSpeedPage: ui->ShowSpeedPage(); break;
        case kCmdFeature: ui->OnFeatureMenuCommand(); break;
        case kCmdNotice: ui->ShowNotice(); break;
        case kCmdStatus: ui->OnStatusClick(); break;
        case kCmdInactive: ui->OnInactiveMenuCommand(); break;
        case kCmdPatPage: ui->ShowPatPage(); break;
        case kCmdEmailOn: ui->SetEmailAcceleration(2); break;
        case kCmdEmailOff: ui->SetEmailAcceleration(0); break;
        default: return false;
    }
    return true;
}

}  // namespace Ui
