/*
 * Wraps a string-resource lookup, a message box and a phone-book query so that callers get plain
 * values instead of API failures. The first and last go through the system-call table; the message
 * box calls the system directly.
 */
#include "Shared/SystemHelpers.h"

#include <ras.h>
#include <cstring>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/Sys/SystemCalls.h"

std::string LoadResourceString(HMODULE module, UINT id) {
    char text[512] = {};
    int n = Win32::LoadStringA(module, id, text, sizeof text);
    return n > 0 ? std::string(text, n) : std::string();
}

int ShowMessageBoxEx(HWND owner, const char* text, const char* caption, UINT style, WORD languageId) {
    return MessageBoxExA(owner, text, caption, style, languageId);
}

DWORD GetModemDeviceName(const char* entryName, char* buffer, DWORD size) {
    typedef DWORD(WINAPI * RasGetEntryPropertiesAFn)(LPCSTR, LPCSTR, LPRASENTRYA, LPDWORD, LPBYTE, LPDWORD);
    // Also protects the size - 1 below from wrapping.
    if (!buffer || size == 0) return 0;
    memset(buffer, 0, size);
    HMODULE ras = Win32::LoadLibraryA(Mod::ResolveModulePath("rasapi32.dll").c_str());
    if (!ras) return 0;
    DWORD length = 0;
    auto getEntry = reinterpret_cast<RasGetEntryPropertiesAFn>(
        reinterpret_cast<void*>(Win32::GetProcAddress(ras, "RasGetEntryPropertiesA")));
    if (getEntry) {
        DWORD entrySize = 0;
        // Called without a buffer just to learn the size; its result is ignored because the next
        // line enforces a minimum.
        getEntry(nullptr, entryName, nullptr, &entrySize, nullptr, nullptr);
        if (entrySize < sizeof(RASENTRYA)) entrySize = sizeof(RASENTRYA);
        // The entry may be followed by alternate numbers: allocate what the system asks for,
        // but dwSize names the structure itself, as the API requires.
        void* memory = calloc(1, entrySize);
        if (memory) {
            RASENTRYA* entry = static_cast<RASENTRYA*>(memory);
            entry->dwSize = sizeof(RASENTRYA);
            if (getEntry(nullptr, entryName, entry, &entrySize, nullptr, nullptr) == 0 &&
                _stricmp(entry->szDeviceType, RASDT_Modem) == 0) {
                // Ends the name at the array's last element, so strlen stays inside it.
                entry->szDeviceName[RAS_MaxDeviceName] = 0;
                length = DWORD(strlen(entry->szDeviceName));
                // With size 8 and a 12-character name, 7 characters are copied and the zeroed
                // eighth byte terminates them.
                if (length >= size) length = size - 1;
                memcpy(buffer, entry->szDeviceName, length);
            }
            free(memory);
        }
    }
    Win32::FreeLibrary(ras);
    return length;
}
