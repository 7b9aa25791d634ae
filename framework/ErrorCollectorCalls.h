// What the logger component asks of the error collector (the thread that keeps
// error records in "xupl.dat" and uploads them), as one call table.
// ErrorCollectorCallsDefault.cpp gives a collector that never runs until the
// collector is built; the collector's own file replaces it.
#pragma once

#include <cstdint>

class DebugLog;
class IExec;
struct ComponentEntry;
struct ErrorHelper;

// What the collector may call back: the executive and the logger's entry (for its
// transactions and properties), and the logger's own debug-log lines.
struct ErrorCollectorSetup {
    const char* queuePath;   // data folder + "xupl.dat"
    IExec* exec;
    ComponentEntry* logger;
    const DebugLog* log;
};

struct ErrorCollectorCalls {
    // Creates the collector and starts its thread; false when it does not run.
    bool (*start)(const ErrorCollectorSetup& setup);
    // Stops the thread (the queue is saved on the way out), waits for it, destroys it.
    void (*stop)();
    // A copy of the record is queued; false when the collector does not run.
    bool (*submit)(const ErrorHelper* record);
    void (*setOnline)(bool online);
    void (*setPeriod)(uint32_t seconds);
    void (*sendNow)();
};

const ErrorCollectorCalls& GetErrorCollectorCalls();
