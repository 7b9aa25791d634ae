#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "Shared/Mod/LoadedDll.h"
#include "Shared/RasApiBinder.h"
#include "Shared/Sys/ExceptionGuard.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

const char kNtKey[] = "SYSTEM\\CurrentControlSet\\Services\\RasMan";
const char k9xKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Setup\\OptionalComponents\\RNA";

// The RAS installation as the registry describes it: the key of the running platform, its
// value (null: the value is missing) or no key at all.
struct FakeInstall {
    // Selects the registry key, the value name and type, and the version that FakeGetVersion
    // reports, so these agree with each other.
    bool win9x = false;
    bool keyPresent = true;
    const char* value = "%SystemRoot%\\system32\\svchost.exe -k netsvcs";
};
FakeInstall s_install;
int s_openKeys = 0;
HKEY const kFakeKey = reinterpret_cast<HKEY>(uintptr_t(0x7A5));

DWORD WINAPI FakeGetVersion() { return s_install.win9x ? 0xC0000A04u : 0x1DB10106u; }

// Fakes just the key of the platform chosen in s_install; the other platform's key goes to the
// real registry. Access other than KEY_QUERY_VALUE is denied, and a missing key gives error 2, the
// number expected in the failure texts.
LONG WINAPI FakeOpen(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    const char* key = s_install.win9x ? k9xKey : kNtKey;
    if (root != HKEY_LOCAL_MACHINE || _stricmp(subKey, key) != 0)
        return Sys::RealCalls().RegOpenKeyExA(root, subKey, options, access, result);
    if (access != KEY_QUERY_VALUE) return ERROR_ACCESS_DENIED;
    if (!s_install.keyPresent) return ERROR_FILE_NOT_FOUND;
    ++s_openKeys;
    *result = kFakeKey;
    return ERROR_SUCCESS;
}

LONG WINAPI FakeQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (key != kFakeKey) return Sys::RealCalls().RegQueryValueExA(key, name, reserved, type, data, size);
    const char* expected = s_install.win9x ? "Installed" : "ImagePath";
    if (!s_install.value || _stricmp(name, expected) != 0) return ERROR_FILE_NOT_FOUND;
    // The size counts the terminating null, so the value "1" needs 2 bytes and a 1-byte buffer
    // gets ERROR_MORE_DATA.
    DWORD n = DWORD(strlen(s_install.value) + 1);
    if (*size < n) return ERROR_MORE_DATA;
    memcpy(data, s_install.value, n);
    *size = n;
    if (type) *type = s_install.win9x ? REG_SZ : REG_EXPAND_SZ;
    return ERROR_SUCCESS;
}

LONG WINAPI FakeClose(HKEY key) {
    if (key != kFakeKey) return Sys::RealCalls().RegCloseKey(key);
    --s_openKeys;
    return ERROR_SUCCESS;
}

std::string SystemLibrary(const char* name) { return Mod::GetSystemFolder() + "\\" + name; }
std::string StandIn() { return TestSupport::ExeFolder() + "\\ras_standin.dll"; }

// Every test starts from a fresh binder over the fake registry.
class RasBinder : public ::testing::Test {
protected:
    RasBinder()
        : m_version(Sys::Calls().GetVersion, &FakeGetVersion),
          m_open(Sys::Calls().RegOpenKeyExA, &FakeOpen),
          m_query(Sys::Calls().RegQueryValueExA, &FakeQuery),
          m_close(Sys::Calls().RegCloseKey, &FakeClose) {
        s_install = FakeInstall();
        s_openKeys = 0;
        RasApiBinder::Instance().Reset();
    }
    ~RasBinder() override {
        // Reset runs while the hooks still stand; the members that restore the real calls are
        // destroyed after this body.
        RasApiBinder::Instance().Reset();
        EXPECT_EQ(s_openKeys, 0);
    }
    static std::string Text() { return RasApiBinder::Instance().GetLastFailureText(); }
    static uint32_t Kind() { return RasApiBinder::Instance().GetLastFailureKind(); }

private:
    ScopedSysCall<decltype(Sys::CallTable::GetVersion)> m_version;
    ScopedSysCall<decltype(Sys::CallTable::RegOpenKeyExA)> m_open;
    ScopedSysCall<decltype(Sys::CallTable::RegQueryValueExA)> m_query;
    ScopedSysCall<decltype(Sys::CallTable::RegCloseKey)> m_close;
};

