// The foundation library's system-call layer: one thin forwarding function per
// system, C runtime or Windows Sockets call, with the call's own arguments and
// result, no checks. The library's classes reach the system only through it.
//
// Every call goes through one table of function pointers (Sys::Calls()), which
// tests replace entry by entry to inject failures.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <cstddef>

namespace Sys {

// Plain pointers, copied as a whole to make the live table. decltype takes each type, calling
// convention included, from the system's declaration; the leading :: is needed because the fields
// carry the same names as the functions. A new call needs a field here, an assignment in
// MakeRealTable and a forwarder below.
struct CallTable {
    // critical sections
    decltype(&::InitializeCriticalSection) InitializeCriticalSection;
    decltype(&::DeleteCriticalSection) DeleteCriticalSection;
    decltype(&::EnterCriticalSection) EnterCriticalSection;
    decltype(&::LeaveCriticalSection) LeaveCriticalSection;
    // handles and errors
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::GetLastError) GetLastError;
    // files
    decltype(&::CreateFileA) CreateFileA;
    decltype(&::ReadFile) ReadFile;
    decltype(&::GetFileSize) GetFileSize;
    decltype(&::SetFilePointer) SetFilePointer;
    decltype(&::MoveFileExA) MoveFileExA;
    decltype(&::MoveFileA) MoveFileA;
    decltype(&::WriteFile) WriteFile;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    // volumes
    decltype(&::GetLogicalDrives) GetLogicalDrives;
    decltype(&::GetVolumeInformationA) GetVolumeInformationA;
    decltype(&::GetDriveTypeA) GetDriveTypeA;
    // modules
    decltype(&::LoadLibraryA) LoadLibraryA;
    decltype(&::FreeLibrary) FreeLibrary;
    decltype(&::GetProcAddress) GetProcAddress;
    decltype(&::GetModuleFileNameA) GetModuleFileNameA;
    decltype(&::LoadStringA) LoadStringA;
    decltype(&::GetSystemDirectoryA) GetSystemDirectoryA;
    // user interface and shell
    decltype(&::MessageBoxA) MessageBoxA;
    // Written out by hand, so this header does not depend on shellapi.h; the assignment in
    // MakeRealTable makes the compiler check it.
    HINSTANCE(WINAPI* ShellExecuteA)(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder,
                                     INT show);
    // windows
    decltype(&::RegisterClassExA) RegisterClassExA;
    decltype(&::UnregisterClassA) UnregisterClassA;
    decltype(&::CreateWindowExA) CreateWindowExA;
    decltype(&::DestroyWindow) DestroyWindow;
    // synchronisation and threads
    decltype(&::CreateMutexA) CreateMutexA;
    decltype(&::ReleaseMutex) ReleaseMutex;
    decltype(&::CreateEventA) CreateEventA;
    decltype(&::SetEvent) SetEvent;
    decltype(&::WaitForSingleObject) WaitForSingleObject;
    // Also spelled out, which spares users of this header process.h. The entry function must be
    // __stdcall and return unsigned.
    uintptr_t (*BeginThreadEx)(void* security, unsigned stackSize, unsigned(__stdcall* entry)(void*),
                               void* arg, unsigned initFlag, unsigned* threadId);
    // time and system information
    decltype(&::GetSystemTime) GetSystemTime;
    decltype(&::GetVersionExA) GetVersionExA;
    decltype(&::GetVersion) GetVersion;
    // registry
    decltype(&::RegOpenKeyExA) RegOpenKeyExA;
    decltype(&::RegCreateKeyExA) RegCreateKeyExA;
    decltype(&::RegQueryValueExA) RegQueryValueExA;
    decltype(&::RegSetValueExA) RegSetValueExA;
    decltype(&::RegCloseKey) RegCloseKey;
    // Windows Sockets
    decltype(&::WSAStartup) WSAStartup;
    // These types come from winsock2.h, which must stay ahead of windows.h: the older winsock.h
    // that windows.h may pull in clashes with it.
    decltype(&::socket) socket;
    decltype(&::htons) htons;
    decltype(&::inet_addr) inet_addr;
    decltype(&::gethostbyname) gethostbyname;
    decltype(&::inet_ntoa) inet_ntoa;
    decltype(&::connect) connect;
    decltype(&::closesocket) closesocket;
    decltype(&::WSACleanup) WSACleanup;
    decltype(&::WSAGetLastError) WSAGetLastError;
    // memory
    void (*ZeroFill)(void* address, size_t count);
    // Malloc, Realloc and Free share one heap. A replacement may return null by itself, but one
    // that returns blocks from elsewhere needs matching Realloc and Free entries.
    void* (*Malloc)(size_t size);
    void* (*Realloc)(void* block, size_t size);
    void (*Free)(void* block);
};

// The live table; tests swap entries and put them back.
CallTable& Calls();
// The table of the real calls.
const CallTable& RealCalls();

}  // namespace Sys

