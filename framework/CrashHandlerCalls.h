// What start-up and the executive ask of the crash handler, as one call table
// (CrashHandlerCalls.cpp, over the functions of CrashHandler.h).
#pragma once

#include <cstdint>

// The session values the crash handler writes into its records.
enum CrashSessionValue {
    kCrashMachineId,
    kCrashUserId,
    kCrashAcceleratorVersion,
    kCrashAcceleratorBuildVersion,
    kCrashAcceleratorType,
    kCrashClientVersion,
};

// The sections of the crash handler's settings file "except.ini".
enum CrashIniSection {
    kCrashIniEnvironment,   // "ENV"
    kCrashIniCustomer,
};

struct CrashHandlerCalls {
    // Before anything else: the executable's full path.
    void (*initialize)(const char* executablePath);
    // The crash dialog (caption, text, message-box flags, shown or not); installs the handler.
    void (*install)(const char* caption, const char* text, uint32_t boxFlags, bool showDialog);
    void (*setSessionValue)(CrashSessionValue which, const char* value);
    void (*setOption)(int index, int32_t value);
    void (*writeSetting)(CrashIniSection section, const char* key, const char* value);
    void (*setWerHandoff)(bool on);
    // A crash-count limit; the count kept in "except.ini" is reset when it is above the limit.
    void (*setCrashCountLimit)(int32_t limit);
};

const CrashHandlerCalls& GetCrashHandlerCalls();
