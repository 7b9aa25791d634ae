// The NT performance data as the system answers it, for tests of what reads it: data
// blocks in the documented layout (winperf.h), and the registry that serves them
// (HKEY_PERFORMANCE_DATA with its "Counter 009" titles, the Perflib key's "Last
// Counter") through the system-call seam, for the life of a FakePerformanceRegistry.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/SysCallSeam.h"

namespace TestSupport {

struct PerfCounter {
    DWORD title;
    DWORD size;  // 4 or 8
};

// instances empty: an object without instances whose one counter block holds `single`.
std::string PerfObject(DWORD title, const std::vector<PerfCounter>& counters,
                       const std::vector<std::vector<uint64_t>>& instances, const std::vector<uint64_t>& single = {},
                       size_t padding = 0);
std::string PerfDataBlock(const std::vector<std::string>& objects);

// One at a time.
class FakePerformanceRegistry {
public:
    static const DWORD kLastCounter = 1500;

    FakePerformanceRegistry();
    ~FakePerformanceRegistry();
    FakePerformanceRegistry(const FakePerformanceRegistry&) = delete;
    FakePerformanceRegistry& operator=(const FakePerformanceRegistry&) = delete;

    void AddTitle(DWORD index, const std::string& name);
    // The data a query names ("510 ": the object of title 510), as the system gives it.
    std::map<std::string, std::string>& Data();
    // How many data queries were answered or refused (the titles not counted).
    int DataQueries() const;

private:
    ScopedSysCall<decltype(Sys::CallTable::RegOpenKeyExA)> m_open;
    ScopedSysCall<decltype(Sys::CallTable::RegQueryValueExA)> m_query;
    ScopedSysCall<decltype(Sys::CallTable::RegCloseKey)> m_close;
};

}  // namespace TestSupport