namespace Win32 {

// Like every forwarder here, looks the entry up at call time. An initialized section must not be
// copied or moved.
inline void InitializeCriticalSection(LPCRITICAL_SECTION cs) { Sys::Calls().InitializeCriticalSection(cs); }
// No thread may still hold the section or wait for it.
inline void DeleteCriticalSection(LPCRITICAL_SECTION cs) { Sys::Calls().DeleteCriticalSection(cs); }
inline void EnterCriticalSection(LPCRITICAL_SECTION cs) { Sys::Calls().EnterCriticalSection(cs); }
// Must run on the thread that entered, once for each Enter.
inline void LeaveCriticalSection(LPCRITICAL_SECTION cs) { Sys::Calls().LeaveCriticalSection(cs); }

// For files, mutexes, events and threads; modules, registry keys and sockets have closing calls of
// their own.
inline BOOL CloseHandle(HANDLE h) { return Sys::Calls().CloseHandle(h); }
// Read it straight after the failing call, before another system call can overwrite it.
inline DWORD GetLastError() { return Sys::Calls().GetLastError(); }

// Failure is INVALID_HANDLE_VALUE, not null as with CreateMutexA and CreateEventA.
inline HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD flags, HANDLE templ) {
    return Sys::Calls().CreateFileA(name, access, share, sa, disposition, flags, templ);
}
// At the end of a file a synchronous read succeeds with *read set to 0, so the result alone does
// not end a read loop.
inline BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) {
    return Sys::Calls().ReadFile(h, buffer, toRead, read, ov);
}
// Returns the low 32 bits: a file of 0x140000000 bytes gives 0x40000000 with *high = 1. 0xFFFFFFFF
// can be a real low half or a failure; GetLastError tells which.
inline DWORD GetFileSize(HANDLE h, LPDWORD high) { return Sys::Calls().GetFileSize(h, high); }
// With a null distanceHigh the distance is a signed 32-bit value, so one move reaches about 2 GB
// either way.
inline DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
    return Sys::Calls().SetFilePointer(h, distance, distanceHigh, method);
}
inline BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) { return Sys::Calls().MoveFileExA(from, to, flags); }
// Fails when the target exists; replacing it takes MoveFileExA with MOVEFILE_REPLACE_EXISTING.
inline BOOL MoveFileA(LPCSTR from, LPCSTR to) { return Sys::Calls().MoveFileA(from, to); }
inline BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) {
    return Sys::Calls().WriteFile(h, buffer, toWrite, written, ov);
}
// Cuts or extends the file at its current position, so SetFilePointer comes first.
inline BOOL SetEndOfFile(HANDLE h) { return Sys::Calls().SetEndOfFile(h); }
inline BOOL FlushFileBuffers(HANDLE h) { return Sys::Calls().FlushFileBuffers(h); }

// One bit per drive letter, A: being bit 0; 0x0C means C: and D:.
inline DWORD GetLogicalDrives() { return Sys::Calls().GetLogicalDrives(); }
inline BOOL GetVolumeInformationA(LPCSTR root, LPSTR name, DWORD nameSize, LPDWORD serial, LPDWORD maxComponent,
                                  LPDWORD flags, LPSTR fsName, DWORD fsNameSize) {
    return Sys::Calls().GetVolumeInformationA(root, name, nameSize, serial, maxComponent, flags, fsName, fsNameSize);
}
inline UINT GetDriveTypeA(LPCSTR root) { return Sys::Calls().GetDriveTypeA(root); }

// Loads are counted per module, so each successful one needs its own FreeLibrary, as in
// GetModemDeviceName.
inline HMODULE LoadLibraryA(LPCSTR name) { return Sys::Calls().LoadLibraryA(name); }
inline BOOL FreeLibrary(HMODULE m) { return Sys::Calls().FreeLibrary(m); }
// Null when the name is not exported. The caller casts to the true signature and may use the
// pointer only while the module stays loaded.
inline FARPROC GetProcAddress(HMODULE m, LPCSTR name) { return Sys::Calls().GetProcAddress(m, name); }
// A result equal to size means the path was cut.
inline DWORD GetModuleFileNameA(HMODULE m, LPSTR buffer, DWORD size) {
    return Sys::Calls().GetModuleFileNameA(m, buffer, size);
}
inline int LoadStringA(HINSTANCE m, UINT id, LPSTR buffer, int size) {
    return Sys::Calls().LoadStringA(m, id, buffer, size);
}
// Success returns the length without the terminator, a short buffer the size needed with it: for a
// 19-character path, 19 or 20.
inline UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return Sys::Calls().GetSystemDirectoryA(buffer, size); }

inline int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return Sys::Calls().MessageBoxA(owner, text, caption, type);
}

// The result is no real instance handle: values above 32 mean success, lower ones are error codes.
inline HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR folder, INT show) {
    return Sys::Calls().ShellExecuteA(owner, verb, file, parameters, folder, show);
}

