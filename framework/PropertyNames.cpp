/*
 * Checks property names and turns user ids into text that is valid inside one. Both rest on the
 * same ASCII test, so encoded text passes the character check, though a long id can still exceed
 * the length limit.
 */
#include "framework/PropertyNames.h"

#include <cstring>

#include "Shared/Xml/XmlTagReader.h"

namespace {

// Plain ASCII ranges, so the answer does not change with the locale as isalnum could.
bool IsLetterOrDigit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsPropertyName(const char* name) {
    // Longer tags the file's reader does not take.
    if (!name || !*name || strlen(name) > XmlTagReader::kMaxTagName) return false;
    for (const char* c = name; *c; ++c)
        if (!IsLetterOrDigit(static_cast<unsigned char>(*c)) && *c != '_') return false;
    return true;
}

std::string EncodeUserIdForName(const std::string& user) {
    static const char kHex[] = "0123456789abcdef";
    std::string encoded;
    // The bytes must be unsigned: a negative char would index outside kHex. "a@b" becomes "a_40b".
    for (unsigned char c : user) {
        if (IsLetterOrDigit(c) || c == '_') {
            encoded += char(c);
        } else {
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

// Encoding valid text changes nothing, so "a_40b" stays "a_40b" and names already in stored form
// pass through.
std::string StoredPropertyName(const std::string& name) { return EncodeUserIdForName(name); }
