/*
 * Answers questions about the local machine by asking Windows, the registry, RAS, TAPI and
 * performance counters, and starts a browser for permitted addresses. Functions that a system may
 * lack are looked up through LibraryFunction, which keeps the library loaded while the pointer is
 * in use, so a missing one becomes an ordinary result. Connection speed is asked of TAPI first and
 * of the performance counters only when that fails. Some answers and library lookups sit in
 * function-local statics and are reused. winsock2.h must stay the first include because windows.h
 * can bring in the older winsock.h, whose declarations clash with it.
 */
#include <winsock2.h>

#include "client/utils/K4Utils.h"

#include <iphlpapi.h>
#include <ras.h>
#include <raserror.h>
#include <shellapi.h>
#include <tapi.h>
#include <wininet.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Shared/CUrl.h"
#include "Shared/Mod/LoadedDll.h"
#include "Shared/OsVersion.h"
#include "Shared/PerfMonitor.h"
#include "Shared/Registry.h"
#include "Shared/Sys/SystemCalls.h"
#include "client/hooks/ClientLog.h"

namespace K4Utils {

namespace {

const char kIEKey[] = "SOFTWARE\\Microsoft\\Internet Explorer";
const char kIEAppPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Offered to lineNegotiateAPIVersion as both the lowest and the highest version, so a device that
// does not support exactly this one is skipped.
const DWORD kTapiVersion = 0x10003;
const int kMaxRasConnections = 10;
const int kStateRasConnections = 5;
const uint32_t kPerfInstances = 10;
// Pause between two samples while a counter still reads zero; a timeout of 1500 ms allows about
// six pauses.
const DWORD kPerfPollMs = 250;
// sensapi.dll's question (its header's name would clash with ours).
typedef BOOL(WINAPI* IsDestinationReachableFn)(LPCSTR destination, void* qualityOfConnection);

// A TAPI structure in a buffer that grows to the size the call asks for.
template <class T>
class TapiBuffer {
public:
    // Starts with room for the fixed part alone; names and lists that TAPI puts behind it make the
    // first call ask for more.
    TapiBuffer() { Resize(sizeof(T)); }
    T* Get() { return reinterpret_cast<T*>(m_bytes.data()); }
    // TAPI reports success even when the data did not fit, so the callers' loops test this after
    // each successful call.
    bool NeedsMore() { return Get()->dwNeededSize > Get()->dwTotalSize; }
    void Resize(DWORD size) {
        // Zeroes the whole buffer and may move it, so earlier pointers from Get() are dead.
        // dwTotalSize has to be set again because TAPI reads it to learn how much it may write.
        m_bytes.assign(size, 0);
        Get()->dwTotalSize = size;
    }
    void Grow() { Resize(Get()->dwNeededSize); }

private:
    std::vector<unsigned char> m_bytes;
};

// lineInitialize wants a callback, but the queries made here return their results directly, so
// line events are dropped.
void CALLBACK IgnoreLineEvent(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

}  // namespace

// ---- late-bound functions

LibraryFunction::LibraryFunction(const char* library, const char* function, bool preferLoaded) {
    // GetModuleHandleA adds no reference to the library. m_owned therefore stays false on this
    // path and the destructor leaves the library alone.
    if (preferLoaded) m_library = GetModuleHandleA(library);
    if (!m_library) {
        m_library = Win32::LoadLibraryA(Mod::ResolveModulePath(library).c_str());
        m_owned = m_library != nullptr;
    }
    if (m_library) m_function = Win32::GetProcAddress(m_library, function);
    // Without the function the library is of no use, so it is released at once and the object ends
    // up entirely empty. A true operator bool thus means that the library is present as well.
    if (!m_function) {
        if (m_owned) Win32::FreeLibrary(m_library);
        m_library = nullptr;
        m_owned = false;
    }
}

// A pointer obtained through As() must not be called after this, since the library may be
// unloaded. Callers keep the object alive around the call, or make it static.
LibraryFunction::~LibraryFunction() {
    if (m_owned) Win32::FreeLibrary(m_library);
}

// ---- the system

bool IsWin9x() {
    // -1 means not asked yet. A failed query returns false without storing anything, so the next
    // call asks Windows again.
    static int cached = -1;
    if (cached < 0) {
        OSVERSIONINFOA version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (!Win32::GetVersionExA(&version)) return false;
        cached = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? 1 : 0;
    }
    return cached == 1;
}

// The leading :: selects the global function; without it this function would call itself without
// end.
bool IsVistaOrLater() { return ::IsVistaOrLater(); }

std::string GetModuleFolder() {
    char path[MAX_PATH + 1] = {};
    DWORD length = Win32::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means that the path was cut off, and a cut path could name the wrong
    // folder, so it counts as unknown.
    if (length == 0 || length >= MAX_PATH) return std::string();
    std::string folder(path, length);
    size_t slash = folder.rfind('\\');
    // The + 1 keeps the backslash: for "C:\App\k.exe" the last one is at index 6 and the first 7
    // characters, "C:\App\", are returned.
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

bool FileExists(const char* path) {
    DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int CallIsUserAnAdmin() {
    LibraryFunction isUserAnAdmin("shell32.dll", "IsUserAnAdmin", true);
    // A missing function gives the same 0 as a user without administrator rights, so callers
    // cannot tell the two apart.
    if (!isUserAnAdmin) return 0;
    return isUserAnAdmin.As<BOOL(WINAPI*)()>()() ? 1 : 0;
}

namespace {

// Throws on the first failed step, with the error code of that step. Cleanup is left to the
// destructor of Held, which also runs when the exception leaves the function.
#define K4_UTIL_CHECK(ok) \
    if (!(ok)) throw CUtilException("K4Utils", "IsAdmin", __LINE__, GetLastError())

// Whether the caller's token is granted read access by a descriptor that grants
// read and write to the built-in Administrators group only.
bool AdministratorsAccessCheck() {
    // Collects what has to be undone on every way out. Fields are filled as the steps succeed, and
    // the destructor skips those still empty; reverting matters most, as the thread would
    // otherwise go on running under the impersonation token.
    struct Held {
        bool impersonating = false;
        HANDLE token = nullptr;
        PSID admins = nullptr;
        std::vector<unsigned char> acl;
        ~Held() {
            if (impersonating) RevertToSelf();
            if (admins) FreeSid(admins);
            if (token) CloseHandle(token);
        }
    } held;
    // AccessCheck accepts only an impersonation token, not a process's primary token, so the
    // thread first takes on a copy of its own identity.
    K4_UTIL_CHECK(ImpersonateSelf(SecurityImpersonation));
    held.impersonating = true;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &held.token)) {
        // Only the absence of a thread token leads on to the process token; any other error ends
        // the check.
        K4_UTIL_CHECK(GetLastError() == ERROR_NO_TOKEN);
        K4_UTIL_CHECK(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &held.token));
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    K4_UTIL_CHECK(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                           0, 0, &held.admins));
    SECURITY_DESCRIPTOR descriptor;
    K4_UTIL_CHECK(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    const DWORD kRead = 1, kWrite = 2;
    // ACCESS_ALLOWED_ACE already contains the first DWORD of the SID, hence the subtraction. For
    // the Administrators SID with its two sub-authorities this is 8 + 12 + 16 - 4 = 32 bytes.
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(held.admins) - sizeof(DWORD);
    held.acl.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(held.acl.data());
    K4_UTIL_CHECK(InitializeAcl(acl, aclSize, ACL_REVISION2));
    K4_UTIL_CHECK(AddAccessAllowedAce(acl, ACL_REVISION2, kRead | kWrite, held.admins));
    K4_UTIL_CHECK(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    // AccessCheck rejects a descriptor that has no owner or group, even though neither affects the
    // rights granted here.
    SetSecurityDescriptorOwner(&descriptor, held.admins, FALSE);
    SetSecurityDescriptorGroup(&descriptor, held.admins, FALSE);
    K4_UTIL_CHECK(IsValidSecurityDescriptor(&descriptor));
    // The two rights are private to this check. The mapping gives generic read, write, execute and
    // all as 1, 2, 0 and 3.
    GENERIC_MAPPING mapping = {kRead, kWrite, 0, kRead | kWrite};
    PRIVILEGE_SET privileges;
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL status = FALSE;
    // The return value tells whether the check could be carried out, while status holds its
    // verdict. A refusal is thus a plain false, and only a failed call throws.
    K4_UTIL_CHECK(AccessCheck(&descriptor, held.token, kRead, &mapping, &privileges, &privilegesSize, &granted, &status));
    return status != FALSE;
}

}  // namespace

bool IsAdmin() {
    // From Vista on the shell's answer decides: a 0 ends here, and a 1 falls through to the
    // version test below, which returns true.
    if (IsVistaOrLater() && CallIsUserAnAdmin() == 0) return false;
    OsVersionInfo os;
    os.Initialize();
    // Only NT 4, 2000 and XP go on to the token check. Other systems that get this far, such as
    // Windows 9x with no such account rights, count as administrator.
    if (!os.IsWindowsNT4() && !os.IsWindows2000() && !os.IsWindowsXP()) return true;
    try {
        return AdministratorsAccessCheck();
    } catch (const CUtilException&) {
        // A check that could not be completed counts as not being an administrator.
        return false;
    }
}

// ---- the dial-up line

namespace {

// The two RAS questions about the connections that are up, late-bound.
class RasConnections {
public:
    RasConnections()
        : m_enumerate("rasapi32.dll", "RasEnumConnectionsA", false),
          m_status("rasapi32.dll", "RasGetConnectStatusA", false) {}
    // Has to be true before Enumerate or Status is called, because both call through the pointers
    // without testing them.
    bool Available() const { return m_enumerate && m_status; }
    // The connections, with room for `room` of them; false when the call fails.
    bool Enumerate(DWORD room, std::vector<RASCONNA>& out) {
        // room must be at least 1, since the first element is written. RAS reads dwSize from that
        // element alone to learn which structure layout the caller uses.
        RASCONNA blank = {};
        out.assign(room, blank);
        out[0].dwSize = sizeof(RASCONNA);
        DWORD size = DWORD(room * sizeof(RASCONNA)), count = 0;
        // The size passed in is in bytes, whereas count comes back in connections. With more
        // connections than room the call returns an error, which gives false here.
        if (m_enumerate.As<decltype(&RasEnumConnectionsA)>()(out.data(), &size, &count) != 0) return false;
        out.resize(count < room ? count : room);
        return true;
    }
    bool Status(HRASCONN connection, RASCONNSTATUSA& status) {
        RASCONNSTATUSA blank = {};
        status = blank;
        status.dwSize = sizeof status;
        return m_status.As<decltype(&RasGetConnectStatusA)>()(connection, &status) == 0;
    }

private:
    LibraryFunction m_enumerate;
    LibraryFunction m_status;
};

}  // namespace

DialupState GetDialupConnectionState() {
    RasConnections ras;
    // Missing RAS functions give "unknown", while a failed enumeration below is reported as no
    // connection.
    if (!ras.Available()) return kDialupUnknown;
    std::vector<RASCONNA> connections;
    if (!ras.Enumerate(kStateRasConnections, connections)) return kDialupNone;
    for (const RASCONNA& connection : connections) {
        RASCONNSTATUSA status;
        // A listed connection may still be dialling or authenticating, so each one is asked for
        // its state, and the first that is fully connected settles the answer.
        if (ras.Status(connection.hrasconn, status) && status.rasconnstate == RASCS_Connected) return kDialupConnected;
    }
    return kDialupNone;
}

void GetActiveConnectoid(std::string& out) {
    LibraryFunction enumConnections("rasapi32.dll", "RasEnumConnectionsA", false);
    if (!enumConnections) {
        ClientLog("GetActiveConnectoid - Could not find RasEnumConnections ");
        return;
    }
    // There is room for exactly one entry, so with two or more connections up the call fails for
    // lack of space and takes the logging path below.
    RASCONNA connection = {};
    connection.dwSize = sizeof connection;
    DWORD size = sizeof connection, count = 0;
    DWORD result = enumConnections.As<decltype(&RasEnumConnectionsA)>()(&connection, &size, &count);
    if (result != 0) {
        ClientLogF("GetActiveConnectoid - RasEnumConnections failed: Error = %d", int(result));
        return;
    }
    out = count == 0 ? std::string() : std::string(connection.szEntryName);
}

namespace {

// The data rate of the TAPI line whose name is the RAS device's name.
bool SpeedOfTapiLine(const char* deviceName, uint32_t& bitsPerSecond) {
    // Each of these holds its own reference to tapi32.dll until the function returns.
    // lineDeallocateCall and lineClose are left out of the test below and are skipped where they
    // are missing.
    LibraryFunction initialize("tapi32.dll", "lineInitialize", false);
    LibraryFunction negotiate("tapi32.dll", "lineNegotiateAPIVersion", false);
    LibraryFunction devCaps("tapi32.dll", "lineGetDevCapsA", false);
    LibraryFunction open("tapi32.dll", "lineOpenA", false);
    LibraryFunction newCalls("tapi32.dll", "lineGetNewCalls", false);
    LibraryFunction callInfo("tapi32.dll", "lineGetCallInfoA", false);
    LibraryFunction deallocate("tapi32.dll", "lineDeallocateCall", false);
    LibraryFunction close("tapi32.dll", "lineClose", false);
    LibraryFunction shutdown("tapi32.dll", "lineShutdown", false);
    if (!initialize || !negotiate || !devCaps || !open || !newCalls || !callInfo || !shutdown) return false;

    HLINEAPP app = 0;
    DWORD devices = 0;
    if (initialize.As<decltype(&lineInitialize)>()(&app, GetModuleHandleA(nullptr), &IgnoreLineEvent, "k4v2",
                                                   &devices) != 0)
        return false;
    bool found = false;
    // Once lineInitialize has succeeded, lineShutdown must follow, so a device that fails is
    // passed over with continue instead of a return. The first call whose data can be read ends
    // the search.
    for (DWORD device = 0; device < devices && !found; ++device) {
        DWORD version = 0;
        LINEEXTENSIONID extension = {};
        if (negotiate.As<decltype(&lineNegotiateAPIVersion)>()(app, device, kTapiVersion, kTapiVersion, &version,
                                                               &extension) != 0)
            continue;
        TapiBuffer<LINEDEVCAPS> caps;
        LONG result;
        while ((result = devCaps.As<decltype(&lineGetDevCapsA)>()(app, device, version, 0, caps.Get())) == 0 &&
               caps.NeedsMore())
            caps.Grow();
        if (result != 0 || caps.Get()->dwLineNameSize == 0) continue;
        // TAPI places variable data behind the structure and gives its offset in bytes from the
        // structure's start, hence the cast to char.
        const char* name = reinterpret_cast<const char*>(caps.Get()) + caps.Get()->dwLineNameOffset;
        // The reported size may include the terminator; strnlen stops there, or at the size when
        // there is none, so the comparison sees only the text.
        std::string lineName(name, strnlen(name, caps.Get()->dwLineNameSize));
        if (lineName != deviceName) continue;

        HLINE line = 0;
        // The line is opened only to look at it: no privilege is requested for calls that arrive
        // later, and existing ones are fetched explicitly below.
        if (open.As<decltype(&lineOpenA)>()(app, device, &line, version, 0, 0, LINECALLPRIVILEGE_NONE, 0, nullptr) != 0)
            continue;
        TapiBuffer<LINECALLLIST> calls;
        while ((result = newCalls.As<decltype(&lineGetNewCalls)>()(line, 0, LINECALLSELECT_LINE, calls.Get())) == 0 &&
               calls.NeedsMore())
            calls.Grow();
        if (result == 0 && calls.Get()->dwCallsNumEntries > 0) {
            // The handles form an array at dwCallsOffset. Only the first is used, and it is known
            // to exist because the entry count was tested.
            HCALL call = *reinterpret_cast<const HCALL*>(reinterpret_cast<const char*>(calls.Get()) +
                                                         calls.Get()->dwCallsOffset);
            TapiBuffer<LINECALLINFO> info;
            while ((result = callInfo.As<decltype(&lineGetCallInfoA)>()(call, info.Get())) == 0 && info.NeedsMore())
                info.Grow();
            if (result == 0) {
                bitsPerSecond = info.Get()->dwRate;
                found = true;
            }
            // The call handle is given back before its line is closed. The rate has already been
            // copied out by then.
            if (deallocate) deallocate.As<decltype(&lineDeallocateCall)>()(call);
        }
        if (close) close.As<decltype(&lineClose)>()(line);
    }
    shutdown.As<decltype(&lineShutdown)>()(app);
    return found;
}

}  // namespace

bool GetDialupSpeedFromTapiAll(uint32_t& bitsPerSecond) {
    RasConnections ras;
    std::vector<RASCONNA> connections;
    RASCONNSTATUSA status;
    // The order matters: each test relies on the one before it, and connections[0] may be read
    // only once the list is known not to be empty.
    if (!ras.Available() || !ras.Enumerate(kMaxRasConnections, connections) || connections.empty() ||
        !ras.Status(connections[0].hrasconn, status))
        return false;
    // The device name that RAS reports is the link between the two systems, since the TAPI lines
    // are searched for one with exactly that name.
    return SpeedOfTapiLine(status.szDeviceName, bitsPerSecond);
}

bool GetDialupSpeedFromPerfCounters(uint32_t& bitsPerSecond, uint32_t timeoutMs) {
    bool win9x = IsWin9x();
    for (uint32_t instance = 0; instance < kPerfInstances; ++instance) {
        PerfMonitor* monitor = CreatePerfMonitor("Dial-Up Adapter", "Network Interface", instance);
        if (!monitor) continue;
        // Reset for each instance so that a reading from the previous adapter cannot be taken for
        // this one's.
        uint32_t item = 0, value = 0;
        if (EnablePerfMonitorItem(monitor, "ConnectSpeed", "Current Bandwidth", &item)) {
            // The deadline starts anew for each instance, so with ten instances and 1500 ms the
            // whole search can take about 15 seconds.
            ULONGLONG deadline = GetTickCount64() + timeoutMs;
            // Zero is taken as no reading yet. The loop ends at a value, a failed sample or the
            // deadline.
            while (monitor->Snapshot() && monitor->GetValue(&value, item) && value == 0 &&
                   GetTickCount64() < deadline)
                Sleep(kPerfPollMs);
        }
        delete monitor;
        // On Windows 9x the first instance that yields a monitor decides. Elsewhere the value has
        // to look like a modem or ISDN rate: 56000 is accepted, while a network card's 100000000
        // is passed over.
        if (win9x || (value > 9600 && value < 100000)) {
            bitsPerSecond = value;
            return true;
        }
    }
    return false;
}

int GetConnectionSpeedKbps(double& out) {
    uint32_t bitsPerSecond = 0;
    if (!GetDialupSpeedFromTapiAll(bitsPerSecond) && !GetDialupSpeedFromPerfCounters(bitsPerSecond, 1500)) return 2;
    // The factor is 1/1024, so 56000 bits per second gives 54.6875. When both sources fail, out
    // keeps its former value.
    out = double(bitsPerSecond) * 0.0009765625;
    return 0;
}

Reachability IsDestinationReachable(const char* host) {
    // Having no host to ask about counts as reachable, without a system call or a log line.
    if (!host || !*host) return kReachable;
    static LibraryFunction reachable("sensapi.dll", "IsDestinationReachableA", false);
    if (!reachable) return kReachabilityUnknown;
    std::string target;
    StripUrlScheme(target, host);
    if (reachable.As<IsDestinationReachableFn>()(target.c_str(), nullptr)) {
        ClientLog("Able to reach ", host);
        return kReachable;
    }
    // The error code is read before anything is logged, since another system call could replace
    // it. This code means that the system cannot answer, which is kept apart from a real "no".
    if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        ClientLog("Could not determine reachability ", host);
        return kReachabilityUnknown;
    }
    ClientLog("Could not reach ", host);
    return kUnreachable;
}

std::string GetPrimaryDnsServer() {
    static LibraryFunction networkParams("iphlpapi.dll", "GetNetworkParams", false);
    if (!networkParams) return std::string();
    auto call = networkParams.As<decltype(&GetNetworkParams)>();
    std::vector<unsigned char> buffer(sizeof(FIXED_INFO));
    ULONG size = ULONG(buffer.size());
    DWORD result = call(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    // On overflow the call has stored the needed size in size, so one retry with that much room
    // follows; a second failure gives an empty string.
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        result = call(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    }
    if (result != ERROR_SUCCESS) return std::string();
    // The first list entry is embedded in the structure, so no pointer has to be followed. Its
    // text is copied into the result before the buffer goes away.
    return reinterpret_cast<FIXED_INFO*>(buffer.data())->DnsServerList.IpAddress.String;
}

// ---- versions and browsers

bool IsOldIEVersion() {
    char version[64] = {};
    if (!GetInternetExplorerVersion(version)) {
        ClientLog("Failed to get IE version.");
        return false;
    }
    for (const char* old : {"5.00", "5.0.", "4.72"}) {
        // Only the first four characters count: "5.00.2" matches "5.00", whereas "5.50" matches
        // none of the three. An unreadable version is reported as not old.
        if (_strnicmp(version, old, 4) == 0) return true;
    }
    return false;
}

bool GetIEVersionFromRegistry(std::string& out) {
    static const char kFailure[] =
        "Could not open obtain IE version from registry in HKEY_LOCAL_MACHINESOFTWARE\\Microsoft\\Internet "
        "Explorer. ";
    RegistryKeyHolder key(HKEY_LOCAL_MACHINE, kIEKey, KEY_READ);
    if (!key.Get()) {
        ClientLog((std::string(kFailure) + "Failed to open.").c_str());
        return false;
    }
    char value[256] = {};
    // One byte is held back because registry text may come without a terminator; the zeroed array
    // then supplies it.
    DWORD size = sizeof value - 1, type = 0;
    if (Win32::RegQueryValueExA(key.Get(), "Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS) {
        ClientLog((std::string(kFailure) + "Failed to read.").c_str());
        return false;
    }
    out += value;
    return true;
}

bool GetOSVersionString(std::string& out) {
    OSVERSIONINFOEXA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!Win32::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) {
        // Systems that reject the extended structure are asked again with the shorter one.
        // Clearing it first makes both service pack numbers print as 0 in that case.
        std::memset(&version, 0, sizeof version);
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        if (!Win32::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return false;
    }
    // Five ints of at most 11 characters, four dots and the terminator need 60 bytes, so 64 are
    // always enough.
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d.%d", int(version.dwMajorVersion), int(version.dwMinorVersion),
                  int(version.dwBuildNumber), int(version.wServicePackMajor), int(version.wServicePackMinor));
    out = text;
    return true;
}

bool GetDefaultBrowser(std::string& out) {
    char temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(MAX_PATH, temp);
    if (length == 0 || length > MAX_PATH) {
        ClientLog("Could not get Window's TempPath. Cannot detect default browser info");
        return false;
    }
    std::string probe = std::string(temp) + "browserdetect.html";
    // FindExecutableA needs a file that exists, so an empty one is created for the question. It is
    // closed before DeleteFileA, because an open handle without delete sharing would block the
    // deletion.
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    char program[MAX_PATH + 1] = {};
    INT_PTR found = reinterpret_cast<INT_PTR>(FindExecutableA(probe.c_str(), nullptr, program));
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    DeleteFileA(probe.c_str());
    // FindExecutableA signals success with a value above 32; smaller ones are error codes.
    if (found <= 32) {
        ClientLog("Could not locate default browser.");
        return false;
    }
    const char* name = std::strrchr(program, '\\');
    out = name ? name + 1 : program;
    return true;
}

bool GetFileVersionNumbers(const char* path, DWORD& mostSignificant, DWORD& leastSignificant) {
    if (!FileExists(path)) return false;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    // Version blocks of 4096 bytes or more are refused, just like files without version data.
    if (size == 0 || size >= 4096) return false;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoA(path, 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // fixed points into block rather than to a copy, so both numbers are taken out before block is
    // destroyed.
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed) return false;
    mostSignificant = fixed->dwFileVersionMS;
    leastSignificant = fixed->dwFileVersionLS;
    return true;
}

bool GetFirefoxVersion(std::string& out) {
    char path[MAX_PATH + 1] = {};
    DWORD ms = 0, ls = 0;
    // The usual folder is tried first; the uninstall list is searched only when no version can be
    // read there.
    if (ExpandEnvironmentStringsA("%ProgramFiles%\\Mozilla Firefox\\firefox.exe", path, MAX_PATH) &&
        GetFileVersionNumbers(path, ms, ls)) {
        out = FormatVersionQuad(ms, ls);
        return true;
    }
    RegistryKeyHolder uninstall(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ);
    if (!uninstall.Get()) return false;
    char name[256];
    for (DWORD index = 0;; ++index) {
        // Has to be set on every pass, because RegEnumKeyExA overwrites it with the length of the
        // name it returned.
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(uninstall.Get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        // Compares a prefix of 15 characters, so key names with a version or language behind it
        // match too. The first match decides: if its folder or version cannot be read, the search
        // ends without trying further keys.
        if (std::strncmp(name, "Mozilla Firefox", 15) != 0) continue;
        std::string subKey = std::string(kUninstallKey) + "\\" + name;
        std::unique_ptr<char[]> location = RegQueryValueAsText(HKEY_LOCAL_MACHINE, subKey.c_str(), "InstallLocation");
        if (!location) return false;
        std::string exe = std::string(location.get()) + "\\firefox.exe";
        if (!GetFileVersionNumbers(exe.c_str(), ms, ls)) return false;
        out = FormatVersionQuad(ms, ls);
        return true;
    }
}

bool GetIEPath(std::string& out) {
    char path[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH, type = 0;
    if (RegistryGetValue(HKEY_LOCAL_MACHINE, kIEAppPath, nullptr, path, &size, &type) != ERROR_SUCCESS || !path[0])
        return false;
    // The quotes keep a path with spaces together as one program name when it becomes the start of
    // a command line.
    out = std::string("\"") + path + "\"";
    return true;
}

bool IsLaunchableUrl(const char* url) {
    // A double quote could end the address's argument early on a command line and turn the rest
    // into further arguments.
    return url && !std::strchr(url, '"') && CUrl::IsAllowedAddress(url);
}

namespace {

bool OpenThroughShell(const char* url) {
    HINSTANCE result = Win32::ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWDEFAULT);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

bool LaunchBrowserAt(const std::string& quotedPath, const char* url) {
    // Stands before both ways of opening, so the shell fallback never receives an address that the
    // test refused.
    if (!IsLaunchableUrl(url)) return false;
    if (!quotedPath.empty()) {
        std::string command = CUrl::BuildCommandLine(quotedPath + " -nohome", url);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWDEFAULT;
        PROCESS_INFORMATION process = {};
        // Without a separate program name Windows takes it from the quoted start of the command
        // line. The call wants a writable buffer, which &command[0] provides; if it fails, control
        // drops to the shell below.
        if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            // Closing the handles does not end the browser; it only gives up this process's
            // references to it.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            return true;
        }
    }
    return OpenThroughShell(url);
}

bool LaunchInternetExplorer(const char* url) {
    // Looked up on the first call and then kept. An empty result is kept as well, and sends later
    // calls straight to the shell.
    static const std::string path = [] {
        std::string found;
        GetIEPath(found);
        return found;
    }();
    return LaunchBrowserAt(path, url);
}

// ---- URLs and texts

bool GetUrlHostName(const char* url, char* host, DWORD size) {
    if (!url || !host || size == 0) return false;
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    // Supplying a buffer makes InternetCrackUrlA copy the host into it. The other parts keep a
    // null pointer and zero length, so they are not returned, and a host that does not fit makes
    // the call fail.
    parts.lpszHostName = host;
    parts.dwHostNameLength = size;
    return InternetCrackUrlA(url, 0, ICU_DECODE, &parts) != FALSE;
}

bool GetUrlHost(const char* url, std::string& out) {
    char host[256] = {};
    if (!GetUrlHostName(url, host, sizeof host)) return false;
    out = host;
    return true;
}

bool GetDomainName(const char* url, std::string& out) {
    std::string host;
    if (!GetUrlHost(url, host)) return false;
    out = DomainOfHost(host);
    return true;
}

bool ToLowerInPlace(std::string& text) {
    // Empty text returns false and is left alone. Otherwise the conversion goes by length, so an
    // embedded zero does not stop it.
    if (text.empty()) return false;
    CharLowerBuffA(&text[0], DWORD(text.size()));
    return true;
}

bool LoadAppResString(std::string& out, UINT id) {
    // Finds the library only if it is already loaded and adds no reference, so there is nothing to
    // free afterwards.
    HMODULE library = GetModuleHandleA("appres.dll");
    if (!library) return false;
    char text[2049] = {};
    int length = Win32::LoadStringA(library, id, text, int(sizeof text));
    if (length <= 0) return false;
    out.assign(text, size_t(length));
    return true;
}

}  // namespace K4Utils