// Holds the stand-in loaded and sets how its RasEnumDevicesA answers the probe.
class StandInProbe {
public:
    // Loading the DLL here keeps the module, and with it the probe mode, in place until the binder
    // loads the same one.
    explicit StandInProbe(int mode) : m_module(LoadLibraryA(StandIn().c_str())) { Set(mode); }
    ~StandInProbe() {
        // The binder may still hold the module after FreeLibrary, so the mode is set back to 0
        // explicitly.
        Set(0);
        FreeLibrary(m_module);
    }
    HMODULE Module() const { return m_module; }

private:
    // A void function of its own, because ASSERT_NE leaves by a return statement that a
    // constructor or destructor cannot contain.
    void Set(int mode) {
        auto set = reinterpret_cast<void (*)(int)>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "RasStandInSetDeviceProbe")));
        ASSERT_NE(set, nullptr);
        set(mode);
    }
    HMODULE m_module;
};

void* Export(HMODULE module, const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }

}  // namespace

TEST_F(RasBinder, StartsWithoutFailure) {
    EXPECT_EQ(Kind(), 0u);
    EXPECT_EQ(Text(), "no error");
}

TEST_F(RasBinder, InstallationIsReadFromThePlatformsKey) {
    // Kind 3 means the key or value could not be read, and the text ends in the error code: a
    // missing ImagePath gives "ImagePath=2". Kind 2 means the value was read but does not count as
    // installed, and the text ends in the value itself: "Installed=0", or nothing after the sign
    // for an empty ImagePath.
    struct Case {
        bool win9x;
        bool keyPresent;
        const char* value;
        bool installed;
        uint32_t kind;
        std::string text;
    } cases[] = {
        {false, true, "%SystemRoot%\\system32\\svchost.exe -k netsvcs", true, 0, "no error"},
        {false, false, "", false, 3, std::string("[") + kNtKey + "]=2"},
        {false, true, nullptr, false, 3, std::string("[") + kNtKey + "]ImagePath=2"},
        {false, true, "", false, 2, std::string("[") + kNtKey + "]ImagePath="},
        {true, true, "1", true, 0, "no error"},
        {true, true, "0", false, 2, std::string("[") + k9xKey + "]Installed=0"},
        {true, true, nullptr, false, 3, std::string("[") + k9xKey + "]Installed=2"},
        {true, false, "1", false, 3, std::string("[") + k9xKey + "]=2"},
    };
    for (const Case& c : cases) {
        // Clears the failure of the previous case, so that a successful one can be expected to
        // report kind 0.
        RasApiBinder::Instance().Reset();
        s_install.win9x = c.win9x;
        s_install.keyPresent = c.keyPresent;
        s_install.value = c.value;
        EXPECT_EQ(RasApiBinder::Instance().IsRasInstalled(), c.installed) << c.text;
        EXPECT_EQ(Kind(), c.kind) << c.text;
        EXPECT_EQ(Text(), c.text);
    }
}

TEST_F(RasBinder, WithoutRasNothingIsAvailableAndStubsAnswer695AgainAndAgain) {
    s_install.keyPresent = false;
    TestSupport::FailLibraryLoad noRas(SystemLibrary("RASAPI32.dll"));   // RNAPH.DLL is not there either
    EXPECT_FALSE(RasApi.IsRasAvailable());
    EXPECT_EQ(Kind(), 3u);
    EXPECT_EQ(Text(), std::string("[") + kNtKey + "]=2");

    RASCONNSTATUSA status = {};
    status.dwSize = sizeof status;
    EXPECT_EQ(RasApi.RasGetConnectStatus(nullptr, &status), kRasFunctionMissing);
    // The stub's own failure replaces the missing key as the last one, so the kind goes from 3 to
    // 4. The text names RNAPH.DLL because that is the library tried last; the part before it is
    // not compared.
    EXPECT_EQ(Kind(), 4u);
    EXPECT_NE(Text().find(" loading RasGetConnectStatusA from RNAPH.DLL"), std::string::npos) << Text();
    EXPECT_EQ(RasApi.RasGetConnectStatus(nullptr, &status), kRasFunctionMissing);
    EXPECT_EQ(RasApi.RasHangUp(nullptr), kRasFunctionMissing);
    EXPECT_FALSE(RasApi.IsRasAvailable());
}

