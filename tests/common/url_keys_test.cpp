/*
 * Checks the URL canonicalizer, the store keys built from URLs, and two helpers they can be tested
 * through directly: the growing key buffer and the percent decoder. Canon and Key wrap the C-style
 * calls, copy the result into a std::string, release the original and turn a null result into
 * "<null>", so that a refused URL compares like an ordinary value. Expected keys are assembled
 * with Hash from the path components instead of being written as literal numbers. The allocators
 * behind both calls are set up by a global environment before the first test runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/Buffer.h"
#include "common/core/StringFunctions.h"
#include "common/core/TransientMemory.h"
#include "common/url/UrlKeys.h"

namespace {

class TransientEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        TransientHeap::CreateInstance();
        TransientString::Initialize();
    }
};
// Registered during static initialization, so it is in place before the test runner starts;
// googletest takes ownership of the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TransientEnvironment);

std::string Canon(const std::string& url) {
    char* c = CanonicalizeURL(url.data(), int(url.size()));
    if (!c) return "<null>";
    std::string s = c;
    TransientHeap::GetInstance()->Free(c);
    return s;
}

// The length comes from the TransientString itself, not from a scan for a NUL, and the key goes
// back through TransientString::Free, whereas Canon returns its buffer to TransientHeap.
std::string Key(const std::string& url) {
    char* k = MakeStoreKey(url.data(), int(url.size()));
    if (!k) return "<null>";
    std::string s(k, size_t(TransientString::GetLength(k)));
    TransientString::Free(k);
    return s;
}

// HashString gives a signed value; the cast makes a hash of -1 read 4294967295, so no minus sign
// gets into an expected key.
std::string Hash(const char* s) { return std::to_string(uint32_t(HashString(s))); }

struct CanonCase {
    const char* url;
    const char* canonical;
};

class CanonicalizeTable : public ::testing::TestWithParam<CanonCase> {};

TEST_P(CanonicalizeTable, GivesItsNormalForm) { EXPECT_EQ(Canon(GetParam().url), GetParam().canonical); }

// Escapes show the finest rules: in "%41b%2fc%%d.txt" the %41 becomes "A", %2f stays escaped but
// in upper case, so it can't turn into a path separator, and "%%" shrinks to one "%". "/a/.."
// leaves an empty path and so gets the default page name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalizeTable,
    ::testing::Values(
        CanonCase{"http://Example.COM/a/./b/../c", "http__/example.com_80/a/c.html"},
        CanonCase{"http://example.com/dir/", "http__/example.com_80/dir/rq_default_page.html"},
        CanonCase{"http://example.com", "http__/example.com_80/rq_default_page.html"},
        CanonCase{"http://example.com:8080/x.gif", "http__/example.com_8080/x.gif"},
        CanonCase{"http://example.com:80/x.gif", "http__/example.com_80/x.gif"},
        CanonCase{"HTTPS://Host/x.htm", "https__/host_443/x.html"},
        CanonCase{"http://h/%41b%2fc%%d.txt", "http__/h_80/Ab%2Fc%d.txt"},
        CanonCase{"http://h/%u0041.png", "http__/h_80/A.png"},
        CanonCase{"http://h/a%00b.png", "http__/h_80/a%00b.png"},
        CanonCase{"http://h/%4", "http__/h_80/%4.html"},
        CanonCase{"http://h/.a/x", "http__/h_80/.a/x.html"},
        CanonCase{"http://h/a/..", "http__/h_80/rq_default_page.html"},
        CanonCase{"http://h/a/.", "http__/h_80/a/rq_default_page.html"},
        CanonCase{"http://h/../../x.js", "http__/h_80/x.js"},
        CanonCase{"http://h//a//b", "http__/h_80/a/b.html"},
        CanonCase{"http://h/name.", "http__/h_80/name..html"},
        CanonCase{"http://h/x.jpg?q=1#f", "http__/h_80/x.jpg"},
        CanonCase{"http://h/x.jpg;jsessionid=1", "http__/h_80/x.jpg"},
        CanonCase{"foo://H/x.dat", "foo__/h/x.dat"},
        CanonCase{"gopher://h/", "gopher__/h_70/rq_default_page.html"},
        // User information ends at the last '@' of the authority; the port follows the host.
        CanonCase{"http://u:p@h/x", "http__/h_80/x.html"},
        CanonCase{"http://u:p@h:81/x", "http__/h_81/x.html"},
        CanonCase{"http://a@b@Host/x", "http__/host_80/x.html"},
        CanonCase{"http://[::1]:81/x", "http__/[::1]_81/x.html"},
        CanonCase{"http:///x", "<null>"},
        CanonCase{"http://u@/x", "<null>"},
        CanonCase{"example.com/x", "<null>"},
        CanonCase{"://h/x", "<null>"},
        CanonCase{"__/://Exam/c", "<null>"},
        CanonCase{"svn+ssh://H/x.c", "svn+ssh__/h/x.c"}));

TEST(MakeStoreKey, HostExtensionAndComponentHashes) {
    // The hashes cover the canonical components, so the last one is taken over "c.html" with its
    // added extension, and the scheme does not appear in the key.
    EXPECT_EQ(Key("http://Example.COM/a/./b/../c"), "example.com_80/html/" + Hash("a") + "/" + Hash("c.html"));
    EXPECT_EQ(Key("http://h/"), "h_80/html/" + Hash("rq_default_page.html"));
    EXPECT_EQ(Key("http://h/img/x.GIF?w=1"), Key("http://h/img/x.GIF"));
    EXPECT_EQ(Key("http://h/img/x.GIF"), "h_80/GIF/" + Hash("img") + "/" + Hash("x.GIF"));
    EXPECT_EQ(Key("http://h:80/p.png"), Key("http://h/p.png"));
    EXPECT_EQ(Key("nohost"), "<null>");
}

TEST(CanonicalizeURL, RawNulMakesNoKey) {
    const std::string url("http://h/b\0.x", 14);
    EXPECT_EQ(Canon(url), "<null>");
    EXPECT_EQ(Canon("http://h/b%00.x"), "http__/h_80/b%00.x");
}

// The assertion guards the premise: for a non-negative hash the signed and unsigned forms print
// alike, and the comparison would prove nothing.
TEST(MakeStoreKey, HashesPrintUnsigned) {
    // "zzzzzzz" hashes above 2^31: printed as its unsigned value.
    ASSERT_LT(HashString("zzzzzzz.png"), 0);
    EXPECT_EQ(Key("http://h/zzzzzzz.png"), "h_80/png/" + std::to_string(uint32_t(HashString("zzzzzzz.png"))));
}

TEST(MakeStoreKey, LongUrlsGrowTheKeyBuffer) {
    std::string url = "http://h";
    for (int i = 0; i < 200; ++i) url += "/s";
    std::string key = Key(url);
    EXPECT_EQ(key.substr(0, 10), "h_80/html/");
    // One slash follows the host, one the extension, and 199 separate the 200 hashes: 201.
    EXPECT_EQ(std::count(key.begin(), key.end(), '/'), 201);
}

TEST(KeyPathBuffer, GrowsToTwiceTheNeededLength) {
    // A starting size of 2 is already too small for the first append of 3 bytes.
    KeyPathBuffer b(2);
    ASSERT_TRUE(b.Append("abc", 3));
    ASSERT_TRUE(b.Append("defgh", 5));
    char* s = b.ToString();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abcdefgh");
    TransientString::Free(s);
}

TEST(PercentDecodeSegment, EscapesOnlyInsideTheSegment) {
    char out[16];
    int n = 0;
    PercentDecodeSegment("a%4", 3, out, &n);
    EXPECT_EQ(std::string(out, size_t(n)), "a%4");
    PercentDecodeSegment("%u00", 4, out, &n);
    EXPECT_EQ(std::string(out, size_t(n)), "%u00");
    // Eight bytes go in and seven come out, 3 + 3 + 1; the length is taken from n.
    PercentDecodeSegment("%2f%2F%%", 8, out, &n);
    EXPECT_EQ(std::string(out, size_t(n)), "%2F%2F%");
}

}  // namespace
