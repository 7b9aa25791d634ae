// What each display state looks like in the tray and on the toolbar. Portable.
#pragma once

#include "ui/AccelStatusMachine.h"
#include "ui/AppMenuPlan.h"
#include "ui/NeedleAnimation.h"

namespace Ui {

enum class TrayIconKind { NeedleFrame, Special1, Special2 };
enum class TrayTip { First, Second, Third, Unchanged };

struct TrayLook {
    TrayIconKind icon;
    TrayTip tip;
    NeedleMode mode;
};
TrayLook TrayLookOf(DisplayState state);

// The speedometer's still frames.
constexpr unsigned kSpeedometerFrozenFrame = 11;
constexpr unsigned kSpeedometerUnavailableFrame = 12;
constexpr unsigned kSpeedometerNeedleFrames = 11;
constexpr unsigned kSpeedometerFrames = 13;

struct ToolbarLook {
    NeedleMode mode;
    unsigned frame;
    StatusEvent statusEvent;
};
// The toolbar has no look of its own for the starting state: it shows the unavailable one.
ToolbarLook ToolbarLookOf(DisplayState state);

}  // namespace Ui
