// The process's crash handler: an unhandled-exception filter (and a std::terminate
// hook, for exceptions leaving a thread) that writes one crash record into the
// crash folder, may show a message box and decides whether the crash goes on to
// Windows Error Reporting. Options, the crash count and session values live in
// "except.ini" in the data folder, shared by every copy of the handler.
//
//     ktl_crashhandler::Initialize(modulePath);
//     ktl_crashhandler::SetCrashDialog(caption, text, MB_ICONHAND | MB_TOPMOST, show);
//     ktl_crashhandler::Install();
#pragma once

#include <windows.h>

#include <cstdint>

namespace ktl_crashhandler {

enum CrashOption : int {
    kOptCrashlogMode = 0,     // "ktl_crashlog_mode"
    kOptLogModuleList = 1,    // "log_module_list"
    kOptIeKtlModStack = 2,    // "ie_ktlmod_stk"
    kOptIeKtlModIp = 3,       // "ie_ktlmod_ip"
    kOptIe3pModIp = 4,        // "ie_3pmod_ip"
    kOptIeAlways = 5,         // "ie_always"
    kOptIeModuleLog = 6,      // "ie_mol_log"
    kOptIeStackEntries = 7,   // "ie_num_stack_entries"
    kOptionCount = 8,
};

// What reaches std::terminate is recorded as an exception of this code (a C++ exception).
const DWORD kUncaughtCppException = 0xE06D7363;

void Initialize(const char* modulePath);
bool SetCrashDialog(const char* caption, const char* text, uint32_t flags, bool show);
// The first call fixes the record's path and installs the filter and the terminate hook.
void Install();
void SetWerHandoff(bool on);
void SetWerCrashCountMax(int32_t limit);
int32_t GetCrashCount();
void SetCrashCount(int32_t count);
void SetEnvValue(const char* key, const char* value);
void SetCustomerValue(const char* key, const char* value);
void SetOption(int index, int32_t value);
const char* GetOptionName(int index);
void ReadOption(int index, int32_t* slot);
void ReadOptions();
int32_t GetOption(int index);
void SetUserId(const char* text);
void SetMachineId(const char* text);
void SetK4Version(const char* text);
void SetK4BuildVersion(const char* text);
void SetK4Type(const char* text);
void SetClientVersion(const char* text);
void SetLastKnownIP(const char* text);
bool IsRunningInIExplore();
bool GetIEVersion(char* buffer, size_t size);
bool IsDebuggerAttached();
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);
// The record's path once installed; empty before.
const char* GetCrashRecordPath();
const char* GetSettingsPath();

class WerFileRegistrar {
public:
    WerFileRegistrar();
    ~WerFileRegistrar();
    WerFileRegistrar(const WerFileRegistrar&) = delete;
    WerFileRegistrar& operator=(const WerFileRegistrar&) = delete;
    // Registers the file with an error report; nothing where the system has no such call.
    void RegisterFile(const char* path);
    int32_t GetError() const { return m_error; }

private:
    HMODULE m_library = nullptr;
    void* m_register = nullptr;
    int32_t m_error = 0;
};

}  // namespace ktl_crashhandler
