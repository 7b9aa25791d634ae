// The executive's cipher services and the configuration check, under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <BuildSettings.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/ConfigCheck.h"
#include "framework/DesCipher.h"
#include "framework/Executive.h"
#include "support/SysCallSeam.h"
#include "support/TestSupport.h"

namespace {

class ConfigCheckTest : public testing::Test {
protected:
    void SetUp() override {
        GetCurrentDirectoryA(sizeof m_saved, m_saved);
        ASSERT_TRUE(SetCurrentDirectoryA(m_dir.Path().c_str()));
        m_exec.reset(new CK4Executive(GetModuleHandleA(nullptr), "", (TestSupport::ExeFolder() + "\\appres.dll").c_str()));
        ASSERT_TRUE(m_exec->OpenKernelLog(m_dir.File("klog.log")));
        // The modules beside the configuration unless a test moves them.
        m_exec->SetModuleFolder(m_dir.Path());
        m_config = m_dir.File("btcfg2.enc");
        // A program file of 9 bytes and known checksum.
        ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("k4exec.exe"), std::string("\x01\x02\x03\x04\x10\x20\x30\x40\x05", 9)));
    }
    void TearDown() override {
        m_exec.reset();
        SetCurrentDirectoryA(m_saved);
    }
    void WriteConfig(const std::string& text) {
        ASSERT_TRUE(m_exec->EncryptToFile(nullptr, nullptr, text.data(), uint32_t(text.size()), m_config.c_str()));
    }
    std::string Decipher(const std::string& path) {
        char* out = nullptr;
        uint32_t length = 0;
        if (!m_exec->DecryptFileToBuffer(nullptr, nullptr, path.c_str(), &out, &length)) return "<unreadable>";
        std::string s(out, length);
        m_exec->Free(nullptr, out, 0);
        return s;
    }
    std::string KernelLog() {
        m_exec->CloseKernelLog();
        std::string text = TestSupport::ReadFileBytes(m_dir.File("klog.log"));
        m_exec->OpenKernelLog(m_dir.File("klog.log"));
        return text;
    }

    char m_saved[MAX_PATH] = {};
    TestSupport::TempDir m_dir;
    std::unique_ptr<CK4Executive> m_exec;
    std::string m_config;
    const uint32_t kCrc = 0x04030201u ^ 0x40302010u ^ 0x05u;
};

