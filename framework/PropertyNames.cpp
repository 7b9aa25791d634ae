#include "framework/PropertyNames.h"

namespace {

bool IsLetterOrDigit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsPropertyName(const char* name) {
    if (!name || !*name) return false;
    for (const char* c = name; *c; ++c)
        if (!IsLetterOrDigit(static_cast<unsigned char>(*c)) && *c != '_') return false;
    return true;
}

std::string EncodeUserIdForName(const std::string& user) {
    static const char kHex[] = "0123456789abcdef";
    std::string encoded;
    for (unsigned char c : user) {
        if (IsLetterOrDigit(c)) {
            encoded += char(c);
        } else {
            // "_" itself too: every "_" of the encoded id starts an escape, so two ids never meet.
            encoded += '_';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

std::string UserPropertySuffix(const std::string& user) { return "_" + EncodeUserIdForName(user); }

std::string PerUserPropertyName(const char* base, const std::string& user) {
    return std::string(base ? base : "") + UserPropertySuffix(user);
}
