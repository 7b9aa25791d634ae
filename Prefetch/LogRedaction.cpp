/*
 * Turns raw HTTP bytes into text fit for a log. One path copies the header line by line, replaces
 * the values of cookie and credential headers and gives the body as a byte count; the other keeps
 * just the first line. Both cap the text they copy at kMaximumLogged.
 */
#include "Prefetch/LogRedaction.h"

#include <cstring>

#include "Prefetch/HTTPParserUtils.h"

namespace {

constexpr size_t kMaximumLogged = 2000;

const char* const kSecretHeaders[] = {"cookie", "set-cookie", "cookie2", "set-cookie2", "authorization",
                                      "proxy-authorization"};

bool IsSecret(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    // Blanks before the colon are dropped, so "Cookie : a=b" still matches "cookie".
    size_t end = colon;
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    const std::string name = line.substr(0, end);
    for (const char* secret : kSecretHeaders)
        if (EqualsNoCase(name, std::string(secret))) return true;
    return false;
}

}  // namespace

std::string RedactedForLog(const char* data, int length) {
    if (!data || length <= 0) return std::string();
    const int end = FindHeaderEnd(data, length);
    // When no header end is found, the whole input is treated as header lines.
    const size_t headerLength = end > 0 ? static_cast<size_t>(end) : static_cast<size_t>(length);
    std::string out;
    size_t start = 0;
    bool secret = false;  // a folded line continues the line before it
    while (start < headerLength && out.size() < kMaximumLogged) {
        size_t stop = start;
        while (stop < headerLength && data[stop] != '\n') ++stop;
        std::string line(data + start, stop - start);
        const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (folded) {
            if (secret) line = " <not logged>\r";
        } else {
            secret = IsSecret(line);
            // Lines are split at the line feed alone, so the replacement puts the carriage return
            // back.
            if (secret) line = line.substr(0, line.find(':') + 1) + " <not logged>\r";
        }
        out += line;
        if (stop < headerLength) out += '\n';
        start = stop + 1;
    }
    // The last line may overshoot the limit. Cutting before the body note is added keeps that note
    // whole.
    if (out.size() > kMaximumLogged) out.resize(kMaximumLogged);
    if (headerLength < static_cast<size_t>(length))
        out += "[" + std::to_string(static_cast<size_t>(length) - headerLength) + " bytes of body not logged]";
    return out;
}

std::string FirstLineForLog(const char* data, int length) {
    if (!data || length <= 0) return std::string();
    size_t n = 0;
    while (n < static_cast<size_t>(length) && n < kMaximumLogged && data[n] != '\r' && data[n] != '\n') ++n;
    return std::string(data, n);
}
