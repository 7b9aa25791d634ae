/*
 * Checks the slot table that the performance monitors share, then the two platform monitors on
 * invented data. Enable gives a counter name a slot index, Snapshot reads the enabled counters,
 * and GetValue returns what the last successful snapshot stored under that index. The NT tests
 * serve titles and binary data blocks from FakePerformanceRegistry; the Windows 9x tests replace
 * the registry calls with the Dyn functions, which keep track of started statistics and open keys.
 * The last test fakes GetVersion to see which monitor is created.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winperf.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Shared/PerfMonitor.h"
#include "support/PerformanceData.h"
#include "support/SysCallSeam.h"

using TestSupport::ScopedSysCall;

namespace {

using Counter = TestSupport::PerfCounter;
using TestSupport::FakePerformanceRegistry;
const DWORD kLastCounter = FakePerformanceRegistry::kLastCounter;

// Counters are pairs of title index and width in bytes, and an instance row holds one value per
// counter in the same order. An object without instances takes its values from single; padding
// makes the object larger.
std::string Object(DWORD title, const std::vector<Counter>& counters, const std::vector<std::vector<uint64_t>>& instances,
                   const std::vector<uint64_t>& single = {}, size_t padding = 0) {
    return TestSupport::PerfObject(title, counters, instances, single, padding);
}

std::string DataBlock(const std::vector<std::string>& objects) { return TestSupport::PerfDataBlock(objects); }

// The 8-byte counter comes first, so the row {0x100000005, 28800, 7} gives 522 a value beyond 32
// bits, 520 the value 28800 and 524 the value 7.
const std::vector<Counter> kInterfaceCounters = {{522, 8}, {520, 4}, {524, 4}};

class NtPerformanceData : public ::testing::Test {
protected:
    NtPerformanceData() {
        registry.AddTitle(1, "1847");
        registry.AddTitle(510, "Network Interface");
        registry.AddTitle(520, "Current Bandwidth");
        registry.AddTitle(522, "Bytes Total/sec");
        registry.AddTitle(524, "Packets/sec");
        registry.AddTitle(600, "Memory");
        registry.AddTitle(602, "Available Bytes");
        registry.AddTitle(700, "Filler");
        for (DWORD i = 1000; i < 1400; ++i) registry.AddTitle(i, "Filler counter " + std::to_string(i));   // > 4096 bytes
        registry.AddTitle(1410, "Packets/sec");     // a later duplicate: lookups take the lowest index
        registry.AddTitle(1600, "Beyond");          // above the last counter: the walk stops here
        registry.AddTitle(1450, "Never read");
        // The filler object first and large, so that the data needs more than 4096 bytes.
        std::string filler = Object(700, {}, {}, {}, 6000);
        // Data is stored under the object's title index followed by a space, so a test that swaps
        // the data has to use the same key.
        registry.Data()["510 "] = DataBlock({filler, Object(510, kInterfaceCounters,
                                                            {{0x100000005ull, 28800, 7}, {0x200000006ull, 56000, 9}})});
        registry.Data()["600 "] = DataBlock({Object(600, {{602, 4}}, {}, {123456})});
    }

    FakePerformanceRegistry registry;
};

// Starts from a value that no test expects, so a GetValue that succeeds without writing shows up
// in the comparison. Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that
// returns a value.
uint32_t ValueOf(PerfMonitor& monitor, uint32_t index) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_TRUE(monitor.GetValue(&value, index));
    return value;
}

class BareMonitor : public PerfMonitor {
public:
    BareMonitor() : PerfMonitor("object") {}
    bool Snapshot() override { return true; }
};

}  // namespace

TEST(PerfMonitor, TwentyFiveSlotsFilledFromTheFirstFreeOne) {
    BareMonitor monitor;
    uint32_t index = 99;
    for (uint32_t i = 0; i < PerfMonitor::kMaxItems; ++i) {
        ASSERT_TRUE(monitor.Enable(("item " + std::to_string(i)).c_str(), &index));
        EXPECT_EQ(index, i);
    }
    EXPECT_FALSE(monitor.Enable("one too many", &index));
    EXPECT_EQ(monitor.GetEnabledCount(), 25u);
    uint32_t value = 0;
    EXPECT_TRUE(monitor.GetValue(&value, 24));
    EXPECT_FALSE(monitor.GetValue(&value, 25));
    EXPECT_FALSE(monitor.IsItemEnabled(25));

    // Disable gives up all 25 slots at once, which is why the next Enable gets index 0 and the
    // count ends at 1. The two refused names after it take no slot.
    EXPECT_TRUE(monitor.Disable());
    EXPECT_FALSE(monitor.IsItemEnabled(0));
    EXPECT_FALSE(monitor.GetValue(&value, 0));
    ASSERT_TRUE(monitor.Enable("again", &index));
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(monitor.Enable(std::string(256, 'n').c_str(), &index));   // does not fit its slot
    EXPECT_FALSE(monitor.Enable("", &index));
    EXPECT_EQ(monitor.GetEnabledCount(), 1u);
}

TEST_F(NtPerformanceData, TitlesByIndexAndByName) {
    PerfTitleDatabase titles;
    ASSERT_FALSE(titles.IsEmpty());
    EXPECT_EQ(titles.GetLastIndex(), kLastCounter);
    EXPECT_STREQ(titles.GetTitle(520), "Current Bandwidth");
    EXPECT_EQ(titles.GetTitle(521), nullptr);
    EXPECT_EQ(titles.GetTitle(kLastCounter + 1), nullptr);
    EXPECT_EQ(titles.GetTitle(1450), nullptr);   // after an index above the last one
    EXPECT_EQ(titles.GetIndex("network INTERFACE"), 510u);
    EXPECT_EQ(titles.GetIndex("Packets/sec"), 524u);
    EXPECT_EQ(titles.GetIndex("Nothing of that name"), 0u);
}

TEST_F(NtPerformanceData, ReadsTheEnabledCountersOfTheConfiguredInstance) {
    // The two rows differ in both counters, so reading the wrong instance cannot pass: 28800 and 7
    // for instance 0, 56000 and 9 for instance 1. The lower-case names also show that lookup
    // ignores case.
    for (uint32_t instance : {0u, 1u}) {
        WinNTPerfMonitor monitor("network interface", instance);
        uint32_t bandwidth = 0, packets = 0;
        ASSERT_TRUE(monitor.Enable("current bandwidth", &bandwidth));
        ASSERT_TRUE(monitor.Enable("Packets/sec", &packets));
        // The object's 8-byte counter is not asked for, so it does not stand in the way.
        ASSERT_TRUE(monitor.Snapshot());
        EXPECT_EQ(ValueOf(monitor, bandwidth), instance == 0 ? 28800u : 56000u);
        EXPECT_EQ(ValueOf(monitor, packets), instance == 0 ? 7u : 9u);
    }
    WinNTPerfMonitor memory("Memory", 0);
    uint32_t available = 0;
    ASSERT_TRUE(memory.Enable("Available Bytes", &available));
    ASSERT_TRUE(memory.Snapshot());
    EXPECT_EQ(ValueOf(memory, available), 123456u);
}

TEST_F(NtPerformanceData, ACounterWiderThanFourBytesFailsAndTheLastValuesStay) {
    WinNTPerfMonitor monitor("Network Interface", 1);
    uint32_t bandwidth = 0, bytes = 0;
    ASSERT_TRUE(monitor.Enable("Current Bandwidth", &bandwidth));
    ASSERT_TRUE(monitor.Snapshot());
    ASSERT_TRUE(monitor.Enable("Bytes Total/sec", &bytes));
    // The new data holds 33600 for instance 1. Seeing 56000 afterwards shows that a failed
    // snapshot does not store the counters it could read.
    registry.Data()["510 "] = DataBlock({Object(510, kInterfaceCounters, {{1, 1, 1}, {2, 33600, 2}})});
    EXPECT_FALSE(monitor.Snapshot());
    EXPECT_EQ(ValueOf(monitor, bandwidth), 56000u);
}

TEST_F(NtPerformanceData, AnUnknownObjectFailsBeforeAnyDataIsRead) {
    WinNTPerfMonitor monitor("No Such Object", 0);
    // Enable accepts the name without looking up the object; the unknown title is noticed when
    // Snapshot runs.
    ASSERT_TRUE(monitor.Enable("Current Bandwidth", nullptr));
    EXPECT_FALSE(monitor.Snapshot());
    EXPECT_EQ(registry.DataQueries(), 0);
    WinNTPerfMonitor nothingEnabled("Network Interface", 0);
    EXPECT_FALSE(nothingEnabled.Snapshot());
    EXPECT_EQ(registry.DataQueries(), 0);
}

// What the data does not hold is no reading of 0: the snapshot fails and the last values stay.
TEST_F(NtPerformanceData, AnInstanceObjectOrCounterTheDataLacksFailsTheSnapshot) {
    // The data is well formed in each case but lacks one thing: row 1 when instance 1 is
    // configured, object 510 in the reply to its own query, or counter 520 among the object's
    // counters.
    const struct {
        const char* what;
        uint32_t instance;
        std::string data;  // the data of the next snapshot
    } cases[] = {
        {"the configured instance gone", 1, DataBlock({Object(510, kInterfaceCounters, {{1, 9600, 4}})})},
        {"the object gone", 0, DataBlock({Object(600, {{602, 4}}, {}, {5})})},
        {"the counter gone", 0, DataBlock({Object(510, {{522, 8}, {524, 4}}, {{1, 4}, {2, 5}})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fixture = registry.Data()["510 "];
        WinNTPerfMonitor monitor("Network Interface", c.instance);
        uint32_t bandwidth = 0;
        ASSERT_TRUE(monitor.Enable("Current Bandwidth", &bandwidth));
        ASSERT_TRUE(monitor.Snapshot());
        const uint32_t read = ValueOf(monitor, bandwidth);
        EXPECT_EQ(read, c.instance == 0 ? 28800u : 56000u);
        registry.Data()["510 "] = c.data;
        // One more query after the call shows that the failure came from looking through the data,
        // not from a refusal before reading it.
        const int queries = registry.DataQueries();
        EXPECT_FALSE(monitor.Snapshot());
        EXPECT_EQ(registry.DataQueries(), queries + 1) << "the data was read";
        EXPECT_EQ(ValueOf(monitor, bandwidth), read);
        registry.Data()["510 "] = fixture;
    }
}

TEST_F(NtPerformanceData, DamagedDataFails) {
    std::string good = DataBlock({Object(510, kInterfaceCounters, {{1, 2, 3}})});
    std::string badSignature = good;
    badSignature[0] = 'X';
    std::string cut = good.substr(0, good.size() - 16);   // the object says it is longer than the data
    std::string noObjectLength = good;
    PERF_OBJECT_TYPE* object = reinterpret_cast<PERF_OBJECT_TYPE*>(&noObjectLength[sizeof(PERF_DATA_BLOCK)]);
    // A walk that advances by TotalByteLength would stay on this object forever with a length of
    // 0, so the length has to be rejected.
    object->TotalByteLength = 0;
    for (const std::string& data : {badSignature, cut, noObjectLength, std::string("PERF")}) {
        registry.Data()["510 "] = data;
        WinNTPerfMonitor monitor("Network Interface", 0);
        ASSERT_TRUE(monitor.Enable("Current Bandwidth", nullptr));
        EXPECT_FALSE(monitor.Snapshot());
    }
}

// ---- Windows 95, 98 and ME: the dynamic statistics ------------------------------------------

namespace {

// Follows RegQueryValueExA: a buffer smaller than a DWORD gives ERROR_MORE_DATA, and on success
// size becomes the number of bytes written.
LONG Answer(DWORD value, LPBYTE data, LPDWORD size) {
    if (*size < sizeof value) return ERROR_MORE_DATA;
    memcpy(data, &value, sizeof value);
    *size = sizeof value;
    return ERROR_SUCCESS;
}

std::map<std::string, DWORD> s_stats = {{"Dial-Up Adapter\\ConnectSpeed", 115200}, {"Dial-Up Adapter\\TotalBytesRecvd", 4242}};
std::set<std::string> s_started;
HKEY const kStart = reinterpret_cast<HKEY>(uintptr_t(0x5A1)), kStop = reinterpret_cast<HKEY>(uintptr_t(0x5A2)),
           kData = reinterpret_cast<HKEY>(uintptr_t(0x5A3));
int s_openDyn = 0;

// Takes over HKEY_DYN_DATA and passes other roots on. Access other than KEY_READ is denied, so a
// monitor asking for more rights fails here.
LONG WINAPI DynOpen(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    if (root != HKEY_DYN_DATA) return Sys::RealCalls().RegOpenKeyExA(root, subKey, options, access, result);
    if (access != KEY_READ) return ERROR_ACCESS_DENIED;
    std::string key = subKey;
    *result = key == "PerfStats\\StartStat" ? kStart : key == "PerfStats\\StopStat" ? kStop
            : key == "PerfStats\\StatData"  ? kData : nullptr;
    if (!*result) return ERROR_FILE_NOT_FOUND;
    ++s_openDyn;
    return ERROR_SUCCESS;
}

// Models the statistics protocol: querying a name under StartStat starts it, under StopStat stops
// it, and under StatData returns a value if it was started. The name is looked up first, so an
// unknown one fails and is not marked as started.
LONG WINAPI DynQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (key != kStart && key != kStop && key != kData)
        return Sys::RealCalls().RegQueryValueExA(key, name, reserved, type, data, size);
    auto found = s_stats.find(name);
    if (found == s_stats.end()) return ERROR_FILE_NOT_FOUND;
    if (key == kStart) s_started.insert(name);
    if (key == kStop) s_started.erase(name);
    if (key == kData && !s_started.count(name)) return ERROR_FILE_NOT_FOUND;
    return Answer(found->second, data, size);
}

LONG WINAPI DynClose(HKEY key) {
    if (key != kStart && key != kStop && key != kData) return Sys::RealCalls().RegCloseKey(key);
    --s_openDyn;
    return ERROR_SUCCESS;
}

class DynamicStatistics : public ::testing::Test {
protected:
    DynamicStatistics()
        : m_open(Sys::Calls().RegOpenKeyExA, &DynOpen),
          m_query(Sys::Calls().RegQueryValueExA, &DynQuery),
          m_close(Sys::Calls().RegCloseKey, &DynClose) {
        s_started.clear();
        s_openDyn = 0;
    }
    // Runs before the hook members are destroyed. A count other than 0 means that opens and closes
    // did not match.
    ~DynamicStatistics() override { EXPECT_EQ(s_openDyn, 0); }

private:
    ScopedSysCall<decltype(Sys::CallTable::RegOpenKeyExA)> m_open;
    ScopedSysCall<decltype(Sys::CallTable::RegQueryValueExA)> m_query;
    ScopedSysCall<decltype(Sys::CallTable::RegCloseKey)> m_close;
};

}  // namespace

TEST_F(DynamicStatistics, StartsReadsAndStopsEachStatistic) {
    Win9xPerfMonitor monitor("Dial-Up Adapter");
    EXPECT_FALSE(monitor.Snapshot());
    EXPECT_FALSE(monitor.Disable());
    uint32_t speed = 9, received = 9;
    ASSERT_TRUE(monitor.Enable("ConnectSpeed", &speed));
    EXPECT_FALSE(monitor.Enable("NoSuchStatistic", nullptr));   // not started: no slot taken
    ASSERT_TRUE(monitor.Enable("TotalBytesRecvd", &received));
    EXPECT_EQ(speed, 0u);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(s_started.size(), 2u);

    ASSERT_TRUE(monitor.Snapshot());
    EXPECT_EQ(ValueOf(monitor, speed), 115200u);
    EXPECT_EQ(ValueOf(monitor, received), 4242u);

    // ConnectSpeed can be read as 28800 here, but the other read fails, so the stored 115200 must
    // stay: a snapshot replaces the values together or not at all.
    s_stats["Dial-Up Adapter\\ConnectSpeed"] = 28800;
    s_started.erase("Dial-Up Adapter\\TotalBytesRecvd");   // one read fails: nothing changes
    EXPECT_FALSE(monitor.Snapshot());
    EXPECT_EQ(ValueOf(monitor, speed), 115200u);
    s_started.insert("Dial-Up Adapter\\TotalBytesRecvd");

    EXPECT_TRUE(monitor.Disable());
    EXPECT_TRUE(s_started.empty());
    EXPECT_FALSE(monitor.IsItemEnabled(0));
    // Put back because the fixture's constructor clears s_started but not s_stats.
    s_stats["Dial-Up Adapter\\ConnectSpeed"] = 115200;
}

TEST(CreatePerfMonitor, PicksTheMonitorAndItemNameOfTheRunningSystem) {
    for (bool win9x : {true, false}) {
        // The top bit of GetVersion tells the families apart: it is set in 0xC0000A04 and clear in
        // 0x1DB10106. The plus signs turn both lambdas into plain function pointers, giving the
        // conditional one type.
        ScopedSysCall<decltype(Sys::CallTable::GetVersion)> version(
            Sys::Calls().GetVersion, win9x ? +[]() -> DWORD { return 0xC0000A04u; } : +[]() -> DWORD { return 0x1DB10106u; });
        std::unique_ptr<PerfMonitor> monitor(CreatePerfMonitor("Dial-Up Adapter", "Network Interface", 0));
        ASSERT_TRUE(monitor);
        EXPECT_EQ(dynamic_cast<Win9xPerfMonitor*>(monitor.get()) != nullptr, win9x);
        EXPECT_EQ(dynamic_cast<WinNTPerfMonitor*>(monitor.get()) != nullptr, !win9x);
        // Enabling on the 9x monitor would start a statistic in the registry, and this test
        // installs no registry hooks.
        if (!win9x) {
            uint32_t index = 9;
            ASSERT_TRUE(EnablePerfMonitorItem(monitor.get(), "ConnectSpeed", "Current Bandwidth", &index));
            EXPECT_EQ(index, 0u);
        }
    }
    EXPECT_FALSE(EnablePerfMonitorItem(nullptr, "ConnectSpeed", "Current Bandwidth", nullptr));
}
