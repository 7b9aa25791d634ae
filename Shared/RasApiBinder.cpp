/*
 * Binds the RAS functions late through the table RasApi: a call reaches a generated stub, which
 * has ResolveRasFunction look the function up and overwrite the entry, so later calls through the
 * table go straight to the library. One macro list generates stubs, starting table, store switch
 * and names, which keeps their numbering in step. The single RasApiBinder holds the library
 * handles and the last failure. Entries are addresses inside those libraries, so table and
 * libraries must be reset together.
 */
#include "Shared/RasApiBinder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/Sys/ExceptionGuard.h"
#include "Shared/Sys/SystemCalls.h"

namespace {

const char kRasapi32[] = "RASAPI32.dll";
const char kRnaph[] = "RNAPH.DLL";

// entry, name, parameters, arguments
#define RAS_API_ENTRIES(X)                                                                                  \
    X(1, RasEnumConnections, (LPRASCONNA a, LPDWORD b, LPDWORD c), (a, b, c))                               \
    X(2, RasGetConnectStatus, (HRASCONN a, LPRASCONNSTATUSA b), (a, b))                                     \
    X(3, RasHangUp, (HRASCONN a), (a))                                                                      \
    X(4, RasEnumDevices, (LPRASDEVINFOA a, LPDWORD b, LPDWORD c), (a, b, c))                                \
    X(5, RasDial, (LPRASDIALEXTENSIONS a, LPCSTR b, LPRASDIALPARAMSA c, DWORD d, LPVOID e, LPHRASCONN f),    \
      (a, b, c, d, e, f))                                                                                   \
    X(6, RasGetErrorString, (UINT a, LPSTR b, DWORD c), (a, b, c))                                          \
    X(7, RasSetEntryDialParams, (LPCSTR a, LPRASDIALPARAMSA b, BOOL c), (a, b, c))                          \
    X(8, RasSetEntryProperties, (LPCSTR a, LPCSTR b, LPRASENTRYA c, DWORD d, LPBYTE e, DWORD f),            \
      (a, b, c, d, e, f))                                                                                   \
    X(9, RasGetEntryProperties, (LPCSTR a, LPCSTR b, LPRASENTRYA c, LPDWORD d, LPBYTE e, LPDWORD f),        \
      (a, b, c, d, e, f))                                                                                   \
    X(10, RasEnumEntries, (LPCSTR a, LPCSTR b, LPRASENTRYNAMEA c, LPDWORD d, LPDWORD e), (a, b, c, d, e))   \
    X(11, RasDeleteEntry, (LPCSTR a, LPCSTR b), (a, b))

// Calls through the entry that the lookup has just replaced; comparing it with the stub's own
// address prevents endless recursion. A copied stub pointer keeps working but repeats the lookup
// on each call.
#define RAS_STUB(index, name, params, args)                                                         \
    DWORD WINAPI name##Stub params {                                                                \
        if (ResolveRasFunction(index, #name, true) && RasApi.name != &name##Stub) return RasApi.name args; \
        return kRasFunctionMissing;                                                                 \
    }
RAS_API_ENTRIES(RAS_STUB)
#undef RAS_STUB

BOOL IsRasAvailableEntry();

RasApiFunctionTable StubTable() {
    RasApiFunctionTable table;
    table.IsRasAvailable = &IsRasAvailableEntry;
#define RAS_SET_STUB(index, name, params, args) table.name = &name##Stub;
    RAS_API_ENTRIES(RAS_SET_STUB)
#undef RAS_SET_STUB
    return table;
}

// Stores a found function in its entry; false for an entry that is not a RAS function.
bool StoreEntry(int entry, FARPROC function) {
    void* address = reinterpret_cast<void*>(function);
    switch (entry) {
#define RAS_STORE(index, name, params, args)                               \
    case index:                                                            \
        RasApi.name = reinterpret_cast<decltype(RasApi.name)>(address);    \
        return true;
        RAS_API_ENTRIES(RAS_STORE)
#undef RAS_STORE
    default:
        return false;
    }
}

// Gives the name without the suffix "A". The null for a number outside 1 to 11 must not reach
// ResolveRasFunction, which builds a std::string from it.
const char* EntryName(int entry) {
    switch (entry) {
#define RAS_NAME(index, name, params, args) \
    case index:                             \
        return #name;
        RAS_API_ENTRIES(RAS_NAME)
#undef RAS_NAME
    default:
        return nullptr;
    }
}

// A negative answer is kept as firmly as a positive one: RAS installed while the program runs goes
// unnoticed until Reset.
int s_available = -1;   // -1: not yet worked out

BOOL IsRasAvailableEntry() {
    if (s_available < 0) {
        RasApiBinder& binder = RasApiBinder::Instance();
        bool available = false;
        uint32_t code = 0;
        // The registry is asked first, so a machine without RAS loads neither library here.
        // GetRasapi32 is tested separately because the functions alone could all come from
        // RNAPH.DLL. The first failing step ends the chain, and an exception counts as not
        // available.
        if (!Sys::GuardedCall([&] { available = binder.IsRasInstalled() && binder.GetRasapi32() && CheckRasFunctions(); },
                              &code))
            available = false;
        s_available = available ? 1 : 0;
    }
    return s_available == 1;
}

}  // namespace

// Built during static initialisation, whose order across source files is not fixed, so another
// file's static initialiser must not call through it.
RasApiFunctionTable RasApi = StubTable();

bool ResolveRasFunction(int entry, const char* name, bool appendA) {
    std::string function = std::string(name) + (appendA ? "A" : "");
    RasApiBinder& binder = RasApiBinder::Instance();
    FARPROC found = nullptr;
    if (HMODULE rasapi32 = binder.GetRasapi32()) found = Win32::GetProcAddress(rasapi32, function.c_str());
    if (!found) {
        if (HMODULE rnaph = binder.GetRnaph()) found = Win32::GetProcAddress(rnaph, function.c_str());
    }
    if (!found) {
        // Replaces any load failure the getters recorded, so a missing library also ends as
        // kFunctionMissing here.
        binder.SetFailure(RasApiBinder::kFunctionMissing, "error %d loading %s from %s", int(Win32::GetLastError()),
                          function.c_str(), kRnaph);
        return false;
    }
    return StoreEntry(entry, found);
}

bool CheckRasFunctions() {
    // Holds each entry from 1 to 11 once; the order decides only which missing function is
    // reported, as the first miss ends the loop.
    static const int kOrder[] = {2, 3, 1, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int entry : kOrder)
        if (!ResolveRasFunction(entry, EntryName(entry), true)) return false;
    DWORD size = 0;
    DWORD count = 0;
    DWORD answer = 0;
    uint32_t code = 0;
    // With no buffer and a size of 0 the call can only report the space it needs, so the probe
    // works without a RAS device.
    if (!Sys::GuardedCall([&] { answer = RasApi.RasEnumDevices(nullptr, &size, &count); }, &code)) {
        RasApiBinder::Instance().SetFailure(RasApiBinder::kProbeCrashed, "RasEnumDevices crashed : code %x", code);
        return false;
    }
    // Any answer but 695 passes, other errors included.
    if (answer == kRasFunctionMissing) {
        RasApiBinder::Instance().SetFailure(RasApiBinder::kProbeFailed, "%s returned %d", "RasEnumDevices",
                                            int(kRasFunctionMissing));
        return false;
    }
    return true;   // ERROR_BUFFER_TOO_SMALL is the expected answer
}

RasApiBinder& RasApiBinder::Instance() {
    static RasApiBinder binder;
    return binder;
}

RasApiBinder::RasApiBinder() { strcpy(m_failureText, "no error"); }

// The handles are held until here because the addresses in RasApi are valid only while their
// libraries stay loaded; no RAS call may follow.
RasApiBinder::~RasApiBinder() {
    if (m_rasapi32) Win32::FreeLibrary(m_rasapi32);
    if (m_rnaph) Win32::FreeLibrary(m_rnaph);
}

// Keeps only the latest failure, and a later success does not clear it: kind and text mean
// something only after a call has reported failure.
void RasApiBinder::SetFailure(uint32_t kind, const char* format, ...) {
    m_failureKind = kind;
    va_list args;
    va_start(args, format);
    vsnprintf(m_failureText, 1025, format, args);   // at most 1024 characters
    va_end(args);
}

HMODULE RasApiBinder::LoadModule(const char* libraryName) {
    // A system component: only the system folder's copy, never one found on the search path.
    std::string path = Mod::GetSystemFolder() + "\\" + libraryName;
    HMODULE module = nullptr;
    DWORD error = 0;
    uint32_t code = 0;
    if (!Sys::GuardedCall(
            [&] {
                module = Win32::LoadLibraryA(path.c_str());
                // Read directly after the load, before another system call can change the last
                // error.
                if (!module) error = Win32::GetLastError();
            },
            &code)) {
        SetFailure(kLibraryNotLoaded, "Exception %x loading %s", code, libraryName);
        return nullptr;
    }
    if (!module) SetFailure(kLibraryNotLoaded, "Error %x loading %s", unsigned(error), libraryName);
    return module;
}

HMODULE RasApiBinder::GetRasapi32() {
    if (!m_rasapi32) m_rasapi32 = LoadModule(kRasapi32);
    return m_rasapi32;
}

HMODULE RasApiBinder::GetRnaph() {
    if (!m_rnaph) m_rnaph = LoadModule(kRnaph);
    return m_rnaph;
}

bool RasApiBinder::IsRasInstalled() {
    bool nt = (Win32::GetVersion() & 0x80000000u) == 0;
    const char* subKey = nt ? "SYSTEM\\CurrentControlSet\\Services\\RasMan"
                            : "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\RNA";
    const char* valueName = nt ? "ImagePath" : "Installed";
    HKEY key = nullptr;
    LONG result = Win32::RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        SetFailure(kRegistryUnreadable, "[%s]=%d", subKey, int(result));
        return false;
    }
    char value[1025] = {};   // one more than is read: the value need not carry its terminator
    DWORD size = 1024;
    DWORD type = 0;
    result = Win32::RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    Win32::RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        SetFailure(kRegistryUnreadable, "[%s]%s=%d", subKey, valueName, int(result));
        return false;
    }
    // A size of 5 ends the text at value[5], a full 1024 at value[1024], the spare last byte;
    // longer data has already failed in the query.
    value[size < 1024 ? size : 1024] = 0;
    // On NT a non-empty image path counts as installed; on Windows 95, 98 and ME any text but "0"
    // does.
    bool installed = nt ? value[0] != 0 : _stricmp(value, "0") != 0;
    if (!installed) SetFailure(kNotInstalled, "[%s]%s=%s", subKey, valueName, value);
    return installed;
}

void RasApiBinder::Reset() {
    // The stubs go back before the libraries are freed, so no entry is left pointing into unloaded
    // code.
    RasApi = StubTable();
    s_available = -1;
    if (m_rasapi32) Win32::FreeLibrary(m_rasapi32);
    if (m_rnaph) Win32::FreeLibrary(m_rnaph);
    m_rasapi32 = m_rnaph = nullptr;
    m_failureKind = kNone;
    strcpy(m_failureText, "no error");
}
