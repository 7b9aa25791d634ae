// The engine's call interface: what DWLCore_Initialize refuses, the setters'
// ranges (a refusal changes nothing), the server's V5 locks, the log writers by
// level, and the session-flag events in their order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/core/LogRouter.h"
#include "common/engine/DWLCore.h"
#include "common/engine/EngineState.h"

namespace {

// Drives the DWLCore calls against the one EngineState they share and checks their results, 1 for
// done and 0 for refused. A test fills a DWLCoreConfig, hands it to DWLCore_Initialize and then
// reads the effect through a getter or from a locked copy of the kept configuration. That state
// outlives a single test, so each one has to end with the engine shut down. Session events take
// another path: DWLCore_SetSolvaneParameters queues them and PopEvent takes them out one by one.
char g_factory;

// Gives a configuration that DWLCore_Initialize accepts. The refusal checks spoil one field of a
// fresh copy, so a result of 0 points to that field.
DWLCoreConfig ValidConfig() {
    DWLCoreConfig c;
    strcpy(c.objectStorePath, "C:\\nowhere\\dwl.db");
    c.objectStoreSizeKB = 64;
    // The factory only has to be non-null to be accepted. This one is the address of a plain char,
    // so no test may do anything that calls through it.
    c.browserCacheWriterFactory = reinterpret_cast<BrowserCacheWriterFactory*>(&g_factory);
    c.logLevel = 8;
    return c;
}

class EngineApi : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so the next test can initialise again. The result is
    // ignored because a test may have shut down already, and then the call returns 0.
    void TearDown() override { DWLCore_Shutdown(); }
    // Returns a snapshot by value: the copy is complete before the lock is released, so callers
    // compare it without holding the lock. A later setter does not show in it.
    static DWLCoreConfig Copy() {
        EngineState& e = EngineState::Instance();
        std::lock_guard<std::mutex> hold(e.Lock());
        return e.Config();
    }
};

// A refused call must also leave the engine uninitialised. Otherwise the next good configuration
// would be turned down as a second initialise, and the expected 1 would be 0.
TEST_F(EngineApi, InitializeRefuses) {
    EXPECT_EQ(DWLCore_Initialize(nullptr), 0u);
    DWLCoreConfig c = ValidConfig();
    c.imageQuality = 6;
    EXPECT_EQ(DWLCore_Initialize(&c), 0u);
    c = ValidConfig();
    c.objectStorePath[0] = '\0';
    EXPECT_EQ(DWLCore_Initialize(&c), 0u);
    c = ValidConfig();
    c.clientDatabaseFlag = 1;
    EXPECT_EQ(DWLCore_Initialize(&c), 0u);
    // The same configuration is kept and only the path is added, which shows that the refusal
    // above came from a set flag with an empty path.
    strcpy(c.clientDatabasePath, "C:\\x\\dwlsec.db");
    EXPECT_EQ(DWLCore_Initialize(&c), 1u) << "a flag of 1 with a path is fine";
    EXPECT_EQ(DWLCore_Shutdown(), 1u);
    c = ValidConfig();
    c.browserCacheWriterFactory = nullptr;
    EXPECT_EQ(DWLCore_Initialize(&c), 0u);
    c = ValidConfig();
    c.objectStoreSizeKB = 0;
    EXPECT_EQ(DWLCore_Initialize(&c), 0u);
    c = ValidConfig();
    EXPECT_EQ(DWLCore_Initialize(&c), 1u);
    EXPECT_EQ(DWLCore_Initialize(&c), 0u) << "twice without a shutdown";
    EXPECT_EQ(DWLCore_Shutdown(), 1u);
    EXPECT_EQ(DWLCore_Shutdown(), 0u);
}

TEST_F(EngineApi, InitializeTerminatesTheTexts) {
    DWLCoreConfig c = ValidConfig();
    // The arrays are filled to their last byte with no terminator, so a plain strlen on the
    // caller's struct would run on. The kept copy must end at index 127, 255 and 15.
    memset(c.userName, 'u', sizeof c.userName);
    memset(c.serverHost, 'h', sizeof c.serverHost);
    memset(c.preferredServerAddress, '9', sizeof c.preferredServerAddress);
    ASSERT_EQ(DWLCore_Initialize(&c), 1u);
    DWLCoreConfig copy = Copy();
    EXPECT_EQ(strlen(copy.userName), 127u);
    EXPECT_EQ(strlen(copy.serverHost), 255u);
    EXPECT_EQ(strlen(copy.preferredServerAddress), 15u);
}

