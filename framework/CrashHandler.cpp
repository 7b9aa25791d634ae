/*
 * Records a process's first unhandled exception or std::terminate call as an XML file, then may
 * show a dialog and decide whether the system's own error reporting gets the crash too. Initialize
 * fills the shared CrashState with paths, versions and default options, and must run before
 * Install, which builds the record's path from the crash folder and hooks both routes into
 * CrashFilter. Options and the crash count persist in except.ini, which the filter reads again at
 * crash time. One lock guards the state and is taken again by functions that the filter calls
 * while holding it.
 */
#include "framework/CrashHandler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "Shared/DataFolder.h"
#include "Shared/OsVersion.h"
#include "Shared/TextCopy.h"
#include "Shared/Sync/Lockable.h"
#include "framework/CrashIni.h"
#include "framework/CrashRecord.h"
#include "framework/CrashState.h"

namespace ktl_crashhandler {

namespace {

// Position is the option's index and ties this table to kOptionDefaults below, so both must keep
// the same order: entry 6, "ie_mol_log", has default 5 and entry 7, "ie_num_stack_entries", has
// -1. The texts are also the keys in the settings file, so a changed name no longer finds a stored
// value.
const char* const kOptionNames[kOptionCount] = {
    "ktl_crashlog_mode", "log_module_list", "ie_ktlmod_stk", "ie_ktlmod_ip",
    "ie_3pmod_ip",       "ie_always",       "ie_mol_log",    "ie_num_stack_entries",
};
const int32_t kOptionDefaults[kOptionCount] = {1, 0, 1, 0, 0, 0, 5, -1};
const char kPropsSection[] = "CRASH_PROPS";
const char kWerSection[] = "WER_PROPS";
const char kEnvSection[] = "ENV";
const char kCrashCountKey[] = "CrashCount";

// A local static is built on first use, so the lock exists even for a call made during static
// initialisation. It must allow its own thread to enter again: CrashFilter holds it while calling
// GetCrashCount and SetCrashCount.
Sync::CriticalSection& Lock() {
    static Sync::CriticalSection lock;
    return lock;
}

// "yyyymmdd" of the compile date and a letter.
void MakeBuildId(char* out, size_t size) {
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;   // "Mmm dd yyyy"
    // "Mar" stands at offset 6 of the list, and 6 / 3 + 1 gives month 3. atoi skips the blank that
    // __DATE__ puts before a one-digit day.
    int month = int((strstr(months, std::string(date, 3).c_str()) - months) / 3) + 1;
    int day = atoi(date + 4);
    snprintf(out, size, "%.4s%02d%02dA", date + 7, month, day);
}

bool WriteValue(const char* section, const char* key, const char* value) {
    CIniWrite writer;
    writer.Open(State().settingsPath);
    return writer.WriteString(section, key, value);
}

// The caller must hold the lock. Memory and file are changed together, because ReadOptions would
// otherwise bring the old value back from the file at crash time.
void SetOptionUnlocked(int index, int32_t value) {
    if (index < 0 || index >= kOptionCount) return;
    State().options[index] = value;
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    WriteValue(kPropsSection, kOptionNames[index], text);
}

// The field must be one of the state's buffers of kValueSize bytes, since that size is assumed and
// not passed in.
void SetText(char* field, const char* text) {
    Sync::ScopedLock lock(Lock());
    CopyTextCut(field, kValueSize, text);
}

// What reaches std::terminate: recorded like a crash, then the process ends.
void OnTerminate() {
    CONTEXT context;
    RtlCaptureContext(&context);
    // std::terminate brings no exception record, so one is made up from the current context for
    // the filter to write. Rip exists only in the x64 context, which ties this function to 64-bit
    // builds.
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kUncaughtCppException;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
    EXCEPTION_POINTERS pointers = {&record, &context};
    LONG result = CrashFilter(&pointers);
    // The filter's other answer, given under a debugger or when the crash is handed to the system,
    // falls through to abort.
    if (result == EXCEPTION_EXECUTE_HANDLER) TerminateProcess(GetCurrentProcess(), kUncaughtCppException);
    abort();
}

}  // namespace

CrashState& State() {
    static CrashState state;
    return state;
}

const char* GetOptionName(int index) { return index >= 0 && index < kOptionCount ? kOptionNames[index] : ""; }

void Initialize(const char* modulePath) {
    Sync::ScopedLock lock(Lock());
    CrashState& s = State();
    // A second call changes nothing, not even for another module path. The flag is set at the very
    // end, under the same lock, so no other caller can find the state half filled.
    if (s.initialised) return;
    CopyTextCut(s.modulePath, sizeof s.modulePath, modulePath);
    MakeBuildId(s.buildId, sizeof s.buildId);
    GetIEVersion(s.browserVersion, sizeof s.browserVersion);
    OsVersionInfo version;
    version.Initialize();
    CopyTextCut(s.osName, sizeof s.osName, version.GetOsName());
    s.insideBrowser = IsRunningInIExplore();
    if (const char* slash = strrchr(s.modulePath, '\\')) {
        CopyTextCut(s.moduleFileName, sizeof s.moduleFileName, slash + 1);
        // Inside the browser several modules may share one settings file, so each gets a section
        // of its own, such as "CUST_ENV-bar.dll". Elsewhere the section is plain "CUST_ENV".
        if (s.insideBrowser)
            snprintf(s.customerSection, sizeof s.customerSection, "CUST_ENV-%s", s.moduleFileName);
        else
            CopyTextCut(s.customerSection, sizeof s.customerSection, "CUST_ENV");
    }
    std::string folder = GetCrashFolder();
    CopyTextCut(s.crashFolder, sizeof s.crashFolder, folder.c_str());
    // The trailing backslash is cut off before the folders are made; the test for empty keeps the
    // length from wrapping below zero.
    CreateDirectories(folder.substr(0, folder.empty() ? 0 : folder.size() - 1));
    char data[260] = {};
    CopyDataFolder(data, sizeof data);
    // The settings file cannot be written into a folder that does not exist yet.
    if (data[0]) CreateDirectories(std::string(data, strlen(data) - 1));
    snprintf(s.settingsPath, sizeof s.settingsPath, "%sexcept.ini", data);

    CIniRead reader;
    reader.Open(s.settingsPath);
    // Defaults are written only when the section cannot be opened. Existing settings are left
    // alone and not loaded here, so GetOption shows the file's values only after ReadOption or
    // ReadOptions has run.
    if (!reader.OpenSection(kPropsSection))
        for (int i = 0; i < kOptionCount; ++i) SetOptionUnlocked(i, kOptionDefaults[i]);
    s.initialised = true;
}

bool SetCrashDialog(const char* caption, const char* text, uint32_t flags, bool show) {
    Sync::ScopedLock lock(Lock());
    CrashState& s = State();
    s.dialogFlags = flags;
    s.showDialog = show;
    // Flags and the show switch are already stored at this point, so a missing text empties both
    // strings but does not turn the dialog off.
    if (!caption || !text) {
        s.dialogCaption[0] = '\0';
        s.dialogText[0] = '\0';
        return false;
    }
    CopyTextCut(s.dialogCaption, sizeof s.dialogCaption, caption);
    CopyTextCut(s.dialogText, sizeof s.dialogText, text);
    return true;
}

void Install() {
    Sync::ScopedLock lock(Lock());
    CrashState& s = State();
    // Only the first call installs anything, so the hooks and the record's path stay as that call
    // made them.
    if (InterlockedIncrement(&s.installCount) != 1) return;
    char* slash = strrchr(s.crashFolder, '\\');
    if (!slash) return;
    SYSTEMTIME now;
    GetSystemTime(&now);
    CopyTextCut(s.recordPath, sizeof s.recordPath, s.crashFolder);
    char name[128];
    // The name carries the UTC time of installation, not of the crash, and the process id, so
    // processes started in the same second do not share a file.
    wsprintfA(name, "%s_%4hu%02hu%02hu%02hu%02hu%02hu_%lu.%s", "ktl_crash", now.wYear, now.wMonth, now.wDay,
              now.wHour, now.wMinute, now.wSecond, GetCurrentProcessId(), "xml");
    size_t at = strlen(s.recordPath);
    snprintf(s.recordPath + at, sizeof s.recordPath - at, "%s", name);
    SetUnhandledExceptionFilter(&CrashFilter);
    std::set_terminate(&OnTerminate);
}

void SetWerHandoff(bool on) {
    Sync::ScopedLock lock(Lock());
    State().werHandoff = on;
}

void SetWerCrashCountMax(int32_t limit) {
    Sync::ScopedLock lock(Lock());
    State().crashCountLimit = limit;
}

int32_t GetCrashCount() {
    Sync::ScopedLock lock(Lock());
    return int32_t(GetPrivateProfileIntA(kWerSection, kCrashCountKey, 0, State().settingsPath));
}

void SetCrashCount(int32_t count) {
    Sync::ScopedLock lock(Lock());
    char text[16];
    snprintf(text, sizeof text, "%d", count);
    WriteValue(kWerSection, kCrashCountKey, text);
}

void SetEnvValue(const char* key, const char* value) {
    Sync::ScopedLock lock(Lock());
    WriteValue(kEnvSection, key, value);
}

void SetCustomerValue(const char* key, const char* value) {
    Sync::ScopedLock lock(Lock());
    // The section name is chosen by Initialize, so that has to run first.
    WriteValue(State().customerSection, key, value);
}

void SetOption(int index, int32_t value) {
    Sync::ScopedLock lock(Lock());
    SetOptionUnlocked(index, value);
}

int32_t GetOption(int index) {
    Sync::ScopedLock lock(Lock());
    return index >= 0 && index < kOptionCount ? State().options[index] : 0;
}

void ReadOption(int index, int32_t* slot) {
    if (index < 0 || index >= kOptionCount || !slot) return;
    Sync::ScopedLock lock(Lock());
    // The reader is opened once, on the first call, with the settings path of that moment.
    // Initialize must therefore have set the path before any option is read.
    static CIniRead* reader = [] {
        static CIniRead r;
        r.Open(State().settingsPath);
        return &r;
    }();
    char value[1025];
    uint32_t length = sizeof value;
    // A missing key leaves the slot as it was, so the value in memory acts as the default. Text
    // that is not a number becomes 0.
    if (reader->ReadString(kPropsSection, kOptionNames[index], value, &length)) *slot = atoi(value);
}

void ReadOptions() {
    // Each index must appear exactly once. A forgotten entry would be filled with 0, reading
    // option 0 twice and leaving the forgotten one at its value in memory.
    static const int kOrder[kOptionCount] = {0, 1, 2, 3, 4, 7, 5, 6};
    for (int index : kOrder) ReadOption(index, &State().options[index]);
}

void SetUserId(const char* text) { SetText(State().userId, text); }
void SetMachineId(const char* text) { SetText(State().machineId, text); }
void SetK4Version(const char* text) { SetText(State().k4Version, text); }
void SetK4BuildVersion(const char* text) { SetText(State().k4BuildVersion, text); }
void SetK4Type(const char* text) { SetText(State().k4Type, text); }
void SetClientVersion(const char* text) { SetText(State().clientVersion, text); }
void SetLastKnownIP(const char* text) { SetText(State().lastKnownIp, text); }

// The pointer leads into the static state and stays valid for the life of the process, but no lock
// covers reading through it.
const char* GetCrashRecordPath() { return State().recordPath; }
const char* GetSettingsPath() { return State().settingsPath; }

bool IsRunningInIExplore() {
    char path[260] = {};
    // The null module name asks for the process's executable, not the module this code is linked
    // into, which is what tells a browser host from other programs.
    if (!GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof path)) return false;
    const char* slash = strrchr(path, '\\');
    return slash && lstrcmpiA(slash + 1, "iexplore.exe") == 0;
}

