/*
 * Copies the format in one pass; arguments are appended unscanned, so a percent sign inside one
 * stays plain text.
 */
#include "ui/TextFormat.h"

namespace Ui {

std::string FillFormat(const std::string& format, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign in last place has no letter after it and is copied as text.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char kind = format[++i];
        if (kind == '%') {
            out += '%';
        } else if ((kind == 's' || kind == 'd') && next != args.end()) {
            out += *next++;
        } else {
            out += '%';
            out += kind;
        }
    }
    return out;
}

}  // namespace Ui
