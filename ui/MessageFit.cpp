/*
 * Works out on a copy how far a dialog grows for its text: text 50 high in a control 30 high moves
 * the OK button and the bottom edge down by 20.
 */
#include "ui/MessageFit.h"

namespace Ui {

namespace {

constexpr int kLeftShift = 2;
constexpr int kExtraWidth = 9;

}  // namespace

MessageLayout FitMessage(const MessageLayout& layout, int measuredHeight, bool widen) {
    MessageLayout fitted = layout;
    int extra = measuredHeight - (layout.control.bottom - layout.control.top);
    if (extra <= 0) return fitted;
    fitted.control.bottom = layout.control.top + measuredHeight;
    fitted.okButton.top += extra;
    fitted.okButton.bottom += extra;
    fitted.dialogHeight += extra;
    if (widen) {
        fitted.control.left -= kLeftShift;
        fitted.dialogWidth += kExtraWidth;
    }
    return fitted;
}

}  // namespace Ui