bool GetIEVersion(char* buffer, size_t size) {
    if (!buffer || size == 0) return false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        char value[64] = {};
        // One byte is held back because a registry string may be stored without its terminating
        // zero; the zeroed buffer then supplies it.
        DWORD bytes = sizeof value - 1;
        DWORD type = 0;
        LONG read = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
        RegCloseKey(key);
        if (read == ERROR_SUCCESS && type == REG_SZ) {
            // Major and minor only: "6.0.2900.2180" is "6.0", "11.0.9600.1" is "11.0".
            char* firstDot = strchr(value, '.');
            char* secondDot = firstDot ? strchr(firstDot + 1, '.') : nullptr;
            if (secondDot) *secondDot = '\0';
            CopyTextCut(buffer, size, value);
            return true;
        }
    }
    uint32_t high = 0, low = 0;
    // Without a usable registry value the browser's own library is asked. This text is not
    // shortened to major and minor as the registry value is.
    if (!GetFileVersion("shdocvw.dll", &high, &low)) return false;
    char text[64];
    FormatVersion(text, high, low);
    CopyTextCut(buffer, size, text);
    return true;
}

bool IsDebuggerAttached() {
    typedef BOOL(WINAPI * IsDebuggerPresentFn)();
    // The function is looked up once at run time. If it is not found, the answer is that no
    // debugger is attached.
    static IsDebuggerPresentFn present =
        reinterpret_cast<IsDebuggerPresentFn>(reinterpret_cast<void*>(GetKernel32Proc("IsDebuggerPresent")));
    return present && present();
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    OutputDebugStringA("CrashHandler!!!!!!!!!!!!!!!!!!!!!!!");
    // Leaving before any state changes lets the debugger see the exception and keeps the single
    // crash record for a later one.
    if (IsDebuggerAttached()) return EXCEPTION_CONTINUE_SEARCH;
    Sync::ScopedLock lock(Lock());
    CrashState& s = State();
    // A fault raised while the record is being written comes back on the same thread, passes the
    // lock and stops here instead of recursing. Other crashing threads wait for the lock and then
    // leave the same way, as the flag is never cleared.
    if (s.handling) return EXCEPTION_EXECUTE_HANDLER;
    s.handling = true;
    if (InterlockedExchange(&s.crashSeen, 1) == 1) return EXCEPTION_EXECUTE_HANDLER;
    ReadOptions();

    const int32_t* o = s.options;
    if (s.insideBrowser) {
        // The process id makes the event name common to all copies of this handler loaded in one
        // browser process, so the first copy to crash creates it and the others find it.
        snprintf(s.browserEventName, sizeof s.browserEventName, "ktl_exception_event%lu", GetCurrentProcessId());
        if (o[kOptIeAlways] || o[kOptIeKtlModIp] || o[kOptIeKtlModStack] || o[kOptIe3pModIp]) {
            HANDLE existing = OpenEventA(EVENT_ALL_ACCESS, FALSE, s.browserEventName);
            if (existing) {
                CloseHandle(existing);   // another copy of the handler in this process has the record
            } else {
                CreateEventA(nullptr, FALSE, FALSE, s.browserEventName);   // held until the process ends
                WriteCrashRecord(s.recordPath, pointers);
            }
        }
    } else if (o[kOptCrashlogMode]) {
        WriteCrashRecord(s.recordPath, pointers);
    }

    // The lock is still held while the box is open, so other threads calling the setters wait
    // until the user closes it.
    if (s.showDialog) MessageBoxA(nullptr, s.dialogText, s.dialogCaption, s.dialogFlags);

    LONG result = EXCEPTION_EXECUTE_HANDLER;
    if (s.werHandoff) {
        int32_t count = GetCrashCount();
        // With a limit of 3, the first three crashes raise the stored count from 0 to 3 and end
        // here. The fourth finds 3, resets the count to 0 and passes the exception on to the
        // system. The count lives in the settings file because each crash ends its process.
        if (count < s.crashCountLimit) {
            SetCrashCount(count + 1);
        } else {
            SetCrashCount(0);
            result = EXCEPTION_CONTINUE_SEARCH;
        }
    }
    return result;
}

