/*
 * Plain functions act on one engine object held for the whole program, and a constant table hands
 * them to the client as its call interface. They put their calls into the trace even when they
 * refuse them, and answer 1 for taken and 0 for refused. Initialize copies the caller's record,
 * Start and StopHttpThread move the running state, and Shutdown needs both an initialised and a
 * stopped engine. Window messages are queued in notices, not delivered, so a test decides when the
 * client hears them.
 */
#include "FakeEngine.h"

#include <cstring>

#include "common/engine/DWLCoreMessages.h"
#include "common/tunnel/TunnelPacket.h"

namespace {

FakeEngine g_engine;

FakeEngine& E() { return g_engine; }

// A second call without a Shutdown between is refused. A refusal leaves the state as it was, since
// nothing is written before the checks have passed.
uint32_t Initialize(const DWLCoreConfig* config) {
    E().Record("engine.initialize");
    if (E().initialised || E().refuseInitialize || !config) return 0;
    // The records the engine refuses.
    if (config->imageQuality > 5 || !config->objectStorePath[0] || !config->browserCacheWriterFactory ||
        config->objectStoreSizeKB < 1 || (config->clientDatabaseFlag >= 1 && !config->clientDatabasePath[0]))
        return 0;
    // This is a copy, so the port that Start moves later changes here and not in the caller's
    // record.
    E().config = *config;
    E().flags = config->solvaneParameters;
    E().initialised = true;
    E().statistics = {};
    // Each kept total is high x 2^31 + low, and is answered in that form again.
    for (int i = 0; i < 4; i += 2) {
        // A low word of 2^31 or more carries into the high one: high 1 with low 2^31 + 5 makes
        // 2^32 + 5, kept as high 2, low 5.
        const uint64_t total = (uint64_t(config->initialStatistics[i + 1]) << 31) + config->initialStatistics[i];
        E().statistics.words[i] = uint32_t(total & 0x7FFFFFFF);
        E().statistics.words[i + 1] = uint32_t(total >> 31);
    }
    E().settings = std::make_shared<AcceleratorSettings>();
    E().imageQuality = config->imageQuality;
    E().brisk = config->briskEnabled != 0;
    return 1;
}
uint32_t Shutdown() {
    E().Record("engine.shutdown");
    if (!E().initialised || E().running || E().failShutdown) return 0;
    E().initialised = false;
    E().settings.reset();
    return 1;
}
// What the HTTP thread posts, when the record names a window.
void Notify(uint32_t message, uintptr_t wParam = 0) {
    if (E().config.notifyWindow) E().notices.push_back({message, wParam});
}
// The HTTP thread's start: the object store, then the local port (a taken one is
// passed over, kept for the next start, and this start ends), then the loop.
uint32_t Start(const char* name) {
    E().Record(name);
    if (!E().initialised || E().running) return 0;
    // The scripted failure comes before the port search, so the configured port stays as it was.
    if (E().failStart) {
        Notify(WM_DWL_ERROR, DWLE_ContentLibrary);
        Notify(WM_DWL_THREAD_ENDED);
        return 0;
    }
    const int32_t configured = E().config.localHttpPort;
    // With 7900 configured and 7900 to 7902 taken, the search ends at 7903; past 65535 it goes on
    // at 1.
    int32_t port = configured == 0 ? 49152 : configured;  // 0: the system picks one
    while (E().takenPorts.count(port)) port = port >= 65535 ? 1 : port + 1;
    // Stored before the test below, so a retry finds 7903 configured and free, and runs.
    E().config.localHttpPort = port;
    // A configured 0 named no port to miss, so whatever the search found is used and the start
    // goes on.
    if (port != configured && configured != 0) {
        Notify(WM_DWL_ERROR, DWLE_PortRaised);
        Notify(WM_DWL_THREAD_ENDED);
        return 0;
    }
    // Words 0 to 3 hold the two totals set by Initialize. A start that failed above leaves the old
    // counters readable.
    for (int i = 4; i < 24; ++i) E().statistics.words[i] = 0;  // the counters start again, the totals go on
    E().running = true;
    return 1;
}
uint32_t StartHttpThread() { return Start("engine.startHttpThread"); }
uint32_t StartHttpThreadAndConnect() { return Start("engine.startHttpThreadAndConnect"); }
// The thread's end is posted only when a running engine stops; a second stop answers 0 and posts
// nothing.
uint32_t StopHttpThread() {
    E().Record("engine.stopHttpThread");
    if (!E().initialised || !E().running) return 0;
    E().running = false;
    Notify(WM_DWL_THREAD_ENDED);
    return 1;
}
uint32_t GetHttpThreadId(uint32_t* id) {
    E().Record("engine.getHttpThreadId");
    if (!E().running || !id) return 0;
    *id = E().httpThreadId;
    return 1;
}
uint32_t GetVersion(uint32_t version[3]) {
    E().Record("engine.getVersion");
    if (!version) return 0;
    version[0] = kTunnelProtocolMajor;
    version[1] = kTunnelProtocolMinor;
    version[2] = kTunnelProtocolBuild;
    return 1;
}
// Needs no running thread: before a start it answers the configured port, which may still be 0.
uint32_t GetLocalPort(uint32_t* port) {
    E().Record("engine.getLocalPort");
    if (!E().initialised || !port) return 0;
    *port = uint32_t(E().config.localHttpPort);
    return 1;
}
// Records the call; the engine takes it once initialised and when the value is in range.
uint32_t Take(const char* name, const std::string& value, bool inRange) {
    E().Record(std::string(name) + "(" + value + ")");
    return E().initialised && inRange ? 1 : 0;
}
// A text the engine copies into a field of this many characters.
uint32_t TakeText(const char* name, const char* text, size_t field) {
    // A null text is recorded like an empty one, but refused. The strict comparison leaves room
    // for the terminating zero: a field of 8 takes at most 7 characters.
    return Take(name, text ? text : "", text && strlen(text) < field);
}
// The limit comes from the record's own field; sizeof does not evaluate its operand, so no record
// is built.
uint32_t SetUserName(const char* v) { return TakeText("engine.setUserName", v, sizeof DWLCoreConfig().userName); }
uint32_t SetPassword(const char* v) { return TakeText("engine.setPassword", v, sizeof DWLCoreConfig().password); }
uint32_t SetServerHost(const char* v) { return TakeText("engine.setServerHost", v, sizeof DWLCoreConfig().serverHost); }
uint32_t SetCacheUserName(const char* v) {
    E().Record(std::string("engine.setCacheUserName(") + (v ? v : "") + ")");
    return 1;
}
uint32_t SetServerPort(int32_t port) { return Take("engine.setServerPort", std::to_string(port), port >= 1 && port <= 65535); }
uint32_t SetImageQuality(uint32_t q) {
    // A refused value, such as 6, is in the trace but leaves the earlier quality in force.
    if (!Take("engine.setImageQuality", std::to_string(q), q <= 5)) return 0;
    E().imageQuality = q;
    return 1;
}
uint32_t GetImageQuality(uint32_t* q) {
    E().Record("engine.getImageQuality");
    if (!q) return 0;
    *q = E().imageQuality;
    return 1;
}
uint32_t SetEmailAcceleration(uint32_t on) { return Take("engine.setEmailAcceleration", std::to_string(on), on <= 1); }
// The row's field of the request header the engine would send.
std::string HeaderField(AcceleratorSettings& settings, int32_t row) {
    char value[AcceleratorSettings::kMaxHeaderValue];
    std::string header(value, size_t(settings.FormatHeaderValue(value, sizeof value)));
    size_t start = 0;
    // Skips one semicolon for each row before this one: in "a;b;c", row 1 starts at index 2 and
    // gives "b". For the last row no semicolon follows, and substr stops at the end of the text.
    for (int32_t i = 0; i < row; ++i) start = header.find(';', start) + 1;
    return header.substr(start, header.find(';', start) - start);
}
uint32_t SetRequestSetting(int32_t row, const void* value) {
    // The initialised test must come first, because settings is null before Initialize and after
    // Shutdown.
    if (!E().initialised || !E().settings->SetValue(row, value)) {
        E().Record("engine.setRequestSetting(" + std::to_string(row) + ")");
        return 0;
    }
    // The value is read back from the formatted header, since the pointer alone does not tell its
    // width. A refused row is therefore traced by its number only.
    std::string entry = std::to_string(row) + "=" + HeaderField(*E().settings, row);
    E().requestSettings.push_back(entry);
    E().Record("engine.setRequestSetting(" + entry + ")");
    return 1;
}
uint32_t SetBriskEnabled(uint32_t on) {
    E().Record("engine.setBriskEnabled(" + std::to_string(on) + ")");
    E().brisk = on != 0;
    return 1;
}
uint32_t SetBriskOptions(const BriskOptions*) {
    E().Record("engine.setBriskOptions");
    return 1;
}
uint32_t SetV5Settings(uint32_t a, uint32_t b) {
    E().Record("engine.setV5Settings(" + std::to_string(a) + "," + std::to_string(b) + ")");
    return 1;
}
uint32_t SetSolvaneParameters(const SolvaneParameters* p) {
    E().Record("engine.setSolvaneParameters");
    if (!E().initialised || !p) return 0;
    E().flags = *p;
    return 1;
}
uint32_t BeginOfflineMode() {
    E().Record("engine.beginOfflineMode");
    return 1;
}
uint32_t EndOfflineMode() {
    E().Record("engine.endOfflineMode");
    return 1;
}
// The result tells whether the engine is initialised, and the flag whether Brisk is active. The
// flag follows the scripted briskActive, not what SetBriskEnabled stored.
uint32_t IsBriskActive(uint8_t* active) {
    E().Record("engine.isBriskActive");
    if (active) *active = E().initialised && E().briskActive ? 1 : 0;
    return E().initialised ? 1 : 0;
}
uint32_t ClearBriskCache() {
    E().Record("engine.clearBriskCache");
    return 1;
}
uint32_t GetStatistics(DWLCoreStatistics* record) {
    E().Record("engine.getStatistics");
    if (!E().initialised || !record) return 0;
    *record = E().statistics;
    return 1;
}
uint32_t PostThreadMessage(uint32_t thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    E().Record("engine.postThreadMessage");
    E().posted.push_back({thread, message, wParam, lParam});
    return 1;
}
// Reading clears the flag, so a second call answers 0 until it is set again. A refused call leaves
// it set.
uint32_t GetAndClearStatisticsChanged(uint32_t* changed) {
    E().Record("engine.getAndClearStatisticsChanged");
    if (!E().initialised || !changed) return 0;
    *changed = E().statisticsChanged ? 1 : 0;
    E().statisticsChanged = false;
    return 1;
}

}  // namespace

