// Property names: which the store takes, and the user id's part of per-user names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/PropertyNames.h"

namespace {

// Runs tables of good and bad names through IsPropertyName and of user ids through
// PerUserPropertyName, UserPropertySuffix and StoredPropertyName. The tests hold these functions
// together: a per-user name must itself be an accepted property name, and a stored name with a raw
// id must map to the name built for that user today.
TEST(PropertyNames, OnlyLettersDigitsAndUnderscore) {
    const struct {
        const char* name;
        bool taken;
    } kCases[] = {
        {"authtoken", true}, {"k4_transaction_delay_in_sec", true}, {"errorcode12", true}, {"_", true},
        {"", false},         {"a b", false},   {"a<b", false},   {"a>b", false},  {"a.b", false},
        {"a-b", false},      {"a\tb", false},  {"a\nb", false},  {"caf\xe9", false}, {"a=b", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(IsPropertyName(c.name), c.taken) << c.name;
    EXPECT_FALSE(IsPropertyName(nullptr));
    // 255 characters is the longest name taken; 256 is refused.
    EXPECT_TRUE(IsPropertyName(std::string(255, 'a').c_str()));
    EXPECT_FALSE(IsPropertyName(std::string(256, 'a').c_str()));
}

// A byte other than a letter, digit or underscore becomes an underscore and two lower-case hex
// digits: the blank in "a b" is 0x20, giving "a_20b".
TEST(PropertyNames, PlainIdsStayAsStoredBeforeOthersAreEscaped) {
    const struct {
        // A std::string because the last case holds a zero byte, which a C string would end at.
        std::string user;
        const char* name;
    } kCases[] = {
        {"alice", "authtoken_alice"},          // stores of plain ids still read
        {"Joe42", "authtoken_Joe42"},
        {"", "authtoken_"},
        {"a b", "authtoken_a_20b"},
        {"x><usrpwd>p</usrpwd><y", "authtoken_x_3e_3cusrpwd_3ep_3c_2fusrpwd_3e_3cy"},
        {"john.doe@isp", "authtoken_john_2edoe_40isp"},
        {"a_b", "authtoken_a_b"},              // as stored before
        {std::string("\xff\x01\0", 3), "authtoken__ff_01_00"},
    };
    for (const auto& c : kCases) {
        std::string name = PerUserPropertyName("authtoken", c.user);
        EXPECT_EQ(name, c.name) << c.user;
        EXPECT_TRUE(IsPropertyName(name.c_str())) << name;
        // "authtoken" has 9 characters, so the suffix includes the joining underscore.
        EXPECT_EQ(UserPropertySuffix(c.user), name.substr(9));
    }
}

TEST(PropertyNames, NamesEarlierVersionsWroteWithTheIdAsItStoodReadAsTheUsersNames) {
    const char* const kUsers[] = {"alice", "a_b", "john.doe@isp", "a b", "x><y", "caf\xe9"};
    for (const char* user : kUsers)
        EXPECT_EQ(StoredPropertyName(std::string("authtoken_") + user), PerUserPropertyName("authtoken", user)) << user;
    EXPECT_EQ(StoredPropertyName("k4_transaction_delay_in_sec"), "k4_transaction_delay_in_sec");
    EXPECT_TRUE(StoredPropertyName("").empty());
}

}  // namespace
