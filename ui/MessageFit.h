// How a message dialog grows to fit its text. Portable.
#pragma once

#include "ui/HtmlRender.h"

namespace Ui {

struct MessageLayout {
    HtmlRect control;   // the text control, in the dialog's client coordinates
    HtmlRect okButton;  // the OK button, likewise
    int dialogWidth = 0;
    int dialogHeight = 0;  // the dialog window's size
};

// When the measured text is d pixels higher than the control: the control gets the
// measured height, the OK button and the dialog's bottom move down by d; widen also
// moves the control's left edge 2 pixels left and makes the dialog 9 pixels wider.
// A text that fits leaves the layout as it is.
MessageLayout FitMessage(const MessageLayout& layout, int measuredHeight, bool widen);

}  // namespace Ui
