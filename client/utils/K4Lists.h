// The client's small text jobs: the lists the properties hold (server, exclusion and
// indexed-value lists), host and URL pieces, and number formatting. Portable.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// One accelerator server of the "qzips" list.
struct ProxyAddress {
    std::string host;
    uint32_t port = 0;
    bool operator==(const ProxyAddress& o) const { return host == o.host && port == o.port; }
};

namespace K4Utils {

// Appends each entry, with the separator before every entry once `out` is not empty.
void JoinList(std::string& out, const std::vector<std::string>& list, const char* separator);
// Every non-empty piece between delimiters (nothing for a null text).
void SplitListIntoSet(const char* text, std::set<std::string>& out, char delimiter);
// Every piece between delimiters in order, empty ones included.
std::vector<std::string> SplitList(const char* text, char delimiter);
// "host:port;host:port" in its order (the first is the primary, the rest the failover
// servers). A piece without ":", with an empty host, or whose port is not a number in
// 1..65535 is dropped, and so is a repeat of an earlier server.
void ParseServerList(const char* text, std::vector<ProxyAddress>& out);
// "*." before every entry.
void PrefixWildcards(std::vector<std::string>& list);
// Removes the first entry when it is all digits.
void RemoveLeadingNumericEntry(std::set<std::string>& list);
// "name=value;name=value": each value (as atof reads it) under its position 0, 1, 2...
void ParseIndexedValues(const char* text, const char* delimiters, std::map<int, double>& out, char separator);

// True for a null or empty text and for decimal digits only.
bool IsAllDigits(const char* text);
// The host ends with the domain (ignoring case) and is equal to it or has a "." before it.
bool IsHostInDomain(const char* domain, const char* host);
// The domain a host belongs to: its last two labels for the endings .com .gov .edu .net .org,
// else the host without a leading "www.".
std::string DomainOfHost(const std::string& host);
// Appends the text after "//" (the first "/" and the character after it), or the whole text.
void StripUrlScheme(std::string& out, const char* text);
// Removes leading or trailing blanks; false for an empty text.
bool TrimLeft(std::string& text);
bool TrimRight(std::string& text);
void FormatUnsigned(std::string& out, uint32_t value);
// Address in network byte order, most significant byte first.
void FormatIPv4(std::string& out, uint32_t networkOrderAddress);
// "%hu.%hu.%hu.%hu" from the halves of the two version words.
std::string FormatVersionQuad(uint32_t mostSignificant, uint32_t leastSignificant);
// The build identifier shown in the about box.
const char* GetBuildId();

}  // namespace K4Utils