WerFileRegistrar::WerFileRegistrar() {
    m_library = LoadLibraryA("kernel32.dll");
    if (!m_library) {
        m_error = -1;
        return;
    }
    // WerRegisterFile does not exist on older Windows, so it is looked up rather than linked,
    // which would stop the program from loading there. The error is -1 without the library and -2
    // without the function.
    m_register = reinterpret_cast<void*>(GetProcAddress(m_library, "WerRegisterFile"));
    if (!m_register) m_error = -2;
}

WerFileRegistrar::~WerFileRegistrar() {
    if (m_library) FreeLibrary(m_library);
}

// Registration is best effort: without the function, with a null path or with one too long for
// MAX_PATH nothing happens, and the system's result is not passed back.
void WerFileRegistrar::RegisterFile(const char* path) {
    if (!m_register || !path) return;
    typedef HRESULT(WINAPI * WerRegisterFileFn)(PCWSTR, int, DWORD);
    wchar_t wide[MAX_PATH] = {};
    if (!MultiByteToWideChar(CP_THREAD_ACP, 0, path, -1, wide, MAX_PATH)) return;
    const int kWerRegFileTypeOther = 2;
    const DWORD kWerFileAnonymousData = 2;
    reinterpret_cast<WerRegisterFileFn>(m_register)(wide, kWerRegFileTypeOther, kWerFileAnonymousData);
}

}  // namespace ktl_crashhandler
