#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComponentLogSink.h"
#include "client/component/K4Component.h"
#include "client/utils/K4Utils.h"
#include "resources/appres_ids.h"
#include "support/FrameworkFakes.h"
#include "support/PerformanceData.h"
#include "support/StandInBrowser.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using namespace K4Utils;
using TestSupport::ScopedSysCall;

namespace {

template <class Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The RAS and TAPI stand-ins in place of the system's libraries, with the test's
// handles on them to set their state.
class DialupLine : public ::testing::Test {
protected:
    void SetUp() override {
        CK4Component::Attach(&fw.exec, &fw.entry);
        m_ras = LoadLibraryA((TestSupport::ExeFolder() + "\\ras_standin.dll").c_str());
        m_tapi = LoadLibraryA((TestSupport::ExeFolder() + "\\tapi_standin.dll").c_str());
        ASSERT_NE(m_ras, nullptr);
        ASSERT_NE(m_tapi, nullptr);
        SetConnections(0);
        SetRate(57600);
    }
    void TearDown() override {
        FreeLibrary(m_tapi);
        FreeLibrary(m_ras);
        CK4Component::Attach(nullptr, nullptr);
    }
    // That many connections of the stand-in's modem entry are up.
    void SetConnections(DWORD count) {
        Export<void (*)(const char*)>(m_ras, "RasStandInHangUp")("Dial-up Modem");
        for (DWORD i = 0; i < count; ++i) Export<void* (*)(const char*)>(m_ras, "RasStandInDial")("Dial-up Modem");
    }
    void SetRate(DWORD rate) { Export<void (*)(DWORD)>(m_tapi, "TapiStandInSetRate")(rate); }
    template <class T>
    T Probe(const char* name) {
        return Export<T (*)()>(m_tapi, name)();
    }

    TestSupport::FrameworkFakes fw;
    ClientTest::ComponentLogSink lines;
    TestSupport::RedirectLibraryLoad rasRedirect{"rasapi32.dll", TestSupport::ExeFolder() + "\\ras_standin.dll"};
    TestSupport::RedirectLibraryLoad tapiRedirect{"tapi32.dll", TestSupport::ExeFolder() + "\\tapi_standin.dll"};
    HMODULE m_ras = nullptr;
    HMODULE m_tapi = nullptr;
};

TEST_F(DialupLine, TheCallsDataRateOfTheConnectionsModemLineGivesTheSpeed) {
    const struct {
        DWORD rate;
        double kbps;
    } cases[] = {{57600, 56.25}, {28800, 28.125}, {33600, 32.8125}};
    SetConnections(1);
    for (const auto& c : cases) {
        SetRate(c.rate);
        double speed = -1;
        EXPECT_EQ(GetConnectionSpeedKbps(speed), 0);
        EXPECT_DOUBLE_EQ(speed, c.kbps);
    }
    EXPECT_STREQ(Probe<const char*>("TapiStandInAppName"), "k4v2");
    EXPECT_EQ(Probe<int>("TapiStandInOpenLines"), 0);
    EXPECT_EQ(Probe<int>("TapiStandInInitialised"), 0);
}

// Without the modem line's rate from TAPI, the speed is the "Current Bandwidth" of
// the first network interface instance whose figure a modem can have (above 9600 and
// below 100000 bit/s). Each instance is read once: a figure is not polled again
// unless it is 0, and an instance the system lacks is no figure of 0 to poll.
TEST_F(DialupLine, WithoutTapiThePerformanceCountersGiveTheSpeed) {
    using Instances = std::vector<std::vector<uint64_t>>;
    const struct {
        const char* what;
        Instances instances;
        int result;
        double kbps;
        int reads;  // of the performance data
    } cases[] = {
        {"the modem's instance", {{49333}}, 0, 49333 * 0.0009765625, 1},
        {"a network card first, then the modem", {{10000000}, {28800}}, 0, 28.125, 2},
        {"the lowest a modem has", {{9601}}, 0, 9601 * 0.0009765625, 1},
        {"no instance within the bounds", Instances(10, {9600}), 2, -1, 10},
        {"none below the upper bound", Instances(10, {100000}), 2, -1, 10},
        {"a network card and no modem's instance", {{10000000}}, 2, -1, 10},
    };
    SetConnections(1);
    TestSupport::FailLibraryLoad noTapi("tapi32.dll");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::FakePerformanceRegistry registry;
        registry.AddTitle(510, "Network Interface");
        registry.AddTitle(520, "Current Bandwidth");
        registry.Data()["510 "] = TestSupport::PerfDataBlock({TestSupport::PerfObject(510, {{520, 4}}, c.instances)});
        double speed = -1;
        EXPECT_EQ(GetConnectionSpeedKbps(speed), c.result);
        EXPECT_DOUBLE_EQ(speed, c.kbps);
        EXPECT_EQ(registry.DataQueries(), c.reads);
    }
}

