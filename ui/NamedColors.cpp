/*
 * Turns a colour text into a COLORREF value, all of it in the constructor. A comma makes the text
 * decimal components, otherwise a '#' anywhere makes it hexadecimal, otherwise it is looked up as
 * a name in the table. The first mark found decides the form, and a text that then fails to parse
 * is not tried as another. Whatever is not understood leaves m_color at 0, which is also the value
 * of Black, so GetRGB cannot tell the two apart.
 */
#include "ui/NamedColors.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Ui {

namespace {

// Takes the digits in the order the markup writes them and stores red in the lowest byte. The
// shifts need no masks because Rgb keeps the low 8 bits of each argument: 0x3464AB passes 0x34,
// 0x3464 (kept as 0x64) and 0xAB, and gives 0xAB6434.
constexpr ColorRef Hex(uint32_t rrggbb) { return Rgb(rrggbb >> 16, rrggbb >> 8, rrggbb); }

// The colour names of HTML and CSS in alphabetical order, three of them with
// values of their own, and the system's own colour last.
const CXNamedColors::Entry kColors[] = {
    {"AliceBlue", Hex(0xF0F8FF)},
    {"AntiqueWhite", Hex(0xFAEBD7)},
    {"Aqua", Hex(0x00FFFF)},
    {"Aquamarine", Hex(0x7FFFD4)},
    {"Azure", Hex(0xF0FFFF)},
    {"Beige", Hex(0xF5F5DC)},
    {"Bisque", Hex(0xFFE4C4)},
    {"Black", Hex(0x000000)},
    {"BlanchedAlmond", Hex(0xFFFFCD)},
    {"Blue", Hex(0x0000FF)},
    {"BlueViolet", Hex(0x8A2BE2)},
    {"Brown", Hex(0xA52A2A)},
    {"BurlyWood", Hex(0xDEB887)},
    {"CadetBlue", Hex(0x5F9EA0)},
    {"Chartreuse", Hex(0x7FFF00)},
    {"Chocolate", Hex(0xD2691E)},
    {"Coral", Hex(0xFF7F50)},
    {"CornflowerBlue", Hex(0x6495ED)},
    {"Cornsilk", Hex(0xFFF8DC)},
    {"Crimson", Hex(0xDC143C)},
    {"Cyan", Hex(0x00FFFF)},
    {"DarkBlue", Hex(0x00008B)},
    {"DarkCyan", Hex(0x008B8B)},
    {"DarkGoldenRod", Hex(0xB8860B)},
    {"DarkGray", Hex(0xA9A9A9)},
    {"DarkGreen", Hex(0x006400)},
    {"DarkKhaki", Hex(0xBDB76B)},
    {"DarkMagenta", Hex(0x8B008B)},
    {"DarkOliveGreen", Hex(0x556B2F)},
    {"DarkOrange", Hex(0xFF8C00)},
    {"DarkOrchid", Hex(0x9932CC)},
    {"DarkRed", Hex(0x8B0000)},
    {"DarkSalmon", Hex(0xE9967A)},
    {"DarkSeaGreen", Hex(0x8FBC8F)},
    {"DarkSlateBlue", Hex(0x483D8B)},
    {"DarkSlateGray", Hex(0x2F4F4F)},
    {"DarkTurquoise", Hex(0x00CED1)},
    {"DarkViolet", Hex(0x9400D3)},
    {"DeepPink", Hex(0xFF1493)},
    {"DeepSkyBlue", Hex(0x00BFFF)},
    {"DimGray", Hex(0x696969)},
    {"DodgerBlue", Hex(0x1E90FF)},
    {"FireBrick", Hex(0xB22222)},
    {"FloralWhite", Hex(0xFFFAF0)},
    {"ForestGreen", Hex(0x228B22)},
    {"Fuchsia", Hex(0xFF00FF)},
    {"Gainsboro", Hex(0xDCDCDC)},
    {"GhostWhite", Hex(0xF8F8FF)},
    {"Gold", Hex(0xFFD700)},
    {"GoldenRod", Hex(0xDAA520)},
    {"Gray", Hex(0x7F7F7F)},
    {"Green", Hex(0x008000)},
    {"GreenYellow", Hex(0xADFF2F)},
    {"HoneyDew", Hex(0xF0FFF0)},
    {"HotPink", Hex(0xFF69B4)},
    {"IndianRed", Hex(0xCD5C5C)},
    {"Indigo", Hex(0x4B0082)},
    {"Ivory", Hex(0xFFFFF0)},
    {"Khaki", Hex(0xF0E68C)},
    {"Lavender", Hex(0xE6E6FA)},
    {"LavenderBlush", Hex(0xFFF0F5)},
    {"LawnGreen", Hex(0x7CFC00)},
    {"LemonChiffon", Hex(0xFFFACD)},
    {"LightBlue", Hex(0xADD8E6)},
    {"LightCoral", Hex(0xF08080)},
    {"LightCyan", Hex(0xE0FFFF)},
    {"LightGoldenRodYellow", Hex(0xFAFAD2)},
    {"LightGray", Hex(0xD3D3D3)},
    {"LightGreen", Hex(0x90EE90)},
    {"LightPink", Hex(0xFFB6C1)},
    {"LightSalmon", Hex(0xFFA07A)},
    {"LightSeaGreen", Hex(0x20B2AA)},
    {"LightSkyBlue", Hex(0x87CEFA)},
    {"LightSlateGray", Hex(0x778899)},
    {"LightSteelBlue", Hex(0xB0C4DE)},
    {"LightYellow", Hex(0xFFFFE0)},
    {"Lime", Hex(0x00FF00)},
    {"LimeGreen", Hex(0x32CD32)},
    {"Linen", Hex(0xFAF0E6)},
    {"Magenta", Hex(0xFF00FF)},
    {"Maroon", Hex(0x800000)},
    {"MediumAquaMarine", Hex(0x66CDAA)},
    {"MediumBlue", Hex(0x0000CD)},
    {"MediumOrchid", Hex(0xBA55D3)},
    {"MediumPurple", Hex(0x9370DB)},
    {"MediumSeaGreen", Hex(0x3CB371)},
    {"MediumSlateBlue", Hex(0x7B68EE)},
    {"MediumSpringGreen", Hex(0x00FA9A)},
    {"MediumTurquoise", Hex(0x48D1CC)},
    {"MediumVioletRed", Hex(0xC71585)},
    {"MidnightBlue", Hex(0x191970)},
    {"MintCream", Hex(0xF5FFFA)},
    {"MistyRose", Hex(0xFFE4E1)},
    {"Moccasin", Hex(0xFFE4B5)},
    {"NavajoWhite", Hex(0xFFDEAD)},
    {"Navy", Hex(0x000080)},
    {"OldLace", Hex(0xFDF5E6)},
    {"Olive", Hex(0x808000)},
    {"OliveDrab", Hex(0x6B8E23)},
    {"Orange", Hex(0xFFA500)},
    {"OrangeRed", Hex(0xFF4500)},
    {"Orchid", Hex(0xDA70D6)},
    {"PaleGoldenRod", Hex(0xEEE8AA)},
    {"PaleGreen", Hex(0x98FB98)},
    {"PaleTurquoise", Hex(0xAFEEEE)},
    {"PaleVioletRed", Hex(0xDB7093)},
    {"PapayaWhip", Hex(0xFFEFD5)},
    {"PeachPuff", Hex(0xFFDAB9)},
    {"Peru", Hex(0xCD853F)},
    {"Pink", Hex(0xFFC0CB)},
    {"Plum", Hex(0xDDA0DD)},
    {"PowderBlue", Hex(0xB0E0E6)},
    {"Purple", Hex(0x800080)},
    {"Red", Hex(0xFF0000)},
    {"RosyBrown", Hex(0xBC8F8F)},
    {"RoyalBlue", Hex(0x4169E1)},
    {"SaddleBrown", Hex(0x8B4513)},
    {"Salmon", Hex(0xFA8072)},
    {"SandyBrown", Hex(0xF4A460)},
    {"SeaGreen", Hex(0x2E8B57)},
    {"SeaShell", Hex(0xFFF5EE)},
    {"Sienna", Hex(0xA0522D)},
    {"Silver", Hex(0xC0C0C0)},
    {"SkyBlue", Hex(0x87CEEB)},
    {"SlateBlue", Hex(0x6A5ACD)},
    {"SlateGray", Hex(0x708090)},
    {"Snow", Hex(0xFFFAFA)},
    {"SpringGreen", Hex(0x00FF7F)},
    {"SteelBlue", Hex(0x4682B4)},
    {"Tan", Hex(0xD2B48C)},
    {"Teal", Hex(0x008080)},
    {"Thistle", Hex(0xD8BFD8)},
    {"Tomato", Hex(0xFF6347)},
    {"Turquoise", Hex(0x40E0D0)},
    {"Violet", Hex(0xEE82EE)},
    {"Wheat", Hex(0xF5DEB3)},
    {"White", Hex(0xFFFFFF)},
    {"WhiteSmoke", Hex(0xF5F5F5)},
    {"Yellow", Hex(0xFFFF00)},
    {"YellowGreen", Hex(0x8BCD32)},
    {"KRVABlue", Hex(0x3464AB)},
};

// The digit's value from 0 to 15 in either letter case, or -1, which HexPair tests for: 'c' is 2
// past 'a' and gives 12.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two characters without looking for the end of the string, so the caller must have checked
// the length. "7F" gives 7 * 16 + 15 = 127; on a bad digit *out is left unwritten.
bool HexPair(const char* p, unsigned* out) {
    int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
    if (hi < 0 || lo < 0) return false;
    *out = unsigned(hi * 16 + lo);
    return true;
}

}  // namespace

