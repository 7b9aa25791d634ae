/*
 * Copies the message in a single pass, so a "%s" or "%%" inside the argument is never expanded.
 */
#include "ui/ErrorText.h"

namespace Ui {

std::string FormatErrorText(const std::string& message, const std::string& argument) {
    std::string out;
    bool placed = false;
    for (size_t i = 0; i < message.size() && out.size() < kErrorTextMax; ++i) {
        if (message[i] == '%' && i + 1 < message.size()) {
            if (message[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (message[i + 1] == 's' && !placed) {
                out += argument;
                placed = true;
                ++i;
                continue;
            }
        }
        out += message[i];
    }
    // The loop tests the length only before it appends, so a long argument can overshoot the limit
    // and is cut here.
    if (out.size() > kErrorTextMax) out.resize(kErrorTextMax);
    return out;
}

}  // namespace Ui
