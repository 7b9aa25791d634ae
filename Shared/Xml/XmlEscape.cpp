/*
 * Turns text into an XML value and back. Escaping wraps text with markup characters in CDATA
 * instead of writing entities, while unescaping accepts CDATA sections, entities and plain text in
 * any mixture. Neither direction reports malformed input: what cannot be decoded is kept.
 */
#include "Shared/Xml/XmlEscape.h"

#include <cstdlib>
#include <cstring>

namespace {

// Lead byte first, then six bits per byte: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Decodes the entity at text[0] ('&') into out; the characters it took, or 0 when
// it is not one we know (the '&' is then kept as it is).
size_t DecodeEntity(const char* text, size_t available, std::string& out) {
    static const struct { const char* name; char value; } kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& e : kNamed) {
        size_t n = strlen(e.name);
        if (available >= n && memcmp(text, e.name, n) == 0) {
            out += e.value;
            return n;
        }
    }
    // The shortest numeric form, such as "&#9;", has four characters.
    if (available < 4 || text[1] != '#') return 0;
    size_t i = 2;
    int base = 10;
    if (text[i] == 'x') {
        base = 16;
        ++i;
    }
    uint32_t code = 0;
    size_t digits = 0;
    // Eight digits at most keep code within 32 bits, even for FFFFFFFF.
    for (; i < available && digits < 8; ++i, ++digits) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        code = code * base + d;
    }
    // The bound is tested before text[i] is read. Zero would put a terminator into the text, and
    // 0x10FFFF is the last Unicode code point.
    if (digits == 0 || i >= available || text[i] != ';' || code == 0 || code > 0x10FFFF) return 0;
    AppendUtf8(out, code);
    return i + 1;
}

}  // namespace

// The caller frees *out with free. Empty text also returns 0, but with *out pointing to ""; after
// a failed allocation *out is null.
uint32_t XmlEscapeValue(const char* text, char** out) {
    if (!out) return 0;
    *out = nullptr;
    std::string result;
    if (!text) {
        result = "No Data";
    } else if (!strpbrk(text, "&<>'\"")) {
        result = text;
    } else {
        result = "<![CDATA[";
        for (const char* p = text; *p; ++p) {
            // "a]]>b" becomes "<![CDATA[a]]]]><![CDATA[>b]]>", which XmlUnescapeValue joins again.
            if (p[0] == ']' && p[1] == ']' && p[2] == '>') {
                // "]]" ends this section, ">" starts the next one.
                result += "]]]]><![CDATA[>";
                p += 2;
            } else {
                result += *p;
            }
        }
        result += "]]>";
    }
    char* copy = static_cast<char*>(malloc(result.size() + 1));
    if (!copy) return 0;
    memcpy(copy, result.c_str(), result.size() + 1);
    *out = copy;
    return uint32_t(result.size());
}

// Works by length, so value needs no terminator.
std::string XmlUnescapeValue(const char* value, uint32_t length) {
    std::string out;
    if (!value) return out;
    static const char kOpen[] = "<![CDATA[";
    const size_t openLength = sizeof kOpen - 1;
    size_t i = 0;
    while (i < length) {
        // Section content is copied verbatim, entities included.
        if (length - i >= openLength && memcmp(value + i, kOpen, openLength) == 0) {
            size_t start = i + openLength;
            size_t j = start;
            while (j + 3 <= length && memcmp(value + j, "]]>", 3) != 0) ++j;
            if (j + 3 > length) {   // unterminated: the rest as it is
                out.append(value + start, length - start);
                break;
            }
            out.append(value + start, j - start);
            i = j + 3;
        } else if (value[i] == '&') {
            size_t n = DecodeEntity(value + i, length - i, out);
            if (n == 0) {
                out += '&';
                n = 1;
            }
            // Moves past the whole entity, so its result is not decoded again: "&amp;lt;" gives
            // "&lt;".
            i += n;
        } else {
            out += value[i++];
        }
    }
    return out;
}
