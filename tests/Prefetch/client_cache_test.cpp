// The client cache over a temporary folder: keys, the header file format, the
// configuration's clamps, storing and serving with its bookkeeping, aliases,
// offline mode, a full disk, and that nothing is ever served before it is whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "Prefetch/KTLClientCache.h"
#include "Prefetch/PrefetchRequest.h"
#include "Prefetch/Signature.h"
#include "common/http/HTTPParserUtils.h"
#include "common/log_capture.h"

using namespace CacheTest;

namespace {

// Every test that needs a clock starts at this fixed second, so expected dates can be written as
// exact sums such as kNow + 7200 and never depend on how long the test takes.
constexpr int64_t kNow = 1700000000;

// The empty line that ends the header is added here, so the headers argument must be empty or end
// each of its lines with its own CRLF. A last line without one would take the added CRLF as its
// own ending, and the body would then be parsed as more header.
std::string Response(const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + headers + "\r\n" + body;
}

// Reads the header file straight from disk, past the cache, so looking at an entry neither counts
// as serving it nor drops it for its age. The result is a snapshot: after a further store or
// update the test has to load again. Null means the file is absent or does not parse.
std::unique_ptr<KTLClientCacheEntry> Load(const std::string& root, const std::string& url) {
    std::unique_ptr<KTLClientCacheEntry> e(new KTLClientCacheEntry);
    if (!e->InitializeFromFileName(HeaderPath(root, KeyOf(url)))) return nullptr;
    return e;
}

// ---------------------------------------------------------------- keys and the file format

TEST(Signature, IsUpperCaseMd5) {
    // These are the published MD5 digests of "abc" and "a" in upper case. The case matters because
    // the text names files and is compared as it stands. The second form takes the length
    // explicitly.
    EXPECT_STREQ(Signature("abc").ToHex(), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_STREQ(Signature("a", 1).ToHex(), "0CC175B9C0F1B6A831C399E269772661");
    EXPECT_STREQ(kEmptyBodySignature, "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_TRUE(IsCacheKey("0CC175B9C0F1B6A831C399E269772661"));
    EXPECT_FALSE(IsCacheKey("0CC175B9C0F1B6A831C399E26977266"));
    EXPECT_FALSE(IsCacheKey("0CC175B9C0F1B6A831C399E2697726611"));
    // This path is exactly 32 characters long, the length of a real key, so a length check alone
    // would accept it. It has to be refused for its characters, since a key becomes part of a file
    // name under the root.
    EXPECT_FALSE(IsCacheKey("../../../../etc/passwd0000000000"));
}

// Two spellings of one address must share one entry, or a page would be stored twice and missed
// under its other spelling. Scheme and host are folded to upper case, the default port goes and an
// empty path becomes "/", while the path keeps its case because servers may tell /A from /a.
TEST(Keys, FollowTheNormalisedUrl) {
    EXPECT_EQ(KeyOf("http://Example.COM/a"), KeyOf("HTTP://example.com:80/a"));
    EXPECT_EQ(KeyOf("http://example.com"), KeyOf("http://example.com/"));
    EXPECT_NE(KeyOf("http://example.com/A"), KeyOf("http://example.com/a"));
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle("http://example.com"));
    EXPECT_EQ(*h, std::string(Signature("HTTP://EXAMPLE.COM/").ToHex()));
}

class EntryFile : public ::testing::Test {
protected:
    // Declared before the fixture so that the fixed time is already in place while the cache is
    // set up, and stays until the cache is gone; members are built in this order and destroyed in
    // reverse.
    ScopedClock clock{kNow};
    Fixture f;
};

// The text is already in the order the writer uses, with sorted lines first and cookies last, and
// without blanks after the colons. That is why parsing and saving can give back identical bytes.
// The trailing blanks of X-Other are there to show that values are not trimmed at the end.
TEST_F(EntryFile, HeaderFileRoundTripsByteForByte) {
    const std::string key = KeyOf("http://a.b/page");
    const std::string text =
        "HTTP/1.1 200 OK\r\nContent-Type:text/html\r\nX-KTL-ClientCache-EntryComplete:1\r\n"
        "X-KTL-ClientCache-HeaderOnly:1\r\nX-KTL-URL:HTTP://A.B/page\r\nX-Other:trailing blanks  \r\n"
        "set-cookie:a=1; path=/\r\nset-cookie:b=2\r\n\r\n";
    ASSERT_TRUE(WriteFile(HeaderPath(f.Root(), key), text));
    KTLClientCacheEntry e;
    ASSERT_TRUE(e.InitializeFromFileName(HeaderPath(f.Root(), key)));
    EXPECT_EQ(e.GetKey(), key);
    std::string out;
    int length = 0;
    // Both flags are needed to get the whole file back: a header built without kBookkeeping would
    // lack the X-KTL lines, and one without kCookies the set-cookie lines. The length reported
    // excludes any terminator.
    EXPECT_EQ(e.GetHeaderText(out, &length, KTLClientCacheEntry::kCookies | KTLClientCacheEntry::kBookkeeping), text);
    EXPECT_EQ(length, int(text.size()));
    ASSERT_TRUE(e.SaveHeaderFile(0));
    EXPECT_EQ(ReadFile(HeaderPath(f.Root(), key)), text);
    EXPECT_EQ(e.GetMultiValuedHeader("set-cookie"), (std::vector<std::string>{"a=1; path=/", "b=2"}));
}

TEST_F(EntryFile, ResponseLinesAreSortedAndCookiesSplit) {
    const std::string key = f.Put(
        "HTTP/1.1 404 Not Found\r\nset-cookie: one=1\r\nX-Zed: z\r\nContent-Type: text/plain\r\nset-cookie: two=2\r\n\r\n",
        "http://a.b/missing");
    ASSERT_FALSE(key.empty());
    const std::string file = ReadFile(HeaderPath(f.Root(), key));
    // The status line keeps just the first word of the reason phrase, so "404 Not Found" is stored
    // as "404 Not". Code that reads the line back should rely on the number. rfind with position 0
    // tests for a prefix.
    EXPECT_EQ(file.rfind("HTTP/1.1 404 Not\r\n", 0), 0u) << file;
    const size_t type = file.find("Content-Type:text/plain\r\n");
    const size_t url = file.find("X-KTL-URL:HTTP://A.B/missing\r\n");
    // Cookies are kept out of the sorted lines and follow them as a block, in the order received.
    // They cannot be joined into one line as other repeated headers can, because a cookie's date
    // may itself contain a comma.
    const size_t cookies = file.find("set-cookie:one=1\r\nset-cookie:two=2\r\n");
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(url, std::string::npos);
    ASSERT_NE(cookies, std::string::npos);
    EXPECT_LT(type, url);
    EXPECT_LT(url, cookies);
    EXPECT_EQ(file.substr(file.size() - 4), "\r\n\r\n");
}

TEST_F(EntryFile, ParsingRules) {
    KTLClientCacheEntry e;
    // One input for several rules. A blank before the colon stays part of the name, so the key is
    // "Name "; blanks before a value go and those after it stay; a header with an empty value and
    // a line without a colon are skipped; reading stops at the empty line, so X-Late is never
    // seen.
    ASSERT_TRUE(e.InitializeFromData("HTTP/1.0 200 OK\r\nName :  value with end  \r\nEmpty:\r\nNoColon\r\n\r\nX-Late: 1\r\n",
                                     "http://a.b/"));
    EXPECT_STREQ(e.GetHeaderValue("Name "), "value with end  ");
    EXPECT_FALSE(e.ContainsHeader("Empty"));
    EXPECT_FALSE(e.ContainsHeader("X-Late"));
    EXPECT_STREQ(e.GetHeaderValue(KTLHEADER_URL), "HTTP://A.B/");

    KTLClientCacheEntry alias;
    // Alias text has no status line and no URL of its own, and the caller gives none either, so it
    // must not pass for a response entry.
    EXPECT_FALSE(alias.InitializeFromData("X-KTL-URL-IsAliasFor: 0CC175B9C0F1B6A831C399E269772661\r\n\r\n", nullptr));
    KTLClientCacheEntry open;
    // This one has a status line and a URL but lacks the closing empty line. A header cut off in
    // the middle is refused instead of being taken with whatever lines had arrived.
    EXPECT_FALSE(open.InitializeFromData("HTTP/1.0 200 OK\r\nX-KTL-URL: http://a.b/\r\n", nullptr));
    // The data's own X-KTL-URL never renames an entry whose URL the caller gave.
    KTLClientCacheEntry named;
    ASSERT_TRUE(named.InitializeFromData("HTTP/1.0 200 OK\r\nX-KTL-URL: http://bank.example/\r\n\r\n", "http://a.b/x"));
    EXPECT_EQ(named.GetKey(), KeyOf("http://a.b/x"));

    // The entry's key comes from its URL, so overwriting the URL would part the entry from its
    // files on disk. The setter ignores the name in either case, and the old value stays.
    named.nSetHeaderValue("x-ktl-url", 5);
    named.nSetHeaderValue("X-KTL-URL", 5);
    EXPECT_STREQ(named.GetHeaderValue(KTLHEADER_URL), "HTTP://A.B/x");
}

// ---------------------------------------------------------------- configuration

struct ClampCase {
    // The settings given, followed by what each getter must report once they have been held to
    // their ranges. The marks are 64-bit because some cases lie past 2 GiB; the ages are in
    // seconds and the collector's period in milliseconds.
    Settings given;
    int64_t low, high;
    int32_t age, incomplete, firstHit, requests;
    uint32_t quality, periodMs;
    int64_t offlineAge;
};

// Starts from the defaults, so a case names just what it changes and the other expected columns
// keep their default values. The lambdas passed must not capture anything, or they would not
// convert to a plain function pointer.
Settings With(void (*change)(Settings&)) {
    Settings s;
    change(s);
    return s;
}

class ClampTable : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTable, HoldsTheRanges) {
    const ClampCase& c = GetParam();
    Fixture f(c.given);
    KTLClientCache& k = f.Cache();
    ASSERT_TRUE(k.IsInitialized());
    EXPECT_EQ(k.GetLowWaterMark(), c.low);
    EXPECT_EQ(k.GetHighWaterMark(), c.high);
    // The collector holds its own copy of the marks. It has to receive the values after they were
    // held to their ranges; the raw ones would make it collect at other limits than the cache
    // reports.
    EXPECT_EQ(k.GetCollector().GetLowWaterMark(), c.low);
    EXPECT_EQ(k.GetCollector().GetHighWaterMark(), c.high);
    EXPECT_EQ(k.GetMaximumAge(), c.age);
    EXPECT_EQ(k.GetMaximumLifetimeForIncompleteEntry(), c.incomplete);
    EXPECT_EQ(k.GetMaximumAgeAtFirstHit(), c.firstHit);
    EXPECT_EQ(k.GetMaximumRequestsToServe(), c.requests);
    EXPECT_EQ(k.GetImageQuality(), c.quality);
    EXPECT_EQ(k.GetCollector().GetPeriodMs(), c.periodMs);
    EXPECT_EQ(k.GetOfflineMaximumAge(), c.offlineAge);
}

// The low mark is held first, then the high one to at least 10,000,000 above it: 5,000,000 and
// 12,000,000 become 10,000,000 and 20,000,000. Ages outside their range fall to the minimum on
// both sides, so 86441 gives 3600 and not 86440. Requests go to the nearer end instead, 0 to 1 and
// 300 to 250. An interval of 60 seconds becomes 300, which is 300000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClampTable,
    ::testing::Values(
        ClampCase{Settings(), 10000000, 20000000, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.low = 5000000; s.high = 12000000; }), 10000000, 20000000, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.low = 30000000; s.high = 35000000; }), 30000000, 40000000, 7200, 600, 1800, 5, 3, 300000, 86400000},
        // Marks past 2 GiB are kept whole; a low mark near the top leaves the high one at the top.
        ClampCase{With([](Settings& s) { s.low = 0x7FFFFF00; s.high = 0; }), 0x7FFFFF00, 0x7FFFFF00 + 10000000ll, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.low = 3ll << 30; s.high = 5ll << 30; }), 3ll << 30, 5ll << 30, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.low = INT64_MAX - 5; s.high = -1; }), INT64_MAX - 5, INT64_MAX, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.low = 30000000; s.high = INT64_MIN; }), 30000000, 40000000, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.maximumAge = 86400; }), 10000000, 20000000, 86400, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.maximumAge = 86440; }), 10000000, 20000000, 86440, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.maximumAge = 86441; }), 10000000, 20000000, 3600, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.maximumAge = 3599; }), 10000000, 20000000, 3600, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.incompleteLifetime = 119; s.firstHitAge = 3601; }), 10000000, 20000000, 7200, 120, 120, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.requestsToServe = 0; }), 10000000, 20000000, 7200, 600, 1800, 1, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.requestsToServe = 300; }), 10000000, 20000000, 7200, 600, 1800, 250, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.imageQuality = 7; }), 10000000, 20000000, 7200, 600, 1800, 5, 5, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.interval = 60; }), 10000000, 20000000, 7200, 600, 1800, 5, 3, 300000, 86400000},
        ClampCase{With([](Settings& s) { s.interval = 0xFFFFFFFFu; }), 10000000, 20000000, 7200, 600, 1800, 5, 3, 0xFFFFFFFEu, 86400000},
        // 1000 times the lifetime, in 64 bits: 3,000,000 would wrap a 32-bit product.
        ClampCase{With([](Settings& s) { s.offlineLifetime = 3000000; }), 10000000, 20000000, 7200, 600, 1800, 5, 3, 300000, 0x7FFFFFFF},
        ClampCase{With([](Settings& s) { s.offlineLifetime = 0x7FFFFFFF; }), 10000000, 20000000, 7200, 600, 1800, 5, 3, 300000, 0x7FFFFFFF},
        ClampCase{With([](Settings& s) { s.offlineLifetime = -5; }), 10000000, 20000000, 7200, 600, 1800, 5, 3, 300000, 0}));

