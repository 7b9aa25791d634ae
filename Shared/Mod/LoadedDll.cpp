/*
 * Loads a DLL for the lifetime of an object and looks up functions in it, turning a failed load or
 * lookup into an exception that takes the system error as its cause. A bare module name is first
 * resolved to a path, the system folder before the program's own, and that path is what the loader
 * gets. The destructor only logs a failed release, because an exception must not leave it.
 */
#include "Shared/Mod/LoadedDll.h"

#include "Shared/DataFolder.h"
#include "Shared/Sys/SystemCalls.h"

namespace Mod {

CantLoadLibraryException::CantLoadLibraryException(const std::string& moduleName, const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't load library: '" + moduleName + "'";
}

CantFindFunctionException::CantFindFunctionException(const std::string& functionName, const std::string& moduleName,
                                                     const Ex::Exception* cause)
    : Ex::NamedException(cause) {
    m_message = "Can't find the function: '" + functionName + "'" + " in DLL: '" + moduleName + "'";
}

std::string GetSystemFolder() {
    char path[MAX_PATH + 1] = {};
    UINT n = Win32::GetSystemDirectoryA(path, MAX_PATH);
    // For a buffer that is too small the call returns the size it needs, not a failure, so that
    // case and the failure result 0 both end in an empty text.
    if (n == 0 || n >= MAX_PATH) return std::string();
    return std::string(path, n);
}

std::string ResolveModulePath(const std::string& moduleName) {
    if (moduleName.find_first_of("\\/:") != std::string::npos) return moduleName;
    std::string system = GetSystemFolder();
    if (!system.empty()) {
        std::string path = system + "\\" + moduleName;
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
    }
    std::string own = GetModuleFolder();
    return own.empty() ? system + "\\" + moduleName : own + "\\" + moduleName;
}

LoadedDll::LoadedDll(const std::string& dllName) : m_name(dllName) {
    try {
        EX_PRECONDITION(! dllName.empty(), "Mod::LoadedDll::LoadedDll");   // NOLINT: worded as logged
        m_module = Win32::LoadLibraryA(ResolveModulePath(dllName).c_str());
        if (!m_module) {
            Win32::Win32Exception cause("LoadLibrary()", Win32::GetLastError(), nullptr);
            throw CantLoadLibraryException(dllName, &cause);
        }
    }
    EX_PASS_ON("Mod::LoadedDll::LoadedDll")
}

LoadedDll::~LoadedDll() {
    if (!m_module) return;
    if (!Win32::FreeLibrary(m_module))
        Win32::Win32Exception("FreeLibrary()", Win32::GetLastError(), nullptr).LogNoThrow("Mod::LoadedDll::~LoadedDll");
    m_module = nullptr;
}

FARPROC LoadedDll::GetFunctionPtr(const std::string& functionName) {
    try {
        // Export names are compared case-sensitively, so functionName must match exactly,
        // including the A or W ending of functions that take text.
        FARPROC function = Win32::GetProcAddress(m_module, functionName.c_str());
        if (!function) {
            Win32::Win32Exception cause("GetProcAddress()", Win32::GetLastError(), nullptr);
            throw CantFindFunctionException(functionName, m_name, &cause);
        }
        return function;
    }
    EX_PASS_ON("Mod::LoadedDll::GetFunctionPtr")
}

}  // namespace Mod
