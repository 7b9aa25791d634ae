// Until the crash handler is built: a table that does nothing.
#include "framework/CrashHandlerCalls.h"

namespace {
void Initialize(const char*) {}
void Install(const char*, const char*, uint32_t, bool) {}
void SetSessionValue(CrashSessionValue, const char*) {}
void SetOption(int, int32_t) {}
void WriteSetting(CrashIniSection, const char*, const char*) {}
void SetWerHandoff(bool) {}
void SetCrashCountLimit(int32_t) {}
}  // namespace

const CrashHandlerCalls& GetCrashHandlerCalls() {
    // Every entry points to a real function, so callers need no null check. CrashHandlerCalls.cpp
    // defines the same GetCrashHandlerCalls, so a program can link only one of the two.
    static const CrashHandlerCalls calls = {Initialize,   Install,       SetSessionValue,   SetOption,
                                            WriteSetting, SetWerHandoff, SetCrashCountLimit};
    return calls;
}