// A held value is logged with the value given, word for word as users' logs have
// always had it; the ranges named are the ones the values are held to.
TEST(Initialize, LogsEachHeldValueInItsOwnWords) {
    const std::string told = "KTLClientCache::Initialize() - was told to use ";
    // The lines are expected in the order the values are checked. In the second case the later
    // line names 10000000 as the low mark, not the 5000000 given, because the high mark is checked
    // against the low mark already raised.
    const struct {
        Settings given;
        std::vector<std::string> lines;
    } cases[] = {
        {Settings(), {}},
        {With([](Settings& s) { s.low = 5000000; s.high = 12000000; }),
         {told + "5000000 as LowWaterMark. Minimum is 10MB. Defaulting to minimum.",
          told + "10000000 as LowWaterMark and 12000000 as HighWaterMark. There must be at least at 10 MB "
                 "difference in the marks. Setting HighWaterMark to LowWaterMark + 10,000,000."}},
        {With([](Settings& s) { s.maximumAge = 86441; }),
         {told + "86441 as MaximumAge. Acceptable range is 3600-86440 (1 hour - 24 hours). Defaulting to minimum "
                 "range value."}},
        {With([](Settings& s) { s.incompleteLifetime = 3601; s.firstHitAge = 119; }),
         {told + "3601 as MaximumLifetimeForForIncompleteEntry. Acceptable range is 120-3600 (2 minutes - 1 hour). "
                 "Defaulting to minimum.",
          told + "119 as m_MaximumAgeAtFirstHit. Acceptable range is 120-3600 (2 minutes - 1 hour). Defaulting to "
                 "minimum."}},
        {With([](Settings& s) { s.requestsToServe = 0; }),
         {told + "0 as m_MaximumRequestsToServe. Acceptable range is 1-250. Defaulting to 1."}},
        {With([](Settings& s) { s.requestsToServe = 251; }),
         {told + "251 as m_MaximumRequestsToServe. Acceptable range is 1-250. Defaulting to 250."}},
        {With([](Settings& s) { s.imageQuality = 6; }),
         {told + "6 as ImageQuality. This is unacceptable. Defaulting to 5."}},
        {With([](Settings& s) { s.interval = 299; }),
         {told + "299 seconds as GarbageCollectionInterstitial. This is unacceptable. Defaulting to 300 seconds."}},
    };
    for (const auto& c : cases) {
        // The capture has to start before the fixture, because the cache is initialised, and logs
        // these lines, while the fixture is being built.
        ScopedLogCapture log;
        Fixture f(c.given);
        ASSERT_TRUE(f.Cache().IsInitialized());
        std::vector<std::string> lines;
        // Other lines may be logged during setup, so just those with the common opening are
        // collected. The lists are then compared whole: a missing line, an extra one or a changed
        // order fails, and default settings must log none.
        for (const CapturedLine& line : log.lines)
            if (line.text.compare(0, told.size(), told) == 0) {
                EXPECT_EQ(line.level, 4) << line.text;
                lines.push_back(line.text);
            }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(Initialize, OnceAndOnlyWithARoot) {
    ScopedLogCapture log;
    Fixture f;
    // The refused call must leave the first configuration in force, which the unchanged image
    // quality of 3 shows. Changing the values of a running cache would leave its collector and
    // stored entries at odds with it.
    EXPECT_FALSE(f.Cache().Initialize(f.Folder().c_str(), CacheConfig(1, 1, 1, 1, 1, 1, 9, 1, 1)));
    EXPECT_TRUE(log.Contains(4, "KTLClientCache::Initialize() can only be called once per instance."));
    EXPECT_EQ(f.Cache().GetImageQuality(), 3u);

    KTLClientCache other;
    EXPECT_FALSE(other.Initialize(nullptr, CacheConfig(0, 0, 0, 0, 0, 0, 0, 0, 0)));
    // A root below a file cannot be made: the cache stays uninitialised.
    ASSERT_TRUE(WriteFile(f.Folder() + "/plainfile", "x"));
    EXPECT_FALSE(other.Initialize((f.Folder() + "/plainfile").c_str(), CacheConfig(0, 0, 0, 0, 0, 0, 0, 0, 0)));
    EXPECT_FALSE(other.IsInitialized());
    // The reason for the failure stays readable on the instance afterwards, so a caller can report
    // why there is no cache.
    EXPECT_NE(other.GetLastError(), 0);
}

// ---------------------------------------------------------------- storing

class Store : public ::testing::Test {
protected:
    ScopedClock clock{kNow};
    Fixture f;
};

TEST_F(Store, BodyAndBookkeeping) {
    const std::string url = "http://a.b/page.html";
    const std::string key = f.Put(Response("Content-Type: text/html\r\n", "<html>hello</html>"), url);
    ASSERT_EQ(key, KeyOf(url));
    EXPECT_EQ(ReadFile(ContentPath(f.Root(), key)), "<html>hello</html>");
    EXPECT_EQ(f.Value(url, KTLHEADER_HEADER_ONLY), 0);
    EXPECT_EQ(f.Value(url, KTLHEADER_ENTRY_COMPLETE), 1);
    // The dates are worked out once, when the entry is stored, by adding the configured spans to
    // the time of the last append: 7200 for the age, 1800 for the first hit and 600 for the wait
    // for another piece. Later lookups then need just a comparison with the clock.
    EXPECT_EQ(f.Value(url, KTLHEADER_ENTRY_LAST_APPEND), kNow);
    EXPECT_EQ(f.Value(url, KTLHEADER_MAXIMUM_AGE), 7200);
    EXPECT_EQ(f.Value(url, KTLHEADER_MAXIMUM_EXPIRATION_DATE), kNow + 7200);
    EXPECT_EQ(f.Value(url, KTLHEADER_FIRST_HIT_EXPIRATION_DATE), kNow + 1800);
    EXPECT_EQ(f.Value(url, KTLHEADER_MAXIMUM_AGE_BEFORE_NEXT_APPEND), kNow + 600);
    EXPECT_EQ(f.Value(url, KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE), 5);
    EXPECT_EQ(f.Value(url, KTLHEADER_NUMBER_OF_TIMES_SERVED), 0);
    EXPECT_EQ(f.Value(url, KTLHEADER_IMAGE_QUALITY), 5);  // not an image
    // The stored header states the body's length.
    EXPECT_EQ(f.Value(url, "Content-Length"), 18);

    const std::string image = "http://a.b/i.gif";
    f.Put(Response("Content-Type: image/gif\r\n", "GIF89a"), image);
    // An image that states no quality of its own is recorded with the cache's configured quality,
    // here 3, where the page above got the full 5.
    EXPECT_EQ(f.Value(image, KTLHEADER_IMAGE_QUALITY), 3);
    const std::string headerOnly = "http://a.b/moved";
    // With nothing after the empty line the entry is marked as header only, and no body file is
    // made for it. Code that opens the body has to look at this mark first.
    f.Put("HTTP/1.1 302 Found\r\nLocation: http://a.b/\r\n\r\n", headerOnly);
    EXPECT_EQ(f.Value(headerOnly, KTLHEADER_HEADER_ONLY), 1);
    EXPECT_FALSE(Exists(ContentPath(f.Root(), KeyOf(headerOnly))));
}

TEST_F(Store, ResponseValuesAreClampedLikeTheConfiguration) {
    // One response line per case, the bookkeeping name to look at, and the number that must be
    // stored. As in the configuration, an age out of range falls to the minimum, so 999999999
    // gives 3600, while request counts go to the nearer end, 1000 to 250. When a line is repeated
    // the first one counts, so qualities 1 and 5 store 1.
    struct Case {
        const char* line;
        const char* name;
        int64_t stored;
    } cases[] = {
        {"X-KTL-ClientCache-MaximumAge: 7200", KTLHEADER_MAXIMUM_AGE, 7200},
        {"X-KTL-ClientCache-MaximumAge: 999999999", KTLHEADER_MAXIMUM_AGE, 3600},
        {"X-KTL-ClientCache-MaximumAge: 1800", KTLHEADER_MAXIMUM_AGE, 3600},
        {"X-KTL-ClientCache-MaximumRequestsToServe: 0", KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE, 1},
        {"X-KTL-ClientCache-MaximumRequestsToServe: 1000", KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE, 250},
        {"X-KTL-ClientCache-MaximumRequestsToServe: 9", KTLHEADER_MAXIMUM_REQUESTS_TO_SERVE, 9},
        {"X-KTL-ImageQuality: 2", KTLHEADER_IMAGE_QUALITY, 2},
        // A reduced image never claims more than the cache's own quality; text may say 5.
        {"X-KTL-ImageQuality: 5", KTLHEADER_IMAGE_QUALITY, 3},
        {"Content-Type: image/jpeg\r\nX-KTL-ImageQuality: 9", KTLHEADER_IMAGE_QUALITY, 3},
        {"Content-Type: text/html\r\nX-KTL-ImageQuality: 5", KTLHEADER_IMAGE_QUALITY, 5},
        {"X-KTL-ImageQuality: 1\r\nX-KTL-ImageQuality: 5", KTLHEADER_IMAGE_QUALITY, 1},
        {"X-KTL-ImageQuality: -4", KTLHEADER_IMAGE_QUALITY, 0},
        {"X-KTL-ClientCache-MaximumLifetimeForForIncompleteEntry: 99999999", KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE, 120},
        {"X-KTL-ClientCache-MaximumLifetimeForForIncompleteEntry: 300", KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE, 300},
        {"X-KTL-ClientCache-MaximumAgeAtFirstHit: 7", KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT, 120},
        {"X-KTL-ClientCache-MaximumAgeAtFirstHit: 1800", KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT, 1800},
    };
    for (const Case& c : cases) {
        // All cases use the same URL, so each store replaces the entry before it. A value carried
        // over from the previous case would show up as a wrong number here.
        ASSERT_FALSE(f.Put(Response(std::string(c.line) + "\r\n", "x"), "http://a.b/c").empty()) << c.line;
        EXPECT_EQ(f.Value("http://a.b/c", c.name), c.stored) << c.line;
    }
    // The value held is logged with the range it is held to.
    ScopedLogCapture log;
    f.Put(Response("X-KTL-ClientCache-MaximumAge: 86441\r\nX-KTL-ClientCache-MaximumRequestsToServe: 0\r\n", "x"),
          "http://a.b/c");
    EXPECT_TRUE(log.Contains(4, "KTLClientCache::Put() - the response asked for 86441 as "
                                "X-KTL-ClientCache-MaximumAge. Acceptable range is 3600-86440. Using 3600."));
    EXPECT_TRUE(log.Contains(4, "KTLClientCache::Put() - the response asked for 0 as "
                                "X-KTL-ClientCache-MaximumRequestsToServe. Acceptable range is 1-250. Using 1."));
    // A user name longer than 127 characters is cut to that length when stored: of these 300 only
    // the first 127 come back.
    const std::string owner(300, 'u');
    f.Put(Response("X-KTL-OFFLINE-ONLY: " + owner + "\r\n", "x"), "http://a.b/o");
    std::unique_ptr<KTLClientCacheEntry> e = Load(f.Root(), "http://a.b/o");
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->GetHeaderValue(KTLHEADER_OFFLINE_ONLY)), std::string(127, 'u'));
}

