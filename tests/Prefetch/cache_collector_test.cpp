// The cache's collector over sparse fixtures: its two passes against the water
// marks, the tidying of the directory tree, its thread, and a stop during a scan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CacheTestSupport.h"
#include "Prefetch/KTLClientCache.h"
#include "common/core/LogRouter.h"

using namespace CacheTest;

namespace {

// The test clock is pinned to this second, so each date in the fixtures is an offset from it: kNow
// - 1 has just expired, and kNow + 3600 has an hour left.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kMB = 1000000;

// Log lines kept under a lock: the collector logs from its own thread.
class SharedLog {
public:
    SharedLog() {
        // Earlier writers are cleared first, so the lines counted come from this test alone.
        LogRouter::GetInstance()->DeleteAllWriters();
        LogRouter::GetInstance()->AddWriter(new Writer(this));
    }
    // The writer holds a bare pointer to this object. The destructor body runs before the members
    // are destroyed, so the writer is taken out while m_lock and m_lines still exist.
    ~SharedLog() { LogRouter::GetInstance()->DeleteAllWriters(); }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        int n = 0;
        // Only a whole-line match counts. The tests therefore spell out each message in full,
        // numbers and paths included.
        for (const std::string& l : m_lines) n += l == text;
        return n;
    }

private:
    class Writer : public LogWriter {
    public:
        explicit Writer(SharedLog* log) : LogWriter(kLogTrace), m_log(log) {}
        int Write(int, const char* format, va_list args, const char*, int) override {
            char text[1024];
            vsnprintf(text, sizeof text, format, args);
            // Formatting is done before the lock is taken, into a buffer local to the call, so the
            // lock covers only the append. Lines beyond 1023 characters are cut by vsnprintf, and
            // Count would then have to be given the cut text.
            std::lock_guard<std::mutex> hold(m_log->m_lock);
            m_log->m_lines.push_back(text);
            return 0;
        }
        SharedLog* m_log;
    };
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The defaults describe an entry no expiry rule should touch: complete, served once, all dates an
// hour ahead. Each test changes only the field it is about. In the numeric fields -1 means that
// MakeEntry leaves the header line out, which differs from a stored 0.
struct Fixture2 {
    int64_t served = 1;
    int64_t maximumExpiration = kNow + 3600;
    int64_t firstHit = kNow + 3600;
    int64_t nextAppend = kNow + 3600;
    bool complete = true;
    std::string offlineOnly;
};

// An entry whose header and content files together take `size` bytes (content sparse).
std::string MakeEntry(const std::string& root, const std::string& url, int64_t size, const Fixture2& b) {
    const std::string key = KeyOf(url);
    std::string header = "HTTP/1.1 200 OK\r\nX-KTL-ClientCache-EntryComplete:" + std::to_string(b.complete ? 1 : 0) + "\r\n";
    if (b.firstHit != -1) header += "X-KTL-ClientCache-FirstHitExpirationDate:" + std::to_string(b.firstHit) + "\r\n";
    if (b.nextAppend != -1) header += "X-KTL-ClientCache-MaximumAgeBeforeNextAppend:" + std::to_string(b.nextAppend) + "\r\n";
    if (b.maximumExpiration != -1)
        header += "X-KTL-ClientCache-MaximumExpirationDate:" + std::to_string(b.maximumExpiration) + "\r\n";
    if (b.served != -1) header += "X-KTL-ClientCache-NumberOfTimesServed:" + std::to_string(b.served) + "\r\n";
    if (!b.offlineOnly.empty()) header += "X-KTL-OFFLINE-ONLY:" + b.offlineOnly + "\r\n";
    header += "X-KTL-URL:" + url + "\r\n\r\n";
    EXPECT_TRUE(WriteFile(HeaderPath(root, key), header));
    EXPECT_TRUE(MakeSizedFile(ContentPath(root, key), size - int64_t(header.size())));
    return key;
}

// Looks at the header file only; a test that cares about the body has to check ContentPath itself.
bool EntryExists(const std::string& root, const std::string& key) { return Exists(HeaderPath(root, key)); }

Fixture2 NeverServed() {
    Fixture2 b;
    b.served = 0;
    return b;
}
Fixture2 Expired() {
    Fixture2 b;
    b.maximumExpiration = kNow - 1;
    return b;
}

// Polls every 5 ms instead of sleeping for a fixed time. The predicate is tried before the
// deadline is looked at, so a condition that comes true during the last sleep still counts as
// success.
template <class Predicate>
bool WaitFor(Predicate p, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Collector : public ::testing::Test {
protected:
    // Declared before the fixture, so the fixed time is in force when the cache is built and until
    // after it is destroyed.
    ScopedClock clock{kNow};
    Fixture f;
    KTLClientCacheGC& gc() { return f.Cache().GetCollector(); }
    const std::string& root() { return f.Root(); }
};

// The seven entries add up to 25 MB, above the 20 MB high mark. The expired 10 MB goes first and
// leaves 15 MB. The largest served entry, 5 MB, then brings the total to exactly the 10 MB low
// mark, where the pass stops; one, two and three stay although they have been served as well.
TEST_F(Collector, ServedEntriesGoFromTheLargestUntilTheLowWaterMark) {
    const std::string a = MakeEntry(root(), "http://a/never1", 2 * kMB, NeverServed());
    const std::string b = MakeEntry(root(), "http://a/never2", 2 * kMB, NeverServed());
    const std::string one = MakeEntry(root(), "http://a/one", 1 * kMB, Fixture2());
    const std::string two = MakeEntry(root(), "http://a/two", 2 * kMB, Fixture2());
    const std::string three = MakeEntry(root(), "http://a/three", 3 * kMB, Fixture2());
    const std::string five = MakeEntry(root(), "http://a/five", 5 * kMB, Fixture2());
    const std::string old = MakeEntry(root(), "http://a/old", 10 * kMB, Expired());
    ASSERT_TRUE(gc().Collect());
    for (const std::string& kept : {a, b, one, two, three}) EXPECT_TRUE(EntryExists(root(), kept));
    EXPECT_FALSE(EntryExists(root(), five));
    EXPECT_FALSE(Exists(ContentPath(root(), five)));
    EXPECT_FALSE(EntryExists(root(), old));
    EXPECT_EQ(gc().GetTotalSize(), 10 * kMB);
}

// Here 25 MB falls to 15 MB with the expired entry, then to 12 MB once both served entries are
// gone. That is still above the 10 MB low mark, yet the three unserved entries of 4 MB stay: the
// pass ends when it runs out of served entries, even with its goal not reached.
TEST_F(Collector, NeverServedEntriesAreNeverTakenByTheWaterLevel) {
    std::vector<std::string> never;
    for (int i = 0; i < 3; ++i) never.push_back(MakeEntry(root(), "http://a/n" + std::to_string(i), 4 * kMB, NeverServed()));
    const std::string one = MakeEntry(root(), "http://a/one", 1 * kMB, Fixture2());
    const std::string two = MakeEntry(root(), "http://a/two", 2 * kMB, Fixture2());
    MakeEntry(root(), "http://a/old", 10 * kMB, Expired());
    ASSERT_TRUE(gc().Collect());
    for (const std::string& k : never) EXPECT_TRUE(EntryExists(root(), k));
    EXPECT_FALSE(EntryExists(root(), one));
    EXPECT_FALSE(EntryExists(root(), two));
}

TEST_F(Collector, BelowTheHighWaterMarkNothingGoes) {
    SharedLog log;
    // Expired, but 19 MB in total is under the high mark, so not even the expiry pass runs.
    // Collect still returns true, as having nothing to do is no failure.
    const std::string old = MakeEntry(root(), "http://a/old", 19 * kMB, Expired());
    ASSERT_TRUE(gc().Collect());
    EXPECT_TRUE(EntryExists(root(), old));
    EXPECT_EQ(log.Count("briskcache GC thinks cache too small(19000000 - highwater is 20000000) for collection - going back to sleep."), 1);
}

// Marks past 2 GiB hold as configured: 2.5 GB of cache is below a 3 GB high mark, and a
// collection above it keeps served entries up to a 3.5 GB low mark.
TEST(CollectorMarks, PastTwoGigabytesHoldWhole) {
    ScopedClock clock{kNow};
    Settings s;
    s.low = 3500 * kMB;
    s.high = 3000 * kMB;  // raised to low + 10 MB
    Fixture f(s);
    KTLClientCacheGC& gc = f.Cache().GetCollector();
    // The high mark in force is 3510 MB, so 2500 MB causes no collection. Held in a signed 32-bit
    // integer, these values would wrap to negative numbers.
    const std::string big = MakeEntry(f.Root(), "http://a/big", 2500 * kMB, Fixture2());
    ASSERT_TRUE(gc.Collect());
    EXPECT_TRUE(EntryExists(f.Root(), big));
    const std::string more = MakeEntry(f.Root(), "http://a/more", 1005 * kMB, Fixture2());
    // 2500 + 1005 + 6 makes 3511 MB, just 1 MB over the raised high mark. Dropping the largest
    // entry leaves 1011 MB, well under the low mark, so the other two stay.
    const std::string last = MakeEntry(f.Root(), "http://a/last", 6 * kMB, Fixture2());
    ASSERT_TRUE(gc.Collect());
    EXPECT_TRUE(EntryExists(f.Root(), last));
    EXPECT_TRUE(EntryExists(f.Root(), more));
    EXPECT_FALSE(EntryExists(f.Root(), big));
}

TEST_F(Collector, ExpiryRulesAndTidying) {
    SharedLog log;
    // This 21 MB lifts the total over the high mark, without which no rule below would be tried.
    // Being unserved and unexpired, it survives and keeps the total above the low mark throughout.
    MakeEntry(root(), "http://a/filler", 21 * kMB, NeverServed());
    Fixture2 offline;
    offline.offlineOnly = "alice";
    const std::string offlineKey = MakeEntry(root(), "http://a/offline", 1000, offline);
    Fixture2 unserved = NeverServed();
    unserved.firstHit = kNow - 1;
    const std::string unservedKey = MakeEntry(root(), "http://a/unserved", 1000, unserved);
    Fixture2 stalled;
    stalled.complete = false;
    stalled.nextAppend = kNow - 1;
    const std::string stalledKey = MakeEntry(root(), "http://a/stalled", 1000, stalled);
    Fixture2 growing = stalled;
    growing.nextAppend = kNow + 10;
    // Needed for the entry to survive: the filler keeps the total above the low mark, so the
    // second pass would take it if it had been served. What is left to test is that an unfinished
    // entry stays while its next append is not yet overdue.
    growing.served = 0;
    const std::string growingKey = MakeEntry(root(), "http://a/growing", 1000, growing);
    // An alias file: no first-hit date, no serve count.
    const std::string aliasKey = KeyOf("http://a/alias");
    // The expiration date is still 100 seconds ahead, so the alias is not removed for being past
    // that date.
    ASSERT_TRUE(WriteFile(HeaderPath(root(), aliasKey), "X-KTL-URL: http://a/alias\r\nX-KTL-URL-IsAliasFor: " + growingKey +
                                                            "\r\nX-KTL-ClientCache-MaximumExpirationDate: " +
                                                            std::to_string(kNow + 100) + "\r\n\r\n"));
    // Leftovers: a body without header, an unreadable header, a cut-short rewrite, an empty folder.
    ASSERT_TRUE(WriteFile(root() + "/AB/CDEF0123456789ABCDEF0123456789", "orphan"));
    ASSERT_TRUE(WriteFile(root() + "/AC/CDEF0123456789ABCDEF0123456789_h", "nonsense"));
    ASSERT_TRUE(WriteFile(root() + "/AD/CDEF0123456789ABCDEF0123456789_h.tmp", "HTTP/1.1 200 OK\r\n"));
    std::filesystem::create_directories(root() + "/EE");

    ASSERT_TRUE(gc().Collect());
    EXPECT_FALSE(EntryExists(root(), offlineKey));
    EXPECT_FALSE(EntryExists(root(), unservedKey));
    EXPECT_FALSE(EntryExists(root(), stalledKey));
    EXPECT_TRUE(EntryExists(root(), growingKey));
    EXPECT_FALSE(EntryExists(root(), aliasKey));
    EXPECT_EQ(log.Count("KTLClientCacheGC::Run() - entry ('" + aliasKey +
                        "') has no X-KTL-FirstHitExpirationDate header and all entries should."), 1);
    EXPECT_EQ(log.Count("KTLClientCacheGC::Run() - entry ('" + aliasKey +
                        "') has no X-KTL-NumberOfTimesServed header and all entries should."), 1);
    EXPECT_FALSE(Exists(root() + "/AB/CDEF0123456789ABCDEF0123456789"));
    EXPECT_FALSE(Exists(root() + "/AC/CDEF0123456789ABCDEF0123456789_h"));
    EXPECT_FALSE(Exists(root() + "/AD/CDEF0123456789ABCDEF0123456789_h.tmp"));
    EXPECT_FALSE(Exists(root() + "/EE"));
    EXPECT_EQ(log.Count("Trying to remove the dir: " + root() + "/EE"), 1);
}

TEST_F(Collector, TotalsPastTwoGigabytesStayPositive) {
    // 3,000,000,000 does not fit a signed 32-bit integer, where it would read as -1,294,967,296
    // and seem to lie below each mark.
    const std::string big = MakeEntry(root(), "http://a/big", 3000 * kMB, NeverServed());
    ASSERT_TRUE(gc().Rescan());
    EXPECT_EQ(gc().GetTotalSize(), 3000 * kMB);
    ASSERT_TRUE(gc().Collect());  // above the high water mark: a collection, which keeps it
    EXPECT_TRUE(EntryExists(root(), big));
}

TEST_F(Collector, ItsThreadWaitsToBeEnabled) {
    SharedLog log;
    MakeEntry(root(), "http://a/old", 25 * kMB, Expired());
    f.Cache().MarkDirty();
    ASSERT_TRUE(gc().StartGarbageCollector());  // asks the running thread for a run
    ASSERT_TRUE(WaitFor([&] { return log.Count("briskcache GC not enabled - going back to sleep") >= 1; }));
    EXPECT_EQ(gc().GetCollectionCount(), 0u);

    f.Cache().SetUserName("alice");
    // SetEnabled is not called in this test; going into offline mode and out again is what lets
    // the collector work from here on.
    ASSERT_TRUE(f.Cache().BeginOfflineMode());
    f.Cache().EndOfflineMode();
    // The wake-up while disabled took the change it saw; a new one is needed.
    clock.Advance(1);
    f.Cache().MarkDirty();
    ASSERT_TRUE(gc().StartGarbageCollector());
    // The count has to rise only after the files are deleted, because the next check looks at the
    // disk straight away.
    ASSERT_TRUE(WaitFor([&] { return gc().GetCollectionCount() == 1; }));
    EXPECT_FALSE(EntryExists(root(), KeyOf("http://a/old")));

    // Nothing stored or read since: the next wake finds nothing to do.
    ASSERT_TRUE(gc().StartGarbageCollector());
    ASSERT_TRUE(WaitFor([&] { return log.Count("briskcache GC has nothing to do - going back to sleep") >= 1; }));
    EXPECT_EQ(gc().GetCollectionCount(), 1u);
}

// Atomic because the collector's thread sets it while the test's thread polls it.
std::atomic<bool> g_scanning{false};
void SlowStep() {
    g_scanning = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

TEST_F(Collector, AStopDuringAScanJoinsWithinASecond) {
    for (int i = 0; i < 40; ++i) MakeEntry(root(), "http://a/" + std::to_string(i), 60000, NeverServed());
    f.Cache().MarkDirty();
    // Without this the thread would go back to sleep before scanning, and the wait for g_scanning
    // would time out.
    gc().SetEnabled(true);
    g_scanning = false;
    CacheSys::SetCollectorStepCall(SlowStep);  // 40 entries, 120 names at 40 ms: a scan of seconds
    ASSERT_TRUE(gc().StartGarbageCollector());
    // The clock starts only once a step has been entered, so the stop lands inside the scan and
    // not before it.
    ASSERT_TRUE(WaitFor([] { return g_scanning.load(); }));
    const auto start = std::chrono::steady_clock::now();
    gc().StopGarbageCollector();
    const auto took = std::chrono::steady_clock::now() - start;
    // Removed only after the stop has returned and been timed, so the slow steps last through the
    // whole measurement.
    CacheSys::SetCollectorStepCall(nullptr);
    EXPECT_FALSE(gc().IsRunning());
    EXPECT_LT(took, std::chrono::seconds(1));
    // A scan that was broken off must not be counted as a collection.
    EXPECT_EQ(gc().GetCollectionCount(), 0u);
}

}  // namespace