TEST_F(ConfigCheckTest, KeysAndServices) {
    std::string text = "a secret text";
    char* cipher = nullptr;
    uint32_t length = 0;
    // Each key name selects its key; each reads back only with the same key.
    for (const char* name : {"20", "cookie"}) {
        ASSERT_TRUE(m_exec->Encrypt(nullptr, name, text.data(), uint32_t(text.size()), &cipher, &length)) << name;
        EXPECT_EQ(length, 16u);
        DesCipher::Key key;
        DesCipher::ParseKey(strcmp(name, "cookie") == 0 ? ACC_FRAMEWORK_COOKIE_KEY : ACC_FRAMEWORK_SERVICE_KEY, key);
        char* plain = nullptr;
        uint32_t plainLength = 0;
        ASSERT_TRUE(DesCipher::Decrypt(key, cipher, length, &plain, &plainLength)) << name;
        EXPECT_EQ(std::string(plain, plainLength), text);
        free(plain);
        ASSERT_TRUE(m_exec->Decrypt(nullptr, name, cipher, length, &plain, &plainLength));
        EXPECT_EQ(std::string(plain, plainLength), text);
        m_exec->Free(nullptr, plain, 0);
        m_exec->Free(nullptr, cipher, 0);
    }
    // The machine key: string-to-key of the signed decimal serial of the current drive.
    DWORD serial = 0;
    char root[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameA(m_dir.Path().c_str(), root, sizeof root));
    ASSERT_TRUE(GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    char serialText[16];
    snprintf(serialText, sizeof serialText, "%d", int(serial));
    DesCipher::Key machine;
    DesCipher::StringToKey(serialText, machine);
    ASSERT_TRUE(m_exec->Encrypt(nullptr, nullptr, text.data(), uint32_t(text.size()), &cipher, &length));
    char* plain = nullptr;
    uint32_t plainLength = 0;
    ASSERT_TRUE(DesCipher::Decrypt(machine, cipher, length, &plain, &plainLength));
    EXPECT_EQ(std::string(plain, plainLength), text);
    free(plain);
    // Another key refuses it (or at best gives other text).
    plain = nullptr;
    if (m_exec->Decrypt(nullptr, "20", cipher, length, &plain, &plainLength)) {
        EXPECT_NE(std::string(plain, plainLength), text);
    }
    m_exec->Free(nullptr, plain, 0);
    m_exec->Free(nullptr, cipher, 0);

    // Files: a whole file enciphered and deciphered, with any non-null key the service key.
    std::string in = m_dir.File("in.ins"), enc = m_dir.File("in.enc"), out = m_dir.File("out.txt");
    ASSERT_TRUE(TestSupport::WriteFileBytes(in, std::string(1000, 'q')));
    ASSERT_TRUE(m_exec->EncryptFile(nullptr, "cookie", in.c_str(), enc.c_str()));
    EXPECT_EQ(TestSupport::ReadFileBytes(enc).size(), 1008u);
    ASSERT_TRUE(m_exec->Encrypt(nullptr, "20", std::string(1000, 'q').data(), 1000, &cipher, &length));
    EXPECT_EQ(TestSupport::ReadFileBytes(enc), std::string(cipher, length));
    m_exec->Free(nullptr, cipher, 0);
    ASSERT_TRUE(m_exec->DecryptFile(nullptr, "x", enc.c_str(), out.c_str()));
    EXPECT_EQ(TestSupport::ReadFileBytes(out), std::string(1000, 'q'));
    EXPECT_FALSE(m_exec->DecryptFile(nullptr, nullptr, enc.c_str(), out.c_str()));
    EXPECT_FALSE(m_exec->EncryptFile(nullptr, nullptr, m_dir.File("none").c_str(), out.c_str()));
    EXPECT_FALSE(m_exec->DecryptFileToBuffer(nullptr, nullptr, m_dir.File("none").c_str(), &cipher, &length));
    EXPECT_EQ(cipher, nullptr);
}

TEST_F(ConfigCheckTest, ChecksFilesAndMakesTheLoadList) {
    char crc[32];
    snprintf(crc, sizeof crc, "%d", int(kCrc));
    WriteConfig(std::string("# the program\r\n") +
                "name=k4exec.exe,type=component,need=core,size=9,crc=" + crc + ",idname=RCOM_pm\r\n" +
                "name=k4exec.exe,type=component,need=core,idname=RCOM_tm\r\n" +
                "name=k4exec.exe,type=library,need=core\n" +
                "name=optional.dll,type=component,need=optional,idname=RCOM_x\r\n" +
                "short\r\n" +
                "name=k4exec.exe,type=component,idname=RCOM_k4");   // no line end: the last line stays whole
    std::string list;
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 0u);
    // A missing optional component is only logged: its line stays in the load list.
    EXPECT_EQ(list, "k4exec.exe RCOM_pm\r\nk4exec.exe RCOM_tm\r\noptional.dll RCOM_x\r\nk4exec.exe RCOM_k4\r\n");
    std::string klog = KernelLog();
    EXPECT_NE(klog.find("<Processing configuration data>\r\n"), std::string::npos) << klog;
    EXPECT_NE(klog.find("optional.dll,type=component,need=optional,idname=RCOM_x\r\n  ... File not found\n"),
              std::string::npos) << klog;
    EXPECT_NE(klog.find("<Configuration processing completed>\r\n"), std::string::npos) << klog;
    EXPECT_EQ(klog.find("errors found"), std::string::npos) << klog;

    char line[128];
    snprintf(line, sizeof line, "name=k4exec.exe,size=9,crc=%u\r\n", kCrc);
    EXPECT_EQ(Decipher(m_dir.File("status.enc")), line);
}

