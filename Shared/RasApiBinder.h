// The Remote Access Service functions, bound at run time so that the program
// starts on machines without RAS. Callers call through the table RasApi; each
// entry first points at a stub whose first call finds the real "A" function
// (in RASAPI32.dll, else in the older RNAPH.DLL), stores it in the entry and
// calls it. A stub whose function cannot be found answers 695.
//
//     if (RasApi.IsRasAvailable()) RasApi.RasHangUp(connection);
//
// Built on first use without a lock: the program's first RAS use happens on one thread.
#pragma once

#include <windows.h>
#include <ras.h>

#include <cstdint>

// The answer of a stub whose function is in neither library.
const DWORD kRasFunctionMissing = 695;

struct RasApiFunctionTable {
    // True when RAS is installed, RASAPI32.dll loads, every function below is found and a probe
    // call answers; worked out on the first call and kept for the process.
    BOOL (*IsRasAvailable)();
    decltype(&::RasEnumConnectionsA) RasEnumConnections;
    decltype(&::RasGetConnectStatusA) RasGetConnectStatus;
    decltype(&::RasHangUpA) RasHangUp;
    decltype(&::RasEnumDevicesA) RasEnumDevices;
    decltype(&::RasDialA) RasDial;
    decltype(&::RasGetErrorStringA) RasGetErrorString;
    decltype(&::RasSetEntryDialParamsA) RasSetEntryDialParams;
    decltype(&::RasSetEntryPropertiesA) RasSetEntryProperties;
    decltype(&::RasGetEntryPropertiesA) RasGetEntryProperties;
    decltype(&::RasEnumEntriesA) RasEnumEntries;
    decltype(&::RasDeleteEntryA) RasDeleteEntry;
};

extern RasApiFunctionTable RasApi;

// Finds the function for a table entry (1 to 11) and stores it there; with appendA the name gets
// the suffix "A". False, with the entry left at its stub and failure kind 4, when neither library has it.
bool ResolveRasFunction(int entry, const char* name, bool appendA);
// Resolves every entry and probes RasEnumDevices; false at the first failure.
bool CheckRasFunctions();

class RasApiBinder {
public:
    enum FailureKind : uint32_t {
        kNone = 0,
        kLibraryNotLoaded = 1,
        kNotInstalled = 2,
        kRegistryUnreadable = 3,
        kFunctionMissing = 4,
        kProbeCrashed = 5,
        kProbeFailed = 6,
    };
    static const size_t kTextSize = 1026;

    static RasApiBinder& Instance();
    ~RasApiBinder();
    RasApiBinder(const RasApiBinder&) = delete;
    RasApiBinder& operator=(const RasApiBinder&) = delete;

    // Loads a library of the system folder inside an exception guard; null with kind 1 on failure.
    HMODULE LoadModule(const char* libraryName);
    // The libraries, loaded on first need and kept; a failed load is tried again next time.
    HMODULE GetRasapi32();
    HMODULE GetRnaph();
    // What the registry says about the RAS installation (kinds 2 and 3 when not installed).
    bool IsRasInstalled();

    uint32_t GetLastFailureKind() const { return m_failureKind; }
    const char* GetLastFailureText() const { return m_failureText; }
    void SetFailure(uint32_t kind, const char* format, ...);

    // Back to the state of a fresh process: stubs in every entry, no libraries, no failure, the
    // availability not yet worked out. For tests.
    void Reset();

private:
    RasApiBinder();

    HMODULE m_rasapi32 = nullptr;
    HMODULE m_rnaph = nullptr;
    uint32_t m_failureKind = kNone;
    char m_failureText[kTextSize];
};
