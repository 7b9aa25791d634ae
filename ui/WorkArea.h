// Keeping a window on the work area: where to shift it and whether it is on.
// Portable; the toolbar hands in the work area of the monitor it is on.
#pragma once

namespace Ui {

struct Box {
    int left, top, right, bottom;
};

// Moves the box the least so that it lies inside the work area (its top-left
// edge first when it is larger); true when it moved.
bool ClampToWorkArea(Box* box, const Box& work);
// Both corners inside the work area grown by one pixel on every side.
bool IsOnWorkArea(const Box& box, const Box& work);

}  // namespace Ui