TEST_F(DialupLine, WithoutAConnectionTapiHasNoSpeed) {
    uint32_t rate = 0;
    EXPECT_FALSE(GetDialupSpeedFromTapiAll(rate));
    TestSupport::FailLibraryLoad noTapi("tapi32.dll");
    SetConnections(1);
    EXPECT_FALSE(GetDialupSpeedFromTapiAll(rate));
}

TEST_F(DialupLine, ConnectionStateAndTheActiveEntry) {
    EXPECT_EQ(GetDialupConnectionState(), kDialupNone);
    std::string entry = "old";
    GetActiveConnectoid(entry);
    EXPECT_EQ(entry, "");

    SetConnections(1);
    EXPECT_EQ(GetDialupConnectionState(), kDialupConnected);
    GetActiveConnectoid(entry);
    EXPECT_EQ(entry, "Dial-up Modem");

    // Room for one connection only: two make the call fail, and the old name stays.
    SetConnections(2);
    entry = "old";
    GetActiveConnectoid(entry);
    EXPECT_EQ(entry, "old");
    EXPECT_TRUE(fw.logger.HasLine("GetActiveConnectoid - RasEnumConnections failed: Error = 603"));

    TestSupport::FailLibraryLoad noRas("rasapi32.dll");
    EXPECT_EQ(GetDialupConnectionState(), kDialupUnknown);
    GetActiveConnectoid(entry);
    EXPECT_EQ(entry, "old");
    EXPECT_TRUE(fw.logger.HasLine("GetActiveConnectoid - Could not find RasEnumConnections "));
}

OSVERSIONINFOEXA Version(DWORD major, DWORD minor, DWORD build, WORD spMajor, WORD productType) {
    OSVERSIONINFOEXA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.dwBuildNumber = build;
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
    v.wServicePackMajor = spMajor;
    v.wProductType = BYTE(productType);
    return v;
}

TEST(K4UtilsVersions, AnXpEraAndACurrentSystem) {
    const struct {
        OSVERSIONINFOEXA version;
        const char* text;
        bool vista;
    } cases[] = {
        {Version(5, 1, 2600, 3, VER_NT_WORKSTATION), "5.1.2600.3.0", false},
        {Version(5, 0, 2195, 4, VER_NT_WORKSTATION), "5.0.2195.4.0", false},
        {Version(10, 0, 19045, 0, VER_NT_WORKSTATION), "10.0.19045.0.0", true},
    };
    for (const auto& c : cases) {
        TestSupport::FakeVersion fake(c.version);
        std::string text;
        EXPECT_TRUE(GetOSVersionString(text));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(IsVistaOrLater(), c.vista) << c.text;
        // The prefix's user is an administrator: the access check (XP era) and the
        // shell's answer (current) agree.
        EXPECT_TRUE(IsAdmin()) << c.text;
    }
    OSVERSIONINFOEXA plainOnly = Version(5, 1, 2600, 2, VER_NT_WORKSTATION);
    TestSupport::FakeVersion fake(plainOnly, false);
    std::string text;
    EXPECT_TRUE(GetOSVersionString(text));
    EXPECT_EQ(text, "5.1.2600.0.0");   // the plain record has no service pack numbers
}

