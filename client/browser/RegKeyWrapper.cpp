/*
 * Holds one registry key handle, which Open fills, the other methods use and Close releases. Most
 * failed calls pass through Check and leave as a RegKeyException with the call's name and error
 * code; HasValue, DeleteValue and SubKeyNames answer by their result instead. The constructor goes
 * through Open, so an object that was built has an open key. After Close or a failed Open the
 * handle is null.
 */
#include "client/browser/RegKeyWrapper.h"

#include "Shared/Sys/SystemCalls.h"

namespace {

// Asked for on every open, so a key the user may read but not change fails to open even for a
// caller that only reads.
const REGSAM kAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// The exception keeps the pointer to the call's name, not a copy, so pass a string literal.
void Check(const char* call, LONG result) {
    if (result != ERROR_SUCCESS) throw RegKeyException(call, result);
}

}  // namespace

RegKeyWrapper::RegKeyWrapper(const std::string& path, bool create, HKEY hive) { Open(path, create, hive); }

void RegKeyWrapper::Open(const std::string& path, bool create, HKEY hive) {
    // Releases the earlier handle, which would otherwise leak when an object is opened again.
    Close();
    LONG result = Win32::RegOpenKeyExA(hive, path.c_str(), 0, kAccess | m_viewFlag, &m_key);
    if (result == ERROR_SUCCESS) return;
    // Close takes any non-null handle as its own, so nothing may be left here after a failure.
    m_key = nullptr;
    // With create, any failed open leads to the create call, not only a missing key. That call
    // also opens a key that has come into being meanwhile.
    if (!create) throw RegKeyException("RegOpenKeyExA", result);
    result = Win32::RegCreateKeyExA(hive, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess | m_viewFlag,
                                    nullptr, &m_key, nullptr);
    if (result != ERROR_SUCCESS) {
        m_key = nullptr;
        throw RegKeyException("RegCreateKeyExA", result);
    }
}

void RegKeyWrapper::Close() {
    if (m_key) Win32::RegCloseKey(m_key);
    m_key = nullptr;
}

void RegKeyWrapper::SetDword(const char* name, DWORD value) {
    Check("RegSetValueExA", Win32::RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                                  sizeof value));
}

void RegKeyWrapper::SetString(const char* name, const std::string& text) {
    // The size counts the ending zero byte, which GetString insists on: "abc" is stored as 4
    // bytes.
    Check("RegSetValueExA", Win32::RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                                  DWORD(text.size() + 1)));
}

DWORD RegKeyWrapper::GetDword(const char* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    Check("RegQueryValueExA",
          Win32::RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
    // A value longer than four bytes already fails in the call above; this catches a shorter one
    // and one of another type.
    if (type != REG_DWORD || size != sizeof value) throw RegKeyException("RegQueryValueExA", ERROR_INVALID_DATA);
    return value;
}

std::string RegKeyWrapper::GetString(const char* name) {
    DWORD size = 0, type = 0;
    Check("RegQueryValueExA", Win32::RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &size));
    // An empty value must stop here, since the code below needs at least one byte for the ending
    // zero.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        throw RegKeyException("RegQueryValueExA", ERROR_INVALID_DATA);
    std::string data(size, '\0');
    Check("RegQueryValueExA",
          Win32::RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size));
    // Type and size are checked again because the value may have changed between the two calls. If
    // it grew, the second call itself fails.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > data.size() || data[size - 1] != '\0')
        throw RegKeyException("RegQueryValueExA", ERROR_INVALID_DATA);
    data.resize(size - 1);
    // Cuts at the first zero byte inside the data: six bytes "ab", zero, "cd", zero give "ab".
    // Variables in a REG_EXPAND_SZ text are not expanded.
    return data.substr(0, data.find('\0'));
}

bool RegKeyWrapper::HasValue(const char* name) {
    return Win32::RegQueryValueExA(m_key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void RegKeyWrapper::DeleteSubKey(const char* name) {
    typedef LONG(WINAPI * DeleteKeyExFn)(HKEY, LPCSTR, REGSAM, DWORD);
    LONG result;
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    // Looked up at run time because older Windows versions lack RegDeleteKeyExA, and linking to it
    // would keep the program from starting there. Neither function deletes a key that still has
    // subkeys.
    auto deleteEx = advapi ? reinterpret_cast<DeleteKeyExFn>(
                                 reinterpret_cast<void*>(Win32::GetProcAddress(advapi, "RegDeleteKeyExA")))
                           : nullptr;
    if (deleteEx)
        result = deleteEx(m_key, name, m_viewFlag, 0);
    else
        result = RegDeleteKeyA(m_key, name);
    Check("RegDeleteKey", result);
}

bool RegKeyWrapper::DeleteValue(const char* name) { return RegDeleteValueA(m_key, name) == ERROR_SUCCESS; }

std::vector<std::string> RegKeyWrapper::SubKeyNames() {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Reset on each pass, as the call overwrites it with the length of the name found. Key
        // names have at most 255 characters, so the buffer also holds the ending zero.
        DWORD length = sizeof name;
        LONG result = RegEnumKeyExA(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) break;  // the end, or an error that ends the walk
        names.emplace_back(name, length);
    }
    return names;
}
