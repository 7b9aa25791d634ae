#include "content/accel/CacheDirective.h"

#include <cstring>

namespace {

struct VerbWord {
    const char* prefix;
    int32_t length;
};

// In matching order; each is tried only when the value is long enough for it.
const VerbWord kVerbs[] = {
    {"Query New", 9},   {"Query Update\t", 13}, {"Save\t", 5},          {"Keep", 4},
    {"Use Default", 11}, {"Save and Process\t", 17}, {"No Compress", 11},
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads a number the way a 32-bit C strtol in base 10 does (blanks, a sign,
// digits; an overflow sticks at the limit) and returns where it stopped: the
// start when no digit followed.
int32_t ReadLong(const char* p, int32_t at, int32_t end, int32_t* value) {
    const int32_t start = at;
    while (at < end && IsSpace(p[at])) ++at;
    bool negative = false;
    if (at < end && (p[at] == '+' || p[at] == '-')) negative = p[at++] == '-';
    const int32_t digits = at;
    int64_t v = 0;
    for (; at < end && p[at] >= '0' && p[at] <= '9'; ++at) {
        if (v <= int64_t(1) << 31) v = v * 10 + (p[at] - '0');
    }
    if (at == digits) {
        *value = 0;
        return start;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *value = int32_t(v);
    return at;
}

}  // namespace

void CacheDirective::Reset() {
    m_secondNumber = -1;
    m_number = 0;
    m_keyOffset = -1;
    m_keyLength = -1;
    m_verb = kNone;
}

int32_t CacheDirective::Parse(const char* value, int32_t length) {
    if (!value || length < 4) return 1;
    int32_t verb = -1;
    for (int32_t i = 0; i < int32_t(sizeof kVerbs / sizeof kVerbs[0]); ++i) {
        if (length >= kVerbs[i].length && memcmp(value, kVerbs[i].prefix, size_t(kVerbs[i].length)) == 0) {
            verb = i;
            break;
        }
    }
    if (verb < 0) return 1;
    m_verb = verb;
    if (verb != kQueryUpdate && verb != kSave && verb != kSaveAndProcess) return 0;

    // key TAB number, and for Save TAB second-number CR LF.
    int32_t at = kVerbs[verb].length;
    if (length - at < 2) return 1;
    int32_t tab = at;
    while (tab < length && value[tab] != '\t') ++tab;
    if (tab == length) return 1;
    if (memchr(value + at, '\\', size_t(tab - at))) return 1;
    m_keyOffset = at;
    m_keyLength = tab - at;
    at = tab + 1;

    int32_t number = 0;
    at = ReadLong(value, at, length, &number);
    m_number = number;
    if (verb != kSave) return at == length ? 0 : 1;
    if (at == length || value[at] != '\t') return 1;
    ++at;
    if (length - at < 3) return 1;
    int32_t crlf = at;
    while (crlf + 1 < length && !(value[crlf] == '\r' && value[crlf + 1] == '\n')) ++crlf;
    if (crlf + 1 >= length) return 1;
    int32_t second = 0;
    if (ReadLong(value, at, length, &second) != crlf) return 1;
    m_secondNumber = second;
    return 0;
}
