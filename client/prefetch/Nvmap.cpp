/*
 * Turns a manifest text into handler calls, in the order of the text. Parse cuts the text into
 * records and these into pairs, looks up the type by the first pair's value, fills that type's
 * fields by position and calls the matching handler method. The schema table and the branches in
 * Parse therefore depend on each other's order. When Parse returns false, the records before the
 * bad one have already reached the handler. CAuthManifestParser is such a handler: it keeps
 * notification urls and logs errors.
 */
#include "client/prefetch/Nvmap.h"

#include <cstring>

#include "Shared/UrlForLog.h"
#include "client/hooks/ClientLog.h"

// A field's place here is its index in Parse's values array, so reordering fields changes what the
// handler receives. The number after each list must match its length, and six is the most that the
// table and that array can hold. The default of a required field is not used, as its absence ends
// the parse.
const ManifestRecordType ManifestRecordSchema::kTypes[5] = {
    {"cookie",
     {{"name", true, ""},
      {"value", true, ""},
      {"domains", true, ""},
      {"prefetch_only", false, "true"},
      {"path", false, ""},
      {"expires", false, ""}},
     6},
    {"url", {{"url", true, ""}, {"content-type", false, "text/html"}, {"required", false, "false"}, {"url_type", false, "download"}}, 4},
    {"header", {{"name", true, ""}, {"value", true, ""}}, 2},
    {"notification", {{"type", true, ""}, {"url", false, ""}}, 2},
    {"mailbox_status", {{"new_messages", true, ""}}, 1},
};

const ManifestRecordType* ManifestRecordSchema::Find(const std::string& typeName) {
    for (const ManifestRecordType& type : kTypes) {
        if (typeName == type.name) return &type;
    }
    return nullptr;
}

const char* const NvmapParser::kNotNvmap =
    "not an NVMAP. The prefetch manifest could not be parsed. The prefetch sessions fails.";
const char* const NvmapParser::kUnexpectedType =
    "unexpected record type. The prefetch manifest could not be parsed. The prefetch sessions fails.";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Cuts at every separator, keeping empty pieces (callers drop them).
std::vector<std::string> Cut(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// C's atoi without its undefined overflow: the count saturates at the i32 range.
int32_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\v' || text[i] == '\f')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps value far from the int64 limit however long the text is;
        // one above the positive maximum still lets -2147483648 through. "99999999999" ends as
        // 2147483647, "12abc" as 12 and "abc" as 0.
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return static_cast<int32_t>(value);
}

// Returns the first match, so the earlier of two equal keys wins.
const std::string* FindValue(const NvmapPairs& pairs, const char* key) {
    for (const auto& pair : pairs) {
        if (pair.first == key) return &pair.second;
    }
    return nullptr;
}

}  // namespace

std::string NvmapParser::Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Only the first separator cuts, so a value may contain more of them: "a^b^c" gives "a" and "b^c".
// The outputs may have been written even when the result is false.
bool NvmapParser::SplitPair(const std::string& token, char separator, std::string& key, std::string& value) {
    size_t at = token.find(separator);
    if (at == std::string::npos) return false;
    key = Trim(token.substr(0, at));
    value = Trim(token.substr(at + 1));
    return !key.empty() && !value.empty();
}

// A token that makes no pair is dropped silently. In "t^url;url^;required^true" the empty url goes
// and two pairs stay, so Parse later reports url as a missing required field.
NvmapPairs NvmapParser::SplitPairs(const std::string& record) {
    NvmapPairs pairs;
    for (const std::string& token : Cut(record, ';')) {
        std::string key, value;
        if (!token.empty() && SplitPair(token, '^', key, value)) pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

std::vector<std::string> NvmapParser::SplitRecords(const std::string& text) {
    std::vector<std::string> records;
    // Skips anything before the first letter, such as a byte order mark. Text without a letter has
    // no records, and Parse then returns true without calling the handler.
    size_t first = 0;
    while (first < text.size() && !IsLetter(text[first])) ++first;
    if (first == text.size()) return records;
    for (const std::string& piece : Cut(text.substr(first), '|')) {
        std::string record = Trim(piece);
        if (!record.empty()) records.push_back(std::move(record));
    }
    return records;
}

std::string NvmapParser::RedactRecord(const std::string& record) {
    // Every value is masked, whatever the record's type: a misspelt type or key would
    // otherwise carry a cookie or a password into the log. Only the keys and the
    // leading type ("t^...") stand as they were.
    std::string out;
    // "t^cookie;name^a;value^b" comes out as "t^cookie;name^***;value^***".
    std::vector<std::string> tokens = Cut(record, ';');
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i) out += ';';
        const std::string& token = tokens[i];
        size_t at = token.find('^');
        if (at == std::string::npos) {
            // A piece without "^" may be the rest of a value that itself held a ";", so it is
            // masked as well.
            out += Trim(token).empty() ? token : "***";
        } else if (i == 0 && Trim(token.substr(0, at)) == "t") {
            out += token;
        } else {
            out += token.substr(0, at + 1) + "***";
        }
    }
    return out;
}