TEST_F(RasBinder, AfterAvailabilityEveryEntryHoldsTheLibrarysFunction) {
    TestSupport::RedirectLibraryLoad standIn(SystemLibrary("RASAPI32.dll"), StandIn());
    ASSERT_TRUE(RasApi.IsRasAvailable()) << Text();
    EXPECT_EQ(Kind(), 0u);
    HMODULE module = GetModuleHandleA("ras_standin.dll");
    ASSERT_NE(module, nullptr);
    const std::pair<void*, const char*> entries[] = {
        {reinterpret_cast<void*>(RasApi.RasEnumConnections), "RasEnumConnectionsA"},
        {reinterpret_cast<void*>(RasApi.RasGetConnectStatus), "RasGetConnectStatusA"},
        {reinterpret_cast<void*>(RasApi.RasHangUp), "RasHangUpA"},
        {reinterpret_cast<void*>(RasApi.RasEnumDevices), "RasEnumDevicesA"},
        {reinterpret_cast<void*>(RasApi.RasDial), "RasDialA"},
        {reinterpret_cast<void*>(RasApi.RasGetErrorString), "RasGetErrorStringA"},
        {reinterpret_cast<void*>(RasApi.RasSetEntryDialParams), "RasSetEntryDialParamsA"},
        {reinterpret_cast<void*>(RasApi.RasSetEntryProperties), "RasSetEntryPropertiesA"},
        {reinterpret_cast<void*>(RasApi.RasGetEntryProperties), "RasGetEntryPropertiesA"},
        {reinterpret_cast<void*>(RasApi.RasEnumEntries), "RasEnumEntriesA"},
        {reinterpret_cast<void*>(RasApi.RasDeleteEntry), "RasDeleteEntryA"},
    };
    for (const auto& e : entries) EXPECT_EQ(e.first, Export(module, e.second)) << e.second;

    RASENTRYNAMEA names[4] = {};
    names[0].dwSize = sizeof names[0];
    DWORD size = sizeof names, count = 0;
    ASSERT_EQ(RasApi.RasEnumEntries(nullptr, nullptr, names, &size, &count), 0u);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(names[0].szEntryName, "Dial-up Modem");
    EXPECT_TRUE(RasApi.IsRasAvailable());
}