const EngineCalls& FakeEngine::Calls() {
    // Entries are matched by position, so their order must be that of EngineCalls. Neighbours such
    // as SetUserName and SetPassword share a signature, and swapping them would still compile.
    static const EngineCalls calls = {
        Initialize,     Shutdown,         StartHttpThread,   StartHttpThreadAndConnect, StopHttpThread,
        GetHttpThreadId, GetVersion,      GetLocalPort,      SetUserName,               SetPassword,
        SetServerHost,  SetServerPort,    SetImageQuality,   GetImageQuality,           SetEmailAcceleration,
        SetRequestSetting, SetBriskEnabled, SetBriskOptions, SetV5Settings,             SetSolvaneParameters,
        BeginOfflineMode, EndOfflineMode, SetCacheUserName,  IsBriskActive,             ClearBriskCache,
        GetStatistics,  GetAndClearStatisticsChanged, PostThreadMessage,
    };
    return calls;
}

FakeEngine& FakeEngine::Reset(std::vector<std::string>* trace) {
    // Assigning over the object keeps earlier references to it valid, while scripted answers,
    // notices and settings go back to their defaults. The trace is not owned and must outlive the
    // calls recorded into it.
    g_engine = FakeEngine();
    g_engine.trace = trace;
    return g_engine;
}

FakeEngine& FakeEngine::Instance() { return g_engine; }
