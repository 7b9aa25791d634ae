// Small helpers the engine's parsers and streams share: searches over byte ranges
// that are not NUL-terminated, trimming, a string hash, number parsing with range
// tests, the time of day, scratch strings for log texts and a stopwatch.
#pragma once

#include <cstdint>

// Index of the first occurrence of the NUL-terminated needle lying wholly inside
// data[0, length); -1 when there is none or length is below 1.
int FindSubstring(const char* data, int length, const char* needle);
// The same, comparing after tolower.
int FindSubstringNoCase(const char* data, int length, const char* needle);
// Start of the last occurrence; -1 when none or the needle is empty.
int FindLastSubstring(const char* data, int length, const char* needle);

// Cuts trailing blanks, CR, LF and TAB in place; returns how many were cut.
int TrimTrailingWhitespace(char* s);

// start = first byte not in set (null when every byte is), runLength = bytes from there
// up to the next byte in set; both 0 for length 0.
void FindSpanNotInSet(const char* data, uint32_t length, const char* set, const char** start, uint32_t* runLength);

// h = h * 31 + c over the bytes as signed characters, 32-bit wrap-around; 0 for null or empty.
int32_t HashString(const char* s);

// strtol/strtoul with base 0 ("0x" hexadecimal, a leading 0 octal). False when nothing
// was read, on overflow or outside min..max; text after the number is ignored.
// Not for numbers from the wire: a "010" there means ten, not eight.
bool ParseLongInRange(const char* text, int32_t min, int32_t max, int32_t* out);
bool ParseULongInRange(const char* text, uint32_t min, uint32_t max, uint32_t* out);
bool ParseLongInRangeN(const char* data, int length, int32_t min, int32_t max, int32_t* out);

// Decimal only, for HTTP numbers (Content-Length, status codes, chunk counts): leading
// blanks and tabs skipped, then digits (the signed form allows one '-'); no "0x", no
// octal, no '+'. False when no digit was read, on overflow or outside min..max; text
// after the digits is ignored. The N forms read at most length bytes and need no NUL.
bool ParseDecimalLongInRange(const char* text, int32_t min, int32_t max, int32_t* out);
bool ParseDecimalULongInRange(const char* text, uint32_t min, uint32_t max, uint32_t* out);
bool ParseDecimalLongInRangeN(const char* data, int length, int32_t min, int32_t max, int32_t* out);
bool ParseDecimalULongInRangeN(const char* data, int length, uint32_t min, uint32_t max, uint32_t* out);
// The whole of length bytes as one number: 1 to 10 decimal digits and nothing else
// (no blanks, no sign), at most 0xFFFFFFFF.
bool ParseWholeDecimalU32(const char* data, uint32_t length, uint32_t* out);

struct TimeOfDay {
    uint32_t seconds;       // low 32 bits of the C runtime's time
    uint32_t microseconds;  // milliseconds of the current second times 1000
};
int GetTimeOfDay(TimeOfDay* out);  // 0

// A NUL-terminated copy of a byte range for a log message. Each copy has a block of
// its own that never moves, so any number may live at once, in any order.
class ScratchString {
public:
    ScratchString(const char* data, uint32_t n);
    ~ScratchString();
    ScratchString(const ScratchString&) = delete;
    ScratchString& operator=(const ScratchString&) = delete;

    const char* c_str() const { return m_text; }  // null when the copy could not be made

private:
    static constexpr uint32_t kInlineSize = 112;
    char* m_text = nullptr;
    char m_inline[kInlineSize];
};

// High-resolution elapsed time in seconds.
class Stopwatch {
public:
    void Start();
    void Update();
    void Stop();

    bool IsRunning() const { return m_running; }
    double GetElapsed() const { return m_elapsed; }

private:
    bool m_running = false;
    double m_start = 0.0;
    double m_elapsed = 0.0;
};
