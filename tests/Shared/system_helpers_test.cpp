#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <regex>
#include <string>

#include "Shared/DataFolder.h"
#include "Shared/Mod/LoadedDll.h"
#include "Shared/OsVersion.h"
#include "Shared/Registry.h"
#include "Shared/SystemHelpers.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

// A key of its own below HKEY_CURRENT_USER, removed afterwards.
class TestKey {
public:
    // Only builds the path; the key itself comes into being with the first Set. The unique name
    // keeps test runs from meeting in the same key.
    TestKey() : m_path("Software\\" + TestSupport::UniqueName("acc-test")) {}
    ~TestKey() { RegDeleteTreeA(HKEY_CURRENT_USER, m_path.c_str()); }
    const char* Path() const { return m_path.c_str(); }
    // The size is stored as given, so text needs its terminator counted in: "hello" takes 6. A
    // failed assertion here leaves only Set, and the test goes on.
    void Set(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegistrySetValue(HKEY_CURRENT_USER, Path(), name, data, size, type), ERROR_SUCCESS);
    }
    // Turns a null result into "<null>", so that it can be told from a value that is an empty
    // text.
    std::string Text(const char* name) {
        std::unique_ptr<char[]> text = RegQueryValueAsText(HKEY_CURRENT_USER, Path(), name);
        return text ? std::string(text.get()) : std::string("<null>");
    }

private:
    std::string m_path;
};

// Shared by the two counting functions below; a test resets both before it starts counting.
int s_opened = 0;
int s_closed = 0;
LONG WINAPI CountingOpen(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    // Goes through RealCalls because the Calls() entry now points to this function, and calling
    // that would recurse without end.
    LONG r = Sys::RealCalls().RegOpenKeyExA(root, subKey, options, access, result);
    // Only successful opens count, since a failed one yields no key to close.
    if (r == ERROR_SUCCESS) ++s_opened;
    return r;
}
LONG WINAPI CountingClose(HKEY key) {
    ++s_closed;
    return Sys::RealCalls().RegCloseKey(key);
}

}  // namespace

TEST(Registry, ValuesAsText) {
    TestKey key;
    const unsigned char binary[] = {0x01, 0xAB};
    // Stored as 0xFFFFFFFB; the expected "-5" shows that a REG_DWORD is printed as a signed
    // number.
    DWORD seven = 7, minusFive = DWORD(-5);
    key.Set("bin", REG_BINARY, binary, sizeof binary);
    key.Set("seven", REG_DWORD, &seven, 4);
    key.Set("negative", REG_DWORD, &minusFive, 4);
    key.Set("text", REG_SZ, "hello", 6);
    key.Set("expand", REG_EXPAND_SZ, "%TEMP%", 7);
    // 200 characters and the terminator make 201 bytes, well over the limit.
    key.Set("long", REG_SZ, std::string(200, 'z').c_str(), 201);

    EXPECT_EQ(key.Text("bin"), "01 ab");
    EXPECT_EQ(key.Text("seven"), "7");
    EXPECT_EQ(key.Text("negative"), "-5");
    EXPECT_EQ(key.Text("text"), "hello");
    // REG_EXPAND_SZ is not converted, neither expanded nor as raw text.
    EXPECT_EQ(key.Text("expand"), "<null>");
    EXPECT_EQ(key.Text("long"), "<null>");      // more than the 128 bytes it reads
    EXPECT_EQ(key.Text("missing"), "<null>");
    EXPECT_EQ(RegQueryValueAsText(HKEY_CURRENT_USER, "Software\\acc-no-such-key", "x"), nullptr);
}

TEST(Registry, TextWithoutTerminatorEndsAtItsSize) {
    TestKey key;
    key.Set("short", REG_SZ, "hello", 5);   // no terminator stored
    // 127 bytes is one short of the 128-byte limit, so the text must come back whole although no
    // zero ends it in the registry.
    std::string longer(127, 'q');
    key.Set("longer", REG_SZ, longer.data(), 127);
    EXPECT_EQ(key.Text("short"), "hello");
    EXPECT_EQ(key.Text("longer"), longer);
}