inline ATOM RegisterClassExA(const WNDCLASSEXA* wc) { return Sys::Calls().RegisterClassExA(wc); }
// Fails while a window of the class still exists, so DestroyWindow goes first.
inline BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance) { return Sys::Calls().UnregisterClassA(name, instance); }
// The window procedure already runs during this call, before the caller has the handle; param
// reaches it in the creation messages.
inline HWND CreateWindowExA(DWORD exStyle, LPCSTR cls, LPCSTR title, DWORD style, int x, int y, int width, int height,
                            HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return Sys::Calls().CreateWindowExA(exStyle, cls, title, style, x, y, width, height, parent, menu, instance, param);
}
// Works only on the thread that created the window.
inline BOOL DestroyWindow(HWND window) { return Sys::Calls().DestroyWindow(window); }

// owned is ignored when the name already exists, so such a caller must still wait for the mutex.
inline HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL owned, LPCSTR name) {
    return Sys::Calls().CreateMutexA(sa, owned, name);
}
inline BOOL ReleaseMutex(HANDLE h) { return Sys::Calls().ReleaseMutex(h); }
// With manualReset FALSE, a set event releases one waiter and resets itself.
inline HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return Sys::Calls().CreateEventA(sa, manualReset, initialState, name);
}
inline BOOL SetEvent(HANDLE h) { return Sys::Calls().SetEvent(h); }
// Not a BOOL: WAIT_OBJECT_0, the success value, is 0.
inline DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return Sys::Calls().WaitForSingleObject(h, ms); }

// The time is UTC, not local time.
inline void GetSystemTime(LPSYSTEMTIME t) { Sys::Calls().GetSystemTime(t); }
inline BOOL GetVersionExA(LPOSVERSIONINFOA info) { return Sys::Calls().GetVersionExA(info); }
// The low byte is the major version and the next one the minor: a low word of 0x0106 is 6.1.
inline DWORD GetVersion() { return Sys::Calls().GetVersion(); }

// The registry calls return their error code directly, with 0 for success; GetLastError is not the
// place to look.
inline LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    return Sys::Calls().RegOpenKeyExA(root, subKey, options, access, result);
}
inline LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options, REGSAM access,
                            LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition) {
    return Sys::Calls().RegCreateKeyExA(root, subKey, reserved, cls, options, access, sa, result, disposition);
}
// *size is the buffer's size going in and the data's size coming out; a stored string may lack its
// terminator.
inline LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    return Sys::Calls().RegQueryValueExA(key, name, reserved, type, data, size);
}
// size counts bytes, and for a string includes the terminator: "abc" takes 4.
inline LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    return Sys::Calls().RegSetValueExA(key, name, reserved, type, data, size);
}
inline LONG RegCloseKey(HKEY key) { return Sys::Calls().RegCloseKey(key); }

// Fills count bytes at address with zeros.
inline void ZeroFill(void* address, size_t count) { Sys::Calls().ZeroFill(address, count); }

}  // namespace Win32

namespace Crt {

inline void* Malloc(size_t size) { return Sys::Calls().Malloc(size); }
// On failure returns null and leaves the old block allocated, so keep the old pointer until the
// result is checked.
inline void* Realloc(void* block, size_t size) { return Sys::Calls().Realloc(block, size); }
inline void Free(void* block) { Sys::Calls().Free(block); }
// Returns 0 on failure; otherwise a thread handle that the caller closes with CloseHandle.
inline uintptr_t BeginThreadEx(void* security, unsigned stackSize, unsigned(__stdcall* entry)(void*), void* arg,
                               unsigned initFlag, unsigned* threadId) {
    return Sys::Calls().BeginThreadEx(security, stackSize, entry, arg, initFlag, threadId);
}

}  // namespace Crt

namespace Wsa {

// Returns the error code itself; each success needs one WSACleanup.
inline int WSAStartup(WORD version, LPWSADATA data) { return Sys::Calls().WSAStartup(version, data); }
// SOCKET is unsigned: compare with INVALID_SOCKET, not with a value below zero.
inline SOCKET socket(int af, int type, int protocol) { return Sys::Calls().socket(af, type, protocol); }
// On a little-endian machine port 80 (0x0050) becomes 0x5000.
inline u_short htons(u_short v) { return Sys::Calls().htons(v); }
inline unsigned long inet_addr(const char* text) { return Sys::Calls().inet_addr(text); }
// The result belongs to the socket library and the thread's next lookup may overwrite it, so copy
// what is needed; inet_ntoa's text is just as short-lived.
inline hostent* gethostbyname(const char* name) { return Sys::Calls().gethostbyname(name); }
inline char* inet_ntoa(in_addr a) { return Sys::Calls().inet_ntoa(a); }
inline int connect(SOCKET s, const sockaddr* addr, int len) { return Sys::Calls().connect(s, addr, len); }
inline int closesocket(SOCKET s) { return Sys::Calls().closesocket(s); }
inline int WSACleanup() { return Sys::Calls().WSACleanup(); }
inline int WSAGetLastError() { return Sys::Calls().WSAGetLastError(); }

}  // namespace Wsa
