#include "FakeEngine.h"

namespace {

FakeEngine g_engine;

FakeEngine& E() { return g_engine; }

uint32_t Initialize(const DWLCoreConfig* config) {
    E().Record("engine.initialize");
    if (E().initialised || E().refuseInitialize || !config) return 0;
    E().config = *config;
    E().flags = config->solvaneParameters;
    E().initialised = true;
    return 1;
}
uint32_t Shutdown() {
    E().Record("engine.shutdown");
    if (!E().initialised || E().running || E().failShutdown) return 0;
    E().initialised = false;
    return 1;
}
uint32_t Start(const char* name) {
    E().Record(name);
    if (!E().initialised || E().running || E().failStart) return 0;
    E().running = true;
    return 1;
}
uint32_t StartHttpThread() { return Start("engine.startHttpThread"); }
uint32_t StartHttpThreadAndConnect() { return Start("engine.startHttpThreadAndConnect"); }
uint32_t StopHttpThread() {
    E().Record("engine.stopHttpThread");
    if (!E().initialised || !E().running) return 0;
    E().running = false;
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
    version[0] = 4;
    version[1] = 2;
    version[2] = 17;
    return 1;
}
uint32_t GetLocalPort(uint32_t* port) {
    E().Record("engine.getLocalPort");
    if (!E().initialised) return 0;
    *port = E().boundPort;
    return 1;
}
uint32_t Text(const char* name, const char* value) {
    E().Record(std::string(name) + "(" + value + ")");
    return E().initialised ? 1 : 0;
}
uint32_t SetUserName(const char* v) { return Text("engine.setUserName", v); }
uint32_t SetPassword(const char* v) { return Text("engine.setPassword", v); }
uint32_t SetServerHost(const char* v) { return Text("engine.setServerHost", v); }
uint32_t SetCacheUserName(const char* v) { return Text("engine.setCacheUserName", v); }
uint32_t SetServerPort(int32_t port) { return Text("engine.setServerPort", std::to_string(port).c_str()); }
uint32_t SetImageQuality(uint32_t q) { return Text("engine.setImageQuality", std::to_string(q).c_str()); }
uint32_t GetImageQuality(uint32_t* q) {
    E().Record("engine.getImageQuality");
    *q = 3;
    return 1;
}
uint32_t SetEmailAcceleration(uint32_t on) { return Text("engine.setEmailAcceleration", std::to_string(on).c_str()); }
uint32_t SetRequestSetting(int32_t row, const void* value) {
    std::string entry = std::to_string(row) + "=" + std::to_string(*static_cast<const uint8_t*>(value));
    E().requestSettings.push_back(entry);
    return Text("engine.setRequestSetting", entry.c_str());
}
uint32_t SetBriskEnabled(uint32_t on) { return Text("engine.setBriskEnabled", std::to_string(on).c_str()); }
uint32_t SetBriskOptions(const BriskOptions*) {
    E().Record("engine.setBriskOptions");
    return 1;
}
uint32_t SetV5Settings(uint32_t a, uint32_t b) {
    return Text("engine.setV5Settings", (std::to_string(a) + "," + std::to_string(b)).c_str());
}
uint32_t SetSolvaneParameters(const SolvaneParameters* p) {
    E().Record("engine.setSolvaneParameters");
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
uint32_t IsBriskActive(uint8_t* active) {
    E().Record("engine.isBriskActive");
    *active = 1;
    return E().initialised ? 1 : 0;
}
uint32_t ClearBriskCache() {
    E().Record("engine.clearBriskCache");
    return 1;
}
uint32_t GetStatistics(DWLCoreStatistics* record) {
    E().Record("engine.getStatistics");
    if (!E().initialised || !E().haveStatistics) return 0;
    *record = E().statistics;
    return 1;
}
uint32_t GetAndClearStatisticsChanged(uint32_t* changed) {
    E().Record("engine.getAndClearStatisticsChanged");
    *changed = E().statisticsChanged ? 1 : 0;
    E().statisticsChanged = false;
    return 1;
}

}  // namespace

const EngineCalls& FakeEngine::Calls() {
    static const EngineCalls calls = {
        Initialize,     Shutdown,         StartHttpThread,   StartHttpThreadAndConnect, StopHttpThread,
        GetHttpThreadId, GetVersion,      GetLocalPort,      SetUserName,               SetPassword,
        SetServerHost,  SetServerPort,    SetImageQuality,   GetImageQuality,           SetEmailAcceleration,
        SetRequestSetting, SetBriskEnabled, SetBriskOptions, SetV5Settings,             SetSolvaneParameters,
        BeginOfflineMode, EndOfflineMode, SetCacheUserName,  IsBriskActive,             ClearBriskCache,
        GetStatistics,  GetAndClearStatisticsChanged,
    };
    return calls;
}

FakeEngine& FakeEngine::Reset(std::vector<std::string>* trace) {
    g_engine = FakeEngine();
    g_engine.trace = trace;
    return g_engine;
}

FakeEngine& FakeEngine::Instance() { return g_engine; }
