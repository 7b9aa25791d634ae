// A stand-in for the engine's call interface: every call is recorded in order
// into a shared trace, results follow the engine's rules (no start before
// initialising, no second start while running, no shut-down while running) and
// can be scripted to fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/accelerator/EngineCalls.h"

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
    bool haveStatistics = false;      // getStatistics answers only then
    DWLCoreStatistics statistics = {};
    bool statisticsChanged = false;   // read and cleared
    // What the engine was handed.
    DWLCoreConfig config;
    SolvaneParameters flags;
    std::vector<std::string> requestSettings;  // "row=value"

    // The table whose entries act on Instance().
    static const EngineCalls& Calls();
    // A fresh engine recording into the trace.
    static FakeEngine& Reset(std::vector<std::string>* trace);
    static FakeEngine& Instance();

    void Record(const std::string& call) {
        if (trace) trace->push_back(call);
    }
};
