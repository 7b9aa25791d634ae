/*
 * Checks the string searches, trimming, hashing and number parsing, and also the clock, scratch
 * string and stopwatch helpers. Most tests run a table of inputs through one function. The number
 * parsers come in terminated and length-limited forms, and the tables feed both with the same text
 * so that they must agree. Three sets of parsing rules are kept apart: base taken from the prefix,
 * decimal digits followed by other text, and digits only.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/StringFunctions.h"

TEST(FindSubstring, StaysInsideTheRange) {
    const char text[] = "ab\r\n\r\nzz";
    EXPECT_EQ(FindSubstring(text, 5, "\r\n\r\n"), -1);  // the next byte in memory would complete it
    // The separator fills bytes 2 to 5, so 6 is the shortest range that contains it.
    EXPECT_EQ(FindSubstring(text, 6, "\r\n\r\n"), 2);
    EXPECT_EQ(FindSubstring(text, 0, "a"), -1);
    // Only two z's are in the range; a match would need a byte beyond it.
    EXPECT_EQ(FindSubstring(text, 8, "zzz"), -1);
    EXPECT_EQ(FindSubstring("aab", 3, "ab"), 1);
    EXPECT_EQ(FindSubstring("xHost:", 6, "host:"), -1);
    EXPECT_EQ(FindSubstringNoCase("xHost:", 6, "host:"), 1);
    // The range ends one character short of the word, so the search that ignores case must respect
    // the limit too.
    EXPECT_EQ(FindSubstringNoCase("xHOS", 4, "host"), -1);
}

TEST(FindLastSubstring, Table) {
    EXPECT_EQ(FindLastSubstring("abcab", 5, "ab"), 3);
    // Four bytes are "abca", which cuts the second "ab" in half and leaves the one at 0.
    EXPECT_EQ(FindLastSubstring("abcab", 4, "ab"), 0);
    // An empty needle counts as not found, rather than as a match at the end.
    EXPECT_EQ(FindLastSubstring("abcab", 5, ""), -1);
    EXPECT_EQ(FindLastSubstring("abcab", 5, "x"), -1);
}

TEST(TrimTrailingWhitespace, Table) {
    // The field cut is the number of characters removed: "abc \t\r\n" loses 4. Leading and inner
    // blanks stay.
    struct { const char* in; const char* out; int cut; } cases[] = {
        {"abc \t\r\n", "abc", 4}, {"    ", "", 4}, {"", "", 0}, {"a b", "a b", 0}, {" a", " a", 0},
    };
    for (auto& c : cases) {
        // The function shortens the text in place, so it gets a writable copy with its NUL instead
        // of the literal.
        std::vector<char> s(c.in, c.in + std::strlen(c.in) + 1);
        EXPECT_EQ(TrimTrailingWhitespace(s.data()), c.cut) << c.in;
        EXPECT_STREQ(s.data(), c.out);
    }
}

TEST(FindSpanNotInSet, Table) {
    const char* start;
    uint32_t run;
    // Four separators are skipped, then the span runs up to the next comma. The result is a
    // pointer into the text plus a length, without a NUL of its own.
    FindSpanNotInSet("  , token, x", 12, " ,", &start, &run);
    EXPECT_EQ(std::string(start, run), "token");
    FindSpanNotInSet(" ,, ", 4, " ,", &start, &run);
    // When only separators are found, or the range is empty, both outputs are still written: null
    // and 0.
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(run, 0u);
    FindSpanNotInSet("abc", 0, " ", &start, &run);
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(run, 0u);
    FindSpanNotInSet("abc", 3, " ", &start, &run);
    EXPECT_EQ(std::string(start, run), "abc");
}

TEST(HashString, Table) {
    EXPECT_EQ(HashString("a"), 97);
    // Each step multiplies by 31 and adds the next byte, here giving 3105.
    EXPECT_EQ(HashString("ab"), 97 * 31 + 98);
    EXPECT_EQ(HashString(""), 0);
    EXPECT_EQ(HashString(nullptr), 0);
    EXPECT_EQ(HashString("\xff"), -1);  // bytes count as signed characters
    // 32-bit wrap-around over a text long enough to wrap several times.
    int32_t h = 0;
    // The reference value is worked out in unsigned arithmetic, where wrapping is defined; signed
    // overflow would not be.
    for (const char* p = "the quick brown fox jumps over the lazy dog"; *p; ++p) h = int32_t(uint32_t(h) * 31u + uint32_t(*p));
    EXPECT_EQ(HashString("the quick brown fox jumps over the lazy dog"), h);
}

TEST(ParseInRange, BaseZeroTable) {
    // The prefix picks the base, and text after the digits is ignored. A value outside min and
    // max, or too big for 32 bits, is refused and not clamped to the limit.
    struct { const char* text; int32_t min, max; bool ok; int32_t value; } cases[] = {
        {"012", 0, 100, true, 10},   // octal
        {"0x1F", 0, 100, true, 31},  // hexadecimal
        {"12abc", 0, 100, true, 12},
        {"abc", 0, 100, false, 0},
        {"", 0, 100, false, 0},
        {"101", 0, 100, false, 0},
        {"-5", -10, 10, true, -5},
        {"99999999999999999999", INT32_MIN, INT32_MAX, false, 0},
        {"2147483648", INT32_MIN, INT32_MAX, false, 0},
    };
    for (auto& c : cases) {
        // No row expects -777, so a parser that reports success without storing a value is caught.
        // After a failure the output is not examined.
        int32_t v = -777;
        EXPECT_EQ(ParseLongInRange(c.text, c.min, c.max, &v), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
        int32_t w = -777;
        EXPECT_EQ(ParseLongInRangeN(c.text, int(std::strlen(c.text)), c.min, c.max, &w), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(w, c.value) << c.text; }
    }
    uint32_t u = 0;
    EXPECT_TRUE(ParseULongInRange("4294967295", 0, 0xFFFFFFFFu, &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // One more than the largest 32-bit value must fail and not wrap to 0.
    EXPECT_FALSE(ParseULongInRange("4294967296", 0, 0xFFFFFFFFu, &u));
    EXPECT_FALSE(ParseULongInRange("x", 0, 10, &u));
    int32_t v = 0;
    // Two bytes give 12; the whole text would be 12345 and outside the limits.
    EXPECT_TRUE(ParseLongInRangeN("12345", 2, 0, 100, &v));  // only the range counts
    EXPECT_EQ(v, 12);
    // Leading blanks are skipped however many there are, so the number at offset 200 is still
    // found.
    std::string longText(200, ' ');
    longText += "77";
    EXPECT_TRUE(ParseLongInRangeN(longText.data(), int(longText.size()), 0, 100, &v));
    EXPECT_EQ(v, 77);
}

// Names that must be one number whole (the object store's numbered keys).
TEST(ParseInRange, WholeDecimalTakesDigitsAndNothingElse) {
    // Leading zeros are allowed up to ten digits in all, but blanks, signs and trailing text are
    // not.
    struct { const char* text; bool ok; uint32_t value; } cases[] = {
        {"0", true, 0},
        {"012", true, 12},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"00000000001", false, 0},  // more than ten digits
        {"", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"+1", false, 0},
        {"1a", false, 0},
    };
    for (auto& c : cases) {
        uint32_t v = 123;
        EXPECT_EQ(ParseWholeDecimalU32(c.text, uint32_t(std::strlen(c.text)), &v), c.ok) << c.text;
        // Here a failure must also leave the output as it was, at 123.
        EXPECT_EQ(v, c.ok ? c.value : 123u) << c.text;
    }
}

TEST(ParseInRange, DecimalOnlyForHttpNumbers) {
    // Leading blanks and text after the digits are accepted, but both signs are refused for
    // unsigned values.
    struct { const char* text; bool ok; uint32_t value; } cases[] = {
        {"012", true, 12},  // not octal
        {"00", true, 0},
        {"0x1F", true, 0},  // the digits end at the x
        {"  42\r\n", true, 42},
        {"\t7", true, 7},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"99999999999999999999999", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"", false, 0},
        {"abc", false, 0},
    };
    for (auto& c : cases) {
        uint32_t v = 123;
        EXPECT_EQ(ParseDecimalULongInRange(c.text, 0, 0xFFFFFFFFu, &v), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(v, c.value) << c.text; }
        uint32_t w = 123;
        EXPECT_EQ(ParseDecimalULongInRangeN(c.text, int(std::strlen(c.text)), 0, 0xFFFFFFFFu, &w), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(w, c.value) << c.text; }
    }
    int32_t s = 0;
    // The magnitude of INT32_MIN is one more than INT32_MAX, so the same digits pass with the
    // minus and fail without it.
    EXPECT_TRUE(ParseDecimalLongInRange("-2147483648", INT32_MIN, INT32_MAX, &s));
    EXPECT_EQ(s, INT32_MIN);
    EXPECT_FALSE(ParseDecimalLongInRange("2147483648", INT32_MIN, INT32_MAX, &s));
    EXPECT_TRUE(ParseDecimalLongInRange("-0x10", INT32_MIN, INT32_MAX, &s));  // "-0", then text
    EXPECT_EQ(s, 0);
    EXPECT_FALSE(ParseDecimalLongInRange("15", 0, 10, &s));
    // The N form reads no further than its range, which need not be terminated.
    const char unterminated[3] = {'1', '2', '3'};
    uint32_t v = 0;
    EXPECT_TRUE(ParseDecimalULongInRangeN(unterminated, 2, 0, 1000, &v));
    EXPECT_EQ(v, 12u);
    // An empty range is a failure, not zero, although digits follow in memory.
    EXPECT_FALSE(ParseDecimalULongInRangeN(unterminated, 0, 0, 1000, &v));
    EXPECT_TRUE(ParseDecimalLongInRangeN("-12", 3, -100, 100, &s));
    EXPECT_EQ(s, -12);
}

TEST(GetTimeOfDay, FillsSecondsAndWholeMilliseconds) {
    TimeOfDay t{};
    EXPECT_EQ(GetTimeOfDay(&t), 0);
    EXPECT_GT(t.seconds, 1600000000u);
    EXPECT_LT(t.microseconds, 1000000u);
    // The field counts microseconds but moves in steps of 1000, so it holds whole milliseconds
    // below one second.
    EXPECT_EQ(t.microseconds % 1000, 0u);
}

TEST(ScratchString, CopiesTheRangeWithANul) {
    const char text[] = "GET /index.html HTTP/1.1";
    // The 11 bytes from offset 4 are followed by a space, not a NUL, so the terminator has to come
    // from the copy.
    ScratchString s(text + 4, 11);
    ASSERT_NE(s.c_str(), nullptr);
    EXPECT_STREQ(s.c_str(), "/index.html");
    // A null pointer with length 0 gives an empty string, never a null c_str().
    ScratchString empty(nullptr, 0);
    EXPECT_STREQ(empty.c_str(), "");
}

// Each scratch string keeps its text however many are made after it and in whatever
// order they go; a shared growing buffer would move the first text under its reader.
TEST(ScratchString, LaterCopiesNeverMoveEarlierOnes) {
    std::string big(5000, 'b');
    auto* first = new ScratchString("first", 5);
    const char* firstText = first->c_str();
    std::vector<ScratchString*> more;
    for (int i = 0; i < 50; ++i) more.push_back(new ScratchString(big.data(), uint32_t(big.size())));
    // Compares the addresses, not the text: the first copy must not have moved after 50 further
    // ones of 5000 bytes each.
    EXPECT_EQ(first->c_str(), firstText);
    EXPECT_STREQ(firstText, "first");
    delete more[10];  // out of order
    // Keeps the clean-up loop from touching or deleting this one a second time.
    more[10] = nullptr;
    EXPECT_STREQ(more[11]->c_str(), big.c_str());
    delete first;
    for (auto* s : more) {
        if (s) { EXPECT_EQ(std::strlen(s->c_str()), big.size()); }
        delete s;
    }
}

TEST(Stopwatch, MeasuresForwardAndStops) {
    Stopwatch w;
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.GetElapsed(), 0.0);
    w.Start();
    EXPECT_TRUE(w.IsRunning());
    // Volatile keeps the compiler from dropping the loop, so some work lies between Start and
    // Update.
    volatile double sink = 0;
    for (int i = 0; i < 100000; ++i) sink = sink + i;
    // Brings the elapsed time up to date while the watch keeps running.
    w.Update();
    double first = w.GetElapsed();
    // Zero is allowed, as the loop may be shorter than a clock step.
    EXPECT_GE(first, 0.0);
    w.Stop();
    EXPECT_FALSE(w.IsRunning());
    // Stopping may add time since the last Update but must not lose any.
    EXPECT_GE(w.GetElapsed(), first);
    EXPECT_LT(w.GetElapsed(), 60.0);
}
