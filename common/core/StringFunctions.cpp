/*
 * Provides the text and time helpers for parsers and logs. Searches work on pointer and length and
 * report an index or -1. Number parsing has two paths: the base-0 functions rely on strtol and
 * strtoul, while the decimal ones share ScanDecimal, which scans digits into 64 bits so that the
 * range test comes before any narrowing. Parsers write their result just on success, so a caller's
 * default survives a failure.
 */
#include "common/core/StringFunctions.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined
// behaviour.
inline int Lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

bool EqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Runs f on a NUL-terminated copy of data[0, length): on the stack when short.
template <class F>
bool WithTerminatedCopy(const char* data, int length, F f) {
    if (!data || length < 0) return false;
    char local[64];
    // Up to 63 bytes plus the NUL fit on the stack; 64 bytes or more go to the heap and are freed
    // after f returns.
    char* copy = length < int(sizeof local) ? local : static_cast<char*>(std::malloc(size_t(length) + 1));
    if (!copy) return false;
    std::memcpy(copy, data, size_t(length));
    copy[length] = '\0';
    bool ok = f(copy);
    if (copy != local) std::free(copy);
    return ok;
}

// Decimal digits after optional blanks/tabs (and one '-' when allowed), reading at most
// `length` bytes (or up to the NUL when length is -1). magnitude is capped just above 2^32.
bool ScanDecimal(const char* data, int length, bool allowMinus, bool* negative, uint64_t* magnitude) {
    if (!data) return false;
    // Reads past the given length yield 0, which is neither blank, minus nor digit, so each loop
    // below stops at the end without its own bounds test.
    auto at = [&](int i) -> int { return (length < 0 || i < length) ? static_cast<unsigned char>(data[i]) : 0; };
    int i = 0;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    *negative = false;
    if (allowMinus && at(i) == '-') {
        *negative = true;
        ++i;
    }
    uint64_t value = 0;
    int digits = 0;
    for (int c = at(i); c >= '0' && c <= '9'; c = at(++i)) {
        // The largest possible result is 4294967295 * 10 + 9 = 42949672959, so 64 bits cannot
        // overflow. Further digits are consumed but no longer change the value.
        if (value <= 0xFFFFFFFFull) value = value * 10 + uint64_t(c - '0');  // stays above the limit once past it
        ++digits;
    }
    *magnitude = value;
    return digits > 0;
}