// Run by tests/support/run_on_windows_versions.py with the prefix's Windows version set for this program
// (ACC_EXPECT_WINDOWS "xp" or "10"); skipped in the plain run.
TEST(K4UtilsOnThisSystem, TheVersionTheWinePrefixGives) {
    char expect[8] = {};
    if (!GetEnvironmentVariableA("ACC_EXPECT_WINDOWS", expect, sizeof expect)) GTEST_SKIP();
    bool xp = std::string(expect) == "xp";
    std::string text;
    ASSERT_TRUE(GetOSVersionString(text));
    // What the prefix's setting stands for: XP with its Service Pack 3; Windows 10 answers
    // as 6.2 build 9200 to a program without a manifest naming it, as Windows itself does.
    EXPECT_EQ(text, xp ? "5.1.2600.3.0" : "6.2.9200.0.0");
    EXPECT_EQ(IsVistaOrLater(), !xp);
    EXPECT_FALSE(IsWin9x());
    EXPECT_TRUE(IsAdmin());   // the access check on XP, the shell's answer on 10
}

HINSTANCE WINAPI ShellOpens(HWND, LPCSTR verb, LPCSTR file, LPCSTR, LPCSTR, INT) {
    static std::string last;
    last = std::string(verb) + " " + file;
    SetEnvironmentVariableA("ACC_TEST_SHELL", last.c_str());
    return reinterpret_cast<HINSTANCE>(INT_PTR(42));
}

std::string LastShellOpen() {
    char text[512] = {};
    GetEnvironmentVariableA("ACC_TEST_SHELL", text, sizeof text);
    SetEnvironmentVariableA("ACC_TEST_SHELL", nullptr);
    return text;
}

TEST(K4UtilsLaunch, OnlyWebAddressesReachTheBrowserAsOneQuotedArgument) {
    TestSupport::StandInBrowser browser;
    ScopedSysCall shell(Sys::Calls().ShellExecuteA, &ShellOpens);
    std::string quoted = "\"" + browser.Exe() + "\"";
    ASSERT_TRUE(LaunchBrowserAt(quoted, "http://www.example.test/a b?q=1&r=2"));
    std::vector<std::string> args = browser.Arguments();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], browser.Exe());
    EXPECT_EQ(args[1], "-nohome");
    EXPECT_EQ(args[2], "http://www.example.test/a b?q=1&r=2");

    for (const char* refused : {"ftp://files.example.test/", "file:///C:/windows/system32/cmd.exe",
                                "http://x.test/\" -extoff \"", "javascript:alert(1)", "", "cmd.exe"}) {
        EXPECT_FALSE(LaunchBrowserAt(quoted, refused)) << refused;
        EXPECT_FALSE(IsLaunchableUrl(refused)) << refused;
    }
    EXPECT_FALSE(LaunchBrowserAt(quoted, nullptr));
    EXPECT_FALSE(TestSupport::FileExists(browser.Record()));
    EXPECT_EQ(LastShellOpen(), "");

    // Without a browser path the shell opens the address.
    EXPECT_TRUE(LaunchBrowserAt("", "https://secure.example.test/"));
    EXPECT_EQ(LastShellOpen(), "open https://secure.example.test/");
}

