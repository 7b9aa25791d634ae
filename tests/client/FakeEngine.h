// A stand-in for the engine's call interface: every call is recorded in order
// into a shared trace, results follow the engine's rules (no start before
// initialising, no second start while running, no shut-down while running) and
// can be scripted to fail. Request settings are read by the engine's own table,
// so the width of each row's value is the engine's.
#pragma once

#include <cstdint>
#include <memory>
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
    bool failStart = false;
    bool failShutdown = false;
    uint32_t boundPort = 7900;
    uint32_t httpThreadId = 0;
    uint32_t imageQuality = 3;        // as initialised or last set
    bool briskActive = true;          // until the server turns Brisk off
    bool haveStatistics = false;      // getStatistics answers only then
    DWLCoreStatistics statistics = {};
    bool statisticsChanged = false;   // read and cleared
    // What the engine was handed.
    DWLCoreConfig config;
    SolvaneParameters flags;
    std::vector<std::string> requestSettings;  // "row=value" as the request header carries it
    std::shared_ptr<AcceleratorSettings> settings;  // made by initialize, as the engine's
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
