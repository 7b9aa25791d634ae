/*
 * Checks two ways to copy text into a fixed array: CopyTextIfFits takes all or nothing, while
 * CopyTextCut shortens the text and always ends it with a zero.
 */
#include "Shared/TextCopy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FitsCase {
    const char* text;
    bool copied;
};

TEST(TextCopy, CopiesOnlyWhatFitsWithItsTerminator) {
    // The field has 4 places: "abc" and its zero fill it exactly, "abcd" would need 5.
    const FitsCase cases[] = {
        {"", true}, {"abc", true}, {"abcd", false}, {"abcdefgh", false}, {nullptr, false},
    };
    for (const FitsCase& c : cases) {
        char field[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(CopyTextIfFits(field, c.text), c.copied) << (c.text ? c.text : "(null)");
        if (c.copied) {
            EXPECT_EQ(std::string(field), c.text);
        } else {
            EXPECT_EQ(std::string(field, 4), "xxxx") << "a refused copy leaves the field alone";
        }
    }
}

TEST(TextCopy, FitsZeroFillsTheRest) {
    char field[6] = {'1', '2', '3', '4', '5', '6'};
    ASSERT_TRUE(CopyTextIfFits(field, "ab"));
    // The length 6 is given because the text would otherwise end at the first zero.
    EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0\0", 6));
}

TEST(TextCopy, CutKeepsWhatFitsAndTerminates) {
    const struct {
        const char* text;
        const char* kept;
    } cases[] = {{"abc", "abc"}, {"abcd", "abc"}, {"abcdefgh", "abc"}, {"", ""}, {nullptr, ""}};
    for (const auto& c : cases) {
        // Filled with marks, so a missing terminator would show.
        char field[4] = {'x', 'x', 'x', 'x'};
        CopyTextCut(field, c.text);
        EXPECT_EQ(std::string(field), c.kept);
    }
}

}  // namespace
