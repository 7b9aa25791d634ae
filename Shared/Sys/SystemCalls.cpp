/*
 * Builds the function-pointer tables behind the forwarding calls. RealCalls() holds the untouched
 * originals, and Calls() hands out a writable copy of them, which the forwarders read on every
 * call. An entry swapped in the copy therefore takes effect at the next call and can be restored
 * from the originals. The header comes before shellapi.h because that one needs the types of
 * windows.h.
 */
#include "Shared/Sys/SystemCalls.h"

#include <shellapi.h>
#include <process.h>
#include <cstdlib>
#include <cstring>

namespace Sys {
namespace {

// Adapts memset, which takes a fill value and returns a pointer, to the two-argument void entry of
// the table.
void ZeroFillReal(void* address, size_t count) { memset(address, 0, count); }
void* MallocReal(size_t size) { return malloc(size); }
void* ReallocReal(void* block, size_t size) { return realloc(block, size); }
void FreeReal(void* block) { free(block); }

// The local table starts with indeterminate pointers, so every field of CallTable needs its
// assignment here; a field left out would be called through garbage.
CallTable MakeRealTable() {
    CallTable t;
    t.InitializeCriticalSection = &::InitializeCriticalSection;
    t.DeleteCriticalSection = &::DeleteCriticalSection;
    t.EnterCriticalSection = &::EnterCriticalSection;
    t.LeaveCriticalSection = &::LeaveCriticalSection;
    t.CloseHandle = &::CloseHandle;
    t.GetLastError = &::GetLastError;
    t.CreateFileA = &::CreateFileA;
    t.ReadFile = &::ReadFile;
    t.GetFileSize = &::GetFileSize;
    t.SetFilePointer = &::SetFilePointer;
    t.MoveFileExA = &::MoveFileExA;
    t.MoveFileA = &::MoveFileA;
    t.WriteFile = &::WriteFile;
    t.SetEndOfFile = &::SetEndOfFile;
    t.FlushFileBuffers = &::FlushFileBuffers;
    t.GetLogicalDrives = &::GetLogicalDrives;
    t.GetVolumeInformationA = &::GetVolumeInformationA;
    t.GetDriveTypeA = &::GetDriveTypeA;
    t.LoadLibraryA = &::LoadLibraryA;
    t.FreeLibrary = &::FreeLibrary;
    t.GetProcAddress = &::GetProcAddress;
    t.GetModuleFileNameA = &::GetModuleFileNameA;
    t.LoadStringA = &::LoadStringA;
    t.GetSystemDirectoryA = &::GetSystemDirectoryA;
    t.MessageBoxA = &::MessageBoxA;
    t.ShellExecuteA = &::ShellExecuteA;
    t.RegisterClassExA = &::RegisterClassExA;
    t.UnregisterClassA = &::UnregisterClassA;
    t.CreateWindowExA = &::CreateWindowExA;
    t.DestroyWindow = &::DestroyWindow;
    t.CreateMutexA = &::CreateMutexA;
    t.ReleaseMutex = &::ReleaseMutex;
    t.CreateEventA = &::CreateEventA;
    t.SetEvent = &::SetEvent;
    t.WaitForSingleObject = &::WaitForSingleObject;
    t.BeginThreadEx = &::_beginthreadex;
    t.GetSystemTime = &::GetSystemTime;
    t.GetVersionExA = &::GetVersionExA;
    t.GetVersion = &::GetVersion;
    t.RegOpenKeyExA = &::RegOpenKeyExA;
    t.RegCreateKeyExA = &::RegCreateKeyExA;
    t.RegQueryValueExA = &::RegQueryValueExA;
    t.RegSetValueExA = &::RegSetValueExA;
    t.RegCloseKey = &::RegCloseKey;
    t.WSAStartup = &::WSAStartup;
    t.socket = &::socket;
    t.htons = &::htons;
    t.inet_addr = &::inet_addr;
    t.gethostbyname = &::gethostbyname;
    t.inet_ntoa = &::inet_ntoa;
    t.connect = &::connect;
    t.closesocket = &::closesocket;
    t.WSACleanup = &::WSACleanup;
    t.WSAGetLastError = &::WSAGetLastError;
    t.ZeroFill = &ZeroFillReal;
    t.Malloc = &MallocReal;
    t.Realloc = &ReallocReal;
    t.Free = &FreeReal;
    return t;
}

}  // namespace

// Const, so that a test cannot spoil the values it restores from.
const CallTable& RealCalls() {
    static const CallTable real = MakeRealTable();
    return real;
}

// Swapping an entry is a plain store without a lock, so do it while no other thread is calling
// through the table.
CallTable& Calls() {
    // Made on first use, so that static constructors anywhere may already call through it.
    static CallTable live = RealCalls();
    return live;
}

}  // namespace Sys
