// A stand-in for the engine's call interface: every call is recorded in order
// into a shared trace, results follow the engine's rules (no start before
// initialising, no second start while running, no shut-down while running) and
// can be scripted to fail. Request settings are read by the engine's own table,
// so the width of each row's value is the engine's. As the engine does, it
// answers its configured local port (moved up past ports held elsewhere, when a
// start finds them taken), its statistics once initialised, its own version,
// and posts what its HTTP thread would to the notification window: an error row
// and the thread's end when a start fails, the thread's end when it is stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/accelerator/EngineCalls.h"
#include "common/engine/AcceleratorSettings.h"

struct FakeEngine {
    std::vector<std::string>* trace = nullptr;
    bool initialised = false;
    bool running = false;
    // Scripted answers.
    bool refuseInitialize = false;
    bool failStart = false;           // the object store cannot be opened: row 16, then the thread ends
    bool failShutdown = false;
    std::set<int32_t> takenPorts;     // local ports other programs listen on
    uint32_t httpThreadId = 0;
    uint32_t imageQuality = 3;        // as initialised or last set
    bool brisk = false;               // Brisk as initialised or last set (the engine takes it any time)
    bool briskActive = true;          // until the server turns Brisk off
    DWLCoreStatistics statistics = {};  // the kept totals from the record; the counters from each start
    bool statisticsChanged = false;   // read and cleared
    // What the engine was handed.
    DWLCoreConfig config;
    SolvaneParameters flags;
    std::vector<std::string> requestSettings;  // "row=value" as the request header carries it
    std::shared_ptr<AcceleratorSettings> settings;  // made by initialize, as the engine's
    // Messages to the notification window, in order; a test hands them to the client.
    struct Notice {
        uint32_t message;
        uintptr_t wParam;
    };
    std::vector<Notice> notices;
    struct Posted {
        uint32_t thread, message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<Posted> posted;

    // The table whose entries act on Instance().
    static const EngineCalls& Calls();
    // A fresh engine recording into the trace.
    static FakeEngine& Reset(std::vector<std::string>* trace);
    static FakeEngine& Instance();

    void Record(const std::string& call) {
        if (trace) trace->push_back(call);
    }
};
