/*
 * Turns a settings record into text lines and back, and compares two records. Two tables pair each
 * saved name with a pointer to its member, and comparing, writing and reading all walk them, texts
 * before numbers. The file therefore has a fixed line order, and the parser stops at the first
 * line that does not fit it.
 */
#include "client/browser/UserBrowserSettings.h"

#include <cstdio>
#include <cstdlib>

// The order here is the order of the lines in the file, so moving an entry makes files written
// earlier stop reading at that point. The names serve as registry value names as well.
const UserSettingsTextField kUserSettingsTextFields[4] = {
    {"HTTPProxyAddress", &UserBrowserSettings::HTTPProxyAddress},
    {"HTTPProxyExclusionList", &UserBrowserSettings::HTTPProxyExclusionList},
    {"PacFileAddress", &UserBrowserSettings::PacFileAddress},
    {"ConnectionName", &UserBrowserSettings::ConnectionName},
};

const UserSettingsNumberField kUserSettingsNumberFields[9] = {
    {"ProxyBOOL", &UserBrowserSettings::ProxyBOOL},
    {"ProxyUrlBOOL", &UserBrowserSettings::ProxyUrlBOOL},
    {"ProxyAutoBOOL", &UserBrowserSettings::ProxyAutoBOOL},
    {"ProxyDirectBOOL", &UserBrowserSettings::ProxyDirectBOOL},
    {"AccessTypeDWORD", &UserBrowserSettings::AccessTypeDWORD},
    {"Http1_1DWORD", &UserBrowserSettings::Http1_1DWORD},
    {"ProxyHttp1_1DWORD", &UserBrowserSettings::ProxyHttp1_1DWORD},
    {"MaxConnections10DWORD", &UserBrowserSettings::MaxConnections10DWORD},
    {"MaxConnections11DWORD", &UserBrowserSettings::MaxConnections11DWORD},
};

// Compares through the tables: a member left out of them would be ignored here as well as not
// saved.
bool UserBrowserSettings::operator==(const UserBrowserSettings& o) const {
    for (const auto& f : kUserSettingsTextFields)
        if (this->*f.member != o.*f.member) return false;
    for (const auto& f : kUserSettingsNumberFields)
        if (this->*f.member != o.*f.member) return false;
    return true;
}

namespace {

// Stands for an empty text, because the parser takes a text field with no value as a broken line.
const char kEmptyMark[] = "*";

void AppendLine(std::string& out, const char* name, const std::string& value) {
    char label[32];
    // A name is padded to 24 characters and followed by a colon and a blank, 26 in all, which fits
    // the buffer. The value is added separately, so its length has no limit here.
    snprintf(label, sizeof label, "%-24s: ", name);
    out += label;
    out += value;
    out += '\n';
}

// The value of the line when it names the field; false otherwise.
bool FieldValue(const std::string& line, const char* name, std::string* value) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    // Drops the padding before the colon. For "ProxyBOOL" padded to 24 the colon is at 24, the
    // name ends at 8 and the value starts at 26. A line starting with a colon yields ":" as its
    // name, which matches no field.
    size_t end = line.find_last_not_of(' ', colon == 0 ? 0 : colon - 1);
    if (end == std::string::npos || line.compare(0, end + 1, name) != 0) return false;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    *value = start == std::string::npos ? std::string() : line.substr(start);
    return true;
}

}  // namespace

std::string FormatUserSettingsFile(const UserBrowserSettings& settings) {
    std::string out;
    for (const auto& f : kUserSettingsTextFields) {
        const std::string& text = settings.*f.member;
        AppendLine(out, f.name, text.empty() ? kEmptyMark : text);
    }
    for (const auto& f : kUserSettingsNumberFields) AppendLine(out, f.name, std::to_string(settings.*f.member));
    return out;
}

UserBrowserSettings ParseUserSettingsFile(const std::string& text) {
    UserBrowserSettings settings;
    size_t pos = 0;
    auto nextLine = [&](std::string* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        // Steps past the line end. After a last line without one, pos is one beyond the text,
        // hence the >= test above.
        pos = end + 1;
        return true;
    };
    std::string line, value;
    for (const auto& f : kUserSettingsTextFields) {
        // Returns what was read so far; the remaining fields keep their defaults.
        if (!nextLine(&line) || !FieldValue(line, f.name, &value) || value.empty()) return settings;
        if (value == kEmptyMark) value.clear();
        if (value.size() > kMaxSettingsText) value.resize(kMaxSettingsText);
        settings.*f.member = value;
    }
    for (const auto& f : kUserSettingsNumberFields) {
        if (!nextLine(&line) || !FieldValue(line, f.name, &value)) return settings;
        char* end = nullptr;
        unsigned long number = strtoul(value.c_str(), &end, 10);
        // No digits at all ends the reading. A minus sign is refused because strtoul would accept
        // it and wrap "-1" round to a huge number. Too large a number is not refused: where
        // unsigned long has 32 bits, as on Windows, it becomes 4294967295.
        if (end == value.c_str() || value[0] == '-') return settings;
        settings.*f.member = uint32_t(number);
    }
    return settings;
}