// Relies on the fixture having shut down whatever ran before. The arguments are ones the ranges
// allow, such as port 80 or quality 1, so the missing initialise is what refuses them.
TEST_F(EngineApi, SettersBeforeInitializeAreRefused) {
    EXPECT_EQ(DWLCore_SetUserName("a"), 0u);
    EXPECT_EQ(DWLCore_SetPassword("a"), 0u);
    EXPECT_EQ(DWLCore_SetServerHost("a"), 0u);
    EXPECT_EQ(DWLCore_SetServerPort(80), 0u);
    EXPECT_EQ(DWLCore_SetImageQuality(1), 0u);
    uint32_t v = 1;
    EXPECT_EQ(DWLCore_SetRequestSetting(1, &v), 0u);
    SolvaneParameters p;
    EXPECT_EQ(DWLCore_SetSolvaneParameters(&p), 0u);
    DWLCoreStatistics s;
    EXPECT_EQ(DWLCore_GetStatistics(&s), 0u);
    uint32_t id = 0;
    EXPECT_EQ(DWLCore_GetHTTPThreadId(&id), 0u);
    EXPECT_EQ(DWLCore_StartHTTPThread(), 0u);
    EXPECT_EQ(DWLCore_StopHTTPThread(), 0u);
}

// The locks of the server's V5 acknowledgement read back as the tunnel handler
// kept them, with or without an initialised engine.
TEST_F(EngineApi, V5AckFlagsReadBack) {
    // 7 is neither 0 nor 1, so a refused call that still wrote to the one valid pointer would be
    // noticed.
    uint8_t video = 7, audio = 7;
    EXPECT_EQ(DWLCore_GetV5AckFlags(nullptr, &audio), 0u);
    EXPECT_EQ(DWLCore_GetV5AckFlags(&video, nullptr), 0u);
    EXPECT_EQ(video, 7);
    EXPECT_EQ(audio, 7);
    const struct {
        bool video, audio;
    } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    // The pairs set each lock alone, then both, then neither, so swapped outputs would fail. The
    // last pair also leaves both locks cleared in the shared state.
    for (const auto& c : cases) {
        EngineState::Instance().SetV5AckFlags(c.video, c.audio);
        ASSERT_EQ(DWLCore_GetV5AckFlags(&video, &audio), 1u);
        EXPECT_EQ(video, c.video ? 1 : 0);
        EXPECT_EQ(audio, c.audio ? 1 : 0);
    }
}

TEST_F(EngineApi, SetterRanges) {
    DWLCoreConfig c = ValidConfig();
    ASSERT_EQ(DWLCore_Initialize(&c), 1u);
    // Lengths on both sides of each limit: 127 characters fit the password and 255 the host. One
    // more is refused rather than cut, and the copy read afterwards still holds the earlier text.
    std::string s127(127, 'p'), s128(128, 'p'), s255(255, 'h'), s256(256, 'h');
    EXPECT_EQ(DWLCore_SetPassword(s127.c_str()), 1u);
    EXPECT_EQ(DWLCore_SetPassword(s128.c_str()), 0u);
    EXPECT_EQ(Copy().password, s127);
    EXPECT_EQ(DWLCore_SetUserName(s128.c_str()), 0u);
    EXPECT_EQ(DWLCore_SetServerHost(s255.c_str()), 1u);
    EXPECT_EQ(DWLCore_SetServerHost(s256.c_str()), 0u);
    EXPECT_EQ(Copy().serverHost, s255);
    EXPECT_EQ(DWLCore_SetPassword(nullptr), 0u);

    // Ports run from 1 to 65535. Both ends are accepted, and 0 and 65536 just outside them are
    // not.
    EXPECT_EQ(DWLCore_SetServerPort(0), 0u);
    EXPECT_EQ(DWLCore_SetServerPort(65536), 0u);
    EXPECT_EQ(DWLCore_SetServerPort(65535), 1u);
    EXPECT_EQ(DWLCore_SetServerPort(1), 1u);
    EXPECT_EQ(Copy().serverPort, 1u);

    EXPECT_EQ(DWLCore_SetImageQuality(5), 1u);
    EXPECT_EQ(DWLCore_SetImageQuality(6), 0u);
    uint32_t q = 0;
    EXPECT_EQ(DWLCore_GetImageQuality(&q), 1u);
    EXPECT_EQ(q, 5u);

    EXPECT_EQ(DWLCore_SetEmailAcceleration(2), 0u);
    EXPECT_EQ(DWLCore_SetEmailAcceleration(1), 1u);

    uint32_t value = 3;
    // Rows run from 0 to 6, so 6 is the last one accepted, and a negative row is refused like one
    // past the end.
    EXPECT_EQ(DWLCore_SetRequestSetting(6, &value), 1u);
    EXPECT_EQ(DWLCore_SetRequestSetting(7, &value), 0u);
    EXPECT_EQ(DWLCore_SetRequestSetting(-1, &value), 0u);

    BriskOptions before = Copy().briskOptions;
    // Null options count as success but change nothing, unlike a null password, which is refused.
    EXPECT_EQ(DWLCore_SetBriskOptions(nullptr), 1u);
    BriskOptions after = Copy().briskOptions;
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    // Still 0 after the password, host, port, quality and request setters above, so none of those
    // marks the settings as changed. The Brisk options below do.
    EXPECT_EQ(Copy().settingsChanged, 0);
    BriskOptions changed{1, 0, 0, 0, BP_Prompt, BP_Disallow};
    EXPECT_EQ(DWLCore_SetBriskOptions(&changed), 1u);
    EXPECT_EQ(Copy().briskOptions.scriptPolicy, uint32_t(BP_Prompt));
    EXPECT_EQ(Copy().settingsChanged, 1);
    // Any non-zero argument is meant as on: 7 is stored as 1.
    EXPECT_EQ(DWLCore_SetBriskEnabled(7), 1u);
    EXPECT_EQ(Copy().briskEnabled, 1);

    uint32_t version[3] = {};
    EXPECT_EQ(DWLCore_GetVersion(version), 1u);
    EXPECT_EQ(version[0], 3u);
    EXPECT_EQ(version[1], 3u);
    EXPECT_EQ(version[2], 7u);
}