// The count follows from the array itself, so a new entry needs no other change here. count is
// written unconditionally and must not be null.
const CXNamedColors::Entry* CXNamedColors::Table(size_t* count) {
    *count = sizeof kColors / sizeof kColors[0];
    return kColors;
}

CXNamedColors::CXNamedColors(const char* text) {
    if (!text) return;
    if (const char* comma = strchr(text, ',')) {
        // strtol skips leading spaces and stops at the comma, so the text needs no cutting up; a
        // part without digits counts as 0.
        long r = strtol(text, nullptr, 10);
        long g = strtol(comma + 1, nullptr, 10);
        const char* second = strchr(comma + 1, ',');
        // With a single comma blue is 0: "10,20" gives red 10, green 20, blue 0.
        long b = second ? strtol(second + 1, nullptr, 10) : 0;
        // Components are not clamped but cut to their low 8 bits by Rgb: 256 becomes 0 and -1
        // becomes 255.
        m_color = Rgb(unsigned(r), unsigned(g), unsigned(b));
        return;
    }
    if (strchr(text, '#')) {
        unsigned r, g, b;
        // The length test has to come first, since it keeps the three HexPair calls inside the
        // string. The colour is set only when all three pairs parse, so r, g and b are never read
        // unset. "#FF7F50" gives 0x507FFF.
        if (strlen(text) == 7 && text[0] == '#' && HexPair(text + 1, &r) && HexPair(text + 3, &g) &&
            HexPair(text + 5, &b))
            m_color = Rgb(r, g, b);
        // A '#' text of another shape, such as "#FFF", ends here with 0 and does not reach the
        // names.
        return;
    }
    // The whole name must match, in any letter case: "red" finds Red, " red" with a space does
    // not. The search is linear, so nothing here depends on the table's order.
    for (const Entry& e : kColors) {
        if (strcasecmp(e.name, text) == 0) {
            m_color = e.color;
            return;
        }
    }
}

}  // namespace Ui
