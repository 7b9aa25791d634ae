// Stand-in for the TAPI line functions of tapi32.dll that the program calls to
// learn a dial-up call's data rate. Two line devices: "Other Modem" (no call) and
// "Stand-in Modem 56k" (the device the RAS stand-in's connection uses), whose one
// call runs at the rate set with TapiStandInSetRate (57600 bit/s at first). Like
// the system, it answers a too small structure with its needed size, and accepts
// only API version 1.3 to 3.0 and the application name given at initialisation.
#include <windows.h>
#include <tapi.h>
#include <cstring>

namespace {

const char* const kLineNames[] = {"Other Modem", "Stand-in Modem 56k"};
const DWORD kLineCount = 2;
const DWORD kCallLine = 1;
const HLINEAPP kApp = 0x51;
// The high word is the major version and the low word the minor: 0x10003 is 1.3.
const DWORD kLowestVersion = 0x10003, kHighestVersion = 0x30000;
// A line handle is this base plus the device number, so 0x101 is the line with the call. lineClose
// and lineGetNewCalls subtract it to get the device back.
const DWORD kLineBase = 0x100;
const HCALL kCall = 0x777;

DWORD s_rate = 57600;
bool s_initialised = false;
char s_appName[64] = {};
int s_openCalls = 0;

// Fills the variable-size part of a TAPI structure; false when it does not fit.
template <class T>
bool FitsWith(T* record, DWORD extra) {
    // The caller must have checked that dwTotalSize covers sizeof(T), because the fixed part is
    // cleared and written even when the extra bytes do not fit.
    DWORD needed = sizeof(T) + extra;
    DWORD total = record->dwTotalSize;
    // Skips dwTotalSize, the first member, which is the caller's statement of its buffer size.
    memset(reinterpret_cast<char*>(record) + sizeof record->dwTotalSize, 0, sizeof(T) - sizeof record->dwTotalSize);
    record->dwNeededSize = needed;
    record->dwUsedSize = sizeof(T);
    // The record is still a usable answer here: dwNeededSize says how much to allocate, and the
    // fields that describe the variable part are zero.
    if (total < needed) return false;
    record->dwUsedSize = needed;
    return true;
}

}  // namespace

// Takes effect at the next lineGetCallInfoA and survives both lineInitialize and lineShutdown.
extern "C" __declspec(dllexport) void TapiStandInSetRate(DWORD rate) { s_rate = rate; }
// The name outlives lineShutdown; the next lineInitialize overwrites the same buffer.
extern "C" __declspec(dllexport) const char* TapiStandInAppName() { return s_appName; }
// Lines opened and not closed, and whether lineShutdown ended the session.
extern "C" __declspec(dllexport) int TapiStandInOpenLines() { return s_openCalls; }
extern "C" __declspec(dllexport) int TapiStandInInitialised() { return s_initialised ? 1 : 0; }

// The callback is required but never called, so a caller gets no line messages.
extern "C" __declspec(dllexport) LONG WINAPI lineInitialize(LPHLINEAPP app, HINSTANCE, LINECALLBACK callback,
                                                            LPCSTR appName, LPDWORD devices) {
    if (!app || !devices || !callback) return LINEERR_INVALPOINTER;
    // The last byte is never written and stays zero, so a name over 63 characters is cut but still
    // terminated. strncpy pads with zeros, so nothing of a longer earlier name remains.
    strncpy(s_appName, appName ? appName : "", sizeof s_appName - 1);
    s_initialised = true;
    *app = kApp;
    *devices = kLineCount;
    return 0;
}

// Leaves the count of open lines alone, so a test can still see lines that were not closed before
// the shutdown.
extern "C" __declspec(dllexport) LONG WINAPI lineShutdown(HLINEAPP app) {
    if (app != kApp || !s_initialised) return LINEERR_INVALAPPHANDLE;
    s_initialised = false;
    return 0;
}