TEST_F(Store, ResponsesSetNoOtherBookkeepingLines) {
    // The bookkeeping names are matched in their exact case. A different spelling is neither
    // obeyed nor stored, since a kept copy could later be found by a lookup that ignores case.
    // X-KTL-Signature is a known name and is kept as it came.
    f.Put(Response("X-KTL-ClientCache-Sneaky: 1\r\nx-ktl-imagequality: 5\r\nX-KTL-CLIENTCACHE-MAXIMUMAGE: 99\r\n"
                   "X-KTL-Signature: ABC\r\n",
                   "x"),
          "http://a.b/s");
    std::unique_ptr<KTLClientCacheEntry> e = Load(f.Root(), "http://a.b/s");
    ASSERT_TRUE(e);
    for (const char* gone : {"X-KTL-ClientCache-Sneaky", "x-ktl-imagequality", "X-KTL-CLIENTCACHE-MAXIMUMAGE"})
        EXPECT_FALSE(e->ContainsHeader(gone)) << gone;
    EXPECT_STREQ(e->GetHeaderValue(KTLHEADER_SIGNATURE), "ABC");
    // The 5 in the lower-case line had no effect. Without a Content-Type the response is treated
    // as an image would be and gets the cache's own 3, not the 5 that text gets.
    EXPECT_STREQ(e->GetHeaderValue(KTLHEADER_IMAGE_QUALITY), "3");
}