TEST_F(ConfigCheckTest, ErrorsGive73AndNoStatus) {
    WriteConfig("name=k4exec.exe,type=component,need=core,size=10,crc=5,version=1.0,idname=RCOM_pm\r\n"
                "name=missing.dll,type=component,need=core,idname=RCOM_x\r\n");
    std::string list = "old";
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 73u);
    EXPECT_EQ(list, "");
    char expected[256];
    snprintf(expected, sizeof expected,
             "  ...Size error: 9 vs 10\r\n  ...CRC error: %u vs 5\r\n  ...Version error: <> vs <1.0>\r\n", kCrc);
    std::string klog = KernelLog();
    EXPECT_NE(klog.find(expected), std::string::npos) << klog;
    EXPECT_NE(klog.find("missing.dll,type=component,need=core,idname=RCOM_x\r\n  ... File not found\n"),
              std::string::npos);
    EXPECT_NE(klog.find("   ... 2 errors found\r\n"), std::string::npos);
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("status.enc")));

    // A configuration that does not decipher.
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_config, "not a cipher text"));
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 1u);
}

TEST_F(ConfigCheckTest, MergesAPendingUpdate) {
    WriteConfig("# comment\r\nname=a.dll,type=component,idname=A\r\nname=b.dll,idname=B\r\n"
                "name=A.DLL,type=x,idname=a\r\nname=c.dll,idname=C\r\n");
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("btcfg2U.ins"),
                                            "-name=a.dll,idname=A\r\n+name=c.dll,type=lib,idname=C\r\n"
                                            "+name=d.dll,idname=D\r\nother line\r\n"));
    std::string list;
    m_exec->CheckConfiguration(m_config.c_str(), &list);
    EXPECT_EQ(Decipher(m_config), "name=b.dll,idname=B\r\nname=c.dll,type=lib,idname=C\r\nname=d.dll,idname=D\r\n");
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("btcfg2U.ins")));
    std::string klog = KernelLog();
    EXPECT_NE(klog.find("<Processing configuration data update>\r\n<Configuration update processing completed>\r\n"),
              std::string::npos) << klog;

    // An update stays when the configuration cannot be deciphered.
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("btcfg2U.ins"), "+name=e.dll\r\n"));
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_config, "12345678"));
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 1u);
    EXPECT_TRUE(TestSupport::FileExists(m_dir.File("btcfg2U.ins")));
}

TEST(ConfigText, MergeMatchesNameAndIdnameIgnoringCase) {
    EXPECT_EQ(MergeConfigurationText("x1,size=3\r\nname=k.exe,idname=P\r\n", "-X1\r\n+name=K.EXE,idname=p,size=1\r\n"),
              "name=K.EXE,idname=p,size=1\r\n");
    ConfigLine line = ParseConfigLine("name=a,size=12,bogus=1,version=1.2");
    EXPECT_EQ(line.size, 12u);
    EXPECT_EQ(line.version, "1.2");
}

TEST(ConfigText, ChecksumsAre32BitsSignedOrUnsigned) {
    const struct {
        const char* field;
        uint32_t crc;
        bool outOfRange;
    } kRows[] = {
        {"crc=-5", 0xFFFFFFFBu, false},         {"crc=-1", 0xFFFFFFFFu, false},
        {"crc=4294967295", 0xFFFFFFFFu, false}, {"crc=2147483648", 0x80000000u, false},
        {"crc=-2147483648", 0x80000000u, false}, {"crc=0", 0, false},
        {"crc=4294967296", 0, true},            {"crc=-2147483649", 0, true},
        {"crc=99999999999999999999", 0, true},
        // Decimal only, and all of it: anything else is no checksum and matches no file.
        {"crc=0x80000000", 0, true},            {"crc=abc", 0, true},
        {"crc=", 0, true},                      {"crc=12ab", 0, true},
    };
    for (const auto& row : kRows) {
        ConfigLine line = ParseConfigLine(std::string("name=a,") + row.field);
        EXPECT_EQ(line.crc, row.crc) << row.field;
        EXPECT_EQ(line.crcInvalid, row.outOfRange) << row.field;
    }
}

