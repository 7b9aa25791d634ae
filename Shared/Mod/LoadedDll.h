// A module loaded for the lifetime of an object, and the functions found in it.
// Used for system functions that older Windows versions lack: a missing module
// or function is an exception the caller catches, not a start-up failure.
//
//     Mod::LoadedDll shell("shell32.dll");
//     auto isAdmin = reinterpret_cast<BOOL(WINAPI*)()>(shell.GetFunctionPtr("IsUserAnAdmin"));
#pragma once

#include <windows.h>
#include <string>

#include "Shared/Ex/Exception.h"

namespace Mod {

// "Can't load library: 'name'"
class CantLoadLibraryException : public Ex::NamedException {
public:
    CantLoadLibraryException(const std::string& moduleName, const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantLoadLibraryException, "CantLoadLibraryException")
};

// "Can't find the function: 'f' in DLL: 'name'"
class CantFindFunctionException : public Ex::NamedException {
public:
    CantFindFunctionException(const std::string& functionName, const std::string& moduleName,
                              const Ex::Exception* cause);
    EX_EXCEPTION_MEMBERS(CantFindFunctionException, "CantFindFunctionException")
};

// The system folder without a trailing backslash; empty when the system does not say.
std::string GetSystemFolder();

// Where a module named without a folder is loaded from: the system folder when the file is
// there, else the program's own folder. A name with a folder or drive is kept as it is. The
// loader's own search order (current folder, PATH) is never used, so no planted copy loads.
std::string ResolveModulePath(const std::string& moduleName);

class LoadedDll {
public:
    explicit LoadedDll(const std::string& dllName);
    virtual ~LoadedDll();
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    // The function's address; CantFindFunctionException when the module lacks it.
    FARPROC GetFunctionPtr(const std::string& functionName);

    HMODULE GetHandle() const { return m_module; }
    const std::string& GetName() const { return m_name; }

private:
    HMODULE m_module = nullptr;
    std::string m_name;
};

}  // namespace Mod