bool NvmapParser::Parse(IManifestHandler& handler, const std::string& text) const {
    for (const std::string& record : SplitRecords(text)) {
        NvmapPairs pairs = SplitPairs(record);
        if (pairs.empty()) {
            handler.OnError(RedactRecord(record), kNotNvmap);
            return false;
        }
        // The first pair's value names the type, whatever its key is; the match is exact, so
        // "Cookie" is not "cookie".
        const ManifestRecordType* type = ManifestRecordSchema::Find(pairs.front().second);
        if (type == nullptr) {
            handler.OnError(RedactRecord(record), kUnexpectedType);
            return false;
        }
        std::string values[6];
        for (size_t f = 0; f < type->fieldCount; ++f) {
            const ManifestField& field = type->fields[f];
            const std::string* found = FindValue(pairs, field.name);
            if (found == nullptr && field.required) {
                handler.OnError(RedactRecord(record), std::string("Could not find required field [") + field.name +
                                                          "] for record type : " + type->name +
                                                          ". The prefetch manifest could not be parsed. The prefetch "
                                                          "sessions fails.");
                return false;
            }
            values[f] = found ? *found : field.defaultValue;
        }
        const std::string name = type->name;
        if (name == "cookie") {
            std::vector<std::string> domains;
            // Blank parts are dropped: "a, ,b" gives two domains, and "," gives an empty list with
            // which the handler is still called.
            for (const std::string& part : Cut(values[2], ',')) {
                std::string domain = Trim(part);
                if (!domain.empty()) domains.push_back(std::move(domain));
            }
            // Only the exact text "true" sets the flag. A cookie without prefetch_only gets it
            // from the default, while one with "1" does not.
            handler.OnCookie(values[0], values[1], domains, values[3] == "true", values[4], values[5]);
        } else if (name == "url") {
            handler.OnUrl(values[0], values[1], values[2] == "true", values[3] == "root");
        } else if (name == "header") {
            handler.OnHeader(values[0], values[1]);
        } else if (name == "notification") {
            handler.OnNotification(values[0], values[1]);
        } else {
            // Takes whichever type is left, now mailbox_status; a type added to the schema needs a
            // branch of its own above.
            handler.OnMailboxStatus(LeadingNumber(values[0]));
        }
    }
    return true;
}

// Values from an earlier manifest are not cleared first; they stay until a notification of the
// same type replaces them.
bool CAuthManifestParser::Parse(const std::string& text) { return NvmapParser().Parse(*this, text); }

const std::string& CAuthManifestParser::GetValue(int index) const {
    static const std::string kEmpty;
    return index >= 0 && index < kCount ? m_values[index] : kEmpty;
}

void CAuthManifestParser::OnNotification(const std::string& type, const std::string& url) {
    // The names must stand in the order of the Index enum, since the position is the index
    // GetValue takes. Other types are ignored, and a repeated one keeps its last url.
    static const char* const kNames[kCount] = {"start_page", "home_page", "email"};
    for (int i = 0; i < kCount; ++i) {
        if (type == kNames[i]) m_values[i] = url;
    }
}

void CAuthManifestParser::OnError(const std::string& record, const std::string& message) {
    // Urls in the record without their queries.
    ClientLog(TextForLog("Failed to parse " + record + ", error = " + message));
}
