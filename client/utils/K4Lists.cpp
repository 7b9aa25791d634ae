/*
 * Free-standing helpers that split, join and parse delimited lists, take hosts and URLs apart and
 * format numbers. SplitList is the base of the set and server parsers; it keeps empty pieces, and
 * its callers decide what to drop. Check how a function treats its out parameter before reusing
 * one: some append or insert, while others clear or overwrite it. Nothing here keeps state between
 * calls.
 */
#include "client/utils/K4Lists.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace K4Utils {

namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// 1..65535 written in decimal digits only.
bool ParsePort(const std::string& text, uint32_t& port) {
    // The empty test is needed because IsAllDigits accepts an empty text. Five digits at most keep
    // strtoul far from overflow, and the range test then rejects values such as 0 or 70000.
    if (text.empty() || text.size() > 5 || !IsAllDigits(text.c_str())) return false;
    unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    port = uint32_t(value);
    return true;
}

}  // namespace

void JoinList(std::string& out, const std::vector<std::string>& list, const char* separator) {
    for (const std::string& entry : list) {
        // The test is on out, not on the position in the list: "a" joined with b and c by ";"
        // gives "a;b;c".
        if (!out.empty()) out += separator ? separator : "";
        out += entry;
    }
}

std::vector<std::string> SplitList(const char* text, char delimiter) {
    std::vector<std::string> pieces;
    if (!text) return pieces;
    const char* start = text;
    for (const char* p = text;; ++p) {
        // The terminator closes a piece just as a delimiter does, so "a;;b" gives "a", "" and "b",
        // and an empty text gives one empty piece.
        if (*p == delimiter || *p == '\0') {
            pieces.emplace_back(start, size_t(p - start));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return pieces;
}

void SplitListIntoSet(const char* text, std::set<std::string>& out, char delimiter) {
    for (std::string& piece : SplitList(text, delimiter)) {
        if (!piece.empty()) out.insert(piece);
    }
}

void ParseServerList(const char* text, std::vector<ProxyAddress>& out) {
    out.clear();
    for (const std::string& piece : SplitList(text, ';')) {
        // The last colon separates the port, so earlier colons stay in the host. "a:80;A:80;b:0"
        // leaves only a:80, as the second repeats it and port 0 is refused.
        size_t colon = piece.rfind(':');
        if (colon == std::string::npos || colon == 0) continue;
        ProxyAddress address;
        address.host = piece.substr(0, colon);
        if (!ParsePort(piece.substr(colon + 1), address.port)) continue;
        bool repeat = false;
        for (const ProxyAddress& seen : out) {
            repeat = repeat || (seen.port == address.port && EqualsIgnoringCase(seen.host, address.host));
        }
        if (!repeat) out.push_back(address);
    }
}

void PrefixWildcards(std::vector<std::string>& list) {
    for (std::string& entry : list) entry.insert(0, "*.");
}

void RemoveLeadingNumericEntry(std::set<std::string>& list) {
    if (!list.empty() && IsAllDigits(list.begin()->c_str())) list.erase(list.begin());
}

void ParseIndexedValues(const char* text, const char* delimiters, std::map<int, double>& out, char separator) {
    if (!text) return;
    std::string all = text;
    int index = 0;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find_first_of(delimiters ? delimiters : "", start);
        if (end == std::string::npos) end = all.size();
        std::string piece = all.substr(start, end - start);
        size_t split = piece.find(separator);
        // The index moves only for pieces that hold the separator: "a=1;junk;b=2.5" stores 1 under
        // 0 and 2.5 under 1.
        if (split != std::string::npos) out[index++] = std::atof(piece.c_str() + split + 1);
        start = end + 1;
    }
}

bool IsAllDigits(const char* text) {
    if (!text) return true;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

bool IsHostInDomain(const char* domain, const char* host) {
    if (!domain || !host) return false;
    std::string d = domain, h = host;
    if (h.size() < d.size() || !EqualsIgnoringCase(h.substr(h.size() - d.size()), d)) return false;
    // The dot test keeps a mere text suffix from matching: "mail.site" is in "site", but "website"
    // is not.
    return h.size() == d.size() || h[h.size() - d.size() - 1] == '.';
}

std::string DomainOfHost(const std::string& host) {
    if (host.size() <= 4) return host;
    for (const char* ending : {".com", ".gov", ".edu", ".net", ".org"}) {
        if (!EndsWith(host, ending)) continue;
        size_t lastDot = host.size() - std::strlen(ending);
        size_t before = lastDot == 0 ? std::string::npos : host.rfind('.', lastDot - 1);
        if (before != std::string::npos) return host.substr(before + 1);
    }
    if (host.compare(0, 4, "www.") == 0) return host.substr(4);
    return host;
}

void StripUrlScheme(std::string& out, const char* text) {
    if (!text) return;
    const char* slash = std::strchr(text, '/');
    if (!slash || slash[1] == '\0' || slash[2] == '\0') {
        out += text;
        return;
    }
    out += slash + 2;
}

bool TrimLeft(std::string& text) {
    if (text.empty()) return false;
    text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
    return true;
}

bool TrimRight(std::string& text) {
    if (text.empty()) return false;
    // Only spaces count as blanks, so tabs stay. A text of spaces alone becomes empty and still
    // returns true.
    size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
    return true;
}

void FormatUnsigned(std::string& out, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    out = text;
}

void FormatIPv4(std::string& out, uint32_t networkOrderAddress) {
    // Reading the bytes in memory order makes a byte swap needless on either endianness. The 16
    // characters hold the longest result, 15 plus the terminator.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&networkOrderAddress);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    out = text;
}

std::string FormatVersionQuad(uint32_t mostSignificant, uint32_t leastSignificant) {
    char text[32];
    std::snprintf(text, sizeof text, "%hu.%hu.%hu.%hu", (unsigned short)(mostSignificant >> 16),
                  (unsigned short)(mostSignificant & 0xFFFF), (unsigned short)(leastSignificant >> 16),
                  (unsigned short)(leastSignificant & 0xFFFF));
    return text;
}

const char* GetBuildId() { return "20120628A"; }

}  // namespace K4Utils