TEST(K4UtilsFiles, ModuleFolderFilesAndResourceStrings) {
    std::string folder = GetModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(FileExists((folder + "appres.dll").c_str()));
    EXPECT_FALSE(FileExists(folder.c_str()));
    EXPECT_FALSE(FileExists((folder + "missing.file").c_str()));
    EXPECT_FALSE(FileExists(nullptr));

    std::string text = "kept";
    ASSERT_EQ(GetModuleHandleA("appres.dll"), nullptr);
    EXPECT_FALSE(LoadAppResString(text, IDS_BRAND_NAME));
    EXPECT_EQ(text, "kept");
    // A data-file mapping is no module of the process: still no string.
    HMODULE data = LoadLibraryExA((folder + "appres.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(LoadAppResString(text, IDS_BRAND_NAME));
    FreeLibrary(data);

    // Loaded as the executive loads it, its strings read whole.
    HMODULE library = LoadLibraryA((folder + "appres.dll").c_str());
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(GetModuleHandleA("appres.dll"), library);
    EXPECT_TRUE(LoadAppResString(text, IDS_BRAND_NAME));
    EXPECT_EQ(text, "Driftwell");
    text = "kept";
    EXPECT_FALSE(LoadAppResString(text, 65000));   // no such string
    EXPECT_EQ(text, "kept");
    FreeLibrary(library);
    EXPECT_FALSE(LoadAppResString(text, IDS_BRAND_NAME));
}

TEST(K4UtilsUrls, HostsAndDomainsOfUrls) {
    const struct {
        const char* url;
        const char* host;
        const char* domain;
    } cases[] = {
        {"http://www.example.org/x?y", "www.example.org", "example.org"},
        {"https://example.com:8443/", "example.com", "example.com"},
        {"http://www.example.de/", "www.example.de", "example.de"},
    };
    for (const auto& c : cases) {
        std::string host, domain;
        EXPECT_TRUE(GetUrlHost(c.url, host));
        EXPECT_EQ(host, c.host);
        EXPECT_TRUE(GetDomainName(c.url, domain));
        EXPECT_EQ(domain, c.domain);
    }
    std::string out = "kept";
    EXPECT_FALSE(GetDomainName("not a url", out));
    EXPECT_EQ(out, "kept");

    std::string mixed = "MiXeD";
    EXPECT_TRUE(ToLowerInPlace(mixed));
    EXPECT_EQ(mixed, "mixed");
    std::string empty;
    EXPECT_FALSE(ToLowerInPlace(empty));
}

// sensapi's reachability question and iphlpapi's network parameters as the system
// answers them, in place of the real ones through the system-call seam. The
// functions are looked up once per process: these tests make that lookup.
struct ScriptedNetwork {
    static BOOL reachable;
    static DWORD reachError;
    static std::vector<std::string> asked;
    static DWORD paramsResult;
    static std::vector<std::string> servers;  // the DNS servers, in order
    static std::vector<ULONG> sizesGiven;     // the buffer size of each call

    static BOOL WINAPI IsDestinationReachable(LPCSTR destination, void*) {
        asked.push_back(destination ? destination : "<null>");
        SetLastError(reachError);
        return reachable;
    }
    // As the system: a buffer too small for the record and its further server
    // entries is refused with the size it needs; the entries follow the record.
    static DWORD WINAPI GetNetworkParams(FIXED_INFO* info, PULONG size) {
        sizesGiven.push_back(size ? *size : 0);
        if (paramsResult != ERROR_SUCCESS) return paramsResult;
        const ULONG more = servers.size() > 1 ? ULONG((servers.size() - 1) * sizeof(IP_ADDR_STRING)) : 0;
        const ULONG needed = ULONG(sizeof(FIXED_INFO)) + more;
        if (!info || *size < needed) {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
        memset(info, 0, needed);
        IP_ADDR_STRING* entry = &info->DnsServerList;
        IP_ADDR_STRING* next = reinterpret_cast<IP_ADDR_STRING*>(info + 1);
        for (size_t i = 0; i < servers.size(); ++i) {
            lstrcpynA(entry->IpAddress.String, servers[i].c_str(), sizeof entry->IpAddress.String);
            if (i + 1 < servers.size()) entry = entry->Next = next++;
        }
        return ERROR_SUCCESS;
    }
    static FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
        if (HIWORD(reinterpret_cast<uintptr_t>(name))) {
            if (strcmp(name, "IsDestinationReachableA") == 0)
                return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&IsDestinationReachable));
            if (strcmp(name, "GetNetworkParams") == 0)
                return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GetNetworkParams));
        }
        return Sys::RealCalls().GetProcAddress(module, name);
    }
};
BOOL ScriptedNetwork::reachable = TRUE;
DWORD ScriptedNetwork::reachError = 0;
std::vector<std::string> ScriptedNetwork::asked;
DWORD ScriptedNetwork::paramsResult = ERROR_SUCCESS;
std::vector<std::string> ScriptedNetwork::servers;
std::vector<ULONG> ScriptedNetwork::sizesGiven;

