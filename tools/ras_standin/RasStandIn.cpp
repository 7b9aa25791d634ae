// Stand-in for the RAS functions of rasapi32.dll that the program calls.
// Phone book entries: "Dial-up Modem" (a modem, "Stand-in Modem 56k") and
// "Office VPN" (a VPN device). Like the system, it refuses a RASENTRYA whose
// dwSize is not the structure's size, and reports the entry with room for
// alternate numbers. RasStandInSetDeviceProbe makes RasEnumDevicesA answer
// normally (0), crash (1) or answer 695 (2). No connection is up until a test
// dials one with RasStandInDial (each dial gets a new handle); RasStandInHangUp
// and RasHangUpA end it, and its handle is then unknown. A connection's status names
// its entry's device, as the system's does.
#include <windows.h>
#include <ras.h>
#include <raserror.h>
#include <cstdio>
#include <cstring>

namespace {

// The entry calls ask for this size and clear this many bytes. It exceeds sizeof(RASENTRYA), so a
// caller that offers only the bare structure gets ERROR_BUFFER_TOO_SMALL and has to allocate the
// size reported.
const DWORD kEntryBytes = sizeof(RASENTRYA) + 64;   // the entry and its (empty) alternate numbers

struct Entry {
    const char* name;
    const char* deviceType;
    const char* deviceName;
};

// The fixed phone book, never changed at run time. Its device names repeat those in kDevices
// below, so a device read from an entry can be found again in the device enumeration; change both
// together.
const Entry kEntries[] = {
    {"Dial-up Modem", RASDT_Modem, "Stand-in Modem 56k"},
    {"Office VPN", RASDT_Vpn, "WAN Miniport (PPTP)"},
};

}  // namespace

// The checks run in a fixed order: the name, then the buffer, then dwSize. An unknown entry is
// therefore reported even to a caller that only asks for the size, and such a caller needs no
// dwSize set.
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
    // Clears all that follows dwSize, including the 64 bytes past the structure, so every field
    // not set below reads as zero. The size check above guarantees that those extra bytes exist.
    memset(reinterpret_cast<char*>(entry) + sizeof entry->dwSize, 0, kEntryBytes - sizeof entry->dwSize);
    strcpy(entry->szDeviceType, found->deviceType);
    strcpy(entry->szDeviceName, found->deviceName);
    // A size of zero tells the caller that there is no device-specific data; deviceInfo itself is
    // not written.
    if (deviceInfoSize) *deviceInfoSize = 0;
    return 0;
}

namespace {
// Stays in force until the next RasStandInSetDeviceProbe; a value other than 1 or 2 gives the
// normal answer.
int s_deviceProbe = 0;
// Each row is a device type, then a device name.
const char* const kDevices[][2] = {{RASDT_Modem, "Stand-in Modem 56k"}, {RASDT_Vpn, "WAN Miniport (PPTP)"}};
const DWORD kDeviceCount = sizeof kDevices / sizeof kDevices[0];
}  // namespace

extern "C" __declspec(dllexport) void RasStandInSetDeviceProbe(int mode) { s_deviceProbe = mode; }