TEST(StoreWithSettings, FirstHitAndIncompleteLifetimesStayBelowTheAge) {
    ScopedClock clock(kNow);
    Settings s;
    s.firstHitAge = 3600;
    s.maximumAge = 3600;
    s.offlineLifetime = 1;  // 1000 seconds offline
    Fixture g(s);
    g.Put(Response("", "x"), "http://a.b/1");
    EXPECT_EQ(g.Value("http://a.b/1", KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT), 3600);
    // A user name has to be set before offline mode can begin; without it the next call would be
    // refused and the rest of the test would run online.
    ASSERT_TRUE(g.Cache().SetUserName("alice"));
    ASSERT_TRUE(g.Cache().BeginOfflineMode());
    // Offline, the configured lifetime replaces what the response asks for: 1 times 1000 gives
    // 1000 seconds, although the line says 7200 and the online minimum is 3600.
    g.Put(Response("X-KTL-ClientCache-MaximumAge: 7200\r\n", "x"), "http://a.b/2");
    EXPECT_EQ(g.Value("http://a.b/2", KTLHEADER_MAXIMUM_AGE), 1000);
    // The configured first-hit age of 3600 is more than the new age of 1000, so it is lowered to
    // one second below it, 999. The incomplete lifetime of 600 already fits and stays. Online,
    // above, a first-hit age equal to the age was kept as it was.
    EXPECT_EQ(g.Value("http://a.b/2", KTLHEADER_MAXIMUM_AGE_AT_FIRST_HIT), 999);
    EXPECT_EQ(g.Value("http://a.b/2", KTLHEADER_MAXIMUM_LIFETIME_FOR_INCOMPLETE), 600);
}

TEST(StoreWithSettings, OfflineAgeIsComputedInSixtyFourBits) {
    ScopedClock clock(kNow);
    Settings s;
    s.offlineLifetime = 3000000;  // 3e9 seconds: past 31 bits, clamped to them
    Fixture g(s);
    ASSERT_TRUE(g.Cache().SetUserName("alice"));
    ASSERT_TRUE(g.Cache().BeginOfflineMode());
    g.Put(Response("", "x"), "http://a.b/long");
    EXPECT_EQ(g.Value("http://a.b/long", KTLHEADER_MAXIMUM_AGE), 0x7FFFFFFF);
    // The sum is 3,847,483,647, more than a signed 32-bit number can hold, so the date must be
    // 64-bit as well as the age. A wrapped value would lie in the past, and the next lookup would
    // remove the entry as expired.
    EXPECT_EQ(g.Value("http://a.b/long", KTLHEADER_MAXIMUM_EXPIRATION_DATE), kNow + 0x7FFFFFFF);
    EXPECT_EQ(g.Serve("http://a.b/long"), "x");  // not taken for expired
}

TEST_F(Store, IncompleteUntilTheLastPieceAndThenWhole) {
    const std::string url = "http://a.b/big";
    // The false says that more of the body will follow. The entry is written and can be added to,
    // but it is a miss for clients until a piece arrives that is marked as the last.
    const std::string key = f.Put(Response("Content-Type: text/plain\r\n", "part one "), url, false);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(f.Serve(url), "<miss>");
    std::unique_ptr<std::string> h(new std::string(key));
    // A handle is a plain pointer to the key string, and the cache calls take its address. The
    // unique_ptr above stays the owner, so raw must not be used once h has gone.
    KTLClientCacheHandle raw = h.get();
    ASSERT_TRUE(f.Cache().PutContent(&raw, "part two ", 9, false));
    // A miss on an incomplete entry must not remove it, or the next piece would find nothing to be
    // added to.
    EXPECT_EQ(f.Serve(url), "<miss>");
    ASSERT_TRUE(f.Cache().PutContent(&raw, "end", 3, true));
    EXPECT_EQ(f.Serve(url), "part one part two end");
    // The response stated no length, so the cache works it out once the last piece is in: 9 + 9 +
    // 3 = 21. That figure is what the body file can be held against later.
    EXPECT_EQ(f.Value(url, "Content-Length"), 21);
}