bool DecimalSigned(const char* data, int length, int32_t min, int32_t max, int32_t* out) {
    bool negative;
    uint64_t magnitude;
    if (!ScanDecimal(data, length, true, &negative, &magnitude)) return false;
    int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
    // A magnitude of 2147483648 gets past the first test because it is valid with a minus sign;
    // without one, the comparison with max rejects it.
    if (magnitude > 0x80000000ull || value < min || value > max) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool DecimalUnsigned(const char* data, int length, uint32_t min, uint32_t max, uint32_t* out) {
    bool negative;
    uint64_t value;
    if (!ScanDecimal(data, length, false, &negative, &value)) return false;
    if (value < min || value > max) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int FindSubstring(const char* data, int length, const char* needle) {
    if (!data || !needle || length < 1) return -1;
    size_t n = std::strlen(needle);
    if (n == 0) return 0;
    if (n > size_t(length)) return -1;
    // Last position where the needle still fits: with length 5 and a 2-byte needle, data + 3.
    const char* last = data + (size_t(length) - n);
    for (const char* p = data; p <= last; ++p) {
        // memchr jumps to the next byte equal to the needle's first one. Its count ends at last,
        // so the memcmp that follows never reads beyond the range.
        p = static_cast<const char*>(std::memchr(p, needle[0], size_t(last - p) + 1));
        if (!p) return -1;
        if (std::memcmp(p, needle, n) == 0) return int(p - data);
    }
    return -1;
}

int FindSubstringNoCase(const char* data, int length, const char* needle) {
    if (!data || !needle || length < 1) return -1;
    size_t n = std::strlen(needle);
    if (n == 0) return 0;
    if (n > size_t(length)) return -1;
    for (size_t i = 0; i + n <= size_t(length); ++i)
        if (EqualNoCase(data + i, needle, n)) return int(i);
    return -1;
}

int FindLastSubstring(const char* data, int length, const char* needle) {
    if (!data || !needle || length < 1) return -1;
    size_t n = std::strlen(needle);
    if (n == 0 || n > size_t(length)) return -1;
    // Starts at length - n and counts down through 0; testing before the decrement keeps the
    // unsigned index from wrapping inside the loop.
    for (size_t i = size_t(length) - n + 1; i-- > 0;)
        if (std::memcmp(data + i, needle, n) == 0) return int(i);
    return -1;
}

int TrimTrailingWhitespace(char* s) {
    if (!s) return 0;
    size_t n = std::strlen(s);
    size_t end = n;
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\r' || s[end - 1] == '\n' || s[end - 1] == '\t')) --end;
    s[end] = '\0';
    return int(n - end);
}

void FindSpanNotInSet(const char* data, uint32_t length, const char* set, const char** start, uint32_t* runLength) {
    *start = nullptr;
    *runLength = 0;
    if (!data || length == 0) return;
    // A NUL byte needs its own case, as strchr would find the set's terminator and report a match.
    // A null set contains nothing, so the run then covers the whole range.
    auto inSet = [set](char c) { return c != '\0' ? set && std::strchr(set, c) != nullptr : false; };
    uint32_t i = 0;
    while (i < length && inSet(data[i])) ++i;
    if (i == length) return;
    uint32_t j = i;
    while (j < length && !inSet(data[j])) ++j;
    *start = data + i;
    *runLength = j - i;
}

int32_t HashString(const char* s) {
    // Unsigned arithmetic makes the wrap-around well defined. "ab" gives 97 * 31 + 98 = 3105.
    uint32_t h = 0;
    if (s)
        for (; *s; ++s) h = h * 31u + uint32_t(int32_t(static_cast<signed char>(*s)));
    return static_cast<int32_t>(h);
}

bool ParseLongInRange(const char* text, int32_t min, int32_t max, int32_t* out) {
    if (!text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE must be
    // removed first.
    errno = 0;
    long value = std::strtol(text, &end, 0);
    if (end == text) return false;
    // LONG_MAX and LONG_MIN are also legitimate results, so errno decides whether the value was
    // clamped.
    if ((value == LONG_MAX || value == LONG_MIN) && errno == ERANGE) return false;
    if (value < min || value > max) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

bool ParseULongInRange(const char* text, uint32_t min, uint32_t max, uint32_t* out) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 0);
    if (end == text) return false;
    if (value == ULONG_MAX && errno == ERANGE) return false;
    if (value < min || value > max) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ParseLongInRangeN(const char* data, int length, int32_t min, int32_t max, int32_t* out) {
    return WithTerminatedCopy(data, length, [&](const char* text) { return ParseLongInRange(text, min, max, out); });
}

bool ParseDecimalLongInRange(const char* text, int32_t min, int32_t max, int32_t* out) {
    return DecimalSigned(text, -1, min, max, out);
}

bool ParseDecimalULongInRange(const char* text, uint32_t min, uint32_t max, uint32_t* out) {
    return DecimalUnsigned(text, -1, min, max, out);
}

bool ParseDecimalLongInRangeN(const char* data, int length, int32_t min, int32_t max, int32_t* out) {
    // A negative length must be refused here, because the scanner takes it to mean NUL-terminated
    // text.
    return length >= 0 && DecimalSigned(data, length, min, max, out);
}

bool ParseDecimalULongInRangeN(const char* data, int length, uint32_t min, uint32_t max, uint32_t* out) {
    return length >= 0 && DecimalUnsigned(data, length, min, max, out);
}

bool ParseWholeDecimalU32(const char* data, uint32_t length, uint32_t* out) {
    // Ten digits reach at most 9999999999, which fits in 64 bits; 4294967295 then passes the limit
    // below and 4294967296 fails. Leading zeros count towards the ten.
    if (!data || length == 0 || length > 10) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (data[i] < '0' || data[i] > '9') return false;
        v = v * 10 + uint32_t(data[i] - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    return true;
}

int GetTimeOfDay(TimeOfDay* out) {
    using namespace std::chrono;
    // A count of 1234567 ms becomes 1234 seconds and 567000 microseconds, so the resolution stays
    // at a millisecond.
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    out->seconds = static_cast<uint32_t>(ms / 1000);
    out->microseconds = static_cast<uint32_t>(ms % 1000) * 1000u;
    return 0;
}

// ---------------------------------------------------------------- ScratchString

ScratchString::ScratchString(const char* data, uint32_t n) {
    // Null data with a non-zero count leaves c_str() null; null with count 0 gives an empty
    // string.
    if (!data && n > 0) return;
    size_t size = size_t(n) + 1;
    // Texts of up to 111 bytes plus the NUL stay inside the object, longer ones get a heap block.
    // The destructor tells them apart by comparing m_text with m_inline.
    m_text = size <= kInlineSize ? m_inline : static_cast<char*>(std::malloc(size));
    if (!m_text) return;
    if (n > 0) std::memcpy(m_text, data, n);
    m_text[n] = '\0';
}

ScratchString::~ScratchString() {
    if (m_text != m_inline) std::free(m_text);
}

// ---------------------------------------------------------------- Stopwatch

namespace {
// The steady clock is unaffected by changes to the system time, so differences between two
// readings cannot go negative.
double CounterSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// GetElapsed keeps its earlier value until the next Update or Stop.
void Stopwatch::Start() {
    m_running = true;
    m_start = CounterSeconds();
}

// Measures from the last Start, not from the previous Update, and does not look at m_running.
void Stopwatch::Update() { m_elapsed = CounterSeconds() - m_start; }

void Stopwatch::Stop() {
    Update();
    m_running = false;
}
