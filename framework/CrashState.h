// The crash handler's module state, shared with the crash record writer only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/CrashHandler.h"

namespace ktl_crashhandler {

// Holds 1024 characters and the terminating zero.
const size_t kValueSize = 1025;

// The texts are fixed arrays inside the struct, so reading them during a crash needs no heap.
// Those with {} start as empty, terminated strings.
struct CrashState {
    bool initialised = false;
    char modulePath[260] = {};
    char moduleFileName[260] = {};
    char browserVersion[kValueSize] = {};
    char osName[kValueSize] = {};
    char customerSection[kValueSize] = {};
    char crashFolder[260] = {};
    char settingsPath[260] = {};
    char dialogCaption[kValueSize] = {};
    char dialogText[2049] = {};
    uint32_t dialogFlags = MB_ICONHAND | MB_TOPMOST;
    bool showDialog = false;
    bool werHandoff = false;
    int32_t crashCountLimit = 2;
    // The values go by position. If kOptionCount grows without a new value here, the added option
    // starts at 0; more values than kOptionCount do not compile.
    int32_t options[kOptionCount] = {1, 0, 1, 0, 0, 0, 5, -1};
    // This text and those down to lastKnownIp start with a placeholder, so a crash before they are
    // set still finds a terminated string.
    char userId[kValueSize] = "notloggedin";
    char machineId[kValueSize] = "uinitialized";
    char k4Version[kValueSize] = "uinitialized";
    char k4BuildVersion[kValueSize] = "uinitialized";
    char k4Type[kValueSize] = "uinitialized";
    char clientVersion[kValueSize] = "uinitialized";
    char lastKnownIp[kValueSize] = "uinitialized";
    char buildId[16] = {};
    volatile LONG installCount = 0;
    char recordPath[1285] = {};
    bool handling = false;
    volatile LONG crashSeen = 0;
    char browserEventName[64] = {};
    bool insideBrowser = false;
};

CrashState& State();

// The record writer (runs on the crashing thread under the handler's lock).
void WriteCrashRecord(const char* path, EXCEPTION_POINTERS* pointers);

}  // namespace ktl_crashhandler
