// The start page as the log-in request carries it: the field separators escaped
// in lower-case hexadecimal, the text cut whole before the field's end.
#include <gtest/gtest.h>

#include <string>

#include "framework/HomePageUrl.h"

namespace {

TEST(HomePageUrl, SeparatorsBecomeLowerCaseHexAndNothingElseChanges) {
    const struct {
        const char* canonical;
        const char* sent;
    } kCases[] = {
        {"http://example.com/", "http://example.com/"},
        {"http://example.com/a|b", "http://example.com/a%7cb"},
        {"http://h/p?a=1&b=2;c", "http://h/p?a=1%26b=2%3bc"},
        {"http://h/<x>^y", "http://h/%3cx%3e%5ey"},
        // What the system already escaped stays as it is; blanks and quotes are not ours to change.
        {"http://h/a%7Cb%20c \"q\"", "http://h/a%7Cb%20c \"q\""},
        {"", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(EscapeHomePageUrl(c.canonical), c.sent) << c.canonical;
}

TEST(HomePageUrl, StopsBeforeTheFieldWouldOverflowAndNeverCutsAnEscape) {
    const size_t room = kHomePageFieldSize - kHomePageSpare;   // 1019
    const std::string plain(2000, 'a');
    EXPECT_EQ(EscapeHomePageUrl(plain), std::string(room, 'a'));
    EXPECT_EQ(EscapeHomePageUrl(std::string(room, 'a')), std::string(room, 'a'));
    // Two characters short of the end: an escape (three) no longer fits and the text ends
    // there; a plain one still fits.
    const std::string head(room - 2, 'a');
    EXPECT_EQ(EscapeHomePageUrl(head + "&b"), head);
    EXPECT_EQ(EscapeHomePageUrl(head + "b&"), head + "b");
    EXPECT_EQ(EscapeHomePageUrl(std::string(room - 3, 'a') + "&z"), std::string(room - 3, 'a') + "%26");
    // Escapes all the way: 339 of them fill 1017 characters, a 340th would pass.
    const std::string escapes(500, ';');
    std::string expected;
    for (int i = 0; i < 339; ++i) expected += "%3b";
    EXPECT_EQ(EscapeHomePageUrl(escapes), expected);
}

}  // namespace