TEST_F(EngineApi, LogWritersByLevel) {
    DWLCoreConfig c = ValidConfig();
    c.logLevel = 8;
    ASSERT_EQ(DWLCore_Initialize(&c), 1u);
    EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 0u);
    // The shutdown between the two levels is required, since a second initialise without it is
    // refused.
    ASSERT_EQ(DWLCore_Shutdown(), 1u);
    c.logLevel = -1;
    ASSERT_EQ(DWLCore_Initialize(&c), 1u);
    // Level -1 brings two writers, which take errors but not warnings, while level 8 above brings
    // none.
    EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 2u);
    EXPECT_TRUE(LogRouter::GetInstance()->Wants(kLogError));
    EXPECT_FALSE(LogRouter::GetInstance()->Wants(kLogWarning));
    ASSERT_EQ(DWLCore_Shutdown(), 1u);
    EXPECT_EQ(LogRouter::GetInstance()->WriterCount(), 0u);
}

TEST_F(EngineApi, SessionEventsInOrder) {
    DWLCoreConfig c = ValidConfig();
    c.solvaneMode = 1;
    ASSERT_EQ(DWLCore_Initialize(&c), 1u);
    EngineState& e = EngineState::Instance();
    // Links the session before the parameters are set, so that the changes below are queued as
    // events.
    e.LinkSession();
    SolvaneParameters p;
    p.connectionStatus = Conn_Failed;
    p.closeTunnel = 1;
    p.offlineBrowsing = 1;  // changes without an event
    ASSERT_EQ(DWLCore_SetSolvaneParameters(&p), 1u);
    uint32_t event = 99;
    SolvaneParameters now;
    ASSERT_TRUE(e.PopEvent(&event, &now));
    EXPECT_EQ(event, uint32_t(PE_ConnectionStatus));
    ASSERT_TRUE(e.PopEvent(&event, &now));
    EXPECT_EQ(event, uint32_t(PE_CloseTunnel));
    EXPECT_FALSE(e.PopEvent(&event, &now));
    // The popped parameters carry the whole set, so offlineBrowsing arrives here although it
    // queued no event of its own.
    EXPECT_EQ(now.connectionStatus, uint32_t(Conn_Failed));
    EXPECT_EQ(now.offlineBrowsing, 1);

    // p still holds Conn_Failed from the first call. The next event popped is PE_AuthStatus, so an
    // unchanged status is not announced again.
    p.authStatus = Auth_Failed;
    p.clockDial = 1;
    p.dialOnDemand = 1;
    p.clockDialSession = 1;
    ASSERT_EQ(DWLCore_SetSolvaneParameters(&p), 1u);
    uint32_t expected[] = {PE_AuthStatus, PE_ClockDial, PE_DialOnDemand, PE_ClockDialSession};
    for (uint32_t want : expected) {
        ASSERT_TRUE(e.PopEvent(&event, &now));
        EXPECT_EQ(event, want);
    }
    e.UnlinkSession();
    // Without a running thread the flags wait in the configuration, and outside
    // Solvane mode no event is queued.
    p.connectionStatus = Conn_NotEstablished;
    ASSERT_EQ(DWLCore_SetSolvaneParameters(&p), 1u);
    EXPECT_FALSE(e.PopEvent(&event, &now));
    EXPECT_EQ(Copy().solvaneParameters.connectionStatus, uint32_t(Conn_NotEstablished));
}

}  // namespace