TEST_F(Store, ABodyShorterThanItsLengthIsNeverComplete) {
    ScopedLogCapture log;
    // Marked as the whole response, but 40 bytes have come where the header promises 100. The
    // store fails, and both files go, so that a cut-off download cannot be taken for the page.
    EXPECT_EQ(f.Put(Response("Content-Length: 100\r\n", "only forty bytes of the hundred promised"), "http://a.b/s"), "");
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), KeyOf("http://a.b/s"))));
    EXPECT_FALSE(Exists(ContentPath(f.Root(), KeyOf("http://a.b/s"))));

    const std::string key = f.Put(Response("Content-Length: 10\r\n", "12345"), "http://a.b/t", false);
    ASSERT_FALSE(key.empty());
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    // Storing 5 of 10 bytes as an unfinished entry is allowed. Declaring it complete runs the same
    // length check as a finished store, and a failure removes the entry instead of leaving it
    // incomplete.
    f.Cache().MarkEntryAsComplete(&raw, true);
    EXPECT_EQ(f.Serve("http://a.b/t"), "<miss>");
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
    // A 304 or 204 has no body whatever its header says.
    EXPECT_FALSE(f.Put("HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", "http://a.b/n").empty());
}

TEST_F(Store, ABodyChangedOnDiskIsNotServed) {
    const std::string key = f.Put(Response("Content-Length: 5\r\n", "hello"), "http://a.b/x");
    // The entry was complete when stored and its body is then cut from 5 bytes to 3 behind the
    // cache. Serving has to hold the file against the stated length again; the mark in the header
    // says nothing about what has happened to the file since.
    ASSERT_TRUE(WriteFile(ContentPath(f.Root(), key), "hel"));
    EXPECT_EQ(f.Serve("http://a.b/x"), "<miss>");
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
}

TEST_F(Store, PutContentWithoutDataRemovesTheEntry) {
    const std::string key = f.Put(Response("", "abc"), "http://a.b/x", false);
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    ScopedLogCapture log;
    // A missing buffer means a piece of the body is lost, and later pieces would be added after a
    // gap. The whole entry is therefore dropped, and the same handle is a miss from then on, as
    // the last line of the test shows.
    EXPECT_FALSE(f.Cache().PutContent(&raw, nullptr, 10, true));
    EXPECT_TRUE(log.Contains(4, "KTLClientCache::PutContent() - 2nd argument(pContent) is NULL. No data to add? Why are we here?"));
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
    EXPECT_FALSE(Exists(ContentPath(f.Root(), key)));
    EXPECT_FALSE(f.Cache().PutContent(&raw, "x", 1, true));  // a miss now
}

TEST_F(Store, PutParsesOnlyTheBytesItIsGiven) {
    // No terminator after the data: a copy bounded by the length is parsed.
    std::string response = Response("X-A: 1\r\n", "body");
    std::vector<char> bytes(response.begin(), response.end());
    // The extra bytes stand right behind the response with no zero between them. If the parser or
    // the body copy ran on to a terminator instead of stopping at the length, the served body
    // would be longer than "body".
    bytes.insert(bytes.end(), {'X', '-', 'B', ':', ' ', '2'});
    KTLClientCacheHandle h = f.Cache().Put(bytes.data(), int(response.size()), "http://a.b/", true);
    ASSERT_TRUE(h);
    // Put returns a handle allocated for the caller, who has to delete it. The stored entry does
    // not depend on it and is still served afterwards.
    delete h;
    EXPECT_EQ(f.Serve("http://a.b/"), "body");
}

TEST_F(Store, UpdateHeaderReplacesOneHeader) {
    const std::string key = f.Put(Response("Set-Cookie: old=1\r\nSet-Cookie: old=2\r\nETag: e\r\n", "x"), "http://a.b/");
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    const std::string noCookie = "HTTP/1.1 304 Not Modified\r\nETag: f\r\n\r\n";
    // The 304 carries no Set-Cookie, so the stored cookies must survive: absence means no news,
    // not removal. Its new ETag is ignored, because just the header named in the call is taken
    // over.
    ASSERT_TRUE(f.Cache().UpdateHeader(&raw, noCookie.data(), int(noCookie.size()), "Set-Cookie"));
    std::unique_ptr<KTLClientCacheEntry> e = Load(f.Root(), "http://a.b/");
    EXPECT_EQ(e->GetMultiValuedHeader("Set-Cookie"), (std::vector<std::string>{"old=1", "old=2"}));
    EXPECT_STREQ(e->GetHeaderValue("ETag"), "e");
    const std::string cookie = "HTTP/1.1 304 Not Modified\r\nSet-Cookie: new=1\r\nX-Y: z\r\nSet-Cookie: new=2\r\n\r\n";
    // All stored values of the header are replaced together, so neither old cookie is left beside
    // the two new ones. X-Y is not the header asked for and is not added.
    ASSERT_TRUE(f.Cache().UpdateHeader(&raw, cookie.data(), int(cookie.size()), "Set-Cookie"));
    e = Load(f.Root(), "http://a.b/");
    EXPECT_EQ(e->GetMultiValuedHeader("Set-Cookie"), (std::vector<std::string>{"new=1", "new=2"}));
    EXPECT_FALSE(e->ContainsHeader("X-Y"));
    EXPECT_FALSE(f.Cache().UpdateHeader(&raw, nullptr, 3, "Set-Cookie"));
}

// ---------------------------------------------------------------- serving

TEST_F(Store, HeaderForABrowserHasCookiesButNoBookkeeping) {
    const std::string key = f.Put(Response("Set-Cookie: s=1\r\nContent-Type: text/html\r\n", "x"), "http://a.b/");
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    char* header = f.Cache().GetHTTPHeader(&raw);
    ASSERT_TRUE(header);
    const std::string text = header;
    // The returned header comes from malloc, so it is released with free and not delete, and it is
    // copied into a string first. GetHeaderEntry below follows the same rule, except that it
    // returns null for a header that is not there.
    free(header);
    EXPECT_EQ(text, "HTTP/1.1 200 OK\r\nContent-Length:1\r\nContent-Type:text/html\r\nSet-Cookie:s=1\r\n\r\n");
    char* value = f.Cache().GetHeaderEntry(&raw, "Content-Type");
    ASSERT_TRUE(value);
    EXPECT_STREQ(value, "text/html");
    free(value);
    EXPECT_EQ(f.Cache().GetHeaderEntry(&raw, "Missing"), nullptr);
    EXPECT_EQ(f.Cache().GetHTTPResponseCode(&raw), 200);
    EXPECT_TRUE(f.Cache().ContainsHeaderEntry(&raw, "Set-Cookie"));
    EXPECT_FALSE(f.Cache().ContainsHeaderEntry(&raw, nullptr));
}

TEST_F(Store, ServeCountsUpToTheMaximum) {
    // The first serve raises the count to 1. The second reaches the maximum of 2: it still
    // delivers the body and then removes the entry with its files, so the third finds nothing.
    f.Put(Response("X-KTL-ClientCache-MaximumRequestsToServe: 2\r\n", "twice"), "http://a.b/");
    EXPECT_EQ(f.Serve("http://a.b/"), "twice");
    EXPECT_EQ(f.Value("http://a.b/", KTLHEADER_NUMBER_OF_TIMES_SERVED), 1);
    EXPECT_EQ(f.Serve("http://a.b/"), "twice");  // the last time
    EXPECT_EQ(f.Serve("http://a.b/"), "<miss>");
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
}

