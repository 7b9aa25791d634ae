// The fake engine beside the real one: the same calls in the same order get the
// same answers from both, and the request settings the client hands over come
// out in the same request header, each row read as wide as the engine reads it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "FakeEngine.h"
#include "LoopbackListener.h"
#include "Shared/DataFolder.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/DWLCore.h"
#include "common/engine/DWLCoreMessages.h"
#include "common/engine/EngineState.h"

namespace {

using LoopbackTest::ListenOn;
using LoopbackTest::PortOf;

// Just the address is used, as a non-null factory pointer for the configuration.
char g_factory;
// setRequestSetting receives an address without a size, and the row number decides how many bytes
// are read. A one-byte value must therefore go to a row that is read as one byte, or the engine
// would read past it.
const uint8_t kByteOn = 1;
const uint8_t kByteOff = 0;
const uint32_t kWordOne = 1;
// Wider than a byte: a reader that takes one byte of it sees 3.
const uint32_t kWideWord = 0x10203;

// Builds a record that both engines accept. Tests change single fields of a copy, so a refusal can
// be traced to the changed field. The store path need not exist, because initialising does not
// open the store; a bad path shows up when the HTTP thread is started.
DWLCoreConfig ValidConfig() {
    DWLCoreConfig c;
    c.localHttpPort = 7911;
    // Totals kept from earlier runs: the client's low word past 2^31 carries into the high word.
    c.initialStatistics[0] = 0x80000005u;
    // The words form low and high pairs. The second pair, 9 and 1, has a small low word and so
    // covers the case without a carry.
    c.initialStatistics[1] = 2;
    c.initialStatistics[2] = 9;
    c.initialStatistics[3] = 1;
    strcpy(c.objectStorePath, "C:\\nowhere\\dwl.db");
    c.objectStoreSizeKB = 64;
    c.imageQuality = 2;
    c.browserCacheWriterFactory = reinterpret_cast<BrowserCacheWriterFactory*>(&g_factory);
    c.logLevel = 8;
    return c;
}

// A step reduces a call to one number, so that both engines can be compared with a single
// equality. Where a call also fills an output, the two are packed together: answer 1 with quality
// 5 becomes 1 * 10 + 5 = 15.
struct Step {
    const char* name;
    std::function<uint32_t(const EngineCalls&)> call;
};

// The lengths lie on both sides of the point where a text and its terminator stop fitting into 128
// or 256 bytes.
const std::string k127(127, 'u'), k128(128, 'u'), k255(255, 'h'), k256(256, 'h');

// The order matters: the refused initialisations come before the valid one, which the next table
// depends on. The output for "brisk active" starts at 9, so an engine that answers 0 and leaves it
// untouched gives 9, while one that writes 0 gives 0.
const Step kBeforeInitialising[] = {
    {"request setting", [](const EngineCalls& e) { return e.setRequestSetting(1, &kByteOn); }},
    {"user", [](const EngineCalls& e) { return e.setUserName("u"); }},
    {"port", [](const EngineCalls& e) { return e.setServerPort(80); }},
    {"image quality", [](const EngineCalls& e) { return e.setImageQuality(1); }},
    {"session flags", [](const EngineCalls& e) { SolvaneParameters p; return e.setSolvaneParameters(&p); }},
    {"statistics flag", [](const EngineCalls& e) { uint32_t c = 0; return e.getAndClearStatisticsChanged(&c); }},
    {"local port", [](const EngineCalls& e) { uint32_t p = 0; return e.getLocalPort(&p); }},
    {"statistics", [](const EngineCalls& e) { DWLCoreStatistics r; return e.getStatistics(&r); }},
    {"brisk active", [](const EngineCalls& e) { uint8_t a = 9; return e.isBriskActive(&a) * 10 + a; }},
    {"shutdown", [](const EngineCalls& e) { return e.shutdown(); }},
    {"initialise without a record", [](const EngineCalls& e) { return e.initialize(nullptr); }},
    {"initialise with quality 6",
     [](const EngineCalls& e) { DWLCoreConfig c = ValidConfig(); c.imageQuality = 6; return e.initialize(&c); }},
    {"initialise", [](const EngineCalls& e) { DWLCoreConfig c = ValidConfig(); return e.initialize(&c); }},
};

// These steps need an initialised engine and leave state for one another. The quality is read
// before it is changed, then 5 and 6 are tried, and the second reading shows which of them was
// kept. The row settings accepted here are also the ones that the header check expects later.
const Step kInitialised[] = {
    {"initialise twice", [](const EngineCalls& e) { DWLCoreConfig c = ValidConfig(); return e.initialize(&c); }},
    {"pop-up blocker row, one byte", [](const EngineCalls& e) { return e.setRequestSetting(1, &kByteOn); }},
    {"e-mail row, one byte", [](const EngineCalls& e) { return e.setRequestSetting(3, &kByteOff); }},
    {"fifth row, four bytes", [](const EngineCalls& e) { return e.setRequestSetting(5, &kWideWord); }},
    {"sixth row, four bytes", [](const EngineCalls& e) { return e.setRequestSetting(6, &kWordOne); }},
    {"row past the table", [](const EngineCalls& e) { return e.setRequestSetting(7, &kWordOne); }},
    {"row before the table", [](const EngineCalls& e) { return e.setRequestSetting(-1, &kWordOne); }},
    {"row without a value", [](const EngineCalls& e) { return e.setRequestSetting(2, nullptr); }},
    {"user of 127", [](const EngineCalls& e) { return e.setUserName(k127.c_str()); }},
    {"user of 128", [](const EngineCalls& e) { return e.setUserName(k128.c_str()); }},
    {"password of 128", [](const EngineCalls& e) { return e.setPassword(k128.c_str()); }},
    {"no password", [](const EngineCalls& e) { return e.setPassword(nullptr); }},
    {"host of 255", [](const EngineCalls& e) { return e.setServerHost(k255.c_str()); }},
    {"host of 256", [](const EngineCalls& e) { return e.setServerHost(k256.c_str()); }},
    {"port 0", [](const EngineCalls& e) { return e.setServerPort(0); }},
    {"port 65535", [](const EngineCalls& e) { return e.setServerPort(65535); }},
    {"port 65536", [](const EngineCalls& e) { return e.setServerPort(65536); }},
    {"quality as initialised", [](const EngineCalls& e) { uint32_t q = 9; return e.getImageQuality(&q) * 10 + q; }},
    {"quality 5", [](const EngineCalls& e) { return e.setImageQuality(5); }},
    {"quality 6", [](const EngineCalls& e) { return e.setImageQuality(6); }},
    {"quality read back", [](const EngineCalls& e) { uint32_t q = 9; return e.getImageQuality(&q) * 10 + q; }},
    {"e-mail on", [](const EngineCalls& e) { return e.setEmailAcceleration(1); }},
    {"e-mail 2", [](const EngineCalls& e) { return e.setEmailAcceleration(2); }},
    {"no session flags", [](const EngineCalls& e) { return e.setSolvaneParameters(nullptr); }},
    {"session flags", [](const EngineCalls& e) { SolvaneParameters p; return e.setSolvaneParameters(&p); }},
    {"brisk", [](const EngineCalls& e) { return e.setBriskEnabled(7); }},
    {"no brisk options", [](const EngineCalls& e) { return e.setBriskOptions(nullptr); }},
    {"statistics flag", [](const EngineCalls& e) { uint32_t c = 9; return e.getAndClearStatisticsChanged(&c); }},
    {"brisk active", [](const EngineCalls& e) { uint8_t a = 9; return e.isBriskActive(&a) * 10 + a; }},
    {"thread id without a thread", [](const EngineCalls& e) { uint32_t id = 0; return e.getHttpThreadId(&id); }},
    {"local port as configured", [](const EngineCalls& e) { uint32_t p = 0; return e.getLocalPort(&p) * 100000 + p; }},
    {"version", [](const EngineCalls& e) {
         // The three parts become one number, so version 1, 2, 3 would give 1002003. A refused
         // call gives 0.
         uint32_t v[3] = {};
         return e.getVersion(v) ? v[0] * 1000000 + v[1] * 1000 + v[2] : 0;
     }},
    {"stop without a thread", [](const EngineCalls& e) { return e.stopHttpThread(); }},
    {"statistics without a record", [](const EngineCalls& e) { return e.getStatistics(nullptr); }},
};

// The statistics as a text: the answer, then every word.
std::string StatisticsOf(const EngineCalls& e) {
    DWLCoreStatistics record;
    // Filling the record with a pattern exposes words that an engine leaves unwritten: they appear
    // as 4008636142. If one engine writes a word and the other skips it, the texts differ.
    memset(&record, 0xEE, sizeof record);
    std::string text = std::to_string(e.getStatistics(&record));
    for (uint32_t word : record.words) text += " " + std::to_string(word);
    return text;
}

// Kept apart from the initialised steps because the statistics and the header have to be read
// before the shutdown.
const Step kShuttingDown[] = {
    {"shutdown", [](const EngineCalls& e) { return e.shutdown(); }},
    {"shutdown twice", [](const EngineCalls& e) { return e.shutdown(); }},
    {"request setting after", [](const EngineCalls& e) { return e.setRequestSetting(1, &kByteOn); }},
};

std::string Header(AcceleratorSettings* settings) {
    // A missing settings object becomes text, so it fails a comparison instead of being
    // dereferenced.
    if (!settings) return "(none)";
    char value[AcceleratorSettings::kMaxHeaderValue];
    // The string is built from the returned length and does not rely on a terminator in the
    // buffer.
    return std::string(value, size_t(settings->FormatHeaderValue(value, sizeof value)));
}

// Each step runs on both engines before the next one begins, so their states advance together. A
// mismatch is reported by name and the remaining steps still run.
template <size_t N>
void RunBoth(const Step (&steps)[N], const EngineCalls& real, const EngineCalls& fake) {
    for (const Step& step : steps) EXPECT_EQ(step.call(fake), step.call(real)) << step.name;
}

// The real engine's state is shared by the whole process, while the fake is reset. The test
// therefore needs the real engine uninitialised at its start, and its last table shuts both down
// so that later tests can initialise them again.
TEST(FakeEngineBesideTheRealOne, AnswersTheSameCallsTheSameWay) {
    FakeEngine& fake = FakeEngine::Reset(nullptr);
    const EngineCalls& real = RealEngineCalls();
    RunBoth(kBeforeInitialising, real, FakeEngine::Calls());
    RunBoth(kInitialised, real, FakeEngine::Calls());
    EXPECT_EQ(StatisticsOf(FakeEngine::Calls()), StatisticsOf(real)) << "the totals the record carried";
    const std::string header = Header(AcceleratorSettings::GetInstance());
    EXPECT_EQ(Header(fake.settings.get()), header);
    // After the leading 1 come rows 1 to 6. Rows 2 and 4 were never set successfully and stay 0.
    // Row 5 holds 0x10203, which is 65536 + 512 + 3 = 66051; a reader taking one byte would print
    // 3 instead.
    EXPECT_EQ(header, "1;1;0;0;0;66051;1") << "each row read as wide as the engine reads it";
    // The fake lists just the accepted settings. Calls made before initialising, rows 7 and -1 and
    // the null value leave no entry.
    EXPECT_EQ(fake.requestSettings, std::vector<std::string>({"1=1", "3=0", "5=66051", "6=1"}));
    RunBoth(kShuttingDown, real, FakeEngine::Calls());
}

// The Brisk flag the real engine runs with.
bool RealBrisk() {
    EngineState& engine = EngineState::Instance();
    // The configuration is read under the engine's own lock, and the comparison is finished before
    // the lock is released.
    std::lock_guard<std::mutex> hold(engine.Lock());
    return engine.Config().briskEnabled != 0;
}

// Both hold the Brisk flag the same way, which the client's tests read from the
// fake: taken at any time, replaced by the record an initialisation brings, kept
// through a shutdown.
TEST(FakeEngineBesideTheRealOne, HoldTheBriskFlagTheSameWay) {
    FakeEngine& fake = FakeEngine::Reset(nullptr);
    const EngineCalls& real = RealEngineCalls();
    // Each step carries the flag expected after it, because equal return values alone would not
    // show that both engines stored the same thing.
    const struct {
        const char* name;
        std::function<uint32_t(const EngineCalls&)> call;
        bool brisk;
    } steps[] = {
        {"on before initialising", [](const EngineCalls& e) { return e.setBriskEnabled(1); }, true},
        {"initialised with it off", [](const EngineCalls& e) { DWLCoreConfig c = ValidConfig(); return e.initialize(&c); },
         false},
        {"on", [](const EngineCalls& e) { return e.setBriskEnabled(1); }, true},
        {"off", [](const EngineCalls& e) { return e.setBriskEnabled(0); }, false},
        {"on by any non-zero value", [](const EngineCalls& e) { return e.setBriskEnabled(7); }, true},
        {"shut down", [](const EngineCalls& e) { return e.shutdown(); }, true},
        {"initialised with it on",
         [](const EngineCalls& e) {
             // The record has to say 1 explicitly: an unchanged ValidConfig() leaves Brisk off, as
             // the earlier initialising step shows.
             DWLCoreConfig c = ValidConfig();
             c.briskEnabled = 1;
             return e.initialize(&c);
         },
         true},
        {"shut down again", [](const EngineCalls& e) { return e.shutdown(); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(FakeEngine::Calls()), step.call(real));
        EXPECT_EQ(RealBrisk(), step.brisk);
        EXPECT_EQ(fake.brisk, step.brisk);
    }
}

// A hidden window that collects what the engine posts to it.
struct NoticeWindow {
    // A message-only window is never shown and still has a queue. The built-in STATIC class spares
    // registering one. Create, read and destroy it on the same thread, since a window's messages
    // and its destruction belong to the thread that made it.
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ~NoticeWindow() { DestroyWindow(window); }
    // Every message posted so far; the engine posts before its call returns.
    std::vector<std::string> Take() {
        // PeekMessageA does not block, so an empty queue gives an empty list. Messages below
        // WM_USER come from the system and are dropped. Each of the others is written as
        // "message,wParam".
        std::vector<std::string> got;
        MSG msg;
        while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
            if (msg.message >= WM_USER) got.push_back(std::to_string(msg.message) + "," + std::to_string(msg.wParam));
        return got;
    }
};

// Uses the same text form as NoticeWindow::Take, so both lists can be compared with one
// expectation. Clearing the list leaves the next step with its own notices alone.
std::vector<std::string> Notices(FakeEngine& fake) {
    std::vector<std::string> got;
    for (const FakeEngine::Notice& n : fake.notices) got.push_back(std::to_string(n.message) + "," + std::to_string(n.wParam));
    fake.notices.clear();
    return got;
}

// The HTTP thread of both: a start that finds the local port taken moves the
// engine's port past it and ends with row 21 and the thread's end; the next start
// runs on the new port, which both then answer; a stop ends the thread with its
// message; a store that cannot be made fails the start with row 16.
TEST(FakeEngineBesideTheRealOne, ThreadStartsAndStopsTheSameWay) {
    WSADATA wsa;
    // Winsock has to be started before the test opens its own listeners, whatever the engine does
    // for itself later.
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    std::error_code ignored;
    // The store file is created in this folder. An error is ignored here because a missing folder
    // would make the later start fail visibly.
    std::filesystem::create_directories(GetDataFolder(), ignored);
    NoticeWindow notices;
    ASSERT_NE(notices.window, nullptr);
    // Port 0 lets the system pick a free port. The socket stays open until the end of the test, so
    // the real engine keeps finding that port occupied.
    SOCKET taken = ListenOn(0);
    ASSERT_NE(taken, INVALID_SOCKET);
    const uint16_t port = PortOf(taken);
    SOCKET next = ListenOn(uint16_t(port + 1));  // the port above is free: both engines move there
    ASSERT_NE(next, INVALID_SOCKET);
    // Listening was just a probe. The port has to be released again, or the real engine could not
    // move to it.
    closesocket(next);

    FakeEngine& fake = FakeEngine::Reset(nullptr);
    // The fake is told which port counts as taken, while the real engine finds out from the open
    // socket.
    fake.takenPorts = {port};
    const EngineCalls& real = RealEngineCalls();
    DWLCoreConfig c = ValidConfig();
    // The real engine posts to this window. The fake's notices are read from its own list.
    c.notifyWindow = notices.window;
    c.localHttpPort = port;
    const std::string store = GetDataFolder() + "fake-engine-check.db";
    strcpy(c.objectStorePath, store.c_str());
    ASSERT_EQ(real.initialize(&c), 1u);
    ASSERT_EQ(FakeEngine::Calls().initialize(&c), 1u);

    // The order is part of the expectation: first the error row for the raised port, then the end
    // of the thread.
    const std::vector<std::string> raised = {std::to_string(WM_DWL_ERROR) + "," + std::to_string(DWLE_PortRaised),
                                             std::to_string(WM_DWL_THREAD_ENDED) + ",0"};
    const std::vector<std::string> ended = {std::to_string(WM_DWL_THREAD_ENDED) + ",0"};
    // A port is packed as answer * 100000 + port, so 1 and 50001 give 150001; no port reaches
    // 100000, so the two cannot mix. The shutdown while running posts nothing, and the stop after
    // it must still end the thread with its message, which shows that the shutdown left the thread
    // alone.
    const struct {
        const char* name;
        std::function<uint32_t(const EngineCalls&)> call;
        std::vector<std::string> posted;
    } steps[] = {
        {"start on the taken port", [](const EngineCalls& e) { return e.startHttpThread(); }, raised},
        {"the port moved", [](const EngineCalls& e) { uint32_t p = 0; return e.getLocalPort(&p) * 100000 + p; }, {}},
        {"start again", [](const EngineCalls& e) { return e.startHttpThread(); }, {}},
        {"second start while running", [](const EngineCalls& e) { return e.startHttpThread(); }, {}},
        {"shutdown while running", [](const EngineCalls& e) { return e.shutdown(); }, {}},
        {"stop", [](const EngineCalls& e) { return e.stopHttpThread(); }, ended},
        {"stop twice", [](const EngineCalls& e) { return e.stopHttpThread(); }, {}},
        {"port after the stop", [](const EngineCalls& e) { uint32_t p = 0; return e.getLocalPort(&p) * 100000 + p; }, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The real engine goes first, and its answer is the one the fake must match. The posted
        // messages are checked on each side against the step's own list.
        const uint32_t want = step.call(real);
        EXPECT_EQ(notices.Take(), step.posted);
        EXPECT_EQ(step.call(FakeEngine::Calls()), want);
        EXPECT_EQ(Notices(fake), step.posted);
    }
    // The steps prove that both ports are equal. This pins the actual value to one above the taken
    // port.
    uint32_t moved = 0;
    EXPECT_TRUE(real.getLocalPort(&moved));
    EXPECT_EQ(moved, uint32_t(port) + 1);
    // Both have to be shut down before they are initialised with the second configuration.
    EXPECT_EQ(real.shutdown(), 1u);
    EXPECT_EQ(FakeEngine::Calls().shutdown(), 1u);

    // A store that cannot be made: the start fails with row 16 and the thread ends.
    strcpy(c.objectStorePath, "Q:\\no such drive\\dwl.db");
    // Initialising succeeds even with this path, so the failure belongs to the start.
    ASSERT_EQ(real.initialize(&c), 1u);
    ASSERT_EQ(FakeEngine::Calls().initialize(&c), 1u);
    // The fake does not discover the bad path by itself and is told to fail. The configured port
    // is still the taken one, yet the expected error is the store's and not the raised port's.
    fake.failStart = true;
    const std::vector<std::string> storeFailed = {
        std::to_string(WM_DWL_ERROR) + "," + std::to_string(DWLE_ContentLibrary),
        std::to_string(WM_DWL_THREAD_ENDED) + ",0"};
    EXPECT_EQ(real.startHttpThread(), 0u);
    EXPECT_EQ(notices.Take(), storeFailed);
    EXPECT_EQ(FakeEngine::Calls().startHttpThread(), 0u);
    EXPECT_EQ(Notices(fake), storeFailed);
    EXPECT_EQ(real.shutdown(), 1u);
    EXPECT_EQ(FakeEngine::Calls().shutdown(), 1u);
    // Closed last, since both starts rely on the port being occupied.
    closesocket(taken);
    WSACleanup();
}

}  // namespace