TEST(Registry, GetAndSetRoundTripAndEveryKeyIsClosed) {
    TestKey key;
    // From here on every open and close made through the table is counted, including those inside
    // key.Set and key.Text.
    ScopedSysCall open(Sys::Calls().RegOpenKeyExA, &CountingOpen);
    ScopedSysCall close(Sys::Calls().RegCloseKey, &CountingClose);
    s_opened = s_closed = 0;

    key.Set("v", REG_SZ, "abc", 4);
    char data[16] = {};
    DWORD size = sizeof data, type = 0;
    EXPECT_EQ(RegistryGetValue(HKEY_CURRENT_USER, key.Path(), "v", data, &size, &type), ERROR_SUCCESS);
    EXPECT_STREQ(data, "abc");
    // On return the size is that of the stored value: three letters and the terminator.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // Two bytes cannot hold the four stored. This error path has an open key too and must close
    // it.
    size = 2;
    EXPECT_EQ(RegistryGetValue(HKEY_CURRENT_USER, key.Path(), "v", data, &size, &type), ERROR_MORE_DATA);
    EXPECT_EQ(RegistryGetValue(HKEY_CURRENT_USER, "Software\\acc-no-such-key", "v", data, &size, &type),
              ERROR_FILE_NOT_FOUND);
    key.Text("v");
    key.Text("missing");
    DWORD seven = 7;
    key.Set("d", REG_QWORD, &seven, 4);
    key.Text("d");   // a type it does not convert
    EXPECT_GT(s_opened, 0);
    // The key handles made by the two Set calls are closed through CountingClose but never pass
    // CountingOpen, hence the 2. The open of the absent key failed, so it adds to neither counter.
    EXPECT_EQ(s_closed, s_opened + 2);   // the two writes open through RegCreateKeyExA
}

namespace {

// One row of the version table: the fields up to extended describe the system to fake, and kind,
// name and versionText are what OsVersionInfo must answer. With extended false, the fake offers
// only the plain record, without service pack numbers, suite and product type.
struct VersionCase {
    const char* label;
    DWORD platform, major, minor, build;
    const char* csd;
    WORD spMajor, spMinor, suite;
    BYTE productType;
    bool extended;
    uint32_t kind;
    std::string name;
    std::string versionText;
};

// Fields not set here stay zero. szCSDVersion has room for 128 characters with the terminator, and
// the csd texts must stay within that because strcpy does not check.
OSVERSIONINFOEXA Record(const VersionCase& c) {
    OSVERSIONINFOEXA v = {};
    v.dwPlatformId = c.platform;
    v.dwMajorVersion = c.major;
    v.dwMinorVersion = c.minor;
    v.dwBuildNumber = c.build;
    strcpy(v.szCSDVersion, c.csd);
    v.wServicePackMajor = c.spMajor;
    v.wServicePackMinor = c.spMinor;
    v.wSuiteMask = c.suite;
    v.wProductType = c.productType;
    return v;
}

// The Wine prefix's own product type, for records without the extended fields.
std::string MachineProductType() {
    char data[64] = {};
    // One byte less than the zeroed buffer, so a zero follows the text even if the registry value
    // has no terminator.
    DWORD size = sizeof data - 1, type = 0;
    RegistryGetValue(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", "ProductType", data,
                     &size, &type);
    return data;
}

}  // namespace