TEST_F(Store, AnEntryPastItsMaximumGoesAtTheNextServe) {
    const std::string key = f.Put(Response("X-KTL-ClientCache-MaximumRequestsToServe: 2\r\n", "body"), "http://a.b/");
    std::unique_ptr<KTLClientCacheEntry> e = Load(f.Root(), "http://a.b/");
    // Puts the count at 7, well past the maximum of 2, which ordinary serving would not reach. The
    // limit is applied after the body has been handed out, so such an entry is served once more
    // and then goes. A test for exactly the maximum would keep it for good.
    e->nSetHeaderValue(KTLHEADER_NUMBER_OF_TIMES_SERVED, 7);
    ASSERT_TRUE(e->SaveHeaderFile(0));
    EXPECT_EQ(f.Serve("http://a.b/"), "body");
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
}

TEST_F(Store, OfflineServesTheNamedUserAndCountsNothing) {
    // The stored name is in upper case and the user below is set as "alice", so the two have to be
    // compared without regard to case. Online the name is not looked at.
    f.Put(Response("X-KTL-OFFLINE-ONLY: ALICE\r\n", "mine"), "http://a.b/");
    EXPECT_EQ(f.Serve("http://a.b/"), "mine");  // online: anybody
    EXPECT_FALSE(f.Cache().BeginOfflineMode());  // no user name yet
    EXPECT_FALSE(f.Cache().IsOffline());
    EXPECT_FALSE(f.Cache().SetUserName(""));
    ASSERT_TRUE(f.Cache().SetUserName("alice"));
    ASSERT_TRUE(f.Cache().BeginOfflineMode());
    EXPECT_EQ(f.Serve("http://a.b/"), "mine");
    EXPECT_EQ(f.Serve("http://a.b/"), "mine");
    // The one online serve is all that counts. The two offline ones left the number alone, so
    // reading offline does not use up an entry that cannot be fetched again until the user is back
    // online.
    EXPECT_EQ(f.Value("http://a.b/", KTLHEADER_NUMBER_OF_TIMES_SERVED), 1);
    ASSERT_TRUE(f.Cache().SetUserName("bob"));
    // For another user the entry is a miss but is not removed; it is still there for the online
    // serve at the end.
    EXPECT_EQ(f.Serve("http://a.b/"), "<miss>");
    f.Cache().EndOfflineMode();
    EXPECT_EQ(f.Serve("http://a.b/"), "mine");
}

TEST(StoreWithSettings, LowerQualityIsAMiss) {
    ScopedClock clock(kNow);
    Settings s;
    s.imageQuality = 5;
    Fixture g(s);
    // The cache wants quality 5 and this image states 3, so it is stored but not served. The
    // second image states none, is recorded with the cache's 5 and is served.
    g.Put(Response("Content-Type: image/jpeg\r\nX-KTL-ImageQuality: 3\r\n", "jpeg"), "http://a.b/i.jpg");
    EXPECT_EQ(g.Serve("http://a.b/i.jpg"), "<miss>");
    g.Put(Response("Content-Type: image/jpeg\r\n", "jpeg"), "http://a.b/j.jpg");
    EXPECT_EQ(g.Serve("http://a.b/j.jpg"), "jpeg");
}

TEST_F(Store, ExpiredEntriesGoAtTheirNextLookup) {
    const std::string key = f.Put(Response("", "x"), "http://a.b/");
    // The last second of the age still counts: at kNow + 7200 the entry is served, one second
    // later it is gone. The first-hit date, kNow + 1800, has long passed by then and does not stop
    // the serve.
    clock.Set(kNow + 7200);
    EXPECT_EQ(f.Serve("http://a.b/"), "x");
    clock.Set(kNow + 7201);
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    // Even a plain question removes an expired entry, header and body, so a caller must not assume
    // that a lookup leaves the disk as it was. The Remove that follows finds nothing left and
    // reports false.
    EXPECT_FALSE(f.Cache().Contains(&raw));
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
    EXPECT_FALSE(Exists(ContentPath(f.Root(), key)));
    EXPECT_FALSE(f.Cache().Remove(&raw));
}

TEST_F(Store, MissingBookkeepingLinesRemoveTheEntry) {
    const std::string key = KeyOf("http://a.b/");
    // The header parses, but it has no completion mark and no dates, so there is no telling
    // whether the body is whole or how old it is. The entry is deleted instead of being given
    // default values.
    ASSERT_TRUE(WriteFile(HeaderPath(f.Root(), key), "HTTP/1.1 200 OK\r\nX-KTL-URL:http://a.b/\r\n\r\n"));
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    EXPECT_FALSE(f.Cache().IsContentComplete(&raw));
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), key)));
    KTLClientCacheHandle none = BAD_HANDLE;
    EXPECT_EQ(f.Cache().GetEntryForHandle(&none), nullptr);
    // A handle's text goes into a file name, so text that is not in the form of a key has to be
    // turned down before any path is built from it. The null result is the same as for an invalid
    // handle.
    std::string notAKey = "../../../x";
    KTLClientCacheHandle bad = &notAKey;
    EXPECT_EQ(f.Cache().GetEntryForHandle(&bad), nullptr);
}

// ---------------------------------------------------------------- aliases

TEST_F(Store, AliasesOfTheSameSiteResolveAndGoWithTheEntry) {
    const std::string key = f.Put(Response("X-KTL-URL-ALIAS: http://a.b/one\r\nX-KTL-URL-ALIAS: http://A.B:80/two\r\n", "x"),
                                  "http://a.b/", true, true);
    const std::string one = HeaderPath(f.Root(), KeyOf("http://a.b/one"));
    const std::string two = HeaderPath(f.Root(), KeyOf("http://a.b/two"));
    ASSERT_TRUE(Exists(one));
    ASSERT_TRUE(Exists(two));
    // An alias file sits where the header of its own URL would be. It has no status line, which
    // keeps it from being read as a response, and it carries the key it leads to and the expiry
    // date of the entry, so it can be dropped at the same time.
    EXPECT_EQ(ReadFile(one), "X-KTL-URL: HTTP://A.B/one\r\nX-KTL-URL-IsAliasFor: " + key +
                                 "\r\nX-KTL-ClientCache-MaximumExpirationDate: " + std::to_string(kNow + 7200) + "\r\n\r\n");
    EXPECT_EQ(f.Serve("http://a.b/two"), "x");
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    // Removing the entry has to take its alias files along, or they would stay behind and lead to
    // a key with nothing under it.
    ASSERT_TRUE(f.Cache().Remove(&raw));
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
}

