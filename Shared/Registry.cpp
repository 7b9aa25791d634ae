/*
 * Reads and writes single registry values, opening and closing the key around each access so that
 * no handle outlives a call. Reads share RegistryKeyHolder, and the text conversion builds on
 * RegistryGetValue; writes close their key by hand.
 */
#include "Shared/Registry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Shared/Sys/SystemCalls.h"

RegistryKeyHolder::RegistryKeyHolder(HKEY root, const char* subKey, REGSAM access) {
    m_result = Win32::RegOpenKeyExA(root, subKey, 0, access, &m_key);
    // A null key tells the destructor there is nothing to close; the error code stays in m_result
    // for the caller.
    if (m_result != ERROR_SUCCESS) m_key = nullptr;
}

RegistryKeyHolder::~RegistryKeyHolder() {
    if (m_key) Win32::RegCloseKey(m_key);
}

LONG RegistryGetValue(HKEY root, const char* subKey, const char* valueName, void* data, DWORD* size, DWORD* type) {
    RegistryKeyHolder key(root, subKey, KEY_READ);
    if (!key.Get()) return key.GetOpenResult();
    return Win32::RegQueryValueExA(key.Get(), valueName, nullptr, type, static_cast<BYTE*>(data), size);
}

LONG RegistrySetValue(HKEY root, const char* subKey, const char* valueName, const void* data, DWORD size, DWORD type) {
    HKEY key = nullptr;
    // Missing parent keys are created too, and the key survives a restart.
    LONG result = Win32::RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                                         nullptr);
    if (result != ERROR_SUCCESS) return result;
    result = Win32::RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size);
    Win32::RegCloseKey(key);
    return result;
}

std::unique_ptr<char[]> RegQueryValueAsText(HKEY root, const char* subKey, const char* valueName) {
    const DWORD kMax = 128;
    unsigned char data[kMax + 1] = {};   // one more: a REG_SZ need not carry its terminator
    DWORD size = kMax;
    DWORD type = 0;
    // A value longer than 128 bytes fails here with ERROR_MORE_DATA and so gives null, not a
    // shortened text.
    if (RegistryGetValue(root, subKey, valueName, data, &size, &type) != ERROR_SUCCESS) return nullptr;
    if (size > kMax) return nullptr;

    std::string text;
    switch (type) {
    case REG_SZ:
        data[size] = 0;
        text = reinterpret_cast<const char*>(data);
        break;
    case REG_DWORD: {
        // Lowest byte first: 2A 00 00 00 gives "42", and FF FF FF FF gives "-1" because the value
        // is signed.
        int32_t value = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                uint32_t(data[3]) << 24);
        text = std::to_string(value);
        break;
    }
    case REG_BINARY:
        // The bytes 0A FF become "0a ff"; an empty value gives an empty text, not null.
        for (DWORD i = 0; i < size; ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02x", data[i]);
            if (i) text += ' ';
            text += hex;
        }
        break;
    default:
        return nullptr;
    }
    std::unique_ptr<char[]> result(new char[text.size() + 1]);
    memcpy(result.get(), text.c_str(), text.size() + 1);
    return result;
}