TEST_F(RasBinder, AStubCalledFirstResolvesAndCallsTheFunction) {
    TestSupport::RedirectLibraryLoad standIn(SystemLibrary("RASAPI32.dll"), StandIn());
    char text[64] = {};
    // No availability check comes first: the stub itself loads the library, passes the arguments
    // on and puts the function in its place, as the pointer comparison below shows.
    EXPECT_EQ(RasApi.RasGetErrorString(623, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Stand-in RAS error 623");
    EXPECT_EQ(reinterpret_cast<void*>(RasApi.RasGetErrorString),
              Export(GetModuleHandleA("ras_standin.dll"), "RasGetErrorStringA"));
}

namespace {
HMODULE s_hiddenIn = nullptr;
FARPROC WINAPI HideDeleteEntry(HMODULE module, LPCSTR name) {
    if (module == s_hiddenIn && HIWORD(reinterpret_cast<uintptr_t>(name)) && strcmp(name, "RasDeleteEntryA") == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return Sys::RealCalls().GetProcAddress(module, name);
}
}  // namespace

TEST_F(RasBinder, AFunctionMissingFromRasapi32IsTakenFromRnaph) {
    // The system's library without RasDeleteEntryA; the stand-in plays the older library.
    HMODULE system = LoadLibraryA(SystemLibrary("RASAPI32.dll").c_str());
    ASSERT_NE(system, nullptr);
    s_hiddenIn = system;
    ScopedSysCall<decltype(Sys::CallTable::GetProcAddress)> hide(Sys::Calls().GetProcAddress, &HideDeleteEntry);
    TestSupport::RedirectLibraryLoad rnaph(SystemLibrary("RNAPH.DLL"), StandIn());
    ASSERT_TRUE(RasApi.IsRasAvailable()) << Text();
    HMODULE standIn = GetModuleHandleA("ras_standin.dll");
    EXPECT_EQ(reinterpret_cast<void*>(RasApi.RasDeleteEntry), Export(standIn, "RasDeleteEntryA"));
    // The fallback works per function: RasHangUp still comes from the system's library although
    // RasDeleteEntry does not.
    EXPECT_EQ(reinterpret_cast<void*>(RasApi.RasHangUp), Export(system, "RasHangUpA"));
    EXPECT_EQ(RasApi.RasDeleteEntry(nullptr, "Office VPN"), 0u);
    // The entries point into the library, so they are dropped before the test gives up its own
    // reference to it.
    RasApiBinder::Instance().Reset();
    FreeLibrary(system);
}

TEST_F(RasBinder, ALibraryThatWillNotLoadIsKindOne) {
    TestSupport::FailLibraryLoad noRas(SystemLibrary("RASAPI32.dll"));
    EXPECT_FALSE(RasApi.IsRasAvailable());
    EXPECT_EQ(Kind(), 1u);
    // The code is in hexadecimal: 0x7e is 126, ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(Text(), "Error 7e loading RASAPI32.dll");
}

TEST_F(RasBinder, AProbeThatCrashesOrAnswers695MakesRasUnavailable) {
    TestSupport::RedirectLibraryLoad standIn(SystemLibrary("RASAPI32.dll"), StandIn());
    {
        StandInProbe crash(1);
        EXPECT_FALSE(RasApi.IsRasAvailable());
        EXPECT_EQ(Kind(), 5u);
        EXPECT_EQ(Text(), "RasEnumDevices crashed : code c0000005");
        EXPECT_FALSE(RasApi.IsRasAvailable());   // kept for the process
    }
    // The result of the crashed probe is kept, so without Reset the second mode would not be
    // tried.
    RasApiBinder::Instance().Reset();
    {
        StandInProbe missing(2);
        EXPECT_FALSE(RasApi.IsRasAvailable());
        EXPECT_EQ(Kind(), 6u);
        EXPECT_EQ(Text(), "RasEnumDevices returned 695");
    }
}

TEST(ExceptionGuard, ReportsASystemException) {
    uint32_t code = 1;
    // volatile keeps the compiler from dropping the write through the null pointer, which raises
    // the access violation 0xC0000005.
    EXPECT_FALSE(Sys::GuardedCall([&] { *static_cast<volatile int*>(nullptr) = 1; }, &code));
    EXPECT_EQ(code, 0xC0000005u);

    int value = 0;
    // A call that succeeds sets the code back to 0; it still held 0xC0000005 from the failure
    // before.
    EXPECT_TRUE(Sys::GuardedCall([&] { value = 7; }, &code));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(code, 0u);
}

TEST(ExceptionGuard, LeavesCppExceptionsAndInnerHandlersAlone) {
    uint32_t code = 1;
    bool caughtInside = false;
    EXPECT_TRUE(Sys::GuardedCall(
        [&] {
            try {
                throw std::runtime_error("inside");
            } catch (const std::runtime_error&) {
                caughtInside = true;
            }
        },
        &code));
    EXPECT_TRUE(caughtInside);
    // A C++ exception that leaves the callable goes on to the caller and is not turned into a
    // false result.
    EXPECT_THROW(Sys::GuardedCall([] { throw std::logic_error("out"); }, &code), std::logic_error);
    // Nested guards: the inner one takes its own exception.
    uint32_t inner = 0;
    // The inner guard returns false and keeps the code 0xE0000001, so the outer one sees a normal
    // return and gives true.
    EXPECT_TRUE(Sys::GuardedCall(
        [&] { EXPECT_FALSE(Sys::GuardedCall([] { RaiseException(0xE0000001u, 0, 0, nullptr); }, &inner)); },
        &code));
    EXPECT_EQ(inner, 0xE0000001u);
}
