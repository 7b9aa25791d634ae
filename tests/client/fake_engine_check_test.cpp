// The fake engine beside the real one: the same calls in the same order get the
// same answers from both, and the request settings the client hands over come
// out in the same request header, each row read as wide as the engine reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "FakeEngine.h"
#include "common/engine/AcceleratorSettings.h"
#include "common/engine/DWLCore.h"

namespace {

char g_factory;
const uint8_t kByteOn = 1;
const uint8_t kByteOff = 0;
const uint32_t kWordOne = 1;
// Wider than a byte: a reader that takes one byte of it sees 3.
const uint32_t kWideWord = 0x10203;

DWLCoreConfig ValidConfig() {
    DWLCoreConfig c;
    strcpy(c.objectStorePath, "C:\\nowhere\\dwl.db");
    c.objectStoreSizeKB = 64;
    c.imageQuality = 2;
    c.browserCacheWriterFactory = reinterpret_cast<BrowserCacheWriterFactory*>(&g_factory);
    c.logLevel = 8;
    return c;
}

struct Step {
    const char* name;
    std::function<uint32_t(const EngineCalls&)> call;
};

const std::string k127(127, 'u'), k128(128, 'u'), k255(255, 'h'), k256(256, 'h');

const Step kBeforeInitialising[] = {
    {"request setting", [](const EngineCalls& e) { return e.setRequestSetting(1, &kByteOn); }},
    {"user", [](const EngineCalls& e) { return e.setUserName("u"); }},
    {"port", [](const EngineCalls& e) { return e.setServerPort(80); }},
    {"image quality", [](const EngineCalls& e) { return e.setImageQuality(1); }},
    {"session flags", [](const EngineCalls& e) { SolvaneParameters p; return e.setSolvaneParameters(&p); }},
    {"statistics flag", [](const EngineCalls& e) { uint32_t c = 0; return e.getAndClearStatisticsChanged(&c); }},
    {"local port", [](const EngineCalls& e) { uint32_t p = 0; return e.getLocalPort(&p); }},
    {"brisk active", [](const EngineCalls& e) { uint8_t a = 9; return e.isBriskActive(&a) * 10 + a; }},
    {"shutdown", [](const EngineCalls& e) { return e.shutdown(); }},
    {"initialise without a record", [](const EngineCalls& e) { return e.initialize(nullptr); }},
    {"initialise with quality 6",
     [](const EngineCalls& e) { DWLCoreConfig c = ValidConfig(); c.imageQuality = 6; return e.initialize(&c); }},
    {"initialise", [](const EngineCalls& e) { DWLCoreConfig c = ValidConfig(); return e.initialize(&c); }},
};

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
    {"stop without a thread", [](const EngineCalls& e) { return e.stopHttpThread(); }},
};

const Step kShuttingDown[] = {
    {"shutdown", [](const EngineCalls& e) { return e.shutdown(); }},
    {"shutdown twice", [](const EngineCalls& e) { return e.shutdown(); }},
    {"request setting after", [](const EngineCalls& e) { return e.setRequestSetting(1, &kByteOn); }},
};

std::string Header(AcceleratorSettings* settings) {
    if (!settings) return "(none)";
    char value[AcceleratorSettings::kMaxHeaderValue];
    return std::string(value, size_t(settings->FormatHeaderValue(value, sizeof value)));
}

template <size_t N>
void RunBoth(const Step (&steps)[N], const EngineCalls& real, const EngineCalls& fake) {
    for (const Step& step : steps) EXPECT_EQ(step.call(fake), step.call(real)) << step.name;
}

TEST(FakeEngineBesideTheRealOne, AnswersTheSameCallsTheSameWay) {
    FakeEngine& fake = FakeEngine::Reset(nullptr);
    const EngineCalls& real = RealEngineCalls();
    RunBoth(kBeforeInitialising, real, FakeEngine::Calls());
    RunBoth(kInitialised, real, FakeEngine::Calls());
    const std::string header = Header(AcceleratorSettings::GetInstance());
    EXPECT_EQ(Header(fake.settings.get()), header);
    EXPECT_EQ(header, "1;1;0;0;0;66051;1") << "each row read as wide as the engine reads it";
    EXPECT_EQ(fake.requestSettings, std::vector<std::string>({"1=1", "3=0", "5=66051", "6=1"}));
    RunBoth(kShuttingDown, real, FakeEngine::Calls());
}

}  // namespace