extern "C" __declspec(dllexport) LONG WINAPI lineNegotiateAPIVersion(HLINEAPP app, DWORD device, DWORD low,
                                                                     DWORD high, LPDWORD version,
                                                                     LPLINEEXTENSIONID extension) {
    if (app != kApp || !s_initialised) return LINEERR_INVALAPPHANDLE;
    if (device >= kLineCount) return LINEERR_BADDEVICEID;
    if (!version || !extension) return LINEERR_INVALPOINTER;
    // Refuses only when the two version ranges do not overlap; otherwise the highest version
    // common to both is chosen. A caller offering 0x10003 to 0x20000 gets 0x20000, and one
    // offering up to 0x30001 gets 0x30000.
    if (high < kLowestVersion || low > kHighestVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
    *version = high < kHighestVersion ? high : kHighestVersion;
    memset(extension, 0, sizeof *extension);
    return 0;
}

extern "C" __declspec(dllexport) LONG WINAPI lineGetDevCapsA(HLINEAPP app, DWORD device, DWORD, DWORD,
                                                             LPLINEDEVCAPS caps) {
    if (app != kApp || !s_initialised) return LINEERR_INVALAPPHANDLE;
    if (device >= kLineCount) return LINEERR_BADDEVICEID;
    if (!caps || caps->dwTotalSize < sizeof(LINEDEVCAPS)) return LINEERR_STRUCTURETOOSMALL;
    DWORD nameSize = DWORD(strlen(kLineNames[device]) + 1);
    if (!FitsWith(caps, nameSize)) return 0;
    // The offset counts from the start of the structure; the name lies directly behind the fixed
    // part.
    caps->dwLineNameOffset = sizeof(LINEDEVCAPS);
    caps->dwLineNameSize = nameSize;
    caps->dwStringFormat = STRINGFORMAT_ASCII;
    memcpy(reinterpret_cast<char*>(caps) + caps->dwLineNameOffset, kLineNames[device], nameSize);
    return 0;
}

// Opening a device again gives the same handle but counts once more, so each open needs its own
// lineClose.
extern "C" __declspec(dllexport) LONG WINAPI lineOpenA(HLINEAPP app, DWORD device, LPHLINE line, DWORD, DWORD,
                                                       DWORD_PTR, DWORD, DWORD, LPLINECALLPARAMS) {
    if (app != kApp || !s_initialised) return LINEERR_INVALAPPHANDLE;
    if (device >= kLineCount) return LINEERR_BADDEVICEID;
    if (!line) return LINEERR_INVALPOINTER;
    *line = kLineBase + device;
    ++s_openCalls;
    return 0;
}

extern "C" __declspec(dllexport) LONG WINAPI lineClose(HLINE line) {
    // The subtraction is unsigned, so a handle below the base wraps to a huge number and the one
    // comparison rejects it too: 0xFF gives 0xFFFFFFFF.
    DWORD device = line - kLineBase;
    if (device >= kLineCount) return LINEERR_INVALLINEHANDLE;
    --s_openCalls;
    return 0;
}

extern "C" __declspec(dllexport) LONG WINAPI lineGetNewCalls(HLINE line, DWORD, DWORD select, LPLINECALLLIST list) {
    DWORD device = line - kLineBase;
    if (device >= kLineCount) return LINEERR_INVALLINEHANDLE;
    if (select != LINECALLSELECT_LINE) return LINEERR_INVALCALLSELECT;
    if (!list || list->dwTotalSize < sizeof(LINECALLLIST)) return LINEERR_STRUCTURETOOSMALL;
    // The line without a call needs no extra bytes, so the bare structure is enough for it and the
    // list comes back empty.
    DWORD calls = device == kCallLine ? 1 : 0;
    if (!FitsWith(list, calls * sizeof(HCALL))) return 0;
    list->dwCallsNumEntries = calls;
    list->dwCallsSize = calls * sizeof(HCALL);
    list->dwCallsOffset = sizeof(LINECALLLIST);
    if (calls) memcpy(reinterpret_cast<char*>(list) + list->dwCallsOffset, &kCall, sizeof kCall);
    return 0;
}

// Needs no session or line handle, only the call handle. Apart from the size fields, the rate is
// the only value set; the rest of the record reads as zero.
extern "C" __declspec(dllexport) LONG WINAPI lineGetCallInfoA(HCALL call, LPLINECALLINFO info) {
    if (call != kCall) return LINEERR_INVALCALLHANDLE;
    if (!info || info->dwTotalSize < sizeof(LINECALLINFO)) return LINEERR_STRUCTURETOOSMALL;
    if (!FitsWith(info, 0)) return 0;
    info->dwRate = s_rate;
    return 0;
}

// The call stays valid afterwards, and lineGetNewCalls goes on listing it.
extern "C" __declspec(dllexport) LONG WINAPI lineDeallocateCall(HCALL call) {
    return call == kCall ? 0 : LINEERR_INVALCALLHANDLE;
}
