// Stand-in for the RAS phone book (the parts of rasapi32.dll the program reads).
// Entries: "Dial-up Modem" (a modem, "Stand-in Modem 56k") and "Office VPN"
// (a VPN device). Like the system, it refuses a RASENTRYA whose dwSize is not
// the structure's size, and reports the entry with room for alternate numbers.
#include <windows.h>
#include <ras.h>
#include <raserror.h>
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