TEST_F(Store, AliasesAreTakenOnlyWhereAllowed) {
    const std::string victim = f.Put(Response("", "genuine"), "http://a.b/victim");
    const std::string victimFile = ReadFile(HeaderPath(f.Root(), victim));
    // Another site, a recorded response, an alias onto an entry of its own: none is written.
    f.Put(Response("X-KTL-URL-ALIAS: http://other.site/page\r\n", "evil"), "http://a.b/1", true, true);
    f.Put(Response("X-KTL-URL-ALIAS: http://a.b/recorded\r\n", "evil"), "http://a.b/2", true, false);
    f.Put(Response("X-KTL-URL-ALIAS: http://a.b/victim\r\n", "evil"), "http://a.b/3", true, true);
    f.Put(Response("X-KTL-URL-ALIAS: http://a.b/4\r\n", "self"), "http://a.b/4", true, true);
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), KeyOf("http://other.site/page"))));
    EXPECT_FALSE(Exists(HeaderPath(f.Root(), KeyOf("http://a.b/recorded"))));
    // Compared before the victim is served, since serving rewrites the count in its header and the
    // bytes would then differ for a harmless reason.
    EXPECT_EQ(ReadFile(HeaderPath(f.Root(), victim)), victimFile);
    EXPECT_EQ(f.Serve("http://a.b/victim"), "genuine");
    EXPECT_EQ(f.Serve("http://a.b/3"), "evil");
    EXPECT_EQ(f.Serve("http://a.b/4"), "self");
    // Removing the entry that named the victim leaves the victim alone.
    std::unique_ptr<std::string> h(KTLClientCache::MakeHandle("http://a.b/3"));
    // The entry still lists the victim among its aliases although no alias file was written.
    // Removal must therefore look at what lies at an alias's key and delete it only if it really
    // leads back to this entry.
    KTLClientCacheHandle raw = h.get();
    f.Cache().Remove(&raw);
    EXPECT_EQ(f.Serve("http://a.b/victim"), "genuine");
}

TEST_F(Store, OnlyAliasFilesLeadElsewhereAndOnlyToKeys) {
    const std::string target = f.Put(Response("", "target"), "http://a.b/target");
    // A response cannot make itself an alias.
    f.Put(Response("X-KTL-URL-IsAliasFor: " + target + "\r\n", "own"), "http://a.b/own");
    EXPECT_EQ(f.Serve("http://a.b/own"), "own");
    // An alias file whose target is not a key leads nowhere.
    const std::string traversal = KeyOf("http://a.b/traversal");
    ASSERT_TRUE(WriteFile(HeaderPath(f.Root(), traversal),
                          "X-KTL-URL: HTTP://A.B/traversal\r\nX-KTL-URL-IsAliasFor: ../../../etc/passwd\r\n\r\n"));
    EXPECT_EQ(f.Serve("http://a.b/traversal"), "<miss>");
    // An alias of an alias does not resolve.
    const std::string first = KeyOf("http://a.b/first");
    const std::string second = KeyOf("http://a.b/second");
    ASSERT_TRUE(WriteFile(HeaderPath(f.Root(), second), "X-KTL-URL: HTTP://A.B/second\r\nX-KTL-URL-IsAliasFor: " + target + "\r\n\r\n"));
    ASSERT_TRUE(WriteFile(HeaderPath(f.Root(), first), "X-KTL-URL: HTTP://A.B/first\r\nX-KTL-URL-IsAliasFor: " + second + "\r\n\r\n"));
    EXPECT_EQ(f.Serve("http://a.b/second"), "target");
    EXPECT_EQ(f.Serve("http://a.b/first"), "<miss>");
}

// ---------------------------------------------------------------- clearing, the dirty time

TEST_F(Store, ClearAllEmptiesTheRootAndKeepsIt) {
    f.Put(Response("", "1"), "http://a.b/1");
    f.Put(Response("", "2"), "http://c.d/2");
    f.Cache().ClearAll();
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
    EXPECT_TRUE(Exists(f.Root()));
    // Stricter than the empty file list above: no subfolder may be left either.
    EXPECT_TRUE(std::filesystem::is_empty(f.Root()));
}

TEST_F(Store, DirtyTimeMovesWithStoresAndReads) {
    int64_t stamp = 0;
    f.Put(Response("", "x"), "http://a.b/");
    // The stamp goes in and comes out. The call is true when the cache has changed since the stamp
    // and then moves the stamp to the time of that change, so asking again without a change gives
    // false.
    EXPECT_TRUE(f.Cache().IsDirtySince(&stamp));
    EXPECT_EQ(stamp, kNow);
    EXPECT_FALSE(f.Cache().IsDirtySince(&stamp));
    clock.Advance(5);
    // A serve counts as a change too, because it updates the entry's bookkeeping. The clock is
    // moved by 5 seconds first, since a change within the same second could not be told from the
    // one before.
    f.Serve("http://a.b/");
    EXPECT_TRUE(f.Cache().IsDirtySince(&stamp));
    EXPECT_EQ(stamp, kNow + 5);
}

// ---------------------------------------------------------------- failures of the disk

std::atomic<int> g_rows{0};
std::atomic<int> g_lastRow{-1};
// The hooks are plain functions with no room for a context pointer, so what they record lives in
// variables at file level. Each test that uses them has to reset the counters first.
void CountRow(uint32_t row) {
    g_rows.fetch_add(1);
    g_lastRow.store(int(row));
}
// Fails as a POSIX write does on a full disk, with -1 and ENOSPC in errno, so the cache takes its
// real error path.
int32_t DiskFull(int, const void*, uint32_t) {
    errno = ENOSPC;
    return -1;
}
std::atomic<int> g_writesLeft{0};
int32_t FullAfterSome(int fd, const void* data, uint32_t length) {
    // fetch_sub returns the value before the subtraction. With g_writesLeft at 1 the first call
    // sees 1 and writes, the second sees 0 and fails.
    if (g_writesLeft.fetch_sub(1) > 0) {
        // FileWrite itself goes through the installed hook, so without taking it out for this call
        // the function would call itself without end. It is put back straight afterwards to catch
        // the next write.
        CacheSys::SetWriteCall(nullptr);
        const int32_t n = CacheSys::FileWrite(fd, data, length);
        CacheSys::SetWriteCall(FullAfterSome);
        return n;
    }
    errno = ENOSPC;
    return -1;
}

TEST_F(Store, AFullDiskPostsRowTwentySixAndLeavesNothingHalfWritten) {
    g_rows = 0;
    CacheSys::SetStatusCall(CountRow);
    CacheSys::SetWriteCall(DiskFull);
    EXPECT_EQ(f.Put(Response("", "body"), "http://a.b/full"), "");
    // The message is posted once for the failed store, not once for each file or attempt.
    EXPECT_EQ(g_rows.load(), 1);
    EXPECT_EQ(g_lastRow.load(), 26);
    // The header went, the body could not: nothing of the entry stays.
    g_rows = 0;
    // One write may pass before the disk is full, which sets up the harder case in which there is
    // already something on disk to clean up.
    g_writesLeft = 1;
    CacheSys::SetWriteCall(FullAfterSome);
    EXPECT_EQ(f.Put(Response("", "body"), "http://a.b/half"), "");
    // The hooks are shared by the whole process, so they are taken out before the test ends; left
    // in, they would make the stores of later tests fail.
    CacheSys::SetWriteCall(nullptr);
    CacheSys::SetStatusCall(nullptr);
    EXPECT_EQ(g_rows.load(), 1);
    EXPECT_EQ(ListFiles(f.Root()), std::vector<std::string>{});
}

// Every header written as complete must follow its whole body: checked at each write.
std::string g_root;
std::atomic<int> g_violations{0};
std::atomic<int> g_completeWrites{0};
int32_t CheckedWrite(int fd, const void* data, uint32_t length) {
    const std::string text(static_cast<const char*>(data), length);
    // A header is told from a body by its opening, and just those with the completion mark matter.
    // At this moment the body must already be on disk in full, because the header about to be
    // written vouches for it.
    if (text.rfind("HTTP/", 0) == 0 && text.find("X-KTL-ClientCache-EntryComplete:1\r\n") != std::string::npos) {
        g_completeWrites.fetch_add(1);
        KTLClientCacheEntry e;
        // With no URL given, the entry takes its key from the X-KTL-URL line in the data. That is
        // how the hook finds the matching body file from the bytes alone.
        if (e.InitializeFromData(text.c_str(), nullptr)) {
            const char* stated = e.FindHeaderValueNoCase("Content-Length");
            const int64_t have = StatFileSize(ContentPath(g_root, e.GetKey()));
            // Violations are counted here and checked when the test is done. A header that claims
            // to be complete but states no length counts as one too, since nothing could be held
            // against its body.
            if (!stated || std::to_string(have) != stated) g_violations.fetch_add(1);
        }
    }
    CacheSys::SetWriteCall(nullptr);
    const int32_t n = CacheSys::FileWrite(fd, data, length);
    CacheSys::SetWriteCall(CheckedWrite);
    return n;
}

