// The executive's services to components: interface lookup, broadcast, memory,
// the kernel log, the file and buffer cipher, connection state, server time,
// module versions and the message loop. Every operation that takes a caller
// takes the caller's ComponentEntry first; no exception leaves these services.
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/RComObject.h"

class IExec : public IObject {
public:
    // "IObject" and "IExecutive" answer the executive; *out is cleared first.
    uint32_t QueryInterface(const char* name, void** out) override = 0;

    virtual HINSTANCE GetInstanceHandle() = 0;
    // appres.dll.
    virtual HMODULE GetResourceModule() = 0;
    // Null before the main window exists.
    virtual HWND GetMainWindow() = 0;
    // "%04d.%02d.%02d.%s" from the build's compile date and the first two characters
    // of its compile time (month 0 when the month name is not recognised).
    virtual const char* GetBuildVersion() = 0;
    // 0 with *out set when the component is in state 4 or later and answers the
    // interface; else 2 with *out null.
    virtual uint32_t LookupInterface(const char* component, const char* interfaceName, void** out) = 0;
    // Waits until loading is over, does the executive's own part of the event and
    // hands it to every other component.
    virtual uint32_t BroadcastEvent(RComEvent* event) = 0;
    // Does nothing.
    virtual uint32_t Reserved1(uint32_t) = 0;
    // 0 allocated (zero-filled when asked), 1 failed.
    virtual uint32_t Alloc(ComponentEntry* caller, uint32_t size, char** out, bool zero, const char* where) = 0;
    // 0 freed, 1 for a null block.
    virtual uint32_t Free(ComponentEntry* caller, void* block, uint32_t ignored) = 0;
    // Bytes written to the kernel log; 0 when it is not open.
    virtual uint32_t WriteKernelLog(ComponentEntry* caller, const char* buffer, uint32_t length) = 0;

    // The cipher: DES-CBC, zero vector, pad bytes of value 1 to 8. A null key name
    // (or key) selects the machine key; buffer services take the key name "cookie"
    // for the cookie key and any other name for the service key; file services take
    // any non-null key for the service key. Output blocks are freed with Free.
    virtual bool Encrypt(ComponentEntry* caller, const char* keyName, const char* data, uint32_t length,
                         char** out, uint32_t* outLength) = 0;
    virtual bool EncryptToFile(ComponentEntry* caller, const char* key, const char* data, uint32_t length,
                               const char* path) = 0;
    virtual bool EncryptFile(ComponentEntry* caller, const char* key, const char* inputPath,
                             const char* outputPath) = 0;
    virtual bool Decrypt(ComponentEntry* caller, const char* keyName, const char* data, uint32_t length,
                         char** out, uint32_t* outLength) = 0;
    virtual bool DecryptFileToBuffer(ComponentEntry* caller, const char* key, const char* path, char** out,
                                     uint32_t* outLength) = 0;
    virtual bool DecryptFile(ComponentEntry* caller, const char* key, const char* inputPath,
                             const char* outputPath) = 0;

    // Does nothing.
    virtual uint32_t Reserved2() = 0;
    // XorChecksum of the whole file; false for a missing or empty file.
    virtual bool FileChecksum(ComponentEntry* caller, const char* path, uint32_t* out) = 0;
    // 202 dial-up, 203 LAN, 8000 not connected.
    virtual uint32_t GetConnectionState(ComponentEntry* caller) = 0;
    // GetTickCount plus the 64-bit property "deltatime"; 0 without the properties
    // manager or the property.
    virtual uint64_t GetServerTime(ComponentEntry* caller) = 0;
    // Fills the entry's name and version from its module's version block; false without one.
    virtual bool GetModuleVersionInfo(ComponentEntry* entry) = 0;
    virtual const char* GetExceptionFileName() = 0;
    // Connection state := 8000, then event 5 from the kernel.
    virtual void RequestShutdown() = 0;
    // String 2013 of the resource library.
    virtual const char* GetProductName() = 0;
    // 1 after WM_QUIT, 0 after a GetMessage error.
    virtual uint32_t RunMessageLoop() = 0;
    // The start-up sequence; the exit code.
    virtual uint32_t Run() = 0;
};

// The process's executive; null before one was made.
IExec* GetExecutive();