// The listed files are the modules: they are checked, and the status lists them,
// in the folder they load from; the configuration's update and the status file
// stay in the configuration's folder.
TEST_F(ConfigCheckTest, ListedFilesAreCheckedWhereTheModulesLoadFrom) {
    TestSupport::TempDir modules;
    ASSERT_TRUE(TestSupport::WriteFileBytes(modules.File("k4exec.exe"),
                                            std::string("\x01\x02\x03\x04\x10\x20\x30\x40\x05", 9)));
    ASSERT_TRUE(TestSupport::WriteFileBytes(modules.File("appres.dll"), "ab"));
    ASSERT_TRUE(DeleteFileA(m_dir.File("k4exec.exe").c_str()));
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("stray.dll"), "not a module"));
    m_exec->SetModuleFolder(modules.Path());
    char crc[32];
    snprintf(crc, sizeof crc, "%d", int(kCrc));
    WriteConfig(std::string("name=k4exec.exe,type=component,need=required,size=9,crc=") + crc +
                ",idname=RCOM_pm\r\nname=appres.dll,type=library,need=core,size=2\r\n");
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("btcfg2U.ins"), "+name=x.dll,type=library\r\n"));
    std::string list;
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 0u) << KernelLog();
    EXPECT_EQ(list, "k4exec.exe RCOM_pm\r\n");
    EXPECT_FALSE(TestSupport::FileExists(m_dir.File("btcfg2U.ins"))) << "the update was merged";
    char line[160];
    snprintf(line, sizeof line, "name=k4exec.exe,size=9,crc=%u\r\nname=appres.dll,size=2,crc=%u\r\n", kCrc,
             unsigned('a') | unsigned('b') << 8);
    EXPECT_EQ(Decipher(m_dir.File("status.enc")), line);
    EXPECT_FALSE(TestSupport::FileExists(modules.File("status.enc")));

    // A checksum that is no number is an error, not "no check".
    WriteConfig("name=k4exec.exe,type=component,need=required,crc=1abc,idname=RCOM_pm\r\n");
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 73u);
}

TEST_F(ConfigCheckTest, CheckedFilesAreAnExactSetOfNamesInTheConfigurationsFolder) {
    char crc[32];
    snprintf(crc, sizeof crc, "%u", kCrc);   // the unsigned form matches as the signed one does
    ASSERT_TRUE(SetCurrentDirectoryA(m_saved));   // the current folder plays no part
    const struct {
        const char* line;
        const char* list;   // the load list, or null for result 73
    } kRows[] = {
        // Checked once; a second line for the same name in another case is not checked again.
        {"name=K4EXEC.EXE,type=component,need=core,size=9,idname=A\r\nname=k4exec.exe,type=component,size=1,idname=B",
         "K4EXEC.EXE A\r\nk4exec.exe B\r\n"},
        // A name that only shares the stem is a file of its own.
        {"name=k4exec.exe,type=component,idname=A\r\nname=k4exec.dll,type=component,need=core,idname=B", nullptr},
        {"name=k4exec.exe,type=component,need=core,crc=4294967296,idname=A", nullptr},
        // Names with a folder are never opened.
        {"name=..\\k4exec.exe,type=component,need=core,idname=A", nullptr},
        {"name=C:k4exec.exe,type=component,need=core,idname=A", nullptr},
    };
    for (const auto& row : kRows) {
        WriteConfig(row.line);
        std::string list;
        uint32_t result = m_exec->CheckConfiguration(m_config.c_str(), &list);
        EXPECT_EQ(result, row.list ? 0u : 73u) << row.line;
        if (row.list) {
            EXPECT_EQ(list, row.list) << row.line;
        }
    }
    WriteConfig(std::string("name=k4exec.exe,type=component,need=core,crc=") + crc + ",idname=A");
    std::string list;
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 0u);
    // The status lists the configuration's folder.
    char line[128];
    snprintf(line, sizeof line, "name=k4exec.exe,size=9,crc=%u\r\n", kCrc);
    EXPECT_EQ(Decipher(m_dir.File("status.enc")), line);
}