TEST(OsVersionInfo, NamesKindsAndTextsThroughTheVersionSeam) {
    const BYTE ws = VER_NT_WORKSTATION, srv = VER_NT_SERVER, dc = VER_NT_DOMAIN_CONTROLLER;
    const DWORD nt = VER_PLATFORM_WIN32_NT, win = VER_PLATFORM_WIN32_WINDOWS;
    std::string type = MachineProductType();
    // A plain record has no product type, so the edition is looked up in the registry. The
    // expected text therefore depends on the machine and is worked out here with the same value;
    // an unknown type adds nothing, not even a space.
    std::string plainEdition = _stricmp(type.c_str(), "WinNT") == 0      ? " Professional "
                               : _stricmp(type.c_str(), "LanmanNT") == 0 ? " Server "
                               : _stricmp(type.c_str(), "ServerNT") == 0 ? " Advanced Server "
                                                                        : "";
    // The version text is "(major.minor.build servicepack) name", with nothing after the blank
    // when no service pack is known. The 95 build 0x040003B6 is printed whole as 67109814, while
    // Win32s and unknown platforms print 0 whatever the record says. Suite bit 0x80 gives
    // DataCenter, 0x2 Advanced and 0x200 Home. Double spaces belong to the result: "Server " with
    // an empty service pack text is followed by " (Build".
    const VersionCase cases[] = {
        {"95 OSR2", win, 4, 0, 0x040003B6, " C", 0, 0, 0, 0, true, 0, "Windows 95 OSR2",
         "(4.0.67109814 ) Windows 95 OSR2"},
        {"98 SE", win, 4, 10, 2222, " A ", 0, 0, 0, 0, true, 0, "Windows 98 SE", "(4.10.2222 ) Windows 98 SE"},
        {"ME", win, 4, 90, 3000, " ", 0, 0, 0, 0, true, 0, "Windows ME", "(4.90.3000 ) Windows ME"},
        {"other 9x", win, 4, 50, 1, "", 0, 0, 0, 0, true, 0, "Windows XX", "(4.50.1 ) Windows XX"},
        {"Win32s", VER_PLATFORM_WIN32s, 1, 0, 5, "", 0, 0, 0, 0, true, 0, "Win32s", "(1.0.0 ) Win32s"},
        {"NT 4", nt, 4, 0, 1381, "Service Pack 6", 6, 0, 0, ws, true, 1,
         "Windows NTversion 4.0 Service Pack 6 (Build 1381)", "(4.0.1381 6.0) Windows NTversion 4.0 Service Pack 6 (Build 1381)"},
        {"2000 DataCenter", nt, 5, 0, 2195, "Service Pack 4", 4, 0, 0x80, srv, true, 5,
         "Windows 2000 DataCenter Server Service Pack 4 (Build 2195)",
         "(5.0.2195 4.0) Windows 2000 DataCenter Server Service Pack 4 (Build 2195)"},
        {"2000 Advanced", nt, 5, 0, 2195, "", 0, 0, 0x2, srv, true, 5, "Windows 2000 Advanced Server  (Build 2195)",
         "(5.0.2195 ) Windows 2000 Advanced Server  (Build 2195)"},
        {"XP Home", nt, 5, 1, 2600, "Service Pack 2", 2, 0, 0x200, ws, true, 4,
         "Windows XP Home Service Pack 2 (Build 2600)", "(5.1.2600 2.0) Windows XP Home Service Pack 2 (Build 2600)"},
        {"XP Pro", nt, 5, 1, 2600, "Service Pack 3", 3, 0, 0, ws, true, 3,
         "Windows XP Professional Service Pack 3 (Build 2600)",
         "(5.1.2600 3.0) Windows XP Professional Service Pack 3 (Build 2600)"},
        {"XP domain controller", nt, 5, 1, 2600, "", 0, 0, 0, dc, true, 2, "Windows XP (Build 2600)",
         "(5.1.2600 ) Windows XP (Build 2600)"},
        {"Server 2003", nt, 5, 2, 3790, "", 0, 0, 0x2, srv, true, 0, "Unknown NT platform Advanced Server  (Build 3790)",
         "(5.2.3790 ) Unknown NT platform Advanced Server  (Build 3790)"},
        {"Vista", nt, 6, 0, 6002, "Service Pack 2", 2, 0, 0, ws, true, 0,
         "Windows Vista Professional Service Pack 2 (Build 6002)",
         "(6.0.6002 2.0) Windows Vista Professional Service Pack 2 (Build 6002)"},
        {"Server 2008 R2", nt, 6, 1, 7601, "Service Pack 1", 1, 0, 0, srv, true, 0,
         "Windows Server 2008 R2 Server Service Pack 1 (Build 7601)",
         "(6.1.7601 1.0) Windows Server 2008 R2 Server Service Pack 1 (Build 7601)"},
        {"6.2", nt, 6, 2, 9200, "", 0, 0, 0x100, ws, true, 0, " Professional  (Build 9200)",
         "(6.2.9200 )  Professional  (Build 9200)"},
        {"10", nt, 10, 0, 19045, "", 0, 0, 0, ws, true, 0, "Unknown NT version", "(10.0.19045 ) Unknown NT version"},
        {"2000 plain record", nt, 5, 0, 2195, "Service Pack 4", 4, 0, 0, ws, false, 5,
         "Windows 2000" + plainEdition + "Service Pack 4 (Build 2195)",
         "(5.0.2195 ) Windows 2000" + plainEdition + "Service Pack 4 (Build 2195)"},
        {"unknown platform", 7, 1, 2, 3, "", 0, 0, 0, 0, true, 0, "Unknown Platform", "(1.2.0 ) Unknown Platform"},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Must be in place before Initialize, which reads the version; it lasts for this row only.
        TestSupport::FakeVersion fake(Record(c), c.extended);
        OsVersionInfo info;
        ASSERT_TRUE(info.Initialize());
        EXPECT_EQ(info.IsExtended(), c.extended);
        EXPECT_EQ(info.GetKind(), c.kind);
        EXPECT_EQ(std::string(info.GetOsName()), c.name);
        EXPECT_EQ(std::string(info.GetVersionText()), c.versionText);
        // The four answers follow from the kind alone: 1 is NT 4, 2 to 4 are XP, 5 is 2000, and 0
        // covers all other rows.
        EXPECT_EQ(info.IsWindows9x(), c.kind == 0);
        EXPECT_EQ(info.IsWindowsNT4(), c.kind == 1);
        EXPECT_EQ(info.IsWindowsXP(), c.kind >= 2 && c.kind <= 4);
        EXPECT_EQ(info.IsWindows2000(), c.kind == 5);
    }
}

