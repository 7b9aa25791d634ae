// Stand-in for the RAS functions of rasapi32.dll that the program calls.
// Phone book entries: "Dial-up Modem" (a modem, "Stand-in Modem 56k") and
// "Office VPN" (a VPN device). Like the system, it refuses a RASENTRYA whose
// dwSize is not the structure's size, and reports the entry with room for
// alternate numbers. No connection is ever up. RasStandInSetDeviceProbe makes
// RasEnumDevicesA answer normally (0), crash (1) or answer 695 (2).
#include <windows.h>
#include <ras.h>
#include <raserror.h>
#include <cstdio>
#include <cstring>

namespace {

const DWORD kEntryBytes = sizeof(RASENTRYA) + 64;   // the entry and its (empty) alternate numbers

struct Entry {
    const char* name;
    const char* deviceType;
    const char* deviceName;
};

const Entry kEntries[] = {
    {"Dial-up Modem", RASDT_Modem, "Stand-in Modem 56k"},
    {"Office VPN", RASDT_Vpn, "WAN Miniport (PPTP)"},
};

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI RasGetEntryPropertiesA(LPCSTR phoneBook, LPCSTR entryName,
                                                                      LPRASENTRYA entry, LPDWORD entrySize,
                                                                      LPBYTE deviceInfo, LPDWORD deviceInfoSize) {
    if (!entrySize) return ERROR_INVALID_PARAMETER;
    const Entry* found = nullptr;
    for (const Entry& e : kEntries)
        if (entryName && strcmp(entryName, e.name) == 0) found = &e;
    if (!found) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (!entry || *entrySize < kEntryBytes) {
        *entrySize = kEntryBytes;
        return ERROR_BUFFER_TOO_SMALL;
    }
    if (entry->dwSize != sizeof(RASENTRYA)) return ERROR_INVALID_SIZE;
    memset(reinterpret_cast<char*>(entry) + sizeof entry->dwSize, 0, kEntryBytes - sizeof entry->dwSize);
    strcpy(entry->szDeviceType, found->deviceType);
    strcpy(entry->szDeviceName, found->deviceName);
    if (deviceInfoSize) *deviceInfoSize = 0;
    return 0;
}

namespace {
int s_deviceProbe = 0;
const char* const kDevices[][2] = {{RASDT_Modem, "Stand-in Modem 56k"}, {RASDT_Vpn, "WAN Miniport (PPTP)"}};
const DWORD kDeviceCount = sizeof kDevices / sizeof kDevices[0];
}  // namespace

extern "C" __declspec(dllexport) void RasStandInSetDeviceProbe(int mode) { s_deviceProbe = mode; }

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumDevicesA(LPRASDEVINFOA devices, LPDWORD size, LPDWORD count) {
    if (s_deviceProbe == 1) *static_cast<volatile int*>(nullptr) = 1;
    if (s_deviceProbe == 2) return 695;
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    DWORD needed = kDeviceCount * sizeof(RASDEVINFOA);
    if (!devices || *size < needed) {
        *size = needed;
        *count = kDeviceCount;
        return ERROR_BUFFER_TOO_SMALL;
    }
    if (devices->dwSize != sizeof(RASDEVINFOA)) return ERROR_INVALID_SIZE;
    for (DWORD i = 0; i < kDeviceCount; ++i) {
        memset(&devices[i], 0, sizeof devices[i]);
        devices[i].dwSize = sizeof(RASDEVINFOA);
        strcpy(devices[i].szDeviceType, kDevices[i][0]);
        strcpy(devices[i].szDeviceName, kDevices[i][1]);
    }
    *count = kDeviceCount;
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumConnectionsA(LPRASCONNA connections, LPDWORD size,
                                                                   LPDWORD count) {
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    if (connections && connections->dwSize != sizeof(RASCONNA)) return ERROR_INVALID_SIZE;
    *count = 0;
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasGetConnectStatusA(HRASCONN, LPRASCONNSTATUSA) {
    return ERROR_INVALID_HANDLE;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasHangUpA(HRASCONN) { return ERROR_INVALID_HANDLE; }

extern "C" __declspec(dllexport) DWORD WINAPI RasDialA(LPRASDIALEXTENSIONS, LPCSTR, LPRASDIALPARAMSA params, DWORD,
                                                        LPVOID, LPHRASCONN connection) {
    if (connection) *connection = nullptr;
    return params ? ERROR_CANNOT_FIND_PHONEBOOK_ENTRY : ERROR_INVALID_PARAMETER;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasGetErrorStringA(UINT error, LPSTR text, DWORD size) {
    if (!text || size == 0) return ERROR_INVALID_PARAMETER;
    char message[64];
    snprintf(message, sizeof message, "Stand-in RAS error %u", error);
    if (strlen(message) >= size) return ERROR_INSUFFICIENT_BUFFER;
    strcpy(text, message);
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasSetEntryDialParamsA(LPCSTR, LPRASDIALPARAMSA params, BOOL) {
    return params ? 0 : ERROR_INVALID_PARAMETER;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasSetEntryPropertiesA(LPCSTR, LPCSTR, LPRASENTRYA entry, DWORD, LPBYTE,
                                                                      DWORD) {
    return entry ? 0 : ERROR_INVALID_PARAMETER;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumEntriesA(LPCSTR, LPCSTR, LPRASENTRYNAMEA names, LPDWORD size,
                                                               LPDWORD count) {
    const DWORD kCount = sizeof kEntries / sizeof kEntries[0];
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    DWORD needed = kCount * sizeof(RASENTRYNAMEA);
    if (!names || *size < needed) {
        *size = needed;
        *count = kCount;
        return ERROR_BUFFER_TOO_SMALL;
    }
    if (names->dwSize != sizeof(RASENTRYNAMEA)) return ERROR_INVALID_SIZE;
    for (DWORD i = 0; i < kCount; ++i) {
        memset(&names[i], 0, sizeof names[i]);
        names[i].dwSize = sizeof(RASENTRYNAMEA);
        strcpy(names[i].szEntryName, kEntries[i].name);
    }
    *count = kCount;
    return 0;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasDeleteEntryA(LPCSTR, LPCSTR entryName) {
    for (const Entry& e : kEntries)
        if (entryName && strcmp(entryName, e.name) == 0) return 0;
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}