TEST(K4UtilsReach, EachAnswerOfTheSystemIsLoggedAndTheSchemeIsNotAsked) {
    TestSupport::FrameworkFakes fw;
    ClientTest::ComponentLogSink lines;
    CK4Component::Attach(&fw.exec, &fw.entry);
    ScopedSysCall lookup(Sys::Calls().GetProcAddress, &ScriptedNetwork::GetProcAddress);
    const struct {
        const char* host;
        BOOL reachable;
        DWORD error;
        Reachability answer;
        const char* asked;  // null: nothing asked
        const char* line;   // null: nothing logged
    } cases[] = {
        {"", TRUE, 0, kReachable, nullptr, nullptr},
        {nullptr, FALSE, 0, kReachable, nullptr, nullptr},
        {"http://localhost", TRUE, 0, kReachable, "localhost", "Able to reach  http://localhost"},
        {"qz.example:8080", FALSE, ERROR_CALL_NOT_IMPLEMENTED, kReachabilityUnknown, "qz.example:8080",
         "Could not determine reachability  qz.example:8080"},
        {"https://down.example/x", FALSE, ERROR_HOST_UNREACHABLE, kUnreachable, "down.example/x",
         "Could not reach  https://down.example/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "<null>");
        ScriptedNetwork::reachable = c.reachable;
        ScriptedNetwork::reachError = c.error;
        ScriptedNetwork::asked.clear();
        fw.logger.Clear();
        EXPECT_EQ(IsDestinationReachable(c.host), c.answer);
        EXPECT_EQ(ScriptedNetwork::asked, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
        EXPECT_EQ(fw.logger.Lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    CK4Component::Attach(nullptr, nullptr);
}

// The first DNS server decides whether the manager fails over: the first of the
// system's list, read into a buffer grown to the size the system asks for.
TEST(K4UtilsDns, ThePrimaryServerIsTheFirstOfTheSystemsList) {
    ScopedSysCall lookup(Sys::Calls().GetProcAddress, &ScriptedNetwork::GetProcAddress);
    const ULONG record = sizeof(FIXED_INFO);
    const struct {
        const char* what;
        DWORD result;
        std::vector<std::string> servers;
        const char* primary;
        std::vector<ULONG> sizes;  // of each call
    } cases[] = {
        {"one server", ERROR_SUCCESS, {"10.1.2.3"}, "10.1.2.3", {record}},
        {"three servers: a larger buffer", ERROR_SUCCESS, {"10.0.0.53", "10.0.0.54", "192.0.2.1"}, "10.0.0.53",
         {record, record + 2 * sizeof(IP_ADDR_STRING)}},
        {"no network configuration", ERROR_NOT_SUPPORTED, {"10.1.2.3"}, "", {record}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedNetwork::paramsResult = c.result;
        ScriptedNetwork::servers = c.servers;
        ScriptedNetwork::sizesGiven.clear();
        EXPECT_EQ(GetPrimaryDnsServer(), c.primary);
        EXPECT_EQ(ScriptedNetwork::sizesGiven, c.sizes);
    }
}

}  // namespace
