/*
 * Builds the escaped text in one pass, counting the output width so that the cut never falls
 * inside an escape.
 */
#include "framework/HomePageUrl.h"

#include <cstring>

std::string EscapeHomePageUrl(const std::string& canonical) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    size_t count = kHomePageSpare;
    for (unsigned char c : canonical) {
        // strchr also matches the terminator, so a zero byte is excluded first.
        const bool escape = c != 0 && strchr("|^;<>&", c) != nullptr;
        const size_t width = escape ? 3 : 1;
        if (count + width > kHomePageFieldSize) break;
        count += width;
        if (escape) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}