namespace {

// Answers the query for one value name with "a" and passes all others on to the system. The odd
// spelling matters, as strcmp needs the very name that OsVersionInfo asks for. The size 2 counts
// the terminator.
LONG WINAPI SubVersionA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (name && strcmp(name, "SubVersionNUmber") == 0 && data && size && *size >= 2) {
        memcpy(data, "a", 2);
        *size = 2;
        if (type) *type = REG_SZ;
        return ERROR_SUCCESS;
    }
    return Sys::RealCalls().RegQueryValueExA(key, name, reserved, type, data, size);
}

}  // namespace

TEST(OsVersionInfo, XpServicePack1ReadsTheSubVersion) {
    OSVERSIONINFOEXA v = {};
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
    v.dwMajorVersion = 5;
    v.dwMinorVersion = 1;
    v.dwBuildNumber = 2600;
    strcpy(v.szCSDVersion, "Service Pack 1");
    v.wServicePackMajor = 1;
    v.wProductType = VER_NT_WORKSTATION;
    TestSupport::FakeVersion fake(v);
    {
        // First run without the replacement: the service pack text appears unchanged.
        OsVersionInfo info;
        ASSERT_TRUE(info.Initialize());
        EXPECT_STREQ(info.GetOsName(), "Windows XP Professional Service Pack 1 (Build 2600)");
    }
    // With the value present, its text is added directly to the service pack, so "Service Pack 1"
    // becomes "Service Pack 1a".
    ScopedSysCall subVersion(Sys::Calls().RegQueryValueExA, &SubVersionA);
    OsVersionInfo info;
    ASSERT_TRUE(info.Initialize());
    EXPECT_STREQ(info.GetOsName(), "Windows XP Professional Service Pack 1a (Build 2600)");
}

TEST(OsVersionInfo, FailsOnlyWhenNeitherSizeIsAccepted) {
    // Refuses the extended and the plain record alike, so Initialize has no second choice left.
    ScopedSysCall refuse(Sys::Calls().GetVersionExA, +[](LPOSVERSIONINFOA) -> BOOL { return FALSE; });
    OsVersionInfo info;
    EXPECT_FALSE(info.Initialize());
    EXPECT_STREQ(info.GetVersionText(), "");
    // The free functions answer false when the version cannot be read, instead of guessing a
    // system.
    EXPECT_FALSE(IsVistaOrLater());
    EXPECT_FALSE(IsWindows98OrMe());
}

TEST(OsVersionInfo, TheRunningSystem) {
    OsVersionInfo info;
    ASSERT_TRUE(info.Initialize());
    EXPECT_TRUE(info.IsExtended());
    EXPECT_EQ(Win9xFlag, 0u);
    // The name depends on the machine, so the test only asks that the version text contains it.
    EXPECT_NE(std::string(info.GetVersionText()).find(info.GetOsName()), std::string::npos);
}

namespace {

// The key RefuseOneKey hides; set it before installing that function.
std::string s_refusedKey;
LONG WINAPI RefuseOneKey(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    // Compares the whole path without regard to case, so keys below the hidden one still open when
    // they are asked for by their own path.
    if (subKey && _stricmp(subKey, s_refusedKey.c_str()) == 0) return ERROR_FILE_NOT_FOUND;
    return Sys::RealCalls().RegOpenKeyExA(root, subKey, options, access, result);
}

}  // namespace

