/*
 * Tests how Mod::LoadedDll picks a path for a module, loads it, looks up functions and frees it
 * again. RecordingLoad takes the place of LoadLibraryA in the call table and notes each name in
 * s_loads before passing it on, so a test can see the exact path that was loaded. Other tests use
 * real modules and check the message, cause and trace of the exceptions.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "Shared/Mod/LoadedDll.h"
#include "support/CapturingLogger.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

using TestSupport::ScopedSysCall;

namespace {

// Shared at file level because RecordingLoad is a plain function and cannot capture anything. A
// test that reads it clears it first, or it would see names left by an earlier test.
std::vector<std::string> s_loads;
HMODULE WINAPI RecordingLoad(LPCSTR name) {
    // The real table is used for the next call, because Sys::Calls() holds this very function
    // while it is installed and would call it without end.
    s_loads.push_back(name);
    return Sys::RealCalls().LoadLibraryA(name);
}

std::string Lower(std::string s) {
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(LoadedDll, EmptyNameIsAPreconditionAndLoadsNothing) {
    s_loads.clear();
    ScopedSysCall<decltype(Sys::CallTable::LoadLibraryA)> record(Sys::Calls().LoadLibraryA, &RecordingLoad);
    try {
        Mod::LoadedDll dll("");
        FAIL() << "no exception";
    } catch (const Ex::Precondition& e) {
        EXPECT_NE(e.Message().find("Precondition( \"! dllName.empty()\" ) failed at Mod::LoadedDll::LoadedDll"),
                  std::string::npos)
            << e.Message();
    }
    EXPECT_TRUE(s_loads.empty());
}

TEST(LoadedDll, FindsAFunctionOfASystemModuleLoadedFromTheSystemFolder) {
    s_loads.clear();
    ScopedSysCall<decltype(Sys::CallTable::LoadLibraryA)> record(Sys::Calls().LoadLibraryA, &RecordingLoad);
    Mod::LoadedDll kernel("kernel32.dll");
    ASSERT_EQ(s_loads.size(), 1u);
    EXPECT_EQ(Lower(s_loads[0]), Lower(Mod::GetSystemFolder() + "\\kernel32.dll"));
    // GetModuleHandleA adds no reference, so there is nothing to free here.
    FARPROC direct = GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(kernel.GetFunctionPtr("GetTickCount64"), direct);
}

TEST(LoadedDll, BareNamesNeverUseTheLoadersSearchOrder) {
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"shell32.dll", Mod::GetSystemFolder() + "\\shell32.dll"},
        {"ras_standin.dll", TestSupport::ExeFolder() + "\\ras_standin.dll"},   // only in the program's folder
        {"acc-nowhere.dll", TestSupport::ExeFolder() + "\\acc-nowhere.dll"},
        {"C:\\some\\where.dll", "C:\\some\\where.dll"},
    };
    // A bare name resolves to the system folder if the module is there, otherwise to the program's
    // folder, even when it is in neither, as with acc-nowhere.dll. A full path is left unchanged.
    for (const Case& c : cases) EXPECT_EQ(Lower(Mod::ResolveModulePath(c.name)), Lower(c.expected)) << c.name;
}

TEST(LoadedDll, MissingModuleThrowsWithTheLoadFailureAsCause) {
    try {
        Mod::LoadedDll dll("acc-no-such-module.dll");
        FAIL() << "no exception";
    } catch (const Mod::CantLoadLibraryException& e) {
        // The message gives the name as the caller passed it, not the resolved path. Error 126 in
        // the cause is ERROR_MOD_NOT_FOUND.
        EXPECT_EQ(e.Message(), "Can't load library: 'acc-no-such-module.dll'");
        ASSERT_TRUE(e.Cause());
        EXPECT_EQ(e.Cause()->GetName(), "Win32Exception");
        EXPECT_EQ(e.Cause()->Message().rfind("Call to LoadLibrary() failed with (126)", 0), 0u) << e.Cause()->Message();
        EXPECT_NE(e.Trace().find("Mod::LoadedDll::LoadedDll"), std::string::npos);
    }
}

TEST(LoadedDll, MissingFunctionNamesBothAndTheModuleStaysLoadedUntilTheObjectGoes) {
    // The module must not be loaded beforehand. Another reference would keep it in the process,
    // and the last check could not show that the destructor freed it.
    ASSERT_EQ(GetModuleHandleA("rasapi32.dll"), nullptr);
    {
        Mod::LoadedDll ras("rasapi32.dll");
        try {
            ras.GetFunctionPtr("NoSuchFunction");
            FAIL() << "no exception";
        } catch (const Mod::CantFindFunctionException& e) {
            EXPECT_EQ(e.Message(), "Can't find the function: 'NoSuchFunction' in DLL: 'rasapi32.dll'");
            ASSERT_TRUE(e.Cause());
            EXPECT_EQ(e.Cause()->Message().rfind("Call to GetProcAddress() failed with (127)", 0), 0u)
                << e.Cause()->Message();
        }
        EXPECT_NE(GetModuleHandleA("rasapi32.dll"), nullptr);
        // A failed lookup, error 127 or ERROR_PROC_NOT_FOUND, leaves the object usable for further
        // lookups.
        EXPECT_NE(ras.GetFunctionPtr("RasHangUpA"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleA("rasapi32.dll"), nullptr);
}

TEST(LoadedDll, AFailedFreeIsLoggedAndGoesNoFurther) {
    TestSupport::CapturingLogger logger;
    // Created with new so that delete can run the destructor inside the block where FreeLibrary
    // fails.
    auto* dll = new Mod::LoadedDll("kernel32.dll");
    {
        ScopedSysCall<decltype(Sys::CallTable::FreeLibrary)> fail(Sys::Calls().FreeLibrary, +[](HMODULE) -> BOOL {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        });
        delete dll;   // kernel32 keeps the reference the failed free left; it never unloads anyway
    }
    std::vector<std::string> lines = logger.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" gmt - Mod::LoadedDll::~LoadedDll\n"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Call to FreeLibrary() failed with (6)"), std::string::npos) << lines[0];
}