TEST_F(ConfigCheckTest, AFailedWriteKeepsTheOldConfiguration) {
    WriteConfig("name=k4exec.exe,type=component,idname=A\r\n");
    std::string before = TestSupport::ReadFileBytes(m_config);
    ASSERT_TRUE(TestSupport::WriteFileBytes(m_dir.File("btcfg2U.ins"), "+name=b.dll,idname=B\r\n"));
    // The new file cannot be made: a folder holds its name.
    ASSERT_TRUE(CreateDirectoryA((m_config + ".new").c_str(), nullptr));
    std::string list;
    EXPECT_EQ(m_exec->CheckConfiguration(m_config.c_str(), &list), 0u);
    EXPECT_EQ(TestSupport::ReadFileBytes(m_config), before);
    EXPECT_TRUE(TestSupport::FileExists(m_dir.File("btcfg2U.ins")));
    EXPECT_NE(KernelLog().find("btcfg encrypt failed: size="), std::string::npos);
}

// The serials the drives answer in the machine-key test: whatever the prefix's drives
// carry, the data folder's (C:) and the current one (Z:) differ, and Z:'s reads as a
// negative number.
BOOL WINAPI TwoSerials(LPCSTR root, LPSTR name, DWORD nameSize, LPDWORD serial, LPDWORD maxComponent, LPDWORD flags,
                       LPSTR fsName, DWORD fsNameSize) {
    if (!root || !serial) return FALSE;
    if (name && nameSize) name[0] = '\0';
    if (fsName && fsNameSize) fsName[0] = '\0';
    if (maxComponent) *maxComponent = 255;
    if (flags) *flags = 0;
    *serial = (root[0] == 'Z' || root[0] == 'z') ? 0x9ABCDEF0u : 0x12345678u;
    return TRUE;
}

TEST_F(ConfigCheckTest, TheMachineKeyIsTheDataFoldersDrive) {
    // Run from another drive than the data folder's.
    ASSERT_TRUE(SetCurrentDirectoryA("Z:\\")) << "the test prefix maps Z:";
    char root[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameA(m_dir.Path().c_str(), root, sizeof root));
    ASSERT_EQ(toupper(root[0]), 'C') << root;
    TestSupport::ScopedSysCall serials(Sys::Calls().GetVolumeInformationA, &TwoSerials);
    m_exec->SetMachineKeyFolder(m_dir.Path());

    // The key is string-to-key of the serial as a signed decimal.
    DesCipher::Key dataKey, otherKey;
    DesCipher::StringToKey("305419896", dataKey);     // 0x12345678
    DesCipher::StringToKey("-1698898192", otherKey);  // 0x9ABCDEF0
    std::string text = "machine text";
    std::string file = m_dir.File("m.enc");
    ASSERT_TRUE(m_exec->EncryptToFile(nullptr, nullptr, text.data(), uint32_t(text.size()), file.c_str()));
    std::string cipher = TestSupport::ReadFileBytes(file);
    char* plain = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(DesCipher::Decrypt(dataKey, cipher.data(), uint32_t(cipher.size()), &plain, &length));
    EXPECT_EQ(std::string(plain, length), text);
    free(plain);
    plain = nullptr;
    if (DesCipher::Decrypt(otherKey, cipher.data(), uint32_t(cipher.size()), &plain, &length))
        EXPECT_NE(std::string(plain, length), text);
    free(plain);

    // A file written with the current drive's key still reads.
    char* old = nullptr;
    uint32_t oldLength = 0;
    ASSERT_TRUE(DesCipher::Encrypt(otherKey, text.data(), uint32_t(text.size()), &old, &oldLength));
    ASSERT_TRUE(TestSupport::WriteFileBytes(file, std::string(old, oldLength)));
    free(old);
    EXPECT_EQ(Decipher(file), text);
    // One under a key of neither drive does not.
    DesCipher::Key strangerKey;
    DesCipher::StringToKey("1", strangerKey);
    ASSERT_TRUE(DesCipher::Encrypt(strangerKey, text.data(), uint32_t(text.size()), &old, &oldLength));
    ASSERT_TRUE(TestSupport::WriteFileBytes(file, std::string(old, oldLength)));
    free(old);
    EXPECT_NE(Decipher(file), text);
}

}  // namespace
