/*
 * Maps each display state to fixed looks for the tray and the toolbar, with no state kept between
 * calls. Both switches name every state they know and have no default, so states without a look of
 * their own reach the return at the end.
 */
#include "ui/AccLooks.h"

namespace Ui {

TrayLook TrayLookOf(DisplayState state) {
    switch (state) {
        case DisplayState::Authenticated:
        // The tray shows these two states alike; the toolbar tells them apart by its status event.
        case DisplayState::Connected:
            return {TrayIconKind::NeedleFrame, TrayTip::First, NeedleMode::Falling};
        case DisplayState::ServiceDisabled:
            return {TrayIconKind::Special1, TrayTip::Second, NeedleMode::FrozenSpecial};
        case DisplayState::Connecting:
            // Unchanged tells the user of this look to keep the tip of the state before.
            return {TrayIconKind::Special1, TrayTip::Unchanged, NeedleMode::FrozenConnecting};
        case DisplayState::PrefetchNotice:
            return {TrayIconKind::Special1, TrayTip::Second, NeedleMode::FrozenPrefetch};
        case DisplayState::Unavailable:
        case DisplayState::Starting:
            break;
    }
    return {TrayIconKind::Special2, TrayTip::Third, NeedleMode::Frozen};
}

// Frame 0 goes with the moving needle; the frozen looks use still frames 11 and 12, which lie
// behind needle frames 0 to 10.
ToolbarLook ToolbarLookOf(DisplayState state) {
    switch (state) {
        case DisplayState::Authenticated:
            return {NeedleMode::Falling, 0, StatusEvent::Authenticated};
        case DisplayState::ServiceDisabled:
            return {NeedleMode::FrozenSpecial, kSpeedometerFrozenFrame, StatusEvent::ServiceDisabled};
        case DisplayState::PrefetchNotice:
            return {NeedleMode::FrozenSpecial, kSpeedometerFrozenFrame, StatusEvent::PrefetchNotice};
        case DisplayState::Connected:
            return {NeedleMode::Falling, 0, StatusEvent::Connected};
        case DisplayState::Connecting:
            // The toolbar shares one needle mode and frame among three states that have separate
            // modes in the tray, so only the status event differs.
            return {NeedleMode::FrozenSpecial, kSpeedometerFrozenFrame, StatusEvent::Connecting};
        case DisplayState::Unavailable:
        case DisplayState::Starting:
            break;
    }
    return {NeedleMode::Frozen, kSpeedometerUnavailableFrame, StatusEvent::Unavailable};
}

}  // namespace Ui
