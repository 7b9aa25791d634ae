// Prints the colour table, one "name RRGGBB" a line, for the check against ImageMagick.
#include <cstdio>

#include "ui/NamedColors.h"

int main() {
    size_t count = 0;
    const Ui::CXNamedColors::Entry* table = Ui::CXNamedColors::Table(&count);
    for (size_t i = 0; i < count; ++i) {
        Ui::ColorRef c = table[i].color;
        printf("%s %02X%02X%02X\n", table[i].name, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    return 0;
}
