// Colour texts of the markup: "r,g,b", "#RRGGBB" or a colour name.
#pragma once

#include <cstdint>
#include <string>

namespace Ui {

// A COLORREF value: red | green << 8 | blue << 16.
using ColorRef = uint32_t;

constexpr ColorRef Rgb(unsigned r, unsigned g, unsigned b) {
    return ColorRef(r & 0xFF) | ColorRef(g & 0xFF) << 8 | ColorRef(b & 0xFF) << 16;
}

class CXNamedColors {
public:
    explicit CXNamedColors(const char* text);
    virtual ~CXNamedColors() = default;
    ColorRef GetRGB() const { return m_color; }

    struct Entry {
        const char* name;
        ColorRef color;
    };
    // The 141 names in table order.
    static const Entry* Table(size_t* count);

private:
    ColorRef m_color = 0;
};

}  // namespace Ui
