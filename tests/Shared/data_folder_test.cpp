/*
 * Checks which folders hold the data and crash files on different Windows versions, and how such
 * folders are created and their path copied. Expected paths are built at run time from the shell
 * folders and the executable's folder. Older systems and a missing shell32.dll are imitated by
 * objects that act for their scope, and the data folder is worked out anew there with
 * ComputeDataFolder.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "Shared/DataFolder.h"
#include "Shared/OsVersion.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

const int kCommonAppData = 0x23;
const int kProfile = 0x28;

// Where a C: path of the running Wine prefix lies, as a Z: path: proves that a
// folder is inside the prefix and not somewhere else on the machine.
std::string InPrefix(const std::string& cPath) {
    const char* prefix = getenv("WINEPREFIX");
    // Without a prefix, or for a path on another drive, the result is empty; callers must not take
    // that for a path.
    if (!prefix || _strnicmp(cPath.c_str(), "C:\\", 3) != 0) return std::string();
    // With the prefix /tmp/w, "C:\a\b" loses its first three characters and becomes
    // "Z:/tmp/w\drive_c\a\b"; the loop then turns the slashes round, giving
    // "Z:\tmp\w\drive_c\a\b".
    std::string z = std::string("Z:") + prefix + "\\drive_c\\" + cPath.substr(3);
    for (char& c : z) if (c == '/') c = '\\';
    return z;
}

// Fields not set here stay zero, service pack and build number included.
OSVERSIONINFOEXA Version(DWORD platform, DWORD major, DWORD minor) {
    OSVERSIONINFOEXA v = {};
    v.dwPlatformId = platform;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.wProductType = VER_NT_WORKSTATION;
    return v;
}

}  // namespace

TEST(DataFolder, ModuleFolderAndBrand) {
    EXPECT_EQ(GetModuleFolder(), TestSupport::ExeFolder());
    EXPECT_EQ(GetAppresPath(), TestSupport::ExeFolder() + "\\appres.dll");
    EXPECT_EQ(GetBrandName(), "Driftwell");
}

TEST(DataFolder, IsCommonAppDataBrandAcceleratorInsideThePrefix) {
    std::string common = GetShellFolderPath("shell32.dll", kCommonAppData);
    ASSERT_FALSE(common.empty());
    // The folder ends in a backslash, which is why MakeDataPath can simply append the file name.
    EXPECT_EQ(GetDataFolder(), common + "\\Driftwell\\Accelerator\\");
    EXPECT_EQ(ComputeDataFolder(), GetDataFolder());
    EXPECT_EQ(MakeDataPath("MainExceptions.log"), GetDataFolder() + "MainExceptions.log");

    // A file made through the data path lands in the prefix's drive_c.
    ASSERT_TRUE(CreateDirectories(GetDataFolder()));
    std::string name = TestSupport::UniqueName("probe") + ".txt";
    ASSERT_TRUE(TestSupport::WriteFileBytes(MakeDataPath(name), "x"));
    std::string inPrefix = InPrefix(MakeDataPath(name));
    ASSERT_FALSE(inPrefix.empty()) << MakeDataPath(name);
    EXPECT_TRUE(TestSupport::FileExists(inPrefix)) << inPrefix;
    // This is the real data folder and not a temporary one, so the probe file has to be removed by
    // hand.
    DeleteFileA(MakeDataPath(name).c_str());
}

TEST(DataFolder, CrashFolderIsBelowTheProfileOnNewerSystems) {
    // The path below holds just for Vista and later, so the test first makes sure that the running
    // system reports such a version.
    ASSERT_TRUE(IsVistaOrLater());
    std::string profile = GetShellFolderPath("shell32.dll", kProfile);
    ASSERT_FALSE(profile.empty());
    std::string crashes = GetCrashFolder();
    EXPECT_EQ(crashes, profile + "\\AppData\\LocalLow\\Driftwell\\Accelerator\\crashes\\");
    ASSERT_TRUE(CreateDirectories(crashes));
    EXPECT_TRUE(DirectoryExists(InPrefix(crashes))) << InPrefix(crashes);
}

TEST(DataFolder, OlderSystemsUseTheModuleOrTheDataFolder) {
    std::string module = GetModuleFolder();
    {
        // Windows 98 is 4.10 on the non-NT platform; data and crash files both go next to the
        // module. The block ends the fake version before the next one begins.
        TestSupport::FakeVersion win98(Version(VER_PLATFORM_WIN32_WINDOWS, 4, 10));
        EXPECT_TRUE(IsWindows98OrMe());
        EXPECT_FALSE(IsVistaOrLater());
        EXPECT_EQ(ComputeDataFolder(), module + "\\");
        EXPECT_EQ(GetCrashFolder(), module + "\\crashes\\");
    }
    {
        // Windows 95 shares the platform but has minor version 0, so it does not count as 98 or Me
        // and uses the common data folder.
        TestSupport::FakeVersion win95(Version(VER_PLATFORM_WIN32_WINDOWS, 4, 0));
        EXPECT_FALSE(IsWindows98OrMe());
        EXPECT_EQ(ComputeDataFolder(), GetDataFolder());
    }
    {
        // XP is NT 5.1, below Vista's 6.0, so crash files go under the data folder and not under
        // the profile.
        TestSupport::FakeVersion xp(Version(VER_PLATFORM_WIN32_NT, 5, 1));
        EXPECT_FALSE(IsVistaOrLater());
        EXPECT_EQ(GetCrashFolder(), GetDataFolder() + "crashes\\");
    }
}

TEST(DataFolder, WithoutShellFoldersFallsBackToTheModuleFolder) {
    // With the library failing to load, the shell path comes back empty. Both folders must then
    // fall back to the module's, although the system version itself is unchanged.
    TestSupport::FailLibraryLoad noShell("shell32.dll");
    EXPECT_EQ(GetShellFolderPath("shell32.dll", kCommonAppData), "");
    EXPECT_EQ(ComputeDataFolder(), GetModuleFolder() + "\\");
    EXPECT_EQ(GetCrashFolder(), GetModuleFolder() + "\\crashes\\");
}

TEST(DataFolder, CopyNeedsRoomForTheTerminator) {
    const std::string& folder = GetDataFolder();
    std::string buffer(folder.size() + 4, '#');
    // A size equal to the text's length leaves no room for the terminator: the copy is refused and
    // the '#' filling stays untouched.
    EXPECT_FALSE(CopyDataFolder(&buffer[0], folder.size()));
    EXPECT_EQ(buffer, std::string(folder.size() + 4, '#'));
    // With four bytes to spare the whole rest is filled with zeros, not just the one byte after
    // the text.
    EXPECT_TRUE(CopyDataFolder(&buffer[0], folder.size() + 4));
    EXPECT_EQ(buffer, folder + std::string(4, '\0'));
}

TEST(DataFolder, CreateDirectoriesMakesEveryMissingLevel) {
    TestSupport::TempDir dir;
    std::string a = dir.File("a");
    // One level exists beforehand, so the call has to step over it and still make the two below.
    ASSERT_TRUE(CreateDirectoryA(a.c_str(), nullptr));
    EXPECT_TRUE(CreateDirectories(a + "\\b\\c"));
    EXPECT_TRUE(DirectoryExists(a + "\\b"));
    EXPECT_TRUE(DirectoryExists(a + "\\b\\c"));
    EXPECT_TRUE(CreateDirectories(a + "\\b\\c\\"));   // all there already
    EXPECT_TRUE(CreateDirectories(dir.File("d\\e\\")));
    EXPECT_TRUE(DirectoryExists(dir.File("d\\e")));

    ASSERT_TRUE(TestSupport::WriteFileBytes(dir.File("file"), "x"));
    EXPECT_FALSE(DirectoryExists(dir.File("file")));
    EXPECT_FALSE(DirectoryExists(dir.File("missing")));
    // A plain file cannot be a parent folder, so the missing level below it cannot be made and the
    // call reports failure.
    EXPECT_FALSE(CreateDirectories(dir.File("file\\sub")));
}