TEST(InternetExplorerVersion, FromTheRegistryElseFromTheLibrary) {
    char expected[64] = {};
    DWORD size = sizeof expected - 1, type = 0;
    ASSERT_EQ(RegistryGetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", "Version", expected, &size,
                               &type),
              ERROR_SUCCESS);
    char version[64];
    // The marks make sure the function writes its own terminator; a zeroed array would hide a
    // missing one.
    memset(version, '#', sizeof version);
    ASSERT_TRUE(GetInternetExplorerVersion(version));
    EXPECT_STREQ(version, expected);

    s_refusedKey = "SOFTWARE\\Microsoft\\Internet Explorer";
    ScopedSysCall refuse(Sys::Calls().RegOpenKeyExA, &RefuseOneKey);
    ASSERT_TRUE(GetInternetExplorerVersion(version));
    // With the key hidden the number comes from another source and may differ from the registry's,
    // so only its form of four dotted numbers is checked.
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
}

TEST(ModemDeviceName, ReadsModemEntriesOnly) {
    // Requests for rasapi32.dll get the library next to the test program, which supplies the phone
    // book entries used below.
    TestSupport::RedirectLibraryLoad standIn("rasapi32.dll", TestSupport::ExeFolder() + "\\ras_standin.dll");
    char name[129];
    memset(name, '#', sizeof name);
    EXPECT_EQ(GetModemDeviceName("Dial-up Modem", name, sizeof name), 18u);
    EXPECT_STREQ(name, "Stand-in Modem 56k");

    memset(name, '#', sizeof name);
    EXPECT_EQ(GetModemDeviceName("Office VPN", name, sizeof name), 0u);
    // For an entry that is not a modem the whole buffer is zeroed, not just its first character.
    EXPECT_EQ(std::string(name, sizeof name), std::string(sizeof name, '\0'));
    EXPECT_EQ(GetModemDeviceName("No Such Entry", name, sizeof name), 0u);
}

TEST(ModemDeviceName, WithoutTheLibraryItIsZero) {
    TestSupport::FailLibraryLoad noRas("rasapi32.dll");
    char name[129];
    EXPECT_EQ(GetModemDeviceName("Dial-up Modem", name, sizeof name), 0u);
    // The array was never initialised, so this zero must have been written although the library
    // was missing.
    EXPECT_EQ(name[0], 0);
}

static std::string s_loadedName;
// Notes the requested name and then fails, so no library is really loaded and the helper takes its
// path for a missing library.
static HMODULE WINAPI RecordLoad(LPCSTR name) {
    s_loadedName = name ? name : "";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// System libraries load from the system folder, never through the search order
// (current folder, PATH) where a planted copy could be found first.
TEST(SystemHelpers, SystemLibrariesLoadFromTheSystemFolder) {
    ScopedSysCall record(Sys::Calls().LoadLibraryA, &RecordLoad);
    char name[129];
    // Cleared before each call, so a name left from an earlier load cannot satisfy the check.
    s_loadedName.clear();
    EXPECT_EQ(GetModemDeviceName("Dial-up Modem", name, sizeof name), 0u);
    EXPECT_EQ(s_loadedName, Mod::GetSystemFolder() + "\\rasapi32.dll");
    s_loadedName.clear();
    // The caller passes a bare file name; the folder seen in the recorded name must have been
    // added by the helper. A library that will not load gives an empty path.
    EXPECT_EQ(GetShellFolderPath("shell32.dll", 0x23 /* common application data */), "");
    EXPECT_EQ(s_loadedName, Mod::GetSystemFolder() + "\\shell32.dll");
}

TEST(SystemHelpers, LoadResourceStringFromTheResourceLibrary) {
    // Loaded as a data file, the library runs no code, yet its string resources can be read.
    HMODULE appres = LoadLibraryExA((TestSupport::ExeFolder() + "\\appres.dll").c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(appres, nullptr);
    EXPECT_EQ(LoadResourceString(appres, 2013), "Driftwell");
    // An id without a string gives an empty text, not an error.
    EXPECT_EQ(LoadResourceString(appres, 9999), "");
    FreeLibrary(appres);
}
