// The crash handler's parts that need no crash: text clean-up, company
// classification, the browser's keep-or-delete table, module lookup by address,
// version information, the profile reader and writer, and the browser version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "framework/CrashHandler.h"
#include "framework/CrashIni.h"
#include "framework/CrashRecord.h"
#include "support/TestSupport.h"

namespace ch = ktl_crashhandler;

namespace {

// The two paths differ in reach: ReplaceChars turns the listed characters into the given one, and
// the cases also expect control and non-ASCII bytes to come out as spaces; SanitizeXMLValue takes
// a wider set of punctuation but leaves the full stop. Each replacement is one character for one,
// so the length never changes.
TEST(CrashRecordTest, TextCleanUp) {
    struct Case {
        const char* text;
        bool sanitize;
        const char* expected;
    };
    for (const Case& c : {Case{"Save & Exit", false, "Save _ Exit"}, Case{"tab\there\x01", false, "tab here "},
                          Case{"caf\xe9", false, "caf "}, Case{"some firm, inc.", true, "some firm_ inc."},
                          Case{"a<b>\"c\":\\/&+=)(*^%$#@!~][}{|;,d", true, "a_b__c________________________d"}}) {
        // Both functions edit the text in place, so they get a writable copy and not the literal.
        std::string text = c.text;
        if (c.sanitize)
            ch::SanitizeXMLValue(&text[0]);
        else
            ch::ReplaceChars(&text[0], "&", '_');
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// The inputs are lower case and already cleaned: "some firm_ inc." is what the clean-up test above
// gets from "some firm, inc.". An empty company counts as neither.
TEST(CrashRecordTest, CompanyClassification) {
    struct Case {
        const char* company;
        bool own;
        bool microsoft;
    };
    for (const Case& c : {Case{"corvanta test tools", true, false}, Case{"tavi inc.", true, false},
                          Case{"plexar", true, false}, Case{"the ambertide group", true, false},
                          Case{"microsoft corporation", false, true}, Case{"some firm_ inc.", false, false},
                          Case{"", false, false}}) {
        EXPECT_EQ(ch::IsOwnCompany(c.company), c.own) << c.company;
        EXPECT_EQ(ch::IsMicrosoftCompany(c.company), c.microsoft) << c.company;
    }
}

TEST(CrashRecordTest, BrowserKeepsRecordsAsTheOptionsSay) {
    // options 2 ie_ktlmod_stk, 3 ie_ktlmod_ip, 4 ie_3pmod_ip, 5 ie_always
    struct Case {
        int kind;
        bool ownOnStack;
        int stk, ip, thirdParty, always;
        bool kept;
    };
    // Kind 0 is kept with every option off. Kind 1 needs stk or ip. Kind 2 needs thirdParty, or
    // stk together with an own module on the stack. Kind 3 needs that same pair, or always.
    const Case cases[] = {
        {0, false, 0, 0, 0, 0, true},  {0, true, 0, 0, 0, 0, true},   {1, true, 1, 0, 0, 0, true},
        {1, true, 0, 1, 0, 0, true},   {1, true, 0, 0, 1, 0, false},  {2, true, 1, 0, 0, 0, true},
        {2, true, 0, 0, 1, 0, true},   {2, true, 0, 1, 0, 0, false},  {2, false, 1, 0, 0, 0, false},
        {2, false, 0, 0, 1, 0, true},  {3, true, 1, 0, 0, 0, true},   {3, true, 0, 1, 1, 0, false},
        {3, false, 1, 1, 1, 0, false}, {3, false, 0, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        // The row's columns land at indices 2 to 5; the other four entries are the same for every
        // row, so they cannot explain a difference between rows.
        int32_t options[8] = {1, 0, c.stk, c.ip, c.thirdParty, c.always, 5, -1};
        EXPECT_EQ(ch::KeepBrowserRecord(c.kind, c.ownOnStack, options), c.kept)
            << "kind " << c.kind << " own " << c.ownOnStack << " " << c.stk << c.ip << c.thirdParty << c.always;
    }
}

// Never called: only its address is used, as a place known to lie in this program's code.
__attribute__((noinline)) void ACodeAddress() { asm volatile(""); }

TEST(CrashRecordTest, LogicalAddressAndVersionInformation) {
    char path[260] = {};
    uint32_t section = 0, offset = 0;
    uintptr_t base = 0;
    ASSERT_TRUE(ch::GetLogicalAddress(reinterpret_cast<void*>(&ACodeAddress), path, &section, &offset, &base));
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr)));
    char self[260] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    EXPECT_STREQ(path, self);
    EXPECT_EQ(section, 1u);   // .text
    // The offset counts from the start of the section, and the first section is expected 0x1000
    // bytes past the module base. A function at base + 0x1450 therefore gives offset 0x450.
    EXPECT_EQ(offset + 0x1000u, uint32_t(reinterpret_cast<uintptr_t>(&ACodeAddress) - base));
    int onTheHeap = 0;
    int* heap = new int(1);
    // Heap and stack addresses belong to no loaded module, so both lookups must fail.
    EXPECT_FALSE(ch::GetLogicalAddress(heap, path, &section, &offset, &base));
    EXPECT_FALSE(ch::GetLogicalAddress(&onTheHeap, path, &section, &offset, &base));
    delete heap;

    // The system's own library: its version and company through both readers.
    char systemPath[260];
    GetModuleFileNameA(GetModuleHandleA("kernel32.dll"), systemPath, sizeof systemPath);
    static ch::FileVersionInfo info;
    ASSERT_TRUE(info.Load(systemPath));
    char company[64], version[64];
    info.GetCompanyName(company, sizeof company);
    EXPECT_NE(std::string(company).find("Microsoft"), std::string::npos) << company;
    info.GetFileVersionText(version, sizeof version);
    uint32_t high = 0, low = 0;
    ASSERT_TRUE(ch::GetFileVersion(systemPath, &high, &low));
    char formatted[64];
    ch::FormatVersion(formatted, high, low);
    EXPECT_STREQ(version, formatted);
    // The same object is loaded again on purpose: a failed Load must not leave the first file's
    // company behind.
    EXPECT_FALSE(info.Load(self));   // the test program has no version block
    info.GetCompanyName(company, sizeof company);
    EXPECT_STREQ(company, "");

    // Each half of the two numbers is one part: 0x0006, 0x0000, 0x0B54 = 2900 and 0x0884 = 2180.
    ch::FormatVersion(formatted, 0x00060000, 0x0B540884);
    EXPECT_STREQ(formatted, "6.0.2900.2180");
}

TEST(CrashRecordTest, ProfileReaderAndWriter) {
    TestSupport::TempDir dir;
    std::string file = dir.File("except.ini");
    ch::CIniWrite writer;
    EXPECT_FALSE(writer.WriteString("S", "k", "v"));   // not open
    ASSERT_TRUE(writer.Open(file.c_str()));
    EXPECT_FALSE(writer.Open(file.c_str()));
    EXPECT_TRUE(writer.WriteString("S", "first", "1"));
    EXPECT_TRUE(writer.WriteString("S", "second_key", std::string(2000, 'v').c_str()));
    EXPECT_FALSE(writer.WriteString("S", nullptr, "x"));

    // The writer is still open here, so what it wrote must be readable before it closes.
    ch::CIniRead reader;
    ASSERT_TRUE(reader.Open(file.c_str()));
    int value = 0;
    EXPECT_TRUE(reader.ReadInt("S", "first", 7, &value));
    EXPECT_EQ(value, 1);
    // A missing key is no failure: the call succeeds and hands back the default, 7.
    EXPECT_TRUE(reader.ReadInt("S", "missing", 7, &value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(reader.OpenSection("Nothing"));
    ASSERT_TRUE(reader.OpenSection("S"));
    // One section at a time: a second OpenSection is refused while one is open, even for the same
    // name. The failed "Nothing" above left none open.
    EXPECT_FALSE(reader.OpenSection("S"));

    char key[64];
    uint32_t length = 3;   // too small for "first": the length it needs, the cursor stays
    EXPECT_FALSE(reader.NextKey(key, &length));
    EXPECT_EQ(length, 5u);
    // The length is capacity on entry and text length on return, so it must be set again before
    // each call.
    length = sizeof key;
    ASSERT_TRUE(reader.NextKey(key, &length));
    EXPECT_STREQ(key, "first");
    char text[3000];
    uint32_t textLength = sizeof text;
    // GetValue reads the value of the key that NextKey gave last.
    ASSERT_TRUE(reader.GetValue(text, &textLength));
    EXPECT_STREQ(text, "1");
    length = sizeof key;
    ASSERT_TRUE(reader.NextKey(key, &length));
    EXPECT_STREQ(key, "second_key");
    char small[100];
    textLength = sizeof small;   // the value needs more: its length comes back
    EXPECT_FALSE(reader.GetValue(small, &textLength));
    EXPECT_EQ(textLength, 2000u);
    length = sizeof key;
    // The cursor passed "second_key" although its value did not fit, so the section is at its end.
    EXPECT_FALSE(reader.NextKey(key, &length));
}

TEST(CrashRecordTest, BrowserVersionKeepsMajorAndMinor) {
    const char* kKey = "SOFTWARE\\Microsoft\\Internet Explorer";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    char saved[64] = {};
    DWORD savedSize = sizeof saved;
    bool hadValue = RegQueryValueExA(key, "Version", nullptr, nullptr, reinterpret_cast<BYTE*>(saved), &savedSize) ==
                    ERROR_SUCCESS;
    for (const char* c : {"7.0.5730.13|7.0", "6.0.2900.2180|6.0", "11.0.9600.19180|11.0"}) {
        std::string pair = c;
        std::string value = pair.substr(0, pair.find('|')), expected = pair.substr(pair.find('|') + 1);
        // The size of a REG_SZ value includes the terminating null, hence the + 1.
        RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
        char version[1025] = {};
        // The checks in this loop must not be fatal ones: an ASSERT would return before the
        // registry value is put back below.
        EXPECT_TRUE(ch::GetIEVersion(version, sizeof version));
        EXPECT_EQ(std::string(version), expected);
    }
    if (hadValue)
        RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved), savedSize);
    else
        RegDeleteValueA(key, "Version");
    RegCloseKey(key);
}

TEST(CrashRecordTest, CrashDialogTexts) {
    EXPECT_FALSE(ch::SetCrashDialog("caption", nullptr, MB_OK, true));
    EXPECT_TRUE(ch::SetCrashDialog("caption", "text", MB_OK, false));
    EXPECT_STREQ(ch::GetOptionName(7), "ie_num_stack_entries");
    // Index 7 is the last with a name; past it the answer is an empty string, not null.
    EXPECT_STREQ(ch::GetOptionName(8), "");
}

}  // namespace
