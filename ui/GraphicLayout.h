// Where the pieces of the graphics come from: the frames of a strip and the
// columns of a stretched bitmap. Portable, so it is checked without pixels.
#pragma once

namespace Ui {

// One copy: width columns from source x onto destination x (a source width of 1
// repeats that column across the whole destination width).
struct ColumnSpan {
    int dstX, width, srcX, srcWidth;
};

struct StretchPlan {
    ColumnSpan left, middle, right;
};

// The split column -1 means innerWidth / 2 + 1. Columns 0 to split - 2 are copied,
// column split fills split - 1 up to split - innerWidth + targetWidth, and the
// columns after split fill the rest.
inline StretchPlan PlanStretch(int innerWidth, int split, int targetWidth) {
    if (split == -1) split = innerWidth / 2 + 1;
    StretchPlan p;
    p.left = {0, split - 1, 0, split - 1};
    int middleEnd = split - innerWidth + targetWidth;  // inclusive
    p.middle = {split - 1, middleEnd - (split - 1) + 1, split, 1};
    p.right = {middleEnd + 1, innerWidth - split - 1, split + 1, innerWidth - split - 1};
    return p;
}

struct FrameSize {
    int width, height;
};

// One frame of a strip of states (stacked top to bottom when vertical).
inline FrameSize FrameOf(int innerWidth, int innerHeight, int states, bool vertical) {
    if (states <= 0) return {innerWidth, innerHeight};
    return vertical ? FrameSize{innerWidth, innerHeight / states} : FrameSize{innerWidth / states, innerHeight};
}

// The frame's top-left corner in the strip.
inline void FrameOrigin(const FrameSize& frame, int state, bool vertical, int* x, int* y) {
    *x = vertical ? 0 : frame.width * state;
    *y = vertical ? frame.height * state : 0;
}

}  // namespace Ui
