// Start-up's and the executive's calls of the crash handler.
#include "framework/CrashHandlerCalls.h"

#include "framework/CrashHandler.h"

namespace {

namespace ch = ktl_crashhandler;

void Install(const char* caption, const char* text, uint32_t boxFlags, bool showDialog) {
    // The dialog's settings go in before the filter is installed, so a crash right after Install
    // already finds them.
    ch::SetCrashDialog(caption, text, boxFlags, showDialog);
    ch::Install();
}

void SetSessionValue(CrashSessionValue which, const char* value) {
    switch (which) {
    case kCrashMachineId: ch::SetMachineId(value); break;
    case kCrashUserId: ch::SetUserId(value); break;
    case kCrashAcceleratorVersion: ch::SetK4Version(value); break;
    case kCrashAcceleratorBuildVersion: ch::SetK4BuildVersion(value); break;
    case kCrashAcceleratorType: ch::SetK4Type(value); break;
    case kCrashClientVersion: ch::SetClientVersion(value); break;
    }
}

// A section other than kCrashIniEnvironment goes to the customer section, so a new enum value
// needs its own branch here.
void WriteSetting(CrashIniSection section, const char* key, const char* value) {
    if (section == kCrashIniEnvironment)
        ch::SetEnvValue(key, value);
    else
        ch::SetCustomerValue(key, value);
}

void SetCrashCountLimit(int32_t limit) {
    ch::SetWerCrashCountMax(limit);
    // The count is reset only when it is above the limit: with limit 3 a count of 3 stays and a
    // count of 4 becomes 0.
    if (limit < ch::GetCrashCount()) ch::SetCrashCount(0);
}

}  // namespace

const CrashHandlerCalls& GetCrashHandlerCalls() {
    // The entries are matched to CrashHandlerCalls by position, so their order must follow the
    // struct's members.
    static const CrashHandlerCalls calls = {ch::Initialize, Install,         SetSessionValue,   ch::SetOption,
                                            WriteSetting,   ch::SetWerHandoff, SetCrashCountLimit};
    return calls;
}
