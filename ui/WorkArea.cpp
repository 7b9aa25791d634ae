/*
 * Computes one shift per axis and applies it to both edges, so the box moves without changing
 * size.
 */
#include "ui/WorkArea.h"

namespace Ui {

namespace {
int Shift(int low, int high, int workLow, int workHigh) {
    if (low < workLow) return workLow - low;
    if (high > workHigh) return workHigh - high;
    return 0;
}
bool Inside(int x, int y, const Box& work) {
    // Right and bottom are exclusive edges: for a work area from 0 to 100, coordinates -1 to 100
    // pass and 101 fails.
    return x >= work.left - 1 && x < work.right + 1 && y >= work.top - 1 && y < work.bottom + 1;
}
}  // namespace

bool ClampToWorkArea(Box* box, const Box& work) {
    const int dy = Shift(box->top, box->bottom, work.top, work.bottom);
    const int dx = Shift(box->left, box->right, work.left, work.right);
    box->left += dx;
    box->right += dx;
    box->top += dy;
    box->bottom += dy;
    return dx != 0 || dy != 0;
}

bool IsOnWorkArea(const Box& box, const Box& work) {
    return Inside(box.left, box.top, work) && Inside(box.right, box.bottom, work);
}

}  // namespace Ui
