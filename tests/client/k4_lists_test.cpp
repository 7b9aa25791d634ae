/*
 * Checks the K4Utils helpers that split, parse, join and trim lists, hosts and numbers kept as
 * plain text. Larger groups of inputs run through a table of text and expected result. Several
 * helpers fill a container or string of the caller, and the tests put something in it first to
 * show what happens to old contents: ParseServerList replaces them, while JoinList and
 * StripUrlScheme append.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "client/utils/K4Lists.h"

using namespace K4Utils;

namespace {

// Empty pieces at the start, middle or end vanish, and the set sorts and merges the rest, so
// "b;a;b" gives a and b. A null text adds nothing and leaves the set as it was.
TEST(K4Lists, SplitListIntoSetKeepsEveryNonEmptyPiece) {
    const struct {
        const char* text;
        std::set<std::string> pieces;
    } cases[] = {
        {"a;;bc;d", {"a", "bc", "d"}},
        {"x", {"x"}},
        {";a;", {"a"}},
        {"b;a;b", {"a", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> out;
        SplitListIntoSet(c.text, out, ';');
        EXPECT_EQ(out, c.pieces) << c.text;
    }
    std::set<std::string> untouched = {"kept"};
    SplitListIntoSet(nullptr, untouched, ';');
    EXPECT_EQ(untouched, std::set<std::string>{"kept"});
}

// A repeat means the same port and the same host whatever its case: A.EXAMPLE:80 is dropped after
// a.example:80, but port 81 makes a new entry. A piece needs a host and a port of digits alone
// from 1 to 65535, so in the long case h:65535 is the sole survivor. The written order stays, with
// zz before aa.
TEST(K4Lists, ServerListKeepsItsOrderAndDropsRepeatsAndBadPieces) {
    const struct {
        const char* text;
        std::vector<ProxyAddress> servers;
    } cases[] = {
        {"sx.example:8080", {{"sx.example", 8080}}},
        {"zz.example:80;aa.example:81", {{"zz.example", 80}, {"aa.example", 81}}},
        {"a.example:80;A.EXAMPLE:80;a.example:81", {{"a.example", 80}, {"a.example", 81}}},
        {"nocolon;h:0;h:65536;h:12x;:80;h:;h: 1;h:-1;h:65535", {{"h", 65535}}},
        {"10.0.0.1:1;;10.0.0.2:2", {{"10.0.0.1", 1}, {"10.0.0.2", 2}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The old entry must be gone afterwards, even when the text is empty or has no usable
        // piece.
        std::vector<ProxyAddress> out = {{"stale", 1}};
        ParseServerList(c.text, out);
        EXPECT_EQ(out, c.servers) << c.text;
    }
    std::vector<ProxyAddress> out = {{"stale", 1}};
    ParseServerList(nullptr, out);
    EXPECT_TRUE(out.empty());
}

TEST(K4Lists, JoinListPutsTheSeparatorBeforeEveryEntryOnceTheTextIsNotEmpty) {
    std::string out;
    JoinList(out, {"a", "b", "c"}, ";");
    EXPECT_EQ(out, "a;b;c");
    out = "x";
    JoinList(out, {"a"}, ";");
    EXPECT_EQ(out, "x;a");
    out = "x";
    JoinList(out, {}, ";");
    EXPECT_EQ(out, "x");
}

TEST(K4Lists, SmallListJobs) {
    std::vector<std::string> sites = {"example.test", "a.b"};
    PrefixWildcards(sites);
    EXPECT_EQ(sites, (std::vector<std::string>{"*.example.test", "*.a.b"}));

    // The set is sorted, so "123" comes first and is removed because it is all digits. In the next
    // set the first entry is "a1", which has a letter and stays.
    std::set<std::string> numbered = {"123", "site"};
    RemoveLeadingNumericEntry(numbered);
    EXPECT_EQ(numbered, std::set<std::string>{"site"});
    std::set<std::string> named = {"a1", "b"};
    RemoveLeadingNumericEntry(named);
    EXPECT_EQ(named.size(), 2u);

    // The keys are positions, not the names left of the sign. Pieces that are empty or lack the
    // sign take no position, so in the second text x gets 0 and y gets 1; a value that is no
    // number counts as 0.0.
    std::map<int, double> ratios;
    ParseIndexedValues("html=3.4;jpeg=2.5", ";", ratios, '=');
    EXPECT_EQ(ratios, (std::map<int, double>{{0, 3.4}, {1, 2.5}}));
    ratios.clear();
    ParseIndexedValues("nopair;x=1e1;;y=junk", ";", ratios, '=');
    EXPECT_EQ(ratios, (std::map<int, double>{{0, 10.0}, {1, 0.0}}));
}

TEST(K4Lists, HostAndUrlPieces) {
    // A match must fall on a label boundary and ignores case: badexample.com ends in the right
    // letters but has no dot before them.
    const struct {
        const char* domain;
        const char* host;
        bool in;
    } domains[] = {
        {"example.com", "example.com", true},   {"example.com", "www.EXAMPLE.com", true},
        {"example.com", "badexample.com", false}, {"example.com", "com", false},
        {"Example.Com", "a.b.example.com", true},
    };
    for (const auto& d : domains) EXPECT_EQ(IsHostInDomain(d.domain, d.host), d.in) << d.host;

    const struct {
        const char* host;
        const char* domain;
    } owners[] = {
        {"example.com", "example.com"},        // two labels: unchanged
        {"www.example.org", "example.org"},    // the ending rule
        {"a.b.example.net", "example.net"},
        {"www.example.de", "example.de"},      // the "www." rule
        {"WWW.example.de", "WWW.example.de"},  // case counts
        {"mail.example.de", "mail.example.de"},
        {"a.io", "a.io"},
    };
    for (const auto& o : owners) EXPECT_EQ(DomainOfHost(o.host), o.domain) << o.host;

    // Text up to and including "//" goes only where a scheme stands before it; single slashes and
    // the bare "a//" stay. The ">" shows that the result is appended.
    const struct {
        const char* text;
        const char* stripped;
    } urls[] = {
        {"http://sx.example:80/path", "sx.example:80/path"},
        {"sx.example", "sx.example"},
        {"a/", "a/"},
        {"a/b", "a/b"},
        {"a//", "a//"},
    };
    for (const auto& u : urls) {
        std::string out = ">";
        StripUrlScheme(out, u.text);
        EXPECT_EQ(out, std::string(">") + u.stripped) << u.text;
    }
}

TEST(K4Lists, DigitsTrimsAndNumbers) {
    // Null and empty text pass because no character breaks the rule, so a caller that needs a
    // number must check for emptiness separately.
    EXPECT_TRUE(IsAllDigits(nullptr));
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_TRUE(IsAllDigits("0123"));
    EXPECT_FALSE(IsAllDigits("12a"));
    EXPECT_FALSE(IsAllDigits("-1"));

    std::string text = "  a b  ";
    EXPECT_TRUE(TrimLeft(text));
    EXPECT_EQ(text, "a b  ");
    EXPECT_TRUE(TrimRight(text));
    EXPECT_EQ(text, "a b");
    std::string blanks = "   ";
    EXPECT_TRUE(TrimRight(blanks));
    EXPECT_EQ(blanks, "");
    // The text is already empty here, so there is nothing to trim and the result is false.
    EXPECT_FALSE(TrimLeft(blanks));

    std::string out;
    // The largest 32-bit value; formatting it as signed would give -1.
    FormatUnsigned(out, 4294967295u);
    EXPECT_EQ(out, "4294967295");
    const unsigned char loopback[4] = {127, 0, 0, 1};
    uint32_t networkOrder;
    // Copying the four bytes as they lie gives an address in network order whatever the byte order
    // of the machine.
    std::memcpy(&networkOrder, loopback, 4);
    FormatIPv4(out, networkOrder);
    EXPECT_EQ(out, "127.0.0.1");
    // Each argument holds two 16-bit parts, high half first: 0x0006 and 0x0001 give 6.1, then
    // 0x1DB1 is 7601 and 0x0002 is 2.
    EXPECT_EQ(FormatVersionQuad(0x00060001, 0x1DB10002), "6.1.7601.2");
    EXPECT_STREQ(GetBuildId(), "20120628A");
}

}  // namespace