// The probe modes act before the arguments are looked at, so they take effect even on a plain size
// query.
extern "C" __declspec(dllexport) DWORD WINAPI RasEnumDevicesA(LPRASDEVINFOA devices, LPDWORD size, LPDWORD count) {
    // The volatile access keeps the compiler from dropping the write, which is there to raise an
    // access violation.
    if (s_deviceProbe == 1) *static_cast<volatile int*>(nullptr) = 1;
    if (s_deviceProbe == 2) return 695;
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    DWORD needed = kDeviceCount * sizeof(RASDEVINFOA);
    // Both the size and the count are given, so one failed call tells the caller what to allocate:
    // two records here.
    if (!devices || *size < needed) {
        *size = needed;
        *count = kDeviceCount;
        return ERROR_BUFFER_TOO_SMALL;
    }
    // Only the first record's dwSize is read, so the caller need not prepare the others; the loop
    // sets it in each one.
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

namespace {
struct Connection {
    char name[RAS_MaxEntryName + 1];
    HRASCONN handle;
};
const int kMaxConnections = 8;
// The first s_connectionCount slots are the live connections, in the order they were dialled; the
// slots after them may hold leftovers and must not be read.
Connection s_connections[kMaxConnections];
int s_connectionCount = 0;
// Counts up with each dial and is not wound back by a hang-up, so an ended connection's handle
// does not come to mean a later one: the first dial gets 0x5100, the next 0x5101 even if the first
// has ended.
uintptr_t s_nextHandle = 0x5100;

// The index found holds only until the next Remove, which shifts the connections behind the
// removed one.
int FindByHandle(HRASCONN handle) {
    for (int i = 0; i < s_connectionCount; ++i)
        if (s_connections[i].handle == handle) return i;
    return -1;
}

// Null for a name outside the phone book, which can happen because RasStandInDial accepts any
// name.
const Entry* FindEntry(const char* name) {
    for (const Entry& e : kEntries)
        if (strcmp(name, e.name) == 0) return &e;
    return nullptr;
}

// Closes the gap by moving later connections down, which keeps the dial order. With three
// connections and i = 0, slots 1 and 2 move to 0 and 1 and the count becomes 2. The index must be
// that of a live connection.
void Remove(int i) {
    for (int k = i; k + 1 < s_connectionCount; ++k) s_connections[k] = s_connections[k + 1];
    --s_connectionCount;
}
}  // namespace

// A connection of the entry name comes up (listed last); its new handle, null when the table is full.
extern "C" __declspec(dllexport) HRASCONN RasStandInDial(const char* entryName) {
    if (s_connectionCount == kMaxConnections) return nullptr;
    Connection& c = s_connections[s_connectionCount++];
    snprintf(c.name, sizeof c.name, "%s", entryName);
    c.handle = reinterpret_cast<HRASCONN>(s_nextHandle++);
    return c.handle;
}

// Every connection of the entry name ends.
extern "C" __declspec(dllexport) void RasStandInHangUp(const char* entryName) {
    // Walks backwards because Remove shifts the later slots down. Going forwards over two
    // connections of the same name, removing slot 0 would move the second into it, and the walk
    // would go on at slot 1 and miss it.
    for (int i = s_connectionCount - 1; i >= 0; --i)
        if (strcmp(s_connections[i].name, entryName) == 0) Remove(i);
}

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumConnectionsA(LPRASCONNA connections, LPDWORD size,
                                                                   LPDWORD count) {
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    // Checked before the size, unlike in RasEnumEntriesA: a buffer that turns out too small must
    // still have dwSize set.
    if (connections && connections->dwSize != sizeof(RASCONNA)) return ERROR_INVALID_SIZE;
    DWORD needed = DWORD(s_connectionCount) * sizeof(RASCONNA);
    if (!connections || *size < needed) {
        *size = needed;
        *count = DWORD(s_connectionCount);
        // With no connection up nothing is needed, so a null buffer gets success and a count of 0
        // instead of a request for more room.
        return needed ? ERROR_BUFFER_TOO_SMALL : 0;
    }
    for (int i = 0; i < s_connectionCount; ++i) {
        memset(&connections[i], 0, sizeof connections[i]);
        connections[i].dwSize = sizeof(RASCONNA);
        connections[i].hrasconn = s_connections[i].handle;
        strcpy(connections[i].szEntryName, s_connections[i].name);
        strcpy(connections[i].szDeviceType, RASDT_Modem);
    }
    *count = DWORD(s_connectionCount);
    return 0;
}

// The table holds only connections that are up, so a handle found in it is reported as connected;
// one that has been hung up gives ERROR_INVALID_HANDLE.
extern "C" __declspec(dllexport) DWORD WINAPI RasGetConnectStatusA(HRASCONN connection, LPRASCONNSTATUSA status) {
    if (!status) return ERROR_INVALID_PARAMETER;
    if (status->dwSize != sizeof(RASCONNSTATUSA)) return ERROR_INVALID_SIZE;
    int i = FindByHandle(connection);
    if (i < 0) return ERROR_INVALID_HANDLE;
    status->rasconnstate = RASCS_Connected;
    status->dwError = 0;
    // A connection dialled under a name outside the phone book has no entry; it is reported as a
    // modem with an empty device name.
    const Entry* entry = FindEntry(s_connections[i].name);
    snprintf(status->szDeviceType, sizeof status->szDeviceType, "%s", entry ? entry->deviceType : RASDT_Modem);
    snprintf(status->szDeviceName, sizeof status->szDeviceName, "%s", entry ? entry->deviceName : "");
    return 0;
}

// Hanging up the same handle twice fails the second time, since the first call takes it out of the
// table.
extern "C" __declspec(dllexport) DWORD WINAPI RasHangUpA(HRASCONN connection) {
    int i = FindByHandle(connection);
    if (i < 0) return ERROR_INVALID_HANDLE;
    Remove(i);
    return 0;
}

// Does not bring up a connection; that is left to RasStandInDial. The handle is cleared first, so
// the caller never keeps an old value after the failure.
extern "C" __declspec(dllexport) DWORD WINAPI RasDialA(LPRASDIALEXTENSIONS, LPCSTR, LPRASDIALPARAMSA params, DWORD,
                                                        LPVOID, LPHRASCONN connection) {
    if (connection) *connection = nullptr;
    return params ? ERROR_CANNOT_FIND_PHONEBOOK_ENTRY : ERROR_INVALID_PARAMETER;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasGetErrorStringA(UINT error, LPSTR text, DWORD size) {
    if (!text || size == 0) return ERROR_INVALID_PARAMETER;
    char message[64];
    snprintf(message, sizeof message, "Stand-in RAS error %u", error);
    // The size counts the terminator, hence >= and not >. For error 695 the message has 22
    // characters, so a size of 22 is refused and 23 is enough.
    if (strlen(message) >= size) return ERROR_INSUFFICIENT_BUFFER;
    strcpy(text, message);
    return 0;
}

// Accepts the parameters without storing them.
extern "C" __declspec(dllexport) DWORD WINAPI RasSetEntryDialParamsA(LPCSTR, LPRASDIALPARAMSA params, BOOL) {
    return params ? 0 : ERROR_INVALID_PARAMETER;
}

// Nothing is stored, so RasGetEntryPropertiesA goes on giving the fixed values afterwards.
extern "C" __declspec(dllexport) DWORD WINAPI RasSetEntryPropertiesA(LPCSTR, LPCSTR, LPRASENTRYA entry, DWORD, LPBYTE,
                                                                      DWORD) {
    return entry ? 0 : ERROR_INVALID_PARAMETER;
}

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumEntriesA(LPCSTR, LPCSTR, LPRASENTRYNAMEA names, LPDWORD size,
                                                               LPDWORD count) {
    const DWORD kCount = sizeof kEntries / sizeof kEntries[0];
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    DWORD needed = kCount * sizeof(RASENTRYNAMEA);
    // The size comes before dwSize here, so a first call with a small, unprepared buffer still
    // learns the size of two records.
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

// Answers only whether the name exists. The phone book stays as it is, so deleting the same entry
// again succeeds too.
extern "C" __declspec(dllexport) DWORD WINAPI RasDeleteEntryA(LPCSTR, LPCSTR entryName) {
    for (const Entry& e : kEntries)
        if (entryName && strcmp(entryName, e.name) == 0) return 0;
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}
