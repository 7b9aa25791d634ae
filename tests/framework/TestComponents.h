// Stand-in components for the executive's tests, served by the test library
// "framework_test_components.dll" through its "GetComponent" export: a logger
// "RCOM_log", a properties manager "RCOM_pm" over a small map, and plain
// components with any other name. Each records what reaches it; the test reads
// the records through the probe of that name ("TestProbe" export).
#pragma once

#include <cstdint>

#include "framework/IExec.h"

class ITestProbe {
public:
    // Events received (OnEvent), in order.
    virtual int EventCount() = 0;
    virtual uint32_t EventId(int i) = 0;
    virtual uint32_t EventValue(int i) = 0;
    // Initialize calls and what they gave.
    virtual int InitializeCount() = 0;
    virtual IExec* Exec() = 0;
    virtual ComponentEntry* Entry() = 0;
    // Shutdown: the answer it gives and the calls made, with the order number of each
    // call among all components' Shutdown calls (1 first).
    virtual void SetShutdownAnswer(uint8_t answer) = 0;
    virtual int ShutdownCount() = 0;
    virtual int ShutdownOrder() = 0;
    // The logger: lines (text + argument) and debug-session starts.
    virtual int LineCount() = 0;
    virtual void Line(int i, char* buffer, uint32_t size) = 0;
    virtual uint32_t DebugSessionMode() = 0;
    // The properties manager's map.
    virtual void SetProperty(const char* name, const char* value) = 0;
    virtual void Reset() = 0;
};

typedef ITestProbe* (*TestProbeFn)(const char* name);
