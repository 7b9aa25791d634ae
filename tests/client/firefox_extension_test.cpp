/*
 * Runs FirefoxExtensionFiles against real files in a temporary folder and checks its answers, its
 * log lines and the bytes left on the disk. Each test builds as much of the folder tree as its
 * case needs, then hands the path to the object under test. Two marker files carry state by
 * existing. Versions read from install.rdf are cached, and the file must keep its bytes when an
 * update is refused or not needed.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ClientHooksCapture.h"
#include "client/browser/FirefoxExtension.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

// The minimum version stands next to the maximum one, so reading the wrong tag would show up as
// 1.5 instead of 3.0.*.
const std::string kRdf =
    "<?xml version=\"1.0\"?>\n<RDF><Description>\n  <em:version>2.1.7</em:version>\n"
    "  <em:targetApplication><Description>\n    <em:minVersion>1.5</em:minVersion>\n"
    "    <em:maxVersion>3.0.*</em:maxVersion>\n  </Description></em:targetApplication>\n"
    "</Description></RDF>\n";

// A data folder with "Firefox\" and, when given, "Firefox\Accelerator\install.rdf".
class FirefoxFolder {
public:
    // CreateDirectoryA makes just the last folder of a path, so Firefox has to exist before
    // Accelerator can be created in it.
    explicit FirefoxFolder(bool withFirefox = true, const std::string* rdf = nullptr) {
        if (withFirefox) CreateDirectoryA(m_dir.File("Firefox").c_str(), nullptr);
        if (rdf) {
            CreateDirectoryA(m_dir.File("Firefox\\Accelerator").c_str(), nullptr);
            TestSupport::WriteFileBytes(RdfPath(), *rdf);
        }
    }
    std::string DataFolder() const { return m_dir.Path() + "\\"; }
    std::string RdfPath() const { return m_dir.File("Firefox\\Accelerator\\install.rdf"); }
    std::string Marker() const { return m_dir.File("Firefox\\accel.dat"); }
    std::string DisableMarker() const { return m_dir.File("Firefox\\Accelerator\\accel_disable.mkr"); }

private:
    TestSupport::TempDir m_dir;
};

TEST(FirefoxExtension, WithoutTheFirefoxFolderEverythingFailsAndNothingIsWritten) {
    ClientTest::CapturedHooks hooks;
    FirefoxFolder folder(false);
    FirefoxExtensionFiles files(folder.DataFolder());
    EXPECT_FALSE(files.InitPaths());
    EXPECT_FALSE(files.CreateConfig());
    EXPECT_FALSE(files.DeleteConfig());
    EXPECT_FALSE(files.UpdateMaxVersion("4.0"));
    EXPECT_TRUE(files.IsDisabled());
    EXPECT_TRUE(hooks.Logged("Firefox Folder Not Found, firefox may not be installed"));
    EXPECT_FALSE(TestSupport::FileExists(folder.Marker()));
    // A later call looks again.
    CreateDirectoryA((folder.DataFolder() + "Firefox").c_str(), nullptr);
    CreateDirectoryA((folder.DataFolder() + "Firefox\\Accelerator").c_str(), nullptr);
    TestSupport::WriteFileBytes(folder.RdfPath(), kRdf);
    EXPECT_TRUE(files.CreateConfig());
    EXPECT_TRUE(TestSupport::FileExists(folder.Marker()));
}

TEST(FirefoxExtension, ReadsBothVersionsAndKeepsTheMarkerWhileOurProxyIsSet) {
    ClientTest::CapturedHooks hooks;
    FirefoxFolder folder(true, &kRdf);
    FirefoxExtensionFiles files(folder.DataFolder());
    ASSERT_TRUE(files.InitPaths());
    EXPECT_EQ(files.ExtensionVersion(), "2.1.7");
    EXPECT_EQ(files.MaxVersion(), "3.0.*");
    EXPECT_FALSE(files.IsDisabled());
    // An empty file is enough, since existence alone disables the extension. The answer changes on
    // the same object, so IsDisabled looks at the disk again.
    TestSupport::WriteFileBytes(folder.DisableMarker(), "");
    EXPECT_TRUE(files.IsDisabled());

    TestSupport::WriteFileBytes(folder.Marker(), "stale");
    ASSERT_TRUE(files.CreateConfig());
    EXPECT_EQ(TestSupport::ReadFileBytes(folder.Marker()), "");
    EXPECT_TRUE(hooks.Logged("Created firefox extension config file " + folder.Marker()));
    ASSERT_TRUE(files.DeleteConfig());
    EXPECT_FALSE(TestSupport::FileExists(folder.Marker()));
    EXPECT_FALSE(files.DeleteConfig());
}

TEST(FirefoxExtension, WithoutInstallRdfThePathsAreKnownButTheExtensionCountsAsDisabled) {
    ClientTest::CapturedHooks hooks;
    FirefoxFolder folder;
    FirefoxExtensionFiles files(folder.DataFolder());
    // The first call fails on the missing install.rdf but keeps the paths, so the second returns
    // true. True therefore does not prove that versions were read.
    EXPECT_FALSE(files.InitPaths());
    EXPECT_TRUE(hooks.Logged("Unable to open FF extension install.rdf file, cannot update"));
    EXPECT_TRUE(files.InitPaths());
    EXPECT_TRUE(files.IsDisabled());
    EXPECT_EQ(files.ExtensionVersion(), "");
}

TEST(FirefoxExtension, UpdateReplacesOnlyTheTextBetweenTheTagsAndKeepsBytesAfterAZero) {
    ClientTest::CapturedHooks hooks;
    // The length 28 is the zero byte, 26 characters of comment and the newline. Without it the
    // string would end at the zero byte and add nothing.
    std::string rdf = kRdf + std::string("\0<!-- after a zero byte -->\n", 28);
    FirefoxFolder folder(true, &rdf);
    FirefoxExtensionFiles files(folder.DataFolder());
    {
        TestSupport::FileStepRecorder steps;
        ASSERT_TRUE(files.UpdateMaxVersion("45.0+"));
        // On the disk before it takes the old file's name.
        EXPECT_EQ(steps.Steps(), (std::vector<std::string>{"flush", "move install.rdf"}));
    }
    std::string expected = rdf;
    expected.replace(expected.find("3.0.*"), 5, "45.0+");
    EXPECT_EQ(TestSupport::ReadFileBytes(folder.RdfPath()), expected);
    EXPECT_EQ(files.MaxVersion(), "45.0+");
    EXPECT_TRUE(hooks.Logged("Updated FF Extension Version to45.0+"));
    EXPECT_FALSE(TestSupport::FileExists(folder.RdfPath() + ".tmp"));

    // The same version again writes nothing.
    TestSupport::WriteFileBytes(folder.RdfPath(), "changed behind our back");
    // The replaced file has no version tag, so success here shows that the new version is compared
    // with the cached one.
    EXPECT_TRUE(files.UpdateMaxVersion("45.0+"));
    EXPECT_EQ(TestSupport::ReadFileBytes(folder.RdfPath()), "changed behind our back");
}

// The first case is padded to 65537 bytes, one past 64 KB, and fails although its tags are
// complete.
TEST(FirefoxExtension, FilesThatCannotBeRewrittenStayUntouched) {
    struct Case {
        const char* what;
        std::string rdf;
        const char* log;  // null: none expected
    } cases[] = {
        {"over 64 KB", kRdf + std::string(65537 - kRdf.size(), ' '), nullptr},
        {"no max-version tag", "<em:version>1</em:version>", "Cannot find max version field tag in FF install file"},
        {"unclosed max-version tag", "<em:maxVersion>3.0 and no end", "Cannot find end of max version tag in file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientTest::CapturedHooks hooks;
        FirefoxFolder folder(true, &c.rdf);
        FirefoxExtensionFiles files(folder.DataFolder());
        EXPECT_FALSE(files.UpdateMaxVersion("9.9"));
        EXPECT_EQ(TestSupport::ReadFileBytes(folder.RdfPath()), c.rdf);
        if (c.log) {
            EXPECT_TRUE(hooks.Logged(c.log));
        }
    }
}

// The length may be 1 to 32, so 32 nines pass and 33 fail. The text goes between XML tags, where
// an accepted closing tag would add elements of its own.
TEST(FirefoxExtension, OnlyAPlainVersionTextFromTheServerIsWritten) {
    struct Case {
        // A std::string with an explicit length lets the last case keep its zero byte. Its literal
        // is split because \06 would be read as one octal escape.
        std::string version;
        bool valid;
    } cases[] = {
        {"3.6", true},
        {"3.6.*", true},
        {"10.0a1+-", true},
        {std::string(32, '9'), true},
        {std::string(33, '9'), false},
        {"", false},
        {"3.6</em:maxVersion><em:x>", false},
        {"3.6 ", false},
        {std::string("3\0" "6", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(IsValidFirefoxVersion(c.version), c.valid);
        FirefoxFolder folder(true, &kRdf);
        FirefoxExtensionFiles files(folder.DataFolder());
        EXPECT_EQ(files.UpdateMaxVersion(c.version), c.valid);
        // No valid case equals the original 3.0.*, so an accepted version must change the file.
        EXPECT_EQ(TestSupport::ReadFileBytes(folder.RdfPath()) == kRdf, !c.valid);
    }
}

// 512 characters is the first length that loses one; 600 is cut to the same 511.
TEST(FirefoxExtension, ALongVersionIsCachedCutTo511Characters) {
    std::string rdf = "<em:version>" + std::string(512, 'v') + "</em:version><em:maxVersion>" + std::string(600, 'm') +
                      "</em:maxVersion>";
    FirefoxFolder folder(true, &rdf);
    FirefoxExtensionFiles files(folder.DataFolder());
    ASSERT_TRUE(files.InitPaths());
    EXPECT_EQ(files.ExtensionVersion(), std::string(511, 'v'));
    EXPECT_EQ(files.MaxVersion(), std::string(511, 'm'));
}

}  // namespace