TEST_F(Store, NoHeaderSaysCompleteBeforeItsBodyIsWhole) {
    // The hook looks for body files under this root, so it has to be set before the hook is
    // installed; with an older root each complete header would seem to lack its body.
    g_root = f.Root();
    g_violations = 0;
    g_completeWrites = 0;
    CacheSys::SetWriteCall(CheckedWrite);
    const std::string key = f.Put(Response("Content-Type: text/plain\r\n", "first "), "http://a.b/p", false);
    std::unique_ptr<std::string> h(new std::string(key));
    KTLClientCacheHandle raw = h.get();
    f.Cache().PutContent(&raw, "second ", 7, false);
    f.Cache().PutContent(&raw, "third", 5, true);
    EXPECT_EQ(f.Serve("http://a.b/p"), "first second third");
    // More bytes for a complete entry: it says incomplete before they are added, and its
    // stated length no longer fits, so it is dropped rather than served.
    EXPECT_FALSE(f.Cache().PutContent(&raw, " more", 5, true));
    EXPECT_EQ(f.Serve("http://a.b/p"), "<miss>");
    f.Put(Response("", "whole at once"), "http://a.b/q");
    EXPECT_EQ(f.Serve("http://a.b/q"), "whole at once");
    CacheSys::SetWriteCall(nullptr);
    // Without this the check for no violations could pass because the hook saw nothing. Four is
    // the least to expect: the two entries each become complete once, and each is then served
    // once, which rewrites its header with the new count.
    EXPECT_GE(g_completeWrites.load(), 4);
    EXPECT_EQ(g_violations.load(), 0);
    // No temporary file may be left behind by any of the stores above, the failed one included.
    for (const std::string& name : ListFiles(f.Root())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// ---------------------------------------------------------------- threads

TEST_F(Store, ConcurrentClientsNeverSeeWrongBytes) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    // Each number has its own length and its own letter, and the same body in every round. A
    // reader can therefore spot a cut body, a mixture of two or the body of another URL, and the
    // round it was written in makes no difference.
    auto bodyOf = [](int i) { return std::string(1000 + 37 * i, char('a' + i % 26)); };
    f.Cache().EndOfflineMode();
    std::thread writer([&] {
        for (int round = 0; round < 10; ++round)
            for (int i = 0; i < 20; ++i) f.Put(Response("", bodyOf(i)), "http://a.b/" + std::to_string(i));
        stop = true;
    });
    std::thread reader([&] {
        while (!stop)
            for (int i = 0; i < 20; ++i) {
                const std::string got = f.Serve("http://a.b/" + std::to_string(i));
                // A miss is a correct answer at any time, because the clearing thread may just
                // have emptied the root or the store may be under way. Just wrong bytes count.
                if (got != "<miss>" && got != bodyOf(i)) ++wrong;
            }
    });
    std::thread clearer([&] {
        while (!stop) {
            // Clearing and rescanning without a pause makes files vanish in the middle of stores
            // and serves, which are the moments when a body could be paired with the wrong header.
            f.Cache().ClearAll();
            f.Cache().GetCollector().Rescan();
        }
    });
    // The other two threads loop until the writer sets stop, so they end soon after it does. All
    // three must be joined before the locals they hold by reference go out of scope.
    writer.join();
    reader.join();
    clearer.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- the request template and the cache

TEST_F(Store, PrefetchRequestsAskOnlyForChangedPages) {
    f.Put(Response("Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n", "x"), "http://a.b/page");
    const std::string request = "GET http://a.b/ HTTP/1.0\r\nHost: a.b\r\n\r\n";
    std::string format;
    // Turns a browser's request into a template: the URL becomes a place to fill in and the
    // X-KTL-Prefetch line is added. The template is used below for two different pages.
    ASSERT_TRUE(PrepareRequestFormat(request.data(), int(request.size()), &format));
    std::vector<char> out(8192);
    // The stored entry of the requested URL supplies the date: its Last-Modified goes into an
    // If-Modified-Since line, so that an unchanged page can be answered without a body.
    ASSERT_TRUE(CreatePrefetchRequest(format.c_str(), "http://a.b/page", out.data(), int(out.size())));
    EXPECT_STREQ(out.data(),
                 "GET http://a.b/page HTTP/1.0\r\nHost: a.b\r\nX-KTL-Prefetch: Enabled\r\n"
                 "If-Modified-Since: Tue, 15 Nov 1994 12:45:26 GMT\r\n\r\n");
    // Nothing is stored for this URL, so the request carries no condition. A date there could
    // bring back a 304 for a page the cache does not have.
    ASSERT_TRUE(CreatePrefetchRequest(format.c_str(), "http://a.b/other", out.data(), int(out.size())));
    EXPECT_STREQ(out.data(), "GET http://a.b/other HTTP/1.0\r\nHost: a.b\r\nX-KTL-Prefetch: Enabled\r\n\r\n");
}

// What an origin put in its "Last-Modified" lines never becomes a line of its own in the
// request: the first date goes, a date with a control byte makes the request unconditional.
TEST_F(Store, PrefetchRequestsTakeOneCleanDate) {
    const std::string date = "Tue, 15 Nov 1994 12:45:26 GMT";
    // In the first case the second Last-Modified line holds text shaped like a header, which must
    // not appear in the request. The literals with \x0b and \x7f are split in two because a hex
    // escape takes in all hex digits that follow, so 1994 would become part of it.
    const struct {
        std::string lines;
        const char* expected;  // the If-Modified-Since line, or none
    } cases[] = {
        {"Last-Modified: " + date + "\r\nLast-Modified: X-Injected: yes\r\n", "If-Modified-Since: Tue, 15 Nov 1994 12:45:26 GMT\r\n"},
        {"Last-Modified: Tue, 15 Nov\x0b" "1994\r\n", ""},
        {"Last-Modified: Tue, 15 Nov\x7f" "1994\r\n", ""},
    };
    const std::string request = "GET http://a.b/ HTTP/1.0\r\nHost: a.b\r\n\r\n";
    std::string format;
    ASSERT_TRUE(PrepareRequestFormat(request.data(), int(request.size()), &format));
    int n = 0;
    for (const auto& c : cases) {
        // A URL of its own for each case, so that the date of an earlier entry cannot turn up in a
        // later request.
        const std::string url = "http://a.b/p" + std::to_string(n++);
        f.Put(Response(c.lines, "x"), url);
        std::vector<char> out(8192);
        ASSERT_TRUE(CreatePrefetchRequest(format.c_str(), url.c_str(), out.data(), int(out.size())));
        // Compares the whole request, so an extra line anywhere would fail. Where no condition is
        // expected, the line is missing altogether and the closing empty line follows the prefetch
        // line directly.
        EXPECT_EQ(std::string(out.data()),
                  "GET " + url + " HTTP/1.0\r\nHost: a.b\r\nX-KTL-Prefetch: Enabled\r\n" + c.expected + "\r\n")
            << c.lines;
    }
}

}  // namespace
